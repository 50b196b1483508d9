/*
 * Builds a server reply one line at a time, checking each line's code against the first line's,
 * and reads extensions from a finished EHLO reply; a refused line leaves its reason in the
 * caller's error text.
 */
#include "base/smtp_reply.h"

#include "base/text.h"

namespace norv {

namespace {

constexpr std::size_t MaxReplyLines = 200;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string TSmtpReply::Summary() const {
  return Fmt("% %", Code, Lines.empty() ? std::string() : EscapeControlChars(Lines.front()));
}

TSmtpReplyLine AddSmtpReplyLine(TSmtpReply& reply, std::string_view line, std::string& error) {
  const bool wellFormed = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
                          (line.size() == 3 || line[3] == ' ' || line[3] == '-');
  // Three digits become one number: "354 go ahead" gives 354; a malformed line gets 0 and is
  // refused just below.
  const int code = wellFormed ? (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') : 0;
  if (!wellFormed || (reply.Code != 0 && code != reply.Code)) {
    error = Fmt("the server sent a malformed reply: %", EscapeControlChars(line.substr(0, 80)));
    return TSmtpReplyLine::Refused;
  }
  reply.Code = code;
  reply.Lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
  if (line.size() == 3 || line[3] == ' ') return TSmtpReplyLine::Done;
  // Checked only on a continuation line, after it is stored, so at most 200 lines are kept, the
  // last one included.
  if (reply.Lines.size() >= MaxReplyLines) {
    error = "the server sent an overlong reply";
    return TSmtpReplyLine::Refused;
  }
  return TSmtpReplyLine::More;
}

bool HasSmtpExtension(const TSmtpReply& ehlo, std::string_view keyword, std::string* parameters) {
  // Index 0 is the greeting line and never counts; lines are upper-cased before the exact
  // comparison, so `keyword` must already be upper case.
  for (std::size_t i = 1; i < ehlo.Lines.size(); ++i) {
    const std::string line = UpperCase(ehlo.Lines[i]);
    if (line == keyword || StartsWithText(line, std::string(keyword) + " ")) {
      if (parameters) *parameters = " " + line.substr(keyword.size()) + " ";
      return true;
    }
  }
  return false;
}

}  // namespace norv
