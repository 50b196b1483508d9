// Environment blocks as the launcher builds them from a definition's entries
// and the supervisor's own environment. Rules: every given entry is in the
// result with its value; no name appears twice unless it did in what was
// inherited; reading a block is the same with or without its last NUL.
#include <algorithm>
#include <string>
#include <vector>

#include "base/environment_block.h"
#include "base/text.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace norv;

bool SameName(std::string_view a, std::string_view b, bool ignoreCase) {
  return ignoreCase ? SameText(a, b) : a == b;
}

void Check(const std::vector<std::string>& inherited, const std::vector<std::string>& given, bool ignoreCase) {
  const std::vector<std::string> merged = MergeEnvironment(inherited, given, ignoreCase);
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string_view name = EnvironmentEntryName(given[i]);
    // The last given entry of a name is the one the program sees.
    bool lastOfName = true;
    for (std::size_t j = i + 1; j < given.size(); ++j)
      lastOfName = lastOfName && !SameName(EnvironmentEntryName(given[j]), name, ignoreCase);
    if (!lastOfName) continue;
    fuzz::Require(std::find(merged.begin(), merged.end(), given[i]) != merged.end(), "a given entry is kept");
    std::size_t named = std::count_if(merged.begin(), merged.end(), [&](const std::string& e) {
      return SameName(EnvironmentEntryName(e), name, ignoreCase);
    });
    fuzz::Require(named == 1, "a given name appears once");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TFuzzInput input(data, size);
  const std::string_view inheritedBlock = input.Next();
  const std::string_view givenBlock = input.Rest();
  std::vector<std::string> inherited = EnvironmentEntries(inheritedBlock);
  const std::vector<std::string> given = EnvironmentEntries(givenBlock);
  std::string closed(givenBlock);
  closed += '\0';
  fuzz::Require(EnvironmentEntries(closed) == given, "a final NUL changes nothing");
  for (const std::string& entry : given) fuzz::Require(!entry.empty(), "no empty entry");
  // The inherited environment of a process never holds a name twice.
  std::vector<std::string> unique;
  for (const std::string& e : inherited)
    if (std::none_of(unique.begin(), unique.end(), [&](const std::string& u) {
          return SameText(EnvironmentEntryName(u), EnvironmentEntryName(e));
        }))
      unique.push_back(e);
  Check(unique, given, true);
  Check(unique, given, false);
  return 0;
}
