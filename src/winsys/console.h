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

/// True when the process has a console output (Linux: always, text goes to stdout).
bool HasConsoleOutput();

/// Writes `text` (UTF-8) to standard output, followed by "\r\n" when
/// `newLine` (Linux: "\n"). A colour other than ccPlain is set before the
/// text and the default colour restored after it. Nothing is written when
/// the process has no console output.
void ConsoleWrite(std::string_view text, TConsoleColor color = ccPlain, bool newLine = true);

/// Blocks until Enter is pressed (only when standard input is a terminal /
/// console), Ctrl+C or the console is closed / the system shuts down
/// (Linux: SIGINT, SIGTERM, SIGHUP), or `abort` becomes true. Checks at least
/// every 100 ms. The handlers are installed for the wait and removed after it.
void WaitForEnterOrCtrlC(const std::atomic<bool>* abort = nullptr);

}  // namespace norv
