// A mail server's reply as the mail client reads it, line by line, bounded so
// that a misbehaving server cannot fill our memory. Portable: the bytes come
// from the platform's connection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv {

/// A server's reply: its code and the text of each of its lines.
struct TSmtpReply {
  int Code = 0;
  std::vector<std::string> Lines;
  /// "<code> <first line>" for an error text, control characters escaped.
  std::string Summary() const;
};

/// What one more line did to a reply.
enum class TSmtpReplyLine { More, Done, Refused };

/// Adds `line` (without its line end) to `reply`: "250-more follows", "250
/// last line" or a bare "250", every line with the code of the first. Done
/// after the last line; Refused, with `error` set, for a malformed line or a
/// reply longer than the bound.
TSmtpReplyLine AddSmtpReplyLine(TSmtpReply& reply, std::string_view line, std::string& error);

/// True when an EHLO reply names `keyword` (upper case) as an extension; its
/// parameters then go to `parameters` (upper case, between single spaces).
bool HasSmtpExtension(const TSmtpReply& ehlo, std::string_view keyword, std::string* parameters = nullptr);

}  // namespace norv
