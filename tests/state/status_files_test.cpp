// The JSON status and the metrics text: the facts of every definition, in
// formats that stay readable whatever bytes names and messages hold.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstdlib>
#include <ctime>
#include <regex>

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
  TStateSupervisor Sup{Work, test::StateFileKey(StateFile) + ", \"ServiceName\": \"farm\""};

  TStatusScene() {
    TSubService& web = Sup.Add("web \"1\"\\", false, 10);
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

  const auto& list = doc["subServices"].GetArray();
  ASSERT_EQ(list.Size(), 3u);
  const auto& web = list[0];
  EXPECT_STREQ(web["name"].GetString(), "web \"1\"\\");
  EXPECT_EQ(web["level"].GetInt(), 10);
  EXPECT_FALSE(web["disabled"].GetBool());
  EXPECT_STREQ(web["state"].GetString(), "Running");
  EXPECT_STREQ(web["message"].GetString(), "web.exe, PID=4242");
  EXPECT_EQ(web["pid"].GetUint(), 4242u);
  EXPECT_EQ(web["restarts"].GetUint(), 1u);
  EXPECT_EQ(web["lastExitCode"].GetInt(), 3);
  EXPECT_TRUE(std::regex_match(std::string(web["started"].GetString()), iso));
  (void)before;

  const auto& off = list[1];
  EXPECT_TRUE(off["disabled"].GetBool());
  EXPECT_STREQ(off["state"].GetString(), "NotInstalled");
  EXPECT_FALSE(off.HasMember("pid"));  // never launched: no runner facts

  const auto& odd = list[2];
  EXPECT_STREQ(odd["name"].GetString(), "odd\xEF\xBF\xBD");
  const std::string message = odd["message"].GetString();
  // Whole, not cut at 80; the line end was escaped when the state was set.
  EXPECT_EQ(message, "cut \xEF\xBF\xBD\xEF\xBF\xBD here <&>\\n" + std::string(100, 'z'));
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

// The metrics text read back by the reference parser of the format, which
// a textfile collector would use the same way.
TEST(StatusFilesTest, MetricsTextParsesWithEscapedLabels) {
  if (RunningOsFamily() != TOsFamily::Linux) GTEST_SKIP() << "the format's parser is checked on the Linux side";
  const std::string python = FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  int code = -1;
  RunAndCapture(python + " -c \"import prometheus_client.parser\"", &code, nullptr, 60000, true, "", "", 0);
  if (code != 0) GTEST_SKIP() << "python3 with the prometheus_client module is missing (Debian: python3-prometheus-client)";

  TStatusScene scene;
  const std::string script = scene.Work.File("read.py");
  test::WriteFile(script,
                  "import sys\n"
                  "from prometheus_client.parser import text_string_to_metric_families\n"
                  "text = open(sys.argv[1], encoding='utf-8').read()\n"
                  "for family in text_string_to_metric_families(text):\n"
                  "    for s in family.samples:\n"
                  "        labels = ','.join('%s=%r' % kv for kv in sorted(s.labels.items()))\n"
                  "        print('%s|%s|%s|%s' % (family.type, s.name, labels, s.value))\n");
  const std::string out =
      RunAndCapture(python + " \"" + script + "\" \"" + scene.StateFile + ".prom\"", &code, nullptr, 60000, true, "", "", 0);
  ASSERT_EQ(code, 0) << out;
  const std::string expected =
      "gauge|norvsvc_subservice_state|name='web \"1\"\\\\',state='Running'|1.0\n"
      "gauge|norvsvc_subservice_state|name='off',state='NotInstalled'|1.0\n"
      "gauge|norvsvc_subservice_state|name='odd\xEF\xBF\xBD',state='Paused'|1.0\n"
      "counter|norvsvc_subservice_restarts_total|name='web \"1\"\\\\'|1.0\n"
      "gauge|norvsvc_subservice_last_exit_code|name='web \"1\"\\\\'|3.0\n";
  EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
  EXPECT_NE(out.find("gauge|norvsvc_subservice_start_time_seconds|name='web \"1\"\\\\'|"), std::string::npos) << out;
}

}  // namespace
}  // namespace norv
