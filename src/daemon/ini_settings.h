// The INI form of published properties: the fallback format of the settings
// files, kept when a file was read that way.
//
// Reading: lines end with "\n" or "\r\n"; "[name]" starts a section, names
// compared ignoring ASCII case; in the wanted section, "key=value" lines fill
// the properties of the same names (ASCII case ignored), spaces and tabs
// around the key and the value are dropped; lines starting with ";" or "#"
// are comments. Values per kind: strings as they are; integers in decimal;
// booleans 1/0 or true/false; an enumeration by name (as in JSON) or
// ordinal; a set as names separated by commas, "*" for all, a JSON array or
// the bitmask in decimal; arrays as a JSON array (a string array also as one
// bare element, an integer array as numbers separated by commas). A value
// that fits none of these is skipped, as in JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "daemon/json_settings_reader.h"
#include "daemon/published.h"

namespace norv {

/// Reads the section `section` of `text` into `object`. True when the section
/// was found (an empty `section` is never found). `rejected`, when given,
/// receives the values that fit no form (integers, booleans, enumerations, a
/// JSON array that is not valid JSON) and, one by one, the list elements
/// skipped (a number that is none, an unknown set name).
bool ReadIniSettings(TPublished& object, std::string_view text, std::string_view section,
                     std::vector<TRejectedValue>* rejected = nullptr);

/// "[section]" then one "key=value" line per property, each ending with
/// "\r\n". Enumerations as their full name, sets as full names separated by
/// commas ("*" when complete), arrays as a JSON array on one line.
std::string WriteIniSettings(const TPublished& object, std::string_view section);

/// Name of the first property whose value an INI line cannot carry back
/// unchanged (a string holding a line break or starting or ending with a
/// space or tab), or "" when every value can.
std::string_view IniUnwritableProperty(const TPublished& object);

}  // namespace norv
