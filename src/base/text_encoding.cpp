#include "base/text_encoding.h"

#include <cstdint>

namespace norv {

namespace {

// Code points of the bytes 0x80..0x9F in Windows-1252 (0: unused).
constexpr char32_t Windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char Windows1252Byte(char32_t code) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<char>(code);
  for (unsigned i = 0; i < 32; ++i)
    if (Windows1252High[i] == code && code != 0) return static_cast<char>(0x80 + i);
  return '?';
}

// One UTF-8 sequence at `at`; false (and one byte consumed) when invalid.
bool DecodeUtf8(std::string_view text, size_t& at, char32_t& code) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
  if (extra < 0 || at + extra >= text.size()) {
    ++at;
    return false;
  }
  code = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return false;
    }
    code = (code << 6) | (next & 0x3F);
  }
  at += extra + 1;
  return true;
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size() * 3);
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      result += c;
    } else {
      result += '%';
      result += hex[b >> 4];
      result += hex[b & 15];
    }
  }
  return result;
}

std::string UrlEncodeQueryValue(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size() * 3);
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_') {
      result += c;
    } else if (b == ' ') {
      result += '+';
    } else {
      result += '%';
      result += hex[b >> 4];
      result += hex[b & 15];
    }
  }
  return result;
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string result;
  result.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t block = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) block |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) block |= static_cast<unsigned char>(bytes[i + 2]);
    result += digits[(block >> 18) & 63];
    result += digits[(block >> 12) & 63];
    result += i + 1 < bytes.size() ? digits[(block >> 6) & 63] : '=';
    result += i + 2 < bytes.size() ? digits[block & 63] : '=';
  }
  return result;
}

std::string Utf8ToWindows1252(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    result += DecodeUtf8(text, at, code) ? Windows1252Byte(code) : '?';
  }
  return result;
}

}  // namespace norv
