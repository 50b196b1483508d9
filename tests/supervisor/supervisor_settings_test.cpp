/*
 * Checks how TSupervisorSettings gets its defaults, its key order and its resolved paths, and how
 * PlainUpperCase folds names. Most cases build a TTestSupervisor in a fresh TTempFolder with extra
 * JSON keys, so the settings file exists before the supervisor reads it, and then compare
 * SupervisorSettings() after construction. One case builds a plain TSupervisor from a settings
 * file holding only Log, to see the fallback paths. Expected values come from ExeFolder, ExeName,
 * SystemFolder and ExpandFileName rather than fixed strings, so they hold on any machine.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "supervisor/supervisor.h"
#include "supervisor_fixture.h"
#include "platform/exe_info.h"
#include "platform/system_info.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

using test::TTempFolder;
using test::TTestSupervisor;

// Collects the published property names in the order Properties() yields them, so a comparison
// catches renamed keys as well as reordered ones.
std::vector<std::string> KeyNames(const TPublished& object) {
  std::vector<std::string> names;
  for (const TPropInfo& p : object.Properties()) names.emplace_back(p.Name);
  return names;
}

// A default-constructed settings object has not been resolved yet: StateFile and
// HtmlStateFileIdentifier stay empty and CommandFile is the bare name, unlike after a supervisor
// is constructed.
TEST(SupervisorSettingsTest, DefaultsAndKeyOrder) {
  TSupervisorSettings s;
  EXPECT_EQ(s.Folder, ExeFolder() + "services" + PathDelimiter());
  EXPECT_EQ(s.Ext, ".service");
  EXPECT_EQ(s.HttpTimeoutMS, 200);
  EXPECT_EQ(s.NotifyTimeoutMS, 10000);
  EXPECT_EQ(s.CommandFile, "cmd");
  EXPECT_EQ(s.StateFile, "");
  EXPECT_EQ(s.HtmlStateFileIdentifier, "");
  EXPECT_EQ(s.StartDelayMS, 0);
  EXPECT_EQ(s.StartTimeoutSec, 0);
  EXPECT_EQ(s.Options, 0u);
  EXPECT_EQ(s.ServiceName, ExeName());
  // This list fixes the order in which keys are published; adding or moving a key means updating
  // it here.
  std::vector<std::string> expected = {"ServiceName", "ServiceDisplayName", "ServiceExecutable", "Log", "LogPath",
                                       "LogRotateFileCount", "LogRotateEvery", "LogKeepDays", "LogTo", "Folder", "Ext", "HttpTimeoutMS", "StateFile",
                                       "CommandFile", "HtmlStateFileIdentifier", "StartDelayMS", "StartTimeoutSec",
                                       "Smtp", "SmtpFrom", "NotifyTimeoutMS", "Options"};
  EXPECT_EQ(KeyNames(s), expected);
}

TEST(SupervisorSettingsTest, OptionsReadAsASet) {
  TTempFolder work;
  // Options is given as a JSON array of names and comes back as a bit set; a negative
  // StartTimeoutSec is stored as given.
  TTestSupervisor sup(work, "\"Options\": [\"NoWinJob\"], \"StartTimeoutSec\": -3");
  EXPECT_EQ(sup.SupervisorSettings().Options, SaoBit(saoNoWinJob));
  EXPECT_EQ(sup.SupervisorSettings().StartTimeoutSec, -3);
}

TEST(SupervisorSettingsTest, PathSettingsWithoutSupervisorKeys) {
  TTempFolder work;
  // The file is written directly because TTestSupervisor::Prepare would add a Folder key, and this
  // case needs the defaults that apply without one.
  test::WriteFile(TTestSupervisor::SettingsFolder(work) + "test.settings", "{ \"Log\": [] }");
  TSupervisor sup(nullptr, "test", work.Path(), TTestSupervisor::SettingsFolder(work), work.Path(), ".settings",
                  "test", SfoBit(sfoSaveDisabled));
  const TSupervisorSettings& s = sup.SupervisorSettings();
  EXPECT_EQ(s.Folder, ExeFolder() + "services" + PathDelimiter());
  // With the defaults, CommandFile lands in Folder, StateFile in the work path named after
  // ServiceName plus -state, and the identifier is the upper-cased executable name.
  EXPECT_EQ(s.CommandFile, s.Folder + "cmd");
  EXPECT_EQ(s.StateFile, work.Path() + s.ServiceName + "-state");
  EXPECT_EQ(s.HtmlStateFileIdentifier, PlainUpperCase(ExeName()) + " Current State");
}

TEST(SupervisorSettingsTest, PathSettingsAreResolvedInOrder) {
  TTempFolder work;
  std::string defsNoDelimiter = TTestSupervisor::DefsFolder(work);
  // Dropping the trailing delimiter checks that resolving Folder adds it back.
  defsNoDelimiter.pop_back();
  TTestSupervisor sup(work,
                      "\"Folder\": " + test::JsonString(defsNoDelimiter) +
                          ", \"CommandFile\": \"%NORV.base%cmd\", \"StateFile\": \"%Temp%x-%NORV.Ext%.state\","
                          " \"ServiceName\": \"web-\xc3\xa9t\xc3\xa9\"");
  const TSupervisorSettings& s = sup.SupervisorSettings();
  EXPECT_EQ(s.Folder, TTestSupervisor::DefsFolder(work));
  // %NORV.base% expands to the executable folder, and %NORV.Ext% to the default Ext, .service,
  // which gives x-.service.state under the temp folder.
  EXPECT_EQ(s.CommandFile, ExeFolder() + "cmd");
  EXPECT_EQ(s.StateFile, ExpandFileName(SystemFolder(TSystemFolder::Temp) + "x-.service.state"));
  // The identifier is ServiceName passed through PlainUpperCase, followed by Current State.
  EXPECT_EQ(s.HtmlStateFileIdentifier, "WEB-ETE Current State");
}

TEST(SupervisorSettingsTest, PlainCommandAndStateFileNames) {
  TTempFolder work;
  TTestSupervisor sup(work, "\"CommandFile\": \"go\", \"StateFile\": \"rel.state\", "
                            "\"HtmlStateFileIdentifier\": \"Mine\"");
  const TSupervisorSettings& s = sup.SupervisorSettings();
  // A bare command file name is placed in Folder, while a bare state file name is expanded against
  // the current directory instead.
  EXPECT_EQ(s.CommandFile, TTestSupervisor::DefsFolder(work) + "go");
  EXPECT_EQ(s.StateFile, ExpandFileName("rel.state"));
  EXPECT_EQ(s.HtmlStateFileIdentifier, "Mine");
}

TEST(SupervisorSettingsTest, CommandFileWithAFolderIsMadeAbsolute) {
  TTempFolder work;
  std::string relative = std::string("sub") + PathDelimiter() + "cmd";
  TTestSupervisor sup(work, "\"CommandFile\": " + test::JsonString(relative));
  // A command file name with a folder part is expanded like a path rather than put under Folder.
  EXPECT_EQ(sup.SupervisorSettings().CommandFile, ExpandFileName(relative));
}

TEST(SupervisorSettingsTest, EmptyCommandFileStaysEmpty) {
  TTempFolder work;
  TTestSupervisor sup(work, "\"CommandFile\": \"\"");
  // An empty CommandFile is kept empty and is not replaced by the default cmd.
  EXPECT_EQ(sup.SupervisorSettings().CommandFile, "");
}

TEST(SupervisorSettingsTest, UnknownPlaceholderInAPathFailsConstruction) {
  TTempFolder work;
  // Expansion errors escape the constructor as ESupervisor, so the lambda builds the supervisor
  // inside SupervisorError.
  EXPECT_EQ(test::SupervisorError([&] { TTestSupervisor sup(work, "\"StateFile\": \"%NORV.Nothing%\""); }),
            "Expand: unknown %Nothing%");
  // Only NORV. names and system folders exist at construction.
  EXPECT_EQ(test::SupervisorError([&] { TTestSupervisor sup(work, "\"Folder\": \"%Name%\""); }),
            "Expand: unknown %Name%");
}

TEST(SupervisorSettingsTest, TemporaryStateFileWhenSavingIsAllowed) {
  TTempFolder work;
  std::string first, second;
  {
    // Options 0 leaves saving enabled, so each supervisor gets its own .tmp state file in the
    // system temp folder, and removes it again when it is destroyed.
    TTestSupervisor a(work, {}, 0);
    TTestSupervisor b(work, {}, 0);
    first = a.SupervisorSettings().StateFile;
    second = b.SupervisorSettings().StateFile;
    EXPECT_NE(first, second);
    EXPECT_EQ(ExtractFilePath(first), SystemFolder(TSystemFolder::Temp));
    EXPECT_TRUE(EndsWithText(first, ".tmp"));
  }
  // The unused temporary files do not outlive their supervisors.
  EXPECT_FALSE(std::filesystem::exists(Utf8ToPath(first)));
  EXPECT_FALSE(std::filesystem::exists(Utf8ToPath(second)));
}

TEST(SupervisorSettingsTest, PlainUpperCase) {
  struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"web", "WEB"},
      {"\xc3\x80\xc3\xa0\xc3\x87\xc3\xa7\xc3\x89\xc3\xa9\xc3\x91\xc3\xb1", "AACCEENN"},  // ÀàÇçÉéÑñ
      {"\xc3\x98\xc3\xb8\xc3\x9c\xc3\xbc\xc3\x9d\xc3\xbd\xc3\xbf", "OOUUYYY"},           // ØøÜüÝýÿ
      {"\xc3\x9f\xc3\xa6\xc3\x86\xc3\x97\xc3\xb7", "\xc3\x9f\xc3\xa6\xc3\x86\xc3\x97\xc3\xb7"},  // ßæÆ×÷ kept
      {"\xe2\x82\xac-1", "\xe2\x82\xac-1"},                                              // € kept
      {"\xc3", "\xc3"},                                                                  // cut sequence kept
  };
  // The streamed input is printed on failure; letters with no plain capital and a truncated
  // multi-byte sequence must pass through unchanged.
  for (const auto& c : cases) EXPECT_EQ(PlainUpperCase(c.In), c.Out) << c.In;
}

}  // namespace
}  // namespace norv
