// The launcher on Linux: programs started through the launcher thread, one
// pipe for standard output and error, and the wait of launch_wait.cpp.
#include "platform/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/command_line.h"
#include "base/environment_block.h"
#include "platform/launch_args.h"
#include "base/log.h"
#include "platform/posix/child_processes.h"
#include "platform/posix/waiting_launch.h"
#include "platform/system_info.h"
#include "base/text.h"
#include "base/utf8_path.h"

extern char** environ;

namespace norv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPeekWithoutPidFdMs = 50;  // old kernels: no pidfd to wait on
constexpr int kEndAfterKillMs = 5000;

// Our own environment, taken once on first use and never refreshed.
const std::vector<std::string>& CurrentEnvironment() {
  static std::once_flag once;
  static const std::vector<std::string>* entries = nullptr;
  std::call_once(once, [] {
    auto* e = new std::vector<std::string>;
    for (char** p = environ; p && *p; ++p)
      if (posix::InheritedEnvironmentEntry(*p)) e->push_back(*p);
    entries = e;
  });
  return *entries;
}

// Like execvp: a word holding '/' is a path; otherwise the first executable
// regular file of that name in a PATH folder.
int ResolveProgram(const std::string& word, std::string& path) {
  if (word.empty()) return ENOENT;
  if (word.find('/') != std::string::npos) {
    path = word;
    return 0;
  }
  const char* pathVar = std::getenv("PATH");
  int error = ENOENT;
  for (const std::string& folder : SplitText(pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin", ':')) {
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + word;
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) == 0) {
      path = candidate;
      return 0;
    }
    error = EACCES;
  }
  return error;
}

// The folder of the executable part taken as a path against the current folder.
std::string FolderOfExecutable(const std::string& exePart) {
  if (exePart.empty()) return {};
  std::error_code ec;
  std::string full = PathToUtf8(std::filesystem::absolute(Utf8ToPath(exePart), ec).lexically_normal());
  if (ec) return {};
  return full.substr(0, full.rfind('/') + 1);
}

// Waits up to `ms` for the process to end; true when it has.
bool AwaitEnd(const TWaitingLaunch& l, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int code = 0, error = 0;
    if (posix::PeekChild(l.Pid, code, error) != posix::TChildState::Running) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (l.PidFd >= 0) {
      pollfd p{l.PidFd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, kPeekWithoutPidFdMs)));
    }
  }
}

// Closes what a launch holds on every path. When the launch did not finish
// (the callback threw), a program in a per-process job is ended with its
// group and one without keeps running, reaped in the background.
class TLaunchCleanup {
 public:
  TLaunchCleanup(TWaitingLaunch& launch, bool ownJob) : L_(launch), OwnJob_(ownJob) {}
  ~TLaunchCleanup() { Finish(!OwnJob_); }
  TLaunchCleanup(const TLaunchCleanup&) = delete;
  TLaunchCleanup& operator=(const TLaunchCleanup&) = delete;

  /// Closes the per-process job (ending what still runs in the group), then
  /// reaps the program, or leaves it running when `leaveRunning`.
  void Finish(bool leaveRunning) {
    if (Done_) return;
    Done_ = true;
    if (L_.ReadFd >= 0) close(L_.ReadFd);
    L_.ReadFd = -1;
    if (OwnJob_) killpg(L_.Pid, SIGKILL);  // the leader is not reaped yet, so the group id is still ours
    if (!leaveRunning && AwaitEnd(L_, kEndAfterKillMs))
      posix::ReapChild(L_.Pid);
    else
      posix::ReapChildLater(L_.Pid);
    if (L_.PidFd >= 0) close(L_.PidFd);
    L_.PidFd = -1;
  }

 private:
  TWaitingLaunch& L_;
  bool OwnJob_;
  bool Done_ = false;
};

// "killed by SIGKILL" for a program a signal ended, whether it came from the
// stop sequence or from elsewhere (the kernel's out-of-memory killer, say).
std::string EndText(const TWaitingLaunch& l) {
  int signal = l.Killed ? SIGKILL : posix::EndingSignal(l.Pid);
  if (signal == 0) return {};
  const char* name = sigabbrev_np(signal);
  return name ? Fmt("killed by SIG%", name) : Fmt("killed by signal %", signal);
}

// StdIn Open: the program reads from a pipe whose write end we hold, unused,
// until the launch returns, so that it never sees the end of its input.
// -1 (and the null device) when no pipe can be had.
int OpenStandardInput(const TRunOptions& options, posix::TSpawnRequest& r, int& keptWriteFd) {
  if (options.StdIn != TStdIn::Open) return r.StdIn;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    posix::LogRunError("pipe2(stdin)", errno, 0);
    return r.StdIn;
  }
  keptWriteFd = fds[1];
  return fds[0];
}

// What a login of the account would set; the given entries still win.
std::vector<std::string> AccountEnvironment(const TRunAccount& account) {
  return {"HOME=" + account.Home, "USER=" + account.Name, "LOGNAME=" + account.Name, "SHELL=" + account.Shell};
}

// The program's environment under another account: ours (unless replaced)
// with the account's entries, then the given ones.
void SetAccountEnvironment(const TLaunchArgs& a, const TRunAccount& account, posix::TSpawnRequest& r) {
  bool inherit = a.Env.empty() || (a.Flags & RfBit(rfAddCurrentEnv));
  std::vector<std::string> base = inherit ? CurrentEnvironment() : std::vector<std::string>();
  r.ReplaceEnv = true;
  r.Env = MergeEnvironment(MergeEnvironment(std::move(base), AccountEnvironment(account), false),
                           EnvironmentEntries(a.Env), false);
}

posix::TSpawnRequest MakeRequest(const TLaunchArgs& a, std::vector<std::string> words, const std::string& exePart) {
  posix::TSpawnRequest r;
  r.Args = std::move(words);
  r.WorkDir = a.WorkDir.empty() ? FolderOfExecutable(exePart) : a.WorkDir;
  if (!a.Env.empty()) {
    std::vector<std::string> given = EnvironmentEntries(a.Env);
    r.ReplaceEnv = true;
    r.Env = (a.Flags & RfBit(rfAddCurrentEnv)) ? MergeEnvironment(CurrentEnvironment(), given, false) : given;
  }
  r.Account = a.Options.Account;
  if (r.Account) SetAccountEnvironment(a, *r.Account, r);
  bool share = a.Flags & RfBit(rfShareConsole);
  r.OwnJob = a.Flags & RfBit(rfCloseChildrenJob);
  r.OwnGroup = !share || r.OwnJob;
  if (!share) r.StdIn = r.StdOut = r.StdErr = posix::NullDevice();
  return r;
}

// The launch's own polite signal and the end of its group's leftovers.
void ApplyStopPolicy(const TStopPolicy& stop, TWaitingLaunch& l) {
  if (stop.Signal > 0) l.PoliteSignal = stop.Signal;
  l.EndLeftovers = stop.EndLeftovers;
}

}  // namespace

int LaunchProgram(const TLaunchArgs& a) {
  if (a.Cmd.empty()) return RunResultNothingRun;
  std::vector<std::string> words;
  std::string exePart;
  if (!SplitCommandLine(a.Cmd, words) || !CommandExecutablePart(a.Cmd, exePart)) return RunResultNothingRun;
  posix::TSpawnRequest request = MakeRequest(a, words, exePart);

  TWaitingLaunch l;
  l.Methods = SoftStopMethods.load();
  bool hasCallback = a.OnOutput && *a.OnOutput;
  int pipeFds[2] = {-1, -1};
  if ((hasCallback || a.Capture) && pipe2(pipeFds, O_CLOEXEC) == 0) {
    l.ReadFd = pipeFds[0];
    fcntl(l.ReadFd, F_SETFL, fcntl(l.ReadFd, F_GETFL) | O_NONBLOCK);
    request.StdOut = request.StdErr = pipeFds[1];
  }
  bool hasPipe = l.ReadFd >= 0;
  if (hasPipe || !(a.Flags & RfBit(rfShareConsole))) l.Methods &= TSoftStopMethods(~SmBit(smCtrlC));

  int stdInWriteFd = -1;
  request.StdIn = OpenStandardInput(a.Options, request, stdInWriteFd);
  int error = ResolveProgram(words[0], request.Program);
  if (!error) {
    posix::TSpawnResult spawned = posix::SpawnChild(request);
    error = spawned.Error;
    l.Pid = spawned.Pid;
    l.PidFd = spawned.PidFd;
  }
  if (pipeFds[1] >= 0) close(pipeFds[1]);  // reads see the end once the program and its heirs are gone
  if (stdInWriteFd >= 0) close(request.StdIn);
  // Closed when this launch returns, whatever the path.
  std::unique_ptr<int, void (*)(int*)> stdInKept(stdInWriteFd >= 0 ? &stdInWriteFd : nullptr,
                                                 [](int* fd) { close(*fd); });
  if (error) {
    if (hasPipe) close(l.ReadFd);
    posix::LogRunError("execve", error, a.Flags);
    return -error;
  }

  l.OwnGroup = request.OwnGroup;
  l.OnOutput = hasCallback ? a.OnOutput : nullptr;
  l.Capture = hasPipe ? a.Capture : nullptr;
  l.WakeFd = a.Options.WakeEvent ? static_cast<int>(a.Options.WakeEvent->NativeHandle()) : -1;
  l.OwnGrace = a.Options.SoftStopTimeoutSeconds;
  l.IdleCallMs = a.Options.IdleCallMs;
  ApplyStopPolicy(a.Options.Stop, l);
  TLaunchCleanup cleanup(l, request.OwnJob);
  if (request.OwnJob) PlatformLogF(llTrace, "CloseChildren: process group %", l.Pid);

  posix::AnnounceProcess(l);
  if (!hasPipe) l.OnOutput = nullptr;  // without a pipe there is nothing more to report
  if (!hasPipe && !a.Wait) {
    cleanup.Finish(true);
    return RunResultNotWaited;
  }

  posix::WaitForEnd(l, TWaitDeadline::After(a.WaitLimitMs), true);
  int code = 0, queryError = 0;
  if (posix::QueryExit(l, code, queryError) == posix::TExitState::Ended)
    l.Result = code;
  else
    AbortProcess(l);
  if (l.EndLeftovers) posix::EndGroupLeftovers(l);
  NoteLaunchEnd(EndText(l));
  if (hasPipe) posix::DrainOutput(l);
  cleanup.Finish(false);
  return l.Result;
}

namespace posix {

void LogRunError(std::string_view context, int error, std::int64_t value) {
  PlatformLogF(llDebug, "RunCommand: % = % (ctxt=%)", context, Fmt("% %", error, OsErrorName(error)), value);
}

TExitState QueryExit(const TWaitingLaunch& launch, int& exitCode, int& error) {
  switch (PeekChild(launch.Pid, exitCode, error)) {
    case TChildState::Running: return TExitState::Running;
    case TChildState::Ended: return TExitState::Ended;
    default: return TExitState::Unknown;
  }
}

}  // namespace posix

}  // namespace norv
