#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "execution/actions.h"
#include "execution/periodic_thread.h"
#include "notify_fixture.h"
#include "platform/paths.h"
#include "base/utf8_path.h"
#include "common/special_files.h"

namespace norv {
namespace {

using test::Child;
using test::TNotifyingService;
using test::TLogCapture;
using test::TNotifySupervisor;
using test::TTempFolder;
using test::WaitUntil;
using test::WriteDefinition;
using test::WriteFile;

constexpr std::string_view NoCommandFile = R"("Options": ["saoNoWinJob"], "CommandFile": "")";

std::string CommandFileOf(TNotifySupervisor& sup) { return sup.SupervisorSettings().CommandFile; }

TEST(WatchdogTest, NoThreadWithoutWatchOrCommandFile) {
  TTempFolder work;
  TLogCapture log;
  TNotifySupervisor sup(work, NoCommandFile);
  sup.AddNotifying("quiet");
  sup.StartWatching();
  EXPECT_EQ(sup.Watchdog, nullptr);
  EXPECT_EQ(log.Ending("StartWatching: no need to watch").size(), 1u) << log.All();
}

TEST(WatchdogTest, CommandFileAloneStartsTheThreadAndDiscardsAnOldCommand) {
  TTempFolder work;
  TNotifySupervisor sup(work);
  WriteFile(CommandFileOf(sup), "reload\n");
  // An old "reload" would raise here: no definition file is valid.
  WriteDefinition(work, "bad.service", "{ not json");
  TLogCapture log;
  sup.StartWatching();
  ASSERT_NE(sup.Watchdog, nullptr);
  EXPECT_FALSE(FileExists(CommandFileOf(sup)));
  EXPECT_EQ(log.Ending("StartWatching: 0").size(), 1u) << log.All();
  EXPECT_EQ(log.Ending("StartWatching: CommandFile=" + CommandFileOf(sup)).size(), 1u) << log.All();
  sup.StopWatching();
  EXPECT_EQ(sup.Watchdog, nullptr);
  EXPECT_FALSE(log.Has("raised")) << log.All();
}

// A reload reads every definition again: an invalid one makes it raise, which
// tells a reload from a word that is only logged.
TEST(WatchdogTest, CommandFileWordsAndTheirFate) {
  struct TCase {
    std::string Content;
    bool Reload;
    std::string Logged;
  } cases[] = {
      {"reload", true, "[reload]"},
      {"RELOAD\r\n", true, "[RELOAD]"},
      {"  \tReLoad \n\n", true, "[ReLoad]"},
      {"reloads", false, "[reloads]"},
      {"re load", false, "[re load]"},
      {"stop\n", false, "[stop]"},
      {"", false, "[]"},
      {std::string("\x01\x02rel\x07oad\xff", 10), false, std::string("[rel?oad\xff]")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Logged);
    TTempFolder work;
    WriteDefinition(work, "bad.service", "{ \"Name\": \"x\", ");
    TNotifySupervisor sup(work);
    TLogCapture log;
    WriteFile(CommandFileOf(sup), c.Content);
    if (c.Reload)
      EXPECT_THROW(sup.WatchEverySecond(), ESupervisor);
    else
      EXPECT_NO_THROW(sup.WatchEverySecond());
    EXPECT_FALSE(FileExists(CommandFileOf(sup)));
    EXPECT_EQ(log.Ending("WatchEverySecond: " + c.Logged + " from " + CommandFileOf(sup)).size(), 1u) << log.All();
  }
}

TEST(WatchdogTest, ReloadTakesTheDefinitionsTheFilesNowHold) {
  TTempFolder work;
  WriteDefinition(work, "a.service", R"({"Name": "a", "Level": 1, "Run": "x"})");
  TNotifySupervisor sup(work);
  TNotifyingService& a = sup.AddNotifying("a");
  a.Run = "running";
  // a is disabled now (stopped, though it never ran, and listed with its new
  // keys); b is new and has nothing to start. The object a is gone after.
  WriteDefinition(work, "a.service", R"({"Name": "a", "Level": 1, "Run": "changed", "Disabled": true})");
  WriteDefinition(work, "b.service", R"({"Name": "b", "Level": 1})");
  EXPECT_NO_THROW(sup.ReloadServices());
  ASSERT_EQ(sup.Definitions.Services.size(), 2u);
  const TSubService* reloaded = FindService(sup.Definitions, "a");
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->Run, "changed");
  EXPECT_TRUE(reloaded->Disabled);
  EXPECT_NE(FindService(sup.Definitions, "b"), nullptr);
}

TEST(WatchdogTest, HugeCommandFileIsReadInPartAndDeleted) {
  TTempFolder work;
  TNotifySupervisor sup(work);
  TLogCapture log;
  WriteFile(CommandFileOf(sup), std::string(200000, 'x'));
  sup.WatchEverySecond();
  EXPECT_FALSE(FileExists(CommandFileOf(sup)));
  EXPECT_EQ(log.Ending("WatchEverySecond: [" + std::string(64 * 1024, 'x') + "] from " + CommandFileOf(sup)).size(),
            1u);
}

// Something other than a file at CommandFile is never opened in a way that
// waits (a named pipe without a writer would freeze the watchdog), is left
// alone, and is warned about once while it stays.
TEST(WatchdogTest, CommandFileThatIsNoRegularFileIsWarnedAboutOnceAndLeft) {
  struct TCase {
    std::string Kind;
  } cases[] = {{"named pipe"}, {"folder"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    TTempFolder work;
    TNotifySupervisor sup(work);
    const std::string path = CommandFileOf(sup);
    if (c.Kind == "folder") {
      ASSERT_TRUE(ForceDirectories(path));
    } else if (!test::MakeNamedPipe(path)) {
      continue;  // no named pipes in this file system
    }
    TLogCapture log;
    auto ticks = std::async(std::launch::async, [&] {
      sup.WatchEverySecond();
      sup.WatchEverySecond();
    });
    const bool done = ticks.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!done) test::ReleaseNamedPipeReaders(path);
    ASSERT_TRUE(done) << "the watchdog waits on the " << c.Kind;
    ticks.get();
    EXPECT_EQ(log.Ending("the command file " + path + " is not a regular file: not read").size(), 1u) << log.All();
    EXPECT_FALSE(log.Has("WatchEverySecond: [")) << log.All();
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::exists(Utf8ToPath(path), ec)) << "left where it is";
  }
}

TEST(WatchdogTest, RunningWatchdogActsOnReloadAndDeletesTheFile) {
  TTempFolder work;
  TNotifySupervisor sup(work);
  TLogCapture log;
  sup.StartWatching();
  WriteFile(CommandFileOf(sup), "RELOAD\n");
  EXPECT_TRUE(WaitUntil([&] { return !FileExists(CommandFileOf(sup)); }, 20));
  EXPECT_TRUE(WaitUntil([&] { return log.Has("WatchEverySecond: [RELOAD] from"); }, 5)) << log.All();
  sup.StopWatching();
}

TEST(WatchdogTest, DueWatchesRunAndAreRescheduled) {
  TTempFolder work;
  TNotifySupervisor sup(work, NoCommandFile);
  TNotifyingService& due = sup.AddNotifying("due");
  due.Watch = {"sleep:1", "exec:" + std::string(test::MissingProgram) + "=0"};
  due.WatchDelaySec = 100;
  due.NextWatchSecond = 1;
  TNotifyingService& later = sup.AddNotifying("later");
  later.Watch = {"sleep:1"};
  later.NextWatchSecond = 0xFFFFFFF0u;
  TNotifyingService& off = sup.AddNotifying("off");
  off.Watch = {"sleep:1"};
  off.Disabled = true;
  off.NextWatchSecond = 1;
  TLogCapture log;
  const std::uint32_t second = static_cast<std::uint32_t>(GetTickCount64Ms() / 1000);
  const std::uint32_t nextTickMs = sup.WatchEverySecond();
  // The watchdog sleeps until the earliest watch falls due.
  EXPECT_GE(nextTickMs, 98u * 1000);
  EXPECT_LE(nextTickMs, 101u * 1000);
  EXPECT_GE(due.NextWatchSecond, second + 100);
  EXPECT_LE(due.NextWatchSecond, second + 102);
  EXPECT_EQ(later.NextWatchSecond, 0xFFFFFFF0u);
  EXPECT_EQ(off.NextWatchSecond, 1u);
  // Both actions ran, the failing exec counted as the first failure.
  EXPECT_TRUE(log.Has("DoWatch due sleep:1 = ")) << log.All();
  EXPECT_EQ(due.WatchFailures, 1);
  EXPECT_FALSE(log.Has("DoWatch later")) << log.All();
  EXPECT_FALSE(log.Has("DoWatch off")) << log.All();
}

// Nothing to watch: the watchdog sleeps until a command comes; a watch due
// again at once waits for the next whole second, not a busy loop.
TEST(WatchdogTest, TheNextTickIsWhenAWatchFallsDue) {
  TTempFolder work;
  TNotifySupervisor sup(work, NoCommandFile);
  TNotifyingService& held = sup.AddNotifying("held");
  held.Watch = {"sleep:1"};
  held.NextWatchSecond = 1;
  held.HeldByRequest = true;
  TNotifyingService& stopped = sup.AddNotifying("stopped");
  stopped.Watch = {"sleep:1"};
  EXPECT_EQ(sup.WatchEverySecond(), InfiniteWaitMs);

  TNotifyingService& eager = sup.AddNotifying("eager");
  eager.Watch = {"sleep:1"};
  eager.WatchDelaySec = 0;
  eager.NextWatchSecond = 1;
  const std::uint32_t nextTickMs = sup.WatchEverySecond();
  EXPECT_GT(nextTickMs, 0u);
  EXPECT_LE(nextTickMs, 1000u);
}

// WatchCountRestart 2 counts failures across passes; 0 and 1 act on each;
// RetryStableSec 0 only reports.
// Arrivals that no change notification tells (a network share written from
// another host) are found by a look every few seconds while commands may
// come, even with no watch list at all, until the command places are known
// to be local.
TEST(WatchdogTest, WithACommandFileTheWatchdogLooksEveryFewSeconds) {
  TTempFolder work;
  TNotifySupervisor sup(work);
  const std::uint32_t idle = sup.WatchEverySecond();
  EXPECT_GT(idle, 0u);
  EXPECT_LE(idle, 5000u);

  TNotifyingService& rare = sup.AddNotifying("rare");
  rare.Watch = {"sleep:1"};
  rare.NextWatchSecond = static_cast<std::uint32_t>(GetTickCount64Ms() / 1000) + 3600;
  EXPECT_LE(sup.WatchEverySecond(), 5000u);
}

// A check that hangs is ended at its limit and counts as failed, and the
// tick goes on to the next sub-service and the commands.
TEST(WatchdogTest, WatchActionPastItsLimitIsEndedAndFails) {
  TTempFolder work;
  TNotifySupervisor sup(work);
  TNotifyingService& hung = sup.AddNotifying("hung");
  hung.Watch = {"wait:" + Child("stubborn 120000")};
  hung.WatchTimeoutSec = 2;
  hung.WatchCountRestart = 1;
  hung.RetryStableSec = 0;
  hung.NextWatchSecond = 1;
  TNotifyingService& next = sup.AddNotifying("next");
  next.Watch = {"sleep:1"};
  next.NextWatchSecond = 1;
  TLogCapture log;
  auto tick = std::async(std::launch::async, [&] { sup.WatchEverySecond(); });
  ASSERT_EQ(tick.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the hung check is waited for";
  tick.get();
  EXPECT_TRUE(log.Has("DoWatch hung " + hung.Watch[0] + ": ended after its limit of 2 sec (WatchTimeoutSec)"))
      << log.All();
  EXPECT_EQ(hung.State, ssFailed);
  EXPECT_EQ(hung.StateMessage, "Wait took longer than 2 sec");
  EXPECT_TRUE(log.Has("DoWatch next sleep:1 = ")) << log.All();
}

// Hung checks must not keep a command waiting for the whole round: once a
// check has taken its limit, a waiting command is served before the next
// sub-service is watched, and the next tick watches it.
TEST(WatchdogTest, CommandWaitingIsServedBeforeTheRestOfALongRound) {
  TTempFolder work;
  TNotifySupervisor sup(work);
  std::vector<TNotifyingService*> hung;
  for (const char* name : {"hung0", "hung1"}) {
    TNotifyingService& service = sup.AddNotifying(name);
    service.Watch = {"wait:" + Child("stubborn 120000")};
    service.WatchTimeoutSec = 2;
    service.WatchCountRestart = 1;
    service.RetryStableSec = 0;
    service.NextWatchSecond = 1;
    hung.push_back(&service);
  }
  WriteFile(CommandFileOf(sup), "hello\n");
  TLogCapture log;
  auto tick = std::async(std::launch::async, [&] { return sup.WatchEverySecond(); });
  ASSERT_EQ(tick.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_LE(tick.get(), 1000u) << "the watches still due follow within a second";
  EXPECT_TRUE(log.Has("WatchEverySecond: [hello] from")) << log.All();
  EXPECT_FALSE(FileExists(CommandFileOf(sup)));
  EXPECT_TRUE(log.Has("DoWatch hung0 ")) << log.All();
  EXPECT_FALSE(log.Has("DoWatch hung1 ")) << log.All();
  EXPECT_EQ(hung[1]->NextWatchSecond, 1u);

  tick = std::async(std::launch::async, [&] { return sup.WatchEverySecond(); });
  ASSERT_EQ(tick.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  tick.get();
  EXPECT_TRUE(log.Has("DoWatch hung1 ")) << log.All();
  EXPECT_EQ(hung[1]->State, ssFailed);
}

// Stopping the watchdog ends a check in progress at once, however long its
// limit, and judges nothing.
TEST(WatchdogTest, StopEndsAWatchActionInProgress) {
  TTempFolder work;
  TNotifySupervisor sup(work);
  const std::string pidFile = work.File("check.pid");
  TNotifyingService& slow = sup.AddNotifying("slow");
  slow.Watch = {"wait:" + Child("pidfile \"" + pidFile + "\" 120000")};
  slow.WatchTimeoutSec = 3600;
  slow.WatchCountRestart = 1;
  slow.RetryStableSec = 0;
  slow.NextWatchSecond = 1;
  TLogCapture log;
  sup.StartWatching();
  ASSERT_TRUE(WaitUntil([&] { return !test::ReadFile(pidFile).empty(); }, 60)) << log.All();
  auto stop = std::async(std::launch::async, [&] { sup.StopWatching(); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the stop waits for the check";
  stop.get();
  EXPECT_NE(slow.State, ssFailed);
  EXPECT_FALSE(log.Has("took longer")) << log.All();
}

TEST(WatchdogTest, FailedWatchCountsReportsAndRestarts) {
  struct TCase {
    std::int32_t CountRestart;
    std::int32_t RetryStableSec;
    int Failures;
    int ExpectedFailedReports;
    int ExpectedRestarts;
  } cases[] = {{2, 60, 1, 0, 0}, {2, 60, 3, 1, 1}, {1, 60, 2, 2, 2}, {0, 60, 1, 1, 1}, {2, 0, 4, 2, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Fmt("WatchCountRestart=% RetryStableSec=% failures=%", c.CountRestart, c.RetryStableSec, c.Failures));
    TTempFolder work;
    TNotifySupervisor sup(work, NoCommandFile);
    TNotifyingService& s = sup.AddNotifying("svc");
    s.Notify = work.File("notify.txt");
    s.WatchCountRestart = c.CountRestart;
    s.RetryStableSec = c.RetryStableSec;
    s.Run = Child("sleep 60000");
    s.StopRunAbortTimeoutSec = 1;
    s.Watch = {"sleep:1"};
    DoStart(sup, s);
    ASSERT_TRUE(WaitUntil([&] { return s.State == ssRunning; }));
    for (int i = 0; i < c.Failures; ++i) {
      s.OnWatchFailed(Fmt("Wait returned % but expected 0", i));
      sup.DoWatch(s, "sleep:1");  // a pass in between changes no count
    }
    int failedReports = 0;
    for (const test::TNotification& n : s.AskedCopy()) failedReports += n.Reason == doWatchFailed;
    EXPECT_EQ(failedReports, c.ExpectedFailedReports);
    EXPECT_EQ(sup.Count("svc", ssFailed), c.ExpectedFailedReports);
    int shutdowns = 0;
    for (const test::TStateChange& change : sup.HistoryOf("svc"))
      shutdowns += change.State == ssStopped && change.Message.ends_with("Shutdown");
    EXPECT_EQ(shutdowns, c.ExpectedRestarts);
    if (c.ExpectedRestarts > 0) {
      EXPECT_TRUE(WaitUntil([&] { return s.State == ssRunning; })) << StateText(s.State);
    }
    DoStop(sup, s);
  }
}

// A launch that comes up while a check hides the state is shown once the
// check is done, instead of being left "Starting" for good. The runner is held
// after its "Starting" until the check has begun.
TEST(WatchdogTest, LaunchThatComesUpDuringACheckShowsAfterIt) {
  TTempFolder work;
  TNotifySupervisor sup(work, NoCommandFile);
  TNotifyingService& s = sup.AddNotifying("svc");
  s.Run = Child("sleep 60000");
  s.StopRunAbortTimeoutSec = 1;
  std::thread check;
  TLog::SetEcho(LogBit(llTrace), [&](const std::string& line) {
    if (line.find("Execute svc: ") == std::string::npos || check.joinable()) return;
    check = std::thread([&] { sup.DoWatch(s, "sleep:1500"); });
    WaitUntil([&] { return s.State == ssErrorRetrievingState; });
  });
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return check.joinable(); }));
  check.join();
  TLog::SetEcho(0, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return s.State == ssRunning; }, 5)) << StateText(s.State) << " " << sup.Message(s);
  EXPECT_TRUE(sup.Message(s).find("PID=") != std::string::npos) << sup.Message(s);
  DoStop(sup, s);
}

TEST(WatchdogTest, FailedWatchMessageIsTheStateMessageAndTheNotification) {
  TTempFolder work;
  TNotifySupervisor sup(work, NoCommandFile);
  TNotifyingService& s = sup.AddNotifying("svc");
  s.Notify = work.File("notify.txt");
  s.WatchCountRestart = 1;
  s.RetryStableSec = 0;
  SetState(&s, ssRunning, "PID=1", true);
  sup.DoWatch(s, "exec:" + std::string(test::MissingProgram));
  EXPECT_EQ(s.State, ssFailed);
  EXPECT_EQ(sup.Message(s), "Exec returned -2 but expected 0");
  auto asked = s.AskedCopy();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Reason, doWatchFailed);
  EXPECT_EQ(asked[0].Text, "svc watch failed: Exec returned -2 but expected 0");
}

// A restart by a failed watch is logged at the default level, with why.
TEST(WatchdogTest, RestartAfterAFailedWatchIsLoggedWithItsReason) {
  TTempFolder work;
  TNotifySupervisor sup(work, NoCommandFile);
  TNotifyingService& s = sup.AddNotifying("svc");
  s.WatchCountRestart = 1;
  s.Run = Child("sleep 60000");
  s.StopRunAbortTimeoutSec = 1;
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssRunning; }));
  TLogCapture log(LogDefaultLevels);
  s.OnWatchFailed("Tcp returned 1 but expected 0");
  EXPECT_TRUE(log.Has("OnWatchFailed svc: restart after a failed watch: Tcp returned 1 but expected 0"))
      << log.All();
  EXPECT_TRUE(WaitUntil([&] { return s.State == ssRunning; }));
  DoStop(sup, s);
}

TEST(WatchdogTest, PeriodicThreadEndsItsWaitAtOnceAndWaitsForARun) {
  std::atomic<int> runs{0};
  std::atomic<bool> inRun{false};
  auto made = std::chrono::steady_clock::now();
  {
    TPeriodicThread thread("test", 50, [&] {
      inRun = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ++runs;
      inRun = false;
    });
    ASSERT_TRUE(WaitUntil([&] { return inRun.load(); }));
  }
  // The run in progress finished before the destruction returned.
  EXPECT_FALSE(inRun);
  EXPECT_GE(runs, 1);
  {
    TPeriodicThread idle("idle", 3600 * 1000, [] {});
    made = std::chrono::steady_clock::now();
  }
  // An hour's wait ended at once (a generous bound: the machine is busy).
  EXPECT_LT(std::chrono::steady_clock::now() - made, std::chrono::seconds(30));
}

}  // namespace
}  // namespace norv
