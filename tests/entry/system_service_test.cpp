// The program as a system service on Linux: norvsvc, copied into a scratch
// folder, runs its service verbs against a recording systemctl first on PATH,
// and its service mode against a notify socket the test reads. Nothing else
// of systemd is stood in for; where systemd-analyze is installed it checks
// the unit file that /install writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/fake_service_manager.h"
#include "common/test_support.h"
#include "daemon/json_settings_writer.h"
#include "platform/exe_info.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

constexpr std::uint32_t kRunLimitMs = 60000;
const std::string kShow = "show --no-ask-password --property=LoadState,ActiveState,SubState -- norvsvc.service";

struct TRun {
  int ExitCode = -7777777;
  std::string Output;
  bool Has(std::string_view text) const { return Output.find(text) != std::string::npos; }
};

class SystemServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::TFakeServiceManager::Available()) GTEST_SKIP() << "systemd is a Linux service manager";
    Exe = Temp.File("norvsvc");
    std::filesystem::copy_file(Utf8ToPath(ExeFolder() + "norvsvc"), Utf8ToPath(Exe));
    Manager = std::make_unique<test::TFakeServiceManager>(Temp.File("systemd/"));
  }

  void WriteSettings(std::string_view json) const {
    test::WriteFile(JoinPath({Temp.Path(), "norvsvc.d", "services", "norvsvc.settings"}, false), json);
  }
  void WriteDefinition(const std::string& name, const std::string& json) const {
    test::WriteFile(JoinPath({Temp.Path(), "services", name + ".service"}, false), json);
  }
  std::string UnitFile() const { return Manager->UnitFolder() + "norvsvc.service"; }

  TRun Run(const std::string& arguments, std::string env = {}, const TProcessOutputEvent& onOutput = nullptr) {
    TRun run;
    if (env.empty()) env = Manager->Environment();
    std::string cmd = "\"" + Exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    // A program name holds no quote on a command line: a shell runs that one.
    if (Exe.find('"') != std::string::npos)
      cmd = "/bin/sh -c \"exec \\\"$0\\\" \\\"$@\\\"\" " + QuotedArgument(Exe) +
            (arguments.empty() ? "" : " " + arguments);
    run.Output = RunAndCapture(cmd, &run.ExitCode, onOutput, kRunLimitMs, true, env, Temp.Path(),
                               RfBit(rfAddCurrentEnv));
    return run;
  }

  // One argument by the command line's rules: quoted, a quote escaped.
  static std::string QuotedArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return quoted + "\"";
  }

  test::TTempFolder Temp;
  std::string Exe;
  std::unique_ptr<test::TFakeServiceManager> Manager;
};

TEST_F(SystemServiceTest, InstallWritesTheUnitReloadsAndEnables) {
  // Two levels that may take 50 s and 70 s to stop: the unit allows both and a margin.
  WriteDefinition("a", R"({ "Name": "a", "Level": 1, "Run": "x", "StopRunAbortTimeoutSec": 50 })");
  WriteDefinition("b", R"({ "Name": "b", "Level": 2, "Run": "x", "StopRunAbortTimeoutSec": 70 })");
  WriteDefinition("c", R"({ "Name": "c", "Level": 2, "Run": "x", "StopRunAbortTimeoutSec": 5 })");
  TRun run = Run("/install");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Successfully executed [/install] (Install) on Service 'norvsvc'")) << run.Output;
  EXPECT_EQ(Manager->Calls(), (std::vector<std::string>{kShow, "daemon-reload --no-ask-password", kShow,
                                                         "enable --no-ask-password -- norvsvc.service", kShow}));
  std::string unit = test::ReadFile(UnitFile());
  for (const std::string& line :
       {std::string("[Unit]\nDescription=norvsvc"), std::string("\nType=notify\n"),
        "\nExecStart=\"" + Exe + "\"\n", std::string("\nKillMode=mixed\n"), std::string("\nTimeoutStopSec=150\n"),
        std::string("\nRestart=on-failure\n"), std::string("\nWantedBy=multi-user.target\n"),
        // no level waits configured: systemd's own default start limit
        std::string("\nTimeoutStartSec=90\n"), std::string("\nExecReload=/bin/kill -HUP $MAINPID\n"),
        std::string("\nAfter=network-online.target\n"), std::string("\nWants=network-online.target\n"),
        std::string("\nLimitNOFILE=65536\n")})
    EXPECT_NE(unit.find(line), std::string::npos) << line << " missing in\n" << unit;
  EXPECT_EQ(std::filesystem::directory_iterator(Utf8ToPath(Manager->UnitFolder()))->path().filename(),
            "norvsvc.service")
      << "no temporary file is left beside the unit";
}

// Three levels that may each wait 40 s for their programs and pause 1.5 s
// after: a start systemd's default 90 s would cut short.
TEST_F(SystemServiceTest, InstallAllowsTheLevelWaitsForTheStart) {
  WriteSettings(R"({ "StartTimeoutSec": 40, "StartDelayMS": 1500 })");
  for (int level = 1; level <= 3; ++level)
    WriteDefinition(Fmt("l%", level), Fmt(R"({ "Name": "l%", "Level": %, "Run": "x" })", level, level));
  TRun run = Run("/install");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const std::string unit = test::ReadFile(UnitFile());
  // (40 + 2) per level, and a margin of 30 s.
  EXPECT_NE(unit.find("\nTimeoutStartSec=156\n"), std::string::npos) << unit;
}

// The folder the program is installed in reaches the unit's ExecStart: the
// unit runs exactly that program, or /install refuses, names the value and
// leaves no unit behind.
TEST_F(SystemServiceTest, InstallFolderWithCharactersSystemdReads) {
  struct TCase {
    std::string Folder;
    std::string Refusal;  // empty: installed
  };
  const TCase cases[] = {
      {"say \"hi\"", "holds '\"', which systemd does not take in a program name"},
      {"it's", "holds ''', which systemd does not take in a program name"},
      {"back\\slash", "holds '\\', which systemd does not take in a program name"},
      {"cost$5", ""},
      {"at ${HOME}", ""},
      {"100%", ""},
      {"two words", ""},
      {"line\nfeed", "holds a line feed, which a unit file cannot carry"},
  };
  for (const TCase& c : cases) {
    const std::string folder = JoinPath({Temp.Path(), c.Folder}, true);
    std::filesystem::create_directories(Utf8ToPath(folder));
    Exe = folder + "norvsvc";
    std::filesystem::copy_file(Utf8ToPath(ExeFolder() + "norvsvc"), Utf8ToPath(Exe));
    Manager->ClearCalls();
    TRun run = Run("/install");
    if (c.Refusal.empty()) {
      EXPECT_EQ(run.ExitCode, 0) << c.Folder << "\n" << run.Output;
      std::string unit = test::ReadFile(UnitFile());
      std::string literal;
      for (char ch : Exe) literal += ch == '%' ? std::string("%%") : std::string(1, ch);
      EXPECT_NE(unit.find("\nExecStart=\"" + literal + "\"\n"), std::string::npos) << c.Folder << "\n" << unit;
      EXPECT_EQ(Run("/uninstall").ExitCode, 0) << c.Folder;
    } else {
      EXPECT_EQ(run.ExitCode, 1) << c.Folder << "\n" << run.Output;
      EXPECT_TRUE(run.Has(c.Refusal)) << c.Folder << "\n" << run.Output;
      EXPECT_FALSE(run.Has("Successfully executed")) << c.Folder << "\n" << run.Output;
      EXPECT_FALSE(FileExists(UnitFile())) << c.Folder;
      for (const std::string& call : Manager->Calls())
        EXPECT_EQ(call.find("daemon-reload"), std::string::npos) << c.Folder << ": " << call;
    }
  }
}

TEST_F(SystemServiceTest, InstallRefusals) {
  struct TCase {
    const char* What;
    std::string Settings;
    std::string Env;  // empty: the fake first on PATH
    std::string Said;
  };
  const std::string noSystemctl = std::string("PATH=/nonexistent") + '\0' + "NORV_SYSTEMD_UNIT_DIR=" +
                                  Manager->UnitFolder() + '\0';
  const TCase cases[] = {
      {"a name with spaces", R"({ "ServiceName": "My Service" })", {}, "cannot install service 'My Service'"},
      {"a name with quotes", R"({ "ServiceName": "a\"b" })", {}, "holds characters systemd does not take"},
      {"a name that is an option", R"({ "ServiceName": "-x" })", {}, "may not begin with '-'"},
      {"a template name", R"({ "ServiceName": "norv@" })", {}, "ends with '@': that names a template"},
      {"no systemctl", "{}", noSystemctl, "systemctl was not found on PATH"},
  };
  for (const TCase& c : cases) {
    WriteSettings(c.Settings);
    TRun run = Run("/install", c.Env);
    EXPECT_EQ(run.ExitCode, 1) << c.What << "\n" << run.Output;
    EXPECT_TRUE(run.Has("Fatal exception EService")) << c.What << "\n" << run.Output;
    EXPECT_TRUE(run.Has(c.Said)) << c.What << "\n" << run.Output;
    EXPECT_TRUE(std::filesystem::is_empty(Utf8ToPath(Manager->UnitFolder()))) << c.What;
    EXPECT_TRUE(Manager->Calls().empty()) << c.What;
  }
}

TEST_F(SystemServiceTest, SecondInstallAndRefusedReloadLeaveNoHalfUnit) {
  ASSERT_EQ(Run("/install").ExitCode, 0);
  std::string first = test::ReadFile(UnitFile());
  TRun again = Run("/install");
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_TRUE(again.Has("TServiceController.CreateService: error [ERROR_SERVICE_EXISTS] (0x431)")) << again.Output;
  EXPECT_EQ(test::ReadFile(UnitFile()), first);

  ASSERT_EQ(Run("/uninstall").ExitCode, 0);
  Manager->FailVerb("daemon-reload", "Failed to reload daemon: Access denied");
  TRun refused = Run("/install");
  EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
  EXPECT_TRUE(refused.Has("Failed to reload daemon: Access denied")) << refused.Output;
  EXPECT_FALSE(FileExists(UnitFile())) << "the unit systemd did not take is taken back";
}

// systemd reloads a unit with a setting it rejects, but does not load it:
// that is no installation either.
TEST_F(SystemServiceTest, UnitSystemdDoesNotLoadIsTakenBack) {
  test::WriteFile(UnitFile() + ".state", "LoadState=bad-setting\nActiveState=inactive\nSubState=dead\n");
  TRun run = Run("/install");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(run.Has("systemd did not load the unit (LoadState=bad-setting); it was removed again")) << run.Output;
  EXPECT_FALSE(run.Has("Successfully executed")) << run.Output;
  EXPECT_FALSE(FileExists(UnitFile()));
  for (const std::string& call : Manager->Calls()) EXPECT_FALSE(call.starts_with("enable")) << call;
}

TEST_F(SystemServiceTest, StateMapsActiveAndSubState) {
  struct TCase {
    const char* Active;
    const char* Sub;
    int State;
    const char* Text;
  };
  const TCase cases[] = {{"active", "running", 4, "Running"},        {"activating", "start", 2, "Starting"},
                         {"activating", "auto-restart", 2, "Starting"}, {"deactivating", "stop-sigterm", 3, "Stopping"},
                         {"inactive", "dead", 1, "Stopped"},         {"failed", "failed", 1, "Stopped"}};
  EXPECT_EQ(Run("/state").ExitCode, 0) << "systemd does not know the unit yet";
  ASSERT_EQ(Run("/install").ExitCode, 0);
  for (const TCase& c : cases) {
    Manager->SetUnitState("norvsvc.service", c.Active, c.Sub);
    TRun run = Run("/state");
    EXPECT_EQ(run.ExitCode, c.State) << c.Active << "/" << c.Sub;
    EXPECT_EQ(run.Output, Fmt("norvsvc State=%\n", c.Text));
  }
}

TEST_F(SystemServiceTest, StartStopUninstallAskSystemctl) {
  ASSERT_EQ(Run("/install").ExitCode, 0);
  Manager->ClearCalls();
  EXPECT_EQ(Run("/start").ExitCode, 0);
  EXPECT_EQ(Run("/state").ExitCode, 4);
  EXPECT_EQ(Run("/stop").ExitCode, 0);
  TRun uninstall = Run("/uninstall");
  EXPECT_EQ(uninstall.ExitCode, 0) << uninstall.Output;
  EXPECT_EQ(Manager->Calls(),
            (std::vector<std::string>{kShow, "start --no-ask-password -- norvsvc.service", kShow, kShow, kShow,
                                      "stop --no-ask-password -- norvsvc.service", kShow,
                                      "stop --no-ask-password -- norvsvc.service",
                                      "disable --no-ask-password -- norvsvc.service",
                                      "daemon-reload --no-ask-password"}));
  EXPECT_FALSE(FileExists(UnitFile()));
  TRun again = Run("/uninstall");
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_TRUE(again.Has("Error 1060 [The specified service does not exist")) << again.Output;
}

TEST_F(SystemServiceTest, RefusedRequestsShowSystemctlsWords) {
  ASSERT_EQ(Run("/install").ExitCode, 0);
  Manager->FailVerb("start", "Failed to start norvsvc.service: Access denied");
  TRun run = Run("/start");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Has("Failed to start norvsvc.service: Access denied\n")) << run.Output;
  EXPECT_TRUE(run.Has("Error 13 [Permission denied] occurred with [/start] (Start)")) << run.Output;

  TRun missing = Run("/start", std::string("PATH=/nonexistent") + '\0');
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_TRUE(missing.Has("Error 1722 [systemctl was not found on PATH]")) << missing.Output;
}

// Service mode: READY once the levels run, the summary as STATUS, SIGUSR1
// relaunches a paused program at once, SIGTERM stops in order with STOPPING.
TEST_F(SystemServiceTest, ServiceModeReportsThroughTheNotifySocket) {
  WriteDefinition("sleeper", R"({ "Name": "sleeper", "Level": 1, "Run": )" +
                                 JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" sleep 60000") + " }");
  WriteDefinition("quitter", R"({ "Name": "quitter", "Level": 2, "RetryStableSec": 0, "Run": )" +
                                 JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" exit 3") + " }");
  std::string env = Manager->Environment() + "NOTIFY_SOCKET=" + Manager->NotifySocketPath() + '\0';
  std::atomic<std::int64_t> pid{0};
  std::atomic<bool> retried{false};
  std::string seen;
  TRun run;
  std::thread service([&] {
    run = Run("", env, [&](std::string_view text, TProcessId id) {
      pid = static_cast<std::int64_t>(id);
      seen += text;
      if (seen.find("Retry quitter") != std::string::npos) retried = true;
      return false;
    });
  });
  std::vector<std::string> said;
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 60; ++i) {
      for (const std::string& s : said)
        if (s.find(text) != std::string::npos) return true;
      std::string next = Manager->NextNotification(1000);
      if (!next.empty()) said.push_back(next);
    }
    return false;
  };
  EXPECT_TRUE(waitFor("READY=1"));
  EXPECT_TRUE(waitFor("STATUS=1 running, 1 paused")) << ::testing::PrintToString(said);
  // The paused program is relaunched at once ("Retry quitter" below); only
  // the supervisor gets the signal, so the sleeper runs on.
  EXPECT_TRUE(test::TFakeServiceManager::SendContinue(pid));
  for (int i = 0; i < 300 && !retried; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(test::TFakeServiceManager::SendStop(pid));
  EXPECT_TRUE(waitFor("STOPPING=1"));
  service.join();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Retry quitter\n")) << run.Output;
  EXPECT_TRUE(run.Has("Successfully executed (None) on Service 'norvsvc'")) << run.Output;
}

TEST_F(SystemServiceTest, NoArgumentWithoutNotifySocketShowsTheHelp) {
  TRun run = Run("", Manager->Environment() + "NOTIFY_SOCKET=" + '\0');
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(run.Has("Try with one of the switches:")) << run.Output;
}

}  // namespace
}  // namespace norv
