#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace norv {
namespace {

std::mutex gConsoleLock;

// ANSI foreground codes in the order of the Windows console colours.
const int kAnsiForeground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};

void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to write to: the text is dropped, as without a console
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Portable callers write Windows line ends inside their texts; a Linux
// terminal or file gets "\n" alone.
std::string WithUnixLineEnds(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) result += text[i];
  return result;
}

// Callers report the last error after writing a banner: writing must not change it.
class TKeepErrno {
 public:
  TKeepErrno() : Saved_(errno) {}
  ~TKeepErrno() { errno = Saved_; }
  TKeepErrno(const TKeepErrno&) = delete;
  TKeepErrno& operator=(const TKeepErrno&) = delete;

 private:
  int Saved_;
};

}  // namespace

bool HasConsoleOutput() {
  TKeepErrno keep;
  return fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

void ConsoleWrite(std::string_view text, TConsoleColor color, bool newLine) {
  TKeepErrno keep;
  std::lock_guard<std::mutex> lock(gConsoleLock);
  if (!HasConsoleOutput()) return;
  bool colored = color >= ccBlack && color <= ccWhite && isatty(STDOUT_FILENO);
  std::string out;
  if (colored) out = "\x1b[" + std::to_string(kAnsiForeground[color]) + "m";
  out += WithUnixLineEnds(text);
  if (colored) out += "\x1b[0m";
  if (newLine) out += '\n';
  std::fflush(stdout);  // keep the order with anything written through stdio
  WriteAll(out);
}

}  // namespace norv
