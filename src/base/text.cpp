/*
 * Formats "%" texts from values, folds ASCII case for the case-insensitive comparisons, and trims,
 * splits, shortens and escapes text byte by byte, with UTF-8 sequences kept whole where it
 * matters.
 */
#include "base/text.h"

#include <cstdio>

namespace norv {

std::string FormatText(std::string_view fmt, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  size_t next = 0;
  // Each "%" takes the next argument in turn: Fmt("% of %", 3) gives "3 of %".
  for (char c : fmt) {
    if (c == '%' && next < args.size())
      out += args[next++];
    else
      out += c;
  }
  return out;
}

std::string ToText(double v) {
  char buf[64];
  // %g keeps six significant digits: 0.1 gives "0.1", 1e20 gives "1e+20".
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string ToText(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// Only 'a'..'z' and 'A'..'Z' move, by the 32 between the two ASCII cases; every other byte, UTF-8
// ones included, stays.
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperChar(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LowerChar(c);
  return r;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

bool StartsWithText(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsWithText(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

std::string TrimControl(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  return std::string(s.substr(b, e - b));
}

namespace {

bool IsAsciiControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
// The second byte of a two-byte UTF-8 sequence C2 80..C2 9F.
bool IsC1Control(std::string_view s, size_t i) {
  // C2 followed by 80..9F encodes U+0080..U+009F; the length check keeps a C2 at the very end from
  // reading past the text.
  return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}
bool IsLayout(unsigned char c) { return c == '\t' || c == '\r' || c == '\n'; }
bool NeedsEscape(std::string_view s, size_t i, bool keepLayout) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (IsAsciiControl(c)) return !(keepLayout && IsLayout(c));
  return IsC1Control(s, i);
}
void AppendHex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[c >> 4];
  out += kDigits[c & 0x0F];
}

}  // namespace

std::string Abbreviated(std::string_view s, std::size_t shown) {
  if (s.size() <= shown) return std::string(s);
  std::size_t cut = shown;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // a continuation byte
  return Fmt("%\xE2\x80\xA6 (% bytes)", s.substr(0, cut), s.size());
}

std::string EscapeControlChars(std::string_view s, bool keepLayout) {
  size_t first = 0;
  while (first < s.size() && !NeedsEscape(s, first, keepLayout)) ++first;
  if (first == s.size()) return std::string(s);  // the usual case: nothing to escape
  // The bytes before the first escape are copied whole, and the loop resumes from there.
  std::string out(s.substr(0, first));
  out.reserve(s.size() + 16);
  for (size_t i = first; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!NeedsEscape(s, i, keepLayout)) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (IsAsciiControl(c)) {
      out += "\\x";
      AppendHex(out, c);
    } else {  // a UTF-8 control
      out += "\\u00";
      AppendHex(out, static_cast<unsigned char>(s[++i]));
    }
  }
  return out;
}

std::vector<std::string> SplitText(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    // i == s.size() closes the last piece, so "a,,b" gives "a", "", "b" and an empty text gives
    // one empty piece.
    if (i == s.size() || s[i] == sep) {
      parts.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace norv
