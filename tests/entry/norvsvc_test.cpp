// The program as a user meets it: norvsvc is copied into a scratch folder
// (so its work folder and settings are the test's own) and run as a child,
// its console output captured through the launcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "build_version.h"
#include "common/test_support.h"
#include "daemon/json_settings_writer.h"
#include "platform/exe_info.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/process_stop.h"
#include "platform/system_info.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

constexpr std::uint32_t kRunLimitMs = 60000;

struct TRun {
  int ExitCode = -7777777;
  std::string Output;  // line ends as "\n"

  bool Has(std::string_view text) const { return Output.find(text) != std::string::npos; }
};

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The version this build carries, as the program shows it.
std::string ExpectedVersion() {
  TFileVersion version;
  version.Major = NORV_VERSION_MAJOR;
  version.Minor = NORV_VERSION_MINOR;
  version.Release = NORV_VERSION_RELEASE;
  version.Build = NORV_VERSION_BUILD;
  return version.HasNumbers() ? version.Detailed() : std::string();
}

// The banner's first line: the display name (the executable's name by
// default) and the version.
std::string ExpectedTitle() {
  return ExpectedVersion().empty() ? "norvsvc" : "norvsvc " + ExpectedVersion();
}

class NorvsvcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests and program share <build>/bin; the program has our extension.
    const std::string extension = ExtractFileExt(ExeFileName());
    const std::string source = ExeFolder() + "norvsvc" + extension;
    ASSERT_TRUE(FileExists(source)) << source;
    Exe = Temp.File("norvsvc" + extension);
    std::filesystem::copy_file(Utf8ToPath(source), Utf8ToPath(Exe));
    // Without an extension the work folder gets ".d", so it is not the program.
    WorkPath = Temp.File(extension.empty() ? "norvsvc.d" : "norvsvc");
  }

  std::string WorkFolder() const { return IncludeTrailingDelimiter(WorkPath); }
  std::string SettingsFile() const { return JoinPath({WorkPath, "services", "norvsvc.settings"}, false); }
  void WriteSettings(std::string_view json) const { test::WriteFile(SettingsFile(), json); }

  TRun Run(const std::string& arguments, const TProcessOutputEvent& onOutput = nullptr) const {
    TRun run;
    std::string cmd = "\"" + Exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    run.Output = WithoutCarriageReturns(
        RunAndCapture(cmd, &run.ExitCode, onOutput, kRunLimitMs, true, "", Temp.Path(), 0));
    return run;
  }

  // Runs a console mode and ends it politely once `cue` has been written:
  // WM_QUIT to its threads on Windows (it has no console to receive Ctrl+C),
  // SIGTERM on Linux. Console mode catches both before its banner, so the
  // stop may go at once; it is retried until it can be delivered.
  TRun RunUntil(const std::string& verb, std::string_view cue) const {
    std::string seen;
    bool quitSent = false;
    return Run(verb, [&](std::string_view text, TProcessId pid) {
      seen += text;
      if (!quitSent && seen.find(cue) != std::string::npos) quitSent = QuitProcess(pid, 0);
      return false;
    });
  }
  TRun RunUntilWaiting(const std::string& verb) const { return RunUntil(verb, "Press [Enter] or Ctrl+C to quit"); }

  test::TTempFolder Temp;
  std::string Exe;
  std::string WorkPath;
};

TEST_F(NorvsvcTest, HelpWordsShowBannerAndSwitches) {
  const std::string title = ExpectedTitle();
  const std::string banner = " " + title + "\n" + std::string(title.size() + 2, '-') + "\n";
  const std::string switches =
      "Try with one of the switches:\n"
      "   norvsvc /console -c /verbose /help -h /version\n"
      "           /install /uninstall /start /stop /state\n";
  for (const char* word : {"/help", "-H", "--help", "/hello", "/v", "/s", "install", "/run", "/kill", "/silentkill"}) {
    TRun run = Run(word);
    EXPECT_EQ(run.ExitCode, 0) << word;
    EXPECT_EQ(run.Output.rfind(banner, 0), 0u) << word << "\n" << run.Output;
    EXPECT_TRUE(run.Has(switches)) << word << "\n" << run.Output;
  }
}

TEST_F(NorvsvcTest, FoldersAreCreatedBeforeAnyVerb) {
  ASSERT_FALSE(DirectoryExists(WorkPath));
  Run("/help");
  EXPECT_TRUE(DirectoryExists(JoinPath({WorkPath, "services"}, false)));
  EXPECT_FALSE(FileExists(SettingsFile()));  // the program never writes its settings
}

TEST_F(NorvsvcTest, NoArgumentOutsideTheServiceManagerShowsTheHelp) {
  TRun run = Run("");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(run.Has("Try with one of the switches:")) << run.Output;
}

TEST_F(NorvsvcTest, VersionReportDescribesTheExecutable) {
  TRun run = Run("/version");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const auto size = std::filesystem::file_size(Utf8ToPath(Exe));
  EXPECT_TRUE(run.Has("\n norvsvc\n Size:       " + std::to_string(size) + " bytes (")) << run.Output;
  EXPECT_TRUE(run.Has("B)\n Build date: 20")) << run.Output;
  EXPECT_TRUE(run.Has("\n MD5:        " + FileMD5(Exe) + "\n")) << run.Output;
  EXPECT_TRUE(run.Has("\n SHA256:     " + FileSHA256(Exe) + "\n")) << run.Output;
  EXPECT_EQ(FileMD5(Exe).size(), 32u);
  EXPECT_EQ(FileSHA256(Exe).size(), 64u);
  EXPECT_TRUE(run.Has("\n Running OS: " + OperatingSystemText() + "\n")) << run.Output;
  EXPECT_TRUE(run.Has("\n Version:    " + ExpectedVersion() + "\n")) << run.Output;
}

TEST_F(NorvsvcTest, StateOfAServiceNotInstalledIsItsExitCode) {
  WriteSettings("{ \"ServiceName\": \"norvsvc-e2e-absent-7d1c\" }");
  TRun run = Run("/state");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, "norvsvc-e2e-absent-7d1c State=NotInstalled\n");  // no banner
}

TEST_F(NorvsvcTest, StartOfAServiceNotInstalledFails) {
  WriteSettings("{ \"ServiceName\": \"norvsvc-e2e-absent-7d1c\" }");
  TRun run = Run("/start");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Has("\nError ")) << run.Output;
  EXPECT_TRUE(run.Has("] occurred with [/start] (Start) on Service 'norvsvc-e2e-absent-7d1c'\n")) << run.Output;
}

TEST_F(NorvsvcTest, EmptyServiceNameDisablesTheServiceVerbs) {
  WriteSettings("{ \"ServiceName\": \"\" }");
  for (const char* word : {"/start", "/state", "/install"}) {
    TRun run = Run(word);
    EXPECT_EQ(run.ExitCode, 0) << word;
    EXPECT_EQ(run.Output, "No ServiceName specified - please fix the settings\n") << word;
  }
}

TEST_F(NorvsvcTest, FatalErrorIsReportedWithExitCode1) {
  test::WriteFile(WorkPath, "a file where the work folder belongs");
  TRun run = Run("/help");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Has("\nFatal exception Exception raised with message \n  EnsureDirectoryExists(")) << run.Output;
  EXPECT_TRUE(run.Has(") failed as ")) << run.Output;
}

TEST_F(NorvsvcTest, ConsoleModeRunsUntilAskedToQuit) {
  TRun run = RunUntilWaiting("/console");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // No services folder beside the program: the start says so, and runs on.
  const std::string noServices = "GetServices: no sub-service found in " + JoinPath({Temp.Path(), "services"}, true) +
                                 ": the folder does not exist\n";
  EXPECT_TRUE(run.Has("\nLaunched in Console mode\n\n" + noServices +
                      "Press [Enter] or Ctrl+C to quit\nShutting down server\n"))
      << run.Output;
  std::string log = test::ReadFile(WorkFolder() + "norvsvc.log");
  EXPECT_NE(log.find("Start norvsvc /Console " + ExpectedVersion()), std::string::npos) << log;
  EXPECT_NE(log.find("Stop /Console"), std::string::npos) << log;
}

// Asked to quit while a level still starts (its start delay holds the start
// for 3 s), the supervisor finishes starting, then stops everything in order
// and ends normally: it is not ended on the spot with its programs.
TEST_F(NorvsvcTest, ConsoleModeAskedToQuitWhileStartingStopsInOrder) {
  WriteSettings("{ \"StartDelayMS\": 3000 }");
  test::WriteFile(JoinPath({Temp.Path(), "services", "sleeper.service"}, false),
                  "{ \"Name\": \"sleeper\", \"Level\": 10, \"Run\": " +
                      JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" sleep 60000") + " }");
  TRun run = RunUntil("/console", "Launched in Console mode");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Press [Enter] or Ctrl+C to quit\nShutting down server\n")) << run.Output;
  EXPECT_NE(test::ReadFile(WorkFolder() + "norvsvc.log").find("Stop /Console"), std::string::npos);
}

TEST_F(NorvsvcTest, ExceptionFromStartStopsAndIsReportedWithExitCode1) {
  // A definition without a Name makes loading the definitions fail in Start.
  test::WriteFile(JoinPath({Temp.Path(), "services", "broken.service"}, false), "{ \"Level\": 1 }");
  TRun run = Run("/console");  // ends by itself
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(run.Has("\nLaunched in Console mode\n\n\nFatal exception ESupervisor raised with message \n"
                      "  GetServices: invalid broken.service content\n"))
      << run.Output;
  EXPECT_FALSE(run.Has("Press [Enter]")) << run.Output;
  EXPECT_NE(test::ReadFile(WorkFolder() + "norvsvc.log").find("Stop /Console"), std::string::npos);
}

TEST_F(NorvsvcTest, VerboseModeEchoesTheLogToTheConsole) {
  TRun run = RunUntilWaiting("-verbose");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("\nLaunched in Verbose mode\n")) << run.Output;
  EXPECT_TRUE(run.Has("Start norvsvc /Verbose")) << run.Output;
  EXPECT_TRUE(run.Has("Shutting down server\n")) << run.Output;
}

}  // namespace
}  // namespace norv
