/*
 * Creates a file that must not already exist, refusing a symbolic link as the last component, and
 * opens it as a binary stdio stream for writing.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace norv {

std::FILE* CreateNewFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  // On fdopen failure the just-created empty file is removed and errno restored, so the caller
  // sees fdopen's error, not close's or unlink's.
  if (!file) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
  }
  return file;
}

}  // namespace norv
