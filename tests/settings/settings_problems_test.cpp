// What the settings readers tell about a file they could not take as it is:
// files that are not regular or too large, JSON errors with their place, and
// values skipped for their type or range.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "common/special_files.h"
#include "common/test_support.h"
#include "daemon/ini_settings.h"
#include "daemon/json_settings_reader.h"
#include "platform/file_content.h"
#include "settings/sample_settings.h"
#include "base/utf8_path.h"

namespace norv::test {
namespace {

// Returns true when any line contains text as a substring.
bool AnyContains(const std::vector<std::string>& lines, std::string_view text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Joins the lines with newlines, for failure messages.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// ReadFileContent accepts files of at most bound bytes, so one byte more gives TooLarge. Every
// failure leaves content empty; "old" shrinks to size 0. A missing file and a missing folder both
// give Missing, and a directory gives NotRegular.
TEST(ReadFileContentTest, ReadsOnlyRegularFilesUpToTheBound) {
  TTempFolder folder;
  const std::size_t bound = 1000;
  WriteFile(folder.File("small"), "abc");
  WriteFile(folder.File("exact"), std::string(bound, 'x'));
  WriteFile(folder.File("over"), std::string(bound + 1, 'x'));
  std::filesystem::create_directories(Utf8ToPath(folder.File("dir")));
  struct TCase {
    std::string Path;
    TFileRead Result;
    std::size_t Size;
  } cases[] = {
      {folder.File("small"), TFileRead::Read, 3},
      {folder.File("exact"), TFileRead::Read, bound},
      {folder.File("over"), TFileRead::TooLarge, 0},
      {folder.File("none"), TFileRead::Missing, 0},
      {folder.File("nodir") + "/none", TFileRead::Missing, 0},
      {folder.File("dir"), TFileRead::NotRegular, 0},
  };
  for (const TCase& c : cases) {
    std::string content = "old";
    EXPECT_EQ(ReadFileContent(c.Path, content, bound), c.Result) << c.Path;
    EXPECT_EQ(content.size(), c.Size) << c.Path;
  }
}

// A named pipe with no writer would hold a plain open for ever.
TEST(ReadFileContentTest, NamedPipeIsRefusedWithoutWaiting) {
  TTempFolder folder;
  const std::string pipe = folder.File("settings.json");
  if (!MakeNamedPipe(pipe)) GTEST_SKIP() << "no named pipes in this file system";
  // The read runs in another thread, so a hanging open cannot stall the test. After 30 seconds the
  // pipe's readers are released, because the future from std::async would otherwise block in its
  // destructor.
  auto read = std::async(std::launch::async, [&] {
    std::string content;
    return ReadFileContent(pipe, content, SettingsFileMaxBytes);
  });
  bool done = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!done) ReleaseNamedPipeReaders(pipe);
  ASSERT_TRUE(done) << "the read waits on the pipe";
  EXPECT_EQ(read.get(), TFileRead::NotRegular);

  // LoadSettingsFile refuses the pipe too, keeps the defaults, and names the path in the problem
  // text.
  TSampleSettings s;
  EXPECT_FALSE(s.LoadSettingsFile(pipe, "Main"));
  EXPECT_EQ(s.Count, 7);
  EXPECT_TRUE(AnyContains(s.LoadProblems(), pipe + " is not a regular file")) << Joined(s.LoadProblems());
}

TEST(SettingsReadReportTest, JsonErrorIsPlacedByLineAndColumn) {
  struct TCase {
    const char* Text;
    std::size_t Line, Column;
  } cases[] = {
      {"{\n  \"Name\": \"x\"\n  \"Count\": 3\n}", 3, 3},           // missing comma
      {"{\"Count\": 3,\n\n   \"Name\": }", 3, 12},                  // missing value
      {"{\"Count\": 3}\n}", 2, 1},                                   // text after the object
      {"[1, 2]", 1, 1},                                              // not an object
      {"", 1, 1},
  };
  for (const TCase& c : cases) {
    TSampleSettings s;
    TSettingsReadReport report;
    EXPECT_FALSE(ReadJsonSettings(s, c.Text, &report)) << c.Text;
    EXPECT_EQ(report.Line, c.Line) << c.Text;
    EXPECT_EQ(report.Column, c.Column) << c.Text;
    EXPECT_FALSE(report.Error.empty()) << c.Text;
  }
  TSampleSettings s;
  TSettingsReadReport report;
  EXPECT_TRUE(ReadJsonSettings(s, "{\"Count\": 3, /* fine */ }", &report));
  // On success Line stays 0 and nothing is rejected, even with a block comment and a trailing
  // comma.
  EXPECT_EQ(report.Line, 0u);
  EXPECT_TRUE(report.Rejected.empty());
}

TEST(SettingsReadReportTest, SkippedValuesAreReportedAsWritten) {
  struct TCase {
    const char* Json;
    const char* Reported;
  } cases[] = {
      {R"("10")", R"("10")"}, {"10.7", "10.7"}, {"true", "true"},   {"1e12", "1e+12"},
      {"99999999999", "99999999999"}, {"-2147483649", "-2147483649"}, {"null", "null"},
      {"[1]", "[...]"},       {R"({"a": 1})", "{...}"},
  };
  for (const TCase& c : cases) {
    TSampleSettings s;
    TSettingsReadReport report;
    // Each read still succeeds: a rejected value skips only its key, and Count stays 7.
    ASSERT_TRUE(ReadJsonSettings(s, std::string("{\"Name\": \"n\", \"count\": ") + c.Json + "}", &report)) << c.Json;
    EXPECT_EQ(s.Count, 7) << c.Json;
    ASSERT_EQ(report.Rejected.size(), 1u) << c.Json;
    // The report uses the property's own spelling, "Count", though the text said "count". Rejects
    // matches names regardless of case.
    EXPECT_EQ(report.Rejected[0].Key, "Count");
    EXPECT_EQ(report.Rejected[0].Value, c.Reported);
    EXPECT_TRUE(report.Rejects("COUNT"));
    EXPECT_FALSE(report.Rejects("Name"));
  }
  // Every kind of property, and keys that name no property, which are not mistakes.
  TSampleSettings s;
  TSettingsReadReport report;
  ASSERT_TRUE(ReadJsonSettings(s,
                               R"({"Name": 1, "Enabled": "yes", "Color": "cPink", "Flags": "fAlpha", "Items": "a",
                                   "Codes": {"x": 1}, "Unknown": [1], "Count": 3})",
                               &report));
  std::vector<std::string_view> keys;
  for (const TRejectedValue& r : report.Rejected) keys.push_back(r.Key);
  // Rejected keys come in text order. "Unknown" names no property, so it is not reported, and
  // Count after it is still read.
  EXPECT_EQ(keys, (std::vector<std::string_view>{"Name", "Enabled", "Color", "Flags", "Items", "Codes"}));
  EXPECT_EQ(s.Count, 3);
}

TEST(SettingsReadReportTest, IniValuesThatFitNoFormAreReported) {
  TSampleSettings s;
  std::vector<TRejectedValue> rejected;
  // The INI reader collects rejects in a plain vector. Name=ok and Codes=1,2 fit, so only three
  // lines are reported.
  ASSERT_TRUE(ReadIniSettings(s, "[Main]\nCount=ten\nEnabled=maybe\nColor=cPink\nName=ok\nCodes=1,2\n", "Main", &rejected));
  std::vector<std::string> seen;
  for (const TRejectedValue& r : rejected) seen.push_back(std::string(r.Key) + "=" + r.Value);
  EXPECT_EQ(seen, (std::vector<std::string>{"Count=ten", "Enabled=maybe", "Color=cPink"}));
  EXPECT_EQ(s.Name, "ok");
}

TEST(SettingsReadReportTest, ListItemsThatDoNotFitAreReportedOneByOne) {
  struct TCase {
    const char* Text;                   ///< JSON, or INI when it starts with '['
    std::vector<std::string> Rejected;  ///< key=item of each item skipped, in order
    std::vector<std::int32_t> Codes;
    std::vector<std::string> Items;
    std::uint32_t Flags;
  };
  // Each item that does not fit is reported alone, and the items that fit are kept in order.
  // Inside a JSON Flags array, the number 3 is rejected like an unknown name. Nested arrays and
  // objects appear as [...] and {...}.
  const TCase cases[] = {
      {R"({"Codes": ["a", 2, 1.5, 3]})", {"Codes=\"a\"", "Codes=1.5"}, {2, 3}, {}, 0},
      {R"({"Items": [1, "x", null, true]})", {"Items=1", "Items=null", "Items=true"}, {}, {"x"}, 0},
      {R"({"Flags": ["fBeta", "NoSuchFlag", 3]})", {"Flags=\"NoSuchFlag\"", "Flags=3"}, {}, {}, 1u << fBeta},
      {R"({"Codes": [1, [2], {"a": 3}, 4]})", {"Codes=[...]", "Codes={...}"}, {1, 4}, {}, 0},
      {"[Main]\nCodes=1, x ,3\n", {"Codes=x"}, {1, 3}, {}, 0},
      {"[Main]\nFlags=fAlpha,Nope\n", {"Flags=Nope"}, {}, {}, 1u << fAlpha},
      {"[Main]\nCodes=[1, \"b\"]\nItems=[\"y\", 2]\n", {"Codes=\"b\"", "Items=2"}, {1}, {"y"}, 0},
  };
  for (const TCase& c : cases) {
    TSampleSettings s;
    TSettingsReadReport report;
    // A text starting with '[' is INI, and its rejects go straight into report.Rejected.
    if (c.Text[0] == '[')
      ASSERT_TRUE(ReadIniSettings(s, c.Text, "Main", &report.Rejected)) << c.Text;
    else
      ASSERT_TRUE(ReadJsonSettings(s, c.Text, &report)) << c.Text;
    std::vector<std::string> seen;
    for (const TRejectedValue& r : report.Rejected) {
      seen.push_back(std::string(r.Key) + "=" + r.Value);
      // Every reject here comes from inside a list, so Item must be set on each.
      EXPECT_TRUE(r.Item) << c.Text << ": " << r.Value;
    }
    EXPECT_EQ(seen, c.Rejected) << c.Text;
    EXPECT_EQ(s.Codes, c.Codes) << c.Text;
    EXPECT_EQ(s.Items, c.Items) << c.Text;
    EXPECT_EQ(s.Flags, c.Flags) << c.Text;
  }
}

TEST(SettingsLoadProblemsTest, EachMistakeIsNamedWithItsFile) {
  struct TCase {
    const char* Content;
    std::vector<std::string> Expected;  ///< texts of the problems, in order; none when empty
  } cases[] = {
      {"{\n  \"Name\": \"x\"\n  \"Count\": 3\n}",
       {"is not valid JSON (line 3, column 3: ", "nor INI with a [Main] section"}},
      {"{\"Count\": \"10\", \"Enabled\": 1}", {"ignores \"10\" for Count", "ignores 1 for Enabled"}},
      {"[Main]\nCount=ten\n", {"ignores ten for Count"}},
      {"{\"Codes\": [1, \"a\"], \"Items\": 3}", {"ignores the item \"a\" of Codes", "ignores 3 for Items"}},
      {"[Main]\nFlags=fBeta,fNope\n", {"ignores the item fNope of Flags"}},
      {"[Other]\nCount=3\n", {"is not valid JSON (line 1, column 1: ", "nor INI with a [Main] section"}},
      {"{\"Count\": 3\n[Main]\nCount=4\n", {"is not valid JSON (line 2, column 1: ", "): read as INI"}},
      {"[Main]\nCount=3\n", {}},
      {"{\"Count\": 3, }", {}},
      {"", {}},
  };
  for (const TCase& c : cases) {
    TTempFolder folder;
    const std::string file = folder.File("s.json");
    WriteFile(file, c.Content);
    TSampleSettings s;
    s.LoadSettingsFile(file, "Main");
    std::string problems = Joined(s.LoadProblems());
    if (c.Expected.empty()) {
      EXPECT_EQ(problems, "") << c.Content;
    }
    std::size_t from = 0;
    for (const std::string& text : c.Expected) {
      std::size_t at = problems.find(text, from);
      EXPECT_NE(at, std::string::npos) << c.Content << "\nmissing: " << text << "\nin: " << problems;
      if (at != std::string::npos) from = at + text.size();
    }
    if (!c.Expected.empty()) {
      // rfind(file, 0) is 0 only when the problem text starts with the file path.
      EXPECT_EQ(problems.rfind(file, 0), 0u) << problems;
    }
  }
}

TEST(SettingsLoadProblemsTest, OversizedFileIsRefusedWhole) {
  TTempFolder folder;
  const std::string file = folder.File("s.json");
  // The 12 bytes of JSON plus SettingsFileMaxBytes spaces exceed the bound, so the file is refused
  // before parsing. The message states the bound in bytes.
  std::string padding(SettingsFileMaxBytes, ' ');
  WriteFile(file, "{\"Count\": 3}" + padding);
  TSampleSettings s;
  EXPECT_FALSE(s.LoadSettingsFile(file, "Main"));
  EXPECT_EQ(s.Count, 7);
  EXPECT_EQ(s.InitialContent, "");
  EXPECT_TRUE(AnyContains(s.LoadProblems(), file + " is larger than 1048576 bytes")) << Joined(s.LoadProblems());

  // 12 bytes plus SettingsFileMaxBytes minus 12 spaces is exactly the bound, which is still read.
  WriteFile(file, "{\"Count\": 3}" + padding.substr(12));  // exactly at the bound
  EXPECT_TRUE(s.LoadSettingsFile(file, "Main"));
  EXPECT_EQ(s.Count, 3);
}

}  // namespace
}  // namespace norv::test
