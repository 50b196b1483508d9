// The console facility: coloured writes to standard output and the wait for
// Enter or Ctrl+C. Writes are serialised by one lock; any thread may write.
// Control characters of a text other than tabs and line ends are written
// escaped (see EscapeControlChars), so no value can send a terminal sequence.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace norv {

/// Windows console text colours; the Linux build maps them to ANSI sequences
/// when standard output is a terminal and writes plain text otherwise.
enum TConsoleColor : int {
  ccPlain = -1,        ///< leave the colour as it is
  ccBlack = 0,
  ccBlue = 1,
  ccGreen = 2,
  ccCyan = 3,
  ccRed = 4,
  ccMagenta = 5,
  ccBrown = 6,
  ccLightGray = 7,     ///< the default colour
  ccDarkGray = 8,
  ccLightBlue = 9,
  ccLightGreen = 10,
  ccLightCyan = 11,
  ccLightRed = 12,
  ccLightMagenta = 13,
  ccYellow = 14,
  ccWhite = 15,
};

/// Makes the standard streams safe for a process that runs long; call it
/// first thing in main, before anything opens a file. Linux: each of the
/// descriptors 0, 1, 2 that is closed is opened on /dev/null, so that no file
/// opened later lands there (where programs sharing our console would read or
/// write it); and SIGPIPE is ignored, so that a console reader that goes away
/// makes a write fail instead of ending the process. Windows: nothing to do.
void PrepareStandardStreams();

/// True when standard output is usable: a console, a pipe or a file (so that
/// piped output reaches its reader); false when it is closed or absent, and
/// for good once a write found the reader of the pipe gone.
bool HasConsoleOutput();

/// Writes `text` (UTF-8) to standard output, followed by "\r\n" when
/// `newLine` (Linux: "\n", and every "\r\n" inside `text` is written as
/// "\n"). A colour other than ccPlain is set before the text and the default
/// colour restored after it, on a real console / terminal only; pipes and
/// files get the text alone. Windows converts the text to the console's
/// output code page on a real console and writes the UTF-8 bytes elsewhere.
/// Nothing is written when the process has no console output. Any thread.
void ConsoleWrite(std::string_view text, TConsoleColor color = ccPlain, bool newLine = true);

/// Reads one line from standard input without showing it: a console (a
/// terminal) stops echoing while it is typed; any other input gives its first
/// line as it is. The line end is removed. False when nothing could be read.
bool ReadSecretLine(std::string& line);

/// While it lives, no ConsoleWrite waits for a console that takes no text (a
/// pipe nobody reads, a paused terminal): texts go to a writer thread in
/// order, and a write waits at most half a second for its own text, not at
/// all while an earlier one is stuck. When too much text waits, new texts are
/// dropped and counted; the count is written where they were lost once the
/// console takes text again. Its end waits a little for the texts still
/// queued and restores direct writes, unless the console is stuck: then the
/// mode stays for the rest of the process. For console mode, whose threads
/// must go on supervising whatever becomes of the console. One at a time.
class TConsoleNeverWaits {
 public:
  TConsoleNeverWaits();
  ~TConsoleNeverWaits();
  TConsoleNeverWaits(const TConsoleNeverWaits&) = delete;
  TConsoleNeverWaits& operator=(const TConsoleNeverWaits&) = delete;
};

/// Blocks until Enter is pressed (only when standard input is a terminal /
/// console), Ctrl+C or the console is closed / the system shuts down
/// (Linux: SIGINT, SIGTERM, SIGHUP), or `abort` is found true: it is looked
/// at when the wait begins and whenever the wait wakes, so a thread that sets
/// it during the wait also calls InterruptConsoleWait. The handlers are
/// installed for the wait and removed after it, unless a TConsoleStopCatcher
/// holds them.
/// Windows also ends the wait on a WM_QUIT posted to the calling thread (the
/// way a parent ends a console-mode child that has no console) and dispatches
/// the thread's other messages meanwhile. One wait at a time per process.
/// Linux also calls `onContinue` (when given) on the waiting thread for each
/// SIGUSR1, the continue control, and goes on waiting; the signal is caught
/// as the stop signals are and otherwise ignored.
void WaitForEnterOrCtrlC(const std::atomic<bool>* abort = nullptr, const std::function<void()>& onContinue = {});

/// Catches the stop requests WaitForEnterOrCtrlC answers, from its creation
/// to its end, so that one that comes before the wait begins (while the
/// supervisor still starts) ends the wait as soon as it begins, instead of
/// ending the process on the spot. While it lives, the wait uses its handlers
/// and sees the requests it caught. Create it on the thread that will wait;
/// one at a time per process.
class TConsoleStopCatcher {
 public:
  TConsoleStopCatcher();
  ~TConsoleStopCatcher();
  TConsoleStopCatcher(const TConsoleStopCatcher&) = delete;
  TConsoleStopCatcher& operator=(const TConsoleStopCatcher&) = delete;
};

/// Ends a running WaitForEnterOrCtrlC from any thread the way the system
/// would: Linux raises SIGINT in this process, Windows posts WM_QUIT to the
/// waiting thread. False, and nothing is sent, when no wait is running.
bool InterruptConsoleWait();

}  // namespace norv
