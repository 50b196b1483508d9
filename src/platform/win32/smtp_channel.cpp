/*
 * Carries an SMTP session's bytes over TTcpStream, and over TTlsStream once StartTls has
 * succeeded; every call waits no longer than the shared deadline. ReadReply builds each reply from
 * lines that ReadLine cuts out of Received_, which holds the bytes read past the last whole line.
 */
#include "platform/win32/smtp_channel.h"

#include "base/text.h"

namespace norv {
namespace {

// Bounds that keep a misbehaving server from filling our memory.
constexpr std::size_t kMaxLineBytes = 4096;

}  // namespace

bool TSmtpChannel::Connect(const std::string& host, const std::string& port, std::string& error) {
  return Tcp_.Connect(host, port, Deadline_, error);
}

bool TSmtpChannel::StartTls(const std::string& host, const std::string& trustedAuthoritiesFile,
                            bool ignoreCertificate, std::string& error) {
  if (!Received_.empty()) {
    error = "the server sent data ahead of TLS";
    return false;
  }
  auto tls = std::make_unique<TTlsStream>(Tcp_);
  // Tls_ is set only after the handshake succeeds, so on failure Send and ReadLine keep using the
  // plain connection.
  if (!tls->Start(host, trustedAuthoritiesFile, ignoreCertificate, Deadline_, error)) return false;
  Tls_ = std::move(tls);
  return true;
}

bool TSmtpChannel::Send(std::string_view text, std::string& error) {
  return Tls_ ? Tls_->SendAll(text, Deadline_, error) : Tcp_.SendAll(text, Deadline_, error);
}

bool TSmtpChannel::ReadLine(std::string& line, std::string& error) {
  for (;;) {
    size_t end = Received_.find('\n');
    if (end != std::string::npos) {
      // The line leaves out the LF and a CR just before it, so "250 OK\r\n" gives "250 OK"; the
      // bytes after the LF stay for the next call.
      line.assign(Received_, 0, end > 0 && Received_[end - 1] == '\r' ? end - 1 : end);
      Received_.erase(0, end + 1);
      return true;
    }
    // Checked only when no LF is buffered, so the buffer can grow to about 8 KiB before a line is
    // refused.
    if (Received_.size() > kMaxLineBytes) {
      error = "the server sent an overlong line";
      return false;
    }
    char buffer[4096];
    int n = Tls_ ? Tls_->Receive(buffer, sizeof(buffer), Deadline_, error)
                 : Tcp_.Receive(buffer, sizeof(buffer), Deadline_, error);
    // Zero bytes means the peer closed; a negative count already carries the stream's error.
    if (n == 0) error = "the server closed the connection";
    if (n <= 0) return false;
    Received_.append(buffer, static_cast<size_t>(n));
  }
}

bool TSmtpChannel::ReadReply(TSmtpReply& reply, std::string& error) {
  // The reply is cleared first, so the lines of one reply accumulate in it until AddSmtpReplyLine
  // reports Done.
  reply = {};
  std::string line;
  for (;;) {
    if (!ReadLine(line, error)) return false;
    switch (AddSmtpReplyLine(reply, line, error)) {
      case TSmtpReplyLine::Done: return true;
      case TSmtpReplyLine::Refused: return false;
      case TSmtpReplyLine::More: break;
    }
  }
}

}  // namespace norv
