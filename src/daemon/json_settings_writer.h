// Writes the published properties of an object as human-readable JSON that
// the tolerant reader reads back to the same values.
#pragma once

#include <string>
#include <string_view>

#include "daemon/published.h"

namespace norv {

/// The object's braces on lines of their own, one property per line in
/// declaration order, lines ending with "\r\n", one tab per nesting level.
/// Enumerations are their full value name, sets an array of full names (["*"]
/// when complete); with `enumComments`, their line ends with " // " and the
/// admissible names. Non-empty string arrays hold one element per line.
std::string WriteJsonSettings(const TPublished& object, bool enumComments);

/// `text` as a JSON string literal, quotes included. Bytes from 0x80 up are
/// copied as they are (the text is UTF-8).
std::string JsonQuoted(std::string_view text);

/// The JSON array of the full names in `bits` (["*"] when complete), on one line.
std::string JsonSetText(const TEnumInfo& info, std::uint32_t bits);

}  // namespace norv
