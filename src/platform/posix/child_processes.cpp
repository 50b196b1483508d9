#include "platform/posix/child_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "platform/posix/child_exec.h"
#include "platform/posix/guardian.h"

extern char** environ;

namespace norv::posix {

namespace {

struct TChildInfo {
  bool OwnGroup = false;
  bool InJob = false;       ///< killed when the supervisor-wide job ends
  bool Background = false;  ///< reaped by the spawner thread
};

struct TSpawnTask {
  const TSpawnRequest* Request = nullptr;
  TSpawnResult Result;
  bool Done = false;
};

// Never destroyed: the spawner thread runs until the process ends, and a
// launch may still run while static objects are torn down.
struct TChildren {
  std::mutex Lock;
  std::condition_variable WorkReady;
  std::condition_variable TaskDone;
  std::deque<TSpawnTask*> Queue;
  bool ThreadStarted = false;
  bool JobActive = false;
  std::map<pid_t, TChildInfo> Owned;  ///< unreaped children whose status is spoken for
  std::size_t BackgroundCount = 0;    ///< entries of Owned marked Background
  std::chrono::steady_clock::time_point NextOrphanScan{};
  pid_t Guardian = -1;         ///< the job's guardian (guardian.h), -1 when none
  int GuardianFd = -1;         ///< our end of its socket
  std::set<pid_t> Reported;    ///< adopted orphans the guardian holds
};

TChildren& Children() {
  static TChildren* children = new TChildren;
  return *children;
}

using Clock = std::chrono::steady_clock;

constexpr auto kIdlePeriod = std::chrono::seconds(60);
// Looking for orphans costs the kernel a walk over all our children, so it is
// done every few seconds only: an orphan that ended waits that long as a zombie.
constexpr auto kOrphanScanPeriod = std::chrono::seconds(5);

// Housekeeping runs at whole seconds of the monotonic clock, the instants at
// which idle launches make their periodic call, so that it wakes with them.
Clock::time_point WholeSecondAfter(Clock::time_point t) {
  return Clock::time_point(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()) + std::chrono::seconds(1));
}

int ExitCodeOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// --- in the spawner thread ---

std::vector<char*> PointersTo(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& t : texts) pointers.push_back(const_cast<char*>(t.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

void ReapFailedChild(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

TSpawnResult Spawn(const TSpawnRequest& r) {
  TSpawnResult result;
  std::vector<char*> argv = PointersTo(r.Args);
  std::vector<char*> envp = PointersTo(r.Env);
  TChildren& c = Children();
  TChildInfo info;
  TChildExec p{r.Program.c_str(), argv.data(), r.ReplaceEnv ? envp.data() : environ,
               r.WorkDir.empty() ? nullptr : r.WorkDir.c_str(), r.StdIn, r.StdOut, r.StdErr, r.OwnGroup,
               false, getpid(), -1};
  {
    std::lock_guard<std::mutex> g(c.Lock);
    // A copy of the guardian's socket: a dismissal may close ours meanwhile.
    if (c.JobActive && c.GuardianFd >= 0) p.GuardianFd = fcntl(c.GuardianFd, F_DUPFD_CLOEXEC, 3);
    p.DeathSignal = (c.JobActive || r.OwnJob) && p.GuardianFd < 0;
    info.InJob = c.JobActive && !r.OwnJob;
  }
  info.OwnGroup = r.OwnGroup;
  TChildExecResult started = ExecChild(p);
  if (p.GuardianFd >= 0) close(p.GuardianFd);
  if (started.Pid < 0) {
    result.Error = started.Error;
    return result;
  }
  pid_t pid = started.Pid;
  if (started.Error) {
    ReapFailedChild(pid);
    result.Error = started.Error;
    return result;
  }
  {
    std::lock_guard<std::mutex> g(c.Lock);
    c.Owned[pid] = info;
  }
  result.Pid = pid;
  result.PidFd = OpenPidFd(pid);
  return result;
}

std::vector<pid_t> ChildrenByProc();

// Our children, orphans adopted as subreaper included: the kernel hands
// orphans to our first living thread, the main one.
std::vector<pid_t> AdoptedChildren() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/children", static_cast<long>(getpid()));
  std::FILE* f = std::fopen(path, "re");
  if (!f) return ChildrenByProc();  // a kernel without child lists
  std::vector<pid_t> result;
  long pid;
  while (std::fscanf(f, "%ld", &pid) == 1) result.push_back(static_cast<pid_t>(pid));
  std::fclose(f);
  return result;
}

// Caller holds the lock. Tells the guardian about the orphans that came back
// to us since the last time, so that it holds them and what runs below them.
void ReportAdopted(TChildren& c) {
  if (c.GuardianFd < 0) return;
  std::set<pid_t> held;
  for (pid_t pid : AdoptedChildren()) {
    if (pid == c.Guardian || c.Owned.count(pid)) continue;
    if (c.Reported.count(pid)) {
      held.insert(pid);
      continue;
    }
    int fd = OpenPidFd(pid);  // ours and unreaped: the number cannot have moved on
    if (fd < 0) continue;
    if (TellGuardian(c.GuardianFd, pid, fd, MSG_DONTWAIT) >= 0) held.insert(pid);
    close(fd);
  }
  c.Reported.swap(held);
}

// Caller holds the lock.
void ReapBackground(TChildren& c) {
  bool reaped = false;
  for (auto it = c.Owned.begin(); c.BackgroundCount > 0 && it != c.Owned.end();) {
    siginfo_t info{};
    if (it->second.Background && waitid(P_PID, it->first, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) {
      it = c.Owned.erase(it);
      --c.BackgroundCount;
      reaped = true;
    } else {
      ++it;
    }
  }
  if (reaped) ReportAdopted(c);  // the orphans it left are ours now
}

// Caller holds the lock. The guardian ended (it should not): launches go
// back to the parent-death signal.
void LoseGuardian(TChildren& c) {
  PlatformLogF(llLastError, "CloseWithParent: guardian % ended", c.Guardian);
  close(c.GuardianFd);
  c.GuardianFd = -1;
  c.Guardian = -1;
  c.Reported.clear();
}

// Caller holds the lock. Peeks first, so that the exit status of a child a
// launch is waiting for is never taken from it; such a child blocks the pass
// until its launch has reaped it (moments later).
void ReapOrphans(TChildren& c) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    if (c.Owned.count(info.si_pid)) return;
    waitpid(info.si_pid, nullptr, WNOHANG);
    c.Reported.erase(info.si_pid);
    if (info.si_pid == c.Guardian) LoseGuardian(c);
  }
}

void SpawnerThread() {
  TLog::SetThreadName("launcher");
  TChildren& c = Children();
  std::unique_lock<std::mutex> lock(c.Lock);
  for (;;) {
    if (!c.Queue.empty()) {
      TSpawnTask* task = c.Queue.front();
      c.Queue.pop_front();
      lock.unlock();
      TSpawnResult result = Spawn(*task->Request);
      lock.lock();
      task->Result = result;
      task->Done = true;
      c.TaskDone.notify_all();
      continue;
    }
    ReapBackground(c);
    Clock::time_point now = Clock::now();
    if (c.JobActive && now >= c.NextOrphanScan) {
      ReapOrphans(c);
      ReportAdopted(c);
      c.NextOrphanScan = WholeSecondAfter(now) + kOrphanScanPeriod - std::chrono::seconds(1);
    }
    if (c.BackgroundCount > 0)
      c.WorkReady.wait_until(lock, WholeSecondAfter(now));
    else if (c.JobActive)
      c.WorkReady.wait_until(lock, c.NextOrphanScan);
    else
      c.WorkReady.wait_for(lock, kIdlePeriod);
  }
}

// Caller holds the lock. False when the system refuses a thread.
bool EnsureThread(TChildren& c) {
  if (c.ThreadStarted) return true;
  try {
    std::thread(SpawnerThread).detach();  // lives as long as the process: its children's death signal hangs on it
  } catch (const std::system_error&) {
    return false;
  }
  c.ThreadStarted = true;
  return true;
}

// Our direct children by /proc, for the orphans adopted as subreaper.
std::vector<pid_t> ChildrenByProc() {
  std::vector<pid_t> result;
  pid_t self = getpid();
  DIR* dir = opendir("/proc");
  if (!dir) return result;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::FILE* f = std::fopen(path, "re");
    if (!f) continue;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* close = std::strrchr(buf, ')');  // the name may hold spaces and parentheses
    char state;
    long ppid;
    if (close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      result.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return result;
}

void AwaitKilledOrphans(const std::vector<pid_t>& pids) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (pid_t pid : pids) {
    while (waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

TSpawnResult SpawnChild(const TSpawnRequest& request) {
  TChildren& c = Children();
  TSpawnTask task;
  task.Request = &request;
  std::unique_lock<std::mutex> lock(c.Lock);
  if (!EnsureThread(c)) {
    task.Result.Error = EAGAIN;
    return task.Result;
  }
  c.Queue.push_back(&task);
  c.WorkReady.notify_one();
  c.TaskDone.wait(lock, [&] { return task.Done; });
  return task.Result;
}

TChildState PeekChild(pid_t pid, int& exitCode, int& error) {
  siginfo_t info{};
  if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    error = errno;
    return TChildState::Unknown;
  }
  if (info.si_pid == 0) return TChildState::Running;
  exitCode = ExitCodeOf(info);
  return TChildState::Ended;
}

void ReapChild(pid_t pid) {
  TChildren& c = Children();
  std::lock_guard<std::mutex> g(c.Lock);  // reap and forget at once: the pid may be reused right after
  siginfo_t info{};
  waitid(P_PID, pid, &info, WEXITED | WNOHANG);
  auto it = c.Owned.find(pid);
  if (it == c.Owned.end()) return;
  if (it->second.Background) --c.BackgroundCount;
  c.Owned.erase(it);
  ReportAdopted(c);  // the orphans it left are ours now
}

void ReapChildLater(pid_t pid) {
  TChildren& c = Children();
  std::lock_guard<std::mutex> g(c.Lock);
  auto it = c.Owned.find(pid);
  if (it == c.Owned.end()) return;
  if (!it->second.Background) ++c.BackgroundCount;
  it->second.Background = true;
  EnsureThread(c);
  c.WorkReady.notify_one();
}

bool StartSupervisorJob() {
  TChildren& c = Children();
  std::lock_guard<std::mutex> g(c.Lock);
  bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  if (c.Guardian < 0) {
    c.Guardian = StartGuardian(c.GuardianFd);
    if (c.Guardian < 0) PlatformLogF(llLastError, "CloseWithParent: no guardian, only direct children end with us");
  }
  c.JobActive = true;
  EnsureThread(c);
  c.WorkReady.notify_one();
  return subreaper;
}

void EndSupervisorJob() {
  TChildren& c = Children();
  std::lock_guard<std::mutex> g(c.Lock);
  if (!c.JobActive) return;
  // Every pid in Owned is unreaped, so neither it nor its group id can have
  // been reused by an unrelated process.
  for (const auto& [pid, info] : c.Owned) {
    if (!info.InJob) continue;
    if (info.OwnGroup)
      killpg(pid, SIGKILL);
    else
      kill(pid, SIGKILL);
  }
  std::vector<pid_t> orphans;
  for (pid_t pid : ChildrenByProc())
    if (pid != c.Guardian && !c.Owned.count(pid) && kill(pid, SIGKILL) == 0) orphans.push_back(pid);
  AwaitKilledOrphans(orphans);
  DismissGuardian(c.Guardian, c.GuardianFd);  // all it held is ended
  c.Guardian = -1;
  c.GuardianFd = -1;
  c.Reported.clear();
  PlatformLogF(llTrace, "CloseWithParent: programs of the job ended, and % orphans", orphans.size());
}

int NullDevice() {
  static int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  return fd;
}

}  // namespace norv::posix
