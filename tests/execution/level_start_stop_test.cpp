#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "execution/bounded_concurrency.h"
#include "execution_fixture.h"
#include "supervisor/operating_system.h"
#include "platform/process_stop.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

using test::Child;
using test::Definition;
using test::JsonString;
using test::SecondsSince;
using test::SupervisorError;
using test::TExecSupervisor;
using test::TRecordingService;
using test::TStateChange;
using test::TTempFolder;
using test::WaitUntil;
using test::WriteDefinition;

std::string Settings(std::string_view more) { return std::string(TExecSupervisor::NoJob) + ", " + std::string(more); }

/// Index in the whole history of the first change of `name` into `state`
/// (whose message ends with `suffix`); -1 when none.
int IndexOf(const std::vector<TStateChange>& history, const std::string& name, TServiceState state,
            const std::string& suffix = "") {
  for (size_t i = 0; i < history.size(); ++i) {
    const TStateChange& c = history[i];
    if (c.Name == name && c.State == state && c.Message.size() >= suffix.size() &&
        c.Message.compare(c.Message.size() - suffix.size(), suffix.size(), suffix) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

TEST(LevelStartStopTest, LevelsStartAscendingAndStopDescending) {
  TTempFolder work;
  WriteDefinition(work, "b.service", Definition("b", 20, "\"Run\": " + JsonString(Child("polite 0 30000"))));
  WriteDefinition(work, "a.service", Definition("a", 10, "\"Run\": " + JsonString(Child("polite 0 30000"))));
  TExecSupervisor sup(work, Settings(R"("StartTimeoutSec": 20)"));
  sup.Start();
  // The level wait: b is only started once a runs.
  auto history = sup.History();
  int aRunning = IndexOf(history, "a", ssRunning);
  int bStarting = IndexOf(history, "b", ssStarting);
  ASSERT_GE(aRunning, 0);
  ASSERT_GE(bStarting, 0);
  EXPECT_LT(aRunning, bStarting);
  EXPECT_EQ(sup.Service("b").State, ssRunning);  // StartTimeoutSec covers the last level too

  sup.Stop();
  history = sup.History();
  int bDown = IndexOf(history, "b", ssStopped, "Shutdown");
  int aStopping = IndexOf(history, "a", ssStopping);
  ASSERT_GE(bDown, 0);
  ASSERT_GE(aStopping, 0);
  EXPECT_LT(bDown, aStopping);
  for (const char* name : {"a", "b"}) {
    TRecordingService& s = sup.Service(name);
    EXPECT_EQ(s.State, ssStopped) << name;
    EXPECT_FALSE(s.HasRunner()) << name;
    EXPECT_EQ(s.StartCommand, "") << name;
  }
}

TEST(LevelStartStopTest, RunnerThatNeverRunsTimesTheLevelOut) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 1, "\"Run\": " + JsonString(test::MissingProgram)));
  WriteDefinition(work, "b.service", Definition("b", 2, "\"Run\": " + JsonString(Child("sleep 30000"))));
  TExecSupervisor sup(work, Settings(R"("StartTimeoutSec": 1)"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SupervisorError([&] { sup.Start(); }), "StartServices timeout waiting for a");
  double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 6.0);
  EXPECT_EQ(sup.Service("b").State, ssNotInstalled);
  EXPECT_FALSE(sup.Service("b").HasRunner());
}

TEST(LevelStartStopTest, FailedStartEndsTheStart) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 1, "\"Start\": [" + JsonString("wait:" + Child("exit 2")) + "]"));
  WriteDefinition(work, "b.service", Definition("b", 1, "\"Start\": [\"sleep:1\"], \"Watch\": [\"sleep:1\"]"));
  WriteDefinition(work, "c.service", Definition("c", 2, "\"Run\": " + JsonString(Child("sleep 30000"))));
  TExecSupervisor sup(work);
  std::string error = SupervisorError([&] { sup.Start(); });
  EXPECT_TRUE(error.starts_with("DoStart a ")) << error;
  EXPECT_TRUE(error.ends_with(" Wait returned 2 but expected 0")) << error;
  EXPECT_EQ(sup.Service("b").NextWatchSecond, 0u);  // never started
  EXPECT_FALSE(sup.Service("c").HasRunner());
}

TEST(LevelStartStopTest, DelayFollowsALevelWithoutRunners) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 1, "\"Start\": [\"sleep:1\"]"));
  WriteDefinition(work, "b.service", Definition("b", 2, "\"Start\": [\"sleep:1\"]"));
  TExecSupervisor sup(work, Settings(R"("StartTimeoutSec": 30, "StartDelayMS": 300)"));
  auto start = std::chrono::steady_clock::now();
  sup.Start();
  EXPECT_GE(SecondsSince(start), 0.55);
  EXPECT_LT(SecondsSince(start), 10.0);
}

TEST(LevelStartStopTest, DisabledAndForeignDefinitions) {
  TTempFolder work;
  const char* foreign = RunningOperatingSystem() == osWindows ? "osLinux" : "osWindows";
  WriteDefinition(work, "off.service", Definition("off", 1, R"("Disabled": true, "Start": ["sleep:1"], "Stop": ["sleep:1"])"));
  WriteDefinition(work, "other.service",
                  Definition("other", 1, std::string("\"OS\": \"") + foreign +
                                             "\", \"Start\": [" + JsonString("wait:" + Child("exit 1")) +
                                             "], \"Stop\": [\"sleep:1\"]"));
  TExecSupervisor sup(work);
  sup.Start();  // the foreign start would fail the start
  EXPECT_EQ(sup.Service("other").State, ssNotInstalled);
  sup.Stop();
  EXPECT_EQ(sup.Service("off").State, ssNotInstalled);
  EXPECT_EQ(sup.Service("other").State, ssStopped);  // its stop list runs anyway
  EXPECT_EQ(sup.Message(sup.Service("other")), "Shutdown");
}

TEST(LevelStartStopTest, RunningDefinitionIsNotStartedAgain) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("up");
  s.Start = {"wait:" + Child("exit 1")};
  SetState(&s, ssRunning, "", true);
  sup.StartServices();
  EXPECT_EQ(s.State, ssRunning);
}

TEST(LevelStartStopTest, OneLevelStopsAllAtOnce) {
  TTempFolder work;
  const int count = 20;
  TExecSupervisor sup(work, Settings(R"("StartTimeoutSec": 60)"));
  for (int i = 0; i < count; ++i) {
    TRecordingService& s = sup.Add("s" + std::to_string(i + 10));
    s.Run = Child("stubborn 60000");
    s.StopRunAbortTimeoutSec = 2;
    s.RedirectLogFile = work.File(s.Name + ".log");
  }
  sup.StartServices();
  // A program asked to stop before it ignores polite stops would just end.
  for (const auto& s : sup.Definitions.Services)
    ASSERT_TRUE(WaitUntil([&] { return test::ReadFile(s->RedirectLogFile).find("ready") != std::string::npos; }, 60))
        << s->Name;
  auto start = std::chrono::steady_clock::now();
  sup.StopServices();
  double seconds = SecondsSince(start);
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 15.0);  // one after the other would take 40 s
  for (const auto& s : sup.Definitions.Services) {
    EXPECT_EQ(s->LastExitCode, RunResultKilled) << s->Name;
    EXPECT_EQ(s->State, ssStopped) << s->Name;
    EXPECT_FALSE(s->HasRunner()) << s->Name;
  }
}

// A stop that comes while the levels start ends the level's wait at once,
// starts no further level, and stops what runs. The level waits either for
// its delay or for a runner that never runs.
struct TStopDuringStartCase {
  const char* Name;
  const char* Settings;
  bool LevelOneRuns;  ///< a reaches ssRunning before the stop
};

class StopDuringStartTest : public ::testing::TestWithParam<TStopDuringStartCase> {};

TEST_P(StopDuringStartTest, EndsTheWaitStartsNoFurtherLevelAndStopsWhatRuns) {
  const TStopDuringStartCase& c = GetParam();
  TTempFolder work;
  std::string aRun = c.LevelOneRuns ? Child("polite 0 60000") : std::string(test::MissingProgram);
  WriteDefinition(work, "a.service", Definition("a", 10, "\"Run\": " + JsonString(aRun)));
  WriteDefinition(work, "b.service", Definition("b", 20, "\"Run\": " + JsonString(Child("polite 0 60000"))));
  TExecSupervisor sup(work, Settings(c.Settings));
  std::thread starter([&] { sup.Start(); });
  ASSERT_TRUE(WaitUntil([&] { return sup.Count("a", c.LevelOneRuns ? ssRunning : ssStopped) > 0; }, 30));
  auto stop = std::chrono::steady_clock::now();
  sup.Stop();
  EXPECT_LT(SecondsSince(stop), 30.0);  // the level's own wait is 120 s
  starter.join();
  EXPECT_EQ(sup.Count("b", ssStarting), 0);
  EXPECT_FALSE(sup.Service("b").HasRunner());
  TRecordingService& a = sup.Service("a");
  EXPECT_EQ(a.State, ssStopped);
  EXPECT_FALSE(a.HasRunner());
  EXPECT_EQ(a.StartCommand, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StopDuringStartTest,
                         ::testing::Values(TStopDuringStartCase{"Delay", R"("StartDelayMS": 120000)", true},
                                           TStopDuringStartCase{"Timeout", R"("StartTimeoutSec": 120)", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The same from the console: a stop request (as Ctrl+C) during the start.
TEST(LevelStartStopTest, ConsoleStopDuringTheStartStopsInOrder) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 10, "\"Run\": " + JsonString(Child("polite 0 60000"))));
  WriteDefinition(work, "b.service", Definition("b", 20, "\"Run\": " + JsonString(Child("polite 0 60000"))));
  TExecSupervisor sup(work, Settings(R"("StartDelayMS": 120000)"));
  std::thread requester([&] {
    if (WaitUntil([&] { return sup.Count("a", ssRunning) > 0; }, 30)) sup.RequestConsoleStop();
  });
  auto start = std::chrono::steady_clock::now();
  sup.CommandLineText("/console", true);
  requester.join();
  EXPECT_LT(SecondsSince(start), 60.0);
  EXPECT_EQ(TDaemon::ExitCode(), 0);
  EXPECT_EQ(sup.Count("a", ssRunning), 1);
  EXPECT_EQ(sup.Count("b", ssStarting), 0);
  EXPECT_EQ(sup.Service("a").State, ssStopped);
  EXPECT_FALSE(sup.Service("a").HasRunner());
  EXPECT_FALSE(sup.Started());
}

// Many sub-services of one level stop side by side on a bounded number of
// threads: never more at once than the bound, and as many as it allows.
TEST(LevelStartStopTest, ManyJobsRunOnBoundedThreads) {
  const std::size_t count = 2000;
  const std::size_t bound = 64;
  std::mutex lock;
  std::size_t inFlight = 0, most = 0;
  std::vector<int> done(count, 0);
  ForEachConcurrently(count, bound, [&](std::size_t i) {
    {
      std::lock_guard<std::mutex> g(lock);
      most = std::max(most, ++inFlight);
    }
    // The first jobs wait a moment for the others, so that the bound is met.
    if (i < bound) WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return most >= bound;
      }, 20);
    ++done[i];
    std::lock_guard<std::mutex> g(lock);
    --inFlight;
  });
  EXPECT_EQ(most, bound);
  EXPECT_EQ(std::count(done.begin(), done.end(), 1), static_cast<long>(count));
  // Fewer jobs than the bound: each its own thread, the caller waits for all.
  std::atomic<int> few{0};
  ForEachConcurrently(3, bound, [&](std::size_t) { ++few; });
  EXPECT_EQ(few, 3);
  ForEachConcurrently(0, bound, [&](std::size_t) { ++few; });
  EXPECT_EQ(few, 3);
}

// A state file is deleted at the stop only when this run wrote it.
class TStateFileSupervisor : public TExecSupervisor {
 public:
  using TExecSupervisor::TExecSupervisor;
  bool Write = false;

 protected:
  void WriteStateFiles() override {
    TExecSupervisor::WriteStateFiles();
    if (!Write) return;
    LastStateContent = "state";
    test::WriteFile(SupervisorSettings().StateFile, LastStateContent);
  }
};

TEST(LevelStartStopTest, StopDeletesOnlyAStateFileItWrote) {
  for (bool write : {false, true}) {
    SCOPED_TRACE(write);
    TTempFolder work;
    std::string stateFile = work.File("state.bin");
    // A file that is not ours is never written nor deleted; without one the
    // run writes the file itself.
    if (!write) test::WriteFile(stateFile, "not ours");
    TStateFileSupervisor sup(work, Settings("\"StateFile\": " + JsonString(stateFile)));
    sup.Write = write;
    sup.Add("a").Start = {"sleep:1"};
    sup.Start();
    sup.Stop();
    EXPECT_EQ(std::filesystem::exists(Utf8ToPath(stateFile)), !write);
  }
}

TEST(LevelStartStopTest, SupervisorJobIsMadeOnceAndEndsProgramsWithTheSupervisor) {
  TTempFolder work;
  std::string pidFile = work.File("pid");
  TProcessId pid = 0;
  {
    TExecSupervisor sup(work, R"("Options": [])");
    sup.Add("a").Start = {"exec:" + Child("pidfile \"" + pidFile + "\" 30000")};
    sup.StartServices();
    ASSERT_TRUE(sup.JobHandle);
    void* job = sup.JobHandle.Native();
    sup.StartServices();
    EXPECT_EQ(sup.JobHandle.Native(), job);
    ASSERT_TRUE(WaitUntil([&] { return !test::ReadFile(pidFile).empty(); }));
    pid = static_cast<TProcessId>(std::stoul(test::ReadFile(pidFile)));
    EXPECT_FALSE(WaitForProcessEnd(pid, 0));
  }
  // The exec'd program is no runner's: only the job's closing ends it.
  EXPECT_TRUE(WaitForProcessEnd(pid, 10));
}

TEST(LevelStartStopTest, NoJobOption) {
  TTempFolder work;
  TExecSupervisor sup(work);
  sup.Add("a").Start = {"sleep:1"};
  sup.StartServices();
  EXPECT_FALSE(sup.JobHandle);
}

}  // namespace
}  // namespace norv
