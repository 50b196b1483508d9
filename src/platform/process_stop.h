// Ending a launched process: the soft steps that give it a chance to end
// cleanly within a grace period, then the forced end.
//
// Windows: a console Ctrl+C event (smCtrlC), WM_QUIT to every thread of the
// process (smQuit), then TerminateProcess. Linux: SIGINT (smCtrlC) and SIGTERM
// (smQuit) to the process's group (to the process alone when it shares our
// group), then SIGKILL to the group. A process we had to kill reports 255.
//
// Thread contract: every function may be called from any thread. The two
// settings are atomics, written by whoever stops a sub-service and read by
// the launching threads at every use.
#pragma once

#include <atomic>
#include <cstdint>

namespace norv {

/// A process id (Windows DWORD, Linux pid_t), as the launcher reports it.
using TProcessId = std::uint32_t;

/// Id of the calling process.
TProcessId CurrentProcessId();

enum TSoftStopMethod : std::uint8_t {
  smCtrlC,  ///< bit 0: CancelProcess
  smQuit,   ///< bit 1: QuitProcess
};
using TSoftStopMethods = std::uint8_t;  ///< bit N = method N
constexpr TSoftStopMethods SmBit(TSoftStopMethod m) { return TSoftStopMethods(1u << m); }
constexpr TSoftStopMethods SoftStopAllMethods = SmBit(smCtrlC) | SmBit(smQuit);

/// Process-wide grace period of the soft steps, in seconds (default 5); 0 or
/// less skips them. A launch without a grace period of its own (see
/// TRunOptions in launcher.h) reads it at every turn of a pending stop, so
/// setting it to 0 makes such a stop kill its process at once.
extern std::atomic<std::int32_t> SoftStopTimeoutSeconds;
/// The soft steps a launch may use (default both); each launch copies it when
/// it starts.
extern std::atomic<TSoftStopMethods> SoftStopMethods;

/// The grace period in force for a launch: `own` when given, else the
/// process-wide SoftStopTimeoutSeconds.
inline std::int32_t SoftStopGraceSeconds(const std::atomic<std::int32_t>* own) {
  return own ? own->load() : SoftStopTimeoutSeconds.load();
}

/// A waiting launch, as the platform's launcher keeps it.
struct TWaitingLaunch;

/// The stop sequence of a waiting launch whose process still runs; called by
/// the launcher only, in the launching thread. Within the grace period it tries
/// the launch's soft steps (one shared deadline; a step that cannot be
/// delivered costs no time) while output is still read and passed on; then it
/// kills a process that still runs. Sets the launch result: the process's own
/// exit code when it ended in time, 255 when it was killed, −(system error)
/// when its exit code could not be read.
void AbortProcess(TWaitingLaunch& launch);

/// Sends a Ctrl+C to `pid` (Linux: SIGINT to its group). With waitSeconds > 0
/// also waits for it to end. False when it could not be sent (Windows: pid ≤
/// 0, this process owns a console window, or no console to attach) or, when
/// waiting, the process did not end in time.
bool CancelProcess(TProcessId pid, int waitSeconds);
/// Posts WM_QUIT to every thread of `pid` (Linux: SIGTERM to its group). With
/// waitSeconds ≠ 0 also waits for it to end. False when nothing could be
/// delivered (Windows: no thread has a message queue) or, when waiting, the
/// process did not end in time.
bool QuitProcess(TProcessId pid, int waitSeconds);
/// True when `pid` has ended within `seconds` (at once when it no longer
/// exists); false when it still runs then or cannot be watched (no access).
bool WaitForProcessEnd(TProcessId pid, int seconds);

/// False when this process stands in the way of the Ctrl+C step: Windows,
/// when it has a console of its own (attaching to the program's console is
/// then refused); Linux never. The step also needs the program to have a
/// console: one started with rfShareConsole by a process without a console
/// gets a new one on Windows (not under every emulation).
bool ConsoleCtrlCAvailable();

}  // namespace norv
