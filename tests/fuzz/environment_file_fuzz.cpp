// Environment files, whose values are secrets. Rules: a file is either read
// whole or refused with ESupervisor naming the file and a line number; a
// refusal never quotes a line that holds a value; every entry is NAME=VALUE
// with a variable name; each entry, written back with single quotes, reads
// back the same.
#include <string>
#include <vector>

#include "base/environment_file.h"
#include "base/exceptions.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace norv;

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

void CheckEntry(const std::string& entry) {
  const std::size_t equals = entry.find('=');
  fuzz::Require(equals != std::string::npos && equals > 0, "an entry is NAME=VALUE");
  for (std::size_t i = 0; i < equals; ++i) fuzz::Require(IsNameChar(entry[i]), "a name is a variable name");
  fuzz::Require(entry[0] < '0' || entry[0] > '9', "a name does not start with a digit");
  const std::string value = entry.substr(equals + 1);
  if (value.find('\'') != std::string::npos) return;
  const std::string line = entry.substr(0, equals) + "='" + value + "'";
  const std::vector<std::string> again = ParseEnvironmentFile(line, "again.env");
  fuzz::Require(again.size() == 1 && again[0] == entry, "an entry written back with quotes reads the same");
}

void CheckRefusal(const std::string& message, std::string_view text) {
  fuzz::Require(message.rfind("EnvironmentFile fuzz.env line ", 0) == 0, "a refusal names the file and the line");
  // No line that may hold a value is quoted.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.size() - equals < 8) continue;
    fuzz::Require(message.find(line.substr(equals)) == std::string::npos, "a refusal quotes no value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > EnvironmentFileMaxBytes) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  try {
    entries = ParseEnvironmentFile(text, "fuzz.env");
  } catch (const ESupervisor& e) {
    CheckRefusal(e.what(), text);
    return 0;
  }
  for (const std::string& entry : entries) CheckEntry(entry);
  return 0;
}
