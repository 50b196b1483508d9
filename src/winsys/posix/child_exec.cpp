#include "winsys/posix/child_exec.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

// The child runs in our memory, on our thread's storage, until it execs: it
// makes raw system calls only, so that no library state (locks, the
// sanitizers' bookkeeping of signals and descriptors) is touched on our
// behalf, and it is not instrumented itself.
#define NORV_IN_CHILD __attribute__((no_sanitize("address", "thread", "undefined")))

namespace norv::posix {

namespace {

constexpr std::size_t kChildStackBytes = 32 * 1024;
constexpr unsigned long kKernelSigsetBytes = 8;  // the kernel's sigset_t: 64 signals
constexpr int kKernelSignals = 64;
constexpr int kExecFailedCode = 127;

struct TChildFrame {
  const TChildExec* Request;
  int Error;  ///< written by the child; read once the calling thread resumes
};

[[noreturn]] NORV_IN_CHILD void GiveUp(TChildFrame* frame) {
  frame->Error = errno ? errno : EIO;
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
  if (p.DeathSignal) {
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (syscall(SYS_getppid) != p.Parent) syscall(SYS_exit, kExecFailedCode);  // we died before it was armed
  }
  if (p.OwnGroup) syscall(SYS_setpgid, 0, 0);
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

}  // namespace

TChildExecResult ExecChild(const TChildExec& request) {
  TChildExecResult result;
  TChildFrame frame{&request, 0};
  // The child runs on this thread's stack below our frame, which stays put
  // while we wait for it.
  alignas(64) char stack[kChildStackBytes];
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = clone(ChildMain, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &frame);
  int cloneError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    result.Error = cloneError;
    return result;
  }
  result.Pid = pid;
  result.Error = frame.Error;
  return result;
}

}  // namespace norv::posix
