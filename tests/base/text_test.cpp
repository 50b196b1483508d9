/*
 * Checks the text helpers: Fmt puts each argument in the next % and leaves any % without an
 * argument as it is, the case helpers fold ASCII letters only, EscapeControlChars writes control
 * characters as escapes (optionally keeping tabs and line ends), and exception texts go through
 * the same escaping.
 */
#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "base/text.h"

namespace norv {
namespace {

TEST(TextTest, FormatFillsPlaceholdersInOrder) {
  EXPECT_EQ(Fmt("DoStart % Exec returned % but expected %", "web", 0, 1),
            "DoStart web Exec returned 0 but expected 1");
  EXPECT_EQ(Fmt("no args %"), "no args %");
  EXPECT_EQ(Fmt("% and %", "one"), "one and %");
}

TEST(TextTest, CaseRulesAreAsciiOnly) {
  EXPECT_TRUE(SameText("ServiceName", "SERVICENAME"));
  EXPECT_FALSE(SameText("Name", "Names"));
  EXPECT_TRUE(StartsWithText("verbosity", "VERB"));
  // The bytes of a multi-byte UTF-8 character pass unchanged, so only ASCII letters change case.
  EXPECT_EQ(UpperCase("web-\xc3\xa9"), "WEB-\xc3\xa9");
  EXPECT_EQ(TrimControl(" \t/console\r\n"), "/console");
}

TEST(TextTest, EscapeMakesEveryControlCharacterVisible) {
  using namespace std::string_literals;
  struct {
    std::string In;
    std::string All;     // everything escaped
    std::string Layout;  // tabs and line ends kept
  } cases[] = {
      {"plain C:\\dir caf\xc3\xa9", "plain C:\\dir caf\xc3\xa9", "plain C:\\dir caf\xc3\xa9"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td", "a\nb\r\nc\td"},
      {"cut\0here"s, "cut\\x00here", "cut\\x00here"},
      {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F", "\\x1B[31mred\\x7F"},
      {"next\xc2\x85line \xc2\xa0nbsp", "next\\u0085line \xc2\xa0nbsp", "next\\u0085line \xc2\xa0nbsp"},
      {"end\xc2", "end\xc2", "end\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControlChars(c.In), c.All) << c.In;
    EXPECT_EQ(EscapeControlChars(c.In, true), c.Layout) << c.In;
    EXPECT_EQ(EscapeControlChars(c.All), c.All) << "escaping twice changes nothing: " << c.In;
  }
}

TEST(TextTest, ExceptionTextsKeepWhatFollowsANul) {
  using namespace std::string_literals;
  // The three % get "%", the text that starts with a NUL, and "%"; an inserted % is not filled
  // again, and the NUL shows as \x00 with what follows kept.
  ESupervisor e(Fmt("Expand: unknown %%%", "%", "\0Y=50"s, "%"));
  EXPECT_STREQ(e.what(), "Expand: unknown %\\x00Y=50%");
  EXPECT_EQ(ESupervisor("two\nlines").Message(), "two\\nlines");
}

}  // namespace
}  // namespace norv
