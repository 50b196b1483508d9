/*
 * Builds the text of an SMTP message and the small pieces the sender needs around it. Header
 * values are flattened to one line, the Date is given in UTC, and each Message-ID is unique.
 * Envelope addresses go in brackets, the TLS mode follows from port and options, and failure
 * reports have the password masked. ComposeMailText writes Date and Message-ID only when the
 * caller's headers lack them, then the fixed headers, the caller's headers, a blank line and the
 * body. NewMessageId shares one seeded generator and counter between threads under a mutex.
 */
#include "platform/mail_text.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

#include "base/log.h"
#include "base/text.h"
#include "base/text_encoding.h"

namespace norv {

namespace {

// CR and LF become spaces, so a value put into a header can never start a header line of its own.
std::string OneLine(std::string_view value) {
  std::string line(value);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

// "Wed, 16 Dec 2026 15:04:40 +0000"
std::string MailDate(std::time_t now) {
  using namespace std::chrono;
  static constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Splits the seconds into a day and a time of day: now = 86399 gives Thursday 1970-01-01
  // 23:59:59, and c_encoding 4 picks "Thu".
  sys_seconds at{seconds{now}};
  sys_days day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss<seconds> time{at - day};
  weekday wd{day};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %d %02d:%02d:%02d +0000", dayNames[wd.c_encoding()],
                unsigned(date.day()), monthNames[unsigned(date.month()) - 1], int(date.year()),
                int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count()));
  return text;
}

// True when `headers` has a line for the header `name` (no case).
bool HasHeader(std::string_view headers, std::string_view name) {
  // A line matches only when the name is followed at once by ':', so "Date-Sent: x" does not count
  // as "Date".
  for (size_t at = 0; at < headers.size();) {
    size_t end = headers.find('\n', at);
    std::string_view line = headers.substr(at, end == std::string_view::npos ? end : end - at);
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithText(line, name)) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

std::string Base64Lines(std::string_view body) {
  std::string encoded = Base64Encode(body);
  std::string lines;
  // Each 76-character line gains 2 bytes of CRLF, which is encoded.size()/38 bytes in all.
  lines.reserve(encoded.size() + encoded.size() / 38 + 2);
  // The last line may be shorter; an empty body gives an empty text.
  for (size_t at = 0; at < encoded.size(); at += 76) lines.append(encoded, at, 76).append("\r\n");
  return lines;
}

}  // namespace

std::string NewMessageId(std::time_t now, std::string_view from) {
  static std::mutex lock;
  // Seeded once, from random_device mixed with the first caller's time.
  static std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(now)};
  static std::uint64_t count = 0;
  std::uint64_t unique;
  {
    std::lock_guard<std::mutex> g(lock);
    // XOR with an ever-growing count, under the lock so that concurrent callers never share a
    // draw.
    unique = random() ^ ++count;
  }
  size_t at = from.rfind('@');
  std::string domain = at == std::string_view::npos ? "" : OneLine(from.substr(at + 1));
  std::erase_if(domain, [](char c) { return c == '<' || c == '>' || c == ' '; });
  char text[48];
  // At most 16 + 1 + 16 hex digits and the terminator, which fits in 48.
  std::snprintf(text, sizeof text, "%llx.%016llx", static_cast<unsigned long long>(now),
                static_cast<unsigned long long>(unique));
  return Fmt("<%@%>", text, domain.empty() ? "localhost" : domain);
}

std::string ComposeMailText(const TMailMessage& message, std::time_t now) {
  std::string text;
  if (!HasHeader(message.Headers, "Date")) text += "Date: " + MailDate(now) + "\r\n";
  if (!HasHeader(message.Headers, "Message-ID")) text += "Message-ID: " + NewMessageId(now, message.From) + "\r\n";
  text += "From: " + OneLine(message.From) + "\r\n";
  text += "To: " + OneLine(message.To) + "\r\n";
  text += "Subject: " + OneLine(message.Subject) + "\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=" + OneLine(message.CharSet) + "\r\n";
  text += std::string("Content-Transfer-Encoding: ") + (message.Base64Body ? "base64" : "8bit") + "\r\n";
  text += message.Headers;
  // The blank line ends the headers; Headers must end with CRLF itself.
  text += "\r\n";
  if (message.Base64Body) return text + Base64Lines(message.Body);
  text += message.Body;
  // The text always ends with CRLF unless the body is empty.
  if (!message.Body.empty() && !message.Body.ends_with("\r\n")) text += "\r\n";
  return text;
}

std::string EnvelopeAddress(std::string_view address) {
  std::string result = "<";
  // Dropping the brackets and line breaks keeps the address inside the one pair added here.
  for (char c : address)
    if (c != '\r' && c != '\n' && c != '<' && c != '>') result += c;
  return result + ">";
}

std::string HideSecret(std::string text, std::string_view secret) {
  // An empty secret would match at every position and never end the loop.
  if (secret.empty()) return text;
  // The search resumes just after the "***" put in.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

TMailTls MailTlsOf(const TSmtpConnection& server, const TMailOptions& options) {
  // The port is compared as text.
  if (server.Port == "465") return TMailTls::Implicit;
  if (server.Port == "587" || options.ForceTls || !server.User.empty()) return TMailTls::StartTls;
  return TMailTls::None;
}

bool MailFailed(const TSmtpConnection& server, std::string_view reason, std::string* error) {
  std::string text = Fmt("SendMail to %:% failed as %", server.Host, server.Port, reason);
  // The password is masked in plain form, in Base64, and as the Base64 "\0user\0password" token,
  // whichever of them the reason holds.
  if (!server.Password.empty())
    for (const std::string& secret :
         {server.Password, Base64Encode(server.Password),
          Base64Encode(std::string(1, '\0') + server.User + '\0' + server.Password)})
      text = HideSecret(std::move(text), secret);
  PlatformLog(llDebug, text);
  if (error) *error = std::move(text);
  return false;
}

}  // namespace norv
