/*
 * Parses the Smtp setting, builds the notification mail, encoding the subject only when it is not
 * ASCII, and sends it through the platform mail client. MailServer parses the setting under
 * SmtpLock_ and keeps it in SmtpConnection_ for later sends. SendNotificationMail checks the
 * settings, takes the server from MailServer, gathers the facts and system report, and turns any
 * exception into false with a reason.
 */
#include "execution/notification_mail.h"

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "base/text_encoding.h"
#include "execution/exception_name.h"
#include "execution/system_report.h"
#include "platform/system_info.h"
#include "supervisor/supervisor.h"

namespace norv {

bool ParseSmtpSetting(std::string_view text, TSmtpConnection& server) {
  server = TSmtpConnection{};
  if (text == SmtpSample) return false;
  // Splitting at the last '@' lets a password hold '@': "u:p@ss@host:587" gives user "u", password
  // "p@ss", host "host", port "587".
  size_t at = text.rfind('@');
  std::string_view hostPart = at == std::string_view::npos ? text : text.substr(at + 1);
  if (at != std::string_view::npos) {
    std::string_view login = text.substr(0, at);
    size_t colon = login.find(':');
    server.User = std::string(login.substr(0, colon));
    if (colon != std::string_view::npos) server.Password = std::string(login.substr(colon + 1));
  }
  size_t colon = hostPart.find(':');
  server.Host = std::string(hostPart.substr(0, colon));
  if (colon != std::string_view::npos) server.Port = std::string(hostPart.substr(colon + 1));
  // Every failure resets `server` to its defaults, so a false result never leaves half a setting
  // behind.
  if (server.Host.empty() || server.Host.front() == '?') {
    server = TSmtpConnection{};
    return false;
  }
  return true;
}

std::string EncodeMailSubject(std::string_view subject) {
  bool ascii = std::all_of(subject.begin(), subject.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
  if (ascii) return std::string(subject);
  // Encoded words of at most 75 characters, each holding whole characters;
  // the blanks between them are not part of the text.
  constexpr size_t maxBytes = 45;
  std::string result;
  while (!subject.empty()) {
    size_t n = std::min(subject.size(), maxBytes);
    while (n < subject.size() && n > 1 && (static_cast<unsigned char>(subject[n]) & 0xC0) == 0x80) --n;
    if (!result.empty()) result += ' ';
    result += "=?UTF-8?B?" + Base64Encode(subject.substr(0, n)) + "?=";
    subject.remove_prefix(n);
  }
  return result;
}

TMailMessage NotificationMail(const TNotificationMailFacts& facts, const std::string& from, const std::string& to) {
  TMailMessage mail;
  mail.From = from;
  mail.To = to;
  mail.Subject = EncodeMailSubject(
      Fmt("[% %] % %", facts.ComputerName, facts.ServiceName, facts.ReasonText, facts.SubServiceName));
  // UTF-8 in Base64: every character of every script arrives as it was.
  mail.Body = Fmt("% % on host % triggered a \"%\" notification.\r\n\r\n%\r\nContext = %\r\n", facts.ServiceName,
                  facts.SubServiceName, facts.ComputerName, facts.ReasonText, facts.SystemReport, facts.Message);
  mail.CharSet = "UTF-8";
  mail.Base64Body = true;
  return mail;
}

bool TSupervisor::MailServer(TSmtpConnection& server) {
  std::lock_guard<std::mutex> g(SmtpLock_);
  // An empty Host means no successful parse yet, since a success never leaves it empty; so the
  // setting is parsed once, and a failed parse is retried on each call.
  if (SmtpConnection_.Host.empty() && !ParseSmtpSetting(SupervisorSettings().Smtp, SmtpConnection_)) return false;
  server = SmtpConnection_;
  return true;
}

bool TSupervisor::SendNotificationMail(const std::string& serviceName, std::string_view reasonText,
                                       const std::string& recipient, const std::string& message,
                                       std::string* error) {
  const TSupervisorSettings& settings = SupervisorSettings();
  auto fail = [error](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  if (settings.Smtp.empty() || settings.SmtpFrom.empty()) return fail("Smtp or SmtpFrom is not set");
  TSmtpConnection server;
  if (!MailServer(server)) return fail("the Smtp setting names no server");
  // The computer name, the report and the send may raise; the catch turns that into false with the
  // exception's class name in `error`.
  try {
    std::string computer = ComputerName();
    TNotificationMailFacts facts{computer.empty() ? "unknown" : computer, settings.ServiceName, serviceName,
                                 std::string(reasonText), message, SystemReportText(std::time(nullptr))};
    TMailOptions options;  // TLS as the port asks, certificates always checked
    options.TimeoutMs = NotifyTimeoutMs(settings);
    return SendMail(server, NotificationMail(facts, settings.SmtpFrom, recipient), options, error);
  } catch (const std::exception& e) {
    TLog::Log(llDebug, "SendNotificationMail raised %", ExceptionName(e));
    return fail(Fmt("raised %", ExceptionName(e)));
  }
}

}  // namespace norv
