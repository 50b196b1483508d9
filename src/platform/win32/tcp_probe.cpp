// The TCP probe with Winsock: each address of the peer in turn, a
// non-blocking connect and a select bounded by what is left of the time-out.
// Name resolution goes through the system's resolver, which bounds it
// itself; a numeric address or a local name resolves at once.
#include "platform/tcp_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <memory>

#include "base/log.h"
#include "platform/win32/winsock_start.h"

namespace norv {

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kDefaultTimeoutMs = 200;

struct TAddressesDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

struct TSocket {
  SOCKET Handle;
  explicit TSocket(SOCKET handle) : Handle(handle) {}
  ~TSocket() {
    if (Handle != INVALID_SOCKET) closesocket(Handle);
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
};

long MsLeft(TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

// 0 when the address accepted; otherwise the Winsock error (WSAETIMEDOUT
// when the deadline passed first).
int TryAddress(const addrinfo& address, TClock::time_point deadline) {
  TSocket s(WSASocketW(address.ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (s.Handle == INVALID_SOCKET) return WSAGetLastError();
  u_long nonBlocking = 1;
  if (ioctlsocket(s.Handle, FIONBIO, &nonBlocking) != 0) return WSAGetLastError();
  if (connect(s.Handle, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return 0;
  int error = WSAGetLastError();
  if (error != WSAEWOULDBLOCK) return error;
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s.Handle, &writable);
  FD_SET(s.Handle, &failed);  // a refused non-blocking connect shows up here only
  long left = MsLeft(deadline);
  timeval wait = {left / 1000, (left % 1000) * 1000};
  int ready = select(0, nullptr, &writable, &failed, &wait);
  if (ready == SOCKET_ERROR) return WSAGetLastError();
  if (ready == 0) return WSAETIMEDOUT;
  if (FD_ISSET(s.Handle, &writable)) return 0;
  int soError = 0;
  int length = sizeof soError;
  getsockopt(s.Handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
  return soError ? soError : WSAECONNREFUSED;
}

}  // namespace

bool TcpConnects(const THostPort& peer, int timeoutMs) {
  if (!win32::StartWinsockOnce()) return false;
  const TClock::time_point deadline =
      TClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  std::string port = std::to_string(peer.Port);
  int rc = getaddrinfo(peer.Host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    PlatformLogF(llDebug, "TcpConnects %:% failed as the name did not resolve (error %)", peer.Host, peer.Port, rc);
    return false;
  }
  std::unique_ptr<addrinfo, TAddressesDeleter> addresses(found);
  int error = WSAETIMEDOUT;
  for (const addrinfo* a = found; a && MsLeft(deadline) > 0; a = a->ai_next) {
    error = TryAddress(*a, deadline);
    if (error == 0) return true;
  }
  PlatformLogF(llDebug, "TcpConnects %:% failed with error %", peer.Host, peer.Port, error);
  return false;
}

}  // namespace norv
