/*
 * Checks the JSON text the settings classes write. ToJsonText output is compared byte for byte,
 * with and without the trailing enum comments. Text from WriteJsonSettings must read back through
 * ReadJsonSettings to equal values and then write again to the same text. Lines use tab indents
 * and CRLF ends. String arrays go one item per line, while integer arrays and sets stay on one
 * line.
 */
#include <gtest/gtest.h>

#include "daemon/json_settings_reader.h"
#include "daemon/json_settings_writer.h"
#include "settings/sample_settings.h"

namespace norv::test {
namespace {

TSampleSettings Filled() {
  TSampleSettings s;
  s.Name = "a\"b\\c\n\t\x01 \xc3\xa9";
  s.Count = -5;
  s.Enabled = true;
  s.Color = cBlue;
  // Bit n stands for TFlag ordinal n: fAlpha is bit 0 and fGamma is bit 2, so Flags is 5.
  s.Flags = (1u << fAlpha) | (1u << fGamma);
  s.Items = {"x", "y"};
  s.Codes = {1, -2};
  return s;
}

TEST(JsonWriterTest, ExactFormatWithComments) {
  EXPECT_EQ(Filled().ToJsonText(),
            "{\r\n"
            "\t\"Name\": \"a\\\"b\\\\c\\n\\t\\u0001 \xc3\xa9\",\r\n"
            "\t\"Count\": -5,\r\n"
            "\t\"Enabled\": true,\r\n"
            "\t\"Color\": \"cBlue\", // \"cRed\", \"cGreen\", \"cBlue\"\r\n"
            "\t\"Flags\": [\"fAlpha\", \"fGamma\"], // \"*\" or a set of \"fAlpha\", \"fBeta\", \"fGamma\"\r\n"
            "\t\"Items\": [\r\n"
            "\t\t\"x\",\r\n"
            "\t\t\"y\"\r\n"
            "\t],\r\n"
            "\t\"Codes\": [1, -2]\r\n"
            "}\r\n");
}

TEST(JsonWriterTest, ExactFormatWithoutCommentsAndEmptyValues) {
  TSampleSettings s;
  s.SettingsOptions = SfoBit(sfoNoEnumComments);
  s.Name.clear();
  // With all three flag bits set, the writer emits ["*"] instead of the names. sfoNoEnumComments
  // drops every trailing // comment.
  s.Flags = (1u << fAlpha) | (1u << fBeta) | (1u << fGamma);
  EXPECT_EQ(s.ToJsonText(),
            "{\r\n"
            "\t\"Name\": \"\",\r\n"
            "\t\"Count\": 7,\r\n"
            "\t\"Enabled\": false,\r\n"
            "\t\"Color\": \"cGreen\",\r\n"
            "\t\"Flags\": [\"*\"],\r\n"
            "\t\"Items\": [],\r\n"
            "\t\"Codes\": []\r\n"
            "}\r\n");
}

TEST(JsonWriterTest, EmptySetIsAnEmptyArray) { EXPECT_EQ(JsonSetText(FlagInfo, 0), "[]"); }

// What the writer produces, the reader reads back to the same values, with
// and without the comments.
TEST(JsonWriterTest, RoundTripOfEveryKind) {
  for (bool comments : {true, false}) {
    TSampleSettings original = Filled();
    std::string text = WriteJsonSettings(original, comments);
    TSampleSettings copy;
    ASSERT_TRUE(ReadJsonSettings(copy, text)) << text;
    EXPECT_EQ(copy.Name, original.Name);
    EXPECT_EQ(copy.Count, original.Count);
    EXPECT_EQ(copy.Enabled, original.Enabled);
    EXPECT_EQ(copy.Color, original.Color);
    EXPECT_EQ(copy.Flags, original.Flags);
    EXPECT_EQ(copy.Items, original.Items);
    EXPECT_EQ(copy.Codes, original.Codes);
    // Writing the copy must give byte-identical text, so nothing is lost or reordered on the way
    // through.
    EXPECT_EQ(WriteJsonSettings(copy, comments), text);
  }
}

TEST(JsonWriterTest, CompleteLogSetRoundTrips) {
  TLoggedSettings s;
  s.Log = LogAllLevels;
  std::string text = s.ToJsonText();
  // A complete set of log levels is also written as ["*"]. No comma follows because Log is the
  // last key.
  EXPECT_NE(text.find("\"Log\": [\"*\"] // \"*\" or a set of \"llNone\", \"llInfo\""), std::string::npos) << text;
  TLoggedSettings copy;
  copy.Log = 0;
  ASSERT_TRUE(ReadJsonSettings(copy, text));
  EXPECT_EQ(copy.Log, LogAllLevels);
}

TEST(JsonWriterTest, EnumerationWithoutNameIsWrittenAsNumber) {
  TSampleSettings s;
  // 9 is beyond the three names of ColorInfo, so it can only be written as a bare number.
  s.Color = 9;
  std::string text = s.ToJsonText();
  EXPECT_NE(text.find("\"Color\": 9,"), std::string::npos) << text;
  TSampleSettings copy;
  // The read still succeeds, but the copy keeps its default cGreen rather than taking 9.
  EXPECT_TRUE(ReadJsonSettings(copy, text));
  EXPECT_EQ(copy.Color, cGreen);
}

}  // namespace
}  // namespace norv::test
