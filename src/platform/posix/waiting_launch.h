// A waiting launch on Linux (launcher-internal): what the launcher and the
// stop sequence share while a program runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/launcher.h"
#include "platform/wait_deadline.h"

namespace norv {

struct TWaitingLaunch {
  pid_t Pid = -1;
  int PidFd = -1;       ///< -1: no pidfd, the wait peeks every 50 ms instead
  int ReadFd = -1;      ///< the pipe's read end; -1 without a pipe or after its end
  bool OwnGroup = false;
  const TProcessOutputEvent* OnOutput = nullptr;  ///< null: no callback
  std::string* Capture = nullptr;                 ///< null: output not kept
  int WakeFd = -1;
  const std::atomic<std::int32_t>* OwnGrace = nullptr;
  TSoftStopMethods Methods = 0;
  int PoliteSignal = 15;      ///< the soft step that asks it to end (SIGTERM unless chosen)
  bool EndLeftovers = false;  ///< end what remains of its group once it has ended
  int Result = -1;
  bool Killed = false;  ///< the stop sequence ended it with SIGKILL
  /// The longest stretch without an empty-text call (InfiniteWaitMs: none
  /// is due while nothing happens), and when the next one is due: a whole
  /// second of the monotonic clock where possible, the same for every
  /// launch, so that idle launches wake together.
  std::uint32_t IdleCallMs = 1000;
  std::chrono::steady_clock::time_point NextEmptyCall{};
  std::unique_ptr<char[]> Buffer;  ///< what one read takes in; made at the first output
  std::size_t BufferSize = 0;
  bool Flooded = false;            ///< the program wrote a flood: large pipe, large reads
  std::chrono::seconds FloodSecond{0};  ///< the whole second FloodBytes were read in
  std::size_t FloodBytes = 0;
  std::size_t PendingAt = 0;       ///< Buffer[PendingAt, PendingEnd): read, not yet passed on
  std::size_t PendingEnd = 0;
};

namespace posix {

enum class TWaitEnd { Ended, Stop, Failed };

/// The first empty-text call, right after the process was created.
void AnnounceProcess(TWaitingLaunch& launch);

/// Waits until the process ends, the deadline passes, a read fails, or (when
/// honourStop) the callback asks to stop; output is read and passed on as it
/// comes. Failed: the wait itself failed (logged, result set).
TWaitEnd WaitForEnd(TWaitingLaunch& launch, const TWaitDeadline& deadline, bool honourStop);

/// What is left in the pipe once the wait is over, then the closing
/// empty-text call; after a call asked to stop, the rest is read but no
/// longer passed on.
void DrainOutput(TWaitingLaunch& launch);

/// The process's exit state without reaping it; Unknown sets `error`.
enum class TExitState { Running, Ended, Unknown };
TExitState QueryExit(const TWaitingLaunch& launch, int& exitCode, int& error);

/// Logs "RunCommand: <context> = <error number and name> (ctxt=<value>)".
void LogRunError(std::string_view context, int error, std::int64_t value);

/// Sends `signal` to the launch's process group, or to the process alone when
/// it shares ours; true when delivered.
bool SignalLaunch(const TWaitingLaunch& launch, int signal);

/// Once the launch's own process has ended (not yet reaped, so its group id
/// is still ours): what remains of its process group gets the polite signal,
/// the launch's grace period, then SIGKILL; what was ended is logged.
void EndGroupLeftovers(TWaitingLaunch& launch);

}  // namespace posix
}  // namespace norv
