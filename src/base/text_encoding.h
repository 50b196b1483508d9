// Encodings of text for the wire: URL query values, Base64, and the
// Windows-1252 code page of notification mails; UTF-8 checks and UTF-16
// decoding for the files read. Portable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norv {

/// ASCII letters, digits, '-', '.' and '_' kept, a space as '+', every other
/// byte as '%' and two upper-case hexadecimal digits.
std::string UrlEncodeQueryValue(std::string_view text);

/// Every byte but ASCII letters, digits, '-', '.', '_' and '~' as '%' and
/// two upper-case hexadecimal digits (a space too): safe in any part of a URL.
std::string PercentEncode(std::string_view text);

/// Standard Base64 with '=' padding, no line breaks.
std::string Base64Encode(std::string_view bytes);

/// UTF-8 text in the Windows-1252 code page; a character the code page does
/// not have, and a byte that is not valid UTF-8, become '?'.
std::string Utf8ToWindows1252(std::string_view text);

/// Byte offset of the first byte of `text` that does not belong to a valid
/// UTF-8 sequence (a stray continuation byte, a cut or overlong sequence, a
/// surrogate, a code point past U+10FFFF); std::string_view::npos when the
/// whole text is valid.
std::size_t FirstInvalidUtf8(std::string_view text);

/// UTF-16 `bytes` (no byte order mark) as UTF-8, in the byte order given. A
/// lone surrogate, and an odd last byte, become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

}  // namespace norv
