// The Windows installer and zip as an administrator uses them, under the
// system's own service manager: msiexec installs into Program Files\Norvsvc,
// registers and starts the service when asked, and its removal takes the
// service away first and keeps the administrator's files; the zip, unpacked
// into a folder whose name holds spaces, installs and runs its service the
// same way. The packages are made from this tree by package_make
// (packages.cmake), which also checks their tables with msiinfo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "base/utf8_path.h"
#include "build_version.h"
#include "common/installed_service.h"
#include "common/test_support.h"
#include "platform/exe_info.h"
#include "platform/launcher.h"
#include "platform/os_family.h"
#include "platform/paths.h"
#include "platform/service_controller.h"
#include "platform/system_info.h"

namespace norv {
namespace {

constexpr std::uint32_t kRunLimitMs = 180000;
constexpr std::uint32_t kStateWaitMs = 60000;
// What the installed program calls its service when no settings say otherwise.
constexpr const char* kDefaultServiceName = "norvsvc";

struct TRun {
  int ExitCode = -7777777;
  std::string Output;
  bool Has(std::string_view text) const { return Output.find(text) != std::string::npos; }
};

TRun RunCommandLine(const std::string& cmd) {
  TRun run;
  run.Output = RunAndCapture(cmd, &run.ExitCode, nullptr, kRunLimitMs, true, "", "", 0);
  std::erase(run.Output, '\r');
  return run;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string EnvironmentFolder(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return IncludeTrailingDelimiter(value && *value ? value : fallback);
}

TServiceState StateOf(const std::string& name) {
  auto service = TServiceController::OpenExisting("", "", name, SERVICE_ALL_ACCESS_RIGHTS);
  return service ? service->GetState() : ssNotInstalled;
}

class WindowsInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunningOsFamily() != TOsFamily::Windows) GTEST_SKIP() << "the installer and the zip are for Windows";
    Packages = MakeAbsolutePath("..\\packages\\", ExeFolder());
    Msi = Packages + Fmt("norvsvc-%-x64.msi", NORV_VERSION_TEXT);
    ASSERT_TRUE(FileExists(Msi)) << Msi << " (made by the ctest test package_make)";
    Folder = EnvironmentFolder("ProgramW6432", "C:\\Program Files") + "Norvsvc\\";
    ASSERT_FALSE(FileExists(Folder + "norvsvc.exe")) << "left installed by an earlier run: " << Folder;
  }
  void TearDown() override {
    // Whatever the test found: nothing installed, nothing left in Program Files.
    if (Folder.empty()) return;
    if (FileExists(Folder + "norvsvc.exe")) Msiexec("/x");
    if (StateOf(kDefaultServiceName) != ssNotInstalled) {
      test::TServiceUninstaller uninstaller(kDefaultServiceName);
    }
    std::error_code ec;
    std::filesystem::remove_all(Utf8ToPath(Folder), ec);
  }

  TRun Msiexec(const std::string& action, const std::string& properties = {}) const {
    const std::string msiexec = EnvironmentFolder("SystemRoot", "C:\\windows") + "system32\\msiexec.exe";
    return RunCommandLine(Quoted(msiexec) + " " + action + " " + Quoted(Msi) + " /qn" +
               (properties.empty() ? "" : " " + properties));
  }
  TRun Program(const std::string& exe, const std::string& arguments) const {
    return RunCommandLine(Quoted(exe) + " " + arguments);
  }

  std::string Packages, Msi, Folder;
};

TEST_F(WindowsInstallerTest, InstallsStartsAndRemovesTheServiceAndKeepsTheAdministratorsFiles) {
  TRun install = Msiexec("/i", "INSTALLSERVICE=1 STARTSERVICE=1");
  ASSERT_EQ(install.ExitCode, 0) << install.Output;
  const std::string exe = Folder + "norvsvc.exe";
  ASSERT_TRUE(FileExists(exe)) << exe;
  EXPECT_TRUE(DirectoryExists(Folder + "services"));
  EXPECT_TRUE(FileExists(Folder + "LICENSE"));

  EXPECT_EQ(test::AwaitServiceState(kDefaultServiceName, ssRunning, kStateWaitMs), ssRunning);
  TRun state = Program(exe, "/state");
  EXPECT_TRUE(state.Has(Fmt("% State=Running", kDefaultServiceName))) << state.Output;
  TRun version = Program(exe, "/version");
  EXPECT_TRUE(version.Has(Fmt(" Version:    %", NORV_VERSION_TEXT))) << version.Output;

  // The administrator's files: a definition, and the log the service writes.
  test::WriteFile(Folder + "services\\mine.service", "{\"Name\": \"mine\", \"Level\": 10, \"Disabled\": true}");
  const std::string log = Folder + "norvsvc\\norvsvc.log";

  TRun remove = Msiexec("/x");
  ASSERT_EQ(remove.ExitCode, 0) << remove.Output;
  EXPECT_EQ(test::AwaitServiceState(kDefaultServiceName, ssNotInstalled, kStateWaitMs), ssNotInstalled);
  if (FileExists(exe)) {
    // Wine's service manager lets go of a program's file a moment after the
    // program ended, and Wine's installer does not try again as Windows
    // does (at the next restart): the file must be free by now.
    EXPECT_NE(OperatingSystemText().find("(Wine "), std::string::npos) << exe << " was not removed";
    std::error_code ec;
    std::filesystem::remove(Utf8ToPath(exe), ec);
    EXPECT_FALSE(ec) << "the service's program still holds " << exe << ": " << ec.message();
  }
  EXPECT_FALSE(FileExists(Folder + "LICENSE"));
  EXPECT_TRUE(FileExists(Folder + "services\\mine.service"));
  EXPECT_TRUE(FileExists(log)) << log;
}

TEST_F(WindowsInstallerTest, RegistersNoServiceUnlessAsked) {
  TRun install = Msiexec("/i");
  ASSERT_EQ(install.ExitCode, 0) << install.Output;
  EXPECT_TRUE(FileExists(Folder + "norvsvc.exe"));
  EXPECT_EQ(StateOf(kDefaultServiceName), ssNotInstalled);
  TRun remove = Msiexec("/x");
  ASSERT_EQ(remove.ExitCode, 0) << remove.Output;
  EXPECT_FALSE(FileExists(Folder + "norvsvc.exe"));
}

TEST(WindowsZipTest, RunsItsServiceFromAFolderWithSpacesInItsName) {
  if (RunningOsFamily() != TOsFamily::Windows) GTEST_SKIP() << "the zip is for Windows";
  const std::string folder = MakeAbsolutePath(
      Fmt("..\\packages\\Norvsvc from zip\\norvsvc-%-win64\\", NORV_VERSION_TEXT), ExeFolder());
  const std::string exe = folder + "norvsvc.exe";
  ASSERT_TRUE(FileExists(exe)) << exe << " (unpacked by the ctest test package_make)";
  test::TServiceUninstaller guard(test::UniqueServiceName("zip"));
  const std::string& name = guard.Name();
  // A display name of its own too: the service manager refuses two alike.
  test::WriteFile(folder + "norvsvc\\services\\norvsvc.settings",
                  Fmt("{ \"ServiceName\": \"%\", \"ServiceDisplayName\": \"%\" }", name, name));

  TRun install = RunCommandLine(Quoted(exe) + " /install");
  ASSERT_EQ(install.ExitCode, 0) << install.Output;
  TRun start = RunCommandLine(Quoted(exe) + " /start");
  EXPECT_EQ(start.ExitCode, 0) << start.Output;
  EXPECT_EQ(test::AwaitServiceState(name, ssRunning, kStateWaitMs), ssRunning);
  TRun state = RunCommandLine(Quoted(exe) + " /state");
  EXPECT_TRUE(state.Has(Fmt("% State=Running", name))) << state.Output;
  TRun version = RunCommandLine(Quoted(exe) + " /version");
  EXPECT_TRUE(version.Has(Fmt(" Version:    %", NORV_VERSION_TEXT))) << version.Output;
  TRun uninstall = RunCommandLine(Quoted(exe) + " /uninstall");
  EXPECT_EQ(uninstall.ExitCode, 0) << uninstall.Output;
  EXPECT_EQ(test::AwaitServiceState(name, ssNotInstalled, kStateWaitMs), ssNotInstalled);
  // /uninstall returns once the service's program has ended: its executable
  // is no longer in use, and an uninstaller can delete it at once.
  const std::string kept = exe + ".kept";
  std::filesystem::copy_file(Utf8ToPath(exe), Utf8ToPath(kept), std::filesystem::copy_options::overwrite_existing);
  std::error_code ec;
  std::filesystem::remove(Utf8ToPath(exe), ec);
  EXPECT_FALSE(ec) << "the executable is still in use: " << ec.message();
  std::filesystem::rename(Utf8ToPath(kept), Utf8ToPath(exe), ec);
}

}  // namespace
}  // namespace norv
