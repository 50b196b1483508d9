// The shared output file on Linux: an append-only descriptor with an
// exclusive flock. The lock belongs to the open file description, so a second
// open of the same file, in this process or another, sees it as held.
#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace norv {
namespace {

TSharedFileResult ResultOfErrno(int error) {
  if (error == EWOULDBLOCK) return sfrSharingViolation;
  if (error == ENOENT || error == ENOTDIR) return sfrNotFound;
  if (error == ELOOP) return sfrLink;
  return sfrFailed;
}

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

TSharedFile::~TSharedFile() { Close(); }

TSharedFileResult TSharedFile::Open(const std::string& path, bool createIfMissing) {
  Close();
  // O_NOFOLLOW: a link planted at the name must not make us append to
  // whatever file it names.
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (createIfMissing ? O_CREAT : 0);
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) {
    ErrorCode_ = errno;
    return ResultOfErrno(ErrorCode_);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ErrorCode_ = errno;
    close(fd);
    return ResultOfErrno(ErrorCode_);
  }
  Handle_ = fd;
  ErrorCode_ = 0;
  return sfrOpened;
}

bool TSharedFile::IsOpen() const { return Handle_ >= 0; }

bool TSharedFile::Write(std::string_view data) {
  if (!IsOpen()) return false;
  while (!data.empty()) {
    ssize_t written = write(Fd(Handle_), data.data(), data.size());
    if (written > 0) {
      data.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

std::int64_t TSharedFile::Size() const {
  struct stat info;
  if (!IsOpen() || fstat(Fd(Handle_), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

void TSharedFile::Close() {
  // Closing the last descriptor of the description also drops the lock.
  if (Handle_ >= 0) close(Fd(Handle_));
  Handle_ = -1;
}

}  // namespace norv
