// Loopback TCP with Winsock. Every socket is non-blocking and not
// inheritable (a launched program must not keep our port open); each wait is
// a select() bounded by the caller's deadline.
#include "common/tcp_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstring>

#include "base/log.h"
#include "common/loopback_address.h"
#include "platform/win32/winsock_start.h"

namespace norv {
namespace {

using TClock = std::chrono::steady_clock;

// Clamps to zero once the deadline has passed, so the select that follows polls instead of getting
// a negative wait.
int MsLeft(TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A zero or negative timeout gives a deadline of now, so the callers make a single poll before
// giving up.
TClock::time_point DeadlineAfter(int timeoutMs) {
  return TClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
}

enum TWaitKind { wkRead, wkWrite };

/// 1 when the socket is ready (or failed, which the next call reports),
/// 0 once the deadline passed, -1 on error.
int WaitFor(SOCKET s, TWaitKind kind, TClock::time_point deadline) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);  // a failed non-blocking connect shows up here only
  int left = MsLeft(deadline);
  // Splits milliseconds into seconds and microseconds, e.g. 2500 ms becomes {2, 500000}.
  timeval wait = {left / 1000, (left % 1000) * 1000};
  // Winsock ignores the first argument. The socket goes into either the read set or the write set,
  // never both, so one call serves both kinds of wait.
  int rc = select(0, kind == wkRead ? &ready : nullptr, kind == wkWrite ? &ready : nullptr, &failed, &wait);
  if (rc == SOCKET_ERROR) return -1;
  return rc > 0 ? 1 : 0;
}

bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

bool MakeNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// Creates the socket without handle inheritance and switches it to non-blocking. A socket that
// cannot be made non-blocking is closed rather than returned.
SOCKET NewSocket(int family = AF_INET) {
  if (!win32::StartWinsockOnce()) return INVALID_SOCKET;
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET && !MakeNonBlocking(s)) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

SOCKET Sock(std::intptr_t socket) { return static_cast<SOCKET>(socket); }
// Maps INVALID_SOCKET to -1, the value the classes use for "closed", so IsOpen works on a failed
// NewSocket.
std::intptr_t Handle(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s); }

}  // namespace

TTcpConnection::~TTcpConnection() { Close(); }

// The moved-from object gets -1, so its destructor does not close the socket it handed over.
TTcpConnection::TTcpConnection(TTcpConnection&& other) noexcept : Socket_(other.Socket_) { other.Socket_ = -1; }

TTcpConnection& TTcpConnection::operator=(TTcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    Socket_ = other.Socket_;
    other.Socket_ = -1;
  }
  return *this;
}

bool TTcpConnection::IsOpen() const { return Socket_ != -1; }

int TTcpConnection::Read(void* buffer, std::size_t size, int timeoutMs) {
  if (!IsOpen()) return TcpError;
  auto deadline = DeadlineAfter(timeoutMs);
  // recv takes an int length, so sizes above 0x10000000 are read in a capped chunk. The caller
  // gets back fewer bytes than it asked for.
  int chunk = size > 0x10000000 ? 0x10000000 : static_cast<int>(size);
  for (;;) {
    int ready = WaitFor(Sock(Socket_), wkRead, deadline);
    if (ready == 0) return TcpTimedOut;
    if (ready < 0) return TcpError;
    int got = recv(Sock(Socket_), static_cast<char*>(buffer), chunk, 0);
    // Zero means the peer closed the connection and is returned as is. A would-block after a ready
    // select loops back to wait again.
    if (got >= 0) return got;
    if (!WouldBlock()) return TcpError;
  }
}

bool TTcpConnection::WriteAll(std::string_view data, int timeoutMs) {
  if (!IsOpen()) return false;
  auto deadline = DeadlineAfter(timeoutMs);
  while (!data.empty()) {
    int chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<int>(data.size());
    // Partial sends shrink the view and loop. A would-block waits for writability within the same
    // deadline, so the whole write shares one timeout.
    int sent = send(Sock(Socket_), data.data(), chunk, 0);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == SOCKET_ERROR && !WouldBlock()) return false;
    if (WaitFor(Sock(Socket_), wkWrite, deadline) <= 0) return false;
  }
  return true;
}

void TTcpConnection::Close() {
  if (IsOpen()) closesocket(Sock(Socket_));
  Socket_ = -1;
}

TTcpListener::~TTcpListener() { Close(); }

bool TTcpListener::Listen(std::uint16_t port, bool ipv6) {
  // A listener that is already open refuses a second Listen instead of leaking its socket.
  if (Socket_ != -1) return false;
  SOCKET s = NewSocket(ipv6 ? AF_INET6 : AF_INET);
  if (s == INVALID_SOCKET) {
    PlatformLogF(llLastError, "TcpListener: socket failed with error %", WSAGetLastError());
    return false;
  }
  // Nobody else may bind our port while we listen on it.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof(exclusive));
  TLoopback address(port, ipv6);
  int length = sizeof(address.Storage);
  // getsockname reads back the bound address, so Port_ holds the port actually in use, including
  // one the system chose.
  if (bind(s, address.Address(), address.Size()) != 0 || listen(s, SOMAXCONN) != 0 ||
      getsockname(s, address.Address(), &length) != 0) {
    PlatformLogF(llLastError, "TcpListener: listening on port % failed with error %", port, WSAGetLastError());
    closesocket(s);
    return false;
  }
  Socket_ = Handle(s);
  Port_ = address.Port();
  return true;
}

TTcpConnection TTcpListener::Accept(int timeoutMs) {
  // A default connection is closed, so callers test IsOpen for timeout and failure alike.
  if (Socket_ == -1) return {};
  auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (WaitFor(Sock(Socket_), wkRead, deadline) <= 0) return {};
    SOCKET s = accept(Sock(Socket_), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      // An accepted socket takes over the listener's non-blocking mode but
      // not reliably its inheritance flag.
      SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      if (MakeNonBlocking(s)) return TTcpConnection(Handle(s));
      closesocket(s);
      return {};
    }
    // A client that gave up between select and accept is no failure of ours.
    if (!WouldBlock() && WSAGetLastError() != WSAECONNRESET) return {};
  }
}

void TTcpListener::Close() {
  if (Socket_ != -1) closesocket(Sock(Socket_));
  Socket_ = -1;
  Port_ = 0;
}

// A non-blocking connect reports would-block. The wait for writability ends it, and SO_ERROR then
// says whether it succeeded, since writability alone does not.
TTcpConnection TcpConnectLoopback(std::uint16_t port, int timeoutMs) {
  TTcpConnection connection(Handle(NewSocket()));
  if (!connection.IsOpen()) return {};
  SOCKET s = Sock(connection.Socket_);
  TLoopback address(port, false);
  // A loopback connect may finish at once, with no wait needed.
  if (connect(s, address.Address(), address.Size()) == 0) return connection;
  if (!WouldBlock()) return {};
  if (WaitFor(s, wkWrite, DeadlineAfter(timeoutMs)) <= 0) return {};
  int error = 0;
  int length = sizeof(error);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0) return {};
  return connection;
}

}  // namespace norv
