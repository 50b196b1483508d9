#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace norv {

namespace {

TFileOpen MissingOrFailed(int error) {
  return error == ENOENT || error == ENOTDIR ? TFileOpen::Missing : TFileOpen::Failed;
}

}  // namespace

std::FILE* FOpenUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* OpenRegularFile(const std::string& path, TFileOpen& result) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    result = MissingOrFailed(errno);
    return nullptr;
  }
  // Devices are not even opened: opening some of them has effects.
  if (!S_ISREG(st.st_mode)) {
    result = TFileOpen::NotRegular;
    return nullptr;
  }
  // O_NONBLOCK: should a pipe take the name meanwhile, open returns at once.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result = MissingOrFailed(errno);
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    result = TFileOpen::NotRegular;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    result = TFileOpen::Failed;
    return nullptr;
  }
  result = TFileOpen::Opened;
  return file;
}

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace norv
