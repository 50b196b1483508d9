// Feeds the readers many random and mutated texts with a fixed seed: they
// must never crash, and whatever they accept must be written back into a
// text that reads back to the same values.
#include <gtest/gtest.h>

#include <random>

#include "daemon/ini_settings.h"
#include "daemon/json_settings_reader.h"
#include "settings/sample_settings.h"

namespace norv::test {
namespace {

const char* const kSeeds[] = {
    "{\"Name\": \"web\", // c\n \"Count\": 3, \"Enabled\": true, \"Color\": \"cBlue\",\n"
    " \"Flags\": [\"*\"], \"Items\": [\"a\", \"b\",], \"Codes\": [1, -2], \"Log\": [\"Error\", \"llTrace\"],}",
    "/* x */ {\"Other\": {\"a\": [1, {\"b\": null}]}, \"name\": \"\\u00e9\\\"\\n\"}",
    "[Main]\r\nName=web\r\nCount=4\r\nFlags=fAlpha,Gamma\r\nItems=[\"x\"]\r\nCodes=1,2\r\nLog=*\r\n",
};

const char* const kTokens[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "//", "/*", "*/", "\n",  "null",
                               "true", "-", "1e999", "\"*\"", "\\u", "\\ud800", "\"Log\"", "\"Items\"", "=",
                               "[Main]", "\0", "\xff", "\xc3", "99999999999999999999", "0.5", "-0"};

std::string Mutate(std::mt19937& rng, std::string text) {
  auto pick = [&](std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; };
  int edits = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < edits; ++i) {
    std::size_t at = pick(text.size() + 1);
    switch (pick(5)) {
      case 0:  // drop a range
        text.erase(at, pick(8) + 1);
        break;
      case 1:  // random byte
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(pick(256)));
        break;
      case 2: {  // a JSON-ish token
        std::string_view token = kTokens[pick(std::size(kTokens))];
        text.insert(at, token.empty() ? std::string(1, '\0') : std::string(token));
        break;
      }
      case 3:  // duplicate a range
        if (at < text.size()) text.insert(at, text.substr(at, pick(16) + 1));
        break;
      default:  // cut the text
        text.resize(at);
    }
  }
  return text;
}

std::string RandomText(std::mt19937& rng) {
  static const char alphabet[] = "{}[],:\"\\/*\n tfn0123456789-.eE=abcLogNm";
  std::uniform_int_distribution<std::size_t> length(0, 64), index(0, sizeof alphabet - 2);
  std::string text(length(rng), ' ');
  for (char& c : text) c = alphabet[index(rng)];
  return text;
}

// Whatever the object holds, its JSON form reads back to the same JSON form,
// and so does its INI form when INI can carry it.
void ExpectWrittenFormsRoundTrip(const TLoggedSettings& s, const std::string& input) {
  std::string json = s.ToJsonText();
  TLoggedSettings fromJson;
  ASSERT_TRUE(ReadJsonSettings(fromJson, json)) << "input: " << testing::PrintToString(input);
  ASSERT_EQ(fromJson.ToJsonText(), json) << "input: " << testing::PrintToString(input);
  if (!IniUnwritableProperty(s).empty()) return;
  std::string ini = WriteIniSettings(s, "Main");
  TLoggedSettings fromIni;
  ASSERT_TRUE(ReadIniSettings(fromIni, ini, "Main"));
  ASSERT_EQ(fromIni.ToJsonText(), json) << "input: " << testing::PrintToString(input);
}

TEST(SettingsFuzzTest, RandomAndMutatedTexts) {
  std::mt19937 rng(20240611);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = (i % 4 == 0) ? RandomText(rng) : Mutate(rng, kSeeds[i % std::size(kSeeds)]);
    TLoggedSettings s;
    accepted += s.ParseText(text, "Main");
    ExpectWrittenFormsRoundTrip(s, text);
    if (HasFatalFailure()) return;
  }
  // The mutations must leave many texts readable, or the round trip proves little.
  EXPECT_GT(accepted, 400);
}

TEST(SettingsFuzzTest, DeepNestingDoesNotExhaustTheStack) {
  const std::size_t depth = 200000;
  for (std::string_view open : {"[", "{\"a\":", "{\"Items\":"}) {
    std::string text = "{\"Other\":";
    for (std::size_t i = 0; i < depth; ++i) text += open;
    TLoggedSettings s;
    EXPECT_FALSE(ReadJsonSettings(s, text));
    EXPECT_FALSE(ReadJsonSettings(s, text.substr(9)));
  }
  std::string closed = "{\"Other\":" + std::string(depth, '[') + std::string(depth, ']') + ", \"Count\": 1}";
  TLoggedSettings s;
  EXPECT_TRUE(ReadJsonSettings(s, closed));
  EXPECT_EQ(s.Count, 1);
}

}  // namespace
}  // namespace norv::test
