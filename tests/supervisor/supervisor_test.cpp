/*
 * Tests the supervisor's start and stop lifecycle, state messages, runner links, notifications and
 * reply timing, using TTestSupervisor, whose overridden steps only count their calls. Definitions
 * are written into the work folder before Start, which loads them once, and Stop keeps them.
 * TFakeRunner stands in for a runner, so tests can see which subservices are woken or aborted and
 * which are told of their destruction. SetState and SetStateF are exercised with and without an
 * owning supervisor, because only an owner logs and triggers WriteStateFiles.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "supervisor_fixture.h"
#include "base/log.h"

namespace norv {
namespace {

using test::Definition;
using test::TTempFolder;
using test::TTestSupervisor;
using test::WriteDefinition;

/// A runner stand-in that records what it is asked.
struct TFakeRunner : TRunnerControl {
  // The counters are plain ints, so these fakes are only touched from the test thread.
  int Wakes = 0, Aborts = 0, Destroyed = 0;
  void Wake() override { ++Wakes; }
  void Abort() override { ++Aborts; }
  // Destruction also counts as an abort, so a single event shows in both counters.
  void ServiceDestroyed() override {
    ++Destroyed;
    Abort();
  }
};

TEST(SupervisorTest, ConstructionStartsNothing) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 1));
  TTestSupervisor sup(work);
  // Construction only reads settings; loading definitions, the job handle and the counted steps
  // all wait for Start.
  EXPECT_FALSE(sup.Started());
  EXPECT_TRUE(sup.Definitions.Services.empty());
  EXPECT_FALSE(sup.JobHandle);
  EXPECT_EQ(sup.Params, "");
  EXPECT_EQ(sup.Prepared + sup.ServicesStarted + sup.WatchStarted, 0);
}

TEST(SupervisorTest, StartTwiceLoadsAndStartsOnce) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 1));
  TTestSupervisor sup(work);
  sup.Start();
  ASSERT_EQ(sup.Definitions.Services.size(), 1u);
  const TSubService* loaded = sup.Definitions.Services[0].get();
  // b is written after the first Start, so a reload would show up as a second definition.
  WriteDefinition(work, "b.service", Definition("b", 2));
  sup.Start();
  EXPECT_TRUE(sup.Started());
  EXPECT_EQ(sup.Prepared, 1);
  EXPECT_EQ(sup.ServicesStarted, 1);
  EXPECT_EQ(sup.WatchStarted, 1);
  EXPECT_EQ(sup.Definitions.Services.size(), 1u);
  // Stop keeps the definitions; a new Start does not reload them.
  sup.Stop();
  EXPECT_FALSE(sup.Started());
  EXPECT_EQ(sup.WatchStopped, 1);
  EXPECT_EQ(sup.ServicesStopped, 1);
  sup.Start();
  EXPECT_EQ(sup.Definitions.Services.size(), 1u);
  // The same pointer proves the list was not rebuilt.
  EXPECT_EQ(sup.Definitions.Services[0].get(), loaded);
  EXPECT_EQ(sup.ServicesStarted, 2);
}

TEST(SupervisorTest, StopWithoutStartDoesNothing) {
  TTempFolder work;
  TTestSupervisor sup(work);
  sup.Stop();
  sup.Stop();
  EXPECT_EQ(sup.WatchStopped, 0);
  EXPECT_EQ(sup.ServicesStopped, 0);
}

TEST(SupervisorTest, FailedLoadLeavesStartedForTheStop) {
  TTempFolder work;
  WriteDefinition(work, "bad.service", "{");
  TTestSupervisor sup(work);
  // Start marks the supervisor started and prepares the state file before the load fails, so
  // ServicesStarted stays 0 while Stop still runs both stop steps.
  EXPECT_EQ(test::SupervisorError([&] { sup.Start(); }), "GetServices: invalid bad.service content");
  EXPECT_TRUE(sup.Started());
  EXPECT_EQ(sup.Prepared, 1);
  EXPECT_EQ(sup.ServicesStarted, 0);
  sup.Stop();
  EXPECT_EQ(sup.WatchStopped, 1);
  EXPECT_EQ(sup.ServicesStopped, 1);
}

TEST(SupervisorTest, SetStateMessageRules) {
  TSubService d;  // no owner: fields change, nothing is logged or written
  SetState(&d, ssStarting, "cmd", true);
  EXPECT_EQ(d.State, ssStarting);
  EXPECT_EQ(d.StateMessage, "cmd");
  // With false, the formatted text is appended after ", "; with true it replaces the message.
  SetStateF(&d, ssRunning, false, "PID=%", 12);
  EXPECT_EQ(d.StateMessage, "cmd, PID=12");
  SetState(&d, ssStopped, "", false);  // an empty text adds no ", "
  EXPECT_EQ(d.State, ssStopped);
  EXPECT_EQ(d.StateMessage, "cmd, PID=12");
  // Replacing with empty text clears the message.
  SetState(&d, ssPaused, "", true);
  EXPECT_EQ(d.StateMessage, "");
  // Appending to an empty message adds no separator, and a % filled with an empty string leaves
  // just Shutdown.
  SetStateF(&d, ssStopped, false, "Shutdown%", "");
  EXPECT_EQ(d.StateMessage, "Shutdown");
  SetState(nullptr, ssRunning, "x", true);  // nothing
}

TEST(SupervisorTest, SetStateWithAnOwnerLogsAndWritesTheStateFiles) {
  TTempFolder work;
  TTestSupervisor sup(work);
  TSubService d;
  d.Owner = &sup;
  std::vector<std::string> lines;
  std::mutex lock;
  // Echo at trace level captures each log line; the lock keeps the vector consistent if the echo
  // runs on another thread.
  TLog::SetEcho(LogBit(llTrace), [&](const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    lines.push_back(line);
  });
  SetStateF(&d, ssRunning, false, "PID=%", 12);
  SetState(&d, ssStopped, "", false);
  // The echo is switched off before checking, so later logging never reaches the local vector
  // after it has gone.
  TLog::SetEcho(0, nullptr);
  EXPECT_EQ(sup.StateWrites, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("SetState(Running) [PID=12]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("SetState(Stopped) []"), std::string::npos) << lines[1];
  // RefreshStateFiles writes the state files without any state change.
  sup.RefreshStateFiles();
  EXPECT_EQ(sup.StateWrites, 3);
}

TEST(SupervisorTest, ResumeWakesPausedEnabledRunnersOnly) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 1));
  WriteDefinition(work, "b.service", Definition("b", 1, "\"Disabled\": true"));
  WriteDefinition(work, "c.service", Definition("c", 1));
  WriteDefinition(work, "d.service", Definition("d", 1));
  TTestSupervisor sup(work);
  sup.Start();
  ASSERT_EQ(sup.Definitions.Services.size(), 4u);
  TFakeRunner runners[4];
  TSubService* a = FindService(sup.Definitions, "a");
  TSubService* b = FindService(sup.Definitions, "b");
  TSubService* c = FindService(sup.Definitions, "c");
  TSubService* d = FindService(sup.Definitions, "d");
  a->SetRunner(&runners[0]);
  b->SetRunner(&runners[1]);
  c->SetRunner(&runners[2]);
  // d is paused but has no runner, so Resume must skip it; b is paused but disabled, and c is
  // running, so only a is woken.
  a->State = b->State = d->State = ssPaused;  // d has no runner
  c->State = ssRunning;
  sup.Resume();
  EXPECT_EQ(runners[0].Wakes, 1);
  EXPECT_EQ(runners[1].Wakes, 0);
  EXPECT_EQ(runners[2].Wakes, 0);
  // The links are cleared before Stop and destruction, because the runner array is declared after
  // sup and is destroyed before it.
  for (auto* s : {a, b, c}) s->ClearRunner(s->Runner);
  sup.Stop();
}

TEST(SupervisorTest, DestructionEndsTheRunners) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 1));
  TFakeRunner runner;
  {
    TTestSupervisor sup(work);
    sup.Start();
    // The runner is declared outside the block, so it outlives the supervisor and can report what
    // the destruction did to it.
    sup.Definitions.Services[0]->SetRunner(&runner);
  }
  // Destruction calls ServiceDestroyed once, and its Abort accounts for the single abort.
  EXPECT_EQ(runner.Destroyed, 1);
  EXPECT_EQ(runner.Aborts, 1);
}

TEST(SubServiceTest, RunnerLink) {
  TFakeRunner runner, other;
  {
    TSubService d;
    EXPECT_FALSE(d.HasRunner());
    // Without a runner, WakeRunner reports false.
    EXPECT_FALSE(d.WakeRunner());
    d.SetRunner(&runner);
    EXPECT_TRUE(d.HasRunner());
    EXPECT_TRUE(d.WakeRunner());
    EXPECT_TRUE(d.AbortRunner());
    d.ClearRunner(&other);  // not the linked one: kept
    EXPECT_TRUE(d.HasRunner());
    d.ClearRunner(&runner);
    EXPECT_FALSE(d.HasRunner());
    // Linking again before d goes away makes the destruction call ServiceDestroyed, which brings
    // Aborts to 2 together with the earlier AbortRunner.
    d.SetRunner(&runner);
  }
  EXPECT_EQ(runner.Wakes, 1);
  EXPECT_EQ(runner.Aborts, 2);
  EXPECT_EQ(runner.Destroyed, 1);
  EXPECT_EQ(other.Destroyed, 0);
}

TEST(SubServiceTest, NotificationsAreRecordedOnceInARow) {
  TTempFolder work;
  TTestSupervisor sup(work);
  TSubService d;
  d.DoNotify(doExitRetry, "x");  // no Notify, no owner: nothing
  EXPECT_EQ(d.LastNotifyReason, doNothing);
  d.Notify = work.Path() + "notify.txt";  // a text file inside the test's own folder
  // A notification is recorded only when both Notify and Owner are set.
  d.DoNotify(doExitRetry, "x");  // still no owner
  EXPECT_EQ(d.LastNotifyReason, doNothing);
  d.Owner = &sup;
  // Each % is filled in turn from the arguments.
  d.DoNotifyF(doExitRetry, "% exited as % - retry now", "a.exe", 3);
  EXPECT_EQ(d.LastNotifyReason, doExitRetry);
  EXPECT_EQ(d.LastNotifyText, "a.exe exited as 3 - retry now");
  // doNothing with empty text resets both the recorded reason and the text.
  d.DoNotify(doNothing, "");
  EXPECT_EQ(d.LastNotifyReason, doNothing);
  EXPECT_EQ(d.LastNotifyText, "");
  EXPECT_EQ(NotifyReasonText(doWatchFailed), "WatchFailed");
  EXPECT_EQ(NotifyReasonText(doExitNoRetry), "ExitNoRetry");
  EXPECT_EQ(NotifyReasonText(doStartFailed), "StartFailed");
}

// A sender waits long enough for a reload that starts every level and waits
// for each as long as the settings let it, on top of the stops.
TEST(SupervisorTest, CommandReplyWaitCoversTheLevelsStartLimits) {
  struct TCase {
    std::string Settings;
    std::uint32_t Seconds;
  } cases[] = {
      {"", 30 + 3 * 30},
      {R"("StartTimeoutSec": 40)", 30 + 3 * 30 + 3 * 40},
      {R"("StartTimeoutSec": 40, "StartDelayMS": 500)", 30 + 3 * 30 + 3 * (40 + 1)},  // delays rounded up
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Settings);
    TTempFolder work;
    // Definitions at levels 1 to 3 make three levels, which is the multiplier in each expectation.
    for (int level = 1; level <= 3; ++level)
      WriteDefinition(work, Fmt("s%.service", level), Definition(Fmt("s%", level), level));
    TTestSupervisor sup(work, c.Settings);
    EXPECT_EQ(sup.CommandReplySeconds(), c.Seconds);
  }
}

TEST(SubServiceTest, KeysInFileOrder) {
  TSubService d;
  std::vector<std::string> names;
  for (const TPropInfo& p : d.Properties()) names.emplace_back(p.Name);
  // The expected key order of a definition file; a new or moved key must be added here.
  std::vector<std::string> expected = {
      "Disabled", "Name", "Run", "Description", "Level", "OS", "Start", "StartEnv", "StartOptions", "StartWorkDir",
      "ReadyTimeoutSec", "StartFailure", "StdIn", "User", "Group", "Password", "EnvironmentFile", "HideArguments",
      "Stop", "StopRunAbortTimeoutSec", "SoftStop", "StopSignal", "RetryStableSec", "AbortExitCodes", "Notify", "Watch", "WatchDelaySec",
      "WatchCountRestart", "WatchTimeoutSec", "RedirectLogFile", "RedirectLogRotateFiles", "RedirectLogRotateBytes",
      "RedirectLogRotateEvery", "RedirectLogKeepDays", "RedirectLogTo"};
  EXPECT_EQ(names, expected);
}

TEST(SupervisorTest, ConcurrentSetStateIsSerialised) {
  // The state-file writer reads every definition's state while runner
  // threads change theirs.
  struct TReading : TTestSupervisor {
    using TTestSupervisor::TTestSupervisor;
    size_t Bytes = 0;
    void WriteStateFiles() override {
      // Reads every definition's message while the threads set theirs; the test expects SetState
      // to serialise these reads with the changes.
      for (const auto& d : Definitions.Services) Bytes += d->StateMessage.size() + d->State;
    }
  };
  TTempFolder work;
  for (int i = 0; i < 4; ++i) WriteDefinition(work, std::to_string(i) + ".service", Definition("s" + std::to_string(i), 1));
  TReading sup(work);
  sup.Start();
  ASSERT_EQ(sup.Definitions.Services.size(), 4u);
  std::vector<std::thread> threads;
  // Eight threads share four definitions, two threads each, and each thread makes 500 changes that
  // alternate states and replace the message on every tenth change.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&sup, t] {
      TSubService* d = sup.Definitions.Services[t % 4].get();
      for (int i = 0; i < 500; ++i) {
        SetStateF(d, i % 2 ? ssRunning : ssStarting, i % 10 == 0, "t%-%", t, i);
        (void)d->State.load();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Bytes above zero shows that WriteStateFiles ran during the changes.
  EXPECT_GT(sup.Bytes, 0u);
  for (const auto& d : sup.Definitions.Services) {
    // StateLock is held while reading the messages, as it is on the writer side.
    std::lock_guard<std::mutex> g(sup.StateLock());
    EXPECT_FALSE(d->StateMessage.empty());
  }
  sup.Stop();
}

}  // namespace
}  // namespace norv
