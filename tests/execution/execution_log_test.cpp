/*
 * Checks what the execution layer writes to the log over a sub-service's life: start, pause, stop,
 * launch failures, failed stop actions, output redirection and watches. Each test captures the
 * log, builds a supervisor over a temporary folder, adds a recording service and drives it. The
 * test then matches captured lines by their ending or by regex, so that timestamps and prefixes do
 * not matter. Runner lines are written from the runner's own thread, so tests poll with WaitUntil
 * before they assert.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "execution/actions.h"
#include "execution_fixture.h"
#include "base/log.h"
#include "platform/paths.h"

namespace norv {
namespace {

using test::Child;
using test::TExecSupervisor;
using test::TRecordingService;
using test::TTempFolder;
using test::WaitUntil;

using test::TLogCapture;


TEST(ExecutionLogTest, RunnerLifeFromStartToStop) {
  TLogCapture log;
  TTempFolder work;
  TExecSupervisor sup(work, std::string(TExecSupervisor::NoJob) + R"(, "StartTimeoutSec": 5)");
  TRecordingService& s = sup.Add("x");
  s.Run = Child("sleep 300 0");
  s.RetryStableSec = 0;
  s.StopRunAbortTimeoutSec = 1;
  sup.StartServices();
  // The stop waits for Paused so that both pause lines are already logged; RetryStableSec of 0
  // turns the program's exit into a pause without end.
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; }));
  sup.StopServices();
  // The runner logs "finished" after StopServices returns, so the expected lines are checked only
  // once that line is there.
  ASSERT_TRUE(WaitUntil([&] { return !log.LineEndingWith("Execute x: finished").empty(); })) << log.All();
  const std::vector<std::string> expected = {
      "DoStart x: start as [start] ",
      "StartServices: wait 5 sec for level #1 start",
      "Execute x: " + s.Run,
      "SetState(Starting) [" + s.Run + "]",
      "Execute x: pause forever after ExitCode=0",
      "SetState(Paused) [Wait for abort or /retry]",
      "DoStop x: stop as [stop] ",
      "Stop: " + s.Run + " wait for ending up to 3 sec",
      "Stop: " + s.Run + " ExitCode=0",
      "SetState(Stopped) [Shutdown]",
  };
  for (const std::string& text : expected) EXPECT_NE(log.LineEndingWith(text), "") << text << "\n" << log.All();
  // The finished line must carry the runner's tag "[=run x]".
  EXPECT_NE(log.LineEndingWith("Execute x: finished").find("[=run x]"), std::string::npos);
}

TEST(ExecutionLogTest, PauseIsLoggedAsADuration) {
  TLogCapture log;
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("y");
  s.Run = test::MissingProgram;
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; }));
  ASSERT_TRUE(WaitUntil([&] { return log.HasLineMatching("Execute y: pause 2\\.[01] s after ExitCode=-2$"); }))
      << log.All();
}

// A program that cannot be launched is retried in silence otherwise: its
// error is a warning, once, and again only when the error changes (here a
// missing file, then a file that is there but no program).
TEST(ExecutionLogTest, LaunchFailureIsWarnedOncePerError) {
  TLogCapture log;
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("z");
  std::string program = work.File("tool.exe");
  s.Run = "\"" + program + "\"";
  DoStart(sup, s);
  // Two Starting states prove a retry happened, so a repeated warning would already show here.
  ASSERT_TRUE(WaitUntil([&] { return sup.Count("z", ssStarting) >= 2; }, 20));
  const std::string warning = "Execute z: cannot launch .*tool\\.exe";
  EXPECT_EQ(log.CountMatching(warning), 1) << log.All();
  // The file now exists but is no program, which changes the launch error and so allows one new
  // warning.
  test::WriteFile(program, "no program\n");
  ASSERT_TRUE(WaitUntil([&] { return sup.Count("z", ssStarting) >= 4; }, 20));
  EXPECT_EQ(log.CountMatching(warning), 2) << log.All();
  // No attempt ever reached Running, with or without the file.
  EXPECT_EQ(sup.Count("z", ssRunning), 0);
}

// "listed" stops through its own failing "stop:other" action, while "default" has no stop list;
// each failure names the service, and the action only where one is listed.
TEST(ExecutionLogTest, FailedStopActionsAreLogged) {
  TLogCapture log;
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& listed = sup.Add("listed");
  listed.Start = {"start:" + Child("sleep 30000")};
  listed.Stop = {"stop:other"};
  TRecordingService& byDefault = sup.Add("default");
  byDefault.Run = Child("sleep 30000");
  byDefault.Start = {"start:" + Child("sleep 29000")};
  DoStart(sup, listed);
  DoStart(sup, byDefault);
  EXPECT_FALSE(DoStop(sup, listed));
  EXPECT_FALSE(DoStop(sup, byDefault));
  EXPECT_NE(log.LineEndingWith("StopServices: DoStop(listed,stop:other) failed as ESupervisor"), "") << log.All();
  EXPECT_NE(log.LineEndingWith("StopServices: DoStop(default) failed as ESupervisor"), "") << log.All();
}

TEST(ExecutionLogTest, RedirectionOpeningIsLogged) {
  TLogCapture log;
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& good = sup.Add("good");
  good.Run = Child("exit 0");
  good.RetryStableSec = 0;
  good.RedirectLogFile = work.File("good.log");
  TRecordingService& bad = sup.Add("bad");
  bad.Run = Child("exit 0");
  bad.RetryStableSec = 0;
  // The folder does not exist, so opening the redirect file fails and that failure is logged
  // instead.
  bad.RedirectLogFile = work.File("missing-folder") + PathDelimiter() + "bad.log";
  DoStart(sup, good);
  DoStart(sup, bad);
  EXPECT_NE(log.LineEndingWith("Start: redirecting console output to " + good.RedirectLogFile), "") << log.All();
  EXPECT_NE(log.LineEndingWith("Start: ESupervisor when redirecting output to " + bad.RedirectLogFile), "")
      << log.All();
}

TEST(ExecutionLogTest, WatchLogsTheResultingState) {
  TLogCapture log;
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("w");
  // The watch lines below must report the state set here, with its message.
  SetState(&s, ssRunning, "PID=1", true);
  sup.DoWatch(s, "sleep:1");
  // A service the system does not know is reported as NotInstalled.
  sup.DoWatch(s, "service:norv-no-such-service");
  EXPECT_NE(log.LineEndingWith("DoWatch w sleep:1 = Running [PID=1]"), "") << log.All();
  EXPECT_NE(log.LineEndingWith(
                "DoWatch w service:norv-no-such-service = NotInstalled [Windows Service \"norv-no-such-service\"]"),
            "")
      << log.All();
}

}  // namespace
}  // namespace norv
