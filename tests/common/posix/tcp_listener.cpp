// Loopback TCP with BSD sockets. Every socket is non-blocking and
// close-on-exec; each wait is a poll() bounded by the caller's deadline.
#include "common/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/log.h"
#include "common/loopback_address.h"

namespace norv {
namespace {

using TClock = std::chrono::steady_clock;

// Gives poll() the time left in whole milliseconds, truncated (1.7 ms left gives 1). It is clamped
// at 0 so a passed deadline makes poll() return at once, since a negative poll() timeout would
// wait without bound.
int MsLeft(TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Negative time-outs count as 0, so a caller's -1 means "check once" and never an endless wait.
TClock::time_point DeadlineAfter(int timeoutMs) {
  return TClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
}

/// 1 when `events` are ready, 0 once the deadline passed, -1 on error.
int WaitFor(int fd, short events, TClock::time_point deadline) {
  // After EINTR the loop polls again with the time left, taken from the same fixed deadline, so a
  // signal neither extends nor shortens the wait.
  for (;;) {
    pollfd p = {fd, events, 0};
    int rc = poll(&p, 1, MsLeft(deadline));
    // poll() also reports POLLERR or POLLHUP as ready, so callers learn of such errors from the
    // recv, send or accept that follows.
    if (rc > 0) return 1;
    if (rc == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// EINTR is grouped with would-block so that callers go back to waiting instead of failing.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int NewSocket(int family = AF_INET) { return socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// The platform handle is stored as intptr_t; on POSIX it is a file descriptor that fits an int.
int Fd(std::intptr_t socket) { return static_cast<int>(socket); }

}  // namespace

TTcpConnection::~TTcpConnection() { Close(); }

// The source is left at -1 so that its destructor does not close the descriptor that was moved
// here.
TTcpConnection::TTcpConnection(TTcpConnection&& other) noexcept : Socket_(other.Socket_) { other.Socket_ = -1; }

TTcpConnection& TTcpConnection::operator=(TTcpConnection&& other) noexcept {
  if (this != &other) {
    // The socket this object holds is closed first; otherwise it would leak when it is
    // overwritten.
    Close();
    Socket_ = other.Socket_;
    other.Socket_ = -1;
  }
  return *this;
}

bool TTcpConnection::IsOpen() const { return Socket_ >= 0; }

int TTcpConnection::Read(void* buffer, std::size_t size, int timeoutMs) {
  if (!IsOpen()) return TcpError;
  auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    int ready = WaitFor(Fd(Socket_), POLLIN, deadline);
    if (ready == 0) return TcpTimedOut;
    if (ready < 0) return TcpError;
    ssize_t got = recv(Fd(Socket_), buffer, size, 0);
    // recv returning 0 is an orderly shutdown by the peer, which equals TcpClosed.
    if (got >= 0) return static_cast<int>(got);
    if (!WouldBlock(errno)) return TcpError;
  }
}

bool TTcpConnection::WriteAll(std::string_view data, int timeoutMs) {
  if (!IsOpen()) return false;
  auto deadline = DeadlineAfter(timeoutMs);
  // Each pass tries send first and waits for POLLOUT only when the socket takes nothing. On a
  // time-out the bytes already sent stay sent.
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error result, not SIGPIPE.
    ssize_t sent = send(Fd(Socket_), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && !WouldBlock(errno)) return false;
    if (WaitFor(Fd(Socket_), POLLOUT, deadline) <= 0) return false;
  }
  return true;
}

void TTcpConnection::Close() {
  // Socket_ is reset even when it was already closed, so calling Close twice does nothing harmful.
  if (Socket_ >= 0) close(Fd(Socket_));
  Socket_ = -1;
}

TTcpListener::~TTcpListener() { Close(); }

bool TTcpListener::Listen(std::uint16_t port, bool ipv6) {
  // A second Listen is refused so that the live socket is not leaked.
  if (Socket_ >= 0) return false;
  int fd = NewSocket(ipv6 ? AF_INET6 : AF_INET);
  if (fd < 0) {
    PlatformLogF(llLastError, "TcpListener: socket failed with errno %", errno);
    return false;
  }
  TLoopback address(port, ipv6);
  // getsockname writes back the address that was actually bound. With port 0 this is how Port()
  // learns the port the kernel chose.
  socklen_t length = sizeof(address.Storage);
  if (bind(fd, address.Address(), static_cast<socklen_t>(address.Size())) != 0 || listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, address.Address(), &length) != 0) {
    PlatformLogF(llLastError, "TcpListener: listening on port % failed with errno %", port, errno);
    // The descriptor is closed on any of the three failures, because Socket_ has not yet taken it.
    close(fd);
    return false;
  }
  Socket_ = fd;
  Port_ = address.Port();
  return true;
}

TTcpConnection TTcpListener::Accept(int timeoutMs) {
  if (Socket_ < 0) return {};
  auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (WaitFor(Fd(Socket_), POLLIN, deadline) <= 0) return {};
    // The accepted socket does not take its non-blocking flag from the listener, so both flags are
    // set here again.
    int fd = accept4(Fd(Socket_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return TTcpConnection(fd);
    // A client that gave up between poll and accept is no failure of ours.
    if (!WouldBlock(errno) && errno != ECONNABORTED) return {};
  }
}

void TTcpListener::Close() {
  if (Socket_ >= 0) close(Fd(Socket_));
  Socket_ = -1;
  Port_ = 0;
}

TTcpConnection TcpConnectLoopback(std::uint16_t port, int timeoutMs) {
  // The connection owns the descriptor from the start, so every early return closes it.
  TTcpConnection connection(NewSocket());
  if (!connection.IsOpen()) return {};
  int fd = Fd(connection.Socket_);
  TLoopback address(port, false);
  // A connect on the loopback address may complete at once even though the socket is non-blocking.
  if (connect(fd, address.Address(), static_cast<socklen_t>(address.Size())) == 0) return connection;
  if (errno != EINPROGRESS) return {};
  // A non-blocking connect is finished once the socket becomes writable; SO_ERROR then holds its
  // outcome. For example, with no listener it holds ECONNREFUSED and a closed connection is
  // returned.
  if (WaitFor(fd, POLLOUT, DeadlineAfter(timeoutMs)) <= 0) return {};
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
  return connection;
}

}  // namespace norv
