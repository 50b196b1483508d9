/*
 * Tests the daemon base class through a stub. Start and Stop only count calls, and custom verbs
 * are recorded. The tests cover folder and settings creation, console mode, and how command-line
 * words are dispatched and turned into exit codes. The exit code is static and shared, so each
 * test starts and ends with it reset, and the log is closed before the temporary folder goes away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "common/test_support.h"
#include "daemon/daemon.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "platform/paths.h"

namespace norv {
namespace {

// A daemon whose work is a pair of counters; Start can be told to raise or
// to end console mode at once.
class TTestDaemon : public TDaemon {
 public:
  // Settings saving is disabled and the settings file extension is ".settings", so a settings file
  // named probe.settings is what the tests write.
  TTestDaemon(const std::string& workFolder, const std::string& logFolder = "",
              const std::string& settingsFolder = "")
      : TDaemon(nullptr, workFolder, settingsFolder, logFolder, ".settings", "probe", SfoBit(sfoSaveDisabled),
                "probe") {}
  ~TTestDaemon() override { Stop(); }

  // OnStart runs after Running is set, so a throwing OnStart still leaves Stop something to count.
  void Start() override {
    ++Starts;
    Running = true;
    if (OnStart) OnStart();
  }
  void Stop() override {
    // The guard makes Stop count once, even when the destructor calls it again after the daemon
    // has stopped.
    if (!Running) return;
    Running = false;
    ++Stops;
  }
  bool HandleCustomVerb(const std::string& text) override {
    CustomWords.push_back(text);
    // The return value is true only for "list". Every other word is still recorded.
    return text == "list";
  }

  std::function<void()> OnStart;
  std::vector<std::string> CustomWords;
  std::atomic<int> Starts{0}, Stops{0};
  bool Running = false;
};

class DaemonTest : public ::testing::Test {
 protected:
  // The exit code outlives each test, so it is cleared both before and after.
  void SetUp() override { TDaemon::SetExitCode(0); }
  void TearDown() override {
    TLog::Close();  // the log file lives in the temporary folder
    TDaemon::SetExitCode(0);
  }
  std::string Work() const { return Temp.File("work"); }
  std::string WorkFolder() const { return IncludeTrailingDelimiter(Work()); }
  // Used only when the settings folder argument is the services folder under Work.
  std::string SettingsFile() const { return JoinPath({Work(), "services", "probe.settings"}, false); }

  test::TTempFolder Temp;
};

TEST_F(DaemonTest, ConstructionCreatesWorkAndSettingsFolders) {
  TTestDaemon daemon(Work());
  EXPECT_EQ(daemon.WorkFolder(), WorkFolder());
  EXPECT_TRUE(DirectoryExists(Work()));
  // The settings folder defaults to the work folder itself.
  EXPECT_EQ(daemon.SettingsFileName(), WorkFolder() + "probe.settings");
  EXPECT_EQ(daemon.Settings().LogPath, WorkFolder());
  EXPECT_EQ(daemon.Starts, 0);
}

TEST_F(DaemonTest, LoadsTheSettingsFileFromTheSettingsFolder) {
  // The text holds a line comment and trailing commas, so the settings reader accepts both.
  test::WriteFile(SettingsFile(), "{ \"ServiceName\": \"probe-svc\", // ours\n \"LogPath\": \"\", }");
  TTestDaemon daemon(Work(), "", JoinPath({Work(), "services"}, false));
  EXPECT_EQ(daemon.SettingsFileName(), SettingsFile());
  EXPECT_EQ(daemon.Settings().ServiceName, "probe-svc");
}

TEST_F(DaemonTest, LogFolderArgumentIsCreatedForAnEmptyLogPath) {
  TTestDaemon daemon(Work(), Temp.File("logs"));
  EXPECT_TRUE(DirectoryExists(Temp.File("logs")));
  EXPECT_EQ(daemon.Settings().LogPath, IncludeTrailingDelimiter(Temp.File("logs")));
}

TEST_F(DaemonTest, WorkFolderThatCannotBeCreatedRaisesEDaemon) {
  test::WriteFile(Temp.File("blocked"), "a file where the folder should be");
  try {
    TTestDaemon daemon(JoinPath({Temp.File("blocked"), "work"}, false));
    FAIL() << "no exception";
  } catch (const EDaemon& e) {
    // Only fragments of the message are checked, so the wording of the failure reason can vary.
    EXPECT_NE(e.Message().find("EnsureDirectoryExists("), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find(") failed as "), std::string::npos) << e.Message();
  }
}

TEST_F(DaemonTest, SettingsFolderThatCannotBeCreatedLeavesTheDefaults) {
  test::WriteFile(Temp.File("blocked"), "x");
  TTestDaemon daemon(Work(), "", JoinPath({Temp.File("blocked"), "services"}, false));
  // When the settings folder cannot be made, the file name carries no folder and the default
  // service name stays set.
  EXPECT_EQ(daemon.SettingsFileName(), "probe.settings");
  EXPECT_FALSE(daemon.Settings().ServiceName.empty());
}

TEST_F(DaemonTest, ConsoleModeStartsWaitsAndStops) {
  for (const char* word : {"/console", "-c", "/C", "--verbose"}) {
    TTestDaemon daemon(Work());
    // Asking for a console stop from inside Start ends the console wait at once, so the test does
    // not block.
    daemon.OnStart = [&daemon] { daemon.RequestConsoleStop(); };
    daemon.CommandLineText(word, true);
    EXPECT_TRUE(daemon.ConsoleMode()) << word;
    EXPECT_EQ(daemon.Starts, 1) << word;
    EXPECT_EQ(daemon.Stops, 1) << word;
    EXPECT_EQ(TDaemon::ExitCode(), 0) << word;
  }
  // The verbose run left echo on, so it is turned off here to keep it from reaching later tests.
  TLog::SetEcho(0, nullptr);  // the verbose run echoes the log to the console
}

TEST_F(DaemonTest, ExceptionFromStartStopsAndEndsWithExitCode1) {
  TTestDaemon daemon(Work());
  daemon.OnStart = [] { throw ESupervisor("start check failed"); };
  daemon.CommandLineText("/console", true);
  EXPECT_EQ(daemon.Starts, 1);
  EXPECT_EQ(daemon.Stops, 1);
  EXPECT_EQ(TDaemon::ExitCode(), 1);
}

TEST_F(DaemonTest, CustomVerbIsOfferedTheWordWithoutPrefix) {
  TTestDaemon daemon(Work());
  // Surrounding spaces, the line break and the prefixes "--" and "/-" are stripped before the word
  // is offered.
  daemon.CommandLineText("  --list\r\n", true);
  daemon.CommandLineText("/-settings", true);
  daemon.CommandLineText("install", true);  // no prefix: not offered
  EXPECT_EQ(daemon.CustomWords, (std::vector<std::string>{"list", "settings"}));
  EXPECT_EQ(daemon.Starts, 0);
  EXPECT_EQ(TDaemon::ExitCode(), 0);
}

TEST_F(DaemonTest, CustomVerbExceptionsLeaveTheCommandLine) {
  struct TRaising : TTestDaemon {
    using TTestDaemon::TTestDaemon;
    bool HandleCustomVerb(const std::string&) override { throw ESupervisor("bad definition"); }
  } daemon(Work());
  // Reported as the daemon's own verbs are; nothing else of the line runs.
  TDaemon::SetExitCode(0);
  // The exception is caught inside CommandLineText and turned into exit code 1.
  EXPECT_NO_THROW(daemon.CommandLineText("/new", true));
  EXPECT_EQ(TDaemon::ExitCode(), 1);
  EXPECT_EQ(daemon.Starts, 0);
  TDaemon::SetExitCode(0);
}

TEST_F(DaemonTest, HelpLikeVerbsNeitherStartNorFail) {
  // "install" has no prefix. The rest are help-like or not served here, and none of them may start
  // the daemon.
  for (const char* word : {"/help", "/hello", "/v", "/s", "/run", "/fork", "/kill", "/silentkill", "install"}) {
    TTestDaemon daemon(Work());
    daemon.CommandLineText(word, true);
    EXPECT_EQ(daemon.Starts, 0) << word;
    EXPECT_EQ(TDaemon::ExitCode(), 0) << word;
  }
}

TEST_F(DaemonTest, StateOfAServiceNotInstalledIsExitCode0) {
  // The service name is one that is not expected to be installed.
  test::WriteFile(WorkFolder() + "probe.settings", "{\"ServiceName\": \"norvsvc-test-absent-41ff\"}");
  TTestDaemon daemon(Work());
  TDaemon::SetExitCode(77);
  daemon.CommandLineText("/status", true);
  // The preset 77 shows that status overwrites the exit code with the not-installed state.
  EXPECT_EQ(TDaemon::ExitCode(), ssNotInstalled);
}

TEST_F(DaemonTest, StartOfAServiceNotInstalledFailsWithExitCode1) {
  test::WriteFile(WorkFolder() + "probe.settings", "{\"ServiceName\": \"norvsvc-test-absent-41ff\"}");
  TTestDaemon daemon(Work());
  daemon.CommandLineText("/start", true);
  EXPECT_EQ(TDaemon::ExitCode(), 1);
}

TEST_F(DaemonTest, EmptyServiceNameDisablesTheServiceVerbs) {
  test::WriteFile(WorkFolder() + "probe.settings", "{\"ServiceName\": \"\"}");
  TTestDaemon daemon(Work());
  ASSERT_EQ(daemon.Settings().ServiceName, "");
  // The empty word is included too, and every verb here must leave exit code 0.
  for (const char* word : {"/start", "/stop", "/install", "/uninstall", "/state", ""}) {
    daemon.CommandLineText(word, true);
    EXPECT_EQ(TDaemon::ExitCode(), 0) << word;
  }
}

}  // namespace
}  // namespace norv
