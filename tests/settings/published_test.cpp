/*
 * Checks the property table that settings classes publish. GetPropertyText turns a value into text
 * by kind, finding names regardless of case but never by prefix. Derived tables list the parent's
 * properties first. TEnumInfo builds display names and looks up ordinals by full or short name.
 */
#include <gtest/gtest.h>

#include "daemon/published.h"
#include "settings/sample_settings.h"

namespace norv::test {
namespace {

TEST(PublishedTest, ValueTextPerKind) {
  TSampleSettings s;
  s.Name = "web 1";
  s.Count = -12;
  s.Enabled = true;
  s.Color = cBlue;
  s.Flags = (1u << fAlpha) | (1u << fGamma);
  s.Items = {"a"};
  s.Codes = {1};
  struct TCase {
    const char* Name;
    const char* Text;
  };
  // Names match in any case. Enabled gives 1 or 0, Color gives its ordinal (cBlue is 2), Flags
  // gives the bitmask (5), and array kinds give empty text.
  const TCase cases[] = {{"Name", "web 1"}, {"count", "-12"}, {"ENABLED", "1"}, {"Color", "2"},
                         {"Flags", "5"},    {"Items", ""},    {"Codes", ""}};
  for (const TCase& c : cases) {
    std::string text = "unchanged";
    ASSERT_TRUE(s.GetPropertyText(c.Name, text)) << c.Name;
    EXPECT_EQ(text, c.Text) << c.Name;
  }
  s.Enabled = false;
  std::string text;
  ASSERT_TRUE(s.GetPropertyText("Enabled", text));
  EXPECT_EQ(text, "0");
}

TEST(PublishedTest, UnknownNameIsNoProperty) {
  TSampleSettings s;
  std::string text = "unchanged";
  EXPECT_FALSE(s.GetPropertyText("Nam", text));
  EXPECT_FALSE(s.GetPropertyText("Names", text));
  EXPECT_FALSE(s.GetPropertyText("", text));
  // A failed lookup returns false and leaves the output text untouched.
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(s.FindProperty("FileName"), nullptr);  // fields that are no keys stay hidden
}

TEST(PublishedTest, ParentPropertiesComeFirst) {
  TLoggedSettings s;
  std::vector<std::string_view> names;
  for (const TPropInfo& p : s.Properties()) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"Name", "Count", "Enabled", "Color", "Flags", "Items", "Codes",
                                                  "Log"}));
}

TEST(PublishedTest, EnumerationNames) {
  // DisplayName drops a leading run of lowercase letters only when an uppercase letter follows. A
  // name that starts uppercase or is all lowercase stays whole.
  EXPECT_EQ(TEnumInfo::DisplayName("llError"), "Error");
  EXPECT_EQ(TEnumInfo::DisplayName("soReplaceEnv"), "ReplaceEnv");
  EXPECT_EQ(TEnumInfo::DisplayName("Plain"), "Plain");
  EXPECT_EQ(TEnumInfo::DisplayName("lower"), "lower");
  struct TCase {
    const char* Name;
    int Ordinal;
  };
  // "cred" and "Red" are found while "CRED" and "red" are not. The empty name and the bare prefix
  // "c" give -1.
  const TCase cases[] = {{"cRed", cRed}, {"CRED", -1},   {"cred", cRed}, {"Red", cRed},
                         {"red", -1},    {"Green", cGreen}, {"", -1},     {"c", -1}};
  for (const TCase& c : cases) EXPECT_EQ(ColorInfo.Find(c.Name), c.Ordinal) << c.Name;
  // AllBits has one bit per name, so three colors give 7.
  EXPECT_EQ(ColorInfo.AllBits(), 7u);
  EXPECT_EQ(LogLevelInfo.AllBits(), LogAllLevels);
  EXPECT_EQ(LogLevelInfo.Find("DomainError"), llDomainError);
}

}  // namespace
}  // namespace norv::test
