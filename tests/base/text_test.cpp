#include <gtest/gtest.h>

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
  EXPECT_EQ(UpperCase("web-\xc3\xa9"), "WEB-\xc3\xa9");
  EXPECT_EQ(TrimControl(" \t/console\r\n"), "/console");
}

}  // namespace
}  // namespace norv
