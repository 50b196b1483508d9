/*
 * Converts text byte by byte: URL and Base64 encoding for output, UTF-8 decoding into
 * Windows-1252, strict UTF-8 validation, and UTF-16 to UTF-8. The decoders move a byte offset
 * along the text, so that an invalid byte costs one position and the scan goes on; AppendUtf8 is
 * the encoder behind the UTF-16 path.
 */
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
  // Below 0x80 and for 0xA0..0xFF the code point is the byte itself; only 0x80..0x9F are looked up
  // in the table, and anything else becomes '?'.
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<char>(code);
  for (unsigned i = 0; i < 32; ++i)
    if (Windows1252High[i] == code && code != 0) return static_cast<char>(0x80 + i);
  return '?';
}

// One UTF-8 sequence at `at`; false (and one byte consumed) when invalid.
bool DecodeUtf8(std::string_view text, size_t& at, char32_t& code) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  // The lead byte's high bits give the count of continuation bytes: 0xxxxxxx 0, 110xxxxx 1,
  // 1110xxxx 2, 11110xxx 3; anything else, a stray continuation byte included, gives -1.
  int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
  // The last byte of the sequence must lie inside the text, so a sequence cut off at the end fails
  // and costs one byte.
  if (extra < 0 || at + extra >= text.size()) {
    ++at;
    return false;
  }
  // The lead keeps its low 6 - extra bits: 5 for two bytes, 4 for three, 3 for four.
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

// Letters, digits and `-._` as they are; a blank as '+' when asked (the
// form encoding of a query value); every other byte as %XX.
std::string EncodeUrlBytes(std::string_view text, bool keepTilde, bool blankAsPlus) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string result;
  // At most three output bytes per input byte.
  result.reserve(text.size() * 3);
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || (keepTilde && b == '~')) {
      result += c;
    } else if (blankAsPlus && b == ' ') {
      result += '+';
    } else {
      // '/' gives "%2F"; a space without blankAsPlus gives "%20".
      result += '%';
      result += hex[b >> 4];
      result += hex[b & 15];
    }
  }
  return result;
}

}  // namespace

std::string PercentEncode(std::string_view text) { return EncodeUrlBytes(text, true, false); }

std::string UrlEncodeQueryValue(std::string_view text) { return EncodeUrlBytes(text, false, true); }

std::string Base64Encode(std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string result;
  // Four digits per started group of three bytes.
  result.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t block = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) block |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) block |= static_cast<unsigned char>(bytes[i + 2]);
    result += digits[(block >> 18) & 63];
    result += digits[(block >> 12) & 63];
    // Missing bytes of the last group become '=': "M" gives "TQ==".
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
    // An invalid byte gives one '?' and the scan moves on by that one byte.
    result += DecodeUtf8(text, at, code) ? Windows1252Byte(code) : '?';
  }
  return result;
}

namespace {

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // Three bytes up to U+FFFF: U+FFFD gives EF BF BD.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at `at`, or 0.
std::size_t ValidUtf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 could only start overlong two-byte forms and F5 up lies past U+10FFFF, so those
  // leads and stray continuation bytes give 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;       // overlong
    else if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;       // overlong
    else if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // The length is checked before any byte past the lead is read; only the second byte has a
  // narrowed range, the rest need only be continuation bytes.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

std::size_t FirstInvalidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = ValidUtf8Length(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  constexpr char32_t kReplacement = 0xFFFD;
  const auto unit = [&](std::size_t at) -> char32_t {
    const auto first = static_cast<unsigned char>(bytes[at]), second = static_cast<unsigned char>(bytes[at + 1]);
    return bigEndian ? (first << 8 | second) : (second << 8 | first);
  };
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    char32_t code = unit(at);
    // A high surrogate is paired only when two more bytes follow and hold a low surrogate: D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (code >= 0xD800 && code <= 0xDBFF && at + 3 < bytes.size()) {
      char32_t low = unit(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    // A surrogate still here was left unpaired and becomes U+FFFD.
    AppendUtf8(out, code >= 0xD800 && code <= 0xDFFF ? kReplacement : code);
  }
  // The loop stops with one byte left over when the byte count is odd.
  if (at < bytes.size()) AppendUtf8(out, kReplacement);
  return out;
}

}  // namespace norv
