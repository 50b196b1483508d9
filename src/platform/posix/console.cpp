#include "platform/console.h"
#include "platform/console_device.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace norv {
namespace {

// ANSI foreground codes in the order of the Windows console colours.
const int kAnsiForeground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};

// False when the reader has gone (EPIPE; SIGPIPE is ignored, see
// PrepareStandardStreams); other failures drop the text, as without a console.
bool WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return false;
    if (n <= 0) return true;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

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

void PrepareStandardStreams() {
  // A descriptor among 0, 1, 2 left closed by whoever started us would be
  // taken by the next file we open (the log, an output file), and programs
  // that share our console would read or write that file.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (DescriptorOpen(fd)) continue;
    int null = open("/dev/null", O_RDWR);
    if (null < 0) return;
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  // A console reader that goes away must not end the supervisor: the write
  // fails with EPIPE instead. Launched programs get the default back.
  signal(SIGPIPE, SIG_IGN);
}

bool ConsoleDeviceOpen() {
  TKeepErrno keep;
  return fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

bool WriteToConsoleDevice(std::string_view text, TConsoleColor color, bool newLine) {
  TKeepErrno keep;
  bool colored = color >= ccBlack && color <= ccWhite && isatty(STDOUT_FILENO);
  std::string out;
  if (colored) out = "\x1b[" + std::to_string(kAnsiForeground[color]) + "m";
  out += WithUnixLineEnds(text);
  if (colored) out += "\x1b[0m";
  if (newLine) out += '\n';
  std::fflush(stdout);  // keep the order with anything written through stdio
  return WriteAll(out);
}

}  // namespace norv
