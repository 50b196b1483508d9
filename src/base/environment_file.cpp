/*
 * Parses environment file text line by line into "NAME=VALUE" entries. It trims blanks and a
 * trailing carriage return, skips empty and comment lines, and drops an optional export prefix.
 * Each line then passes a name check and ReadValue. The first fault throws with the file name and
 * line number only.
 */
#include "base/environment_file.h"

#include "base/exceptions.h"

namespace norv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool IsVariableName(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The value after '=': quoted or bare. Returns "" when fine, otherwise what
// is wrong (never the value).
const char* ReadValue(std::string_view raw, std::string& value) {
  raw = TrimBlanks(raw);
  if (raw.empty() || (raw.front() != '"' && raw.front() != '\'')) {
    // A bare value is taken whole after trimming, including inner blanks and any '#'; an empty
    // value is allowed.
    value.assign(raw);
    return "";
  }
  const char quote = raw.front();
  std::size_t i = 1;
  for (; i < raw.size() && raw[i] != quote; ++i) {
    // In double quotes a backslash is dropped and the character after it is kept as it is, even a
    // quote; single quotes take everything up to the next single quote.
    if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value += raw[i];
  }
  if (i >= raw.size()) return "the quote is not closed";
  if (!TrimBlanks(raw.substr(i + 1)).empty()) return "text follows the closing quote";
  return "";
}

}  // namespace

std::vector<std::string> ParseEnvironmentFile(std::string_view text, const std::string& fileName) {
  std::vector<std::string> entries;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    std::size_t end = text.find('\n');
    std::string_view line = TrimBlanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    auto fail = [&](std::string_view what) {
      throw ESupervisor(Fmt("EnvironmentFile % line %: %", fileName, lineNumber, what));
    };
    if (line.find('\0') != std::string_view::npos) fail("holds a NUL character");
    // The export prefix is dropped only when a blank follows it, so a line such as "export=1"
    // still reads export as the name.
    if (line.starts_with("export") && line.size() > 6 && IsBlank(line[6])) line = TrimBlanks(line.substr(7));
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) fail("not NAME=VALUE");
    std::string_view name = TrimBlanks(line.substr(0, equals));
    // A name that is no variable name may be a value written by mistake.
    if (!IsVariableName(name)) fail("the name is not a variable name (letters, digits, '_')");
    std::string value;
    if (const char* wrong = ReadValue(line.substr(equals + 1), value); *wrong) fail(Fmt("%: %", name, wrong));
    entries.push_back(std::string(name) + "=" + value);
  }
  return entries;
}

}  // namespace norv
