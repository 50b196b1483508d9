// SMTP of our own over Winsock, with TLS through Schannel: greeting, EHLO,
// STARTTLS and EHLO again when TLS is due, a login when a user is given,
// then one message and QUIT. Behaves as the Linux client does: the same
// choice of TLS, the same failure texts, the password never shown.
#include "platform/mail_client.h"

#include <ctime>

#include "base/log.h"
#include "base/text.h"
#include "base/text_encoding.h"
#include "platform/mail_text.h"
#include "platform/system_info.h"
#include "platform/win32/smtp_channel.h"

namespace norv {
namespace {

/// The lines that follow DATA: dot-stuffed, ended by the lone dot.
std::string DataSection(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 8);
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  if (!out.empty() && !lineStart) out += "\r\n";
  out += ".\r\n";
  return out;
}

/// One session: the dialogue's steps, each ending in an expected reply.
class TSmtpSession {
 public:
  TSmtpSession(const TSmtpConnection& server, const TMailOptions& options, const TWaitDeadline& deadline)
      : Server_(server), Options_(options), Channel_(deadline) {}

  bool Run(const TMailMessage& message, std::string& error);

 private:
  /// Sends `command` (without its line end) and reads the reply; `shown` is
  /// what an error text calls the command (never a secret).
  bool Command(const std::string& command, std::string_view shown, TSmtpReply& reply, std::string& error);
  /// Command plus the check that the reply's code is one of `codes`.
  bool Expect(const std::string& command, std::string_view shown, std::initializer_list<int> codes,
              std::string& error, TSmtpReply* reply = nullptr);
  bool Hello(TSmtpReply& ehlo, std::string& error);
  bool UpgradeToTls(TSmtpReply& ehlo, std::string& error);
  bool StartTls(std::string& error);
  bool LogIn(const TSmtpReply& ehlo, std::string& error);

  const TSmtpConnection& Server_;
  const TMailOptions& Options_;
  TSmtpChannel Channel_;
};

bool TSmtpSession::Command(const std::string& command, std::string_view shown, TSmtpReply& reply,
                           std::string& error) {
  if (!Channel_.Send(command + "\r\n", error) || !Channel_.ReadReply(reply, error)) {
    error = Fmt("% (%)", error, shown);
    return false;
  }
  return true;
}

bool TSmtpSession::Expect(const std::string& command, std::string_view shown, std::initializer_list<int> codes,
                          std::string& error, TSmtpReply* reply) {
  TSmtpReply own;
  TSmtpReply& r = reply ? *reply : own;
  if (!Command(command, shown, r, error)) return false;
  for (int code : codes)
    if (r.Code == code) return true;
  error = Fmt("the server answered % to %", r.Summary(), shown);
  return false;
}

bool TSmtpSession::Hello(TSmtpReply& ehlo, std::string& error) {
  std::string name = ComputerName();
  if (name.empty() || name.find_first_of(" \r\n") != std::string::npos) name = "localhost";
  if (!Command("EHLO " + name, "EHLO", ehlo, error)) return false;
  if (ehlo.Code == 250) return true;
  // A server of the old kind knows only HELO; it offers no TLS and no login.
  if (Channel_.Encrypted() || !Server_.User.empty()) {
    error = Fmt("the server answered % to EHLO", ehlo.Summary());
    return false;
  }
  return Expect("HELO " + name, "HELO", {250}, error, &ehlo);
}

bool TSmtpSession::StartTls(std::string& error) {
  if (Channel_.StartTls(Server_.Host, Options_.TrustedAuthoritiesFile, Options_.IgnoreCertificateErrors, error))
    return true;
  error = Fmt("TLS with % failed: %", Server_.Host, error);
  return false;
}

bool TSmtpSession::UpgradeToTls(TSmtpReply& ehlo, std::string& error) {
  if (!HasSmtpExtension(ehlo, "STARTTLS")) {
    error = "the server offers no STARTTLS and TLS is required";
    return false;
  }
  return Expect("STARTTLS", "STARTTLS", {220}, error) && StartTls(error) && Hello(ehlo, error);
}

bool TSmtpSession::LogIn(const TSmtpReply& ehlo, std::string& error) {
  std::string mechanisms;
  HasSmtpExtension(ehlo, "AUTH", &mechanisms);
  if (mechanisms.find(" PLAIN ") != std::string::npos)
    return Expect("AUTH PLAIN " + Base64Encode(std::string(1, '\0') + Server_.User + '\0' + Server_.Password),
                  "AUTH PLAIN", {235}, error);
  if (mechanisms.find(" LOGIN ") != std::string::npos)
    return Expect("AUTH LOGIN", "AUTH LOGIN", {334}, error) &&
           Expect(Base64Encode(Server_.User), "the user name", {334}, error) &&
           Expect(Base64Encode(Server_.Password), "the password", {235}, error);
  error = "the server offers neither AUTH PLAIN nor AUTH LOGIN";
  return false;
}

bool TSmtpSession::Run(const TMailMessage& message, std::string& error) {
  const TMailTls tls = MailTlsOf(Server_, Options_);
  const bool implicitTls = tls == TMailTls::Implicit;
  const bool startTls = tls == TMailTls::StartTls;
  TSmtpReply greeting, ehlo;
  if (!Channel_.Connect(Server_.Host, Server_.Port, error)) return false;
  if (implicitTls && !StartTls(error)) return false;
  if (!Channel_.ReadReply(greeting, error)) {
    error = Fmt("% (greeting)", error);
    return false;
  }
  if (greeting.Code != 220) {
    error = Fmt("the server greeted with %", greeting.Summary());
    return false;
  }
  if (!Hello(ehlo, error) || (startTls && !UpgradeToTls(ehlo, error))) return false;
  if (!Server_.User.empty() && !LogIn(ehlo, error)) return false;
  if (!Expect("MAIL FROM:" + EnvelopeAddress(message.From), "MAIL FROM", {250}, error) ||
      !Expect("RCPT TO:" + EnvelopeAddress(message.To), "RCPT TO", {250, 251}, error) ||
      !Expect("DATA", "DATA", {354}, error))
    return false;
  std::string data = DataSection(ComposeMailText(message, std::time(nullptr)));
  TSmtpReply accepted;
  if (!Channel_.Send(data, error) || !Channel_.ReadReply(accepted, error)) {
    error = Fmt("% (message)", error);
    return false;
  }
  if (accepted.Code != 250) {
    error = Fmt("the server answered % to the message", accepted.Summary());
    return false;
  }
  // The message is taken; how the server takes our leave changes nothing.
  std::string ignored;
  TSmtpReply bye;
  Command("QUIT", "QUIT", bye, ignored);
  return true;
}


}  // namespace

bool SendMail(const TSmtpConnection& server, const TMailMessage& message, const TMailOptions& options,
              std::string* error) {
  if (error) error->clear();
  if (server.Host.empty()) return MailFailed(server, "no server", error);
  const TWaitDeadline deadline = TWaitDeadline::After(options.TimeoutMs);
  TSmtpSession session(server, options, deadline);
  std::string reason;
  if (!session.Run(message, reason)) return MailFailed(server, reason, error);
  return true;
}

}  // namespace norv
