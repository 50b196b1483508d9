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

std::FILE* FOpenUtf8(const std::string& path, const char* mode) {
  std::string closeOnExec = std::string(mode) + "e";
  return std::fopen(path.c_str(), closeOnExec.c_str());
}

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

std::FILE* OpenFileForWriting(const std::string& path, TWriteMode mode, TFileOpen& result) {
  struct stat st {};
  // Devices are not even opened: opening some of them has effects.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    result = S_ISLNK(st.st_mode) ? TFileOpen::Link : TFileOpen::NotRegular;
    return nullptr;
  }
  // O_NOFOLLOW and O_NONBLOCK: should a link or a pipe take the name
  // meanwhile, open refuses the link and returns at once for the pipe.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  flags |= mode == TWriteMode::Append ? O_APPEND : 0;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    const int error = errno;
    result = error == ELOOP ? TFileOpen::Link : error == ENXIO ? TFileOpen::NotRegular : MissingOrFailed(error);
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    result = TFileOpen::NotRegular;
    return nullptr;
  }
  // Emptied only once it is known to be a regular file of ours.
  if (mode == TWriteMode::Truncate && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    result = TFileOpen::Failed;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, mode == TWriteMode::Append ? "ab" : "wb");
  if (!file) {
    ::close(fd);
    result = TFileOpen::Failed;
    return nullptr;
  }
  result = TFileOpen::Opened;
  return file;
}

std::string_view TextFileLineEnd() { return "\n"; }

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace norv
