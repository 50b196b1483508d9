// A TCP listener on the loopback interface and its connections, for the
// tests' local servers and for features that talk to a local peer. Every
// operation takes a time-out: nothing here blocks without a bound.
//
// Thread contract: one object is used by one thread at a time; different
// objects may be used on different threads at once. Sockets are never
// inherited by launched programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norv {

/// Result of TTcpConnection::Read besides a byte count.
constexpr int TcpClosed = 0;     ///< the peer closed its side
constexpr int TcpError = -1;     ///< a socket error, or the connection is not open
constexpr int TcpTimedOut = -2;  ///< nothing arrived in time

/// One connected socket; closed when the object goes away.
class TTcpConnection {
 public:
  TTcpConnection() = default;
  ~TTcpConnection();
  TTcpConnection(TTcpConnection&& other) noexcept;
  TTcpConnection& operator=(TTcpConnection&& other) noexcept;
  TTcpConnection(const TTcpConnection&) = delete;
  TTcpConnection& operator=(const TTcpConnection&) = delete;

  bool IsOpen() const;
  /// Waits up to `timeoutMs` for data and reads at most `size` bytes.
  /// Returns the count read (> 0), TcpClosed, TcpTimedOut or TcpError.
  int Read(void* buffer, std::size_t size, int timeoutMs);
  /// Sends all of `data` within `timeoutMs`; false on error or time-out
  /// (part of the data may then have been sent).
  bool WriteAll(std::string_view data, int timeoutMs);
  /// Closes the socket; harmless when already closed.
  void Close();

 private:
  friend class TTcpListener;
  friend TTcpConnection TcpConnectLoopback(std::uint16_t port, int timeoutMs);
  explicit TTcpConnection(std::intptr_t socket) : Socket_(socket) {}
  std::intptr_t Socket_ = -1;  // the platform's socket handle, -1 when closed
};

/// A listening socket on a loopback address; closed when the object goes away.
class TTcpListener {
 public:
  TTcpListener() = default;
  ~TTcpListener();
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  /// Binds 127.0.0.1:`port` (or [::1]:`port` with `ipv6`; 0: any free
  /// port) and listens. False on failure (logged) or when already listening.
  bool Listen(std::uint16_t port = 0, bool ipv6 = false);
  /// The bound port; 0 when not listening.
  std::uint16_t Port() const { return Port_; }
  /// Waits up to `timeoutMs` for a client. Returns the connection, or a
  /// closed one on time-out or failure.
  TTcpConnection Accept(int timeoutMs);
  /// Stops listening; a later Listen may bind again.
  void Close();

 private:
  std::intptr_t Socket_ = -1;
  std::uint16_t Port_ = 0;
};

/// Connects to 127.0.0.1:`port` within `timeoutMs`; a closed connection on
/// failure or time-out.
TTcpConnection TcpConnectLoopback(std::uint16_t port, int timeoutMs);

}  // namespace norv
