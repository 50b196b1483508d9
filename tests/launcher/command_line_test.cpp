/*
 * Tests the command-line helpers. SplitCommandLine cuts a line into words under the Windows
 * quoting rules, and JoinCommandLine builds a line that splits back into the given words.
 * QuoteArgumentWord quotes one word, and CommandExecutablePart extracts the program part. The
 * helpers that return false on failure leave their output empty.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

using Words = std::vector<std::string>;

// A line and the words it must split into.
struct SplitCase {
  const char* Line;
  Words Expected;
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  // The cases cover backslashes and quotes: backslashes are literal unless a quote follows them.
  // In prog a\\"b c" the two backslashes become one and the quote opens a span, giving a\b c. A
  // doubled quote inside quotes is a literal quote. An unclosed quote after the program runs to
  // the end, and an empty line yields one empty word.
  const SplitCase cases[] = {
      {"prog", {"prog"}},
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" arg", {"C:\\Program Files\\x.exe", "arg"}},
      {"\"/opt/my dir/prog\" \"two words\" x", {"/opt/my dir/prog", "two words", "x"}},
      {"prog \"\" end", {"prog", "", "end"}},
      {"prog a\\\"b", {"prog", "a\"b"}},
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},
      {"prog C:\\dir\\ x", {"prog", "C:\\dir\\", "x"}},
      {"prog \"a \"\"quoted\"\" word\"", {"prog", "a \"quoted\" word"}},
      {"prog \"runs to the end", {"prog", "runs to the end"}},
      {"prog ab\"c d\"e", {"prog", "abc de"}},
      {"prog   ", {"prog"}},
      {"", {""}},
  };
  for (const SplitCase& c : cases) {
    Words words;
    EXPECT_TRUE(SplitCommandLine(c.Line, words)) << c.Line;
    EXPECT_EQ(words, c.Expected) << c.Line;
  }
}

TEST(SplitCommandLine, RefusesAnUnclosedLeadingQuote) {
  Words words{"old"};
  // An unclosed quote around the program name itself is refused, and the previous contents of
  // words are discarded.
  EXPECT_FALSE(SplitCommandLine("\"C:\\Program Files\\x.exe arg", words));
  EXPECT_TRUE(words.empty());
}

// Whatever a word holds, the joined line splits back into the same words.
TEST(JoinCommandLine, SplitsBackIntoTheSameWords) {
  // These words hold tabs, shell characters, UTF-8 text, lone quotes and runs of backslashes
  // before quotes. Each case checks the join against the split rules above.
  const Words cases[] = {
      {"prog"},
      {"/opt/my dir/prog", "two words", ""},
      {"prog", "a\"b", "\"", "\\\"", "a\\", "a\\\\", "\\\\\"x\\"},
      {"C:\\tools\\y.exe", "C:\\dir\\", "C:\\my dir\\", "say \"hi\" -x"},
      {"prog", "\t", "a\tb", "& | ; > $x `id`", "\xE6\x97\xA5\xE6\x9C\xAC \xD0\xB6"},
      {"prog", "\"\"", "\"a \"\"quoted\"\" word\""},
  };
  for (const Words& words : cases) {
    std::string line;
    ASSERT_TRUE(JoinCommandLine(words, line)) << words[0];
    Words back;
    EXPECT_TRUE(SplitCommandLine(line, back)) << line;
    EXPECT_EQ(back, words) << line;
  }
  EXPECT_EQ(QuoteArgumentWord("plain"), "plain");
  EXPECT_EQ(QuoteArgumentWord("a b\\"), "\"a b\\\\\"");
  // A program name cannot hold a quote, and there must be one.
  std::string line = "old";
  // The output is cleared on refusal. An empty word list and an empty program name are refused
  // too.
  EXPECT_FALSE(JoinCommandLine({"pr\"og", "x"}, line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(JoinCommandLine({}, line));
  EXPECT_FALSE(JoinCommandLine({""}, line));
}

TEST(CommandExecutablePart, IsTheQuotedTextOrTheFirstWord) {
  std::string part;
  EXPECT_TRUE(CommandExecutablePart("\"C:\\Program Files\\x.exe\" arg", part));
  EXPECT_EQ(part, "C:\\Program Files\\x.exe");
  EXPECT_TRUE(CommandExecutablePart("C:\\tools\\y.exe -v", part));
  EXPECT_EQ(part, "C:\\tools\\y.exe");
  EXPECT_TRUE(CommandExecutablePart("prog", part));
  EXPECT_EQ(part, "prog");
  // With an unclosed quote the call fails and part is left empty.
  EXPECT_FALSE(CommandExecutablePart("\"unclosed arg", part));
  EXPECT_EQ(part, "");
}

}  // namespace
}  // namespace norv
