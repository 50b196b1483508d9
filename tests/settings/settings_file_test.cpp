/*
 * Exercises loading and saving TSampleSettings files through LoadSettingsFile, ParseText and
 * SaveSettingsIfChanged. A load records FileName, and a successful one also records the text read
 * (InitialContent) and its hash (ContentHash). A failed or rejected load leaves the text empty and
 * the hash 0. A save writes only when the fresh text differs, then updates both fields. Files read
 * as INI are written back as INI under the section name that was passed in. Each test uses its own
 * TTempFolder, and FolderEntries proves that no stray files are left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/test_support.h"
#include "settings/sample_settings.h"
#include "base/utf8_path.h"

namespace norv::test {
namespace {

namespace fs = std::filesystem;

// Names are sorted, so comparisons do not depend on the order the directory lists its entries.
std::vector<std::string> FolderEntries(const TTempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Utf8ToPath(folder.Path()))) names.push_back(PathToUtf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsFileTest, MissingFileKeepsDefaultsAndCreatesNothing) {
  TTempFolder folder;
  fs::create_directories(Utf8ToPath(folder.File("dir")));
  // A missing path and a directory both count as no file. The load fails and values stay at their
  // defaults, but FileName is still set.
  for (std::string file : {folder.File("none.json"), folder.File("dir")}) {
    TSampleSettings s;
    EXPECT_FALSE(s.LoadSettingsFile(file, "Main")) << file;
    EXPECT_EQ(s.FileName, file);
    EXPECT_EQ(s.InitialContent, "");
    EXPECT_EQ(s.ContentHash, 0u);
    EXPECT_EQ(s.Name, "default");
    EXPECT_EQ(s.Count, 7);
  }
  // The failed loads must create nothing in the folder.
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"dir"});
}

TEST(SettingsFileTest, JsonFileLoadsAndRemembersItsText) {
  TTempFolder folder;
  // The lowercase "name" still matches its key, and a // comment and a trailing comma are
  // accepted.
  const std::string content =
      "{\n"
      "  \"name\": \"web\", // comment\n"
      "  \"Count\": 3,\n"
      "}\n";
  WriteFile(folder.File("s.json"), content);
  TSampleSettings s;
  ASSERT_TRUE(s.LoadSettingsFile(folder.File("s.json"), "Main"));
  EXPECT_EQ(s.Name, "web");
  EXPECT_EQ(s.Count, 3);
  EXPECT_EQ(s.InitialContent, content);
  EXPECT_EQ(s.ContentHash, TJsonFileSettings::HashContent(content));
  // Adding one byte changes the hash.
  EXPECT_NE(s.ContentHash, TJsonFileSettings::HashContent(content + " "));
  EXPECT_EQ(s.SettingsOptions, 0);
  EXPECT_EQ(s.SectionName, "");
}

TEST(SettingsFileTest, ByteOrderMarkIsAccepted) {
  TTempFolder folder;
  // The leading UTF-8 byte order mark is skipped before the JSON is parsed.
  WriteFile(folder.File("s.json"), "\xEF\xBB\xBF{\"Count\": 5}");
  TSampleSettings s;
  ASSERT_TRUE(s.LoadSettingsFile(folder.File("s.json"), "Main"));
  EXPECT_EQ(s.Count, 5);
}

TEST(SettingsFileTest, FailedLoadsClearTheRememberedText) {
  struct TCase {
    const char* Content;
    const char* Name;  ///< expected afterwards
  };
  // Empty text fails the load. A JSON error after a valid pair fails it too, yet keeps "early"
  // already read. INI without a Main section, and text that is neither format, load nothing.
  const TCase cases[] = {
      {"", "default"},
      {"{\"Name\": \"early\", \"Count\": }", "early"},
      {"[Other]\nName=x\n", "default"},
      {"not json at all", "default"},
  };
  for (const TCase& c : cases) {
    TTempFolder folder;
    WriteFile(folder.File("s.json"), c.Content);
    TSampleSettings s;
    EXPECT_FALSE(s.LoadSettingsFile(folder.File("s.json"), "Main")) << c.Content;
    EXPECT_EQ(s.InitialContent, "");
    EXPECT_EQ(s.ContentHash, 0u);
    EXPECT_EQ(s.Name, c.Name) << c.Content;
    EXPECT_EQ(s.Count, 7);
  }
}

TEST(SettingsFileTest, RejectedValidationFailsTheLoadButKeepsValues) {
  TTempFolder folder;
  WriteFile(folder.File("s.json"), "{\"Count\": 9}");
  TSampleSettings s;
  s.Valid = false;
  // ValidateLoaded answering false fails the load. Count 9 from the file stays set, but
  // InitialContent and ContentHash are not recorded.
  EXPECT_FALSE(s.LoadSettingsFile(folder.File("s.json"), "Main"));
  EXPECT_EQ(s.Count, 9);
  EXPECT_EQ(s.InitialContent, "");
  EXPECT_EQ(s.ContentHash, 0u);
}

TEST(SettingsFileTest, IniFileLoadsAndIsSavedAsIni) {
  TTempFolder folder;
  std::string file = folder.File("s.ini");
  // The section is matched regardless of case, and keys and values are trimmed. Other sections,
  // unknown keys, lines starting with ; or #, and lines without = are skipped. Enum and set values
  // accept short names, and unknown items such as Nope and x are dropped one by one. A bracketed
  // Items value keeps the comma inside "b,c".
  WriteFile(file,
            "; settings of the sample\r\n"
            "[Other]\r\n"
            "Name=wrong\r\n"
            "[norvsvc]\r\n"
            "  name = web server \r\n"
            "Count=-3\n"
            "Enabled=true\n"
            "Color=Blue\n"
            "Flags=fAlpha, Gamma, Nope\n"
            "Items=[\"a\", \"b,c\"]\n"
            "Codes=1, 2, x, 3\n"
            "Unknown=1\n"
            "# a comment\n"
            "no equals sign\n");
  TSampleSettings s;
  ASSERT_TRUE(s.LoadSettingsFile(file, "NORVSVC"));
  EXPECT_EQ(s.Name, "web server");
  EXPECT_EQ(s.Count, -3);
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.Color, cBlue);
  EXPECT_EQ(s.Flags, (1u << fAlpha) | (1u << fGamma));
  EXPECT_EQ(s.Items, (std::vector<std::string>{"a", "b,c"}));
  EXPECT_EQ(s.Codes, (std::vector<std::int32_t>{1, 2, 3}));
  // SectionName keeps the case passed in, and sfoWriteIni is set so later saves stay INI.
  EXPECT_EQ(s.SectionName, "NORVSVC");
  EXPECT_TRUE(s.SettingsOptions & SfoBit(sfoWriteIni));

  s.Count = 4;
  ASSERT_TRUE(s.SaveSettingsIfChanged());
  // The saved INI uses the section's given case and CRLF, writes Enabled as 1, and joins set names
  // with bare commas. Arrays are written in JSON form. Comments, the other section and the unknown
  // key are not kept.
  const std::string expected =
      "[NORVSVC]\r\n"
      "Name=web server\r\n"
      "Count=4\r\n"
      "Enabled=1\r\n"
      "Color=cBlue\r\n"
      "Flags=fAlpha,fGamma\r\n"
      "Items=[\"a\", \"b,c\"]\r\n"
      "Codes=[1, 2, 3]\r\n";
  EXPECT_EQ(ReadFile(file), expected);
  EXPECT_EQ(s.InitialContent, expected);
  // The second save finds the text unchanged and writes nothing.
  EXPECT_FALSE(s.SaveSettingsIfChanged());

  TSampleSettings again;
  ASSERT_TRUE(again.LoadSettingsFile(file, "NORVSVC"));
  EXPECT_EQ(again.ToIniText(), s.ToIniText());
}

TEST(SettingsFileTest, IniValuesOfEveryForm) {
  struct TCase {
    const char* Line;
    const char* Key;
    const char* Text;  ///< GetPropertyText afterwards
  };
  // Values are trimmed. Fractions, empty values and numbers beyond int32 leave Count at 7. Enabled
  // takes 1 or true in any case, and "yes" leaves it false. Color=3 is out of range, so it stays
  // cGreen (1), while "cred" finds cRed. Flags=* gives 7, a number is taken as the mask, and a
  // JSON array may use short names. Name keeps everything after the first =, brackets included.
  const TCase cases[] = {
      {"Count=12", "Count", "12"},         {"Count= 12 ", "Count", "12"},     {"Count=1.5", "Count", "7"},
      {"Count=", "Count", "7"},            {"Count=99999999999", "Count", "7"}, {"Enabled=1", "Enabled", "1"},
      {"Enabled=TRUE", "Enabled", "1"},    {"Enabled=yes", "Enabled", "0"},   {"Color=0", "Color", "0"},
      {"Color=3", "Color", "1"},           {"Color=cred", "Color", "0"},      {"Flags=*", "Flags", "7"},
      {"Flags=6", "Flags", "6"},           {"Flags=[\"Beta\"]", "Flags", "2"}, {"Flags=", "Flags", "0"},
      {"Name=", "Name", ""},               {"Name=a=b", "Name", "a=b"},       {"Name=[x]", "Name", "[x]"},
  };
  for (const TCase& c : cases) {
    TSampleSettings s;
    // Flags starts at 1, so the "Flags=" case shows that an empty value clears the set to 0.
    s.Flags = 1;
    ASSERT_TRUE(s.ParseText(std::string("[Main]\n") + c.Line + "\n", "Main")) << c.Line;
    std::string text;
    ASSERT_TRUE(s.GetPropertyText(c.Key, text));
    EXPECT_EQ(text, c.Text) << c.Line;
  }
  TSampleSettings arrays;
  // Unbracketed, "start:web" becomes one item, colon included. A bracketed value is read as a JSON
  // array.
  ASSERT_TRUE(arrays.ParseText("[Main]\nItems=start:web\nCodes=[4,5]\n", "Main"));
  EXPECT_EQ(arrays.Items, std::vector<std::string>{"start:web"});
  EXPECT_EQ(arrays.Codes, (std::vector<std::int32_t>{4, 5}));
}

TEST(SettingsFileTest, IniOnlySkipsJson) {
  TSampleSettings json;
  json.SettingsOptions = SfoBit(sfoIniOnly);
  // With sfoIniOnly the JSON text is not tried, so the parse fails and Count stays 7. SectionName
  // is still set.
  EXPECT_FALSE(json.ParseText("{\"Count\": 3}", "Main"));
  EXPECT_EQ(json.Count, 7);
  EXPECT_EQ(json.SectionName, "Main");

  TSampleSettings ini;
  ini.SettingsOptions = SfoBit(sfoIniOnly);
  ASSERT_TRUE(ini.ParseText("[main]\r\nCount=3\r\n", "Main"));
  EXPECT_EQ(ini.Count, 3);
  // A successful INI parse adds sfoWriteIni to the options already set.
  EXPECT_EQ(ini.SettingsOptions, SfoBit(sfoIniOnly) | SfoBit(sfoWriteIni));
}

TEST(SettingsFileTest, IniThatCannotHoldAValueIsNotWritten) {
  TTempFolder folder;
  std::string file = folder.File("s.ini");
  WriteFile(file, "[Main]\r\nName=x\r\n");
  // INI cannot carry a line break, or leading or trailing whitespace, since values are trimmed on
  // read. Such a Name makes the save refuse, leaving the file and InitialContent as they were.
  for (const char* name : {"two\r\nlines", " padded", "padded\t"}) {
    TSampleSettings s;
    ASSERT_TRUE(s.LoadSettingsFile(file, "Main"));
    s.Name = name;
    EXPECT_FALSE(s.SaveSettingsIfChanged());
    EXPECT_EQ(ReadFile(file), "[Main]\r\nName=x\r\n");
    EXPECT_EQ(s.InitialContent, "[Main]\r\nName=x\r\n");
  }
}

TEST(SettingsFileTest, SaveWritesOnlyChanges) {
  TTempFolder folder;
  std::string file = folder.File("s.json");
  TSampleSettings original;
  original.Count = 1;
  WriteFile(file, original.ToJsonText());

  TSampleSettings s;
  ASSERT_TRUE(s.LoadSettingsFile(file, "Main"));
  // An unchanged save must not touch the file at all, so its write time stays the same.
  auto stamp = fs::last_write_time(Utf8ToPath(file));
  EXPECT_FALSE(s.SaveSettingsIfChanged());
  EXPECT_EQ(fs::last_write_time(Utf8ToPath(file)), stamp);

  s.Count = 2;
  ASSERT_TRUE(s.SaveSettingsIfChanged());
  // The file was read as JSON, so it is saved as JSON.
  EXPECT_EQ(ReadFile(file), s.ToJsonText());
  EXPECT_EQ(s.InitialContent, s.ToJsonText());
  EXPECT_EQ(s.ContentHash, TJsonFileSettings::HashContent(s.InitialContent));
  EXPECT_FALSE(s.SaveSettingsIfChanged());
  // The save leaves no temporary or backup file beside the target.
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"s.json"});
}

TEST(SettingsFileTest, SaveAfterMissingFileCreatesIt) {
  TTempFolder folder;
  std::string file = folder.File("new.json");
  TSampleSettings s;
  // The failed load still records FileName, so the first save creates the file with the defaults.
  EXPECT_FALSE(s.LoadSettingsFile(file, "Main"));
  ASSERT_TRUE(s.SaveSettingsIfChanged());
  TSampleSettings copy;
  // Count is set to 0 first, so a 7 afterwards can only have come from the file.
  copy.Count = 0;
  ASSERT_TRUE(copy.LoadSettingsFile(file, "Main"));
  EXPECT_EQ(copy.Count, 7);
}

TEST(SettingsFileTest, SaveDisabledOrUnboundNeverWrites) {
  TTempFolder folder;
  std::string file = folder.File("s.json");
  WriteFile(file, "{\"Count\": 1}");
  TSampleSettings s;
  // sfoSaveDisabled blocks writing even though Count changed.
  s.SettingsOptions = SfoBit(sfoSaveDisabled);
  ASSERT_TRUE(s.LoadSettingsFile(file, "Main"));
  s.Count = 2;
  EXPECT_FALSE(s.SaveSettingsIfChanged());
  EXPECT_EQ(ReadFile(file), "{\"Count\": 1}");

  // This object was never loaded and has no FileName set, so its save fails.
  TSampleSettings unbound;
  EXPECT_FALSE(unbound.SaveSettingsIfChanged());
}

TEST(SettingsFileTest, FailedWriteChangesNothing) {
  TTempFolder folder;
  fs::create_directories(Utf8ToPath(folder.File("dir")));
  // The target has a folder that does not exist, or is itself a directory. Both saves fail, and
  // InitialContent and ContentHash keep the values set by hand.
  for (std::string file : {folder.File("missing/sub/s.json"), folder.File("dir")}) {
    TSampleSettings s;
    s.FileName = file;
    s.InitialContent = "old";
    s.ContentHash = 42;
    EXPECT_FALSE(s.SaveSettingsIfChanged()) << file;
    EXPECT_EQ(s.InitialContent, "old");
    EXPECT_EQ(s.ContentHash, 42u);
  }
  // Neither attempt creates anything, not even inside dir.
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"dir"});
  EXPECT_TRUE(fs::is_empty(Utf8ToPath(folder.File("dir"))));
}

TEST(SettingsFileTest, Utf8FileNames) {
  TTempFolder folder;
  // The file name has multi-byte UTF-8 characters, which must reach the file system through
  // Utf8ToPath for both the save and the load.
  std::string file = folder.File("r\xc3\xa9glages \xe2\x82\xac.json");
  TSampleSettings s;
  // FileName is set directly, without a load, and Name differs from its default, so the save has
  // content to write.
  s.FileName = file;
  s.Name = "\xc3\xa9t\xc3\xa9";
  ASSERT_TRUE(s.SaveSettingsIfChanged());
  TSampleSettings copy;
  ASSERT_TRUE(copy.LoadSettingsFile(file, "Main"));
  EXPECT_EQ(copy.Name, s.Name);
}

TEST(SettingsFileTest, SaveKeepsPermissionsAndLeavesReadOnlyFilesAlone) {
  TTempFolder folder;
  std::string file = folder.File("s.json");
  WriteFile(file, "{}");
  fs::permissions(Utf8ToPath(file), fs::perms::owner_read | fs::perms::owner_write);
  // The permissions are read after setting, so the comparison holds whatever the platform reports.
  fs::perms before = fs::status(Utf8ToPath(file)).permissions();
  TSampleSettings s;
  ASSERT_TRUE(s.LoadSettingsFile(file, "Main"));
  s.Count = 1;
  ASSERT_TRUE(s.SaveSettingsIfChanged());
  EXPECT_EQ(fs::status(Utf8ToPath(file)).permissions(), before);

  // Once the file is read-only, the save returns false, and reloading shows Count still 1 from the
  // earlier save.
  fs::permissions(Utf8ToPath(file), fs::perms::owner_read);
  s.Count = 2;
  EXPECT_FALSE(s.SaveSettingsIfChanged());
  fs::permissions(Utf8ToPath(file), fs::perms::owner_read | fs::perms::owner_write);
  TSampleSettings copy;
  ASSERT_TRUE(copy.LoadSettingsFile(file, "Main"));
  EXPECT_EQ(copy.Count, 1);
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"s.json"});
}

}  // namespace
}  // namespace norv::test
