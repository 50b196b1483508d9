// The mail client: hands one message to an SMTP server. Serves the mail
// notifications.
//
// Thread contract: every call may run on any thread at once; each uses its
// own connection and shares nothing.
//
// Security: the password is used for the login only. It never appears in a
// log line or an error text of this client.
#pragma once

#include <cstdint>
#include <string>

namespace norv {

/// A mail server: host, port (text, "25" by default) and an optional login.
struct TSmtpConnection {
  std::string Host;
  std::string Port = "25";
  std::string User;
  std::string Password;
};

/// One message, ready to send.
struct TMailMessage {
  std::string From;
  std::string To;
  std::string Subject;  ///< one header line; already encoded when not ASCII
  std::string Body;     ///< lines end with "\r\n"; bytes of CharSet
  std::string Headers;  ///< extra header lines, each ending "\r\n"; may be empty
  std::string CharSet = "ISO-8859-1";  ///< declared in the Content-Type header
  /// The body travels in Base64 lines (any bytes arrive intact); else as 8bit.
  bool Base64Body = false;
};

/// How a message is sent.
struct TMailOptions {
  /// TLS even on ports other than 465 and 587 (STARTTLS, required).
  bool ForceTls = false;
  /// Never set by the program: a server certificate is always checked
  /// against the trusted authorities and the host name.
  bool IgnoreCertificateErrors = false;
  /// The whole dialogue, from connecting to the last answer.
  std::uint32_t TimeoutMs = 15000;
  /// A file of trusted authorities (PEM) used instead of the system's;
  /// empty: the system's store. Lets a test trust its own authority.
  std::string TrustedAuthoritiesFile;
};

/// Sends `message` through `server`: port 465 speaks TLS from the first byte;
/// port 587, any port with ForceTls, and any port when a User is given (so a
/// password never travels in the clear) must upgrade with STARTTLS; other
/// sessions are plain SMTP. With a User the client logs in (PLAIN or LOGIN).
/// True when the server accepted the message. On failure false, and `error`
/// (when given) receives a short reason that holds no password. Failures are
/// also logged at debug level through the platform log.
bool SendMail(const TSmtpConnection& server, const TMailMessage& message, const TMailOptions& options,
              std::string* error = nullptr);

}  // namespace norv
