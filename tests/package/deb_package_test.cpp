// The Debian package as an administrator meets it: what it holds and says
// (read with dpkg-deb and lintian, nothing installed), and the package
// installed with dpkg into a scratch root, whose program registers its unit
// with the recording systemctl and whose removal takes that unit back.
// The package is made from this tree by package_make (packages.cmake).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8_path.h"
#include "build_version.h"
#include "common/fake_service_manager.h"
#include "common/test_support.h"
#include "platform/exe_info.h"
#include "platform/launcher.h"
#include "platform/os_family.h"
#include "platform/paths.h"

namespace norv {
namespace {

constexpr std::uint32_t kToolLimitMs = 120000;
constexpr const char* kExe = "/opt/norvsvc/norvsvc";

struct TToolRun {
  int ExitCode = -7777777;
  std::string Output;
  bool Has(std::string_view text) const { return Output.find(text) != std::string::npos; }
};

TToolRun RunTool(const std::string& cmd, const std::string& env = {}) {
  TToolRun run;
  run.Output = RunAndCapture(cmd, &run.ExitCode, nullptr, kToolLimitMs, true, env, "/", RfBit(rfAddCurrentEnv));
  return run;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

class DebPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunningOsFamily() != TOsFamily::Linux) GTEST_SKIP() << "the Debian package is made on Linux";
    Deb = MakeAbsolutePath(Fmt("../packages/norvsvc_%_amd64.deb", NORV_VERSION_TEXT), ExeFolder());
    ASSERT_TRUE(FileExists(Deb)) << Deb << " (made by the ctest test package_make)";
  }

  TToolRun Field(const std::string& name) const {
    TToolRun run = RunTool("/usr/bin/dpkg-deb --field " + Quoted(Deb) + " " + name);
    run.Output = TrimControl(run.Output);
    return run;
  }

  std::string Deb;
};

TEST_F(DebPackageTest, ControlFieldsNameTheVersionAndTheComputedDependencies) {
  EXPECT_EQ(Field("Package").Output, "norvsvc");
  EXPECT_EQ(Field("Version").Output, NORV_VERSION_TEXT);
  EXPECT_EQ(Field("Architecture").Output, "amd64");
  EXPECT_EQ(Field("Section").Output, "admin");
  // Computed from the executable's libraries: each with the lowest version
  // its symbols need, and no package the program does not link.
  const std::string depends = Field("Depends").Output;
  for (const char* library : {"libcurl4 (>= ", "zlib1g (>= ", "libssl3 (>= ", "libsystemd0"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  static const std::vector<std::string> kAllowed = {"libc6",     "libcurl4", "libgcc-s1", "libssl3",
                                                     "libstdc++6", "libsystemd0", "zlib1g"};
  for (const std::string& entry : SplitText(depends, ',')) {
    std::string name = TrimControl(entry).substr(0, TrimControl(entry).find(' '));
    EXPECT_NE(std::find(kAllowed.begin(), kAllowed.end(), name), kAllowed.end()) << name << " in " << depends;
  }
  EXPECT_TRUE(Field("Description").Has("Service supervisor"));
}

TEST_F(DebPackageTest, HoldsTheProgramsLayoutUnderOptAndDebiansFiles) {
  TToolRun list = RunTool("/usr/bin/dpkg-deb --contents " + Quoted(Deb));
  ASSERT_EQ(list.ExitCode, 0) << list.Output;
  // Each path with the start of its mode: what must be there, and as what.
  struct TEntry {
    const char* Path;
    const char* Mode;
  };
  static const TEntry kEntries[] = {
      {"./opt/norvsvc/norvsvc", "-rwxr-xr-x"},
      {"./opt/norvsvc/services/", "drwxr-xr-x"},
      {"./usr/sbin/norvsvc -> /opt/norvsvc/norvsvc", "lrwxrwxrwx"},
      {"./usr/share/man/man8/norvsvc.8.gz", "-rw-r--r--"},
      {"./usr/share/doc/norvsvc/copyright", "-rw-r--r--"},
      {"./usr/share/doc/norvsvc/changelog.gz", "-rw-r--r--"},
      {"./usr/share/doc/norvsvc/configuration.md", "-rw-r--r--"},
      {"./usr/share/doc/norvsvc/examples/clock.service", "-rw-r--r--"},
      {"./usr/share/lintian/overrides/norvsvc", "-rw-r--r--"},
  };
  for (const TEntry& entry : kEntries) {
    bool found = false;
    for (const std::string& line : SplitText(list.Output, '\n'))
      if (line.ends_with(" " + std::string(entry.Path))) {
        found = true;
        EXPECT_TRUE(line.starts_with(entry.Mode)) << line;
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
      }
    EXPECT_TRUE(found) << entry.Path << " missing from\n" << list.Output;
  }
  // Nothing that makes or starts a service: no unit, no work folder, no
  // settings; the package's scripts neither enable nor start anything.
  EXPECT_FALSE(list.Has("/systemd/")) << list.Output;
  EXPECT_FALSE(list.Has("norvsvc.d")) << list.Output;
  EXPECT_FALSE(list.Has("./etc/")) << list.Output;
}

TEST_F(DebPackageTest, ProgramIsStrippedAndChangelogAndCopyrightAreDebians) {
  test::TTempFolder temp;
  ASSERT_EQ(RunTool("/usr/bin/dpkg-deb -x " + Quoted(Deb) + " " + Quoted(temp.Path())).ExitCode, 0);
  TToolRun file = RunTool("/usr/bin/file -b " + Quoted(temp.File("opt/norvsvc/norvsvc")));
  EXPECT_TRUE(file.Has("ELF 64-bit")) << file.Output;
  EXPECT_TRUE(file.Has(", stripped")) << file.Output;
  // The newest entry is this version; the file is Debian's changelog form.
  TToolRun changelog = RunTool("/usr/bin/gzip -dc " + Quoted(temp.File("usr/share/doc/norvsvc/changelog.gz")));
  EXPECT_TRUE(changelog.Output.starts_with(Fmt("norvsvc (%) unstable; urgency=medium\n", NORV_VERSION_TEXT)))
      << changelog.Output;
  EXPECT_TRUE(changelog.Has("\n -- ")) << changelog.Output;
  std::string copyright = test::ReadFile(temp.File("usr/share/doc/norvsvc/copyright"));
  EXPECT_TRUE(copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
  EXPECT_NE(copyright.find("Copyright: 2026 Norvsvc developers\nLicense: Expat\n"), std::string::npos) << copyright;
  TToolRun man = RunTool("/usr/bin/gzip -dc " + Quoted(temp.File("usr/share/man/man8/norvsvc.8.gz")));
  EXPECT_TRUE(man.Has(".TH NORVSVC 8 ") && man.Has(Fmt("\"Norvsvc %\"", NORV_VERSION_TEXT))) << man.Output;
  for (const char* section : {".SH FILES", ".SH EXIT STATUS", ".SH SIGNALS", ".SS The system service"})
    EXPECT_TRUE(man.Has(section)) << section;
}

// Errors fail the test, and so do warnings: each one kept is overridden in
// the package with the reason (packaging/debian/lintian-overrides).
TEST_F(DebPackageTest, LintianFindsNoErrorAndNoWarning) {
  if (!FileExists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed";
  TToolRun lintian = RunTool("/usr/bin/lintian --pedantic --fail-on none " + Quoted(Deb));
  ASSERT_EQ(lintian.ExitCode, 0) << lintian.Output;
  for (const std::string& line : SplitText(lintian.Output, '\n')) {
    EXPECT_FALSE(line.starts_with("E: ")) << lintian.Output;
    EXPECT_FALSE(line.starts_with("W: ")) << lintian.Output;
  }
}

// dpkg with a root of its own; the maintainer scripts run outside a chroot,
// with DPKG_ROOT set (so they find the scratch root's program) and with the
// recording systemctl first on PATH.
class DebInstallTest : public DebPackageTest {
 protected:
  void SetUp() override {
    DebPackageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Root = Temp.File("root/");
    for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "var/log"})
      std::filesystem::create_directories(Utf8ToPath(Root + folder));
    test::WriteFile(Root + "var/lib/dpkg/status", "");
    test::WriteFile(Root + "var/lib/dpkg/available", "");
    Manager = std::make_unique<test::TFakeServiceManager>(Temp.File("systemd/"));
  }

  TToolRun Dpkg(const std::string& action) const {
    // Dependencies are those of the machine, not of the empty root.
    return RunTool("/usr/bin/dpkg --root=" + Quoted(Root) + " --force-script-chrootless --force-depends " +
                       "--log=/dev/null " + action,
                   Manager->Environment());
  }
  TToolRun Program(const std::string& path, const std::string& arguments) const {
    return RunTool(Quoted(path) + " " + arguments, Manager->Environment());
  }
  std::string Installed(const std::string& path) const { return Root + path.substr(1); }

  test::TTempFolder Temp;
  std::string Root;
  std::unique_ptr<test::TFakeServiceManager> Manager;
};

TEST_F(DebInstallTest, InstallRegistersNothingAndTheProgramRunsFromOpt) {
  TToolRun install = Dpkg("--install " + Quoted(Deb));
  ASSERT_EQ(install.ExitCode, 0) << install.Output;
  EXPECT_TRUE(Manager->Calls().empty()) << "the package called systemctl: " << Manager->Calls().front();
  EXPECT_TRUE(DirectoryExists(Installed("/opt/norvsvc/services")));
  TToolRun version = Program(Installed(kExe), "/version");
  EXPECT_EQ(version.ExitCode, 0) << version.Output;
  EXPECT_TRUE(version.Has(Fmt("\n Version:    %\n", NORV_VERSION_TEXT)) ||
              version.Output.ends_with(Fmt("\n Version:    %", NORV_VERSION_TEXT)))
      << version.Output;
}

// /install through a link (as /usr/sbin/norvsvc is one) writes a unit that
// runs the program at its real place; removal stops, disables and deletes
// that unit, leaves another program's unit, and keeps the administrator's
// folders until purge takes the work folder.
TEST_F(DebInstallTest, RemovalTakesBackTheUnitInstallWroteAndKeepsTheFolders) {
  ASSERT_EQ(Dpkg("--install " + Quoted(Deb)).ExitCode, 0);
  const std::string exe = Installed(kExe);
  const std::string link = Temp.File("norvsvc");
  std::filesystem::create_symlink(Utf8ToPath(exe), Utf8ToPath(link));

  TToolRun install = Program(link, "/install");
  ASSERT_EQ(install.ExitCode, 0) << install.Output;
  const std::string unit = test::ReadFile(Manager->UnitFolder() + "norvsvc.service");
  EXPECT_NE(unit.find("\nExecStart=\"" + exe + "\"\n"), std::string::npos) << unit;
  // A unit of another program, even one naming ours in an argument, stays.
  const std::string other = "[Service]\nExecStart=\"/usr/bin/other\" \"" + exe + "\"\n";
  test::WriteFile(Manager->UnitFolder() + "other.service", other);
  // The administrator's files: a definition, and a log in the work folder.
  test::WriteFile(Installed("/opt/norvsvc/services/mine.service"), "{\"Name\": \"mine\", \"Level\": 10}");
  test::WriteFile(Installed("/opt/norvsvc/norvsvc.d/norvsvc.log"), "a log line\n");
  Manager->ClearCalls();

  TToolRun remove = Dpkg("--remove norvsvc");
  ASSERT_EQ(remove.ExitCode, 0) << remove.Output;
  EXPECT_FALSE(FileExists(Manager->UnitFolder() + "norvsvc.service"));
  EXPECT_EQ(test::ReadFile(Manager->UnitFolder() + "other.service"), other);
  std::vector<std::string> calls = Manager->Calls();
  const std::vector<std::string> expected = {"stop --no-ask-password -- norvsvc.service",
                                             "disable --no-ask-password -- norvsvc.service",
                                             "daemon-reload --no-ask-password"};
  EXPECT_EQ(calls, expected);
  EXPECT_FALSE(FileExists(exe));
  EXPECT_TRUE(FileExists(Installed("/opt/norvsvc/services/mine.service")));
  EXPECT_TRUE(FileExists(Installed("/opt/norvsvc/norvsvc.d/norvsvc.log")));

  TToolRun purge = Dpkg("--purge norvsvc");
  ASSERT_EQ(purge.ExitCode, 0) << purge.Output;
  EXPECT_FALSE(DirectoryExists(Installed("/opt/norvsvc/norvsvc.d")));
  EXPECT_TRUE(FileExists(Installed("/opt/norvsvc/services/mine.service")));
}

// A unit left alone by the package when nothing of ours is registered, and
// no systemctl call at all then.
TEST_F(DebInstallTest, RemovalWithoutAnInstalledUnitCallsNothing) {
  ASSERT_EQ(Dpkg("--install " + Quoted(Deb)).ExitCode, 0);
  TToolRun remove = Dpkg("--remove norvsvc");
  ASSERT_EQ(remove.ExitCode, 0) << remove.Output;
  EXPECT_TRUE(Manager->Calls().empty()) << Manager->Calls().front();
  EXPECT_FALSE(FileExists(Installed(kExe)));
}

}  // namespace
}  // namespace norv
