// A waiting launch on Windows (launcher-internal): what the launcher and the
// stop sequence share while a program runs. Handles are held as void* so that
// this header needs no <windows.h>.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.h"
#include "platform/wait_deadline.h"

namespace norv {

namespace win32 {

/// The output pipe of a launch: a named pipe of its own whose read end is
/// read overlapped, so that one wait covers the program, its output and the
/// caller's wake-up event. The write end is inheritable, for the program.
class TOutputPipe {
 public:
  /// Creates the pipe; !Valid() when the system refused it.
  TOutputPipe();
  /// Cancels a read still in flight and closes both ends.
  ~TOutputPipe();
  TOutputPipe(const TOutputPipe&) = delete;
  TOutputPipe& operator=(const TOutputPipe&) = delete;

  bool Valid() const;
  void* WriteEnd() const;
  /// Our copy of the write end goes, so that reads see the end once the
  /// program and whatever inherited it are gone.
  void CloseWriteEnd();

  struct TState;
  TState& State() { return *State_; }

 private:
  std::unique_ptr<TState> State_;
};

}  // namespace win32

struct TWaitingLaunch {
  void* Process = nullptr;
  TProcessId Pid = 0;
  win32::TOutputPipe* Pipe = nullptr;  ///< null without a pipe
  const TProcessOutputEvent* OnOutput = nullptr;
  std::string* Capture = nullptr;
  void* Wake = nullptr;  ///< the caller's wake-up event, or null
  const std::atomic<std::int32_t>* OwnGrace = nullptr;
  TSoftStopMethods Methods = 0;
  /// The launch's own soft steps, in order; empty: Methods, as of old.
  std::vector<TSoftStep> Steps;
  int Result = -1;
  bool Terminated = false;  ///< the stop sequence ended it with TerminateProcess
  /// The longest stretch without an empty-text call (InfiniteWaitMs: none
  /// while nothing happens) and when the next one is due: a whole second of
  /// the monotonic clock where possible, so that idle launches wake together.
  std::uint32_t IdleCallMs = 1000;
  std::chrono::steady_clock::time_point NextEmptyCall{};
};

namespace win32 {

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

/// The exit state. A process whose handle is signalled has ended even when
/// its code is 259 (STILL_ACTIVE). Unknown sets `error`.
enum class TExitState { Running, Ended, Unknown };
TExitState QueryExit(const TWaitingLaunch& launch, std::uint32_t& exitCode, std::uint32_t& error);

/// Logs "RunCommand: <context> = <error number and name> (ctxt=<value>)".
void LogRunError(std::string_view context, std::uint32_t error, std::int64_t value);

/// True when the launch's steps need the program to have a console of its
/// own (CtrlC or CtrlBreak listed).
bool NeedsOwnConsole(const TStopPolicy& stop);

/// AssignProcessToJobObject with its log lines.
bool AssignProcessHandle(void* job, void* process, std::string_view context);

/// The processes of a job but this one; false when the list cannot be read.
bool OtherProcessesOfJob(void* job, std::vector<TProcessId>& pids);

/// Once the program has ended: what it left in its own job (console hosts
/// aside) gets the launch's soft steps within its grace period, then is
/// terminated; both are logged. The job itself is the caller's to close.
void EndJobLeftovers(TWaitingLaunch& launch, void* job);

}  // namespace win32
}  // namespace norv
