/*
 * Connects TCP sockets with every step bounded by a TWaitDeadline. Resolve turns a name into
 * addresses, directly for a numeric address and otherwise on a shared lookup thread that the
 * caller waits for only until the deadline; Connect tries those addresses in turn on a
 * non-blocking socket. SendAll and Receive then move bytes, each first waiting in WaitReady, whose
 * selects last at most kSliceMs. Errors come back as text naming the failed call and its Winsock
 * code.
 */
#include "platform/win32/tcp_stream.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "platform/lookup_threads.h"
#include "platform/system_info.h"
#include "platform/win32/winsock_start.h"

namespace norv {
namespace {

/// The longest single select: a deadline far off is waited for in slices.
constexpr std::uint32_t kSliceMs = 1000;

std::string SocketError(std::string_view what, int code) {
  // Builds text of the form "connect failed with <name> (<code>)".
  return Fmt("% failed with % (%)", what, OsErrorName(code), code);
}

struct TAddressDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using TAddressList = std::unique_ptr<addrinfo, TAddressDeleter>;

/// A name lookup that the caller may give up on: getaddrinfo has no time
/// limit of its own, so it runs on a lookup thread that the caller waits for
/// until the deadline and otherwise leaves to finish (it touches nothing but
/// this shared state).
struct TLookup {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  int Code = 0;
  TAddressList Addresses;
};

addrinfo StreamHints(int flags) {
  addrinfo hints = {};
  hints.ai_flags = flags;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  return hints;
}

// Shared by the probes and the mail client: lookups that never end cannot
// pile up threads.
TLookupThreads& LookupThreads() {
  static auto* threads = new TLookupThreads(MaxLookupsInFlight);  // never destroyed: its threads may outlive exit
  return *threads;
}

TAddressList Resolve(const std::string& host, const std::string& port, const TWaitDeadline& deadline,
                     std::string& error) {
  // An address needs no resolver and no thread.
  addrinfo numeric = StreamHints(AI_NUMERICHOST);
  addrinfo* list = nullptr;
  // AI_NUMERICHOST makes getaddrinfo fail at once for a name, which sends it to the lookup thread.
  if (getaddrinfo(host.c_str(), port.c_str(), &numeric, &list) == 0) return TAddressList(list);
  // Shared ownership keeps the lookup state alive for the thread after the caller gives up and
  // returns; host and port are captured as copies for the same reason.
  auto lookup = std::make_shared<TLookup>();
  bool started = LookupThreads().Start([lookup, host, port] {
    addrinfo hints = StreamHints(0);
    addrinfo* found = nullptr;
    int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // The result is published under the lock and the waiter woken; a result arriving after the
    // caller left is freed with the last reference.
    std::lock_guard<std::mutex> guard(lookup->Lock);
    lookup->Code = code;
    lookup->Addresses.reset(found);
    lookup->Finished = true;
    lookup->Done.notify_all();
  });
  // Start fails when the pool's limit of running lookups is reached, and the caller gets an error
  // instead of a wait.
  if (!started) {
    error = Fmt("the name % was not looked up: % earlier lookups still wait for the resolver", host,
                LookupThreads().Max());
    return nullptr;
  }
  std::unique_lock<std::mutex> guard(lookup->Lock);
  // The Finished test guards against spurious wakeups, and each wait lasts at most kSliceMs before
  // the deadline is checked again.
  while (!lookup->Finished && !deadline.Passed())
    lookup->Done.wait_for(guard, std::chrono::milliseconds(deadline.RemainingMs(kSliceMs)));
  if (!lookup->Finished) {
    error = Fmt("the name % was not resolved in time", host);
    return nullptr;
  }
  if (lookup->Code != 0 || !lookup->Addresses) {
    error = Fmt("the name % was not resolved: %", host, SocketError("getaddrinfo", lookup->Code));
    return nullptr;
  }
  // The address list moves out to the caller, so the lookup state no longer owns it.
  return std::move(lookup->Addresses);
}

int LastSocketError() { return WSAGetLastError(); }

}  // namespace

TTcpStream::~TTcpStream() {
  // kNoSocket marks a stream that never connected or whose Connect failed.
  if (Socket_ != kNoSocket) closesocket(static_cast<SOCKET>(Socket_));
}

bool TTcpStream::Connect(const std::string& host, const std::string& port, const TWaitDeadline& deadline,
                         std::string& error) {
  if (!win32::StartWinsockOnce()) {
    error = "Winsock could not be started";
    return false;
  }
  TAddressList addresses = Resolve(host, port, deadline, error);
  if (!addresses) return false;
  for (addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    // The socket of the previous, failed address is closed before a new one is made.
    if (Socket_ != kNoSocket) closesocket(static_cast<SOCKET>(Socket_));
    // Not inheritable: a program the supervisor launches meanwhile must not
    // keep our connection open.
    SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    Socket_ = s == INVALID_SOCKET ? kNoSocket : static_cast<std::uintptr_t>(s);
    if (Socket_ == kNoSocket) {
      error = SocketError("WSASocket", LastSocketError());
      continue;
    }
    u_long nonBlocking = 1;
    // Non-blocking mode lets connect return at once, so the wait for it can be bounded by the
    // deadline.
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
      error = SocketError("ioctlsocket", LastSocketError());
      continue;
    }
    // WSAEWOULDBLOCK means the connect is in progress; any other error moves on to the next
    // address.
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 && LastSocketError() != WSAEWOULDBLOCK) {
      error = SocketError("connect", LastSocketError());
      continue;
    }
    if (!WaitReady(true, "connecting", deadline, error)) {
      // A passed deadline ends the loop, since later addresses would have no time left; other wait
      // failures try the next address.
      if (deadline.Passed()) break;
      continue;
    }
    int code = 0;
    int length = sizeof(code);
    // SO_ERROR holds the connect's outcome: 0 on success, else the reason, which stays as the
    // error if no later address succeeds.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
      code = LastSocketError();
    if (code == 0) return true;
    error = SocketError("connect", code);
  }
  // After every address failed, no socket is kept and error holds the last failure.
  if (Socket_ != kNoSocket) closesocket(static_cast<SOCKET>(Socket_));
  Socket_ = kNoSocket;
  return false;
}

bool TTcpStream::WaitReady(bool forWrite, std::string_view step, const TWaitDeadline& deadline,
                           std::string& error) {
  SOCKET s = static_cast<SOCKET>(Socket_);
  for (;;) {
    // Each wait is at most kSliceMs, so 2500 ms left gives waits of 1000, 1000 and 500 ms.
    std::uint32_t leftMs = deadline.RemainingMs(kSliceMs);
    if (leftMs == 0) {
      error = Fmt("the time-out passed while %", step);
      return false;
    }
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // Splits milliseconds into seconds and microseconds: 250 ms gives {0, 250000}.
    timeval wait = {static_cast<long>(leftMs / 1000), static_cast<long>(leftMs % 1000) * 1000};
    // Winsock ignores the first argument; the socket is watched for readability or writability
    // and, either way, in the exception set. A result of 0 means only this slice ran out, and the
    // loop waits again.
    int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &wait);
    if (n == SOCKET_ERROR) {
      error = SocketError("select", LastSocketError());
      return false;
    }
    // A failed connect shows in the exception set; SO_ERROR then tells why.
    if (n > 0) return true;
  }
}

bool TTcpStream::SendAll(std::string_view data, const TWaitDeadline& deadline, std::string& error) {
  SOCKET s = static_cast<SOCKET>(Socket_);
  while (!data.empty()) {
    if (!WaitReady(true, "sending", deadline, error)) return false;
    // At most 64 KiB per send; a partial send leaves the rest for the next round.
    int chunk = static_cast<int>(data.size() < 65536 ? data.size() : 65536);
    int sent = send(s, data.data(), chunk, 0);
    if (sent == SOCKET_ERROR) {
      // A would-block result goes back to waiting for writability.
      if (LastSocketError() == WSAEWOULDBLOCK) continue;
      error = SocketError("send", LastSocketError());
      return false;
    }
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

int TTcpStream::Receive(char* buffer, std::size_t size, const TWaitDeadline& deadline, std::string& error) {
  SOCKET s = static_cast<SOCKET>(Socket_);
  for (;;) {
    if (!WaitReady(false, "waiting for the server", deadline, error)) return -1;
    int n = recv(s, buffer, static_cast<int>(size < 65536 ? size : 65536), 0);
    // The count is returned as is, so 0 passes the peer's close on to the caller.
    if (n != SOCKET_ERROR) return n;
    if (LastSocketError() == WSAEWOULDBLOCK) continue;
    error = SocketError("recv", LastSocketError());
    return -1;
  }
}

}  // namespace norv
