#include "execution/notification_mail.h"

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
  if (server.Host.empty() || server.Host.front() == '?') {
    server = TSmtpConnection{};
    return false;
  }
  return true;
}

std::string EncodeMailSubject(std::string_view subject) {
  for (char c : subject)
    if (static_cast<unsigned char>(c) > 127) return "=?UTF-8?B?" + Base64Encode(subject) + "?=";
  return std::string(subject);
}

TMailMessage NotificationMail(const TNotificationMailFacts& facts, const std::string& from, const std::string& to) {
  TMailMessage mail;
  mail.From = from;
  mail.To = to;
  mail.Subject = EncodeMailSubject(
      Fmt("[% %] % %", facts.ComputerName, facts.ServiceName, facts.ReasonText, facts.SubServiceName));
  mail.Body = Utf8ToWindows1252(Fmt("% % on host % triggered a \"%\" notification.\r\n\r\n%\r\nContext = %\r\n",
                                    facts.ServiceName, facts.SubServiceName, facts.ComputerName,
                                    facts.ReasonText, facts.SystemReport, facts.Message));
  mail.CharSet = "ISO-8859-1";
  return mail;
}

bool TSupervisor::MailServer(TSmtpConnection& server) {
  std::lock_guard<std::mutex> g(SmtpLock_);
  if (SmtpConnection_.Host.empty() && !ParseSmtpSetting(SupervisorSettings().Smtp, SmtpConnection_)) return false;
  server = SmtpConnection_;
  return true;
}

bool TSupervisor::SendNotificationMail(const TSubService& definition, std::string_view reasonText,
                                       const std::string& recipient, const std::string& message) {
  const TSupervisorSettings& settings = SupervisorSettings();
  if (settings.Smtp.empty() || settings.SmtpFrom.empty()) return false;
  TSmtpConnection server;
  if (!MailServer(server)) return false;
  try {
    std::string computer = ComputerName();
    TNotificationMailFacts facts{computer.empty() ? "unknown" : computer, settings.ServiceName, definition.Name,
                                 std::string(reasonText), message, SystemReportText(std::time(nullptr))};
    TMailOptions options;  // TLS as the port asks, certificates always checked
    return SendMail(server, NotificationMail(facts, settings.SmtpFrom, recipient), options);
  } catch (const std::exception& e) {
    TLog::Log(llDebug, "SendNotificationMail raised %", ExceptionName(e));
    return false;
  }
}

}  // namespace norv
