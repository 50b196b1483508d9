// TLS over a connected TTcpStream through Schannel: the handshake (with the
// server certificate checked by CheckServerCertificate), then encrypted
// sending and receiving, all within the caller's deadline.
//
// Thread contract: one thread per object; the TCP stream must outlive it and
// is used by nothing else meanwhile. Windows only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/wait_deadline.h"
#include "platform/win32/tcp_stream.h"

namespace norv {

class TTlsStream {
 public:
  explicit TTlsStream(TTcpStream& tcp);
  ~TTlsStream();
  TTlsStream(const TTlsStream&) = delete;
  TTlsStream& operator=(const TTlsStream&) = delete;

  /// Runs the handshake for `host` and checks the server's certificate
  /// against the system's authorities or, when given, those of
  /// `trustedAuthoritiesFile` (no check at all with `ignoreCertificate`).
  /// False with `error` set on any failure.
  bool Start(const std::string& host, const std::string& trustedAuthoritiesFile, bool ignoreCertificate,
             const TWaitDeadline& deadline, std::string& error);
  /// Encrypts and sends every byte of `data`.
  bool SendAll(std::string_view data, const TWaitDeadline& deadline, std::string& error);
  /// Waits for and decrypts data, giving at most `size` bytes: their number,
  /// 0 once the server closed the session, -1 with `error` set on failure.
  int Receive(char* buffer, std::size_t size, const TWaitDeadline& deadline, std::string& error);

 private:
  struct TState;
  std::unique_ptr<TState> State_;
};

}  // namespace norv
