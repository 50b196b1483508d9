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
#include <string>
#include <string_view>
#include <vector>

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

/// A polite step of a program's stop that a definition can choose. Windows:
/// CtrlC and CtrlBreak are console control events, delivered to a program
/// that has a console of its own; Close is WM_CLOSE to its top-level windows;
/// Quit is WM_QUIT to its threads. Linux has one polite step: the stop signal.
enum class TSoftStep : std::uint8_t { CtrlC, CtrlBreak, Close, Quit };

/// "CtrlC", "CtrlBreak", "Close", "Quit".
const char* SoftStepName(TSoftStep step);
/// The step named `name` (ASCII case ignored); false when none is.
bool SoftStepFromName(std::string_view name, TSoftStep& step);

/// How a launch's program is stopped politely.
struct TStopPolicy {
  /// Windows: the soft steps in order; empty keeps the process-wide
  /// SoftStopMethods and the launch flags of old (what callers that set
  /// nothing get). With CtrlC or CtrlBreak listed, a program that does not
  /// share our console gets a hidden console of its own, so that the event
  /// reaches it alone; for a program without a console (a GUI one) those
  /// steps cannot be delivered and cost no time.
  std::vector<TSoftStep> Steps;
  /// Linux: the polite signal sent to the program's group (SIGTERM).
  int Signal = 15;
  /// Once the main process has ended, what remains of its process group
  /// (Linux; Windows ends the program's own job anyway) gets the polite
  /// signal, the grace period, then SIGKILL, before the launch returns.
  bool EndLeftovers = false;
};

/// The signal number of `name`: SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1,
/// SIGUSR2 (ASCII case ignored, "SIG" optional) or a number from 1 to 64;
/// 0 for anything else. The numbers are Linux's.
int StopSignalNumber(std::string_view name);
/// "SIGTERM" for 15, the number as text for one without a name here.
std::string StopSignalName(int number);

/// The path of the console-event helper: an executable that, run as
/// `<path> <ConsoleEventArgument> <pid> <CtrlC|CtrlBreak>`, attaches to the
/// console of process <pid>, generates the event there and exits with 0 when
/// it did. Our own process must not do this itself: detaching from its
/// console would take the administrator's terminal away. The entry point sets
/// it to its own path; tests set it to their helper program. Empty: the
/// console steps cannot be delivered (Linux never needs it).
void SetConsoleEventHelper(const std::string& path);
std::string ConsoleEventHelper();
/// The internal argument that makes an executable act as the helper.
constexpr std::string_view ConsoleEventArgument = "--norv-console-event";
/// The helper's work, for the executables that act as it: the exit code.
int RunConsoleEventHelper(const std::string& pid, const std::string& event);

/// Sends the signal `name` to the program `pid` that the launcher started
/// (an administrator's request, not a stop). Linux: a StopSignalNumber name
/// or SIGTERM, to the program's group (to the process alone when it shares
/// ours). Windows: a soft step name; SIGINT stands for CtrlC and SIGBREAK for
/// CtrlBreak. False when the name is unknown here or nothing could be
/// delivered; `why` then says which.
bool SignalProgram(TProcessId pid, std::string_view name, std::string& why);
/// True when SignalProgram takes `name` on this platform.
bool KnownProgramSignal(std::string_view name);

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
