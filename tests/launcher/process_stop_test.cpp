/*
 * Tests the stop sequence a launch runs when its callback asks to stop or its wait limit passes.
 * Soft steps (console events, window messages or a signal) are tried first, then the program is
 * killed once the grace period runs out, giving RunResultKilled. The grace period comes from the
 * process-wide SoftStopTimeoutSeconds or a per-launch atomic in TRunOptions, and lowering it while
 * a stop is pending takes effect. Further tests cover the end text, logged steps, signal and step
 * names, and the stand-alone stop helpers.
 */
#include "platform/process_stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "launcher/child_program.h"
#include "platform/launcher.h"
#include "platform/os_family.h"
#include "base/log.h"
#include "platform/wake_event.h"
#include "platform/os_family.h"

namespace norv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `args` through the launcher and asks it to stop once the child said
// "ready"; the result and the seconds from that request to the end.
struct TStopped {
  // Preset to a value no launch gives, so a run that never writes the code is caught.
  int Code = -7777777;
  double SecondsAfterStop = 0;
  TRecorder Recorder;
};

// The first call that sees "ready" records the time and asks to stop. SecondsAfterStop runs from
// there to the launch's return. If "ready" never comes, stopAsked stays at the clock's zero point
// and the seconds become huge, failing every upper bound.
TStopped StopWhenReady(const std::string& args, const TRunOptions& options = {}) {
  TStopped s;
  Clock::time_point stopAsked{};
  s.Recorder.StopWhen = [&](const TRecorder& r) {
    if (!r.Saw("ready")) return false;
    if (stopAsked == Clock::time_point{}) stopAsked = Clock::now();
    return true;
  };
  RunAndCapture(Child(args), &s.Code, s.Recorder.Event(), InfiniteWaitMs, false, "", "", 0, options);
  s.SecondsAfterStop = SecondsSince(stopAsked);
  return s;
}

TEST(ProcessStop, AProgramThatHonoursThePoliteStopReportsItsOwnCode) {
  // A 30 s grace, yet the polite child ends with its own code 42 long before it runs out.
  TSoftStopSettings settings(30);
  TStopped s = StopWhenReady("polite 42 30000");
  EXPECT_EQ(s.Code, 42);
  EXPECT_LT(s.SecondsAfterStop, 20.0);
}

TEST(ProcessStop, AProgramThatIgnoresItIsKilledAfterTheGracePeriod) {
  TSoftStopSettings settings(60);
  std::atomic<std::int32_t> grace{2};
  TRunOptions options;
  // The per-launch 2 s overrides the process-wide 60 s. The bounds below tell which one was used.
  options.SoftStopTimeoutSeconds = &grace;
  TStopped s = StopWhenReady("stubborn 60000", options);
  EXPECT_EQ(s.Code, RunResultKilled);
  EXPECT_GE(s.SecondsAfterStop, 1.5) << "the grace period is waited out";
  EXPECT_LT(s.SecondsAfterStop, 30.0) << "its own grace period, not the process-wide one";
}

TEST(ProcessStop, OutputDuringTheGracePeriodStillReachesTheCallback) {
  TSoftStopSettings settings(2);
  TStopped s = StopWhenReady("stubborn 60000");
  EXPECT_EQ(s.Code, RunResultKilled);
  // More calls than the announcement and the closing empty call, so the callback kept running
  // during the grace period.
  EXPECT_GT(s.Recorder.Calls.size(), 2u) << "calls go on while the program is given its grace";
  EXPECT_EQ(s.Recorder.Calls.back(), "");
}

TEST(ProcessStop, AGracePeriodOfZeroKillsAtOnce) {
  TSoftStopSettings settings(60);
  // A zero grace skips the soft steps, so the polite child never gets to report 42.
  std::atomic<std::int32_t> none{0};
  TRunOptions options;
  options.SoftStopTimeoutSeconds = &none;
  TStopped s = StopWhenReady("polite 42 60000", options);
  EXPECT_EQ(s.Code, RunResultKilled) << "no soft step is tried";
  EXPECT_LT(s.SecondsAfterStop, 30.0);
}

// How a program ended, in words, where the system tells more than a number:
// a fault, and the stop sequence's last step; nothing for an ordinary exit.
TEST(ProcessStop, TheEndOfAProgramIsToldInWords) {
  const bool windows = RunningOsFamily() == TOsFamily::Windows;
  int code = 0;
  RunAndCapture(Child("exit 3"), &code, nullptr, InfiniteWaitMs, false, "", "", 0);
  EXPECT_EQ(LastLaunchEndText(), "");
  RunAndCapture(Child("crash"), &code, nullptr, InfiniteWaitMs, false, "", "", 0);
  // On Linux a signal death is reported as 128 plus the signal number, here 6 for SIGABRT.
  EXPECT_EQ(LastLaunchEndText(), windows ? "ended by exception 0xC0000005" : "killed by SIGABRT") << code;
  if (!windows) {
    EXPECT_EQ(code, 128 + 6);
  }
  // With the process-wide grace at 0, the stubborn child is killed at once, and the end text names
  // that last step.
  TSoftStopSettings settings(0);
  TStopped s = StopWhenReady("stubborn 60000");
  EXPECT_EQ(s.Code, RunResultKilled);
  EXPECT_EQ(LastLaunchEndText(), windows ? "terminated" : "killed by SIGKILL");
}

TEST(ProcessStop, WithoutAnyDeliverableSoftStepTheProgramIsKilledAtOnce) {
  // The second argument allows no soft method, so the polite child is killed despite its 60 s
  // grace.
  TSoftStopSettings settings(60, 0);
  TStopped s = StopWhenReady("polite 42 60000");
  EXPECT_EQ(s.Code, RunResultKilled);
  EXPECT_LT(s.SecondsAfterStop, 30.0);
}

TEST(ProcessStop, LoweringTheGracePeriodToZeroEndsAPendingStop) {
  struct TCase {
    bool OwnValue;
  };
  for (TCase c : {TCase{false}, TCase{true}}) {
    TSoftStopSettings settings(60);
    std::atomic<std::int32_t> own{60};
    TRunOptions options;
    if (c.OwnValue) options.SoftStopTimeoutSeconds = &own;
    std::atomic<bool> stopAsked{false};
    // Waits until the stop is asked, lets it be pending for half a second, then sets whichever
    // grace value the launch reads to 0. The 40 s bound proves the pending 60 s wait was cut
    // short.
    std::thread lower([&] {
      while (!stopAsked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      (c.OwnValue ? own : SoftStopTimeoutSeconds) = 0;
    });
    TRecorder recorder;
    recorder.StopWhen = [&](const TRecorder& r) {
      if (r.Saw("ready")) stopAsked = true;
      return stopAsked.load();
    };
    int code = 0;
    auto start = Clock::now();
    RunAndCapture(Child("stubborn 60000"), &code, recorder.Event(), InfiniteWaitMs, false, "", "", 0, options);
    // Set again in case the launch ended without seeing "ready", so the thread leaves its loop and
    // join returns.
    stopAsked = true;
    lower.join();
    EXPECT_EQ(code, RunResultKilled) << "own value: " << c.OwnValue;
    EXPECT_LT(SecondsSince(start), 40.0) << "own value: " << c.OwnValue;
  }
}

TEST(ProcessStop, TheWaitLimitStartsTheStopSequence) {
  TSoftStopSettings settings(30);
  int code = 0;
  // The 1500 ms wait limit starts the stop, and the polite child ends with its own code 17.
  RunAndCapture(Child("polite 17 60000"), &code, nullptr, 1500, true, "", "", 0);
  EXPECT_EQ(code, 17);

  std::atomic<std::int32_t> grace{1};
  TRunOptions options;
  options.SoftStopTimeoutSeconds = &grace;
  auto start = Clock::now();
  // Here the child ignores the soft step, so the 1 s grace ends in a kill.
  RunAndCapture(Child("stubborn 60000"), &code, nullptr, 1500, true, "", "", 0, options);
  EXPECT_EQ(code, RunResultKilled);
  EXPECT_LT(SecondsSince(start), 40.0);
}

TEST(ProcessStop, CtrlCReachesAProgramThatSharesTheConsole) {
  // The helper prints console=1 when it has a console to share. Without one, the Ctrl+C step
  // cannot be tested.
  std::string probe = RunAndCapture(Child("console"), nullptr, nullptr, InfiniteWaitMs, true, "", "",
                                    RfBit(rfShareConsole));
  if (!ConsoleCtrlCAvailable() || probe != "console=1\n") GTEST_SKIP() << "no console to send Ctrl+C through";
  TSoftStopSettings settings(30, SmBit(smCtrlC));
  int code = 0;
  // No pipe (nothing captured, no callback), so the Ctrl+C step is allowed;
  // the limit leaves the program ample time to get ready first.
  RunAndCapture(Child("polite 23 60000"), &code, nullptr, 3000, false, "", "", RfBit(rfShareConsole));
  EXPECT_EQ(code, 23);
}

TEST(ProcessStop, AWakeUpIsActedOnAtOnce) {
  TWakeEvent wake;
  TRunOptions options;
  options.WakeEvent = &wake;
  std::atomic<bool> ready{false}, stop{false};
  std::atomic<int> wakesSent{0}, wakesSeen{0};
  std::atomic<Clock::rep> sentAt{0};
  // Polls every 5 ms, giving up after 4000 tries (about 20 s).
  auto waitFor = [](auto&& done) {
    for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // Once the child is ready, sends three wake-ups 300 ms apart, each after the previous one was
  // seen. It then sets stop and signals again so the launch calls back and sees it.
  std::thread waker([&] {
    waitFor([&] { return ready.load(); });
    for (int i = 1; i <= 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      sentAt = Clock::now().time_since_epoch().count();
      wakesSent = i;
      wake.Signal();
      waitFor([&] { return wakesSeen >= i; });
    }
    stop = true;
    wake.Signal();
  });
  std::vector<double> latencies;
  TRecorder recorder;
  recorder.StopWhen = [&](const TRecorder& r) {
    if (r.Saw("ready")) ready = true;
    int sent = wakesSent;
    // The first empty-text call after a wake-up counts as seeing it. The latency is measured from
    // the stored send time, kept as a raw tick count so it fits an atomic.
    if (r.Calls.back().empty() && wakesSeen < sent) {
      latencies.push_back(SecondsSince(Clock::time_point(Clock::duration(sentAt.load()))));
      wakesSeen = sent;
    }
    return stop.load();
  };
  int code = 0;
  RunAndCapture(Child("polite 31 60000"), &code, recorder.Event(), InfiniteWaitMs, false, "", "", 0, options);
  waker.join();
  EXPECT_EQ(code, 31);
  ASSERT_EQ(latencies.size(), 3u);
  for (double seconds : latencies) EXPECT_LT(seconds, 0.8) << "an empty-text call follows the wake-up";
}

// Collects the platform layer's log lines while it lives.
class TPlatformLines {
 public:
  // Clears earlier lines, turns on every log level and installs the hook. The destructor removes
  // the hook before restoring the saved levels.
  TPlatformLines() : Levels_(TLog::Levels()) {
    Lines().clear();
    TLog::SetLevels(LogAllLevels);
    SetPlatformLogHook(&Record);
  }
  ~TPlatformLines() {
    SetPlatformLogHook(nullptr);
    TLog::SetLevels(Levels_);
  }
  TPlatformLines(const TPlatformLines&) = delete;
  TPlatformLines& operator=(const TPlatformLines&) = delete;

  static bool Has(const std::string& line) {
    std::lock_guard<std::mutex> g(Lock());
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }
  static bool HasPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> g(Lock());
    for (const std::string& l : Lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  // Function-local statics let the static Record hook reach the lines without an instance.
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // Takes the same lock as Has and HasPrefix, so lines can be added while they are searched.
  static void Record(TLogLevel, std::string_view text) {
    std::lock_guard<std::mutex> g(Lock());
    Lines().emplace_back(text);
  }
  TLogLevels Levels_;
};

TEST(ProcessStop, TheStepsTakenAreLogged) {
  TPlatformLines log;
  std::atomic<std::int32_t> grace{1};
  TRunOptions options;
  options.SoftStopTimeoutSeconds = &grace;
  TStopped s = StopWhenReady("stubborn 60000", options);
  ASSERT_EQ(s.Code, RunResultKilled);
  std::string pid = std::to_string(s.Recorder.Pids.front());
  // Both steps appear with the child's pid and a result of 1: the soft Quit was sent, and the kill
  // followed.
  EXPECT_TRUE(log.Has("RunCommand: QuitProcess(" + pid + ")=1"));
  EXPECT_TRUE(log.Has("RunCommand: TerminateProcess(" + pid + ")=1"));
  // Output is piped, so the Ctrl+C step is not tried.
  EXPECT_FALSE(log.HasPrefix("RunCommand: CancelProcess")) << "no Ctrl+C for a program whose output is read";

  // The launch reads grace through the pointer, so the same options now carry a zero grace.
  grace = 0;
  TStopped quick = StopWhenReady("stubborn 60000", options);
  ASSERT_EQ(quick.Code, RunResultKilled);
  std::string quickPid = std::to_string(quick.Recorder.Pids.front());
  EXPECT_FALSE(log.HasPrefix("RunCommand: QuitProcess(" + quickPid + ")")) << "no soft step without a grace period";
  EXPECT_TRUE(log.Has("RunCommand: TerminateProcess(" + quickPid + ")=1"));
}

TEST(ProcessStop, StandAloneStepsRefuseAnInvalidProcessId) {
  // Process id 0 is refused by each stand-alone step.
  EXPECT_FALSE(CancelProcess(0, 0));
  EXPECT_FALSE(QuitProcess(0, 0));
  EXPECT_FALSE(WaitForProcessEnd(0, 0));
}

TEST(ProcessStop, WaitForProcessEndSeesAProcessThatIsGone) {
  TProcessId pid = 0;
  int code = 0;
  RunAndCapture(
      Child("exit 0"), &code, [&](std::string_view, TProcessId p) { return (pid = p), false; }, InfiniteWaitMs, false,
      "", "", 0);
  ASSERT_NE(pid, 0u);
  // The child has already ended, so the wait succeeds within its 5 s.
  EXPECT_TRUE(WaitForProcessEnd(pid, 5));
}

// A shell that ends with 7 on SIGINT only: SIGTERM is ignored (and so by the
// sleep it waits for).
const char* const kEndsOnSigint =
    "/bin/sh -c \"trap 'exit 7' INT; trap '' TERM; echo ready; while :; do sleep 0.1; done\"";

TEST(ProcessStop, TheStopSignalIsTheOneTheLaunchChose) {
  if (RunningOsFamily() != TOsFamily::Linux) GTEST_SKIP() << "signals are for Linux";
  struct TCase {
    int Signal;
    int Code;
  } cases[] = {{2, 7}, {15, RunResultKilled}};  // SIGINT, SIGTERM
  for (const TCase& c : cases) {
    std::atomic<std::int32_t> grace{2};
    TRunOptions options;
    options.SoftStopTimeoutSeconds = &grace;
    options.Stop.Signal = c.Signal;
    TStopped s;
    s.Recorder.StopWhen = [](const TRecorder& r) { return r.Saw("ready"); };
    RunAndCapture(kEndsOnSigint, &s.Code, s.Recorder.Event(), InfiniteWaitMs, false, "", "", 0, options);
    EXPECT_EQ(s.Code, c.Code) << "signal " << c.Signal;
  }
}

TEST(ProcessStop, LeftoversOfTheGroupEndWithTheLaunchWhenAsked) {
  // A program ends and leaves a process behind. Linux: a shell leaves a
  // sleep in its group and is killed, as a master process whose workers
  // outlive it; Windows: the leftover is in the program's own job.
  const bool linux = RunningOsFamily() == TOsFamily::Linux;
  for (bool endLeftovers : {false, true}) {
    test::TTempFolder work;
    const std::string pidFile = work.File("leftover.pid");
    std::atomic<std::int32_t> grace{10};
    TRunOptions options;
    options.SoftStopTimeoutSeconds = &grace;
    options.Stop.EndLeftovers = endLeftovers;
    // Quit is the only soft step, and the 10 s grace leaves time for the leftovers to be handled.
    options.Stop.Steps = {TSoftStep::Quit};
    // On Linux the shell starts a sleep in the background, prints its pid as child=, then kills
    // itself with SIGKILL, leaving the sleep in its group.
    const std::string command = linux ? "/bin/sh -c \"sleep 60 & echo child=$!; kill -9 $$\""
                                      : Child("grandchild \"" + pidFile + "\" 60000");
    int code = 0;
    std::string output = RunAndCapture(command, &code, nullptr, 30000, true, "", "", 0, options);
    const std::size_t at = output.find("child=");
    ASSERT_NE(at, std::string::npos) << output;
    const TProcessId child = static_cast<TProcessId>(std::stoul(output.substr(at + 6)));
    // 128 + 9 is SIGKILL's number under the signal convention.
    EXPECT_EQ(code, linux ? 128 + 9 : 0);  // SIGKILL; the Windows program ends by itself
    // With EndLeftovers the leftover must end within 5 s. Without it, the leftover must still run
    // 2 s later.
    EXPECT_EQ(WaitForProcessEnd(child, endLeftovers ? 5 : 2), endLeftovers) << "EndLeftovers=" << endLeftovers;
    // Ends the leftover by hand so it does not outlive the test.
    if (!endLeftovers) RunCommand(linux ? "kill -9 " + std::to_string(child) : Child("kill \"" + pidFile + "\""), true, "", 0);
  }
}

TEST(ProcessStop, SignalNamesAndNumbers) {
  struct TCase {
    const char* Name;
    int Number;
  } cases[] = {{"SIGTERM", 15}, {"SIGINT", 2},  {"SIGQUIT", 3}, {"SIGHUP", 1},  {"SIGUSR1", 10}, {"SIGUSR2", 12},
               {"sigint", 2},   {"HUP", 1},     {"9", 9},       {"64", 64},     {"0", 0},       {"65", 0},
               {"SIGKILL", 0},  {"SIGFOO", 0},  {"", 0},        {"15x", 0},     {"-2", 0}};
  // Names count with or without "SIG" and in any case, and numbers from 0 to 64. Anything else
  // gives 0: 65, SIGKILL, unknown names, empty text, trailing characters and negative numbers.
  for (const TCase& c : cases) EXPECT_EQ(StopSignalNumber(c.Name), c.Number) << c.Name;
  EXPECT_EQ(StopSignalName(2), "SIGINT");
  // A number without a known name comes back as its digits.
  EXPECT_EQ(StopSignalName(9), "9");
}

TEST(ProcessStop, AConsoleEventReachesAProgramWhoseOutputIsRead) {
  // Windows: the program gets a console of its own, the helper (our child
  // program) attaches there; Linux: the polite signal does the same.
  test::TConsoleEventHelper helper;
  std::atomic<std::int32_t> grace{20};
  TRunOptions options;
  options.SoftStopTimeoutSeconds = &grace;
  options.Stop.Steps = {TSoftStep::CtrlC};
  // The helper prints "graceful" after the event and then exits with 42.
  TStopped s = StopWhenReady("graceful 42 60000", options);
  EXPECT_EQ(s.Code, 42);
  EXPECT_TRUE(s.Recorder.Saw("graceful")) << "its output after the event still reaches us";
  EXPECT_LT(s.SecondsAfterStop, 15.0) << "it ended on the event, not at the end of its grace period";
}

TEST(ProcessStop, ListedStepsThatCannotBeDeliveredCostNoTime) {
  // No helper: the console event cannot be sent; WM_CLOSE finds no window;
  // WM_QUIT ends it (Linux: the signal does).
  SetConsoleEventHelper("");
  std::atomic<std::int32_t> grace{20};
  TRunOptions options;
  options.SoftStopTimeoutSeconds = &grace;
  options.Stop.Steps = {TSoftStep::CtrlC, TSoftStep::Close, TSoftStep::Quit};
  TStopped s = StopWhenReady("polite 42 60000", options);
  EXPECT_EQ(s.Code, 42);
  EXPECT_LT(s.SecondsAfterStop, 15.0);
}

TEST(ProcessStop, SoftStepNames) {
  for (TSoftStep step : {TSoftStep::CtrlC, TSoftStep::CtrlBreak, TSoftStep::Close, TSoftStep::Quit}) {
    TSoftStep back = TSoftStep::Quit;
    EXPECT_TRUE(SoftStepFromName(SoftStepName(step), back));
    EXPECT_EQ(back, step);
  }
  TSoftStep step;
  // Lower-case names are accepted, while unknown and empty names are refused.
  EXPECT_TRUE(SoftStepFromName("ctrlc", step));
  EXPECT_EQ(step, TSoftStep::CtrlC);
  EXPECT_FALSE(SoftStepFromName("Kill", step));
  EXPECT_FALSE(SoftStepFromName("", step));
}

}  // namespace
}  // namespace norv::test
