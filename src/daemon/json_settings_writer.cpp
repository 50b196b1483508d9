/*
 * Turns an object's property table into JSON text, one property per line, through ValueJson, which
 * picks a rendering by property kind: strings and names go through JsonQuoted, enumerations become
 * one quoted name, sets an array of names, and string arrays one element per line.
 * WriteJsonSettings walks Properties() in table order and, when asked, appends after enumeration
 * and set values a comment listing the admissible names. JsonQuoted and JsonSetText are also
 * available to other code for single values.
 */
#include "daemon/json_settings_writer.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/text.h"

namespace norv {

namespace {

// Every line ends with CR LF, including the last one after the closing brace.
constexpr std::string_view kEol = "\r\n";

/// "\"a\", \"b\"": the names of an enumeration for a comment.
std::string QuotedNames(const TEnumInfo& info) {
  std::string text;
  for (std::size_t i = 0; i < info.Names.size(); ++i) {
    if (i) text += ", ";
    text += JsonQuoted(info.Names[i]);
  }
  return text;
}

// Example: with names {"llError", "llInfo"}, ordinal 1 gives "\"llInfo\"", while ordinal 5 or a
// null info gives the bare number 5.
std::string EnumText(const TEnumInfo* info, std::uint8_t ordinal) {
  // An ordinal without a name (a bad value set by code) stays readable as a number.
  if (!info || ordinal >= info->Names.size()) return ToText(unsigned(ordinal));
  return JsonQuoted(info->Names[ordinal]);
}

std::string StringArrayText(const std::vector<std::string>& items) {
  // An empty list stays on the property's line as []; otherwise each element sits at two tabs and
  // the closing bracket at one tab, under the property.
  if (items.empty()) return "[]";
  std::string text = "[";
  text += kEol;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += "\t\t";
    text += JsonQuoted(items[i]);
    if (i + 1 < items.size()) text += ',';
    text += kEol;
  }
  text += "\t]";
  return text;
}

std::string IntegerArrayText(const std::vector<std::int32_t>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ", ";
    text += ToText(items[i]);
  }
  return text + "]";
}

std::string ValueJson(const TPublished& object, const TPropInfo& prop) {
  switch (prop.Kind) {
    case TPropKind::String:
      return JsonQuoted(object.FieldOf<std::string>(prop));
    case TPropKind::Integer:
      return ToText(object.FieldOf<std::int32_t>(prop));
    case TPropKind::Boolean:
      return object.FieldOf<bool>(prop) ? "true" : "false";
    case TPropKind::Enum:
      return EnumText(prop.Enum, object.FieldOf<std::uint8_t>(prop));
    case TPropKind::Set:
      // A set without a name table is written as its bit mask in decimal.
      if (!prop.Enum) return ToText(object.FieldOf<std::uint32_t>(prop));
      return JsonSetText(*prop.Enum, object.FieldOf<std::uint32_t>(prop));
    case TPropKind::StringArray:
      return StringArrayText(object.FieldOf<std::vector<std::string>>(prop));
    case TPropKind::IntegerArray:
      return IntegerArrayText(object.FieldOf<std::vector<std::int32_t>>(prop));
  }
  // Reached only for a Kind value outside the listed cases.
  return "null";
}

std::string CommentOf(const TPropInfo& prop) {
  if (!prop.Enum) return {};
  if (prop.Kind == TPropKind::Enum) return " // " + QuotedNames(*prop.Enum);
  if (prop.Kind == TPropKind::Set) return " // \"*\" or a set of " + QuotedNames(*prop.Enum);
  return {};
}

}  // namespace

std::string JsonQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonSetText(const TEnumInfo& info, std::uint32_t bits) {
  std::uint32_t all = info.AllBits();
  // all is 0 for an empty name table, so such a set is never written as ["*"]. With three names,
  // bits 7 or 15 give ["*"], because bits beyond the names are masked off; bits 5 give the first
  // and third names.
  if (all != 0 && (bits & all) == all) return "[\"*\"]";
  std::string text = "[";
  bool first = true;
  // A 32-bit mask can hold at most 32 names, so later names are never listed.
  for (std::size_t i = 0; i < info.Names.size() && i < 32; ++i) {
    if (!(bits & (std::uint32_t(1) << i))) continue;
    if (!first) text += ", ";
    text += JsonQuoted(info.Names[i]);
    first = false;
  }
  return text + "]";
}

std::string WriteJsonSettings(const TPublished& object, bool enumComments) {
  const TPropTable& props = object.Properties();
  std::string text = "{";
  text += kEol;
  for (std::size_t i = 0; i < props.size(); ++i) {
    const TPropInfo& prop = props[i];
    text += '\t';
    text += JsonQuoted(prop.Name);
    text += ": ";
    text += ValueJson(object, prop);
    // The comma goes before the comment, so the comment ends the line; the last property gets no
    // comma.
    if (i + 1 < props.size()) text += ',';
    if (enumComments) text += CommentOf(prop);
    text += kEol;
  }
  text += '}';
  text += kEol;
  return text;
}

}  // namespace norv
