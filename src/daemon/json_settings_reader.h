// Reads a tolerant JSON text (comments, trailing commas) into the published
// properties of an object, storing each value as soon as it is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/published.h"

namespace norv {

/// A value a reader skipped because it does not fit its property.
struct TRejectedValue {
  std::string_view Key;  ///< the property's name
  std::string Value;     ///< the value as written: JSON text, or the INI value
  bool Item = false;     ///< one element of a list, skipped alone; the rest was kept
};

/// What went wrong while reading a settings text; empty when nothing did.
struct TSettingsReadReport {
  /// Where JSON reading stopped (1-based, column in bytes), with the reader's
  /// explanation; Line is 0 when the text was valid JSON or not tried.
  std::size_t Line = 0;
  std::size_t Column = 0;
  std::string Error;
  /// Values of known keys, and elements of their lists, that were skipped
  /// (wrong type, out of range, unknown name), in the order read.
  std::vector<TRejectedValue> Rejected;

  bool Rejects(std::string_view key) const;
};

/// Reads the JSON object `text` into `object`. Keys are matched to property
/// names ignoring ASCII case; unknown keys are skipped with their values.
///
/// A value of the wrong JSON type for its property (a number for a string, a
/// fraction or an out-of-range number for an integer, null, an object, an
/// unknown enumeration name...) is skipped: the property keeps the value it
/// had. Inside an array, each element of the wrong type (or an unknown name
/// in a set) is skipped alone. An array is stored when its closing bracket is
/// read.
///
/// Returns true when the whole text was one JSON object without a syntax
/// error; on false, the properties read before the error keep their new
/// values. An empty text is false. `report`, when given, receives the place
/// of a syntax error and the values and list elements skipped because of
/// their type or range.
bool ReadJsonSettings(TPublished& object, std::string_view text, TSettingsReadReport* report = nullptr);

/// Reads one JSON value (such as an array written on an INI line) into
/// `prop` of `object`, with the same rules. True when `text` was valid JSON.
/// `rejected`, when given, receives the elements skipped.
bool ReadJsonValue(TPublished& object, const TPropInfo& prop, std::string_view text,
                   std::vector<TRejectedValue>* rejected = nullptr);

}  // namespace norv
