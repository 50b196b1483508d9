#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "execution/actions.h"
#include "execution/service_runner.h"
#include "execution_fixture.h"
#include "platform/process_stop.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

using test::Child;
using test::SecondsSince;
using test::TExecSupervisor;
using test::TRecordingService;
using test::TStateChange;
using test::TTempFolder;
using test::WaitUntil;

/// Tick of the `n`-th (from 1) entry of `name` into `state`; 0 when none.
std::uint64_t TickOf(TExecSupervisor& sup, const std::string& name, TServiceState state, int n = 1) {
  for (const TStateChange& c : sup.HistoryOf(name))
    if (c.State == state && --n == 0) return c.Tick;
  return 0;
}

/// The message of the first entry of `name` into `state`.
std::string MessageOf(TExecSupervisor& sup, const std::string& name, TServiceState state) {
  for (const TStateChange& c : sup.HistoryOf(name))
    if (c.State == state) return c.Message;
  return "<none>";
}

TEST(ServiceRunnerTest, ShortRunPausesTwoSecondsThenRelaunches) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("short");
  s.Run = Child("sleep 1000 5");
  s.RetryStableSec = 60;
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return sup.Count("short", ssStarting) >= 2; }, 15));
  std::uint64_t paused = TickOf(sup, "short", ssPaused);
  std::uint64_t relaunched = TickOf(sup, "short", ssStarting, 2);
  ASSERT_NE(paused, 0u);
  double seconds = (relaunched - paused) / 1000.0;
  EXPECT_GE(seconds, 1.8);
  EXPECT_LE(seconds, 4.0);
  std::string message = MessageOf(sup, "short", ssPaused);
  EXPECT_EQ(message.substr(0, s.Run.size()), s.Run);
  EXPECT_NE(message.find(", PID="), std::string::npos);
  EXPECT_EQ(message.substr(message.find(", ExitCode=")), ", ExitCode=5, Wait 2 sec");
  EXPECT_EQ(s.LastExitCode, 5);
  auto notes = s.NotificationsCopy();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].Reason, doExitRetry);
  EXPECT_EQ(notes[0].Text, s.Run + " exited as 5 - retry in 2 sec");
}

TEST(ServiceRunnerTest, StableRunRetriesAtOnceAndReportsRecovery) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("stable");
  // The relaunched program runs 2 s past its stable second: the recovery is
  // reported while it runs, not only when it ends.
  s.Run = Child("sleep 3000");
  s.RetryStableSec = 1;
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& n : s.NotificationsCopy())
          if (n.Reason == doExitRecover) return true;
        return false;
      },
      15));
  auto notes = s.NotificationsCopy();
  ASSERT_EQ(notes.size(), 2u) << "reported before the second run ended";
  EXPECT_EQ(notes[0].Reason, doExitRetry);
  EXPECT_EQ(notes[0].Text, s.Run + " exited as 0 - retry now");
  EXPECT_EQ(notes[1].Reason, doExitRecover);
  EXPECT_EQ(notes[1].Text, s.Run + " recovered");
  EXPECT_EQ(sup.Count("stable", ssPaused), 0);
}

struct TNoRetryCase {
  std::string Name;
  std::int32_t RetryStableSec;
  std::vector<std::int32_t> AbortExitCodes;
  int Code;
};

class NoRetryTest : public ::testing::TestWithParam<TNoRetryCase> {};

TEST_P(NoRetryTest, WaitsForResume) {
  const TNoRetryCase& c = GetParam();
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("once");
  s.Run = Child("exit " + std::to_string(c.Code));
  s.RetryStableSec = c.RetryStableSec;
  s.AbortExitCodes = c.AbortExitCodes;
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; }));
  EXPECT_EQ(sup.Message(s).substr(sup.Message(s).find("ExitCode=")),
            "ExitCode=" + std::to_string(c.Code) + ", Wait for abort or /retry");
  auto notes = s.NotificationsCopy();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Reason, doExitNoRetry);
  EXPECT_EQ(notes[0].Text, s.Run + " exited as " + std::to_string(c.Code) + " - no retry");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(sup.Count("once", ssStarting), 1);

  sup.Resume();
  ASSERT_TRUE(WaitUntil([&] { return sup.Count("once", ssPaused) >= 2; }));
  EXPECT_EQ(sup.Count("once", ssStarting), 2);
  EXPECT_TRUE(s.HasRunner());
}

INSTANTIATE_TEST_SUITE_P(Cases, NoRetryTest,
                         ::testing::Values(TNoRetryCase{"RetryStableSecZero", 0, {}, 0},
                                           TNoRetryCase{"AbortExitCode", 60, {3, 9}, 9}),
                         [](const ::testing::TestParamInfo<TNoRetryCase>& info) { return info.param.Name; });

TEST(ServiceRunnerTest, ResumedProgramIsReportedRecoveredWithoutStableTime) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("resumed");
  s.Run = Child("sleep 300");
  s.RetryStableSec = 0;
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; }));
  sup.Resume();
  ASSERT_TRUE(WaitUntil([&] { return sup.Count("resumed", ssPaused) >= 2; }));
  auto notes = s.NotificationsCopy();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].Reason, doExitNoRetry);
  EXPECT_EQ(notes[1].Reason, doExitRecover);
  EXPECT_EQ(notes[1].Text, s.Run + " recovered");
  EXPECT_EQ(notes[2].Reason, doExitNoRetry);
}

TEST(ServiceRunnerTest, MissingProgramIsRetriedWithItsLaunchCode) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("missing");
  s.Run = test::MissingProgram;
  DoStart(sup, s);  // the default RetryStableSec, 60
  ASSERT_TRUE(WaitUntil([&] { return sup.Count("missing", ssStarting) >= 2; }, 15));
  EXPECT_EQ(MessageOf(sup, "missing", ssStopped), std::string(test::MissingProgram) + ", ExitCode=-2");
  EXPECT_EQ(MessageOf(sup, "missing", ssPaused), std::string(test::MissingProgram) + ", ExitCode=-2, Wait 2 sec");
  EXPECT_EQ(sup.Count("missing", ssRunning), 0);
  EXPECT_EQ(s.LastExitCode, -2);
}

TEST(ServiceRunnerTest, StopDuringAPauseEndsAtOnce) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("paused");
  s.Run = Child("exit 4");
  s.RetryStableSec = 0;
  s.StopRunAbortTimeoutSec = 10;  // a missed wake would cost 30 s
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(DoStop(sup, s));
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_FALSE(s.HasRunner());
  EXPECT_EQ(s.StartCommand, "");
  EXPECT_EQ(s.LastExitCode, 4);
  EXPECT_EQ(s.State, ssStopped);
  EXPECT_EQ(sup.Count("paused", ssStarting), 1);
  std::string message = sup.Message(s);
  EXPECT_EQ(message.substr(message.size() - 10), ", Shutdown");
}

TEST(ServiceRunnerTest, StopKillsAStubbornProgramAfterItsOwnGrace) {
  // The process-wide grace is not what a runner's stop uses.
  test::TSoftStopSettings processWide(0);
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("stubborn");
  s.Run = Child("stubborn 30000");
  s.StopRunAbortTimeoutSec = 2;
  s.RedirectLogFile = work.File("stubborn.log");
  DoStart(sup, s);
  // Its polite-stop handling is in place once it says so.
  ASSERT_TRUE(WaitUntil([&] { return test::ReadFile(s.RedirectLogFile) == "ready\n"; }, 30));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(DoStop(sup, s));
  double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 5.5);  // the stop's own limit is 3 x 2 s
  EXPECT_EQ(s.LastExitCode, RunResultKilled);
  EXPECT_FALSE(s.HasRunner());
  EXPECT_EQ(sup.Count("stubborn", ssStopping), 1);
  // Stopping until the program had really ended, then how its stop ended.
  EXPECT_GE(TickOf(sup, "stubborn", ssStopped), TickOf(sup, "stubborn", ssStopping) + 1500);
  EXPECT_EQ(s.LastStop, "killed after its 2 s grace period");
}

TEST(ServiceRunnerTest, StopLetsAPoliteProgramEndWithItsOwnCode) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("polite");
  s.Run = Child("polite 7 30000");
  s.StopRunAbortTimeoutSec = 10;
  s.RedirectLogFile = work.File("polite.log");
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return test::ReadFile(s.RedirectLogFile) == "ready\n"; }, 30));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(DoStop(sup, s));
  EXPECT_LT(SecondsSince(start), 8.0);
  EXPECT_EQ(s.LastExitCode, 7);
  EXPECT_EQ(sup.Count("polite", ssStarting), 1);
  EXPECT_EQ(s.LastStop.rfind("stopped politely in ", 0), 0u) << s.LastStop;
  EXPECT_EQ(s.LastStop.substr(s.LastStop.size() - 2), " s") << s.LastStop;
}

// A window program (a hidden window, deaf to Ctrl+C and WM_QUIT) ends on the
// Close step with its own code, well within its grace period.
TEST(ServiceRunnerTest, AWindowProgramEndsWhenItsWindowIsClosed) {
  if (PathDelimiter() != '\\') GTEST_SKIP() << "windows are for Windows";
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("gui");
  s.Run = Child("window 43 60000");
  s.SoftStop = {"Close", "Quit"};
  s.StopRunAbortTimeoutSec = 20;
  s.RedirectLogFile = work.File("gui.log");
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return test::ReadFile(s.RedirectLogFile) == "ready\n"; }, 30))
      << test::ReadFile(s.RedirectLogFile) << sup.Message(s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(DoStop(sup, s));
  EXPECT_LT(SecondsSince(start), 15.0) << "ended on Close, not at the end of its grace period";
  EXPECT_EQ(s.LastExitCode, 43);
  EXPECT_EQ(test::ReadFile(s.RedirectLogFile), "ready\nclosed\n");
}

// A batch file run through cmd.exe: its own lines and the output of the
// programs it runs reach the file, and the default stop's Ctrl+C reaches the
// program it waits for, whose last words are kept too.
TEST(ServiceRunnerTest, ABatchFileAndTheProgramsItRunsShareTheFileAndStopPolitely) {
  if (PathDelimiter() != '\\') GTEST_SKIP() << "batch files are for Windows";
  test::TConsoleEventHelper helper;
  TTempFolder work;
  const std::string batch = work.File("run.cmd");
  test::WriteFile(batch, "@echo off\r\necho batch line\r\n" + Child("print 0 \"program line\"") + "\r\n" +
                             Child("graceful 42 60000") + "\r\n");
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("batch");
  s.Run = "cmd.exe /c \"" + batch + "\"";
  s.StopRunAbortTimeoutSec = 20;
  s.RedirectLogFile = work.File("batch.log");
  DoStart(sup, s);
  const std::string before = "batch line\r\nprogram line\nready\n";
  ASSERT_TRUE(WaitUntil([&] { return test::ReadFile(s.RedirectLogFile) == before; }, 30))
      << test::ReadFile(s.RedirectLogFile);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(DoStop(sup, s));
  EXPECT_LT(SecondsSince(start), 15.0) << "ended on Ctrl+C, not at the end of its grace period";
  EXPECT_NE(s.LastExitCode, RunResultKilled);
  EXPECT_EQ(test::ReadFile(s.RedirectLogFile).rfind(before + "graceful\n", 0), 0u) << test::ReadFile(s.RedirectLogFile);
}

TEST(ServiceRunnerTest, DestroyingTheSupervisorEndsRunnersAtOnce) {
  TTempFolder work;
  std::string pidFile = work.File("pid");
  TProcessId pid = 0;
  double seconds = 0;
  {
    TExecSupervisor sup(work);
    TRecordingService& running = sup.Add("running");
    running.Run = Child("pidfile \"" + pidFile + "\" 30000");
    running.StopRunAbortTimeoutSec = 30;
    running.Stop = {"sleep:1"};  // its stop list leaves the runner alone
    TRecordingService& waiting = sup.Add("waiting");
    waiting.Run = Child("exit 0");
    waiting.RetryStableSec = 0;
    sup.Start();
    ASSERT_TRUE(WaitUntil([&] { return waiting.State == ssPaused && running.State == ssRunning; }));
    ASSERT_TRUE(WaitUntil([&] { return !test::ReadFile(pidFile).empty(); }));
    pid = static_cast<TProcessId>(std::stoul(test::ReadFile(pidFile)));
    sup.Stop();
    EXPECT_TRUE(running.HasRunner());
    EXPECT_FALSE(waiting.HasRunner());
    auto start = std::chrono::steady_clock::now();
    sup.EndRunners();
    seconds = SecondsSince(start);
    EXPECT_FALSE(running.HasRunner());
    EXPECT_EQ(sup.Runners.Count(), 0u);
  }
  EXPECT_LT(seconds, 5.0);
  EXPECT_TRUE(WaitForProcessEnd(pid, 5));
}

TEST(ServiceRunnerTest, DefinitionDestroyedFirstIsForgotten) {
  TTempFolder work;
  TExecSupervisor sup(work);
  auto service = std::make_unique<TRecordingService>();
  service->Name = "alone";
  service->Owner = &sup;
  TRunnerLaunch launch;
  launch.Command = Child("sleep 30000");
  sup.Runners.Add(std::make_unique<TServiceRunner>(sup.Runners, *service, std::move(launch)));
  ASSERT_TRUE(WaitUntil([&] { return service->State == ssRunning; }));
  auto start = std::chrono::steady_clock::now();
  service.reset();
  sup.EndRunners();
  EXPECT_LT(SecondsSince(start), 5.0);
}

// The runner of a stopped program lets go of its output file at once, so the
// next start writes on in the same file instead of running without it.
TEST(ServiceRunnerTest, StartAfterAStopWritesToTheSameFile) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("again");
  s.RetryStableSec = 0;
  s.RedirectLogFile = work.File("again.log");
  for (const char* word : {"first", "second"}) {
    s.Run = Child(std::string("print 0 ") + word);
    DoStart(sup, s);
    ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; })) << word;
    EXPECT_TRUE(DoStop(sup, s)) << word;
  }
  EXPECT_EQ(test::ReadFile(work.File("again.log")), "first\nsecond\n");
}

// What a notification in progress may use: kept outside the definition, whose
// own part is gone while its base waits for the sending to end.
struct TNotifyGate {
  std::atomic<bool> Entered{false};
  std::atomic<bool> Release{false};
};

class TSlowNotifyService : public TSubService {
 public:
  explicit TSlowNotifyService(TNotifyGate& gate) : Gate_(gate) {}
  void DoNotify(TDoNotify reason, const std::string& text) override {
    TSubService::DoNotify(reason, text);
    // Nothing of this object is touched after the wait: its own part is
    // destroyed meanwhile, while its base waits for this call to return.
    TNotifyGate& gate = Gate_;
    gate.Entered = true;
    WaitUntil([&gate] { return gate.Release.load(); }, 60);
  }

 private:
  TNotifyGate& Gate_;
};

// A notification that takes long holds none of the runner's locks: the
// definition's destruction waits for it alone, and every other definition's
// runner link stays free meanwhile.
TEST(ServiceRunnerTest, SlowNotificationBlocksNoOtherDefinition) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& other = sup.Add("other");
  TNotifyGate gate;
  auto slow = std::make_unique<TSlowNotifyService>(gate);
  slow->Name = "slow";
  slow->Owner = &sup;
  slow->RetryStableSec = 0;  // the exit is notified as "no retry"
  TRunnerLaunch launch;
  launch.Command = Child("exit 3");
  sup.Runners.Add(std::make_unique<TServiceRunner>(sup.Runners, *slow, std::move(launch)));
  ASSERT_TRUE(WaitUntil([&] { return gate.Entered.load(); }, 30));

  std::atomic<bool> destroying{false}, destroyed{false};
  std::thread destroyer([&] {
    destroying = true;
    slow.reset();
    destroyed = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return destroying.load(); }));
  // Time for the destruction to reach its wait (a miss only lets this pass).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The destruction waits for the notification in progress...
  EXPECT_FALSE(destroyed);
  // ...and another definition's link is not held up meanwhile.
  auto linkQuery = std::async(std::launch::async, [&] { return other.HasRunner(); });
  EXPECT_EQ(linkQuery.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  gate.Release = true;
  destroyer.join();
  EXPECT_TRUE(destroyed);
  sup.EndRunners();
}

TEST(ServiceRunnerTest, OutputReachesTheRedirectionFileByteForByte) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("talker");
  const std::size_t count = 300000;
  s.Run = Child("bytes " + std::to_string(count) + " 0");
  s.RetryStableSec = 0;
  s.RedirectLogFile = "\"" + work.File("out/%Name%.log") + "\"";
  std::filesystem::create_directories(Utf8ToPath(work.File("out")));
  test::WriteFile(work.File("out/talker.log"), "before\n");
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; }));
  std::string expected = "before\n";
  for (std::size_t i = 0; i < count; ++i) expected += static_cast<char>((i * 31 + (i >> 12)) & 0xFF);
  std::string got = test::ReadFile(work.File("out/talker.log"));
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// Output is held back only while more of it waits: a program that writes a
// line now and then has each line in its file while it still runs.
TEST(ServiceRunnerTest, OutputReachesTheFileWhileTheProgramRuns) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("ticker");
  s.Run = Child("tick 100 0");
  s.RedirectLogFile = work.File("ticker.log");
  DoStart(sup, s);
  EXPECT_TRUE(WaitUntil([&] { return test::ReadFile(s.RedirectLogFile).find("tick 3\n") != std::string::npos; }));
  EXPECT_EQ(s.State, ssRunning);
  EXPECT_TRUE(DoStop(sup, s));
}

TEST(ServiceRunnerTest, EnvironmentAndWorkFolderAreExpanded) {
  TTempFolder work;
  std::string folder = work.File("wd");
  std::filesystem::create_directories(Utf8ToPath(folder));
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("env", 5);
  s.Run = Child("env NORV_TEST_LEVEL NORV_TEST_NAME");
  s.StartEnv = {"NORV_TEST_LEVEL=%Level%", "NORV_TEST_NAME=%Name%"};
  s.RetryStableSec = 0;
  s.RedirectLogFile = work.File("env.log");
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; }));
  EXPECT_EQ(test::ReadFile(work.File("env.log")), "NORV_TEST_LEVEL=5\nNORV_TEST_NAME=env\n");

  TRecordingService& w = sup.Add("cwd");
  w.Run = Child("cwd");
  w.StartWorkDir = "\"" + folder + "\"";
  w.RetryStableSec = 0;
  w.RedirectLogFile = work.File("cwd.log");
  DoStart(sup, w);
  ASSERT_TRUE(WaitUntil([&] { return w.State == ssPaused; }));
  std::string printed = test::ReadFile(work.File("cwd.log"));
  ASSERT_FALSE(printed.empty());
  printed = printed.substr(0, printed.find_last_not_of("\r\n") + 1);
  EXPECT_TRUE(std::filesystem::equivalent(Utf8ToPath(printed), Utf8ToPath(folder))) << printed;
}

TEST(ServiceRunnerTest, UnopenableRedirectionStillStarts) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("noredirect");
  s.Run = Child("print 0 hello");
  s.RetryStableSec = 0;
  s.RedirectLogFile = work.File("no-such-folder/out.log");
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; }));
  EXPECT_EQ(s.LastExitCode, 0);
}

TEST(ServiceRunnerTest, AStopListThatEndsTheProgramCausesNoRelaunchAndNoFailureNotice) {
  // As a database is stopped by its own tool before `stop`: the program ends
  // while the list runs, which is no crash to retry.
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("selfstop");
  const std::string pidFile = work.File("pid");
  s.Run = Child("pidfile \"" + pidFile + "\" 60000");
  s.Stop = {"wait:" + Child("kill \"" + pidFile + "\""), "stop"};
  s.StopRunAbortTimeoutSec = 5;
  constexpr int kStops = 20;
  for (int i = 0; i < kStops; ++i) {
    DoStart(sup, s);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Utf8ToPath(pidFile)); }, 30)) << "stop " << i;
    EXPECT_TRUE(DoStop(sup, s));
    EXPECT_FALSE(s.HasRunner());
    std::filesystem::remove(Utf8ToPath(pidFile));
  }
  for (const auto& note : s.NotificationsCopy())
    EXPECT_NE(note.Reason, doExitRetry) << note.Text;
  EXPECT_EQ(sup.Count("selfstop", ssStarting), kStops) << "no launch but the starts'";
}

TEST(ServiceRunnerTest, AStopListWithoutStopLetsTheRunnerGoOn) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("nostop");
  const std::string pidFile = work.File("pid");
  s.Run = Child("pidfile \"" + pidFile + "\" 60000");
  s.Stop = {"wait:" + Child("kill \"" + pidFile + "\"")};
  s.RetryStableSec = 1;
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Utf8ToPath(pidFile)); }, 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past its stable time
  EXPECT_TRUE(DoStop(sup, s));
  EXPECT_TRUE(WaitUntil([&] { return sup.Count("nostop", ssStarting) >= 2; }, 30)) << "relaunched as before";
  s.AbortRunner();
}

}  // namespace
}  // namespace norv
