#include "common/special_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norv::test {

bool MakeNamedPipe(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

void ReleaseNamedPipeReaders(const std::string& path) {
  // Non-blocking: fails at once when no reader waits.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

}  // namespace norv::test
