// The HTML state page beside the state file.
#include "supervisor/supervisor_status.h"

#include "supervisor/status_text.h"

namespace norv {

namespace {

// The head, cut where the four values go; the other percent signs are part
// of the style and stay as they are.
// Names and messages are UTF-8 (a browser guesses another code page without
// the declaration); the style belongs in the head.
constexpr std::string_view HeadTitle = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
constexpr std::string_view HeadHeading =
    "</title><style>table,th,td{border:1px solid;border-collapse:collapse;padding: 10px;}</style></head>"
    "<body style=\"font-family:verdana\"><h1>";
constexpr std::string_view HeadTime = "</h1><hr><h2>Main Service</h2><p>Change Time : ";
constexpr std::string_view HeadCount = "</p><p>Services Count : ";
constexpr std::string_view HeadMessage = "</p><p>Message : ";
constexpr std::string_view HeadEnd =
    "</p><hr><h2>Sub Services</h2><table style=\"width:100%\"><thead><tr><th style=\"width:15%\">Name</th>"
    "<th style=\"width:15%\">State</th><th>Info</th></tr></thead><tbody>";
constexpr std::string_view Tail = "</tbody></table></body></html>";

// Bytes that are not UTF-8 (a cut character, a program's code page) become
// U+FFFD, as the declared character set requires.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : ValidUtf8(text)) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

std::string HtmlStatePage(std::string_view identifier, const TSupervisorStatus& status) {
  std::string page;
  page.reserve(1024 + status.Services.size() * 128);
  page += HeadTitle;
  AppendEscaped(page, identifier);
  page += HeadHeading;
  AppendEscaped(page, identifier);
  page += HeadTime;
  page += LocalDateTimeText(status.ChangeTime);
  page += HeadCount;
  page += std::to_string(status.Services.size());
  if (!status.Message.empty()) {
    page += HeadMessage;
    AppendEscaped(page, status.Message);
  }
  page += HeadEnd;
  for (const TSubServiceStatus& s : status.Services) {
    if (s.Disabled) continue;
    page += "<tr><td>";
    AppendEscaped(page, s.Name);
    page += "</td><td>";
    page += StateText(s.State);
    page += "</td><td>";
    AppendEscaped(page, s.Message);
    page += "</td></tr>";
  }
  page += Tail;
  return page;
}

}  // namespace norv
