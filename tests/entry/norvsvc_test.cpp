// The program as a user meets it: norvsvc is copied into a scratch folder
// (so its work folder and settings are the test's own) and run as a child,
// its console output captured through the launcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "build_version.h"
#include "common/fake_service_manager.h"
#include "common/installed_service.h"
#include "common/piped_program.h"
#include "common/tcp_listener.h"
#include "common/test_support.h"
#include "program_copy.h"
#include "daemon/json_settings_writer.h"
#include "execution/command_channel.h"
#include "platform/exe_info.h"
#include "platform/launcher.h"
#include "platform/os_family.h"
#include "platform/service_controller.h"
#include "platform/paths.h"
#include "platform/process_stop.h"
#include "platform/system_info.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

constexpr std::uint32_t kRunLimitMs = 60000;

using test::TRun;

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

class NorvsvcTest : public test::TProgramCopyTest {
 protected:
  std::string WorkFolder() const { return IncludeTrailingDelimiter(WorkPath); }
  std::string SettingsFile() const { return JoinPath({WorkPath, "services", "norvsvc.settings"}, false); }
  void WriteSettings(std::string_view json) const { test::WriteFile(SettingsFile(), json); }

  TRun Run(const std::string& arguments, const TProcessOutputEvent& onOutput = nullptr) const {
    return TProgramCopyTest::Run(arguments, onOutput, kRunLimitMs);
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

  // A sub-service whose program writes its pid to PidFile() and runs until
  // it is stopped.
  void WriteSleeper() const {
    test::WriteFile(JoinPath({Temp.Path(), "services", "sleeper.service"}, false),
                    "{ \"Name\": \"sleeper\", \"Level\": 10, \"Run\": " +
                        JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" pidfile \"" + PidFile() + "\" 120000") +
                        " }");
  }
  std::string PidFile() const { return Temp.File("sleeper.pid"); }

  // The sleeper's pid once it runs, waiting up to a minute; 0 when it never ran.
  TProcessId AwaitSleeper() const {
    for (int i = 0; i < 3000; ++i) {
      std::string pid = test::ReadFile(PidFile());
      if (!pid.empty() && pid.back() == '\n') return static_cast<TProcessId>(std::stoul(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  std::string Log() const { return test::ReadFile(WorkFolder() + "norvsvc.log"); }

  // Asks a piped program to quit (retried until it can be delivered: on
  // Windows its threads need a message queue) and waits for its exit code.
  static std::optional<int> QuitAndWait(test::TPipedProgram& program) {
    for (int i = 0; i < 600 && !QuitProcess(program.Pid(), 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return program.WaitForExit(60000);
  }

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
// for 3 s), the supervisor cuts the start short, stops what runs in order
// and ends normally: it is not ended on the spot with its programs.
TEST_F(NorvsvcTest, ConsoleModeAskedToQuitWhileStartingStopsInOrder) {
  WriteSettings("{ \"StartDelayMS\": 3000 }");
  test::WriteFile(JoinPath({Temp.Path(), "services", "sleeper.service"}, false),
                  "{ \"Name\": \"sleeper\", \"Level\": 10, \"Run\": " +
                      JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" sleep 60000") + " }");
  TRun run = RunUntil("/console", "Launched in Console mode");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Shutting down server\n")) << run.Output;
  // The start never got as far as asking for Enter.
  EXPECT_FALSE(run.Has("Press [Enter] or Ctrl+C to quit")) << run.Output;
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

// A console whose reader goes away (norvsvc /console | tee log, and tee
// ends) is a console no more: the supervisor goes on and still stops in order.
TEST_F(NorvsvcTest, ConsoleReaderThatGoesAwayDoesNotEndTheSupervisor) {
  WriteSleeper();
  for (const char* verb : {"/console", "/verbose"}) {
    test::TPipedProgram program({{Exe, verb}, Temp.Path(), false, {}});
    ASSERT_TRUE(program.Started()) << verb;
    ASSERT_TRUE(program.ReadUntil("Press [Enter] or Ctrl+C to quit", 60000)) << verb << "\n" << program.Output();
    TProcessId sleeper = AwaitSleeper();
    ASSERT_NE(sleeper, 0u) << verb;
    program.CloseReader();
    std::optional<int> exitCode = QuitAndWait(program);
    ASSERT_TRUE(exitCode) << verb << ": still running after the stop";
    EXPECT_EQ(*exitCode, 0) << verb;
    EXPECT_NE(Log().find("Stop /" + std::string(verb[1] == 'c' ? "Console" : "Verbose")), std::string::npos)
        << verb << "\n" << Log();
    EXPECT_TRUE(WaitForProcessEnd(sleeper, 30)) << verb << ": the sub-service was left running";
    std::filesystem::remove(Utf8ToPath(PidFile()));
  }
}

// A console nobody reads (a pipe whose reader stopped reading) fills up; the
// verbose echo of the log must not hold up the threads that log.
TEST_F(NorvsvcTest, VerboseModeGoesOnWhenNobodyReadsItsConsole) {
  WriteSleeper();
  test::TPipedProgram program({{Exe, "/verbose"}, Temp.Path(), true, {}});
  ASSERT_TRUE(program.Started());
  TProcessId sleeper = AwaitSleeper();
  ASSERT_NE(sleeper, 0u) << "the supervisor never started its sub-service\n" << Log();
  std::optional<int> exitCode = QuitAndWait(program);
  ASSERT_TRUE(exitCode) << "still running after the stop\n" << Log();
  EXPECT_EQ(*exitCode, 0);
  EXPECT_NE(Log().find("Stop /Verbose"), std::string::npos) << Log();
  EXPECT_TRUE(WaitForProcessEnd(sleeper, 30)) << "the sub-service was left running";
}

// Started with standard descriptors closed (as by some service wrappers),
// the supervisor must not let its log file or an output file take their
// place, where its console writes and the programs sharing its console
// would land in them.
TEST_F(NorvsvcTest, ClosedStandardDescriptorsAreNotReused) {
  if (RunningOsFamily() == TOsFamily::Windows) GTEST_SKIP() << "Windows hands on no closed descriptor";
  WriteSleeper();
  const std::vector<std::vector<int>> cases = {{0}, {1}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    const std::string name = "closed " + std::to_string(closed.front()) + ".." + std::to_string(closed.back());
    test::TPipedProgram program({{Exe, "/console"}, Temp.Path(), false, closed});
    ASSERT_TRUE(program.Started()) << name;
    TProcessId sleeper = AwaitSleeper();
    ASSERT_NE(sleeper, 0u) << name;
    for (int fd = 0; fd <= 2; ++fd) {
      std::error_code error;
      std::string target =
          std::filesystem::read_symlink("/proc/" + std::to_string(program.Pid()) + "/fd/" + std::to_string(fd), error)
              .string();
      EXPECT_TRUE(target == "/dev/null" || target.rfind("pipe:", 0) == 0) << name << ": descriptor " << fd << " is "
                                                                          << (error ? "closed" : target);
    }
    std::optional<int> exitCode = QuitAndWait(program);
    ASSERT_TRUE(exitCode) << name;
    EXPECT_EQ(*exitCode, 0) << name;
    std::string log = Log();
    EXPECT_NE(log.find("Stop /Console"), std::string::npos) << name << "\n" << log;
    EXPECT_EQ(log.find("Press [Enter]"), std::string::npos) << name << ": console text in the log\n" << log;
    EXPECT_TRUE(WaitForProcessEnd(sleeper, 30)) << name;
    std::filesystem::remove(Utf8ToPath(PidFile()));
  }
}

// Switches and URLs in a command line reach the program as written; only
// its program part uses the platform's delimiter.
TEST_F(NorvsvcTest, ArgumentsOfAnActionReachTheProgramUnchanged) {
  const std::string action = RunningOsFamily() == TOsFamily::Windows ? "wait:cmd /c exit 3=3" : "wait:sh -c \"exit 3\"=3";
  test::WriteFile(JoinPath({Temp.Path(), "services", "switch.service"}, false),
                  "{ \"Name\": \"switch\", \"Level\": 10, \"Start\": [" + JsonQuoted(action) + "] }");
  TRun run = RunUntilWaiting("/console");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Press [Enter] or Ctrl+C to quit")) << run.Output;
  EXPECT_FALSE(run.Has("Fatal exception")) << run.Output;
}

// An installation folder may have '%' in its name: the program's own folder
// is a path, never a text with placeholders, in the default services folder
// as in %NORV.base%.
TEST_F(NorvsvcTest, InstallationFolderWithPercentSignsRuns) {
  const std::string folder = IncludeTrailingDelimiter(Temp.File("in%n%st"));
  std::filesystem::create_directories(Utf8ToPath(folder));
  const std::string extension = ExtractFileExt(Exe);
  const std::string exe = folder + "norvsvc" + extension;
  std::filesystem::copy_file(Utf8ToPath(Exe), Utf8ToPath(exe));
  Exe = exe;
  WorkPath = folder + (extension.empty() ? "norvsvc.d" : "norvsvc");
  const std::string action = "wait:\"%NORV.base%norvsvc" + extension + "\" /help";
  test::WriteFile(JoinPath({folder, "services", "self.service"}, false),
                  "{ \"Name\": \"self\", \"Level\": 10, \"Start\": [" + JsonQuoted(action) + "] }");
  TRun run = RunUntilWaiting("/console");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Press [Enter] or Ctrl+C to quit")) << run.Output;
  EXPECT_FALSE(run.Has("Expand:")) << run.Output;
  EXPECT_EQ(Log().find("Expand:"), std::string::npos) << Log();
}

// A value holding control characters shows whole, escaped, and cannot forge
// a line: a NUL in an environment block does not cut the error text, and a
// line end in a name stays inside its log line.
TEST_F(NorvsvcTest, ControlCharactersOfValuesAreShownEscaped) {
  test::WriteFile(JoinPath({Temp.Path(), "services", "env.service"}, false),
                  "{ \"Name\": \"env\", \"Level\": 10, \"StartEnv\": [\"X=100%\", \"Y=50%%\"], \"Run\": " +
                      JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" sleep 60000") + " }");
  test::WriteFile(JoinPath({Temp.Path(), "services", "forged.service"}, false),
                  "{ \"Name\": \"forged\\n2020-01-01 00:00:00.000  Error  [main]  forged line\", \"Level\": 5, "
                  "\"Run\": " +
                      JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" sleep 60000") + " }");
  TRun run = RunUntilWaiting("/verbose");
  std::string log = Log();
  EXPECT_NE(log.find("Expand: unknown %\\x00Y=50%"), std::string::npos) << log;
  EXPECT_NE(run.Output.find("Expand: unknown %\\x00Y=50%"), std::string::npos) << run.Output;
  EXPECT_NE(log.find("forged\\n2020-01-01"), std::string::npos) << log;
  for (const std::string& text : {log, run.Output})
    for (const std::string& line : SplitText(text, '\n'))
      EXPECT_NE(line.rfind("2020-01-01", 0), 0u) << "a forged line: " << line;
}

// The program as the Windows service control manager runs it: installed,
// started, asked to relaunch a paused sub-service, stopped and uninstalled by
// its own verbs, each answering with its outcome line and exit code.
TEST_F(NorvsvcTest, RunsAsAWindowsServiceFromInstallToUninstall) {
  if (RunningOsFamily() != TOsFamily::Windows)
    GTEST_SKIP() << "needs the Windows service control manager (Wine's in CI)";
  test::TServiceUninstaller guard(test::UniqueServiceName("e2e"));
  const std::string& name = guard.Name();
  WriteSettings("{ \"ServiceName\": " + JsonQuoted(name) +
                ", \"Log\": [\"llError\", \"llLastError\", \"llNewRun\", \"llTrace\", \"llDebug\"] }");
  auto define = [&](const std::string& name, int level, const std::string& keys, const std::string& args) {
    std::string run = JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" " + args);
    test::WriteFile(JoinPath({Temp.Path(), "services", name + ".service"}, false),
                    Fmt("{ \"Name\": \"%\", \"Level\": %, %\"Run\": % }", name, level, keys, run));
  };
  define("first", 1, "\"StopRunAbortTimeoutSec\": 5, ", "sleep 600000");
  define("second", 2, "\"StopRunAbortTimeoutSec\": 5, ", "sleep 600000");
  define("flaky", 2, "\"RetryStableSec\": 0, ", "exit 3");  // ends at once, then waits to be relaunched
  const std::string log = WorkFolder() + "norvsvc.log";
  auto count = [&](std::string_view text) {
    std::string content = test::ReadFile(log);
    std::size_t n = 0;
    for (std::size_t at = 0; (at = content.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  };
  auto awaitCount = [&](std::string_view text, std::size_t n) {
    for (int i = 0; i < 600 && count(text) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return count(text);
  };
  const std::string on = " on Service '" + name + "'\n";

  TRun run = Run("/install");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("\nSuccessfully executed [/install] (Install)" + on)) << run.Output;
  run = Run("/install");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(run.Has("TServiceController.CreateService: error [ERROR_SERVICE_EXISTS] (0x431)")) << run.Output;
  EXPECT_FALSE(run.Has("Successfully")) << run.Output;
  run = Run("/state");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Output, name + " State=Stopped\n");

  run = Run("/start");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("\nSuccessfully executed [/start] (Start)" + on)) << run.Output;
  ASSERT_EQ(test::AwaitServiceState(name, ssRunning, 60000), ssRunning);
  run = Run("/state");
  EXPECT_EQ(run.ExitCode, 4);
  EXPECT_EQ(run.Output, name + " State=Running\n");

  const std::string paused = "SetState(Paused) [Wait for abort or /retry]";
  ASSERT_EQ(awaitCount(paused, 1), 1u) << test::ReadFile(log);
  // What /retry sends: the continue control, which relaunches it at once.
  EXPECT_TRUE(TServiceController::OpenExisting("", "", name, SERVICE_ALL_ACCESS_RIGHTS)->Resume());
  EXPECT_EQ(awaitCount(paused, 2), 2u) << test::ReadFile(log);
  EXPECT_EQ(count("Execute flaky: \""), 2u);
  EXPECT_EQ(count(name + " DoCtrlHandle(SERVICE_CONTROL_CONTINUE=3) finished"), 1u);

  run = Run("/stop");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("\nSuccessfully executed [/stop] (Stop)" + on)) << run.Output;
  // The verb returns once the service has stopped, not when the request is taken.
  EXPECT_EQ(test::QueryServiceProgress(name).State, ssStopped);
  EXPECT_EQ(test::AwaitServiceState(name, ssStopped, 60000), ssStopped);
  std::string content = test::ReadFile(log);
  std::size_t secondStopped = content.find("Execute second: finished");
  std::size_t firstStopped = content.find("Execute first: finished");
  ASSERT_NE(secondStopped, std::string::npos) << content;
  ASSERT_NE(firstStopped, std::string::npos) << content;
  EXPECT_LT(secondStopped, firstStopped) << "level 2 stops before level 1\n" << content;
  for (const char* report : {"ReportStatus(0 ERROR_SUCCESS,0)=Starting", "ReportStatus(0 ERROR_SUCCESS,0)=Running",
                             "ReportStatus(0 ERROR_SUCCESS,0)=Resuming",
                             // the grace periods' 10 s, never under 90 s, and the margin
                             "ReportStatus(0 ERROR_SUCCESS,120000)=Stopping",
                             "ReportStatus(0 ERROR_SUCCESS,0)=Stopped"})
    EXPECT_NE(content.find(name + " " + report), std::string::npos) << report << "\n" << content;
  run = Run("/state");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Output, name + " State=Stopped\n");

  run = Run("/uninstall");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("\nSuccessfully executed [/uninstall] (Uninstall)" + on)) << run.Output;
  EXPECT_EQ(test::AwaitServiceState(name, ssNotInstalled, 10000), ssNotInstalled);
  run = Run("/state");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, name + " State=NotInstalled\n");
  run = Run("/uninstall");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(run.Has("ERROR_SERVICE_DOES_NOT_EXIST") || run.Has("] occurred with [/uninstall]")) << run.Output;
}

// A Windows service whose start fails never shows running: what the start
// began is stopped, then the service stops with ERROR_SERVICE_SPECIFIC_ERROR
// and the code that says why (1: the start raised), so that the service
// manager's recovery applies. While it starts, each step reports its wait hint.
TEST_F(NorvsvcTest, AWindowsServiceWhoseStartFailsStopsWithItsCode) {
  if (RunningOsFamily() != TOsFamily::Windows)
    GTEST_SKIP() << "needs the Windows service control manager (Wine's in CI)";
  test::TServiceUninstaller guard(test::UniqueServiceName("fail"));
  const std::string& name = guard.Name();
  // A display name of its own: the service manager refuses two services
  // that share one, and another test may install its own meanwhile.
  WriteSettings("{ \"ServiceName\": " + JsonQuoted(name) + ", \"ServiceDisplayName\": " + JsonQuoted(name) +
                ", \"Log\": [\"llError\", \"llLastError\", \"llNewRun\", \"llTrace\", \"llDebug\"] }");
  test::WriteFile(JoinPath({Temp.Path(), "services", "first.service"}, false),
                  "{ \"Name\": \"first\", \"Level\": 1, \"StopRunAbortTimeoutSec\": 5, \"Run\": " +
                      JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" sleep 600000") + " }");
  test::WriteFile(JoinPath({Temp.Path(), "services", "check.service"}, false),
                  R"({ "Name": "check", "Level": 2, "Start": ["wait:cmd /c exit 3"] })");
  ASSERT_EQ(Run("/install").ExitCode, 0);
  TRun run = Run("/start");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(test::AwaitServiceState(name, ssStopped, 60000), ssStopped);
  const std::string log = WorkFolder() + "norvsvc.log";
  std::string content;
  const std::string stopped = name + " ReportStatus(1066 ERROR_SERVICE_SPECIFIC_ERROR 1,0)=Stopped";
  for (int i = 0; i < 600 && content.find(stopped) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    content = test::ReadFile(log);
  }
  EXPECT_NE(content.find(stopped), std::string::npos) << content;
  EXPECT_EQ(content.find("=Running"), std::string::npos) << content;
  EXPECT_NE(content.find("returned 3 but expected 0"), std::string::npos) << content;
  EXPECT_NE(content.find("Execute first: finished"), std::string::npos) << "the first level is stopped\n" << content;
  EXPECT_NE(content.find(name + " ReportStatus(0 ERROR_SUCCESS,30000)=Starting"), std::string::npos) << content;
}

// The definition of a sub-service that runs the helper with `arguments`.
std::string ChildDefinition(std::string_view name, int level, std::string_view arguments, std::string_view extra = {}) {
  return "{ \"Name\": " + JsonQuoted(name) + ", \"Level\": " + std::to_string(level) + ", \"Run\": " +
         JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" " + std::string(arguments)) +
         (extra.empty() ? "" : ", " + std::string(extra)) + " }";
}

std::string Banner() {
  const std::string title = ExpectedTitle();
  return " " + title + "\n" + std::string(title.size() + 2, '-') + "\n";
}

// SIGUSR1, the continue control, relaunches a paused sub-service in
// console mode as in service mode, and does not end the supervisor.
TEST_F(NorvsvcTest, ContinueSignalRelaunchesPausedSubServicesInConsoleMode) {
  if (!test::TFakeServiceManager::Available()) GTEST_SKIP() << "SIGUSR1 is a Linux signal";
  test::WriteFile(JoinPath({Temp.Path(), "services", "quitter.service"}, false),
                  ChildDefinition("quitter", 10, "exit 3", "\"RetryStableSec\": 0"));
  std::string seen;
  bool quitSent = false;
  TRun run = Run("/console", [&](std::string_view text, TProcessId pid) {
    seen += text;
    if (seen.find("Press [Enter] or Ctrl+C to quit") == std::string::npos || quitSent) return false;
    // Sent again at each call until the program has been found paused.
    if (seen.find("Retry quitter") == std::string::npos)
      test::TFakeServiceManager::SendContinue(static_cast<std::int64_t>(pid));
    else
      quitSent = QuitProcess(pid, 0);
    return false;
  });
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Retry quitter\n")) << run.Output;
  EXPECT_TRUE(run.Has("Shutting down server\n")) << run.Output;
}

// While a console-mode supervisor runs with sub-services that keep exiting
// and coming back, a second process lists their states from the state file,
// and readers of the HTML page and the JSON status never meet a broken file.
TEST_F(NorvsvcTest, ListAndStatusFilesWhileSubServicesFlap) {
  const std::string stateFile = Temp.File("farm.state");
  WriteSettings("{ \"StateFile\": " + JsonQuoted(stateFile) + " }");
  const std::string services = JoinPath({Temp.Path(), "services"}, true);
  test::WriteFile(services + "steady.service", ChildDefinition("steady <1>", 10, "sleep 60000"));
  for (int i = 1; i <= 3; ++i)
    test::WriteFile(services + "flap" + std::to_string(i) + ".service",
                    ChildDefinition("flap" + std::to_string(i), 20, "sleep 1100 4", "\"RetryStableSec\": 1"));
  test::WriteFile(services + "off.service", ChildDefinition("off", 10, "sleep 1", "\"Disabled\": true"));

  StartConsole("/console");

  // The files follow the changes within a moment (a burst is written once),
  // so the listing may need a second look to see the program running.
  const std::string steadyRunning =
      "\nsteady <1> Running\n  \"" + test::HelperProgram("norvchild") + "\" sleep 60000, PID=";
  TRun list;
  const auto listUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    list = Run("/list");
  } while (list.Output.find(steadyRunning) == std::string::npos && std::chrono::steady_clock::now() < listUntil);
  EXPECT_EQ(list.ExitCode, 0) << list.Output;
  EXPECT_EQ(list.Output.rfind(Banner(), 0), 0u) << list.Output;
  EXPECT_NE(list.Output.find(steadyRunning), std::string::npos) << list.Output;
  EXPECT_EQ(list.Output.find('\x1b'), std::string::npos) << "no colours in a pipe";
  EXPECT_EQ(list.Output.find("off "), std::string::npos) << list.Output;
  EXPECT_EQ(list.Output.find("Try with one of the switches"), std::string::npos) << list.Output;

  // Readers in a loop, as a browser or a monitoring script would read.
  int pages = 0, documents = 0;
  std::set<std::string> states;
  const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < readUntil) {
    std::string page = test::ReadFile(stateFile + ".html");
    if (!page.empty()) {
      ++pages;
      ASSERT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page;
      ASSERT_TRUE(page.ends_with("</tbody></table></body></html>")) << page;
      ASSERT_NE(page.find("<td>steady &lt;1&gt;</td>"), std::string::npos) << page;
    }
    std::string json = test::ReadFile(stateFile + ".json");
    if (!json.empty()) {
      ++documents;
      rapidjson::Document doc;
      doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.c_str(), json.size());
      ASSERT_FALSE(doc.HasParseError()) << json;
      ASSERT_EQ(doc["subServices"].Size(), 5u) << json;
      for (const auto& s : doc["subServices"].GetArray()) states.insert(s["state"].GetString());
    }
  }
  EXPECT_GT(pages, 0);
  EXPECT_GT(documents, 0);
  EXPECT_TRUE(states.count("Running")) << "the flapping sub-services were seen running";

  QuitConsole();
  EXPECT_EQ(ConsoleRun.ExitCode, 0) << ConsoleRun.Output;

  // After the stop: no state file, so "Unknown service state" (exit 3), and
  // the page keeps the final states.
  EXPECT_FALSE(FileExists(stateFile));
  TRun after = Run("--list");
  EXPECT_EQ(after.ExitCode, 3) << after.Output;
  EXPECT_EQ(after.Output.rfind(Banner(), 0), 0u) << after.Output;
  EXPECT_TRUE(after.Output.ends_with("\nUnknown service state\n")) << after.Output;
  const std::string page = test::ReadFile(stateFile + ".html");
  EXPECT_NE(page.find("<td>steady &lt;1&gt;</td><td>Stopped</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<p>Services Count : 5</p>"), std::string::npos) << page;
}

// A database that listens only after a while, an optional cache that never
// does, and a web server on the next level: the database is waited for, the
// cache is shown failed in the listing and the status file, and the
// supervisor runs on and ends normally.
TEST_F(NorvsvcTest, ReadyDatabaseAndOptionalCacheThatNeverListens) {
  TTcpListener free;
  ASSERT_TRUE(free.Listen());
  const std::uint16_t dbPort = free.Port();
  free.Close();
  ASSERT_TRUE(free.Listen());
  const std::uint16_t cachePort = free.Port();
  free.Close();
  const std::string stateFile = Temp.File("farm.state");
  WriteSettings("{ \"StateFile\": " + JsonQuoted(stateFile) + ", \"StartTimeoutSec\": 30 }");
  const std::string services = JoinPath({Temp.Path(), "services"}, true);
  test::WriteFile(services + "db.service",
                  ChildDefinition("db", 10, Fmt("listen % 1000 120000", dbPort),
                                  "\"Start\": [\"start\", " + JsonQuoted(Fmt("tcp:127.0.0.1:%", dbPort)) +
                                      "], \"ReadyTimeoutSec\": 30"));
  test::WriteFile(services + "cache.service",
                  ChildDefinition("cache", 10, "sleep 120000",
                                  "\"Start\": [\"start\", " + JsonQuoted(Fmt("tcp:127.0.0.1:%", cachePort)) +
                                      "], \"ReadyTimeoutSec\": 1, \"StartFailure\": \"continue\""));
  test::WriteFile(services + "web.service", ChildDefinition("web", 20, "sleep 120000"));

  StartConsole("/console");
  const std::string webRunning = "\nweb Running\n";
  TRun list;
  const auto listUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    list = Run("/list");
  } while (list.Output.find(webRunning) == std::string::npos && std::chrono::steady_clock::now() < listUntil);
  EXPECT_NE(list.Output.find(webRunning), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find("\ndb Running\n"), std::string::npos) << list.Output;
  // The state file keeps the first 80 bytes of a message; the JSON all.
  const std::string why =
      Fmt("DoStart cache 127.0.0.1:% Tcp returned 1 but expected 0 within 1 sec (ReadyTimeoutSec)", cachePort);
  EXPECT_NE(list.Output.find("\ncache Failed\n  " + why.substr(0, 60)), std::string::npos) << list.Output;
  rapidjson::Document doc;
  std::string json = test::ReadFile(stateFile + ".json");
  doc.Parse(json.c_str(), json.size());
  ASSERT_FALSE(doc.HasParseError()) << json;
  std::map<std::string, std::string> states;
  for (const auto& s : doc["subServices"].GetArray()) {
    states[s["name"].GetString()] = s["state"].GetString();
    if (std::string(s["name"].GetString()) == "cache") {
      EXPECT_EQ(s["message"].GetString(), why);
    }
  }
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"cache", "Failed"}, {"db", "Running"}, {"web", "Running"}}));

  QuitConsole();
  EXPECT_EQ(ConsoleRun.ExitCode, 0) << ConsoleRun.Output;
  EXPECT_NE(Log().find("StartServices: cache did not start, the others go on (StartFailure continue)"),
            std::string::npos)
      << Log();
}

// /new, /enable, /disable and /settings on a real services folder, each a
// process of its own as a user would run them.
TEST_F(NorvsvcTest, NewEnableDisableRoundTrip) {
  std::string program = test::HelperProgram("norvchild");
  const std::string extension = ExtractFileExt(program);
  std::string typed = program.substr(0, program.size() - extension.size());  // ".exe" is added on Windows
  if (extension.empty()) typed = program;
  const std::string file = JoinPath({Temp.Path(), "services", "web.service"}, false);

  TRun created = Run("/new web \"" + typed + "\" sleep 100");
  EXPECT_EQ(created.ExitCode, 0) << created.Output;
  EXPECT_TRUE(created.Output.ends_with("\nCreated " + file + " file\n")) << created.Output;
  EXPECT_EQ(created.Output.find("Try with one of the switches"), std::string::npos) << created.Output;
  const std::string definition = test::ReadFile(file);
  EXPECT_NE(definition.find("\"Disabled\": true"), std::string::npos) << definition;

  struct TStep {
    std::string Arguments;
    std::string Last;  // the last line written
    int ExitCode;
  } steps[] = {
      {"/settings", "Found 1 setting", 0},
      {"/enable WEB", "\"WEB\" is now enabled in web.service file.\nPlease restart the services.", 0},
      {"/enable web", "\"web\" is already enabled in web.service.", 0},
      {"/disable web", "\"web\" is now disabled in web.service file.\nPlease restart the services.", 0},
      {"/disable web", "\"web\" is already disabled in web.service.", 0},
      {"/disable nope", "  /disable: unknown service \"nope\"", 1},
      {"/new web \"" + typed + "\"", "  /new: duplicated servicename \"web\"", 1},
      {"/new", "  Syntax is norvsvc /new \"<servicename>\" \"<executable>\" [<params>]", 1},
      // No installed service and no supervisor in console mode: nothing reached.
      {"/resume",
       "  The command folder " + CommandFolderOf(JoinPath({Temp.Path(), "services", "cmd"}, false)) +
           " does not exist: is the supervisor running, with this CommandFile?",
       1},
  };
  for (const TStep& step : steps) {
    TRun run = Run(step.Arguments);
    EXPECT_EQ(run.ExitCode, step.ExitCode) << step.Arguments << "\n" << run.Output;
    EXPECT_TRUE(run.Output.ends_with("\n" + step.Last + "\n")) << step.Arguments << "\n" << run.Output;
    EXPECT_EQ(run.Output.find("Try with one of the switches"), std::string::npos) << step.Arguments;
  }
  // Only the Disabled key changed, back to where /new left it.
  EXPECT_EQ(test::ReadFile(file), definition);
}

// A stop that takes longer than the service manager waits for a control to
// be handled: the request is answered at once, the ordered stop runs on the
// service's own thread and is reported pending, its check point growing and
// its wait hint the grace periods still to come, until the service stops
// with exit code 0. A second stop meanwhile begins nothing.
TEST_F(NorvsvcTest, AWindowsServiceStopTakesAsLongAsItsGracePeriods) {
  if (RunningOsFamily() != TOsFamily::Windows)
    GTEST_SKIP() << "needs the Windows service control manager (Wine's in CI)";
  test::TServiceUninstaller guard(test::UniqueServiceName("slow"));
  const std::string& name = guard.Name();
  const std::string stateFile = Temp.File("slow.state");
  WriteSettings("{ \"ServiceName\": " + JsonQuoted(name) + ", \"ServiceDisplayName\": " + JsonQuoted(name) +
                ", \"StateFile\": " + JsonQuoted(stateFile) +
                ", \"Log\": [\"llError\", \"llLastError\", \"llWarning\", \"llNewRun\", \"llTrace\", \"llDebug\", "
                "\"llInfo\"] }");
  // The sub-service's state and last stop as the JSON status shows them.
  auto shown = [&](const char* member) {
    rapidjson::Document doc;
    const std::string text = test::ReadFile(stateFile + ".json");
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("subServices")) return std::string("unreadable");
    const auto& s = doc["subServices"][0];
    return s.HasMember(member) && s[member].IsString() ? std::string(s[member].GetString()) : std::string("none");
  };
  const std::string output = Temp.File("stubborn.out");
  // Ignores every polite step: it ends only when killed after its 40 s.
  test::WriteFile(JoinPath({Temp.Path(), "services", "stubborn.service"}, false),
                  ChildDefinition("stubborn", 1, "stubborn 600000",
                                  "\"StopRunAbortTimeoutSec\": 40, \"RedirectLogFile\": " + JsonQuoted(output)));
  ASSERT_EQ(Run("/install").ExitCode, 0);
  // 40 s of grace and a 30 s margin, never under 90 s.
  std::uint32_t error = 0;
  const std::uint32_t preShutdownMs = test::PreShutdownTimeoutMs(name, error);
  std::cout << "pre-shutdown time-out after the installation: " << preShutdownMs << " ms (error " << error << ")\n";
  if (error == 0) {
    EXPECT_EQ(preShutdownMs, 90000u);
  }

  ASSERT_EQ(Run("/start").ExitCode, 0);
  ASSERT_EQ(test::AwaitServiceState(name, ssRunning, 60000), ssRunning);
  for (int i = 0; i < 600 && test::ReadFile(output).find("ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(test::ReadFile(output).find("ready"), std::string::npos) << Log();

  const auto asked = std::chrono::steady_clock::now();
  test::TServiceProgress answer = test::SendServiceControl(name, 1);  // SERVICE_CONTROL_STOP
  const auto answerSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(answer.Answered) << "error " << answer.Error << "\n" << Log();
  EXPECT_EQ(answer.State, ssStopping);
  EXPECT_LT(answerSeconds, 20) << "the stop request waited for the stop";

  // Looked at twice a second while it runs: the check point only grows.
  std::vector<std::uint32_t> checkPoints;
  std::uint32_t largestHint = 0, smallestHint = 0xFFFFFFFFu;
  bool secondStopSent = false;
  test::TServiceProgress seen = test::QueryServiceProgress(name);
  while (seen.Answered && seen.State == ssStopping &&
         std::chrono::steady_clock::now() - asked < std::chrono::seconds(100)) {
    if (checkPoints.empty() || seen.CheckPoint != checkPoints.back()) checkPoints.push_back(seen.CheckPoint);
    largestHint = std::max(largestHint, seen.WaitHintMs);
    smallestHint = std::min(smallestHint, seen.WaitHintMs);
    if (!secondStopSent && checkPoints.size() >= 5) {
      secondStopSent = true;
      test::TServiceProgress second = test::SendServiceControl(name, 1);
      std::cout << "a second stop: " << (second.Answered ? "answered " + std::string(StateText(second.State))
                                                          : "refused with error " + std::to_string(second.Error))
                << "\n";
      // Answered with the pending stop, or refused as a control the stop
      // cannot take (ERROR_SERVICE_CANNOT_ACCEPT_CTRL): never a second stop.
      if (second.Answered)
        EXPECT_EQ(second.State, ssStopping);
      else
        EXPECT_EQ(second.Error, 1061u);
      // Stopping while its program uses its grace period, not Stopped.
      EXPECT_EQ(shown("state"), "Stopping");
      test::TServiceProgress interrogated = test::SendServiceControl(name, 4);  // SERVICE_CONTROL_INTERROGATE
      if (interrogated.Answered) {
        EXPECT_EQ(interrogated.State, ssStopping);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    seen = test::QueryServiceProgress(name);
  }
  const auto stopSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked).count();
  std::cout << "stop: answered in " << answerSeconds << " s, stopped after " << stopSeconds << " s, "
            << checkPoints.size() << " check points seen, wait hints " << smallestHint << ".." << largestHint
            << " ms\n";
  ASSERT_TRUE(seen.Answered) << "error " << seen.Error;
  EXPECT_EQ(seen.State, ssStopped) << Log();
  EXPECT_EQ(seen.ExitCode, 0u);
  // Renewed every second for the 40 s the program was given.
  EXPECT_GE(checkPoints.size(), 20u);
  EXPECT_TRUE(std::is_sorted(checkPoints.begin(), checkPoints.end()));
  // At first the level's 40 s and the margin; less as they pass.
  EXPECT_GE(largestHint, 60000u);
  EXPECT_LT(smallestHint, largestHint);

  const std::string log = Log();
  // The service sets its own time-out too, from the definitions it runs.
  EXPECT_NE(log.find(name + " pre-shutdown time-out 90 s"), std::string::npos) << log;
  EXPECT_NE(log.find("Execute stubborn: killed after its 40 s grace period"), std::string::npos) << log;
  EXPECT_EQ(shown("state"), "Stopped");
  EXPECT_EQ(shown("lastStop"), "killed after its 40 s grace period");
  EXPECT_NE(log.find(name + " ReportStatus(0 ERROR_SUCCESS,0)=Stopped"), std::string::npos) << log;
  EXPECT_NE(log.find("Service " + name + " stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("stopped at shutdown"), std::string::npos) << log;
  // One stop, whatever came meanwhile.
  std::size_t stops = 0;
  const std::string stopped = "Service " + name + " stopped";
  for (std::size_t at = 0; (at = log.find(stopped, at)) != std::string::npos; at += stopped.size()) ++stops;
  EXPECT_EQ(stops, 1u) << log;
  EXPECT_EQ(log.find("Execute stubborn: \"", log.find("Execute stubborn: \"") + 1), std::string::npos)
      << "the program was launched once\n" << log;
}

}  // namespace
}  // namespace norv
