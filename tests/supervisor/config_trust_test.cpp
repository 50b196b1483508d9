// A supervisor running as root runs what its configuration says with root's
// rights: a settings file, services folder, definition or environment file
// that someone else may write is refused, with who may and how to repair it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_accounts.h"
#include "platform/file_trust.h"
#include "supervisor/service_set.h"
#include "supervisor_fixture.h"

namespace norv {
namespace {

using test::Definition;
using test::TFileRights;
using test::TLogCapture;
using test::TTempFolder;
using test::TTestSupervisor;
using test::WriteDefinition;

// One file-rights case: a label for the trace, the owner, group and mode to apply, and the text
// OthersWhoMayWrite must give.
struct TRightsCase {
  const char* Label;
  TFileRights Rights;
  std::string Who;  ///< "" when trusted
};

// Built once. The cases show that an owner other than 0, the group write bit (0664) and the others
// write bit (0646) each add one phrase, joined by ", " in that order.
const std::vector<TRightsCase>& RightsCases() {
  static const std::vector<TRightsCase> cases = {
      {"root 0644", {0, 0, 0644}, ""},
      {"root 0600", {0, 0, 0600}, ""},
      {"group-writable", {0, 0, 0664}, "writable by group 0 (root)"},
      {"world-writable", {0, 0, 0646}, "writable by everyone"},
      {"owned by nobody", {65534, 0, 0644}, "owned by user 65534 (nobody)"},
      {"all three", {65534, 65534, 0666}, "owned by user 65534 (nobody), writable by group 65534 (nogroup), "
                                           "writable by everyone"},
  };
  return cases;
}

TEST(ConfigTrustTest, DefinitionsOthersMayWriteAreRefusedAndTheRestLoad) {
  // The check is only made for a supervisor that can switch accounts.
  if (!test::CanSwitchAccounts()) GTEST_SKIP() << "the check applies to a supervisor running as root (Linux)";
  for (const TRightsCase& c : RightsCases()) {
    SCOPED_TRACE(c.Label);
    // A fresh folder for each case, so the rights of one case do not carry over to the next.
    TTempFolder work;
    WriteDefinition(work, "good.service", Definition("good", 1));
    const std::string file = WriteDefinition(work, "odd.service", Definition("odd", 1));
    // The file rights are applied before the supervisor reads anything.
    ASSERT_TRUE(test::WriteFileRights(file, c.Rights));
    EXPECT_EQ(OthersWhoMayWrite(file), c.Who);
    TTestSupervisor sup(work);
    TSubServiceSet set;
    TLogCapture log(LogBit(llWarning));
    // A refused definition is skipped with a warning rather than ending the load, so "good" still
    // loads: 2 when trusted, 1 otherwise.
    EXPECT_EQ(GetServices(set, sup), c.Who.empty() ? 2 : 1);
    if (!c.Who.empty()) {
      // The warning names who may write the file and the chown and chmod commands that repair it.
      EXPECT_TRUE(log.Has("GetServices: Definition " + file + " is refused: " + c.Who +
                          "; only root may write it (chown root: " + file + "; chmod go-w " + file + ")"))
          << log.All();
    }
  }
}

// Unlike a definition, an untrusted services folder or settings file raises an error and ends the
// start.
TEST(ConfigTrustTest, ServicesFolderOrSettingsFileOthersMayWriteStopTheStart) {
  if (!test::CanSwitchAccounts()) GTEST_SKIP() << "the check applies to a supervisor running as root (Linux)";
  {
    TTempFolder work;
    WriteDefinition(work, "good.service", Definition("good", 1));
    const std::string folder = TTestSupervisor::DefsFolder(work);
    // A root-owned folder with mode 0777 is writable by the group and by everyone, so the message
    // lists both.
    ASSERT_TRUE(test::WriteFileRights(folder, {0, 0, 0777}));
    TTestSupervisor sup(work);
    TSubServiceSet set;
    EXPECT_EQ(test::SupervisorError([&] { GetServices(set, sup); }),
              "GetServices: Services folder " + folder + " is refused: writable by group 0 (root), writable by "
              "everyone; only root may write it (chown root: " + folder + "; chmod go-w " + folder + ")");
  }
  {
    TTempFolder work;
    TTestSupervisor::Prepare(work, "");
    const std::string settings = TTestSupervisor::SettingsFolder(work) + "test.settings";
    // Only the owner changes and the mode stays 0644, so ownership alone is why it is refused.
    ASSERT_TRUE(test::WriteFileRights(settings, {65534, 0, 0644}));
    // The constructor reads the settings file, so the refusal comes out of it as an EDaemon.
    try {
      TSupervisor sup(nullptr, "test", work.Path(), TTestSupervisor::SettingsFolder(work), work.Path(), ".settings",
                      "test", SfoBit(sfoSaveDisabled));
      ADD_FAILURE() << "a settings file owned by nobody was read";
    } catch (const EDaemon& e) {
      EXPECT_EQ(std::string(e.what()), "Settings file " + settings +
                                           " is refused: owned by user 65534 (nobody); only root may write it "
                                           "(chown root: " + settings + "; chmod go-w " + settings + ")");
    }
  }
}

// Without system rights ConfigurationTrustProblem returns "" even for a file it would otherwise
// check.
TEST(ConfigTrustTest, NothingIsCheckedForASupervisorWithoutSystemRights) {
  if (RunsWithSystemRights()) GTEST_SKIP() << "runs with system rights";
  TTempFolder work;
  const std::string file = WriteDefinition(work, "odd.service", Definition("odd", 1));
  EXPECT_EQ(ConfigurationTrustProblem("Definition", file), "");
}

}  // namespace
}  // namespace norv
