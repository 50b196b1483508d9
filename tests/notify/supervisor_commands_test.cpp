// The commands a running supervisor takes from its command folder, on real
// keep-alive runners of the norvchild helper: stop holds a sub-service until
// start, restart relaunches without a retry notification, bad commands change
// nothing, and the watchdog serves several commands in sending order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "execution/actions.h"
#include "execution/command_channel.h"
#include "execution/supervisor_commands.h"
#include "notify_fixture.h"
#include "platform/paths.h"
#include "platform/process_stop.h"

namespace norv {
namespace {

using test::Child;
using test::JsonString;
using test::TLogCapture;
using test::TNotifyingService;
using test::TNotifySupervisor;
using test::TTempFolder;
using test::WaitUntil;
using test::WriteDefinition;

// Takes info, warning, error and trace lines, so the command, restart and refusal lines the tests
// look for are caught at whichever of these levels they are logged.
constexpr TLogLevels CommandLogLevels = LogBit(llInfo) | LogBit(llError) | LogBit(llWarning) | LogBit(llTrace);

// Builds a temporary work folder, a supervisor over it, and the folder that takes command files,
// which comes from the supervisor's CommandFile setting. The members must stay in this order: Sup
// is built from Work, and Folder reads Sup's settings. Members are destroyed in reverse order, so
// the supervisor goes before its folder is removed.
struct TCommandBench {
  TTempFolder Work;
  TNotifySupervisor Sup{Work};
  std::string Folder = CommandFolderOf(Sup.SupervisorSettings().CommandFile);

  // The runners end here, while the test supervisor whose hooks they call is
  // still whole.
  ~TCommandBench() {
    // Watching ends first, so no watchdog tick runs a check or a command while the programs are
    // being ended.
    Sup.StopWatching();
    for (const auto& service : Sup.Definitions.Services) {
      // Several tests give a sub-service stop actions such as "sleep:1" that leave its program
      // running. Clearing them makes DoStop end the program rather than hold it.
      service->Stop.clear();
      DoStop(Sup, *service);
    }
  }

  // A sub-service whose program runs until it is asked politely to stop.
  TNotifyingService& Started(const std::string& name, const std::string& arguments = "polite 0 60000") {
    // Each sub-service gets its own notification file and a two-second stop limit, so a stop never
    // waits long.
    TNotifyingService& s = Sup.AddNotifying(name);
    s.Run = Child(arguments);
    s.StopRunAbortTimeoutSec = 2;
    s.Notify = Work.File(name + "-notes.txt");
    DoStart(Sup, s);
    // EXPECT rather than ASSERT, so the reference is returned even if the launch is slow; the name
    // tells which sub-service failed.
    EXPECT_TRUE(WaitUntil([&] { return s.State == ssRunning; }, 30)) << name;
    return s;
  }
  std::uint32_t Pid(TSubService& s) {
    // RunningPid is read under the state lock because runner threads write it.
    std::lock_guard<std::mutex> g(Sup.StateLock());
    return s.RunningPid;
  }
  // Run executes a command at once on the calling thread, without the command folder. Send writes
  // a command file named after the current Unix time in milliseconds, for the watchdog to find.
  // Await waits up to 60 s for the reply to that name.
  TCommandReply Run(std::string_view command) { return RunSupervisorCommand(Sup, command); }
  std::string Send(std::string_view command) {
    const std::string base = NewCommandBase(UnixTimeMs());
    SendCommand(Folder, base, command);
    return base;
  }
  TCommandReply Await(const std::string& base) {
    TCommandReply reply;
    // If no answer comes, the failure is recorded and an empty reply is returned.
    EXPECT_EQ(AwaitReply(Folder, base, GetTickCount64Ms() + 60000, reply), TReplyWait::Answered) << base;
    return reply;
  }
};

int CountAsked(TNotifyingService& s, TDoNotify reason) {
  int n = 0;
  // Counts from a copy taken under the service's lock; each matching bool adds 1.
  for (const test::TNotification& asked : s.AskedCopy()) n += asked.Reason == reason;
  return n;
}

TEST(SupervisorCommandsTest, StopHoldsTheSubServiceUntilStart) {
  TCommandBench bench;
  TNotifyingService& s = bench.Started("web");
  const std::uint32_t firstPid = bench.Pid(s);

  // The name is matched without regard to case, and the reply spells it as the definition does:
  // "WEB" gives "web stopped by request".
  TCommandReply stopped = bench.Run("stop WEB");
  EXPECT_TRUE(stopped.Ok) << stopped.Text;
  EXPECT_EQ(stopped.Text, "web stopped by request");
  EXPECT_EQ(s.State, ssStopped);
  EXPECT_EQ(bench.Sup.Message(s), "stopped by request");
  // A program ended by the default stop leaves no runner, unlike the parked runner in
  // HeldRunnerParksUntilStart.
  EXPECT_FALSE(s.HasRunner());

  // A failing check of a held sub-service restarts nothing.
  s.Watch = {"exec:" + std::string(test::MissingProgram) + "=0"};
  // With one failure enough for a restart, and NextWatchSecond 1 already past, the check is due at
  // this tick. The held sub-service must be skipped anyway.
  s.WatchCountRestart = 1;
  s.NextWatchSecond = 1;
  bench.Sup.WatchEverySecond();
  // Leaves time for any restart the tick might have launched to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(s.State, ssStopped);
  EXPECT_EQ(bench.Sup.Message(s), "stopped by request");
  EXPECT_EQ(CountAsked(s, doWatchFailed), 0);

  // Stopping a held sub-service again still succeeds, only with another text.
  TCommandReply again = bench.Run("stop web");
  EXPECT_TRUE(again.Ok);
  EXPECT_EQ(again.Text, "web is already stopped by request");

  // The failing check is removed before the start, so the relaunched program is not judged by it.
  s.Watch.clear();
  TCommandReply started = bench.Run("start web");
  EXPECT_TRUE(started.Ok) << started.Text;
  EXPECT_EQ(started.Text, "web started");
  EXPECT_FALSE(s.HeldByRequest);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssRunning; }, 30));
  // A new PID shows that a new program was launched, not the old one kept.
  EXPECT_NE(bench.Pid(s), firstPid);
  TCommandReply running = bench.Run("start web");
  EXPECT_TRUE(running.Ok);
  EXPECT_EQ(running.Text, "web is already running");
  // Neither the stop by request nor the start counts as an exit to retry.
  EXPECT_EQ(CountAsked(s, doExitRetry), 0);
}

TEST(SupervisorCommandsTest, RestartRelaunchesAtOnceWithoutRetryNotice) {
  TCommandBench bench;
  TNotifyingService& s = bench.Started("web");
  const std::uint32_t firstPid = bench.Pid(s);
  // Capture starts after the launch, so only the restart's lines are looked for.
  TLogCapture log(CommandLogLevels);
  TCommandReply reply = bench.Run("restart web");
  EXPECT_TRUE(reply.Ok) << reply.Text;
  EXPECT_EQ(reply.Text, "web stopped and started again");
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssRunning; }, 30));
  EXPECT_NE(bench.Pid(s), firstPid);
  EXPECT_FALSE(s.HeldByRequest);
  EXPECT_EQ(CountAsked(s, doExitRetry), 0);
  EXPECT_TRUE(log.Has("Restart web: stopping it by request, then launching it again")) << log.All();
  EXPECT_TRUE(log.Has("Command [restart web]: web stopped and started again")) << log.All();
}

// When the program ends while the hold is on (stop actions that end it some
// other way), the runner parks: no relaunch, no retry notification, until start.
TEST(SupervisorCommandsTest, HeldRunnerParksUntilStart) {
  TCommandBench bench;
  TNotifyingService& s = bench.Sup.AddNotifying("brief");
  s.Run = Child("sleep 1500 0");
  s.RetryStableSec = 1;
  s.Notify = bench.Work.File("notes.txt");
  DoStart(bench.Sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssRunning; }, 30));
  // The hold is set directly, without the stop command, so the program ends on its own while held.
  s.HeldByRequest = true;
  ASSERT_TRUE(WaitUntil([&] { return bench.Sup.Message(s) == "stopped by request"; }, 30)) << bench.Sup.Message(s);
  EXPECT_EQ(s.State, ssStopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // A count of one ssStarting means only the first launch ever happened.
  EXPECT_EQ(bench.Sup.Count("brief", ssStarting), 1) << "parked, not relaunched";
  EXPECT_EQ(CountAsked(s, doExitRetry), 0);
  // The runner stays alive, parked, which is why the reply to start below is "launched again" and
  // not "started".
  EXPECT_TRUE(s.HasRunner());

  TCommandReply reply = bench.Run("start brief");
  EXPECT_TRUE(reply.Ok) << reply.Text;
  EXPECT_EQ(reply.Text, "brief launched again");
  EXPECT_TRUE(WaitUntil([&] { return bench.Sup.Count("brief", ssStarting) >= 2; }, 30));
  DoStop(bench.Sup, s);
}

// Stop actions without `stop` leave the runner alive: one pausing before a
// retry is woken and parks at once; one whose program goes on running is
// reported, and stays held.
TEST(SupervisorCommandsTest, StopListsWithoutStopActionHoldTheRunner) {
  TCommandBench bench;
  TNotifyingService& flap = bench.Sup.AddNotifying("flap");
  // This program ends soon after it starts, so the runner reaches ssPaused before its retry. The
  // "sleep:1" stop lists end neither program.
  flap.Run = Child("sleep 200 3");
  flap.RetryStableSec = 1;
  flap.Stop = {"sleep:1"};
  TNotifyingService& stays = bench.Sup.AddNotifying("stays");
  stays.Run = Child("polite 0 60000");
  stays.StopRunAbortTimeoutSec = 1;
  stays.Stop = {"sleep:1"};
  DoStart(bench.Sup, flap);
  DoStart(bench.Sup, stays);
  ASSERT_TRUE(WaitUntil([&] { return flap.State == ssPaused; }, 30));
  ASSERT_TRUE(WaitUntil([&] { return stays.State == ssRunning; }, 30));

  TCommandReply parked = bench.Run("stop flap");
  EXPECT_TRUE(parked.Ok) << parked.Text;
  EXPECT_EQ(parked.Text, "flap stopped by request");
  EXPECT_TRUE(flap.HasRunner());
  // The launch count is taken after the stop, so any relaunch during the wait would raise it.
  const int launches = bench.Sup.Count("flap", ssStarting);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(bench.Sup.Count("flap", ssStarting), launches) << "no relaunch while held";
  EXPECT_EQ(bench.Sup.Message(flap), "stopped by request");

  TCommandReply running = bench.Run("stop stays");
  // Stop actions that leave the program running make the reply fail, yet the hold is still set, so
  // nothing relaunches or watches it.
  EXPECT_FALSE(running.Ok);
  EXPECT_EQ(running.Text, "stays still runs after its stop actions; it is held: not relaunched, not watched");
  EXPECT_TRUE(stays.HeldByRequest);

  TCommandReply woken = bench.Run("start flap");
  EXPECT_EQ(woken.Text, "flap launched again");
  EXPECT_TRUE(WaitUntil([&] { return bench.Sup.Count("flap", ssStarting) > launches; }, 30));
  // Stop lists are cleared so DoStop below really ends both programs.
  flap.Stop.clear();
  stays.Stop.clear();
  DoStop(bench.Sup, flap);
  DoStop(bench.Sup, stays);
}

// Every unknown-command reply ends with this exact list.
const std::string KnownCommands =
    "reload, resume, rotate [<name>], signal <name> <SIGNAL>, restart <name>, stop <name> and start <name> are known";

TEST(SupervisorCommandsTest, BadCommandsChangeNothing) {
  TCommandBench bench;
  TNotifyingService& s = bench.Started("web");
  TNotifyingService& off = bench.Sup.AddNotifying("off");
  // A disabled sub-service is never installed, so start, restart and signal refuse it and its
  // state stays ssNotInstalled. "restart we" shows that a prefix of a name does not match, and
  // "start   " that blanks alone count as no name.
  off.Disabled = true;
  off.Run = Child("polite 0 60000");
  const std::uint32_t pid = bench.Pid(s);
  struct TCase {
    std::string Command;
    std::string Reply;
  } cases[] = {
      {"stop nosuch", "stop: unknown sub-service \"nosuch\": nothing done"},
      {"restart we", "restart: unknown sub-service \"we\": nothing done"},
      {"stop", "stop: a sub-service name is expected"},
      {"start   ", "start: a sub-service name is expected"},
      {"halt web", "Unknown command \"halt\": " + KnownCommands},
      {"", "Unknown command \"\": " + KnownCommands},
      {"reload web", "reload takes nothing after it: nothing done"},
      {"resume web", "resume takes nothing after it: nothing done"},
      {"start off", "off is disabled: nothing done"},
      {"restart OFF", "off is disabled: nothing done"},
      {"signal web", "signal: a sub-service name and a signal are expected"},
      {"signal nosuch SIGINT", "signal: unknown sub-service \"nosuch\": nothing done"},
      {"signal off SIGINT", "signal: off has no running program: nothing done"},
  };
  TLogCapture log(CommandLogLevels);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    TCommandReply reply = bench.Run(c.Command);
    EXPECT_FALSE(reply.Ok);
    EXPECT_EQ(reply.Text, c.Reply);
    // Each refusal is logged as "Command [<command>] failed: <reply>".
    EXPECT_TRUE(log.Has("Command [" + c.Command + "] failed: " + c.Reply)) << log.All();
  }
  EXPECT_EQ(s.State, ssRunning);
  EXPECT_EQ(bench.Pid(s), pid);
  EXPECT_EQ(off.State, ssNotInstalled);
  EXPECT_FALSE(off.HasRunner());
}

// The signal command and the signal: action reach a program that records
// what it gets (Windows: the Ctrl+C event, through its console of its own,
// and WM_QUIT; Wine cannot deliver CtrlBreak); unknown signals are refused
// and the program goes on.
TEST(SupervisorCommandsTest, SignalsReachTheRunningProgram) {
  // The path delimiter tells Windows from other systems.
  const bool windows = PathDelimiter() == '\\';
  // Declared before the bench, so it outlives the bench and the runners it stops.
  test::TConsoleEventHelper helper;
  TCommandBench bench;
  const std::string record = bench.Work.File("signals.txt");
  // The helper program writes "ready" and then the name of each signal it receives, one per line,
  // into the record file.
  TNotifyingService& s = bench.Started("web", "signals \"" + record + "\" 60000");
  ASSERT_TRUE(WaitUntil([&] { return test::ReadFile(record) == "ready\n"; }, 30)) << test::ReadFile(record);
  const std::uint32_t pid = bench.Pid(s);

  struct TCase {
    std::string Command;  ///< "signal web X", or the action "signal:X" in Context
    TActionContext Context;
    const char* Recorded;
  };
  // Names and signal words match without regard to case. On Windows "sigint" arrives as CtrlC;
  // elsewhere "usr1" arrives as SIGUSR1 and the number 3 as SIGQUIT.
  const std::vector<TCase> cases =
      windows ? std::vector<TCase>{{"signal web CtrlC", acDoWatch, "CtrlC"},
                                   {"signal WEB sigint", acDoWatch, "CtrlC"},
                                   {"signal:Quit", acDoWatch, "Quit"},
                                   {"signal: ctrlc", acDoStop, "CtrlC"}}
              : std::vector<TCase>{{"signal web SIGHUP", acDoWatch, "SIGHUP"},
                                   {"signal WEB usr1", acDoWatch, "SIGUSR1"},
                                   {"signal:SIGUSR2", acDoWatch, "SIGUSR2"},
                                   {"signal: 3", acDoStop, "SIGQUIT"}};
  std::string expected = "ready\n";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    // A prefix test: "signal:" cases run as actions in their context, the others as commands.
    if (c.Command.rfind("signal:", 0) == 0) {
      EXPECT_NO_THROW(RunAction(bench.Sup, s, c.Context, c.Command));
    } else {
      TCommandReply reply = bench.Run(c.Command);
      EXPECT_TRUE(reply.Ok) << reply.Text;
      // The reply repeats the signal word as typed, e.g. "signal WEB sigint" gives "sigint sent to
      // web".
      EXPECT_EQ(reply.Text, c.Command.substr(c.Command.rfind(' ') + 1) + " sent to web");
    }
    // The expected text grows each round, so the file must list every signal, in order.
    expected += std::string(c.Recorded) + "\n";
    EXPECT_TRUE(WaitUntil([&] { return test::ReadFile(record) == expected; }, 30)) << test::ReadFile(record);
  }

  TLogCapture log(CommandLogLevels);
  TCommandReply unknown = bench.Run("signal web SIGBOGUS");
  EXPECT_FALSE(unknown.Ok);
  // Only the start of the text is fixed; what follows the parenthesis is not checked.
  EXPECT_EQ(unknown.Text.rfind("signal: unknown signal \"SIGBOGUS\" (", 0), 0u) << unknown.Text;
  try {
    // In a start context an unknown signal throws. In a stop context it is only logged, below.
    RunAction(bench.Sup, s, acDoStart, "signal:SIGBOGUS");
    ADD_FAILURE() << "a start with an unknown signal went on";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("DoStart web signal:SIGBOGUS: unknown signal \"SIGBOGUS\""),
              std::string::npos)
        << e.what();
  }
  EXPECT_NO_THROW(RunAction(bench.Sup, s, acDoStop, "signal:SIGBOGUS"));
  EXPECT_TRUE(log.Has("DoStop web: signal:SIGBOGUS failed: unknown signal \"SIGBOGUS\"")) << log.All();
  // Leaves time for any stray signal to reach the record, which must be unchanged, with the same
  // program still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(test::ReadFile(record), expected);
  EXPECT_EQ(s.State, ssRunning);
  EXPECT_EQ(bench.Pid(s), pid);
}

// Every way a sub-service is stopped (a stop or restart by request, the
// supervisor's stop, a restart after a failed watch, a reload that replaces
// it) ends its program politely, well within its grace period: its last
// words reach the file and its own code counts.
// Windows: Ctrl+C alone, through the helper; Linux: SIGTERM to its group.
TEST(SupervisorCommandsTest, EveryStopEndsTheProgramPolitely) {
  test::TConsoleEventHelper helper;
  // Each way gets a fresh bench. The "graceful" program writes "graceful" when asked politely and
  // ends with code 42. The 20 s grace against the 15 s bound below shows it ended on the polite
  // step.
  for (const std::string way : {"stop", "restart", "supervisor stop", "watch restart"}) {
    SCOPED_TRACE(way);
    TCommandBench bench;
    TNotifyingService& s = bench.Sup.AddNotifying("web");
    s.Run = Child("graceful 42 60000");
    s.SoftStop = {"CtrlC"};
    s.StopRunAbortTimeoutSec = 20;
    s.RedirectLogFile = bench.Work.File("web.log");
    DoStart(bench.Sup, s);
    ASSERT_TRUE(WaitUntil([&] { return test::ReadFile(s.RedirectLogFile) == "ready\n"; }, 30));
    auto start = std::chrono::steady_clock::now();
    if (way == "supervisor stop") {
      EXPECT_TRUE(DoStop(bench.Sup, s));
    } else if (way == "watch restart") {
      s.WatchCountRestart = 1;
      // With WatchCountRestart 1, a single reported failure restarts the sub-service.
      s.OnWatchFailed("Tcp returned 1 but expected 0");
    } else {
      TCommandReply reply = bench.Run(way + " web");
      EXPECT_TRUE(reply.Ok) << reply.Text;
    }
    // Only a prefix is checked, because a restart's new program appends its own "ready".
    EXPECT_TRUE(WaitUntil([&] { return test::ReadFile(s.RedirectLogFile).rfind("ready\ngraceful\n", 0) == 0; }, 30))
        << test::ReadFile(s.RedirectLogFile);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 15.0) << "ended on the polite step, not at the end of its grace period";
    if (way == "stop" || way == "supervisor stop") {
      EXPECT_EQ(s.LastExitCode, 42);  // a restart's launch has none yet
    }
  }

  // A reload that replaces the definition stops the running program first.
  TCommandBench bench;
  const std::string out = bench.Work.File("web.log");
  // Only the Description differs between the two versions, so the second reload sees a changed
  // definition and replaces the running one.
  const auto define = [&](const char* description) {
    WriteDefinition(bench.Work, "web.service",
                    R"({"Name": "web", "Level": 1, "SoftStop": ["CtrlC"], "StopRunAbortTimeoutSec": 20, "Run": )" +
                        JsonString(Child("graceful 42 60000")) + R"(, "RedirectLogFile": )" + JsonString(out) +
                        R"(, "Description": ")" + description + "\"}");
  };
  define("first");
  ASSERT_TRUE(bench.Run("reload").Ok);
  ASSERT_TRUE(WaitUntil([&] { return test::ReadFile(out) == "ready\n"; }, 30)) << test::ReadFile(out);
  define("second");
  TCommandReply replaced = bench.Run("reload");
  EXPECT_TRUE(replaced.Ok) << replaced.Text;
  // The first program's "graceful" comes before the second program's "ready", so the replacement
  // stopped the old program before launching the new one.
  EXPECT_TRUE(WaitUntil([&] { return test::ReadFile(out) == "ready\ngraceful\nready\n"; }, 30)) << test::ReadFile(out);
}

TEST(SupervisorCommandsTest, ReloadReplyCarriesTheDefinitionError) {
  TCommandBench bench;
  // The command word is matched without regard to case; with no definition files, the reload
  // succeeds.
  TCommandReply fine = bench.Run("RELOAD");
  EXPECT_TRUE(fine.Ok) << fine.Text;
  EXPECT_EQ(fine.Text, "Reload done");
  // Truncated JSON makes the reload fail, and the reply names the file.
  WriteDefinition(bench.Work, "broken.service", "{ \"Name\": \"x\", ");
  TCommandReply broken = bench.Run("reload");
  EXPECT_FALSE(broken.Ok);
  EXPECT_EQ(broken.Text.rfind("Reload failed, nothing changed: ", 0), 0u) << broken.Text;
  EXPECT_NE(broken.Text.find("broken.service"), std::string::npos) << broken.Text;
  // Said once, not once by the reload and again by the reply.
  EXPECT_EQ(broken.Text.find("nothing changed", 20), std::string::npos) << broken.Text;
}

// A reload that applied some changes and failed one says both, never that
// nothing changed.
TEST(SupervisorCommandsTest, PartlyFailedReloadSaysWhatWasAppliedAndWhatFailed) {
  TCommandBench bench;
  // "good" can start, while "bad" has a start action that waits for a program that exits with code
  // 3, so its start fails. The reply must list both outcomes.
  WriteDefinition(bench.Work, "good.service",
                  R"({"Name": "good", "Level": 1, "Run": )" + JsonString(Child("polite 0 60000")) + "}");
  WriteDefinition(bench.Work, "bad.service",
                  R"({"Name": "bad", "Level": 1, "Start": [)" + JsonString("wait:" + Child("exit 3")) + "]}");
  TCommandReply reply = bench.Run("reload");
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Text.rfind("Reload partly done: applied: start good; failed: bad (DoStart bad ", 0), 0u)
      << reply.Text;
  EXPECT_EQ(reply.Text.find("nothing changed"), std::string::npos) << reply.Text;
}

// Both commands are written before the watchdog's next look: the stop comes
// first, so the sub-service ends up running again.
TEST(SupervisorCommandsTest, TwoCommandsSentAtOnceAreActedOnInOrder) {
  TCommandBench bench;
  TNotifyingService& s = bench.Started("web");
  TLogCapture log(CommandLogLevels);
  // Starting the watchdog creates the command folder, which is checked next.
  bench.Sup.StartWatching();
  ASSERT_TRUE(DirectoryExists(bench.Folder));
  std::string first, second;
  // Each send runs on its own thread and is joined before the next starts, so the stop file is
  // written before the start file.
  std::thread a([&] { first = bench.Send("stop web"); });
  a.join();
  std::thread b([&] { second = bench.Send("start web"); });
  b.join();
  TCommandReply stopped = bench.Await(first);
  TCommandReply started = bench.Await(second);
  EXPECT_EQ(stopped.Text, "web stopped by request");
  EXPECT_EQ(started.Text, "web started");
  EXPECT_TRUE(WaitUntil([&] { return s.State == ssRunning; }, 30));
  const std::string all = log.All();
  // The positions of the two log lines show which command was served first.
  const std::size_t stopAt = all.find("Command [stop web]"), startAt = all.find("Command [start web]");
  ASSERT_NE(stopAt, std::string::npos) << all;
  ASSERT_NE(startAt, std::string::npos) << all;
  EXPECT_LT(stopAt, startAt) << all;
  bench.Sup.StopWatching();
  // Both command files were taken from the folder once served.
  EXPECT_TRUE(PendingCommands(bench.Folder).empty());
}

// A command written while the watchdog is busy with a slow one waits for the
// next look and is answered too.
TEST(SupervisorCommandsTest, CommandWrittenWhileAnotherRunsIsNotLost) {
  TCommandBench bench;
  // This program holds up the restart until its two-second stop limit runs out, which keeps the
  // watchdog busy.
  TNotifyingService& slow = bench.Started("slow", "stubborn 60000");
  slow.StopRunAbortTimeoutSec = 2;
  TNotifyingService& web = bench.Started("web");
  TLogCapture log(CommandLogLevels);
  bench.Sup.StartWatching();
  const std::string restart = bench.Send("restart slow");
  // The stop is sent only once the restart is under way, so it arrives while the watchdog is busy.
  ASSERT_TRUE(WaitUntil([&] { return log.Has("Restart slow: stopping it"); }, 30)) << log.All();
  const std::string stop = bench.Send("stop web");
  EXPECT_EQ(bench.Await(restart).Text, "slow stopped and started again");
  EXPECT_EQ(bench.Await(stop).Text, "web stopped by request");
  EXPECT_EQ(web.State, ssStopped);
  EXPECT_TRUE(WaitUntil([&] { return slow.State == ssRunning; }, 30));
  bench.Sup.StopWatching();
}

TEST(SupervisorCommandsTest, RefusedCommandFilesAreAnsweredAndLogged) {
  TCommandBench bench;
  TNotifyingService& s = bench.Started("web");
  // The watchdog is not started here, so the folder is made before commands are written to it.
  ASSERT_TRUE(CreatePrivateFolder(bench.Folder));
  TLogCapture log(CommandLogLevels);
  // The length 9 keeps the embedded NUL byte inside the string.
  const std::string binary = bench.Send(std::string("stop w\0eb", 9));
  // Five letters plus 5000 more make 5005 bytes, past the 4096-byte limit.
  const std::string huge = bench.Send("stop " + std::string(5000, 'w'));
  // One tick, run on this thread, answers both files before they are awaited.
  bench.Sup.WatchEverySecond();
  TCommandReply refusedBinary = bench.Await(binary);
  EXPECT_FALSE(refusedBinary.Ok);
  EXPECT_EQ(refusedBinary.Text, "Command refused: the command holds binary bytes");
  TCommandReply refusedHuge = bench.Await(huge);
  EXPECT_FALSE(refusedHuge.Ok);
  EXPECT_EQ(refusedHuge.Text, "Command refused: the command is longer than 4096 bytes");
  EXPECT_TRUE(log.Has("WatchEverySecond: command " + binary + " in " + bench.Folder +
                      " refused: the command holds binary bytes"))
      << log.All();
  EXPECT_EQ(s.State, ssRunning);
}

// A command from before this process began is an earlier run's: dropped
// unread when watching starts, while one sent since is served.
TEST(SupervisorCommandsTest, CommandsOfAnEarlierRunAreDiscarded) {
  TCommandBench bench;
  TNotifyingService& s = bench.Started("web");
  ASSERT_TRUE(CreatePrivateFolder(bench.Folder));
  // Stamped 60 s before this process began, so the watchdog takes it for an earlier run's command.
  // The fresh command is stamped with the current time.
  const std::string old = NewCommandBase(ProcessBeganUnixMs() - 60000);
  SendCommand(bench.Folder, old, "stop web");
  const std::string fresh = bench.Send("start web");
  TLogCapture log(CommandLogLevels);
  bench.Sup.StartWatching();
  // The old stop was dropped unread, so the start finds web still running.
  EXPECT_EQ(bench.Await(fresh).Text, "web is already running");
  EXPECT_TRUE(log.Has("StartWatching: command " + old + " of an earlier run discarded unread")) << log.All();
  EXPECT_EQ(s.State, ssRunning);
  bench.Sup.StopWatching();
}

}  // namespace
}  // namespace norv
