/*
 * Actions run through a real test supervisor in a scratch folder, and the tests check the errors,
 * states, messages and watch failures they leave. Start lists go through DoStart, whose error text
 * StartError captures, while stop lists go through DoStop. Single watch actions go through the
 * supervisor's DoWatch, and the recording service collects their failures in order. Child
 * programs, a local HTTP server and TCP listeners supply the exit codes, statuses and connections
 * being judged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "execution/actions.h"
#include "execution_fixture.h"
#include "common/log_capture.h"
#include "common/tcp_listener.h"
#include "common/test_http_server.h"
#include "platform/http_client.h"
#include "platform/paths.h"

namespace norv {
namespace {

using test::Child;
using test::TLogCapture;
using test::SecondsSince;
using test::SupervisorError;
using test::TExecSupervisor;
using test::TRecordingService;
using test::TTempFolder;
using test::WaitUntil;

// Yields the text of the error DoStart raises, and an empty string when it completes, which is
// what the success cases compare against.
std::string StartError(TExecSupervisor& sup, TSubService& service) {
  return SupervisorError([&] { DoStart(sup, service); });
}

// A failed start reads "DoStart <service> <target> <Kind> returned <got> but expected <wanted>".
// The target here is the child command with the "=1" removed.
TEST(ActionsTest, ExecThatExpectsAnotherResultFailsTheStart) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  // The launcher reports 0 for a program it created without waiting.
  s.Start = {"exec:" + Child("exit 0") + "=1"};
  EXPECT_EQ(StartError(sup, s), "DoStart tool " + Child("exit 0") + " Exec returned 0 but expected 1");
}

// Wait reports the child's real exit code. In the second list "=3" accepts exit 3 and the next
// action still runs, so the start succeeds.
TEST(ActionsTest, WaitJudgesTheExitCode) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  s.Start = {"wait:" + Child("exit 1")};
  EXPECT_EQ(StartError(sup, s), "DoStart tool " + Child("exit 1") + " Wait returned 1 but expected 0");
  s.Start = {"wait:" + Child("exit 3") + "=3", "wait:" + Child("exit 0")};
  EXPECT_EQ(StartError(sup, s), "");
}

// "wait:=1" has an empty target, so it runs the Run command and judges its exit 1. The error then
// quotes that command as the target.
TEST(ActionsTest, EmptyTargetWithAnExpectedResultRunsTheRunCommand) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  s.Run = Child("exit 1");
  s.Start = {"wait:=1"};
  EXPECT_EQ(StartError(sup, s), "");
  s.Start = {"wait:=0"};
  EXPECT_EQ(StartError(sup, s), "DoStart tool " + Child("exit 1") + " Wait returned 1 but expected 0");
}

// A program that cannot be launched reports -2, which fails against the default expectation of 0.
TEST(ActionsTest, MissingProgramGivesTheLauncherCode) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  s.Start = {std::string("exec:") + test::MissingProgram};
  EXPECT_EQ(StartError(sup, s), std::string("DoStart tool ") + test::MissingProgram + " Exec returned -2 but expected 0");
}

// Given text that is not a number, sleep declines, and exec runs the same parameter. The pid file
// the child writes proves that it ran.
TEST(ActionsTest, SleepDeclinesTextAndLetsTheNextKindRun) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  std::string pidFile = work.File("pid");
  s.Start = {"sleep,exec:" + Child("pidfile \"" + pidFile + "\" 100")};
  EXPECT_EQ(StartError(sup, s), "");
  EXPECT_TRUE(WaitUntil([&] { return !test::ReadFile(pidFile).empty(); }));
  // A number is a pause, and the exec after it does not run.
  s.Start = {"sleep,exec:250", "sleep:abc"};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StartError(sup, s), "");
  EXPECT_GE(SecondsSince(start), 0.24);
}

// "foo" is unknown and "stop" is not allowed in DoStart, so none of the three actions runs and the
// start succeeds.
TEST(ActionsTest, UnknownAndUntrimmedNamesRunNothing) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  // Were " wait" accepted, the missing program would fail the start.
  s.Start = {std::string("sleep, wait:") + test::MissingProgram, "foo:bar", "stop:x"};
  EXPECT_EQ(StartError(sup, s), "");
}

// The service is at level 3, so "%Level%" expands to 3 and the child's exit 3 matches "=3". An
// unknown key fails the start with an Expand error.
TEST(ActionsTest, ParameterIsExpandedOnce) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool", 3);
  s.Start = {"wait:" + Child("exit %Level%") + "=3"};
  EXPECT_EQ(StartError(sup, s), "");
  s.Start = {"wait:%NoSuchKey%"};
  EXPECT_EQ(StartError(sup, s), "Expand: unknown %NoSuchKey%");
}

// A failed start leaves NextWatchSecond at 0. A successful one sets it to the current second plus
// WatchDelaySec, here 30. The upper bound of 32 allows for time passing during the call.
TEST(ActionsTest, StartSchedulesTheWatchOnlyWhenItSucceeds) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  s.Watch = {"sleep:1"};
  s.WatchDelaySec = 30;
  s.Start = {"wait:" + Child("exit 1")};
  EXPECT_NE(StartError(sup, s), "");
  EXPECT_EQ(s.NextWatchSecond, 0u);
  s.Start = {"sleep:1"};
  // The second is taken before DoStart, so the lower bound cannot miss.
  std::uint64_t second = GetTickCount64Ms() / 1000;
  DoStart(sup, s);
  EXPECT_GE(s.NextWatchSecond, second + 30);
  EXPECT_LE(s.NextWatchSecond, second + 32);
}

// The second "start" is refused, but the first has taken effect: StartCommand holds the Run
// command and a runner exists.
TEST(ActionsTest, SecondStartIsRefused) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  s.Run = Child("sleep 30000");
  s.Start = {"start", "start"};
  EXPECT_EQ(StartError(sup, s), "tool: only a single \"start\" is allowed per service");
  EXPECT_EQ(s.StartCommand, s.Run);
  EXPECT_TRUE(s.HasRunner());
}

// With no start recorded, DoStop still reports success, ends in Stopped and leaves only "Shutdown"
// as the message.
TEST(ActionsTest, StopWithNothingStartedOnlyShutsDown) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  s.Run = Child("sleep 30000");
  EXPECT_TRUE(DoStop(sup, s));
  EXPECT_EQ(s.State, ssStopped);
  EXPECT_EQ(sup.Message(s), "Shutdown");
}

// "stop:a" must match the start's target. A mismatch makes DoStop return false, yet the service
// still ends Stopped.
TEST(ActionsTest, MismatchedStopIsReportedInTheFinalState) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  s.Start = {"start:" + Child("sleep 30000")};
  s.Stop = {"stop:a", "sleep:1"};
  DoStart(sup, s);
  ASSERT_TRUE(WaitUntil([&] { return s.State == ssRunning; }));
  EXPECT_FALSE(DoStop(sup, s));
  EXPECT_EQ(s.State, ssStopped);
  std::string message = sup.Message(s);
  std::string expected = "Shutdown raised ESupervisor: tool \"stop:a\" does not match \"start:" + Child("sleep 30000") + "\"";
  // Only the end of the message is compared, because its beginning comes from the error handling.
  // The ASSERT keeps substr within range.
  ASSERT_GE(message.size(), expected.size());
  EXPECT_EQ(message.substr(message.size() - expected.size()), expected);
  // The runner still runs; the supervisor's destruction ends it.
  EXPECT_TRUE(s.HasRunner());
}

// Each DoWatch makes exactly one request, four in all. "=503" turns the busy answer into a pass,
// and an unanswered path reports 404.
TEST(ActionsTest, HttpWatchAgainstAServer) {
  test::TTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  server.Answer("/health", 200, "ok");
  server.Answer("/busy", 503);
  TTempFolder work;
  // Every answer is awaited: the default 200 ms is short for a busy machine under Wine.
  TExecSupervisor sup(work, std::string(TExecSupervisor::NoJob) + R"(, "HttpTimeoutMS": 5000)");
  TRecordingService& s = sup.Add("web");
  sup.DoWatch(s, server.Url("/health"));
  sup.DoWatch(s, server.Url("/busy") + "=503");
  EXPECT_TRUE(s.WatchFailuresCopy().empty());
  sup.DoWatch(s, server.Url("/busy"));
  sup.DoWatch(s, server.Url("/missing"));
  EXPECT_EQ(s.WatchFailuresCopy(),
            (std::vector<std::string>{"Http returned 503 but expected 200", "Http returned 404 but expected 200"}));
  EXPECT_EQ(server.Requests().size(), 4u);
}

// A silent server makes HttpGetStatus return HttpFailureStatus, which the watch reports as -500.
// The lower bound of 0.2 s against the 300 ms timeout shows that the wait happened, and the upper
// bound shows that it ended.
TEST(ActionsTest, SilentServerGivesMinus500AfterTheTimeout) {
  test::TTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  server.SetSilent(true);
  TTempFolder work;
  TExecSupervisor sup(work, std::string(TExecSupervisor::NoJob) + R"(, "HttpTimeoutMS": 300)");
  EXPECT_EQ(HttpGetStatus(sup, server.Url("/health")), HttpFailureStatus);
  TRecordingService& s = sup.Add("web");
  auto start = std::chrono::steady_clock::now();
  sup.DoWatch(s, server.Url("/health"));
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_GE(SecondsSince(start), 0.2);
  EXPECT_EQ(s.WatchFailuresCopy(), (std::vector<std::string>{"Http returned -500 but expected 200"}));
}

// The tcp: kind: 0 when a connection is accepted, 1 when not; names and both
// address families; a target that is no host:port fails with a warning.
TEST(ActionsTest, TcpWatchJudgesTheConnection) {
  TTcpListener v4;
  ASSERT_TRUE(v4.Listen());
  // Listening and then closing yields a port that refuses connections, giving the failing case.
  TTcpListener closed;
  ASSERT_TRUE(closed.Listen());
  const std::uint16_t closedPort = closed.Port();
  closed.Close();
  TTempFolder work;
  TExecSupervisor sup(work, std::string(TExecSupervisor::NoJob) + R"(, "HttpTimeoutMS": 2000)");
  TRecordingService& s = sup.Add("db");
  TLogCapture log;
  sup.DoWatch(s, Fmt("tcp:127.0.0.1:%", v4.Port()));
  sup.DoWatch(s, Fmt("tcp:localhost:%", v4.Port()));
  sup.DoWatch(s, Fmt("tcp:127.0.0.1:%=1", closedPort));
  EXPECT_TRUE(s.WatchFailuresCopy().empty());
  sup.DoWatch(s, Fmt("tcp:127.0.0.1:%", closedPort));
  sup.DoWatch(s, Fmt("tcp:127.0.0.1:%=1", v4.Port()));
  // A target without a port is judged as 1, and a warning naming it is logged.
  sup.DoWatch(s, "tcp:no-port-here");
  EXPECT_EQ(s.WatchFailuresCopy(), (std::vector<std::string>{"Tcp returned 1 but expected 0",
                                                             "Tcp returned 0 but expected 1",
                                                             "Tcp returned 1 but expected 0"}));
  EXPECT_TRUE(log.Has("Tcp: \"no-port-here\" is not host:port")) << log.All();
  TTcpListener v6;
  // IPv6 needs a loopback address, so the test stops here when none is available. The IPv4 checks
  // above have already run.
  if (!v6.Listen(0, true)) GTEST_SKIP() << "no IPv6 loopback on this machine";
  sup.DoWatch(s, Fmt("tcp:[::1]:%", v6.Port()));
  // Both the bracketed and the bare "::1:port" forms connect, so the failure count stays at 3.
  sup.DoWatch(s, Fmt("tcp:::1:%", v6.Port()));
  EXPECT_EQ(s.WatchFailuresCopy().size(), 3u);
}

// The start error quotes the target without its "tcp:" prefix.
TEST(ActionsTest, TcpStartCheckFailsTheStartWithItsTarget) {
  TTcpListener closed;
  ASSERT_TRUE(closed.Listen());
  const std::uint16_t port = closed.Port();
  closed.Close();
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("db");
  s.Start = {Fmt("tcp:127.0.0.1:%", port)};
  EXPECT_EQ(StartError(sup, s), Fmt("DoStart db 127.0.0.1:% Tcp returned 1 but expected 0", port));
}

// A passing watch leaves the state and message that SetState put there.
TEST(ActionsTest, PassedWatchKeepsTheStateItFound) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  SetState(&s, ssRunning, "PID=1", true);
  sup.DoWatch(s, "wait:" + Child("exit 0"));
  EXPECT_EQ(s.State, ssRunning);
  EXPECT_EQ(sup.Message(s), "PID=1");
}

// A service that is not found reports 0 against the default of 4. It sets the state to
// NotInstalled with a message naming the service. Asking for "=0" then passes and adds no failure.
TEST(ActionsTest, ServiceWatchShowsTheServiceState) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("svc");
  sup.DoWatch(s, "service:norv-no-such-service");
  EXPECT_EQ(s.WatchFailuresCopy(), (std::vector<std::string>{"Service returned 0 but expected 4"}));
  EXPECT_EQ(s.State, ssNotInstalled);
  EXPECT_EQ(sup.Message(s), "Windows Service \"norv-no-such-service\"");
  // Asking for the state it has passes.
  sup.DoWatch(s, "service:norv-no-such-service=0");
  EXPECT_EQ(s.WatchFailuresCopy().size(), 1u);
}

// Failing stop actions are not fatal: the stop succeeds, and the service watch's message is placed
// before "Shutdown".
TEST(ActionsTest, FailedStopActionsDoNotFailTheStop) {
  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("tool");
  s.Stop = {"wait:" + Child("exit 1"), std::string("exec:") + test::MissingProgram, "service:norv-no-such-service"};
  EXPECT_TRUE(DoStop(sup, s));
  EXPECT_EQ(s.State, ssStopped);
  EXPECT_EQ(sup.Message(s), "Windows Service \"norv-no-such-service\", Shutdown");
}

}  // namespace
}  // namespace norv
