// The text of a mail as it goes over the wire after DATA, built the same way
// by the clients of both targets. Portable.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/mail_client.h"

namespace norv {

/// The header lines (Date of `now` in UTC and a new Message-ID unless
/// message.Headers has its own, From, To, Subject, MIME-Version,
/// Content-Type with the CharSet, the transfer encoding, then
/// message.Headers), an empty line and the body (in Base64 lines of 76
/// characters when message.Base64Body), every line ending "\r\n". Line
/// breaks inside a header value become spaces, so a value cannot add header
/// lines of its own. No dot-stuffing (the transport does it).
std::string ComposeMailText(const TMailMessage& message, std::time_t now);

/// "<hex time.hex random@domain>", unique to each call; the domain is that
/// of `from` ("localhost" when it has none).
std::string NewMessageId(std::time_t now, std::string_view from);

/// "<address>" for the envelope commands; line breaks and angle brackets
/// dropped.
std::string EnvelopeAddress(std::string_view address);

/// `text` with every occurrence of `secret` (when not empty) replaced by "***".
std::string HideSecret(std::string text, std::string_view secret);

/// How a session protects itself.
enum class TMailTls {
  None,      ///< plain SMTP
  Implicit,  ///< TLS from the first byte (port 465)
  StartTls,  ///< STARTTLS, which must succeed
};

/// Port 465 speaks TLS at once; 587, a forced TLS and a login upgrade with
/// STARTTLS, so that a password never travels in the clear; other sessions
/// are plain.
TMailTls MailTlsOf(const TSmtpConnection& server, const TMailOptions& options);

/// A failed SendMail: "SendMail to <host>:<port> failed as <reason>", with
/// the password and its encoded login forms hidden (a server may echo what it
/// got), logged at debug level and given to `error` when there is one. False.
bool MailFailed(const TSmtpConnection& server, std::string_view reason, std::string* error);

}  // namespace norv
