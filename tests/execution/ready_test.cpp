// Real servers as sub-services: readiness probes with a deadline, optional
// sub-services, an open standard input, placeholders in Run, and how a
// program ended. The servers are norvchild's: one that listens only after a
// delay, and none at all on a free port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "execution/actions.h"
#include "execution_fixture.h"
#include "common/log_capture.h"
#include "common/tcp_listener.h"
#include "platform/os_family.h"

namespace norv {
namespace {

using test::Child;
using test::Definition;
using test::JsonString;
using test::SecondsSince;
using test::SupervisorError;
using test::TExecSupervisor;
using test::TLogCapture;
using test::TRecordingService;
using test::TTempFolder;
using test::WaitUntil;
using test::WriteDefinition;

// A loopback port nobody listens on (free a moment ago).
std::uint16_t FreePort() {
  TTcpListener probe;
  EXPECT_TRUE(probe.Listen());
  return probe.Port();
}

std::string Settings(std::string_view more) { return std::string(TExecSupervisor::NoJob) + ", " + std::string(more); }

// A server that listens after `delayMs`: its definition keys, with a start
// list that launches it and then probes it with `probe` ("tcp", "http").
std::string LateServer(std::uint16_t port, int delayMs, std::string_view probe, int readySec) {
  std::string server = Child(Fmt("listen % % 60000 http", port, delayMs));
  std::string target = probe == "tcp" ? Fmt("tcp:127.0.0.1:%", port) : Fmt("http://127.0.0.1:%/", port);
  return Fmt("\"Run\": %, \"Start\": [\"start\", %], \"ReadyTimeoutSec\": %, \"StopRunAbortTimeoutSec\": 1",
             JsonString(server), JsonString(target), readySec);
}

// The probe is tried again until the server listens, and the next level
// starts only then; without a deadline the one try fails as it always did.
TEST(ReadyTest, ProbeWaitsForALateServer) {
  struct TCase {
    const char* Probe;
    int ReadySec;
    bool Passes;
  } cases[] = {{"tcp", 30, true}, {"http", 30, true}, {"tcp", 0, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Fmt("% ReadyTimeoutSec=%", c.Probe, c.ReadySec));
    const std::uint16_t port = FreePort();
    TTempFolder work;
    WriteDefinition(work, "db.service", Definition("db", 1, LateServer(port, 1000, c.Probe, c.ReadySec)));
    WriteDefinition(work, "web.service", Definition("web", 2, "\"Run\": " + JsonString(Child("sleep 60000"))));
    TExecSupervisor sup(work, Settings(R"("StartTimeoutSec": 30, "HttpTimeoutMS": 2000)"));
    auto start = std::chrono::steady_clock::now();
    std::string error = SupervisorError([&] { sup.Start(); });
    if (c.Passes) {
      EXPECT_EQ(error, "");
      EXPECT_GE(SecondsSince(start), 0.9);  // it did wait for the listener
      EXPECT_EQ(sup.Service("web").State, ssRunning);
    } else {
      EXPECT_NE(error.find("Tcp returned 1 but expected 0"), std::string::npos) << error;
      EXPECT_FALSE(sup.Service("web").HasRunner());
    }
  }
}

// A server that never listens fails the start once the deadline has passed,
// with the probe's result and the deadline in the message.
TEST(ReadyTest, ProbeFailsAfterItsDeadline) {
  const std::uint16_t port = FreePort();
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("db");
  s.Start = {Fmt("tcp:127.0.0.1:%", port)};
  s.ReadyTimeoutSec = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SupervisorError([&] { DoStart(sup, s); }),
            Fmt("DoStart db 127.0.0.1:% Tcp returned 1 but expected 0 within 1 sec (ReadyTimeoutSec)", port));
  EXPECT_GE(SecondsSince(start), 0.9);
}

// A stop while a probe waits ends the wait at once; nothing after it starts.
TEST(ReadyTest, StopEndsTheReadinessWait) {
  const std::uint16_t port = FreePort();
  TTempFolder work;
  WriteDefinition(work, "db.service",
                  Definition("db", 1,
                             Fmt("\"Start\": [%, \"start\"], \"Run\": %, \"ReadyTimeoutSec\": 600",
                                 JsonString(Fmt("tcp:127.0.0.1:%", port)), JsonString(Child("sleep 60000")))));
  TExecSupervisor sup(work);
  std::thread starter([&] { SupervisorError([&] { sup.Start(); }); });
  ASSERT_TRUE(WaitUntil([&] { return sup.Started(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stop = std::chrono::steady_clock::now();
  sup.Stop();
  starter.join();
  EXPECT_LT(SecondsSince(stop), 30.0);
  EXPECT_FALSE(sup.Service("db").HasRunner());
}

// The readiness deadlines count in what the service manager is told the
// start may take.
TEST(ReadyTest, OrderedStartSecondsCountsTheDeadlines) {
  TTempFolder work;
  WriteDefinition(work, "db.service",
                  Definition("db", 1, "\"Start\": [\"start\", \"tcp:127.0.0.1:1\", \"http://h/\"], \"Run\": \"x\", "
                                      "\"ReadyTimeoutSec\": 40"));
  WriteDefinition(work, "web.service", Definition("web", 2, "\"Start\": [\"tcp:127.0.0.1:1\"]"));
  TExecSupervisor sup(work, Settings(R"("StartTimeoutSec": 5)"));
  EXPECT_EQ(sup.OrderedStartSeconds(), 2u * 5 + 2 * 40);
}

// StartFailure continue: the failed sub-service is shown failed and notified,
// the others start, the supervisor's start succeeds; stop (the default) ends
// the start as before.
TEST(ReadyTest, OptionalSubServiceLetsTheOthersStart) {
  struct TCase {
    const char* Failure;  // the key's value, "" for none
    bool StartSucceeds;
  } cases[] = {{"continue", true}, {"stop", false}, {"", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Failure);
    const std::uint16_t port = FreePort();
    TTempFolder work;
    std::string failure = *c.Failure ? Fmt(", \"StartFailure\": %", JsonString(c.Failure)) : "";
    WriteDefinition(work, "db.service", Definition("db", 1, "\"Run\": " + JsonString(Child("sleep 60000"))));
    WriteDefinition(work, "cache.service",
                    Definition("cache", 2,
                               Fmt("\"Run\": %, \"Start\": [\"start\", %], \"ReadyTimeoutSec\": 1, "
                                   "\"StopRunAbortTimeoutSec\": 1 %",
                                   JsonString(Child("sleep 60000")), JsonString(Fmt("tcp:127.0.0.1:%", port)),
                                   failure)));
    WriteDefinition(work, "web.service", Definition("web", 3, "\"Run\": " + JsonString(Child("sleep 60000"))));
    TExecSupervisor sup(work, Settings(R"("StartTimeoutSec": 30)"));
    std::string error = SupervisorError([&] { sup.Start(); });
    TRecordingService& cache = sup.Service("cache");
    if (c.StartSucceeds) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(sup.Service("db").State, ssRunning);
      EXPECT_EQ(sup.Service("web").State, ssRunning);
      EXPECT_EQ(cache.State, ssFailed);
      EXPECT_NE(sup.Message(cache).find("Tcp returned 1 but expected 0 within 1 sec"), std::string::npos)
          << sup.Message(cache);
      auto notes = cache.NotificationsCopy();
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].Reason, doStartFailed);
      EXPECT_NE(notes[0].Text.find("DoStart cache "), std::string::npos) << notes[0].Text;
      EXPECT_TRUE(cache.HasRunner());  // its runner keeps its program going
    } else {
      EXPECT_NE(error.find("DoStart cache "), std::string::npos) << error;
      EXPECT_FALSE(sup.Service("web").HasRunner());
    }
  }
}

// An optional sub-service whose program never comes up (a broken
// configuration) does not time the level out for the others.
TEST(ReadyTest, OptionalRunnerThatNeverRunsLetsTheLevelGoOn) {
  TTempFolder work;
  WriteDefinition(work, "web.service",
                  Definition("web", 1,
                             "\"Run\": " + JsonString(test::MissingProgram) + ", \"StartFailure\": \"continue\""));
  WriteDefinition(work, "app.service", Definition("app", 2, "\"Run\": " + JsonString(Child("sleep 60000"))));
  // Long enough for app of the next level to start on a busy machine.
  TExecSupervisor sup(work, Settings(R"("StartTimeoutSec": 5)"));
  EXPECT_EQ(SupervisorError([&] { sup.Start(); }), "");
  EXPECT_EQ(sup.Service("app").State, ssRunning);
  EXPECT_GE(sup.Count("web", ssFailed), 1);
  auto notes = sup.Service("web").NotificationsCopy();
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const test::TNotification& n) {
    return n.Reason == doStartFailed && n.Text == "StartServices timeout waiting for web";
  }));
}

// StdIn open: a program that ends at the end of its input keeps running;
// with the null device it ends at once, as before.
TEST(ReadyTest, OpenStandardInputKeepsAProgramRunning) {
  for (std::uint8_t mode : {simOpen, simNull}) {
    SCOPED_TRACE(int(mode));
    TTempFolder work;
    TExecSupervisor sup(work);
    TRecordingService& s = sup.Add("dev");
    s.Run = Child("stdin");
    s.StdIn = mode;
    s.RetryStableSec = 0;  // an end pauses the runner for good
    s.StopRunAbortTimeoutSec = 1;
    DoStart(sup, s);
    if (mode == simOpen) {
      ASSERT_TRUE(WaitUntil([&] { return s.State == ssRunning; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(s.State, ssRunning) << sup.Message(s);
      EXPECT_EQ(sup.Count("dev", ssStopped), 0);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return s.State == ssPaused; })) << StateText(s.State);
      EXPECT_EQ(s.LastExitCode, 3);
    }
    DoStop(sup, s);
  }
}

// Known placeholders in Run are expanded; any other %...% reaches the
// program as written.
TEST(ReadyTest, RunExpandsOnlyKnownPlaceholders) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("web");
  s.Description = "conf";
  s.Run = Child("args %Description%.txt %PATH% 50% +%Y%m%d %%");
  s.RetryStableSec = 0;
  TLogCapture log(LogBit(llTrace));
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; })) << StateText(s.State);
  const std::string launched = Child("args conf.txt %PATH% 50% +%Y%m%d %");
  EXPECT_TRUE(log.Has("Execute web: " + launched)) << log.All();
  EXPECT_EQ(s.StartCommand, launched);
  EXPECT_TRUE(DoStop(sup, s));  // "stop" names the same expanded program
  EXPECT_EQ(s.StartCommand, "");
}

// A program ended by a fault says so in its state text and notification.
TEST(ReadyTest, StateTextSaysHowAProgramEnded) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("crashy");
  s.Run = Child("crash");
  s.RetryStableSec = 0;
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssPaused; })) << StateText(s.State);
  std::string ended;
  for (const test::TStateChange& change : sup.HistoryOf("crashy"))
    if (change.State == ssStopped) ended = change.Message;
  const std::string how =
      RunningOsFamily() == TOsFamily::Windows ? "ended by exception 0xC0000005" : "killed by SIGABRT";
  EXPECT_NE(ended.find(Fmt("ExitCode=% (%)", s.LastExitCode.load(), how)), std::string::npos) << ended;
  auto notes = s.NotificationsCopy();
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes[0].Text.find("(" + how + ") - no retry"), std::string::npos) << notes[0].Text;
  DoStop(sup, s);
}

}  // namespace
}  // namespace norv
