// Reads a tolerant JSON text (comments, trailing commas) into the published
// properties of an object, storing each value as soon as it is read.
#pragma once

#include <string_view>

#include "daemon/published.h"

namespace norv {

/// Reads the JSON object `text` into `object`. Keys are matched to property
/// names ignoring ASCII case; unknown keys are skipped with their values.
///
/// A value of the wrong JSON type for its property (a number for a string, a
/// fraction or an out-of-range number for an integer, null, an object, an
/// unknown enumeration name...) is skipped: the property keeps the value it
/// had. Inside an array, each element of the wrong type is skipped alone. An
/// array is stored when its closing bracket is read.
///
/// Returns true when the whole text was one JSON object without a syntax
/// error; on false, the properties read before the error keep their new
/// values. An empty text is false.
bool ReadJsonSettings(TPublished& object, std::string_view text);

/// Reads one JSON value (such as an array written on an INI line) into
/// `prop` of `object`, with the same rules. True when `text` was valid JSON.
bool ReadJsonValue(TPublished& object, const TPropInfo& prop, std::string_view text);

}  // namespace norv
