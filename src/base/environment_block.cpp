/*
 * Reads environment blocks into entries and merges given entries over inherited ones, so each name
 * keeps one entry, the given one, moved to the end.
 */
#include "base/environment_block.h"

#include <algorithm>

#include "base/text.h"

namespace norv {

std::vector<std::string> EnvironmentEntries(std::string_view block) {
  std::vector<std::string> entries;
  for (const std::string& entry : SplitText(block, '\0'))
    if (!entry.empty()) entries.push_back(entry);
  return entries;
}

std::string_view EnvironmentEntryName(std::string_view entry) {
  // The search starts at index 1, so a leading '=' stays in the name; an entry of one character or
  // none is all name.
  size_t eq = entry.size() > 1 ? entry.find('=', 1) : std::string_view::npos;
  return entry.substr(0, eq);
}

std::vector<std::string> MergeEnvironment(std::vector<std::string> inherited,
                                          const std::vector<std::string>& given, bool ignoreCase) {
  for (const std::string& entry : given) {
    std::string_view name = EnvironmentEntryName(entry);
    std::erase_if(inherited, [&](const std::string& old) {
      std::string_view oldName = EnvironmentEntryName(old);
      return ignoreCase ? SameText(oldName, name) : oldName == name;
    });
    inherited.push_back(entry);
  }
  return inherited;
}

}  // namespace norv
