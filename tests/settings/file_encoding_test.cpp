// The encodings a settings or definition file may come in: UTF-8 with or
// without its byte order mark, UTF-16 in either byte order with its mark (an
// editor's "Unicode"), and bytes of a legacy code page, read as they are but
// reported.
#include <gtest/gtest.h>

#include <string>

#include "base/text_encoding.h"
#include "common/log_capture.h"
#include "common/test_support.h"
#include "settings/sample_settings.h"

namespace norv::test {
namespace {

// U+00E9, U+65E5 U+672C and U+1F600 (a surrogate pair in UTF-16).
const std::string kName = "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80";

/// `utf8` as UTF-16 in the byte order given, with its byte order mark.
std::string Utf16WithBom(std::string_view utf8, bool bigEndian) {
  std::u32string codes;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    codes += code;
    i += extra + 1;
  }
  std::string bytes;
  const auto put = [&](char32_t unit) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  };
  put(0xFEFF);
  for (char32_t code : codes) {
    if (code < 0x10000) {
      put(code);
    } else {
      put(0xD800 + ((code - 0x10000) >> 10));
      put(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return bytes;
}

TEST(FileEncodingTest, Utf16WithItsMarkIsReadInBothOrders) {
  const std::string json = "{\r\n\t\"Name\": \"" + kName + "\", // a comment\r\n\t\"Count\": 3,\r\n}\r\n";
  const std::string ini = "[Main]\r\nName=" + kName + "\r\nCount=3\r\n";
  struct TCase {
    const char* Label;
    std::string Bytes;
  } cases[] = {
      {"UTF-8", json},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + json},
      {"UTF-16 LE", Utf16WithBom(json, false)},
      {"UTF-16 BE", Utf16WithBom(json, true)},
      {"INI in UTF-16 LE", Utf16WithBom(ini, false)},
      {"INI in UTF-16 BE", Utf16WithBom(ini, true)},
  };
  for (const TCase& c : cases) {
    TTempFolder folder;
    WriteFile(folder.File("s.json"), c.Bytes);
    TSampleSettings s;
    EXPECT_TRUE(s.LoadSettingsFile(folder.File("s.json"), "Main")) << c.Label;
    EXPECT_EQ(s.Name, kName) << c.Label;
    EXPECT_EQ(s.Count, 3) << c.Label;
    EXPECT_TRUE(s.LoadProblems().empty()) << c.Label << ": " << s.LoadProblems().front();
  }
}

// Rewritten as UTF-8: every reader of the file and every editor takes it, and
// the log says why the file changed its form.
TEST(FileEncodingTest, Utf16FileIsWrittenBackAsUtf8) {
  TTempFolder folder;
  const std::string file = folder.File("s.json");
  WriteFile(file, Utf16WithBom("{\"Name\": \"" + kName + "\", \"Count\": 3}", false));
  TSampleSettings s;
  ASSERT_TRUE(s.LoadSettingsFile(file, "Main"));
  s.Count = 4;
  TLogCapture log(LogBit(llWarning));
  ASSERT_TRUE(s.SaveSettingsIfChanged());
  EXPECT_TRUE(log.Has(file + " was UTF-16, written back as UTF-8")) << log.All();
  const std::string written = ReadFile(file);
  EXPECT_EQ(written.rfind("{", 0), 0u) << written;
  EXPECT_EQ(FirstInvalidUtf8(written), std::string_view::npos);

  TSampleSettings again;
  ASSERT_TRUE(again.LoadSettingsFile(file, "Main"));
  EXPECT_EQ(again.Name, kName);
  EXPECT_EQ(again.Count, 4);
}

TEST(FileEncodingTest, LegacyCodePageIsReadAsItIsAndReported) {
  struct TCase {
    std::string Bytes;
    std::size_t Offset;  ///< of the first byte that is not UTF-8, in the file
  } cases[] = {
      {"{\"Name\": \"caf\xE9\"}", 13},                      // Latin-1
      {"\xEF\xBB\xBF{\"Name\": \"caf\xE9\"}", 16},          // after a UTF-8 mark
      {"[Main]\r\nName=\xC3\xA9t\xE9\r\n", 16},             // valid UTF-8 first, then Latin-1
      {"{\"Name\": \"\xED\xA0\x80\"}", 10},                 // an encoded surrogate
  };
  for (const TCase& c : cases) {
    TTempFolder folder;
    const std::string file = folder.File("s.json");
    WriteFile(file, c.Bytes);
    TSampleSettings s;
    EXPECT_TRUE(s.LoadSettingsFile(file, "Main")) << c.Bytes;
    EXPECT_NE(s.Name, "default") << c.Bytes;
    const std::vector<std::string> problems = s.LoadProblems();
    ASSERT_EQ(problems.size(), 1u) << c.Bytes;
    EXPECT_EQ(problems[0], file + " is not UTF-8 (first bad byte at offset " + std::to_string(c.Offset) +
                               "): read as it is");
  }
}

TEST(TextEncodingTest, FirstInvalidUtf8) {
  struct TCase {
    std::string Text;
    std::size_t Offset;
  } cases[] = {
      {"", std::string_view::npos},
      {kName, std::string_view::npos},
      {"\xF4\x8F\xBF\xBF", std::string_view::npos},  // U+10FFFF
      {"ab\x80", 2},                                   // a stray continuation byte
      {"a\xC0\xAF", 1},                                // overlong
      {"a\xE0\x80\xAF", 1},                            // overlong
      {"ab\xE6\x97", 2},                               // cut at the end
      {"a\xF4\x90\x80\x80", 1},                        // past U+10FFFF
      {"\xFF", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(FirstInvalidUtf8(c.Text), c.Offset) << c.Text;
}

TEST(TextEncodingTest, Utf16ToUtf8) {
  struct TCase {
    std::string Bytes;
    bool BigEndian;
    std::string Utf8;
  } cases[] = {
      {Utf16WithBom(kName, false).substr(2), false, kName},
      {Utf16WithBom(kName, true).substr(2), true, kName},
      {std::string("\x00\xD8" "A\x00", 4), false, "\xEF\xBF\xBD" "A"},  // a lone high surrogate
      {std::string("\x00\xDC", 2), false, "\xEF\xBF\xBD"},             // a lone low surrogate
      {std::string("A\x00" "B", 3), false, "A\xEF\xBF\xBD"},            // an odd last byte
      {"", true, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(Utf16ToUtf8(c.Bytes, c.BigEndian), c.Utf8) << c.Utf8;
}

}  // namespace
}  // namespace norv::test
