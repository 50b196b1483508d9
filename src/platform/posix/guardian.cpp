#include "platform/posix/guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/posix/child_exec.h"

namespace norv::posix {

namespace {

// The guardian runs in a fork of a process that may have had other threads:
// from the fork on it calls only async-signal-safe functions (no allocation,
// no lock, no stdio).

constexpr int kSocketFd = 3;
constexpr std::size_t kMaxHeld = 1 << 16;
constexpr std::size_t kMaxMembers = 1 << 16;
constexpr pid_t kHighestPid = 1 << 22;  // the kernel's own limit
constexpr int kMaxPasses = 100;
constexpr long kStopWaitMs = 500;
constexpr long kSupervisorExitWaitMs = 10000;
constexpr char kName[] = "norvsvc-guard";

struct THeld {
  pid_t Pid;
  int PidFd;
  bool Leader;  ///< the process leads its process group
};

struct TStat {
  char State = 0;
  pid_t Parent = 0;
  pid_t Group = 0;
};

struct TTable {
  THeld* Items = nullptr;
  std::size_t Count = 0;
};

void* Allocate(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

int PidFdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void PidFdSignal(int fd, int signal) { syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0); }

bool PidFdEnded(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// "/proc/<number>/<leaf>" into `out` (at least 48 bytes).
void ProcPath(char* out, long number, const char* leaf) {
  char digits[24];
  int n = 0;
  do digits[n++] = static_cast<char>('0' + number % 10);
  while ((number /= 10) > 0);
  char* p = out;
  for (const char* s = "/proc/"; *s;) *p++ = *s++;
  while (n > 0) *p++ = digits[--n];
  *p++ = '/';
  while (*leaf) *p++ = *leaf++;
  *p = 0;
}

long ReadNumber(const char*& p) {
  long value = 0;
  bool negative = *p == '-';
  if (negative) ++p;
  while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  return negative ? -value : value;
}

long ReadLong(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[32];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  const char* p = buf;
  return ReadNumber(p);
}

bool ReadStat(pid_t pid, TStat& s) {
  char path[48];
  ProcPath(path, pid, "stat");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char* p = nullptr;  // the name may hold spaces and parentheses: the fields follow the last ')'
  for (const char* q = buf; *q; ++q)
    if (*q == ')') p = q;
  if (!p || p[1] != ' ' || !p[2] || p[3] != ' ') return false;
  s.State = p[2];
  p += 4;
  s.Parent = static_cast<pid_t>(ReadNumber(p));
  if (*p++ != ' ') return false;
  s.Group = static_cast<pid_t>(ReadNumber(p));
  return true;
}

long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void SleepMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

// The processes that end with us: the held ones and everything below them or
// in a living held leader's group.
class TReaping {
 public:
  TReaping(const TTable& held, std::uint8_t* bits, std::uint8_t* groupBits, int* fds, pid_t* pids, pid_t highest)
      : Held_(held), Bits_(bits), GroupBits_(groupBits), Fds_(fds), Pids_(pids), Highest_(highest) {}

  void Run() {
    // A living held leader keeps its group id from reuse, and once stopped it
    // stays alive; a dead one's group id may already name another group.
    for (std::size_t i = 0; i < Held_.Count; ++i) {
      const THeld& h = Held_.Items[i];
      if (PidFdEnded(h.PidFd)) continue;
      if (h.Leader) Mark(GroupBits_, h.Pid);
      Add(h.Pid, h.PidFd);
    }
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      AwaitStopped();
      if (!AddNewcomers()) break;
    }
    for (std::size_t i = 0; i < Count_; ++i) PidFdSignal(Fds_[i], SIGKILL);
  }

 private:
  const TTable& Held_;
  std::uint8_t* Bits_;
  std::uint8_t* GroupBits_;
  int* Fds_;
  pid_t* Pids_;
  pid_t Highest_;
  std::size_t Count_ = 0;

  bool Marked(const std::uint8_t* bits, pid_t pid) const {
    return pid > 0 && pid < Highest_ && (bits[pid >> 3] & (1u << (pid & 7)));
  }
  void Mark(std::uint8_t* bits, pid_t pid) {
    if (pid > 0 && pid < Highest_) bits[pid >> 3] = static_cast<std::uint8_t>(bits[pid >> 3] | (1u << (pid & 7)));
  }
  bool IsMember(pid_t pid) const { return Marked(Bits_, pid); }

  void Add(pid_t pid, int fd) {
    if (Count_ == kMaxMembers || pid <= 0 || pid >= Highest_) return;
    Mark(Bits_, pid);
    Pids_[Count_] = pid;
    Fds_[Count_++] = fd;
    PidFdSignal(fd, SIGSTOP);  // a stopped process forks no more
  }

  bool Belongs(const TStat& s) const { return IsMember(s.Parent) || Marked(GroupBits_, s.Group); }

  // Opens a pidfd first and checks again after: the pidfd then names the
  // very process that matched, whatever happens to the number.
  bool Consider(pid_t pid) {
    TStat s;
    if (IsMember(pid) || !ReadStat(pid, s) || !Belongs(s)) return false;
    int fd = PidFdOpen(pid);
    if (fd < 0) return false;
    if (!ReadStat(pid, s) || !Belongs(s)) {
      close(fd);
      return false;
    }
    Add(pid, fd);
    return true;
  }

  bool AddNewcomers() {
    int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool added = false;
    alignas(8) char buf[16384];
    for (;;) {
      long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        auto* entry = reinterpret_cast<const char*>(buf + at);
        unsigned short length;
        std::memcpy(&length, entry + 16, sizeof length);
        const char* name = entry + 19;
        at += length;
        if (*name < '1' || *name > '9') continue;
        const char* p = name;
        long pid = ReadNumber(p);
        if (*p || pid >= Highest_) continue;
        added |= Consider(static_cast<pid_t>(pid));
      }
    }
    close(dir);
    return added;
  }

  // Until every member is stopped (or gone), one of them may still be in the
  // middle of a fork whose child the next pass would miss.
  void AwaitStopped() {
    long deadline = NowMs() + kStopWaitMs;
    for (std::size_t i = 0; i < Count_;) {
      TStat s;
      if (!ReadStat(Pids_[i], s) || s.State == 'T' || s.State == 't' || s.State == 'Z' || s.State == 'X' ||
          PidFdEnded(Fds_[i]) || NowMs() > deadline) {
        ++i;
        continue;
      }
      SleepMs(1);
    }
  }
};

// Acting while the supervisor is still on its way out (its files close before
// its children are re-parented) would race with the kernel: its exit makes
// the groups of its children orphaned, and an orphaned group with a stopped
// member gets SIGHUP and SIGCONT. So wait until it has fully exited.
void AwaitSupervisorEnd(int supervisor) {
  if (supervisor < 0) return;
  pollfd p{supervisor, POLLIN, 0};
  for (long deadline = NowMs() + kSupervisorExitWaitMs, left; (left = deadline - NowMs()) > 0;)
    if (poll(&p, 1, static_cast<int>(left)) >= 0 || errno != EINTR) return;
}

[[noreturn]] void EndHeldAndExit(const TTable& held, int supervisor) {
  AwaitSupervisorEnd(supervisor);
  long highest = ReadLong("/proc/sys/kernel/pid_max");
  if (highest <= 0 || highest > kHighestPid) highest = kHighestPid;
  std::size_t bitBytes = static_cast<std::size_t>(highest) / 8 + 1;
  auto* bits = static_cast<std::uint8_t*>(Allocate(bitBytes));
  auto* groupBits = static_cast<std::uint8_t*>(Allocate(bitBytes));
  auto* fds = static_cast<int*>(Allocate(kMaxMembers * sizeof(int)));
  auto* pids = static_cast<pid_t*>(Allocate(kMaxMembers * sizeof(pid_t)));
  if (bits && groupBits && fds && pids) TReaping(held, bits, groupBits, fds, pids, static_cast<pid_t>(highest)).Run();
  _exit(0);
}

void Hold(TTable& held, int epoll, pid_t pid, int fd) {
  TStat s;
  if (held.Count == kMaxHeld || pid <= 0 || !ReadStat(pid, s)) {
    close(fd);
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    close(fd);
    return;
  }
  held.Items[held.Count++] = THeld{pid, fd, s.Group == pid};
}

// The held process behind `fd` has ended: forget it.
void Forget(TTable& held, int epoll, int fd) {
  for (std::size_t i = 0; i < held.Count; ++i) {
    if (held.Items[i].PidFd != fd) continue;
    epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    held.Items[i] = held.Items[--held.Count];
    return;
  }
}

enum class TNews { None, Dismissed, SupervisorGone };

TNews ReadNotes(TTable& held, int epoll) {
  for (;;) {
    std::int32_t pid = 0;
    iovec iov{&pid, sizeof pid};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(kSocketFd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TNews::None;
    if (n <= 0) return TNews::SupervisorGone;
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
        if (fd < 0)
          fd = received;
        else
          close(received);
      }
    }
    if (n == sizeof pid && pid == 0) return TNews::Dismissed;
    if (fd >= 0) Hold(held, epoll, pid, fd);
  }
}

void PrepareGuardian(int socket) {
  setpgid(0, 0);  // out of the supervisor's group: a Ctrl+C or a kill of that group must not end us
  prctl(PR_SET_NAME, kName, 0, 0, 0);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir("/") != 0) {
    // only to let file systems go; staying where we are is harmless
  }
  if (socket != kSocketFd) dup2(socket, kSocketFd);
  fcntl(kSocketFd, F_SETFD, FD_CLOEXEC);
  int null = open("/dev/null", O_RDWR);  // nobody waits for the end of a console or pipe we would hold
  for (int target = 0; target < 3; ++target)
    if (null >= 0 && null != target) dup2(null, target);
  rlimit files{};
  bool limits = getrlimit(RLIMIT_NOFILE, &files) == 0;
  if (syscall(SYS_close_range, kSocketFd + 1, ~0u, 0) != 0) {  // none of the supervisor's files stays open here
    for (int fd = kSocketFd + 1; fd < static_cast<int>(limits ? files.rlim_cur : 1024) && fd < 65536; ++fd) close(fd);
  }
  if (limits && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;  // one pidfd per held process
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

[[noreturn]] void Guard(int socket, pid_t supervisorPid) {
  PrepareGuardian(socket);
  int supervisor = PidFdOpen(supervisorPid);
  if (getppid() != supervisorPid && supervisor >= 0) {  // it died already; the pidfd may name another process
    close(supervisor);
    supervisor = -1;
  }
  TTable held;
  held.Items = static_cast<THeld*>(Allocate(kMaxHeld * sizeof(THeld)));
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = kSocketFd;
  if (!held.Items || epoll < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, kSocketFd, &ev) != 0) _exit(1);
  std::int32_t ready = 0;
  send(kSocketFd, &ready, sizeof ready, MSG_NOSIGNAL);
  for (;;) {
    epoll_event events[64];
    int n = epoll_wait(epoll, events, 64, -1);
    if (n < 0 && errno != EINTR) EndHeldAndExit(held, supervisor);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd != kSocketFd) {
        Forget(held, epoll, events[i].data.fd);
        continue;
      }
      TNews news = ReadNotes(held, epoll);
      if (news == TNews::Dismissed) _exit(0);
      if (news == TNews::SupervisorGone) EndHeldAndExit(held, supervisor);
    }
  }
}

// The guardian says when it is out of our process group and holding.
bool AwaitReady(int fd) {
  timeval patience{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::int32_t ready = -1;
  ssize_t n;
  do n = recv(fd, &ready, sizeof ready, 0);
  while (n < 0 && errno == EINTR);
  timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  return n == sizeof ready && ready == 0;
}

}  // namespace

pid_t StartGuardian(int& fd) {
  fd = -1;
  int probe = PidFdOpen(getpid());  // without pidfds it could not hold anything safely
  if (probe < 0) return -1;
  close(probe);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  pid_t supervisor = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    close(pair[0]);
    Guard(pair[1], supervisor);
  }
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return -1;
  }
  if (!AwaitReady(pair[0])) {
    kill(pid, SIGKILL);  // not reaped yet, so the number is still the guardian's
    waitpid(pid, nullptr, 0);
    close(pair[0]);
    return -1;
  }
  fd = pair[0];
  return pid;
}

NORV_IN_CHILD long TellGuardian(int fd, pid_t pid, int pidFd, int flags) {
  std::int32_t note = pid;
  iovec iov{&note, sizeof note};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (pidFd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    *reinterpret_cast<int*>(CMSG_DATA(c)) = pidFd;
  }
  return syscall(SYS_sendmsg, fd, &msg, flags | MSG_NOSIGNAL);
}

void DismissGuardian(pid_t pid, int fd) {
  if (fd >= 0) {
    timeval patience{2, 0};  // a guardian that stopped reading must not hold us
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    TellGuardian(fd, 0, -1, 0);
    close(fd);
  }
  if (pid <= 0) return;
  long deadline = NowMs() + 2000;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (NowMs() > deadline) {
      kill(pid, SIGKILL);  // not reaped yet, so the number is still the guardian's
      waitpid(pid, nullptr, 0);
      return;
    }
    SleepMs(2);
  }
}

}  // namespace norv::posix
