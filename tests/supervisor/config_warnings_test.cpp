// Configuration mistakes the loader works around must be said: files in the
// services folder that are no definitions, oversized files, a Level that is
// not a number, a services folder that gives nothing, a settings file that
// is not valid JSON (in the log, and on the console in console mode).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "common/special_files.h"
#include "supervisor/service_set.h"
#include "supervisor_fixture.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

using test::Definition;
using test::TLogCapture;
using test::TTempFolder;
using test::TTestSupervisor;
using test::WriteDefinition;

// The log captures keep warnings only.
constexpr TLogLevels kWarnings = LogBit(llWarning);

TEST(ConfigWarningsTest, NamedPipeInTheServicesFolderIsSkipped) {
  TTempFolder work;
  WriteDefinition(work, "web.service", Definition("web", 1));
  // The pipe ends in ".service", so it looks like a definition to the loader.
  const std::string pipe = TTestSupervisor::DefsFolder(work) + "x.service";
  if (!test::MakeNamedPipe(pipe)) GTEST_SKIP() << "no named pipes in this file system";
  TTestSupervisor sup(work);
  TSubServiceSet set;
  TLogCapture log(kWarnings);
  // Loads on another thread, because opening a pipe to read can block until a writer appears; the
  // 30-second wait bounds that.
  auto load = std::async(std::launch::async, [&] { return GetServices(set, sup); });
  bool done = load.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // A stuck reader is released first, since the future's destructor waits for the thread and would
  // otherwise hang the test.
  if (!done) test::ReleaseNamedPipeReaders(pipe);
  ASSERT_TRUE(done) << "the loader waits on the pipe";
  // Only web loads; the pipe is skipped with a warning.
  EXPECT_EQ(load.get(), 1);
  EXPECT_TRUE(log.Has("GetServices: " + pipe + " skipped: not a regular file")) << log.All();
}

TEST(ConfigWarningsTest, OversizedDefinitionIsInvalidContent) {
  TTempFolder work;
  // The description alone is SettingsFileMaxBytes long, so the whole file exceeds the limit.
  const std::string description(SettingsFileMaxBytes, 'd');
  const std::string path =
      WriteDefinition(work, "big.service", Definition("big", 1, "\"Description\": \"" + description + "\""));
  TTestSupervisor sup(work);
  TSubServiceSet set;
  TLogCapture log(kWarnings);
  // An oversized file ends the load with an error, and the warning gives the limit in bytes.
  EXPECT_EQ(test::SupervisorError([&] { GetServices(set, sup); }), "GetServices: invalid big.service content");
  EXPECT_TRUE(log.Has(path + " is larger than 1048576 bytes")) << log.All();
}

// A Level that is not an accepted whole number skips only that file. The warning shows the value
// as read: a string keeps its quotes, 1e12 prints as "1e+12", an array as "[...]", and INI text as
// written.
TEST(ConfigWarningsTest, LevelThatIsNoWholeNumberSkipsTheDefinitionWithAWarning) {
  struct TCase {
    std::string Content;
    std::string Shown;  ///< the value as the warning shows it
  };
  const TCase cases[] = {
      {R"({"Name": "a", "Level": "10"})", R"("10")"},
      {R"({"Name": "a", "Level": 10.7})", "10.7"},
      {R"({"Name": "a", "Level": true})", "true"},
      {R"({"Name": "a", "Level": 1e12})", "1e+12"},
      {R"({"Name": "a", "Level": 4294967306})", "4294967306"},
      {R"({"Name": "a", "Level": [10]})", "[...]"},
      {"[Main]\nName=a\nLevel=ten\n", "ten"},
  };
  for (const TCase& c : cases) {
    TTempFolder work;
    WriteDefinition(work, "web.service", Definition("web", 1));
    const std::string path = WriteDefinition(work, "a.service", c.Content);
    TTestSupervisor sup(work);
    TSubServiceSet set;
    TLogCapture log(kWarnings);
    // The bad file is skipped, so only web counts.
    EXPECT_EQ(GetServices(set, sup), 1) << c.Content;
    EXPECT_TRUE(log.Has("GetServices: " + path + " skipped: invalid Level " + c.Shown)) << log.All();
  }
}

TEST(ConfigWarningsTest, OtherSkippedValuesAreWarnedAndLevelZeroIsNot) {
  TTempFolder work;
  // The string "60" is not a number, yet the value 60 is still taken, with a warning.
  const std::string path = WriteDefinition(work, "web.service", Definition("web", 1, R"("RetryStableSec": "60")"));
  WriteDefinition(work, "off.service", Definition("off", 0));
  TTestSupervisor sup(work);
  TSubServiceSet set;
  TLogCapture log(kWarnings);
  ASSERT_EQ(GetServices(set, sup), 1);
  EXPECT_EQ(set.Services[0]->RetryStableSec, 60);
  EXPECT_TRUE(log.Has("GetServices: " + path + " ignores \"60\" for RetryStableSec")) << log.All();
  // A level-0 file is skipped without any warning naming it.
  EXPECT_FALSE(log.Has("off.service")) << log.All();
}

TEST(ConfigWarningsTest, WronglyTypedListItemsAreWarnedWithTheirFile) {
  struct TCase {
    std::string Extra;    ///< members added to a valid definition
    std::string Warning;  ///< after the file's name
  };
  // "Start": [1, 2] appears twice because each ignored item gets its own warning line.
  const TCase cases[] = {
      {R"("AbortExitCodes": ["a", 3])", R"( ignores the item "a" of AbortExitCodes)"},
      {R"("Start": [1, 2])", " ignores the item 1 of Start"},
      {R"("Start": [1, 2])", " ignores the item 2 of Start"},
      {R"("StartOptions": ["NoSuchOption"])", R"( ignores the item "NoSuchOption" of StartOptions)"},
      {R"("Watch": ["sleep:1", {"x": 1}])", " ignores the item {...} of Watch"},
  };
  for (const TCase& c : cases) {
    TTempFolder work;
    const std::string path = WriteDefinition(work, "web.service", Definition("web", 1, c.Extra));
    TTestSupervisor sup(work);
    TSubServiceSet set;
    TLogCapture log(kWarnings);
    ASSERT_EQ(GetServices(set, sup), 1) << c.Extra;
    EXPECT_TRUE(log.Has("GetServices: " + path + c.Warning)) << c.Extra << "\n" << log.All();
  }
  // What fits is kept.
  TTempFolder work;
  // A list keeps its items of the right type: "a" is dropped and 3 stays.
  WriteDefinition(work, "web.service", Definition("web", 1, R"("AbortExitCodes": ["a", 3])"));
  TTestSupervisor sup(work);
  TSubServiceSet set;
  ASSERT_EQ(GetServices(set, sup), 1);
  EXPECT_EQ(set.Services[0]->AbortExitCodes, std::vector<std::int32_t>{3});
}

TEST(ConfigWarningsTest, JsonErrorOfADefinitionIsPlaced) {
  TTempFolder work;
  const std::string path = WriteDefinition(work, "bad.service", "{\n  \"Name\": \"bad\"\n  \"Level\": 1\n}\n");
  TTestSupervisor sup(work);
  TSubServiceSet set;
  TLogCapture log(kWarnings);
  EXPECT_EQ(test::SupervisorError([&] { GetServices(set, sup); }), "GetServices: invalid bad.service content");
  // The warning places the error by line and column in the file, while the error itself only says
  // the content is invalid.
  EXPECT_TRUE(log.Has("GetServices: " + path + " is not valid JSON (line 3, column 3: ")) << log.All();
}

// Each setup loads nothing. A missing folder and a file standing where the folder should be add a
// reason; an empty folder and one with only level-0 files add none.
TEST(ConfigWarningsTest, FolderThatGivesNothingIsWarned) {
  struct TCase {
    const char* Setup;
    const char* Reason;  ///< after the folder's name
  } cases[] = {
      {"missing", ": the folder does not exist"},
      {"file", ": it is a file, not a folder"},
      {"empty", ""},
      {"level0", ""},
  };
  for (const TCase& c : cases) {
    TTempFolder work;
    const std::string folder = TTestSupervisor::DefsFolder(work);
    const std::string setup = c.Setup;
    // Dropping the trailing separator gives the folder's own path, so a file takes its place.
    if (setup == "file") test::WriteFile(folder.substr(0, folder.size() - 1), "{}");
    if (setup == "empty") std::filesystem::create_directories(Utf8ToPath(folder));
    if (setup == "level0") WriteDefinition(work, "off.service", Definition("off", 0));
    TTestSupervisor sup(work);
    TSubServiceSet set;
    TLogCapture log(kWarnings);
    EXPECT_EQ(GetServices(set, sup), 0) << setup;
    const std::string line = "GetServices: no sub-service found in " + folder;
    EXPECT_TRUE(log.Has(line + c.Reason)) << setup << "\n" << log.All();
    // For the cases without a reason, the line must not go on to a colon and a reason.
    if (std::string(c.Reason).empty()) {
      EXPECT_FALSE(log.Has(line + ":")) << log.All();
    }
  }
  // A disabled definition still counts as found: it loads and no warning is given.
  TTempFolder work;
  WriteDefinition(work, "web.service", Definition("web", 1, "\"Disabled\": true"));
  TTestSupervisor sup(work);
  TSubServiceSet set;
  TLogCapture log(kWarnings);
  EXPECT_EQ(GetServices(set, sup), 1);
  EXPECT_FALSE(log.Has("no sub-service found")) << log.All();
}

// A settings file with a missing comma: the keys before the error hold, the
// others keep their defaults, and the administrator is told where it broke.
TEST(ConfigWarningsTest, BrokenSettingsFileIsWarnedInTheLogAndOnTheConsole) {
  TTempFolder work;
  const std::string settings = TTestSupervisor::SettingsFolder(work) + "test.settings";
  TLogCapture log(kWarnings);
  // The second argument is the settings content; the missing comma between the two keys breaks the
  // parse at the second key.
  TTestSupervisor sup(work, "\"StartDelayMS\": 5\n  \"StartTimeoutSec\": 9");
  EXPECT_EQ(sup.SupervisorSettings().StartDelayMS, 5);
  // StartDelayMS comes before the break and holds; StartTimeoutSec comes after it and keeps its
  // default of 0.
  EXPECT_EQ(sup.SupervisorSettings().StartTimeoutSec, 0);
  const std::string warning = "Settings: " + settings + " is not valid JSON (line 5, column 3: ";
  // The break is reported once in SettingsWarnings and once in the log, with the same text.
  ASSERT_EQ(sup.SettingsWarnings().size(), 1u);
  EXPECT_EQ(sup.SettingsWarnings()[0].rfind(warning, 0), 0u) << sup.SettingsWarnings()[0];
  EXPECT_TRUE(log.Has(warning)) << log.All();

  // Console mode shows it, and what the start found, on the console; the wait
  // ends at once because the stop is already asked for.
  sup.RequestConsoleStop();
  testing::internal::CaptureStdout();
  // Console mode prints both the settings warning and the empty-folder warning from the start.
  sup.CommandLineText("/console", false);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find(warning), std::string::npos) << console;
  EXPECT_NE(console.find("GetServices: no sub-service found in " + TTestSupervisor::DefsFolder(work)),
            std::string::npos)
      << console;
  // The start ran once, even though the folder gave no service.
  EXPECT_EQ(sup.ServicesStarted, 1);
}

// Valid content leaves SettingsWarnings empty.
TEST(ConfigWarningsTest, SoundSettingsFileGivesNoWarning) {
  TTempFolder work;
  TTestSupervisor sup(work, "\"StartDelayMS\": 5");
  EXPECT_TRUE(sup.SettingsWarnings().empty());
}

}  // namespace
}  // namespace norv
