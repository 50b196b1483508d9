/*
 * Exercises the service controller. Linux tests run through the fixture's fake service manager and
 * compare the exact systemctl command lines and unit files written: state queries, control of
 * other units, refusal of names and arguments a unit file cannot carry, and how odd text is
 * escaped. The Windows tests register real services with the service control manager.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/exceptions.h"
#include "common/fake_service_manager.h"
#include "common/installed_service.h"
#include "common/test_support.h"
#include "platform/launcher.h"
#include "platform/os_family.h"
#include "platform/paths.h"
#include "platform/service_controller.h"
#include "platform/system_info.h"

namespace norv {
namespace {

// On Linux the service manager is a recording systemctl first on PATH, so
// the test never depends on (or touches) the machine's own systemd.
class ServiceControllerTest : public ::testing::Test {
 protected:
  // The fake is only available on Linux; elsewhere nothing is redirected and the Linux-only tests
  // skip themselves.
  void SetUp() override {
    if (test::TFakeServiceManager::Available()) Manager.UseInThisProcess();
  }
  bool Linux() const { return test::TFakeServiceManager::Available(); }

  test::TTempFolder Temp;
  // Declared after Temp, so the folder is already built when the manager is made inside it.
  test::TFakeServiceManager Manager{Temp.File("systemd/")};
};

TEST_F(ServiceControllerTest, MissingServiceAnswersNotInstalled) {
  // Opening succeeds even for a name no manager knows; the missing service shows only as
  // ssNotInstalled and in the OS error each call leaves.
  auto service = TServiceController::OpenExisting("", "", "norv-test-no-such-service", SERVICE_ALL_ACCESS_RIGHTS);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetState(), ssNotInstalled);
  EXPECT_EQ(LastOsError(), ServiceDoesNotExistError);
  // Start, Stop and Delete on a missing service fail by returning false rather than throwing.
  EXPECT_FALSE(service->Start({}));
  EXPECT_EQ(LastOsError(), ServiceDoesNotExistError);
  EXPECT_FALSE(service->Stop());
  EXPECT_FALSE(service->Delete());
}

// What the supervisor's service actions and /resume ask of other units.
TEST_F(ServiceControllerTest, OtherUnitsAreControlledByName) {
  if (!Linux()) GTEST_SKIP() << "systemd units";
  test::WriteFile(Manager.UnitFolder() + "ssh.socket", "[Socket]\n");
  test::WriteFile(Manager.UnitFolder() + "getty@tty1.service", "[Service]\n");
  auto socket = TServiceController::OpenExisting("", "", "ssh.socket", SERVICE_ALL_ACCESS_RIGHTS);
  EXPECT_EQ(socket->GetState(), ssStopped);
  EXPECT_TRUE(socket->Start({}));
  EXPECT_EQ(socket->GetState(), ssRunning);
  auto getty = TServiceController::OpenExisting("", "", "getty@tty1", SERVICE_ALL_ACCESS_RIGHTS);
  EXPECT_TRUE(getty->Resume());
  EXPECT_TRUE(getty->Stop());
  const std::string show = "show --no-ask-password --property=LoadState,ActiveState,SubState -- ";
  // Each GetState is one show call, and Resume queries the state before it signals. getty@tty1,
  // given with no unit suffix, gains .service, while ssh.socket keeps its own suffix.
  EXPECT_EQ(Manager.Calls(),
            (std::vector<std::string>{show + "ssh.socket", show + "ssh.socket",
                                      "start --no-ask-password -- ssh.socket", show + "ssh.socket",
                                      show + "getty@tty1.service",
                                      // only the supervisor gets the continue signal, not its programs
                                      "kill --no-ask-password --kill-who=main --signal=SIGUSR1 -- getty@tty1.service",
                                      "stop --no-ask-password -- getty@tty1.service"}));
}

TEST_F(ServiceControllerTest, NamesSystemdCannotTakeAreNeverPassedOn) {
  if (!Linux()) GTEST_SKIP() << "systemd unit names";
  // Spaces, quotes, a leading dash, separators, the empty name and an unknown upper-case suffix
  // are all refused before any command runs, so the recorded call list stays empty.
  for (const char* name : {"two words", "quo\"te", "-h", "semi;colon", "a/b", "", "x.SERVICE$"}) {
    auto service = TServiceController::OpenExisting("", "", name, SERVICE_ALL_ACCESS_RIGHTS);
    EXPECT_EQ(service->GetState(), ssNotInstalled) << name;
    EXPECT_FALSE(service->Start({})) << name;
    EXPECT_THROW(TServiceController::Install(name, "", "d", false, "/bin/true", "", "", ""), EService) << name;
  }
  EXPECT_TRUE(Manager.Calls().empty());
}

// Description, command and dependencies come from settings: quotes, percent
// signs, dollars and line ends must not change what the unit runs, and
// systemd-analyze (where installed) must accept the unit.
TEST_F(ServiceControllerTest, UnitFileKeepsOddTextsLiteral) {
  if (!Linux()) GTEST_SKIP() << "systemd unit files";
  const std::string exe = Temp.File("my tool 100% $x");
  test::WriteFile(exe, "#!/bin/sh\n");
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  // These global timeouts are written into TimeoutStartSec and TimeoutStopSec. They are reset to 0
  // afterwards, and because the checks use EXPECT rather than ASSERT, the reset happens even when
  // the unit comparison fails.
  ServiceStopTimeoutSeconds = 123;
  ServiceStartTimeoutSeconds = 456;
  TServiceState state = TServiceController::Install(
      "norv-odd", "Odd", "Say \"hi\" 100% $HOME\nsecond line \\", true,
      "\"" + exe + "\" --tag \"50% of $USER\" \\x \"say \\\"hi\\\"\"", "db; network-online.target", "", "");
  EXPECT_EQ(state, ssStopped);
  const std::string unit = test::ReadFile(Manager.UnitFolder() + "norv-odd.service");
  // In the description the line end becomes a space, the trailing backslash is dropped, and % is
  // doubled while $ is kept. In ExecStart every argument is quoted, % becomes %% and backslashes
  // double; $ doubles in the arguments but not in the executable path.
  EXPECT_EQ(unit,
            "[Unit]\nDescription=Say \"hi\" 100%% $HOME second line\n"
            "After=network-online.target db.service network-online.target\nWants=network-online.target\n"
            "Requires=db.service network-online.target\n\n"
            "[Service]\nType=notify\nNotifyAccess=main\n"
            "ExecStart=\"" + Temp.File("my tool 100%% $x") + "\" \"--tag\" \"50%% of $$USER\" \"\\\\x\" \"say \\\"hi\\\"\"\n"
            "ExecReload=/bin/kill -HUP $MAINPID\nKillMode=mixed\nTimeoutStartSec=456\nTimeoutStopSec=123\n"
            "LimitNOFILE=65536\nRestart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n");
  ServiceStopTimeoutSeconds = 0;
  ServiceStartTimeoutSeconds = 0;
  const std::string analyze = "/usr/bin/systemd-analyze";
  if (!FileExists(analyze)) GTEST_SKIP() << "systemd-analyze is not installed";
  // Without the dependencies, which name units this machine does not have.
  std::string checked;
  for (const std::string& line : SplitText(unit, '\n'))
    if (!line.starts_with("Requires=")) checked += line + "\n";
  test::WriteFile(Temp.File("check.service"), checked);
  int exitCode = -1;
  // The verifier's exit code decides the result; its captured output is printed only when that
  // code is not 0.
  std::string said = RunAndCapture("\"" + analyze + "\" verify \"" + Temp.File("check.service") + "\"", &exitCode,
                                   nullptr, 60000, true, "", Temp.Path(), 0);
  EXPECT_EQ(exitCode, 0) << said;
}

// Arguments with what systemd's parser gives a meaning to: /install reads
// its unit back as systemd would and succeeds only when the program gets them
// as they were given. What a unit file cannot carry is refused by name.
TEST_F(ServiceControllerTest, UnitArgumentsReachTheProgramLiterally) {
  if (!Linux()) GTEST_SKIP() << "systemd unit files";
  const std::string arguments = R"("\"" ' \ $ ${X} $X % %n "a b" \x41 $$)";
  EXPECT_EQ(TServiceController::Install("norv-args", "", "d", false, "/bin/true " + arguments, "", "", ""),
            ssStopped);
  const std::string unit = test::ReadFile(Manager.UnitFolder() + "norv-args.service");
  EXPECT_NE(unit.find(R"(ExecStart="/bin/true" "\"" "'" "\\" "$$" "$${X}" "$$X" "%%" "%%n" "a b" "\\x41" "$$$$")"
                      "\n"),
            std::string::npos)
      << unit;

  struct TCase {
    std::string Command;
    std::string Said;
  } cases[] = {
      {"/bin/true \"line\nfeed\"", "the argument [line\\nfeed] holds a line feed, which a unit file cannot carry"},
      {"/bin/true \"tab\there\"", "the argument [tab\\there] holds the control character 9"},
      {"/bin/true \"bell\a\"", "] holds the control character 7"},
  };
  for (const TCase& c : cases) {
    try {
      TServiceController::Install("norv-bad-args", "", "d", false, c.Command, "", "", "");
      ADD_FAILURE() << "accepted " << c.Command;
    } catch (const EService& e) {
      EXPECT_NE(e.Message().find(c.Said), std::string::npos) << e.Message();
    }
  }
  // A refused install leaves no unit file behind.
  EXPECT_FALSE(FileExists(Manager.UnitFolder() + "norv-bad-args.service"));
}

TEST_F(ServiceControllerTest, InstallRefusesATemplateName) {
  if (!Linux()) GTEST_SKIP() << "systemd unit names";
  try {
    TServiceController::Install("norv@", "", "d", false, "/bin/true", "", "", "");
    ADD_FAILURE() << "a template name was accepted";
  } catch (const EService& e) {
    EXPECT_NE(e.Message().find("ends with '@': that names a template for other units, not a unit to run"),
              std::string::npos)
        << e.Message();
  }
  // The refusal comes before anything is written or any command is run.
  EXPECT_TRUE(std::filesystem::is_empty(Manager.UnitFolder()));
  EXPECT_TRUE(Manager.Calls().empty());
}

TEST_F(ServiceControllerTest, InstallRefusesARelativeOrMissingExecutable) {
  if (!Linux()) GTEST_SKIP() << "systemd unit files";
  // A relative path, an unclosed quote and an empty quoted name all leave no usable executable, so
  // each throws.
  for (const char* command : {"relative/tool", "\"unclosed", "\"\""})
    EXPECT_THROW(TServiceController::Install("norv-bad", "", "d", false, command, "", "", ""), EService) << command;
  EXPECT_TRUE(std::filesystem::is_empty(Manager.UnitFolder()));
}

// Against the real Windows service control manager (Wine's in CI).
class ScmServiceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunningOsFamily() != TOsFamily::Windows)
      GTEST_SKIP() << "registers services with the Windows service control manager";
  }
};

TEST_F(ScmServiceControllerTest, InstallRegistersOnceAndDeleteRemoves) {
  test::TServiceUninstaller guard(test::UniqueServiceName("install"));
  const std::string& name = guard.Name();
  const std::string exe = test::HelperProgram("norvchild");
  EXPECT_EQ(TServiceController::Install(name, "Norv test", "Installed by a test", false, exe, "a;b", "", ""),
            ssStopped);
  try {
    TServiceController::Install(name, "Norv test", "", false, exe, "", "", "");
    ADD_FAILURE() << "a second registration under the same name was accepted";
  } catch (const EService& e) {
    // The second registration fails with the manager's own error, shown both by name and by code.
    EXPECT_EQ(e.Message(), "TServiceController.CreateService: error [ERROR_SERVICE_EXISTS] (0x431)");
  }
  auto service = TServiceController::OpenExisting("", "", name, SERVICE_ALL_ACCESS_RIGHTS);
  EXPECT_EQ(service->GetState(), ssStopped);
  EXPECT_FALSE(service->Stop()) << "a stopped service takes no stop control";
  EXPECT_TRUE(service->Delete());
  EXPECT_FALSE(service->Delete()) << "the handle went with the deletion";
  // The test does not trust Delete to take effect at once: it waits up to 10000 ms for the name to
  // report ssNotInstalled.
  EXPECT_EQ(test::AwaitServiceState(name, ssNotInstalled, 10000), ssNotInstalled);
}

}  // namespace
}  // namespace norv
