// The stop sequence on Linux: SIGINT (smCtrlC) and SIGTERM (smQuit) to the
// program's group within one grace period, then SIGKILL to the group.
#include "platform/process_stop.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "platform/system_info.h"
#include "platform/posix/waiting_launch.h"

namespace norv {

namespace {

// A pid that would turn kill() into a group or broadcast signal is refused.
bool ValidPid(TProcessId pid) { return static_cast<pid_t>(pid) > 0; }

// A group leader other than our own group gets the signal for its whole group.
bool SignalProcessOrGroup(TProcessId pid, int signal) {
  if (!ValidPid(pid)) return false;
  pid_t p = static_cast<pid_t>(pid);
  // getpgid(p) == p means p leads its own group. If that group is not ours, killpg reaches every
  // member, for example a shell and the children it started. Otherwise only p itself is signalled;
  // this includes a failed getpgid, which returns -1 and so never equals a positive p.
  if (getpgid(p) == p && p != getpgrp()) return killpg(p, signal) == 0;
  return kill(p, signal) == 0;
}

static_assert(SIGHUP == 1 && SIGINT == 2 && SIGQUIT == 3 && SIGUSR1 == 10 && SIGUSR2 == 12 && SIGTERM == 15,
              "the signal names of the definitions use these numbers");

// A soft step counts as done only if its signal was sent and WaitForEnd returned anything but
// Failed. Both steps share the one grace deadline, so a step whose send failed skips the wait and
// leaves the rest of the grace to the next step.
bool SoftStep(TWaitingLaunch& l, const TWaitDeadline& grace, bool sent) {
  return sent && posix::WaitForEnd(l, grace, false) != posix::TWaitEnd::Failed;
}

// The live members of process group `group` but `except` (zombies have ended).
std::vector<pid_t> GroupMembers(pid_t group, pid_t except) {
  std::vector<pid_t> members;
  DIR* dir = opendir("/proc");
  if (!dir) return members;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // strtol stops at the first non-digit, so entries such as "self" or "sys" leave *end nonzero
    // and are skipped, as are pid 0 and the excepted pid.
    if (pid <= 0 || *end || pid == except) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    // The "e" mode opens the file close-on-exec. A process that ended after readdir listed it has
    // no stat file and is skipped.
    std::FILE* f = std::fopen(path, "re");
    if (!f) continue;
    char buffer[512];
    std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    const char* after = std::strrchr(buffer, ')');  // the name may hold spaces and parentheses
    char state = 0;
    long parent = 0, pgrp = 0;
    // After the last ')' the stat line holds the state, the parent pid and the process group. For
    // example "1234 (a) b) S 1 1234 ..." yields state S, parent 1 and pgrp 1234.
    if (after && std::sscanf(after + 1, " %c %ld %ld", &state, &parent, &pgrp) == 3 && pgrp == group && state != 'Z')
      members.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return members;
}

// Waits until the group has no live member but `except`, up to `grace`.
bool AwaitGroupEmpty(pid_t group, pid_t except, const TWaitDeadline& grace) {
  for (;;) {
    if (GroupMembers(group, except).empty()) return true;
    // A zero pause from RemainingMs means the deadline has passed, so false is returned while
    // members remain; otherwise the group is scanned again after the pause.
    std::uint32_t left = grace.RemainingMs(50);
    if (left == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(left));
  }
}

}  // namespace

namespace posix {

bool SignalLaunch(const TWaitingLaunch& launch, int signal) {
  // A launch in its own group is signalled through killpg, with its pid as the group id, so the
  // children it started are reached too.
  return (launch.OwnGroup ? killpg(launch.Pid, signal) : kill(launch.Pid, signal)) == 0;
}

void EndGroupLeftovers(TWaitingLaunch& l) {
  // Only a launch that leads its own group is handled. The leader itself is left out of the scan,
  // so only members still in its group count as leftovers.
  if (!l.OwnGroup || l.Pid <= 0) return;
  std::vector<pid_t> left = GroupMembers(l.Pid, l.Pid);
  if (left.empty()) return;
  std::string pids;
  for (pid_t p : left) pids += (pids.empty() ? "" : ",") + std::to_string(p);
  bool polite = false;
  // With a grace configured, the polite signal goes to the whole group and the group gets that
  // grace to empty. If killpg fails or members remain at the deadline, SIGKILL follows with up to
  // 5000 ms to vanish before the warning is logged.
  if (SoftStopGraceSeconds(l.OwnGrace) > 0 && killpg(l.Pid, l.PoliteSignal) == 0)
    polite = AwaitGroupEmpty(l.Pid, l.Pid, TWaitDeadline::Grace(l.OwnGrace));
  if (!polite) {
    killpg(l.Pid, SIGKILL);
    AwaitGroupEmpty(l.Pid, l.Pid, TWaitDeadline::After(5000));
  }
  PlatformLogF(llWarning, "RunCommand: process % ended, what remained of its group was % (%): %", l.Pid,
               polite ? "stopped politely" : "killed", StopSignalName(polite ? l.PoliteSignal : SIGKILL), pids);
}

}  // namespace posix

bool KnownProgramSignal(std::string_view name) { return StopSignalNumber(name) != 0; }

bool SignalProgram(TProcessId pid, std::string_view name, std::string& why) {
  int number = StopSignalNumber(name);
  if (number == 0) {
    why = Fmt("unknown signal \"%\" (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2 or 1 to 64)", name);
    return false;
  }
  // The group rule of SignalProcessOrGroup applies, so naming a group leader signals its whole
  // group.
  if (!SignalProcessOrGroup(pid, number)) {
    why = Fmt("% could not be sent to process %: %", StopSignalName(number), pid, OsErrorName(errno));
    return false;
  }
  return true;
}

int RunConsoleEventHelper(const std::string&, const std::string&) { return 1; }

TProcessId CurrentProcessId() { return static_cast<TProcessId>(getpid()); }

void AbortProcess(TWaitingLaunch& l) {
  bool stillRunning = true;  // what the launch's last look at the process found
  // With no grace both soft steps are skipped and the process is killed at once.
  if (SoftStopGraceSeconds(l.OwnGrace) > 0) {
    TWaitDeadline grace = TWaitDeadline::Grace(l.OwnGrace);
    bool done = false;
    if (l.Methods & SmBit(smCtrlC)) {
      // Passing 0 seconds makes CancelProcess only send SIGINT; the waiting happens in SoftStep
      // against the shared grace deadline.
      done = SoftStep(l, grace, CancelProcess(static_cast<TProcessId>(l.Pid), 0));
      PlatformLogF(llTrace, "RunCommand: CancelProcess(pid=%)=%", l.Pid, done);
    }
    // Runs only if the Ctrl+C step is disabled or did not end the process. It sends PoliteSignal,
    // which need not be SIGTERM.
    if ((l.Methods & SmBit(smQuit)) && !done) {
      done = SoftStep(l, grace, SignalProcessOrGroup(static_cast<TProcessId>(l.Pid), l.PoliteSignal));
      if (l.PoliteSignal == SIGTERM)
        PlatformLogF(llTrace, "RunCommand: QuitProcess(%)=%", l.Pid, done);
      else
        PlatformLogF(llTrace, "RunCommand: % to %=%", StopSignalName(l.PoliteSignal), l.Pid, done);
    }
    int code = 0, error = 0;
    // QueryExit settles what the soft steps achieved. An ended process gives its exit code. A
    // failed query stores the negated error, so error 10 gives Result -10, and leaves stillRunning
    // true, so SIGKILL follows.
    switch (posix::QueryExit(l, code, error)) {
      case posix::TExitState::Ended:
        l.Result = code;
        stillRunning = false;
        break;
      case posix::TExitState::Running:
        break;
      case posix::TExitState::Unknown:
        posix::LogRunError("waitid(soft)", error, l.Pid);
        l.Result = -error;
        break;
    }
  }
  if (stillRunning) {
    // Result is set before SIGKILL is sent, whatever the send returns; Killed records whether the
    // signal went out.
    l.Result = RunResultKilled;
    bool killed = posix::SignalLaunch(l, SIGKILL);
    l.Killed = killed;
    PlatformLogF(llTrace, "RunCommand: TerminateProcess(%)=%", l.Pid, killed);
  }
}

bool CancelProcess(TProcessId pid, int waitSeconds) {
  if (!SignalProcessOrGroup(pid, SIGINT)) return false;
  // With waitSeconds of zero or below, true is returned as soon as the signal is sent.
  return waitSeconds <= 0 || WaitForProcessEnd(pid, waitSeconds);
}

bool QuitProcess(TProcessId pid, int waitSeconds) {
  if (!SignalProcessOrGroup(pid, SIGTERM)) return false;
  return waitSeconds <= 0 || WaitForProcessEnd(pid, waitSeconds);
}

bool WaitForProcessEnd(TProcessId pid, int seconds) {
  if (!ValidPid(pid)) return false;
  using Clock = std::chrono::steady_clock;
  // Negative seconds count as 0, giving a deadline of now and a single immediate check.
  auto deadline = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
  auto msLeft = [&] {
    return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  };
#ifdef SYS_pidfd_open
  // A pidfd becomes readable when the process ends. poll waits for the time still left, and after
  // EINTR it is called again with the smaller remainder. A return of 0 means time ran out.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, static_cast<int>(msLeft()));
    while (ready < 0 && errno == EINTR);
    close(fd);
    return ready > 0;
  }
  // ESRCH means there is no such process, so it has already ended. Any error other than ENOSYS,
  // which marks a kernel without pidfd, returns false; ENOSYS falls through to polling.
  if (errno == ESRCH) return true;
  if (errno != ENOSYS) return false;
#endif
  for (;;) {  // no pidfd: ask every 50 ms (a zombie still counts as running here)
    // Signal 0 only probes the process. ESRCH means it is gone; other errors, such as EPERM,
    // return false.
    if (kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    if (msLeft() == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(50, msLeft())));
  }
}

bool ConsoleCtrlCAvailable() { return true; }

}  // namespace norv
