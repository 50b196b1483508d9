// Environment files reach the program after StartEnv; a missing, refused or
// malformed one fails the start with a message that names it but never
// quotes a value.
#include <gtest/gtest.h>

#include <string>

#include "common/test_accounts.h"
#include "execution/actions.h"
#include "execution_fixture.h"
#include "platform/file_trust.h"
#include "platform/paths.h"

namespace norv {
namespace {

using test::Child;
using test::SupervisorError;
using test::TExecSupervisor;
using test::TRecordingService;
using test::TTempFolder;
using test::WaitUntil;

// The marker value lets the tests check that it reaches the child's output but never appears in an
// error message.
constexpr const char* kSecret = "planted-Secret-7f3a";

TEST(EnvironmentFileStartTest, ValuesReachTheProgramAfterStartEnv) {
  TTempFolder work;
  // The file holds a comment, an "export" prefix and a quoted value. The expected output "TOKEN="
  // followed by the marker shows the prefix is accepted and the quotes are dropped.
  test::WriteFile(work.File("app.env"), std::string("# app\nexport TOKEN=\"") + kSecret + "\"\nPLAIN=from-file\n");
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("app");
  s.Run = Child("env TOKEN PLAIN KEPT");
  // StartEnv sets PLAIN, but the file's value is the one the program sees. KEPT, set only here,
  // survives.
  s.StartEnv = {"PLAIN=from-start-env", "KEPT=1"};
  // A leading "-" marks a file as optional, so a missing one does not fail the start.
  s.EnvironmentFile = {work.File("app.env"), "-" + work.File("optional-and-missing.env")};
  s.RedirectLogFile = work.File("app.out");
  s.RetryStableSec = 0;
  EXPECT_EQ(SupervisorError([&] { DoStart(sup, s); }), "");
  // The test waits until the redirected output mentions KEPT before reading and checking all of
  // it.
  ASSERT_TRUE(WaitUntil([&] { return test::ReadFile(work.File("app.out")).find("KEPT") != std::string::npos; }));
  const std::string out = test::ReadFile(work.File("app.out"));
  EXPECT_NE(out.find(std::string("TOKEN=") + kSecret), std::string::npos) << out;
  EXPECT_NE(out.find("PLAIN=from-file"), std::string::npos) << out;
  EXPECT_NE(out.find("KEPT=1"), std::string::npos) << out;
}

TEST(EnvironmentFileStartTest, MissingOrMalformedFileFailsTheStartWithoutItsValues) {
  TTempFolder work;
  const std::string missing = work.File("missing.env");
  const std::string bad = work.File("bad.env");
  test::WriteFile(bad, std::string("OK=1\n") + kSecret + "\n");
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("app");
  s.Run = Child("sleep 20000");
  s.EnvironmentFile = {missing};
  EXPECT_EQ(SupervisorError([&] { DoStart(sup, s); }), "app: EnvironmentFile " + missing + " does not exist");
  s.EnvironmentFile = {bad};
  const std::string error = SupervisorError([&] { DoStart(sup, s); });
  EXPECT_EQ(error, "app: EnvironmentFile " + bad + " line 2: not NAME=VALUE");
  EXPECT_EQ(error.find(kSecret), std::string::npos);
  // A rejected file stops the start before any runner is created.
  EXPECT_FALSE(s.HasRunner());
}

TEST(EnvironmentFileStartTest, FileOthersMayWriteIsRefusedUnderRoot) {
  if (!test::CanSwitchAccounts()) GTEST_SKIP() << "the check applies to a supervisor running as root (Linux)";
  TTempFolder work;
  const std::string file = work.File("app.env");
  test::WriteFile(file, "A=1\n");
  // Owner and group 0 with mode 0664 give the group write access, which the supervisor refuses
  // when it runs as root.
  ASSERT_TRUE(test::WriteFileRights(file, {0, 0, 0664}));
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("app");
  s.Run = Child("sleep 20000");
  s.EnvironmentFile = {file};
  EXPECT_EQ(SupervisorError([&] { DoStart(sup, s); }),
            "app: EnvironmentFile " + file + " is refused: writable by group 0 (root); " + TrustRepairHint(file));
  EXPECT_FALSE(s.HasRunner());
}

}  // namespace
}  // namespace norv
