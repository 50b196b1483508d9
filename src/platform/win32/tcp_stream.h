// A TCP connection of the mail client and the tcp: probe: connects to a host
// name, an IPv4 or an IPv6 address, and sends and receives within the
// caller's deadline. The socket stays non-blocking; every wait is a select
// bounded by the time left.
//
// Thread contract: one thread per object. Windows only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wait_deadline.h"

namespace norv {

class TTcpStream {
 public:
  TTcpStream() = default;
  ~TTcpStream();
  TTcpStream(const TTcpStream&) = delete;
  TTcpStream& operator=(const TTcpStream&) = delete;

  /// Resolves `host` and tries its addresses in turn until one accepts.
  /// False with `error` set when none does before the deadline.
  bool Connect(const std::string& host, const std::string& port, const TWaitDeadline& deadline, std::string& error);
  /// Sends every byte of `data`; false with `error` set on failure or time-out.
  bool SendAll(std::string_view data, const TWaitDeadline& deadline, std::string& error);
  /// Waits for bytes and reads at most `size` of them: their number, 0 when
  /// the peer closed the connection, -1 with `error` set on failure or time-out.
  int Receive(char* buffer, std::size_t size, const TWaitDeadline& deadline, std::string& error);

 private:
  /// Waits until the socket can be written (`forWrite`) or read; false with
  /// `error` set when the deadline passes first (`step` says what waited) or
  /// select fails.
  bool WaitReady(bool forWrite, std::string_view step, const TWaitDeadline& deadline, std::string& error);

  static constexpr std::uintptr_t kNoSocket = ~std::uintptr_t(0);
  std::uintptr_t Socket_ = kNoSocket;
};

}  // namespace norv
