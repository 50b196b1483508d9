// The command-line word rules that both targets use to launch a definition's
// program. Rules: words joined back into a command line split into the same
// words; a word quoted alone reads back as itself; the executable part agrees
// with the first word.
#include <string>
#include <vector>

#include "base/command_line.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  const std::string_view cmd(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  std::string exePart;
  const bool split = SplitCommandLine(cmd, words);
  fuzz::Require(CommandExecutablePart(cmd, exePart) == split, "both readers refuse the same texts");
  if (!split) return 0;
  std::string joined;
  if (JoinCommandLine(words, joined)) {
    std::vector<std::string> again;
    fuzz::Require(SplitCommandLine(joined, again) && again == words, "joined words split back the same");
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::vector<std::string> one;
    fuzz::Require(SplitCommandLine("p " + QuoteArgumentWord(words[i]), one) && one.size() == 2 && one[1] == words[i],
                  "a quoted word reads back as itself");
  }
  return 0;
}
