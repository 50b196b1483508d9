// The byte channel of an SMTP session: commands out, replies in (with their
// continuation lines), plain at first and encrypted once TLS has started.
//
// Thread contract: one thread per object. Windows only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/smtp_reply.h"
#include "platform/wait_deadline.h"
#include "platform/win32/tcp_stream.h"
#include "platform/win32/tls_stream.h"

namespace norv {

class TSmtpChannel {
 public:
  /// Every operation ends by `deadline`.
  explicit TSmtpChannel(const TWaitDeadline& deadline) : Deadline_(deadline) {}
  TSmtpChannel(const TSmtpChannel&) = delete;
  TSmtpChannel& operator=(const TSmtpChannel&) = delete;

  bool Connect(const std::string& host, const std::string& port, std::string& error);
  /// Runs TLS over the connection from here on. A server that sent more than
  /// its reply before TLS is refused: those bytes would pass as protected.
  bool StartTls(const std::string& host, const std::string& trustedAuthoritiesFile, bool ignoreCertificate,
                std::string& error);
  bool Encrypted() const { return Tls_ != nullptr; }
  bool Send(std::string_view text, std::string& error);
  /// Reads one whole reply; false with `error` set when the connection
  /// fails, closes or times out first, or the reply is malformed.
  bool ReadReply(TSmtpReply& reply, std::string& error);

 private:
  bool ReadLine(std::string& line, std::string& error);

  const TWaitDeadline& Deadline_;
  TTcpStream Tcp_;
  std::unique_ptr<TTlsStream> Tls_;
  std::string Received_;  ///< bytes read and not yet taken as a line
};

}  // namespace norv
