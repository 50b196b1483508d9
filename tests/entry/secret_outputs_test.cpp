// Secrets stay secret: values planted in environment files and arguments a
// definition hides appear in none of the files the supervisor writes, at
// every log level, nor in the notifications it sends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/test_http_server.h"
#include "common/test_support.h"
#include "daemon/json_settings_writer.h"
#include "program_copy.h"
#include "platform/paths.h"

namespace norv {
namespace {

// Each planted value is a distinct string that no other output could hold by chance, so finding it
// anywhere means it leaked: the first is a plain TOKEN line, the second an export with a quoted
// value, the third a line that is not NAME=VALUE, the fourth an argument of a definition that
// hides its arguments.
constexpr const char* kFileSecret = "PlantedFileSecret4711";
constexpr const char* kQuotedSecret = "PlantedQuotedSecret0815";
constexpr const char* kBrokenSecret = "PlantedBrokenLineSecret42";
constexpr const char* kArgumentSecret = "PlantedArgumentSecret99";

class SecretOutputsTest : public test::TProgramCopyTest {
 protected:
  std::string Services() const { return JoinPath({Temp.Path(), "services"}, true); }
  std::string Child(const std::string& args) const {
    return "\"" + test::HelperProgram("norvchild") + "\" " + args;
  }
  // Every secret absent from `text`, which is named `what` in failures.
  static void ExpectNoSecret(const std::string& what, const std::string& text) {
    // All four secrets are checked in every output, so a leak from any source into any file, log,
    // notification or console text fails the test.
    for (const char* secret : {kFileSecret, kQuotedSecret, kBrokenSecret, kArgumentSecret})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << what << ":\n" << text;
  }
};

TEST_F(SecretOutputsTest, PlantedSecretsAppearInNoOutput) {
  test::TTestHttpServer hook;
  ASSERT_NE(hook.Port(), 0);
  hook.Answer("/hook", 200);
  const std::string notes = Temp.File("notes.txt");
  const std::string stateFile = Temp.File("farm.state");
  // Notifications go both to the notes file and to the local hook, whose URL carries the message
  // placeholders, so a secret inside a message would also show in the request heads checked at the
  // end.
  const std::string notify = notes + "," + hook.Url("/hook") + "?what=%what%&msg=%urimsg%&raw=%msg%";
  // Logging every category and naming a state file make the supervisor write as much as it can,
  // which widens what the secrets must stay out of.
  test::WriteFile(JoinPath({WorkPath, "services", "norvsvc.settings"}, false),
                  "{ \"Log\": [\"*\"], \"StateFile\": " + JsonQuoted(stateFile) + " }");
  const std::string envFile = Temp.File("vault.env");
  test::WriteFile(envFile, std::string("TOKEN=") + kFileSecret + "\nexport QUOTED=\"" + kQuotedSecret + "\"\n");
  const std::string badFile = Temp.File("broken.env");
  // The secret is the whole second line, so the error about that line must name the file and line
  // number without quoting its text.
  test::WriteFile(badFile, std::string("A=1\n") + kBrokenSecret + "\n");
  // Exits at once and is relaunched: exit and retry notifications.
  test::WriteFile(Services() + "vault.service",
                  "{ \"Name\": \"vault\", \"Level\": 10, \"Run\": " + JsonQuoted(Child("exit 3")) +
                      ", \"RetryStableSec\": 1, \"EnvironmentFile\": " + JsonQuoted(envFile) +
                      ", \"Notify\": " + JsonQuoted(notify) + " }");
  test::WriteFile(Services() + "broken.service",
                  "{ \"Name\": \"broken\", \"Level\": 10, \"Run\": " + JsonQuoted(Child("sleep 60000")) +
                      ", \"EnvironmentFile\": [" + JsonQuoted(badFile) + "], \"Notify\": " + JsonQuoted(notify) +
                      " }");
  test::WriteFile(Services() + "hidden.service",
                  "{ \"Name\": \"hidden\", \"Level\": 10, \"Run\": " +
                      JsonQuoted(Child(std::string("args ") + kArgumentSecret)) +
                      ", \"HideArguments\": true, \"RetryStableSec\": 1, \"Notify\": " + JsonQuoted(notify) + " }");

  // StartConsole returns only once the console prompt is shown, so the services are being launched
  // from here on.
  StartConsole("/console");
  // A few exits and relaunches, each notified; the status files are read
  // while they exist (the state file goes with the stop).
  std::vector<std::string> statusFiles = {stateFile, stateFile + ".html", stateFile + ".json", stateFile + ".prom"};
  // Each slot keeps the last non-empty read of its file, because the state file is removed when
  // the supervisor stops.
  std::vector<std::string> seen(statusFiles.size());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    for (std::size_t i = 0; i < statusFiles.size(); ++i) {
      std::string content = test::ReadFile(statusFiles[i]);
      if (!content.empty()) seen[i] = content;
    }
    const std::string noted = test::ReadFile(notes);
    // The loop ends once both relaunching services have been noted, the hook has had two requests
    // and the first two status files were seen; otherwise it gives up after 30 s and lets the
    // checks below fail.
    if (noted.find("vault") != std::string::npos && noted.find("hidden") != std::string::npos &&
        hook.Requests().size() >= 2 && !seen[0].empty() && !seen[1].empty())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Stopping the console joins its thread, after which ConsoleRun holds its whole output.
  QuitConsole();

  const std::string log = test::ReadFile(JoinPath({WorkPath, "norvsvc.log"}, false));
  const std::string noted = test::ReadFile(notes);
  // This proves the broken file was actually read and reported, so the absence of its secret below
  // means something.
  ASSERT_NE(log.find("EnvironmentFile " + badFile + " line 2: not NAME=VALUE"), std::string::npos)
      << "the broken file is named: " << log;
  EXPECT_NE(noted.find("vault"), std::string::npos) << noted;
  EXPECT_NE(noted.find("hidden"), std::string::npos) << noted;
  EXPECT_FALSE(hook.Requests().empty());
  for (std::size_t i = 0; i < statusFiles.size(); ++i) {
    EXPECT_FALSE(seen[i].empty()) << statusFiles[i] << " was never written";
    ExpectNoSecret(statusFiles[i], seen[i]);
    ExpectNoSecret(statusFiles[i] + " after the stop", test::ReadFile(statusFiles[i]));
  }
  ExpectNoSecret("the log", log);
  ExpectNoSecret("the notification file", noted);
  for (const std::string& head : hook.Heads()) ExpectNoSecret("a notification URL", head);
  ExpectNoSecret("the console", ConsoleRun.Output);
  // A separate /list run after the stop is one more output that must not show a secret.
  ExpectNoSecret("/list", Run("/list").Output);
}

}  // namespace
}  // namespace norv
