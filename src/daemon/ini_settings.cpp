/*
 * Reads and writes published settings objects as INI text. ReadIniSettings walks the lines, notes
 * whether the current "[section]" is the wanted one (ASCII case ignored) and sends each line
 * inside it through ReadLine and StoreValue, which parse by the property's kind. Values that fit
 * no form leave the field as it was and are added to the optional rejected list. WriteIniSettings
 * writes one section holding every property, lines ended by "\r\n", and IniUnwritableProperty
 * finds the first string value this format could not read back unchanged.
 */
#include "daemon/ini_settings.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "daemon/json_settings_reader.h"
#include "daemon/json_settings_writer.h"
#include "base/text.h"

namespace norv {

namespace {

constexpr std::string_view kEol = "\r\n";

// Only spaces and tabs are trimmed, not other whitespace.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be the number: " 42 " passes, while "42x", "" and values outside
// int32 (from_chars' range error) fail.
bool ParseInt32(std::string_view s, std::int32_t& value) {
  s = TrimBlanks(s);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

// No trimming here. Unsigned from_chars accepts no sign, so "-1" fails.
bool ParseUint32(std::string_view s, std::uint32_t& value) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

/// The name of a "[name]" line, or false when `line` is no section header.
bool SectionOf(std::string_view line, std::string_view& name) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() != '[') return false;
  std::size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  // Text after "]" is ignored, so "[Main] ; note" names Main; "[]" gives an empty name.
  name = TrimBlanks(line.substr(1, close - 1));
  return true;
}

bool ParseEnum(const TPropInfo& prop, std::string_view value, std::uint8_t& ordinal) {
  if (!prop.Enum) return false;
  int found = prop.Enum->Find(value);
  std::int32_t number = -1;
  // A name match wins; only when no name matches is a number taken as an ordinal, and only inside
  // the names' range. Example: "2" picks the third name unless a name is "2".
  if (found < 0 && ParseInt32(value, number) && number >= 0 && std::size_t(number) < prop.Enum->Names.size())
    found = number;
  // The field is one byte, so ordinals above 255 are refused.
  if (found < 0 || found > 255) return false;
  ordinal = static_cast<std::uint8_t>(found);
  return true;
}

/// Notes one element of a list that was skipped, the others being kept.
void RejectItem(std::vector<TRejectedValue>* rejected, const TPropInfo& prop, std::string_view item) {
  // Element rejects pass true as a third field; whole-value rejects in ReadLine pass only two.
  if (rejected) rejected->push_back({prop.Name, std::string(item), true});
}

std::uint32_t ParseSetNames(const TPropInfo& prop, std::string_view value, std::vector<TRejectedValue>* rejected) {
  const TEnumInfo& info = *prop.Enum;
  std::uint32_t bits = 0;
  for (const std::string& piece : SplitText(value, ',')) {
    std::string_view name = TrimBlanks(piece);
    int ordinal = info.Find(name);
    // "*" sets every bit of the enum. Names with ordinal 32 or more cannot fit the 32-bit field
    // and are rejected like unknown names. Example: with names A, B, C, "A, C" gives bits 101,
    // that is 5.
    if (name == "*")
      bits |= info.AllBits();
    else if (ordinal >= 0 && ordinal < 32)
      bits |= std::uint32_t(1) << ordinal;
    else
      RejectItem(rejected, prop, name);
  }
  return bits;
}

/// False when a JSON array is no valid JSON; the property then keeps its value.
bool StoreSet(TPublished& object, const TPropInfo& prop, std::string_view value, std::vector<TRejectedValue>* rejected) {
  std::uint32_t& field = object.FieldOf<std::uint32_t>(prop);
  // The forms are tried in this order: JSON array, empty (no bits), a plain unsigned number taken
  // as raw bits, then comma-separated names. Without enum info, non-numeric text leaves the field
  // unchanged yet returns true.
  if (!value.empty() && value.front() == '[') {
    return ReadJsonValue(object, prop, value, rejected);
  } else if (value.empty()) {
    field = 0;
  } else if (std::uint32_t bits = 0; ParseUint32(value, bits)) {
    field = bits;
  } else if (prop.Enum) {
    field = ParseSetNames(prop, value, rejected);
  }
  return true;
}

void StoreIntegerArray(TPublished& object, const TPropInfo& prop, std::string_view value,
                       std::vector<TRejectedValue>* rejected) {
  std::vector<std::int32_t> items;
  if (!value.empty()) {
    for (const std::string& piece : SplitText(value, ',')) {
      std::int32_t number = 0;
      // Bad elements are skipped one by one: "1, x, 3" stores {1, 3} and rejects "x".
      if (ParseInt32(piece, number))
        items.push_back(number);
      else
        RejectItem(rejected, prop, TrimBlanks(piece));
    }
  }
  object.FieldOf<std::vector<std::int32_t>>(prop) = std::move(items);
}

/// False when the value fits none of the forms of its kind; the property
/// then keeps its value. List elements that fit no form are skipped alone and
/// go to `rejected`.
bool StoreValue(TPublished& object, const TPropInfo& prop, std::string_view value,
                std::vector<TRejectedValue>* rejected) {
  bool isJsonArray = !value.empty() && value.front() == '[';
  switch (prop.Kind) {
    case TPropKind::String:
      // The trimmed text is stored as it is; quotes are not removed.
      object.FieldOf<std::string>(prop) = std::string(value);
      return true;
    case TPropKind::Integer: {
      std::int32_t number = 0;
      if (!ParseInt32(value, number)) return false;
      object.FieldOf<std::int32_t>(prop) = number;
      return true;
    }
    case TPropKind::Boolean:
      // Accepts "1", "0", "true" and "false" (ASCII case ignored); "yes" fits no form.
      if (value == "1" || SameText(value, "true")) object.FieldOf<bool>(prop) = true;
      else if (value == "0" || SameText(value, "false")) object.FieldOf<bool>(prop) = false;
      else return false;
      return true;
    case TPropKind::Enum: {
      std::uint8_t ordinal = 0;
      if (!ParseEnum(prop, value, ordinal)) return false;
      object.FieldOf<std::uint8_t>(prop) = ordinal;
      return true;
    }
    case TPropKind::Set:
      return StoreSet(object, prop, value, rejected);
    case TPropKind::StringArray:
      if (isJsonArray) return ReadJsonValue(object, prop, value, rejected);
      // Text that is no JSON array becomes one element: commas are not split, so "a,b" is a single
      // item.
      object.FieldOf<std::vector<std::string>>(prop) =
          value.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(value)};
      return true;
    case TPropKind::IntegerArray:
      if (isJsonArray) return ReadJsonValue(object, prop, value, rejected);
      StoreIntegerArray(object, prop, value, rejected);
      return true;
  }
  // Reached only for a kind the switch does not list, which then counts as not fitting.
  return false;
}

void ReadLine(TPublished& object, std::string_view line, std::vector<TRejectedValue>* rejected) {
  line = TrimBlanks(line);
  // Comments start only at the beginning of a line. Lines without "=" and unknown keys are dropped
  // without a note in rejected.
  if (line.empty() || line.front() == ';' || line.front() == '#') return;
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const TPropInfo* prop = object.FindProperty(TrimBlanks(line.substr(0, eq)));
  if (!prop) return;
  std::string_view value = TrimBlanks(line.substr(eq + 1));
  if (!StoreValue(object, *prop, value, rejected) && rejected) rejected->push_back({prop->Name, std::string(value)});
}

std::string SetIniText(const TEnumInfo& info, std::uint32_t bits) {
  std::uint32_t all = info.AllBits();
  // When every named bit is set, "*" is written, which ParseSetNames reads back as all bits. The
  // all != 0 test stops an enum without names from turning every value into "*".
  if (all != 0 && (bits & all) == all) return "*";
  std::string text;
  // Bits past the names or past bit 31 are left out of the text.
  for (std::size_t i = 0; i < info.Names.size() && i < 32; ++i) {
    if (!(bits & (std::uint32_t(1) << i))) continue;
    if (!text.empty()) text += ',';
    text += info.Names[i];
  }
  return text;
}

std::string IniValueText(const TPublished& object, const TPropInfo& prop) {
  switch (prop.Kind) {
    case TPropKind::String:
      return object.FieldOf<std::string>(prop);
    case TPropKind::Integer:
    case TPropKind::Boolean:
      return object.ValueText(prop);
    case TPropKind::Enum: {
      std::uint8_t ordinal = object.FieldOf<std::uint8_t>(prop);
      if (prop.Enum && ordinal < prop.Enum->Names.size()) return std::string(prop.Enum->Names[ordinal]);
      // An ordinal outside the names is written as a number, which ParseEnum reads back as an
      // ordinal.
      return ToText(unsigned(ordinal));
    }
    case TPropKind::Set:
      if (!prop.Enum) return object.ValueText(prop);
      return SetIniText(*prop.Enum, object.FieldOf<std::uint32_t>(prop));
    case TPropKind::StringArray: {
      // Arrays are written as JSON arrays, so reading them back goes through ReadJsonValue and
      // commas inside strings survive.
      std::string text = "[";
      for (const std::string& item : object.FieldOf<std::vector<std::string>>(prop)) {
        if (text.size() > 1) text += ", ";
        text += JsonQuoted(item);
      }
      return text + "]";
    }
    case TPropKind::IntegerArray: {
      std::string text = "[";
      for (std::int32_t item : object.FieldOf<std::vector<std::int32_t>>(prop)) {
        if (text.size() > 1) text += ", ";
        text += ToText(item);
      }
      return text + "]";
    }
  }
  return {};
}

}  // namespace

bool ReadIniSettings(TPublished& object, std::string_view text, std::string_view section,
                     std::vector<TRejectedValue>* rejected) {
  // An empty section name never matches, so nothing is read.
  if (section.empty()) return false;
  bool found = false;
  bool inSection = false;
  for (const std::string& rawLine : SplitText(text, '\n')) {
    std::string_view line = rawLine;
    // Dropping the "\r" lets CRLF files parse like LF ones.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view name;
    if (SectionOf(line, name)) {
      // A section that appears twice is read again, later values overwriting earlier ones; key
      // lines before the first header are ignored.
      inSection = SameText(name, section);
      found = found || inSection;
    } else if (inSection) {
      ReadLine(object, line, rejected);
    }
  }
  // True when the header appeared, even if no key under it was read.
  return found;
}

std::string WriteIniSettings(const TPublished& object, std::string_view section) {
  std::string text = "[";
  text += section;
  text += ']';
  text += kEol;
  // Every property is written, defaults included, in table order.
  for (const TPropInfo& prop : object.Properties()) {
    text += prop.Name;
    text += '=';
    text += IniValueText(object, prop);
    text += kEol;
  }
  return text;
}

std::string_view IniUnwritableProperty(const TPublished& object) {
  for (const TPropInfo& prop : object.Properties()) {
    if (prop.Kind != TPropKind::String) continue;
    const std::string& value = object.FieldOf<std::string>(prop);
    // A CR or LF would split the line, and leading or trailing blanks are trimmed on reading, so
    // such a value cannot come back unchanged; an empty view means every string fits.
    if (value.find_first_of("\r\n") != std::string::npos || TrimBlanks(value).size() != value.size())
      return prop.Name;
  }
  return {};
}

}  // namespace norv
