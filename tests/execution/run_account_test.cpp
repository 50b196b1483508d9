// Programs under an account of their own: the launcher applies what was
// resolved, the definition's keys resolve it, and a name that cannot be
// resolved fails that start, never runs it as the supervisor's account.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/test_accounts.h"
#include "common/test_support.h"
#include "execution/actions.h"
#include "execution/runner_actions.h"
#include "execution_fixture.h"
#include "platform/launcher.h"
#include "platform/os_family.h"
#include "platform/run_account.h"
#include "base/text.h"

namespace norv {
namespace {

using test::CanSwitchAccounts;
using test::SupervisorError;
using test::TFileRights;
using test::TTestAccount;
using test::TExecSupervisor;
using test::TRecordingService;
using test::TTempFolder;
using test::WaitUntil;

// The value of "<key>:\t..." in /proc/<pid>/status, tabs as spaces, trimmed.
std::string StatusLine(const std::string& status, const std::string& key) {
  // The leading newline makes the key match only at the start of a line; a missing key yields an
  // empty string.
  std::size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return {};
  // Skips the newline, the key and the colon.
  at += key.size() + 2;
  // Takes the value up to the end of its line; on the last line the npos length makes substr run
  // to the end.
  std::string value = status.substr(at, status.find('\n', at) - at);
  for (char& c : value)
    if (c == '\t') c = ' ';
  return TrimControl(value);
}

// Runs the command under the given account and returns its output, expecting exit code 0. Any
// environment block passed in is used with the current environment flag set.
std::string Capture(const std::string& cmd, const TRunAccount* account, const std::string& env = "") {
  TRunOptions options;
  options.Account = account;
  int code = -1;
  std::string out = RunAndCapture(cmd, &code, nullptr, 30000, true, env, "/", RfBit(rfAddCurrentEnv), options);
  EXPECT_EQ(code, 0) << cmd << "\n" << out;
  return out;
}

// A failed resolution is recorded as a test failure and yields null, which the callers then ASSERT
// on.
std::shared_ptr<const TRunAccount> Resolve(const std::string& user, const std::string& group = "") {
  std::string error;
  auto account = ResolveRunAccount({user, group, ""}, error);
  EXPECT_TRUE(account) << error;
  return account;
}

// Runs as root only. Each case resolves an account and reads the child's own status and
// environment: nobody by name and by id 65534 (which gives nobody's name, home and shell), a made
// account whose group is 65534, and nobody with the made group.
TEST(RunAccountTest, ProgramRunsWithTheAccountsIdsGroupsAndLoginVariables) {
  if (!CanSwitchAccounts()) GTEST_SKIP() << "needs root on Linux";
  TTestAccount made;
  ASSERT_TRUE(made.Made) << "useradd/groupadd failed";
  const std::string madeGroupId = std::to_string(made.Gid);
  struct TCase {
    std::string User, Group, Uid, Gid, Groups, Name, Home, Shell;
  };
  const std::vector<TCase> cases = {
      {"nobody", "", "65534", "65534", "65534", "nobody", "/nonexistent", "/usr/sbin/nologin"},
      {"65534", "", "65534", "65534", "65534", "nobody", "/nonexistent", "/usr/sbin/nologin"},
      {made.User, "", std::to_string(made.Uid), "65534", "", made.User, "/nonexistent",
       "/bin/false"},
      {"nobody", made.Group, "65534", madeGroupId, "", "nobody", "/nonexistent", "/usr/sbin/nologin"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User + " / " + c.Group);
    auto account = Resolve(c.User, c.Group);
    ASSERT_TRUE(account);
    const std::string status = Capture("/bin/cat /proc/self/status", account.get());
    // The Linux status line lists the real, effective, saved and filesystem ids, so all four must
    // equal the one asked for.
    EXPECT_EQ(StatusLine(status, "Uid"), Fmt("% % % %", c.Uid, c.Uid, c.Uid, c.Uid));
    EXPECT_EQ(StatusLine(status, "Gid"), Fmt("% % % %", c.Gid, c.Gid, c.Gid, c.Gid));
    const std::string groups = StatusLine(status, "Groups");
    // The group list is compared exactly only where a case gives it; for the made user both of its
    // groups are searched for instead.
    if (!c.Groups.empty()) {
      EXPECT_EQ(groups, c.Groups);
    }
    if (c.User == made.User) {  // its own group list: nogroup and the test group
      EXPECT_NE(groups.find(madeGroupId), std::string::npos) << groups;
      EXPECT_NE(groups.find("65534"), std::string::npos) << groups;
    }
    // Checks that root's group 0 is absent both after a space and at the start of the list.
    EXPECT_EQ(groups.find(" 0"), std::string::npos) << "root's group is dropped: " << groups;
    EXPECT_NE(groups.rfind("0", 0), 0u) << groups;
    const std::string env = Capture("/usr/bin/env", account.get());
    for (const std::string& entry :
         {"HOME=" + c.Home, "USER=" + c.Name, "LOGNAME=" + c.Name, "SHELL=" + c.Shell})
      EXPECT_NE(env.find("\n" + entry + "\n"), std::string::npos) << entry << "\n" << env;
  }
}

TEST(RunAccountTest, DefinitionsEnvironmentWinsOverTheAccounts) {
  if (!CanSwitchAccounts()) GTEST_SKIP() << "needs root on Linux";
  auto account = Resolve("nobody");
  ASSERT_TRUE(account);
  // An environment block of NUL-ended entries, closed by a second NUL. Its HOME must win over the
  // account's, while USER still comes from the account.
  std::string block = std::string("HOME=/srv/app") + '\0' + "EXTRA=1" + '\0' + '\0';
  const std::string env = Capture("/usr/bin/env", account.get(), block);
  EXPECT_NE(env.find("HOME=/srv/app\n"), std::string::npos) << env;
  EXPECT_NE(env.find("USER=nobody\n"), std::string::npos) << env;
  EXPECT_NE(env.find("EXTRA=1\n"), std::string::npos) << env;
}

// The error quotes the value and tells an unknown account apart from text that is no name or id: a
// colon, a leading dash or a space. 4000000000 parses as an id but names no account.
TEST(RunAccountTest, UnresolvableAccountsAreRefusedNamingTheValue) {
  struct TCase {
    std::string User, Group, Expected;
  };
  const std::vector<TCase> cases = {
      {"norv-no-such-user", "", "User \"norv-no-such-user\" is not an account of this system"},
      {"4000000000", "", "User \"4000000000\" is not an account of this system"},
      {"bad:name", "", "User \"bad:name\" is not a user name or id"},
      {"-rf", "", "User \"-rf\" is not a user name or id"},
      {"nobody", "norv-no-such-group", "Group \"norv-no-such-group\" is not a group of this system"},
      {"nobody", "a b", "Group \"a b\" is not a group name or id"},
      {"nobody", "", ""},
  };
  // The table is built first, but it only applies to Linux.
  if (RunningOsFamily() != TOsFamily::Linux) GTEST_SKIP() << "Linux account names";
  for (const TCase& c : cases) {
    std::string error;
    auto account = ResolveRunAccount({c.User, c.Group, ""}, error);
    // The plain nobody case resolves only as root; otherwise it must be refused with "not root".
    if (c.Expected.empty() && CanSwitchAccounts()) {
      EXPECT_TRUE(account) << error;
      continue;
    }
    if (c.Expected.empty()) {  // not root: another account is refused
      EXPECT_FALSE(account);
      EXPECT_NE(error.find("not root"), std::string::npos) << error;
      continue;
    }
    EXPECT_FALSE(account) << c.User;
    EXPECT_EQ(error, c.Expected);
  }
}

// The keep-alive program and the exec/wait actions run under the account;
// an unknown one fails only its own start, naming the value.
TEST(RunAccountTest, SubServicesRunUnderTheirAccountAndAnUnknownOneFailsAlone) {
  // The bad service's unknown user must fail its start with the service name in front, and no
  // runner may be made. The good one runs as nobody, first through a wait: step that checks its
  // ids are 65534:65534, then writing its status into good.out.
  if (!CanSwitchAccounts()) GTEST_SKIP() << "needs root on Linux";
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& bad = sup.Add("bad");
  bad.User = "norv-no-such-user";
  bad.Run = "/bin/sleep 30";
  TRecordingService& good = sup.Add("good");
  good.User = "nobody";
  good.Run = "/bin/cat /proc/self/status";
  good.RedirectLogFile = work.File("good.out");
  good.RetryStableSec = 0;
  good.Start = {"wait:/bin/sh -c \"test $(id -u):$(id -g) = 65534:65534\"", "start"};

  EXPECT_EQ(SupervisorError([&] { DoStart(sup, bad); }),
            "bad: User \"norv-no-such-user\" is not an account of this system");
  EXPECT_FALSE(bad.HasRunner()) << "nothing launched as the supervisor's account";
  EXPECT_EQ(SupervisorError([&] { DoStart(sup, good); }), "");
  // Waits until cat's output has reached the file.
  ASSERT_TRUE(WaitUntil([&] { return test::ReadFile(work.File("good.out")).find("Groups:") != std::string::npos; }));
  const std::string status = test::ReadFile(work.File("good.out"));
  EXPECT_EQ(StatusLine(status, "Uid"), "65534 65534 65534 65534") << status;
  TFileRights rights;
  ASSERT_TRUE(test::ReadFileRights(work.File("good.out"), rights));
  // The output file is owned by uid 0 with group 65534 and mode 0640.
  EXPECT_EQ(rights.Uid, 0u) << "the output file stays the supervisor's";
  EXPECT_EQ(rights.Gid, 65534u) << "its account's group may read it";
  EXPECT_EQ(rights.Mode, 0640u);

  // An exec: action under the unknown user fails with the same message.
  bad.Start = {"exec:/bin/true"};
  EXPECT_EQ(SupervisorError([&] { DoStart(sup, bad); }),
            "bad: User \"norv-no-such-user\" is not an account of this system");
}

// At the supervisor's start, a sub-service whose account cannot be resolved
// fails alone; the others of its level run.
TEST(RunAccountTest, UnknownAccountFailsOnlyItsSubServiceAtTheStart) {
  TTempFolder work;
  TExecSupervisor sup(work);
  // On Windows, "nobody" is not an accepted form of account name, so it serves as the unresolvable
  // value there.
  const std::string unknown = RunningOsFamily() == TOsFamily::Windows ? "nobody" : "norv-no-such-user";
  TRecordingService& bad = sup.Add("bad");
  bad.User = unknown;
  bad.Run = test::Child("sleep 20000");
  TRecordingService& good = sup.Add("good");
  good.Run = test::Child("sleep 20000");
  // At the supervisor's start, bad must end failed, with a message naming its User and no runner,
  // while good still reaches the running state.
  sup.StartServices();
  EXPECT_EQ(bad.State.load(), ssFailed);
  EXPECT_NE(sup.Message(bad).find("User \"" + unknown + "\""), std::string::npos) << sup.Message(bad);
  EXPECT_FALSE(bad.HasRunner());
  EXPECT_TRUE(WaitUntil([&] { return good.State.load() == ssRunning; })) << sup.Message(good);
  sup.StopServices();
}

TEST(RunAccountTest, WindowsAccountsAreRefusedNamingTheValue) {
  if (RunningOsFamily() != TOsFamily::Windows) GTEST_SKIP() << "Windows account names";
  struct TCase {
    TRunAccountRequest Request;
    std::string Expected;
  };
  // Cases are refused for the form of the name, a missing password, a password not stored by
  // /password, and a Group given for a Windows account.
  const std::vector<TCase> cases = {
      {{"nobody", "", ""}, "User \"nobody\" is not DOMAIN\\name, .\\name or NT AUTHORITY\\LocalService"},
      {{".\\", "", ""}, "User \".\\\" is not DOMAIN\\name, .\\name or NT AUTHORITY\\LocalService"},
      {{".\\ann", "", ""}, "User \".\\ann\" needs a password: store it with /password"},
      {{".\\ann", "", "in clear"}, "User \".\\ann\": Password is not one that /password stored on this machine"},
      {{"NT AUTHORITY\\LocalService", "staff", ""}, "Group \"staff\": a Windows account brings its own groups; leave Group out"},
  };
  for (const TCase& c : cases) {
    std::string error;
    EXPECT_FALSE(ResolveRunAccount(c.Request, error)) << c.Request.User;
    EXPECT_EQ(error, c.Expected);
  }
}

// What the system implements of a service logon and a launch under its
// token: under Wine the result is printed for the record.
TEST(RunAccountTest, WindowsServiceAccountLaunchesOrSaysWhy) {
  if (RunningOsFamily() != TOsFamily::Windows) GTEST_SKIP() << "Windows logon";
  std::string error;
  auto account = ResolveRunAccount({"NT AUTHORITY\\LocalService", "", ""}, error);
  // If the service logon fails, the error is printed and must say that the account cannot log on.
  if (!account) {
    std::printf("[ note ] LogonUserW(LocalService): %s\n", error.c_str());
    EXPECT_NE(error.find("User \"NT AUTHORITY\\LocalService\" cannot log on"), std::string::npos) << error;
    return;
  }
  TRunOptions options;
  options.Account = account.get();
  int code = -1;
  // The child exits with 7 if it runs under the token; a negative code means the launch failed,
  // and either is accepted.
  RunAndCapture(test::Child("exit 7"), &code, nullptr, 30000, false, "", "", 0, options);
  std::printf("[ note ] CreateProcessAsUserW under LocalService: result %d\n", code);
  // Wine 8 gives a token that CreateProcessAsUserW refuses (-6, an invalid
  // handle): the launch then fails, it never falls back to our account.
  EXPECT_TRUE(code == 7 || code < 0) << code;
}

}  // namespace
}  // namespace norv
