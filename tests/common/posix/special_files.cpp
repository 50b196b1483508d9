/*
 * Linux helpers for named pipes and descriptor inheritance: making a FIFO, checking and clearing
 * close-on-exec on a FILE's descriptor, and opening a FIFO's other end without blocking, so that a
 * program stuck at the pipe can continue.
 */
#include "common/special_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norv::test {

bool MakeNamedPipe(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool InheritedByPrograms(std::FILE* file) {
  int flags = ::fcntl(::fileno(file), F_GETFD);
  // A failed fcntl counts as not inherited.
  return flags >= 0 && !(flags & FD_CLOEXEC);
}

void MakeInheritable(std::FILE* file) {
  int fd = ::fileno(file);
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
}

void ReleaseNamedPipeWriters(const std::string& path, int ms) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return;
  char buffer[4096];
  // Drains what writers sent every 10 ms for about `ms` milliseconds, so writers blocked on a full
  // pipe or waiting for a reader get through.
  for (int waited = 0; waited < ms; waited += 10) {
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::usleep(10000);
  }
  ::close(fd);
}

void ReleaseNamedPipeReaders(const std::string& path) {
  // Non-blocking: fails at once when no reader waits.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

}  // namespace norv::test
