#include "platform/posix/child_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/guardian.h"

// The thread sanitizer takes every clone for a fork and resets its books in
// the child, which here would be our own books: under it the child is a
// forked copy, which reports a failed exec through a pipe instead.
#if defined(__SANITIZE_THREAD__)
#define NORV_FORKED_CHILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORV_FORKED_CHILD 1
#endif
#endif

namespace norv::posix {

namespace {

constexpr std::size_t kChildStackBytes = 32 * 1024;
constexpr unsigned long kKernelSigsetBytes = 8;  // the kernel's sigset_t: 64 signals
constexpr int kKernelSignals = 64;
constexpr int kExecFailedCode = 127;

struct TChildFrame {
  const TChildExec* Request;
  int Error;     ///< written by the child; read once the calling thread resumes
  int StatusFd;  ///< a forked child writes its error here instead; -1: none
};

[[noreturn]] NORV_IN_CHILD void GiveUp(TChildFrame* frame) {
  int error = errno ? errno : EIO;
  frame->Error = error;
  if (frame->StatusFd >= 0) syscall(SYS_write, frame->StatusFd, &error, sizeof error);
  for (;;) syscall(SYS_exit, kExecFailedCode);
}

// Sources below 3 could be overwritten by an earlier PlaceFd; lift them first.
NORV_IN_CHILD int LiftFd(int fd) {
  return fd >= 0 && fd < 3 ? static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 3)) : fd;
}

// Moves `fd` to `target`, keeping it open across exec.
NORV_IN_CHILD void PlaceFd(int fd, int target) {
  if (fd < 0) return;
  if (fd == target)
    syscall(SYS_fcntl, fd, F_SETFD, 0);
  else
    syscall(SYS_dup3, fd, target, 0);
}

// The guardian holds us from here on; false when it could not be told (it
// has gone, or the kernel has no pidfds).
NORV_IN_CHILD bool TellGuardianAboutUs(int fd) {
  pid_t self = static_cast<pid_t>(syscall(SYS_getpid));
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, self, 0));
  if (pidFd < 0) return false;
  bool told = TellGuardian(fd, self, pidFd, MSG_DONTWAIT) >= 0;
  if (!told && syscall(SYS_fcntl, fd, F_GETFD) >= 0) {  // its queue is full: give it a moment, never for ever
    pollfd room{fd, POLLOUT, 0};
    timespec patience{1, 0};
    told = syscall(SYS_ppoll, &room, 1, &patience, nullptr, 0) == 1 && TellGuardian(fd, self, pidFd, MSG_DONTWAIT) >= 0;
  }
  syscall(SYS_close, pidFd);
  return told;
}

NORV_IN_CHILD int ChildMain(void* arg) {
  auto* frame = static_cast<TChildFrame*>(arg);
  const TChildExec& p = *frame->Request;
  // Signals arrive blocked (the parent blocked them all), so none of our
  // handlers can run here; the program starts with default dispositions,
  // ignored ones included, and nothing blocked.
  unsigned long defaultAction[8] = {};  // a kernel sigaction of zeros: SIG_DFL, no flags, empty mask
  for (int s = 1; s <= kKernelSignals; ++s)
    if (s != SIGKILL && s != SIGSTOP) syscall(SYS_rt_sigaction, s, defaultAction, nullptr, kKernelSigsetBytes);
  unsigned long noSignals = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, kKernelSigsetBytes);
  // A change of credentials clears the death signal: switch first. The raw
  // calls change this process alone, as they must.
  if (p.Account && (syscall(SYS_setgroups, p.Account->GroupCount, p.Account->Groups) != 0 ||
                    syscall(SYS_setgid, p.Account->Gid) != 0 || syscall(SYS_setuid, p.Account->Uid) != 0))
    GiveUp(frame);
  if (p.OwnGroup) syscall(SYS_setpgid, 0, 0);  // before the guardian looks at us
  bool deathSignal = p.DeathSignal;
  if (p.GuardianFd >= 0) deathSignal = !TellGuardianAboutUs(p.GuardianFd);
  if (deathSignal) syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if ((deathSignal || p.GuardianFd >= 0) && syscall(SYS_getppid) != p.Parent)
    syscall(SYS_exit, kExecFailedCode);  // the supervisor died before we were guarded
  int in = LiftFd(p.StdIn), out = LiftFd(p.StdOut), err = LiftFd(p.StdErr);
  PlaceFd(in, 0);
  PlaceFd(out, 1);
  PlaceFd(err, 2);
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);  // no descriptor of ours leaks into the program
#endif
  if (p.WorkDir && syscall(SYS_chdir, p.WorkDir) != 0) GiveUp(frame);
  syscall(SYS_execve, p.Program, p.Argv, p.Envp);
  GiveUp(frame);
}

#ifdef NORV_FORKED_CHILD

// Waits for the exec report: EOF means the exec succeeded (the close-on-exec
// end went away), four bytes are the child's errno.
int ReadExecReport(int fd) {
  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    ssize_t n = read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sizeof error ? (error ? error : EIO) : 0;
}

pid_t StartChild(TChildFrame& frame) {
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return -1;
  frame.StatusFd = status[1];
  pid_t pid = fork();
  if (pid == 0) ChildMain(&frame);
  int forkError = errno;
  close(status[1]);
  if (pid >= 0) frame.Error = ReadExecReport(status[0]);
  close(status[0]);
  errno = forkError;
  return pid;
}

#else

pid_t StartChild(TChildFrame& frame) {
  // The child runs on this thread's stack below our frame, which stays put
  // while we wait for it.
  alignas(64) char stack[kChildStackBytes];
  return clone(ChildMain, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &frame);
}

#endif

}  // namespace

TChildExecResult ExecChild(const TChildExec& request) {
  TChildExecResult result;
  TChildFrame frame{&request, 0, -1};
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = StartChild(frame);
  int startError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    result.Error = startError;
    return result;
  }
  result.Pid = pid;
  result.Error = frame.Error;
  return result;
}

}  // namespace norv::posix
