// Reading a password from standard input without echoing it.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"

namespace norv {

namespace {

// Whether the line ended (or the input did); false on a read error.
bool ReadLine(std::string& line) {
  char c;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0 || c == '\n') return n > 0 || !line.empty();
    if (line.size() < 4096) line += c;
  }
}

}  // namespace

bool ReadSecretLine(std::string& line) {
  line.clear();
  termios before{};
  const bool terminal = tcgetattr(STDIN_FILENO, &before) == 0;
  if (terminal) {
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool read = ReadLine(line);
  if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return read;
}

}  // namespace norv
