// Texts shared by the status files (the HTML page, the JSON status and the
// metrics text): times and text made safe for formats that need valid UTF-8.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace norv {

/// `text` with every byte that is not part of a well-formed UTF-8 sequence
/// (a cut character, a stray byte, an overlong form, a surrogate) replaced
/// by U+FFFD.
std::string ValidUtf8(std::string_view text);
/// True when `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

/// `t` in local time as "YYYY-MM-DD hh:mm:ss".
std::string LocalDateTimeText(std::time_t t);
/// `t` in local time as ISO 8601 with the offset from UTC:
/// "YYYY-MM-DDThh:mm:ss+hh:mm".
std::string Iso8601LocalText(std::time_t t);

}  // namespace norv
