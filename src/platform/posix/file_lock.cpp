// The mark on Linux: flock on a descriptor of our own, which belongs to its
// open file description, so that any other open (in this process too) sees
// it as held. A tester takes a shared lock for an instant.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace norv {

namespace {

constexpr int HoldAttempts = 100;
constexpr auto HoldRetryPause = std::chrono::milliseconds(10);

int OpenForLock(const std::string& path, int flags) {
  // Never through a link, never a pipe that would wait for a writer.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | flags, 0644);
}

}  // namespace

TFileLock::~TFileLock() { Release(); }

bool TFileLock::Hold(const std::string& path) {
  Release();
  const int fd = OpenForLock(path, O_CREAT);
  if (fd < 0) {
    ErrorCode_ = errno;
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    // A tester holds its shared lock for an instant only.
    if ((error == EWOULDBLOCK || error == EINTR) && attempt < HoldAttempts) {
      std::this_thread::sleep_for(HoldRetryPause);
      continue;
    }
    ErrorCode_ = error == EWOULDBLOCK ? 0 : error;
    ::close(fd);
    return false;
  }
  Handle_ = fd;
  ErrorCode_ = 0;
  return true;
}

void TFileLock::Release() {
  // Closing the only descriptor of the description drops the lock.
  if (Handle_ != -1) ::close(static_cast<int>(Handle_));
  Handle_ = -1;
}

TLockProbe ProbeFileLock(const std::string& path) {
  const int fd = OpenForLock(path, 0);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? TLockProbe::Missing : TLockProbe::Unknown;
  int result = ::flock(fd, LOCK_SH | LOCK_NB);
  const int error = errno;
  ::close(fd);  // drops the shared lock at once
  if (result == 0) return TLockProbe::Free;
  return error == EWOULDBLOCK ? TLockProbe::Held : TLockProbe::Unknown;
}

}  // namespace norv
