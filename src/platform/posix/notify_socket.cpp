/*
 * Reports state to the service manager over a Unix datagram socket: the address comes from
 * NOTIFY_SOCKET, the constructor opens one nonblocking socket, and each Send builds the
 * destination address again.
 */
#include "platform/posix/notify_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "platform/system_info.h"

namespace norv {

std::string TakeNotifySocketAddress() {
  const char* value = std::getenv("NOTIFY_SOCKET");
  std::string address = value ? value : "";
  unsetenv("NOTIFY_SOCKET");
  return address;
}

TNotifySocket::TNotifySocket(std::string address) : Address_(std::move(address)) {
  Socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

TNotifySocket::~TNotifySocket() {
  if (Socket_ >= 0) close(Socket_);
}

bool TNotifySocket::Send(std::string_view state) const {
  struct sockaddr_un to {};
  to.sun_family = AF_UNIX;
  // A path must end with its NUL within sun_path; an abstract name needs no NUL.
  const bool abstract = !Address_.empty() && Address_[0] == '@';
  // Rejects an empty address, one too long to fit sun_path, and one starting with neither '/' nor
  // '@'.
  if (Socket_ < 0 || Address_.empty() || Address_.size() >= sizeof to.sun_path ||
      (Address_[0] != '/' && !abstract)) {
    SetLastOsError(Socket_ < 0 ? EBADF : EINVAL);
    return false;
  }
  Address_.copy(to.sun_path, Address_.size());
  // An abstract name replaces '@' with a leading NUL.
  if (abstract) to.sun_path[0] = '\0';
  // The length covers only the name's bytes, with no trailing NUL, so "@x" gives the offset of
  // sun_path plus 2.
  const socklen_t length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + Address_.size());
  ssize_t sent;
  // Only EINTR is retried; a full receive queue on the nonblocking socket ends in false with
  // EAGAIN.
  do sent = sendto(Socket_, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), length);
  while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    SetLastOsError(errno);
    return false;
  }
  return true;
}

}  // namespace norv
