#include "platform/win32/smtp_channel.h"

#include <cctype>
#include <cstdlib>

#include "base/text.h"

namespace norv {
namespace {

// Bounds that keep a misbehaving server from filling our memory.
constexpr std::size_t kMaxLineBytes = 4096;
constexpr std::size_t kMaxReplyLines = 200;

}  // namespace

std::string TSmtpReply::Summary() const {
  return Fmt("% %", Code, Lines.empty() ? std::string() : EscapeControlChars(Lines.front()));
}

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
      line.assign(Received_, 0, end > 0 && Received_[end - 1] == '\r' ? end - 1 : end);
      Received_.erase(0, end + 1);
      return true;
    }
    if (Received_.size() > kMaxLineBytes) {
      error = "the server sent an overlong line";
      return false;
    }
    char buffer[4096];
    int n = Tls_ ? Tls_->Receive(buffer, sizeof(buffer), Deadline_, error)
                 : Tcp_.Receive(buffer, sizeof(buffer), Deadline_, error);
    if (n == 0) error = "the server closed the connection";
    if (n <= 0) return false;
    Received_.append(buffer, static_cast<size_t>(n));
  }
}

bool TSmtpChannel::ReadReply(TSmtpReply& reply, std::string& error) {
  reply = {};
  std::string line;
  for (;;) {
    if (!ReadLine(line, error)) return false;
    // "250-more follows", "250 last line", or a bare "250".
    bool wellFormed = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                      std::isdigit(static_cast<unsigned char>(line[1])) &&
                      std::isdigit(static_cast<unsigned char>(line[2])) &&
                      (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    int code = wellFormed ? std::atoi(line.substr(0, 3).c_str()) : 0;
    if (!wellFormed || (reply.Code != 0 && code != reply.Code)) {
      error = Fmt("the server sent a malformed reply: %", EscapeControlChars(line.substr(0, 80)));
      return false;
    }
    reply.Code = code;
    reply.Lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
    if (line.size() == 3 || line[3] == ' ') return true;
    if (reply.Lines.size() >= kMaxReplyLines) {
      error = "the server sent an overlong reply";
      return false;
    }
  }
}

}  // namespace norv
