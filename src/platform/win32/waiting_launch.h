// A waiting launch on Windows (launcher-internal): what the launcher and the
// stop sequence share while a program runs. Handles are held as void* so that
// this header needs no <windows.h>.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/launcher.h"
#include "platform/wait_deadline.h"

namespace norv {

struct TWaitingLaunch {
  void* Process = nullptr;
  TProcessId Pid = 0;
  void* Read = nullptr;  ///< the pipe's read end, null without a pipe
  const TProcessOutputEvent* OnOutput = nullptr;
  std::string* Capture = nullptr;
  void* Wake = nullptr;  ///< the caller's wake-up event, or null
  const std::atomic<std::int32_t>* OwnGrace = nullptr;
  TSoftStopMethods Methods = 0;
  int Result = -1;
};

namespace win32 {

enum class TWaitEnd { Ended, Stop, Failed };

/// The 50 ms wait loop: polls the output between waits and returns when the
/// process ends, the deadline passes, a read fails, or (when honourStop) the
/// callback asks to stop. Failed: the wait itself failed (logged, result set).
TWaitEnd WaitForEnd(TWaitingLaunch& launch, const TWaitDeadline& deadline, bool honourStop);

/// The exit state. A process whose handle is signalled has ended even when
/// its code is 259 (STILL_ACTIVE). Unknown sets `error`.
enum class TExitState { Running, Ended, Unknown };
TExitState QueryExit(const TWaitingLaunch& launch, std::uint32_t& exitCode, std::uint32_t& error);

/// Logs "RunCommand: <context> = <error number and name> (ctxt=<value>)".
void LogRunError(std::string_view context, std::uint32_t error, std::int64_t value);

/// AssignProcessToJobObject with its log lines.
bool AssignProcessHandle(void* job, void* process, std::string_view context);

}  // namespace win32
}  // namespace norv
