/*
 * Checks ReadJsonSettings, which fills a settings object from relaxed JSON. Comments, trailing
 * commas and keys in any case are allowed. Level sets and enumerations are read from names, and a
 * value of the wrong type is skipped with the default kept. On malformed text it returns false but
 * keeps what was read before the error. Each case starts from a fresh object, so any change can
 * only come from the text.
 */
#include <gtest/gtest.h>

#include "daemon/json_settings_reader.h"
#include "settings/sample_settings.h"

namespace norv::test {
namespace {

TEST(JsonReaderTest, CommentsTrailingCommaAndKeyCase) {
  TSampleSettings s;
  const char* text =
      "/* settings */\n"
      "{\n"
      "  \"name\": \"web\", // the name\n"
      "  \"COUNT\": 12,\n"
      "  \"Items\": [\"a\", \"b\",],\n"
      "}\n";
  // A block comment before the object, a line comment after a value, and trailing commas in both
  // the array and the object are all accepted.
  ASSERT_TRUE(ReadJsonSettings(s, text));
  EXPECT_EQ(s.Name, "web");
  EXPECT_EQ(s.Count, 12);
  EXPECT_EQ(s.Items, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonReaderTest, LogSetNames) {
  struct TCase {
    const char* Value;
    TLogLevels Expected;
  };
  const TCase cases[] = {
      {"[\"*\"]", LogAllLevels},
      {"[\"Error\", \"llException\", \"Nope\"]", LogBit(llError) | LogBit(llException)},
      {"[]", 0},
      {"[\"llerror\", \"LLNEWRUN\", \"error\", \"NewRun\"]", LogBit(llError) | LogBit(llNewRun)},
      {"[\"Nope\", \"*\"]", LogAllLevels},
      {"[3, null, {\"x\": 1}, [\"Error\"], \"Trace\"]", LogBit(llTrace)},
  };
  for (const TCase& c : cases) {
    TLoggedSettings s;
    ASSERT_TRUE(ReadJsonSettings(s, std::string("{\"Log\": ") + c.Value + "}")) << c.Value;
    EXPECT_EQ(s.Log, c.Expected) << c.Value;
  }
}

TEST(JsonReaderTest, EnumerationNames) {
  struct TCase {
    const char* Value;
    std::uint8_t Expected;
  };
  const TCase cases[] = {
      {"\"cBlue\"", cBlue},   {"\"cblue\"", cBlue},  {"\"Blue\"", cBlue},
      {"\"blue\"", cGreen},   // lower-case: full names only; "blue" is none of them
      {"\"BLUE\"", cGreen},   // display names compare exactly
      {"\"Purple\"", cGreen}, {"2", cGreen},
  };
  for (const TCase& c : cases) {
    TSampleSettings s;
    ASSERT_TRUE(ReadJsonSettings(s, std::string("{\"Color\": ") + c.Value + "}")) << c.Value;
    EXPECT_EQ(s.Color, c.Expected) << c.Value;
  }
}

// Values of the wrong JSON type are skipped: the default stays, the rest of
// the object is still read.
TEST(JsonReaderTest, WrongTypedValuesKeepDefaults) {
  const char* values[] = {
      "{\"Name\": 5}",       "{\"Name\": null}",         "{\"Name\": [\"x\"]}",      "{\"Name\": {\"a\": \"b\"}}",
      "{\"Count\": \"12\"}", "{\"Count\": 1.5}",         "{\"Count\": 2147483648}",  "{\"Count\": -2147483649}",
      "{\"Count\": 1e3}",    "{\"Count\": true}",        "{\"Enabled\": 1}",         "{\"Enabled\": \"true\"}",
      "{\"Color\": 1}",      "{\"Color\": [\"cRed\"]}",  "{\"Flags\": \"fAlpha\"}", "{\"Flags\": 3}",
      "{\"Items\": \"a\"}",  "{\"Codes\": 4}",           "{\"Codes\": {}}",          "{\"Items\": null}",
  };
  for (const char* v : values) {
    TSampleSettings s;
    std::string text = std::string(v);
    // Two more pairs are added before the closing brace, so reading must go on past the bad value.
    // Comparing the saved text with a fresh object's text then shows that no field changed.
    text.insert(text.size() - 1, ", \"Name2\": 1, \"Last\": \"x\"");
    ASSERT_TRUE(ReadJsonSettings(s, text)) << v;
    TSampleSettings fresh;
    EXPECT_EQ(s.ToJsonText(), fresh.ToJsonText()) << v;
  }
}

TEST(JsonReaderTest, WrongTypedArrayElementsAreSkippedAlone) {
  TSampleSettings s;
  ASSERT_TRUE(ReadJsonSettings(s, "{\"Items\": [\"a\", 1, null, [\"b\"], {\"c\": \"d\"}, \"e\"],"
                                  " \"Codes\": [1, \"2\", 3.5, 4, 99999999999, -7]}"));
  EXPECT_EQ(s.Items, (std::vector<std::string>{"a", "e"}));
  EXPECT_EQ(s.Codes, (std::vector<std::int32_t>{1, 4, -7}));
}

TEST(JsonReaderTest, LimitsOfIntegers) {
  TSampleSettings s;
  // The exact int32 limits are accepted, and -0 is read as 0.
  ASSERT_TRUE(ReadJsonSettings(s, "{\"Count\": -2147483648, \"Codes\": [2147483647, 0, -0]}"));
  EXPECT_EQ(s.Count, INT32_MIN);
  EXPECT_EQ(s.Codes, (std::vector<std::int32_t>{INT32_MAX, 0, 0}));
}

TEST(JsonReaderTest, UnknownKeysAreSkippedWithNestedValues) {
  TSampleSettings s;
  // A "Name" nested inside the unknown key "Other" does not set the top-level field.
  ASSERT_TRUE(ReadJsonSettings(s, "{\"Other\": {\"Name\": \"inner\", \"deep\": [[{\"Count\": 1}]]},"
                                  " \"More\": [{\"Name\": \"x\"}], \"Count\": 3}"));
  EXPECT_EQ(s.Name, "default");
  EXPECT_EQ(s.Count, 3);
}

TEST(JsonReaderTest, MalformedTextKeepsValuesReadBeforeTheError) {
  TSampleSettings s;
  // A comma is missing after 3, so reading stops there. Name and Count keep what was read, and
  // Enabled keeps its default.
  EXPECT_FALSE(ReadJsonSettings(s, "{\"Name\": \"first\", \"Count\": 3 \"Enabled\": true}"));
  EXPECT_EQ(s.Name, "first");
  EXPECT_EQ(s.Count, 3);
  EXPECT_FALSE(s.Enabled);
}

TEST(JsonReaderTest, ArrayCutByAnErrorKeepsItsDefault) {
  TSampleSettings s;
  s.Items = {"old"};
  // The array is never closed. Items is only assigned from a complete array, so it keeps "old",
  // while Count, read earlier, is 4.
  EXPECT_FALSE(ReadJsonSettings(s, "{\"Count\": 4, \"Items\": [\"a\", \"b\""));
  EXPECT_EQ(s.Count, 4);
  EXPECT_EQ(s.Items, std::vector<std::string>{"old"});
}

TEST(JsonReaderTest, TextsThatAreNoObjectFail) {
  // Each text fails to be exactly one object: it is empty or blank, holds only a comment or a
  // non-object value, has two objects or trailing text, misses its colon, or has a string that is
  // never closed.
  const char* texts[] = {"", " \r\n\t", "// only a comment", "[1, 2]", "\"Name\"", "12", "null",
                         "{} {}", "{\"Name\": \"a\"} x", "{\"Name\" \"a\"}", "{\"Name\": \"a"};
  for (const char* t : texts) {
    TSampleSettings s;
    EXPECT_FALSE(ReadJsonSettings(s, t)) << t;
  }
}

TEST(JsonReaderTest, StringsAreUnescaped) {
  TSampleSettings s;
  ASSERT_TRUE(ReadJsonSettings(s, R"({"Name": "C:\\Program Files\\x \"y\" \u00e9\n"})"));
  EXPECT_EQ(s.Name, "C:\\Program Files\\x \"y\" \xc3\xa9\n");
}

TEST(JsonReaderTest, LaterKeyWins) {
  TSampleSettings s;
  // Keys ignore case, so a later spelling overwrites the earlier value. "FLAGS" replaces the set
  // rather than merging with it, which leaves only fBeta, named here by its display name.
  ASSERT_TRUE(ReadJsonSettings(s, R"({"Count": 1, "count": 2, "Flags": ["fAlpha"], "FLAGS": ["Beta"]})"));
  EXPECT_EQ(s.Count, 2);
  EXPECT_EQ(s.Flags, 1u << fBeta);
}

}  // namespace
}  // namespace norv::test
