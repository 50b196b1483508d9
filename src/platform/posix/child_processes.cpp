#include "platform/posix/child_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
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
  int PidFd = -1;           ///< while Background: its end wakes the spawner thread; -1 when none
};

struct TSpawnTask {
  const TSpawnRequest* Request = nullptr;
  TSpawnResult Result;
  bool Done = false;
};

using Clock = std::chrono::steady_clock;

// Never destroyed: the spawner thread runs until the process ends, and a
// launch may still run while static objects are torn down.
struct TChildren {
  std::mutex Lock;
  std::condition_variable TaskDone;
  std::deque<TSpawnTask*> Queue;
  bool ThreadStarted = false;
  bool JobActive = false;
  std::map<pid_t, TChildInfo> Owned;  ///< unreaped children whose status is spoken for
  std::size_t BackgroundCount = 0;    ///< entries of Owned marked Background
  std::size_t BlindBackground = 0;    ///< of those, the ones without a pidfd (looked at every second)
  int Wake = -1;                      ///< eventfd: a launch is queued, or the plan changed
  int Ends = -1;                      ///< epoll over Wake and the pidfds of the ends we wait for
  bool PidFds = false;                ///< ends wake us; without pidfds we look periodically
  Clock::time_point NextLook{};       ///< the next look for orphans while the job is on
  bool FullLookDue = false;           ///< the next look checks every process of ours for children
  std::set<pid_t> Parents;            ///< processes of ours last seen with children of their own
  pid_t Guardian = -1;                ///< the job's guardian (guardian.h), -1 when none
  int GuardianFd = -1;                ///< our end of its socket
  int GuardianPidFd = -1;             ///< its end wakes us
  std::map<pid_t, int> Reported;      ///< adopted orphans the guardian holds, each with our pidfd (or -1)
};

TChildren& Children() {
  static TChildren* children = new TChildren;
  return *children;
}

// Orphans come back to us when a descendant ends. When that descendant is
// ours (a program or an adopted orphan) its end wakes us and we look at once.
// When it is deeper down, nothing tells us: we look every few seconds while
// one of ours has children of its own, so that an orphan of theirs is handed
// to the guardian soon. Which ones have children is checked shortly after a
// launch or an end (a look over every program costs a few /proc reads
// each); without any, the look is only a safety net for a program that
// starts forking later, and comes every half minute.
constexpr auto kOrphanScanPeriod = std::chrono::seconds(5);
constexpr auto kQuietLookPeriod = std::chrono::seconds(30);
constexpr auto kAfterChangeDelay = std::chrono::seconds(2);

// Without pidfds, housekeeping runs at whole seconds of the monotonic clock,
// the instants at which idle launches make their periodic call, so that it
// wakes with them.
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

void WakeSpawner(TChildren& c) {
  std::uint64_t one = 1;
  if (c.Wake >= 0 && write(c.Wake, &one, sizeof one) < 0) {
    // a full counter wakes it as well
  }
}

// Caller holds the lock. Registers `fd` (a pidfd) so that its end wakes the
// spawner thread; returns it, or -1 (closing it) when that fails.
int WatchPidFd(TChildren& c, int fd) {
  if (fd < 0) return -1;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (epoll_ctl(c.Ends, EPOLL_CTL_ADD, fd, &ev) == 0) return fd;
  close(fd);
  return -1;
}

// Caller holds the lock. A watched pidfd of `pid` (ours and unreaped, so
// the number cannot have moved on); -1 when there is none.
int WatchEnd(TChildren& c, pid_t pid) { return c.PidFds ? WatchPidFd(c, OpenPidFd(pid)) : -1; }

void UnwatchEnd(TChildren& c, int& fd) {
  if (fd < 0) return;
  epoll_ctl(c.Ends, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  fd = -1;
}

// Caller holds the lock. Looks for orphans soon again: something of ours
// started or ended, so the family below us may have changed.
void LookSoon(TChildren& c, Clock::time_point now) {
  c.FullLookDue = true;
  Clock::time_point soon = now + kAfterChangeDelay;
  if (c.NextLook > soon) c.NextLook = soon;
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

// Our environment as it is now, less what no program may inherit.
std::vector<char*> InheritedEnvironment() {
  std::vector<char*> entries;
  for (char** p = environ; p && *p; ++p)
    if (InheritedEnvironmentEntry(*p)) entries.push_back(*p);
  entries.push_back(nullptr);
  return entries;
}

TSpawnResult Spawn(const TSpawnRequest& r) {
  TSpawnResult result;
  std::vector<char*> argv = PointersTo(r.Args);
  std::vector<char*> envp = r.ReplaceEnv ? PointersTo(r.Env) : InheritedEnvironment();
  TChildren& c = Children();
  TChildInfo info;
  std::vector<gid_t> groups;
  TChildAccount account{};
  if (r.Account && r.Account->Switch) {
    groups.assign(r.Account->Groups.begin(), r.Account->Groups.end());
    account = {r.Account->Uid, r.Account->Gid, groups.data(), groups.size()};
  }
  TChildExec p{r.Program.c_str(), argv.data(), envp.data(),
               r.WorkDir.empty() ? nullptr : r.WorkDir.c_str(), r.StdIn, r.StdOut, r.StdErr, r.OwnGroup,
               false, getpid(), -1, r.Account && r.Account->Switch ? &account : nullptr};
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
    LookSoon(c, Clock::now());  // the new program may have children of its own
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

// Whether the list of children at `path` names one; true when the list is
// missing though its thread lives (a kernel without lists), so that the
// periodic look stays.
bool ListsAChild(char* path, std::size_t leafAt) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    path[leafAt] = 0;  // the thread's own folder
    return access(path, F_OK) == 0;
  }
  char digit;
  bool found = read(fd, &digit, 1) == 1;
  close(fd);
  return found;
}

// Whether the process has a child of its own. Children hang on the thread
// that made them: the main thread's list first, the others' only when the
// process has other threads (a task folder links two more than its threads).
bool HasChildren(pid_t pid) {
  char path[320];
  int at = std::snprintf(path, sizeof path, "/proc/%ld/task/%ld/", static_cast<long>(pid), static_cast<long>(pid));
  std::snprintf(path + at, sizeof path - at, "children");
  if (ListsAChild(path, at)) return true;
  std::snprintf(path, sizeof path, "/proc/%ld/task", static_cast<long>(pid));
  struct stat folder{};
  if (stat(path, &folder) != 0 || folder.st_nlink <= 3) return false;
  DIR* tasks = opendir(path);
  if (!tasks) return false;  // ended meanwhile
  bool found = false;
  while (!found) {
    dirent* e = readdir(tasks);
    if (!e) break;
    if (e->d_name[0] < '1' || e->d_name[0] > '9' || std::atol(e->d_name) == pid) continue;
    at = std::snprintf(path, sizeof path, "/proc/%ld/task/%s/", static_cast<long>(pid), e->d_name);
    std::snprintf(path + at, sizeof path - at, "children");
    found = ListsAChild(path, at);
  }
  closedir(tasks);
  return found;
}

// Caller holds the lock. The processes of ours with children of their own,
// whose orphans could come back to us without a word: all of them checked
// when `full`, else only those seen with children the last time.
void FindParents(TChildren& c, bool full) {
  std::set<pid_t> parents;
  auto check = [&](pid_t pid) {
    if (HasChildren(pid)) parents.insert(pid);
  };
  if (full) {
    for (const auto& [pid, info] : c.Owned) check(pid);
    for (const auto& [pid, fd] : c.Reported) check(pid);
  } else {
    for (pid_t pid : c.Parents)
      if (c.Owned.count(pid) || c.Reported.count(pid)) check(pid);
  }
  c.Parents.swap(parents);
}

// Caller holds the lock.
void ForgetReported(TChildren& c, std::map<pid_t, int>::iterator it) {
  UnwatchEnd(c, it->second);
  c.Reported.erase(it);
}

void ForgetAllReported(TChildren& c) {
  while (!c.Reported.empty()) ForgetReported(c, c.Reported.begin());
}

// Caller holds the lock. Tells the guardian about the orphans that came back
// to us since the last time, so that it holds them and what runs below them.
void ReportAdopted(TChildren& c) {
  if (c.GuardianFd < 0) return;
  std::map<pid_t, int> held;
  for (pid_t pid : AdoptedChildren()) {
    if (pid == c.Guardian || c.Owned.count(pid)) continue;
    auto known = c.Reported.find(pid);
    if (known != c.Reported.end()) {
      held.insert(*known);
      c.Reported.erase(known);
      continue;
    }
    int fd = OpenPidFd(pid);  // ours and unreaped: the number cannot have moved on
    if (fd < 0) continue;
    if (TellGuardian(c.GuardianFd, pid, fd, MSG_DONTWAIT) < 0) {
      close(fd);
      continue;
    }
    if (!c.PidFds) close(fd);
    held[pid] = c.PidFds ? WatchPidFd(c, fd) : -1;
  }
  ForgetAllReported(c);  // those no longer among our children
  c.Reported.swap(held);
}

// Whether our child `pid` has ended (and is reaped when `reap`), or is no
// longer ours to wait for: a watched end must not stay unanswered, or the
// wait would spin on it.
bool Ended(pid_t pid, bool reap) {
  siginfo_t info{};
  if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | (reap ? 0 : WNOWAIT)) != 0) return errno == ECHILD;
  return info.si_pid != 0;
}

// Caller holds the lock.
void ReapBackground(TChildren& c) {
  bool reaped = false;
  for (auto it = c.Owned.begin(); c.BackgroundCount > 0 && it != c.Owned.end();) {
    if (it->second.Background && Ended(it->first, true)) {
      if (it->second.PidFd < 0) --c.BlindBackground;
      UnwatchEnd(c, it->second.PidFd);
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
  UnwatchEnd(c, c.GuardianPidFd);
  c.GuardianFd = -1;
  c.Guardian = -1;
  ForgetAllReported(c);
}

// Caller holds the lock. Reaps an ended process of ours that no launch
// waits for: an adopted orphan or the guardian.
void ReapUnowned(TChildren& c, pid_t pid) {
  waitpid(pid, nullptr, WNOHANG);
  auto reported = c.Reported.find(pid);
  if (reported != c.Reported.end()) ForgetReported(c, reported);
  if (pid == c.Guardian) LoseGuardian(c);
}

// Caller holds the lock. Peeks first, so that the exit status of a child a
// launch is waiting for is never taken from it; such a child blocks the pass
// until its launch has reaped it (moments later).
void ReapOrphans(TChildren& c) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    if (c.Owned.count(info.si_pid)) return;
    ReapUnowned(c, info.si_pid);
  }
}

// Caller holds the lock. The orphans and the guardian whose end woke us:
// they are ours and unowned, so each is reaped by its own number, whatever
// a launch's ended child that blocks ReapOrphans.
void ReapWatchedEnds(TChildren& c) {
  std::vector<pid_t> ended;
  for (const auto& [pid, fd] : c.Reported)
    if (fd >= 0 && Ended(pid, false)) ended.push_back(pid);
  if (c.GuardianPidFd >= 0 && Ended(c.Guardian, false)) ended.push_back(c.Guardian);
  for (pid_t pid : ended) ReapUnowned(c, pid);
}

// Caller holds the lock. Reaps the ended orphans, hands the living new ones
// to the guardian, and plans the next look.
void LookForOrphans(TChildren& c, Clock::time_point now) {
  ReapOrphans(c);
  ReportAdopted(c);
  if (!c.PidFds) {
    c.NextLook = WholeSecondAfter(now) + kOrphanScanPeriod - std::chrono::seconds(1);
    return;
  }
  FindParents(c, c.FullLookDue);
  c.FullLookDue = false;
  c.NextLook = now + (c.Parents.empty() ? kQuietLookPeriod : kOrphanScanPeriod);
}

// Caller holds the lock. Milliseconds until the next housekeeping, -1 when
// only an end or a launch can bring work.
int HousekeepingWaitMs(const TChildren& c, Clock::time_point now) {
  Clock::time_point next = Clock::time_point::max();
  if (c.BlindBackground > 0) next = WholeSecondAfter(now);
  if (c.JobActive) next = std::min(next, c.NextLook);
  if (next == Clock::time_point::max()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 24 * 3600 * 1000));
}

void SpawnerThread() {
  TLog::SetThreadName("launcher");
  TChildren& c = Children();
  std::unique_lock<std::mutex> lock(c.Lock);
  bool ended = false;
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
    if (ended) ReapWatchedEnds(c);
    Clock::time_point now = Clock::now();
    if (ended) c.FullLookDue = true;
    if (c.JobActive && (ended || now >= c.NextLook)) LookForOrphans(c, now);
    int waitMs = HousekeepingWaitMs(c, now);
    lock.unlock();
    epoll_event events[16];
    int n = epoll_wait(c.Ends, events, 16, waitMs);
    ended = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd != c.Wake) {
        ended = true;
        continue;
      }
      std::uint64_t count;
      if (read(c.Wake, &count, sizeof count) < 0) {
        // already taken: the wake is one either way
      }
    }
    lock.lock();
  }
}

// Caller holds the lock. The wake event and the epoll of the spawner thread.
bool OpenWaits(TChildren& c) {
  c.Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  c.Ends = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = c.Wake;
  if (c.Wake >= 0 && c.Ends >= 0 && epoll_ctl(c.Ends, EPOLL_CTL_ADD, c.Wake, &ev) == 0) {
    int probe = OpenPidFd(getpid());
    c.PidFds = probe >= 0;
    if (probe >= 0) close(probe);
    return true;
  }
  if (c.Wake >= 0) close(c.Wake);
  if (c.Ends >= 0) close(c.Ends);
  c.Wake = c.Ends = -1;
  return false;
}

// Caller holds the lock. False when the system refuses a thread.
bool EnsureThread(TChildren& c) {
  if (c.ThreadStarted) return true;
  if (c.Ends < 0 && !OpenWaits(c)) return false;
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

bool InheritedEnvironmentEntry(const char* entry) {
  return std::strncmp(entry, "NOTIFY_SOCKET=", 14) != 0;
}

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
  WakeSpawner(c);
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

int EndingSignal(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return 0;
  return info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED ? info.si_status : 0;
}

void ReapChild(pid_t pid) {
  TChildren& c = Children();
  std::lock_guard<std::mutex> g(c.Lock);  // reap and forget at once: the pid may be reused right after
  siginfo_t info{};
  waitid(P_PID, pid, &info, WEXITED | WNOHANG);
  auto it = c.Owned.find(pid);
  if (it == c.Owned.end()) return;
  if (it->second.Background) {
    --c.BackgroundCount;
    if (it->second.PidFd < 0) --c.BlindBackground;
    UnwatchEnd(c, it->second.PidFd);
  }
  c.Owned.erase(it);
  ReportAdopted(c);  // the orphans it left are ours now
  if (!c.JobActive || !c.PidFds) return;
  Clock::time_point before = c.NextLook;
  LookSoon(c, Clock::now());
  if (c.NextLook != before) WakeSpawner(c);  // it waits for the later look
}

void ReapChildLater(pid_t pid) {
  TChildren& c = Children();
  std::lock_guard<std::mutex> g(c.Lock);
  auto it = c.Owned.find(pid);
  if (it == c.Owned.end()) return;
  if (it->second.Background) return;
  if (!EnsureThread(c)) return;
  ++c.BackgroundCount;
  it->second.Background = true;
  it->second.PidFd = WatchEnd(c, pid);
  if (it->second.PidFd < 0) ++c.BlindBackground;
  WakeSpawner(c);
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
  if (!EnsureThread(c)) return subreaper;
  if (c.Guardian >= 0 && c.GuardianPidFd < 0) c.GuardianPidFd = WatchEnd(c, c.Guardian);
  c.NextLook = Clock::now();
  c.FullLookDue = true;
  WakeSpawner(c);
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
  UnwatchEnd(c, c.GuardianPidFd);
  DismissGuardian(c.Guardian, c.GuardianFd);  // all it held is ended
  c.Guardian = -1;
  c.GuardianFd = -1;
  ForgetAllReported(c);
  c.Parents.clear();
  PlatformLogF(llTrace, "CloseWithParent: programs of the job ended, and % orphans", orphans.size());
}

int NullDevice() {
  static int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  return fd;
}

}  // namespace norv::posix
