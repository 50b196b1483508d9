// The console facility: coloured writes to standard output and the wait for
// Enter or Ctrl+C. Writes are serialised by one lock; any thread may write.
#pragma once

#include <atomic>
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

/// True when standard output is usable: a console, a pipe or a file (so that
/// piped output reaches its reader); false when it is closed or absent.
bool HasConsoleOutput();

/// Writes `text` (UTF-8) to standard output, followed by "\r\n" when
/// `newLine` (Linux: "\n", and every "\r\n" inside `text` is written as
/// "\n"). A colour other than ccPlain is set before the text and the default
/// colour restored after it, on a real console / terminal only; pipes and
/// files get the text alone. Windows converts the text to the console's
/// output code page on a real console and writes the UTF-8 bytes elsewhere.
/// Nothing is written when the process has no console output. Any thread.
void ConsoleWrite(std::string_view text, TConsoleColor color = ccPlain, bool newLine = true);

/// Blocks until Enter is pressed (only when standard input is a terminal /
/// console), Ctrl+C or the console is closed / the system shuts down
/// (Linux: SIGINT, SIGTERM, SIGHUP), or `abort` becomes true. Windows checks
/// `abort` at least every 100 ms; Linux blocks on its events alone and reads
/// `abort` when the wait begins and whenever it wakes, so a thread that sets it
/// during the wait calls InterruptConsoleWait as well. The handlers are
/// installed for the wait and removed after it, unless a TConsoleStopCatcher
/// holds them.
/// Windows also ends the wait on a WM_QUIT posted to the calling thread (the
/// way a parent ends a console-mode child that has no console) and dispatches
/// the thread's other messages meanwhile. One wait at a time per process.
void WaitForEnterOrCtrlC(const std::atomic<bool>* abort = nullptr);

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
