// The JSON status and the metrics text: the facts of every definition, in
// formats that stay readable whatever bytes names and messages hold.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>
#include <vector>

#include "execution/command_channel.h"
#include "common/test_http_server.h"
#include "platform/launcher.h"
#include "platform/os_family.h"
#include "platform/paths.h"
#include "platform/process_stop.h"
#include "state/state_fixture.h"
#include "supervisor/status_text.h"

namespace norv {
namespace {

using test::TStateSupervisor;

rapidjson::Document ParseJson(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
  EXPECT_FALSE(doc.HasParseError()) << rapidjson::GetParseError_En(doc.GetParseError()) << "\n" << text;
  return doc;
}

// A supervisor with three definitions: one launched twice and running, one
// disabled, one whose name and message hold bytes that are not UTF-8.
struct TStatusScene {
  test::TTempFolder Work;
  std::string StateFile = Work.File("run.state");
  TStateSupervisor Sup;

  explicit TStatusScene(std::string_view serviceName = "farm")
      : Sup{Work, test::StateFileKey(StateFile) + ", \"ServiceName\": " + test::JsonString(serviceName)} {
    TSubService& web = Sup.Add("web \"1\"\\", false, 10);
    web.Start = {"start:web.exe"};
    Sup.Add("off", true, 20);
    TSubService& odd = Sup.Add("odd\xC3", false, 30);
    web.LastExitCode = -777;
    SetLaunchStarting(&web, "web.exe");
    SetLaunchEnded(&web, 3);
    web.LastExitCode = 3;
    SetLaunchStarting(&web, "web.exe");
    SetLaunchRunning(&web, 4242);
    SetState(&odd, ssPaused, std::string("cut \xE2\x82 here <&>\n") + std::string(100, 'z'), true);
  }
};

TEST(StatusFilesTest, JsonHoldsEveryDefinitionWithItsLaunchFacts) {
  const std::time_t before = std::time(nullptr);
  TStatusScene scene;
  const std::string text = test::ReadFile(scene.StateFile + ".json");
  rapidjson::Document doc = ParseJson(text);
  ASSERT_TRUE(doc.IsObject());
  EXPECT_STREQ(doc["serviceName"].GetString(), "farm");
  EXPECT_EQ(doc["pid"].GetUint(), CurrentProcessId());
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(std::string(doc["changeTime"].GetString()), iso)) << doc["changeTime"].GetString();
  // A reader tells a dead supervisor from a quiet one by these.
  EXPECT_EQ(std::string(doc["startTime"].GetString()),
            Iso8601LocalText(static_cast<std::time_t>(ProcessBeganUnixMs() / 1000)));
  EXPECT_TRUE(std::regex_match(std::string(doc["writtenTime"].GetString()), iso)) << doc["writtenTime"].GetString();

  const auto& list = doc["subServices"].GetArray();
  ASSERT_EQ(list.Size(), 3u);
  const auto& web = list[0];
  EXPECT_STREQ(web["name"].GetString(), "web \"1\"\\");
  EXPECT_EQ(web["level"].GetInt(), 10);
  EXPECT_FALSE(web["disabled"].GetBool());
  EXPECT_TRUE(web["keepAlive"].GetBool());
  EXPECT_STREQ(web["state"].GetString(), "Running");
  EXPECT_STREQ(web["message"].GetString(), "web.exe, PID=4242");
  EXPECT_EQ(web["pid"].GetUint(), 4242u);
  EXPECT_EQ(web["restarts"].GetUint(), 1u);
  EXPECT_EQ(web["lastExitCode"].GetInt(), 3);
  EXPECT_TRUE(std::regex_match(std::string(web["started"].GetString()), iso));
  (void)before;

  const auto& off = list[1];
  EXPECT_TRUE(off["disabled"].GetBool());
  EXPECT_FALSE(off["keepAlive"].GetBool());  // no start action
  EXPECT_STREQ(off["state"].GetString(), "NotInstalled");
  EXPECT_FALSE(off.HasMember("pid"));  // never launched: no runner facts

  const auto& odd = list[2];
  EXPECT_STREQ(odd["name"].GetString(), "odd\xEF\xBF\xBD");
  const std::string message = odd["message"].GetString();
  // Whole, not cut at 80; the line end was escaped when the state was set.
  EXPECT_EQ(message, "cut \xEF\xBF\xBD\xEF\xBF\xBD here <&>\\n" + std::string(100, 'z'));
}

// The exit of a program that a watch restarts: the end is written with its
// code, and the next runner (whose first exit is still to come) keeps it shown.
TEST(StatusFilesTest, LastExitCodeFollowsEveryEndOfTheProgram) {
  test::TTempFolder work;
  const std::string stateFile = work.File("run.state");
  TStateSupervisor sup(work, test::StateFileKey(stateFile));
  TSubService& web = sup.Add("web");
  const auto lastExit = [&] {
    rapidjson::Document doc = ParseJson(test::ReadFile(stateFile + ".json"));
    const auto& s = doc["subServices"][0];
    return s.HasMember("lastExitCode") && s["lastExitCode"].IsInt() ? std::to_string(s["lastExitCode"].GetInt())
                                                                    : std::string("none");
  };
  web.LastExitCode = -777;  // a runner
  SetLaunchStarting(&web, "web.exe");
  SetLaunchRunning(&web, 11);
  EXPECT_EQ(lastExit(), "none");
  SetLaunchEnded(&web, 9);  // killed by the watch's stop
  EXPECT_EQ(lastExit(), "9");
  web.LastExitCode = -777;  // the restart's new runner
  SetLaunchStarting(&web, "web.exe");
  SetLaunchRunning(&web, 12);
  EXPECT_EQ(lastExit(), "9");
  SetLaunchEnded(&web, 4);
  EXPECT_EQ(lastExit(), "4");
}

// How the program's last stop ended: none before a stop, the stop's words
// from the end that a stop caused, kept across an end without a stop, and
// written at once when it changes alone (a program that had ended first).
TEST(StatusFilesTest, LastStopSaysHowTheLastStopEnded) {
  test::TTempFolder work;
  const std::string stateFile = work.File("run.state");
  TStateSupervisor sup(work, test::StateFileKey(stateFile));
  TSubService& web = sup.Add("web");
  const auto lastStop = [&] {
    sup.FlushStateFiles();
    rapidjson::Document doc = ParseJson(test::ReadFile(stateFile + ".json"));
    const auto& s = doc["subServices"][0];
    if (!s.HasMember("lastStop")) return std::string("absent");
    return s["lastStop"].IsString() ? std::string(s["lastStop"].GetString()) : std::string("null");
  };
  SetState(&web, ssStopped, "", true);
  EXPECT_EQ(lastStop(), "absent");  // never launched
  web.LastExitCode = -777;
  SetLaunchStarting(&web, "web.exe");
  SetLaunchRunning(&web, 11);
  EXPECT_EQ(lastStop(), "null");
  SetLaunchEnded(&web, 0, {}, "stopped politely in 1.2 s");
  EXPECT_EQ(lastStop(), "stopped politely in 1.2 s");
  SetLaunchStarting(&web, "web.exe");
  SetLaunchEnded(&web, 3);  // a crash is no stop
  EXPECT_EQ(lastStop(), "stopped politely in 1.2 s");
  SetLaunchStarting(&web, "web.exe");
  SetLaunchEnded(&web, 255, {}, "killed after its 30 s grace period");
  EXPECT_EQ(lastStop(), "killed after its 30 s grace period");
  SetLastStop(&web, "the program had ended before its stop");
  EXPECT_EQ(lastStop(), "the program had ended before its stop");
}

// Definitions that only run start actions, and disabled ones, are no fault:
// the status line counts them apart and the files say what they are.
TEST(StatusFilesTest, DefinitionsWithoutAProgramAreCountedApart) {
  test::TTempFolder work;
  const std::string stateFile = work.File("run.state");
  TStateSupervisor sup(work, test::StateFileKey(stateFile));
  TSubService& web = sup.Add("web");
  web.Start = {"exec,start:web.exe"};
  TSubService& once = sup.Add("once");
  once.Run = "setup.exe";
  once.Start = {"sleep:1", "wait:setup.exe"};
  TSubService& never = sup.Add("never");  // a program that did not come up yet
  never.Run = "never.exe";                // started by its Run, with no Start list
  sup.Add("off", true).Start = {"start:off.exe"};
  EXPECT_EQ(sup.StatusSummary(), "2 not installed, 1 start actions only, 1 disabled");
  SetState(&web, ssRunning, "PID=1", true);
  SetState(&once, ssNotInstalled, "", true);
  EXPECT_EQ(sup.StatusSummary(), "1 not installed, 1 running, 1 start actions only, 1 disabled");
  // One whose start action failed is a fault again.
  SetState(&once, ssFailed, "ExitCode=1", true);
  EXPECT_EQ(sup.StatusSummary(), "1 not installed, 1 running, 1 failed, 1 disabled");

  rapidjson::Document doc = ParseJson(test::ReadFile(stateFile + ".json"));
  const auto& list = doc["subServices"];
  ASSERT_EQ(list.Size(), 4u);
  const bool keepAlive[] = {true, false, true, true};
  for (rapidjson::SizeType i = 0; i < list.Size(); ++i)
    EXPECT_EQ(list[i]["keepAlive"].GetBool(), keepAlive[i]) << list[i]["name"].GetString();
  const std::string prom = test::ReadFile(stateFile + ".prom");
  EXPECT_NE(prom.find("norvsvc_subservice_state{supervisor=\"" + sup.Settings().ServiceName +
                      "\",name=\"once\",state=\"Failed\",keep_alive=\"false\",disabled=\"false\"} 1\n"),
            std::string::npos)
      << prom;
  EXPECT_NE(prom.find("name=\"off\",state=\"NotInstalled\",keep_alive=\"true\",disabled=\"true\"} 1\n"),
            std::string::npos)
      << prom;
}

// A watch check in progress hides the state behind "Error" for its own
// sake; a change of another sub-service meanwhile writes the files, which
// must still show the hidden state.
TEST(StatusFilesTest, AWatchCheckInProgressNeverShowsInTheFiles) {
  test::TTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  server.SetSilent(true);  // the check waits for an answer that never comes
  test::TTempFolder work;
  const std::string stateFile = work.File("run.state");
  TStateSupervisor sup(work, test::StateFileKey(stateFile) + ", \"HttpTimeoutMS\": 20000");
  TSubService& web = sup.Add("web");
  web.Start = {"start:web.exe"};
  TSubService& db = sup.Add("db");
  SetState(&web, ssRunning, "PID=7", true);
  std::thread check([&] { sup.DoWatch(web, server.Url("/health")); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (web.State != ssErrorRetrievingState && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(web.State, ssErrorRetrievingState);
  SetState(&db, ssRunning, "PID=8", true);

  EXPECT_EQ(test::ReadFile(stateFile), EncodeSupervisorState({{{"web", ssRunning, "PID=7"}, {"db", ssRunning, "PID=8"}}}));
  const std::string page = test::ReadFile(stateFile + ".html");
  EXPECT_NE(page.find("<td>web</td><td>Running</td><td>PID=7</td>"), std::string::npos) << page;
  rapidjson::Document doc = ParseJson(test::ReadFile(stateFile + ".json"));
  EXPECT_STREQ(doc["subServices"][0]["state"].GetString(), "Running");
  EXPECT_STREQ(doc["subServices"][0]["message"].GetString(), "PID=7");
  const std::string prom = test::ReadFile(stateFile + ".prom");
  EXPECT_NE(prom.find("name=\"web\",state=\"Running\""), std::string::npos) << prom;
  EXPECT_EQ(prom.find("Error"), std::string::npos) << prom;
  EXPECT_EQ(sup.StatusSummary(), "2 running");

  server.Stop();  // the check fails at once, counted but not acted on yet
  check.join();
  EXPECT_EQ(web.State, ssRunning);
}

TEST(StatusFilesTest, TimesCarryTheLocalOffset) {
  // 2001-09-09 01:46:40 UTC; the offset must be what separates the local
  // fields from that instant.
  const std::time_t t = 1000000000;
  const std::string iso = Iso8601LocalText(t);
  ASSERT_EQ(iso.size(), 25u) << iso;
  EXPECT_EQ(iso.substr(0, 10) + " " + iso.substr(11, 8), LocalDateTimeText(t));
  const int sign = iso[19] == '-' ? -1 : 1;
  const int offset = sign * (std::atoi(iso.substr(20, 2).c_str()) * 60 + std::atoi(iso.substr(23, 2).c_str()));
  const int utcMinutes = 1 * 60 + 46;
  const int localMinutes = std::atoi(iso.substr(11, 2).c_str()) * 60 + std::atoi(iso.substr(14, 2).c_str());
  const int dayShift = std::atoi(iso.substr(8, 2).c_str()) - 9;  // -1, 0 or +1
  EXPECT_EQ(localMinutes - utcMinutes + dayShift * 24 * 60, offset) << iso;
}

TEST(StatusFilesTest, ValidUtf8ReplacesEveryMalformedSequence) {
  struct TCase {
    std::string In, Out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ValidUtf8(c.In), c.Out) << c.In;
    EXPECT_TRUE(IsValidUtf8(ValidUtf8(c.In)));
  }
}

// The metrics files read back by the reference parser of the format, which
// a textfile collector would use the same way: each sample printed as
// "type|name|labels|value", then the count of samples that two files share
// (a collector reading both would drop those).
std::string ParseMetrics(const test::TTempFolder& work, const std::vector<std::string>& files, int& code) {
  const std::string python = FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string script = work.File("read.py");
  test::WriteFile(script,
                  "import sys\n"
                  "from prometheus_client.parser import text_string_to_metric_families\n"
                  "seen, shared = set(), 0\n"
                  "for path in sys.argv[1:]:\n"
                  "    text = open(path, encoding='utf-8').read()\n"
                  "    for family in text_string_to_metric_families(text):\n"
                  "        for s in family.samples:\n"
                  "            labels = ','.join('%s=%r' % kv for kv in sorted(s.labels.items()))\n"
                  "            print('%s|%s|%s|%s' % (family.type, s.name, labels, s.value))\n"
                  "            key = (s.name, labels)\n"
                  "            shared += key in seen\n"
                  "            seen.add(key)\n"
                  "print('shared=%d' % shared)\n");
  std::string command = python + " \"" + script + "\"";
  for (const std::string& file : files) command += " \"" + file + "\"";
  return RunAndCapture(command, &code, nullptr, 60000, true, "", "", 0);
}

bool HasMetricsParser() {
  if (RunningOsFamily() != TOsFamily::Linux) return false;
  const std::string python = FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  int code = -1;
  RunAndCapture(python + " -c \"import prometheus_client.parser\"", &code, nullptr, 60000, true, "", "", 0);
  return code == 0;
}

TEST(StatusFilesTest, MetricsTextParsesWithEscapedLabels) {
  if (!HasMetricsParser())
    GTEST_SKIP() << "checked on Linux with python3's prometheus_client module (Debian: python3-prometheus-client)";
  TStatusScene scene("farm \"7\"\\");
  int code = -1;
  const std::string out = ParseMetrics(scene.Work, {scene.StateFile + ".prom"}, code);
  ASSERT_EQ(code, 0) << out;
  const std::string sup = "supervisor='farm \"7\"\\\\'";
  const std::string expected =
      "gauge|norvsvc_subservice_state|disabled='false',keep_alive='true',name='web \"1\"\\\\',state='Running'," + sup +
      "|1.0\n"
      "gauge|norvsvc_subservice_state|disabled='true',keep_alive='false',name='off',state='NotInstalled'," + sup +
      "|1.0\n"
      "gauge|norvsvc_subservice_state|disabled='false',keep_alive='false',name='odd\xEF\xBF\xBD',state='Paused'," +
      sup + "|1.0\n"
      "counter|norvsvc_subservice_restarts_total|name='web \"1\"\\\\'," + sup + "|1.0\n"
      "gauge|norvsvc_subservice_last_exit_code|name='web \"1\"\\\\'," + sup + "|3.0\n";
  EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
  EXPECT_NE(out.find("gauge|norvsvc_subservice_start_time_seconds|name='web \"1\"\\\\'," + sup + "|"), std::string::npos)
      << out;
  EXPECT_NE(out.find("gauge|norvsvc_supervisor_start_time_seconds|" + sup + "|" +
                     std::to_string(ProcessBeganUnixMs() / 1000) + ".0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("gauge|norvsvc_supervisor_pid|" + sup + "|" + std::to_string(CurrentProcessId()) + ".0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("gauge|norvsvc_status_written_time_seconds|" + sup + "|"), std::string::npos) << out;
}

// Two supervisors on one host, their files in one collector's folder: no
// sample of one is a sample of the other.
TEST(StatusFilesTest, TwoSupervisorsNeverShareASeries) {
  if (!HasMetricsParser())
    GTEST_SKIP() << "checked on Linux with python3's prometheus_client module (Debian: python3-prometheus-client)";
  TStatusScene farm("farm"), yard("yard");
  SetState(&farm.Sup.Add("broken"), ssFailed, "why", true);
  farm.Sup.SetSupervisorMessage("reload failed");
  yard.Sup.SetSupervisorMessage("reload failed");
  farm.Sup.FlushStateFiles();
  yard.Sup.FlushStateFiles();
  int code = -1;
  const std::string out = ParseMetrics(farm.Work, {farm.StateFile + ".prom", yard.StateFile + ".prom"}, code);
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("norvsvc_supervisor_problem|message='reload failed',supervisor='yard'|1.0"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nshared=0\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace norv
