// The notification mail: the mail server setting and the message built from
// a notification. Portable; the sending is the platform's mail client.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/mail_client.h"

namespace norv {

/// The sample value of the Smtp setting, which means "not configured".
inline constexpr std::string_view SmtpSample = "user:password@smtpserver:port";

/// Parses "user:password@smtpserver:port": split at the last '@'; after it
/// the host and an optional ":port" (port "25" when absent), before it the
/// user and an optional ":password". False for the sample form, and when the
/// host is empty or begins with '?'.
bool ParseSmtpSetting(std::string_view text, TSmtpConnection& server);

/// As is when `subject` is ASCII; else encoded words "=?UTF-8?B?<Base64>?=",
/// each of at most 75 characters and whole UTF-8 characters, separated by
/// spaces.
std::string EncodeMailSubject(std::string_view subject);

/// What one notification mail says.
struct TNotificationMailFacts {
  std::string ComputerName;  ///< "unknown" when the system gives none
  std::string ServiceName;   ///< the supervisor's own
  std::string SubServiceName;
  std::string ReasonText;
  std::string Message;
  std::string SystemReport;
};

/// Subject "[<computer> <service>] <reason> <sub-service>" (encoded when not
/// ASCII); body "<service> <sub-service> on host <computer> triggered a
/// "<reason>" notification." with the system report and the message, in
/// UTF-8 (charset "UTF-8", sent in Base64).
TMailMessage NotificationMail(const TNotificationMailFacts& facts, const std::string& from, const std::string& to);

}  // namespace norv
