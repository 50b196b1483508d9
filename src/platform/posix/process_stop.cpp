// The stop sequence on Linux: SIGINT (smCtrlC) and SIGTERM (smQuit) to the
// program's group within one grace period, then SIGKILL to the group.
#include "platform/process_stop.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "platform/posix/waiting_launch.h"

namespace norv {

namespace {

// A pid that would turn kill() into a group or broadcast signal is refused.
bool ValidPid(TProcessId pid) { return static_cast<pid_t>(pid) > 0; }

// A group leader other than our own group gets the signal for its whole group.
bool SignalProcessOrGroup(TProcessId pid, int signal) {
  if (!ValidPid(pid)) return false;
  pid_t p = static_cast<pid_t>(pid);
  if (getpgid(p) == p && p != getpgrp()) return killpg(p, signal) == 0;
  return kill(p, signal) == 0;
}

bool SoftStep(TWaitingLaunch& l, const TWaitDeadline& grace, bool (*step)(TProcessId, int)) {
  return step(static_cast<TProcessId>(l.Pid), 0) && posix::WaitForEnd(l, grace, false) != posix::TWaitEnd::Failed;
}

}  // namespace

namespace posix {

bool SignalLaunch(const TWaitingLaunch& launch, int signal) {
  return (launch.OwnGroup ? killpg(launch.Pid, signal) : kill(launch.Pid, signal)) == 0;
}

}  // namespace posix

TProcessId CurrentProcessId() { return static_cast<TProcessId>(getpid()); }

void AbortProcess(TWaitingLaunch& l) {
  bool stillRunning = true;  // what the launch's last look at the process found
  if (SoftStopGraceSeconds(l.OwnGrace) > 0) {
    TWaitDeadline grace = TWaitDeadline::Grace(l.OwnGrace);
    bool done = false;
    if (l.Methods & SmBit(smCtrlC)) {
      done = SoftStep(l, grace, CancelProcess);
      PlatformLogF(llTrace, "RunCommand: CancelProcess(pid=%)=%", l.Pid, done);
    }
    if ((l.Methods & SmBit(smQuit)) && !done) {
      done = SoftStep(l, grace, QuitProcess);
      PlatformLogF(llTrace, "RunCommand: QuitProcess(%)=%", l.Pid, done);
    }
    int code = 0, error = 0;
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
    l.Result = RunResultKilled;
    bool killed = posix::SignalLaunch(l, SIGKILL);
    l.Killed = killed;
    PlatformLogF(llTrace, "RunCommand: TerminateProcess(%)=%", l.Pid, killed);
  }
}

bool CancelProcess(TProcessId pid, int waitSeconds) {
  if (!SignalProcessOrGroup(pid, SIGINT)) return false;
  return waitSeconds <= 0 || WaitForProcessEnd(pid, waitSeconds);
}

bool QuitProcess(TProcessId pid, int waitSeconds) {
  if (!SignalProcessOrGroup(pid, SIGTERM)) return false;
  return waitSeconds <= 0 || WaitForProcessEnd(pid, waitSeconds);
}

bool WaitForProcessEnd(TProcessId pid, int seconds) {
  if (!ValidPid(pid)) return false;
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
  auto msLeft = [&] {
    return std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  };
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, static_cast<int>(msLeft()));
    while (ready < 0 && errno == EINTR);
    close(fd);
    return ready > 0;
  }
  if (errno == ESRCH) return true;
  if (errno != ENOSYS) return false;
#endif
  for (;;) {  // no pidfd: ask every 50 ms (a zombie still counts as running here)
    if (kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    if (msLeft() == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(50, msLeft())));
  }
}

bool ConsoleCtrlCAvailable() { return true; }

}  // namespace norv
