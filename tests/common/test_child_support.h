// Platform pieces for the helper programs the tests launch (tests/helpers):
// how a program takes or ignores the polite stop requests of the stop
// sequence. Not used by the supervisor itself.
#pragma once

#include <string>
#include <vector>

namespace norv {

/// Routes the polite stop requests (Linux: SIGINT, SIGTERM; Windows: Ctrl+C
/// and WM_QUIT to the main thread) to WaitForPoliteStop instead of ending the
/// program. Call on the main thread before telling anyone you are ready.
void PreparePoliteStop();
/// Waits up to maxMs for a polite stop request; true when one came.
bool WaitForPoliteStop(int maxMs);

/// A window program's life: a hidden top-level window (`ready` is called once
/// it exists), whose WM_CLOSE ends the wait (true); Ctrl+C and WM_QUIT to
/// the thread are ignored, so only the Close step ends it. Linux has no
/// windows: false at once, `ready` is not called.
bool WaitForWindowClose(int maxMs, void (*ready)());

/// Makes the polite stop requests have no effect. They are still accepted
/// (Windows: the main thread gets a message queue, so WM_QUIT can be posted
/// to it), so a stop sequence has to wait out its grace period.
void IgnorePoliteStop();
/// Sleeps `ms` while accepting and ignoring polite stop requests.
void SleepIgnoringPoliteStop(int ms);

/// Appends "ready" to `file` once it listens, then for `maxMs` a line for
/// each signal the program gets (Linux: SIGHUP, SIGINT, SIGQUIT, SIGUSR1,
/// SIGUSR2 by name; SIGTERM ends the wait) or each console event and
/// message (Windows: CtrlC, CtrlBreak, and Quit for a WM_QUIT to its main
/// thread), and goes on running.
void RecordSignals(const std::string& file, int maxMs);

/// Ends process `pid` at once (Linux: SIGKILL; Windows: TerminateProcess
/// with 255); true when it was asked to.
bool KillHard(unsigned long pid);

/// True when the program has a console a Ctrl+C can be sent through (Linux:
/// always, signals need none).
bool HasConsole();

/// The program's arguments, argv[0] first, in UTF-8 whatever the system's
/// code page (Windows: read from the wide command line).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

/// Makes standard output and error binary (no newline translation on Windows).
void SetBinaryStdio();

/// Ends the program as a fault does: Linux SIGABRT; Windows an unhandled
/// access violation, with no error box or debugger asked for.
[[noreturn]] void EndByFault();

}  // namespace norv
