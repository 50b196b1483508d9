// The program as a user meets it: norvsvc is copied into a scratch folder
// (so its work folder and settings are the test's own) and run as a child,
// its console output captured through the launcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <rapidjson/document.h>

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
  EXPECT_TRUE(run.Has("\nLaunched in Console mode\n\nPress [Enter] or Ctrl+C to quit\nShutting down server\n"))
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

  std::atomic<TProcessId> pid{0};
  std::atomic<bool> waiting{false};
  TRun console;
  std::thread runner([&] {
    std::string seen;
    console = Run("/console", [&](std::string_view text, TProcessId child) {
      seen += text;
      pid = child;
      if (seen.find("Press [Enter] or Ctrl+C to quit") != std::string::npos) waiting = true;
      return false;
    });
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!waiting && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(waiting) << "the console mode never started";

  TRun list = Run("/list");
  EXPECT_EQ(list.ExitCode, 0) << list.Output;
  EXPECT_EQ(list.Output.rfind(Banner(), 0), 0u) << list.Output;
  EXPECT_NE(list.Output.find("\nsteady <1> Running\n  \"" + test::HelperProgram("norvchild") + "\" sleep 60000, PID="),
            std::string::npos)
      << list.Output;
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

  while (!QuitProcess(pid, 0) && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  runner.join();
  EXPECT_EQ(console.ExitCode, 0) << console.Output;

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
      {"/resume", "Sending SERVICE_CONTROL_CONTINUE = false", 0},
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

}  // namespace
}  // namespace norv
