/*
 * Exercises the supervisor's placeholder expander, where %name% is replaced by a definition key
 * (any case), a NORV. supervisor value or setting, or a system folder, and %% gives one percent
 * sign. The fixture builds one definition "web" and sends most calls through ExpandEntry without
 * quote stripping. ExpandCommandLine, ExpandSettingPath and a subclass that overrides Expand cover
 * the other entries. Errors are checked through the message SupervisorError returns: unknown
 * names, recursion, the limits on depth, placeholder count and text size, and long names shortened
 * in messages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "supervisor_fixture.h"
#include "platform/exe_info.h"
#include "platform/system_info.h"

namespace norv {
namespace {

using test::SupervisorError;
using test::TTempFolder;
using test::TTestSupervisor;

class ExpandTest : public ::testing::Test {
 protected:
  // The settings text sets ServiceName, which %NORV.ServiceName% later returns as "norvtest".
  ExpandTest() : Sup(Work, "\"ServiceName\": \"norvtest\"") {
    Web.Name = "web";
    Web.Level = 10;
    Web.Run = "web.exe";
    Web.OS = osLinux;
    // With these two option bits set, %StartOptions% expands to 5 in DefinitionKeysAsText.
    Web.StartOptions = SoBit(soReplaceEnv) | SoBit(soRedirectLogRotateCompress);
    Web.Start = {"start"};
  }
  // The definition may be null to test names with no definition; false leaves surrounding quotes
  // in place.
  std::string X(std::string_view text, const TSubService* d) { return Sup.ExpandEntry(d, text, false); }
  std::string X(std::string_view text) { return X(text, &Web); }

  TTempFolder Work;
  TTestSupervisor Sup;
  TSubService Web;
};

TEST_F(ExpandTest, PercentSigns) {
  struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"", ""},           {"plain", "plain"}, {"50%%", "50%"},  {"100%", "100%"},        {"%%%", "%%"},
      {"%", "%"},         {"%%%%", "%%"},     {"a%%b%%c", "a%b%c"}, {"%%Name%%", "%Name%"}, {"%Name", "%Name"},
      {"%Name%%", "web%"},
  };
  // A % with no partner stays as it is, so "100%" is unchanged and "%%%" gives "%%": the first
  // pair becomes one %, and the last % is kept. "%Name%%" expands Name to web and keeps the
  // trailing %.
  for (const auto& c : cases) EXPECT_EQ(X(c.In), c.Out) << c.In;
}

// A program's command line: what the supervisor knows is expanded, any
// other %...% stays for the program ("%%" is still one '%').
TEST_F(ExpandTest, CommandLineKeepsUnknownPlaceholders) {
  struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"nginx -c %Name%.conf", "nginx -c web.conf"},
      {"cmd /c echo %PATH%", "cmd /c echo %PATH%"},
      {"date +%Y%m%d", "date +%Y%m%d"},
      {"50% of %Name%", "50% of web"},
      {"%PATH%%Name%", "%PATH%web"},
      {"date +%Y-%m-%d %H:%M", "date +%Y-%m-%d %H:%M"},
      {"%NORV.Smtp% %NORV.NoSuchSetting%", "%NORV.Smtp% %NORV.NoSuchSetting%"},
      {"%NORV.ServiceName%", "norvtest"},
      {"100%% %", "100% %"},
  };
  // In "%PATH%%Name%" the unknown PATH is kept whole and scanning resumes at the next %, so Name
  // still expands; "100%% %" turns the pair into one % and keeps the lone one.
  for (const auto& c : cases) EXPECT_EQ(Sup.ExpandCommandLine(&Web, c.In), c.Out) << c.In;
  // Everywhere else an unknown name is an error, as before.
  EXPECT_EQ(SupervisorError([&] { X("%PATH%"); }), "Expand: unknown %PATH%");
}

TEST_F(ExpandTest, DefinitionKeysAsText) {
  struct {
    const char* In;
    std::string Out;
  } cases[] = {
      {"%Name%-%Level%", "web-10"},
      {"%name%", "web"},
      {"%NAME%", "web"},
      {"a%Description%b", "ab"},
      {"%Disabled%", "0"},
      {"%OS%", std::to_string(int(osLinux))},
      {"%StartOptions%", "5"},
      {"%Start%|%AbortExitCodes%|%Watch%|%StartEnv%|%Stop%", "||||"},
      {"%RetryStableSec%", "60"},
      {"[%Run% %Name%]", "[web.exe web]"},
  };
  // Empty string and array keys give empty text, booleans 0 or 1, and enums their ordinal;
  // RetryStableSec shows its default of 60 because the fixture never sets it.
  for (const auto& c : cases) EXPECT_EQ(X(c.In), c.Out) << c.In;
}

TEST_F(ExpandTest, SupervisorValuesAndSettings) {
  // Both the NORV. prefix and the name after it match regardless of case.
  EXPECT_EQ(X("%NORV.base%"), ExeFolder());
  EXPECT_EQ(X("%norv.BASE%"), ExeFolder());
  EXPECT_EQ(X("%NORV.ServiceName%"), "norvtest");
  EXPECT_EQ(X("%NORV.Folder%"), Sup.SupervisorSettings().Folder);
  EXPECT_EQ(X("%NORV.HttpTimeoutMS%"), "200");
  EXPECT_EQ(X("<%NORV.params%>"), "<>");
  Sup.Params = "p";
  EXPECT_EQ(X("%NORV.Params%"), "p");
  // The value follows the clock, so only the length of twelve and the digits are checked.
  for (const char* name : {"%NORV.now%", "%NORV.utc%"}) {
    std::string digits = X(name);
    ASSERT_EQ(digits.size(), 12u) << name;
    for (char c : digits) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << digits;
  }
}

TEST_F(ExpandTest, SystemFoldersAreNotExpandedAgain) {
  std::string temp = SystemFolder(TSystemFolder::Temp);
  // A folder name works with or without the sp prefix and with no definition; its path is inserted
  // as is and not scanned again.
  EXPECT_EQ(X("%Temp%logs"), temp + "logs");
  EXPECT_EQ(X("%spTemp%"), temp);
  EXPECT_EQ(X("%TEMP%", nullptr), temp);
  EXPECT_EQ(X("%CommonData%"), SystemFolder(TSystemFolder::CommonData));
  EXPECT_EQ(X("%spUserData%"), SystemFolder(TSystemFolder::UserData));
  EXPECT_EQ(X("%CommonDocuments%"), SystemFolder(TSystemFolder::CommonDocuments));
  EXPECT_EQ(X("%UserDocuments%"), SystemFolder(TSystemFolder::UserDocuments));
  EXPECT_EQ(X("%Log%"), SystemFolder(TSystemFolder::Log));
}

TEST_F(ExpandTest, ValuesAreExpandedAgain) {
  Web.Description = "%Name% at %Level%";
  Web.Notify = "[%Description%]";
  // Notify holds %Description%, whose own %Name% and %Level% are expanded in turn, a chain two
  // levels deep.
  EXPECT_EQ(X("%Notify%"), "[web at 10]");
  // The inserted text is not scanned again at the same level.
  Web.Description = "%%Name%%";
  // "%%Name%%" becomes "%Name%" at its own level, and that result is inserted verbatim.
  EXPECT_EQ(X("%Description%"), "%Name%");
}

TEST_F(ExpandTest, UnknownNames) {
  EXPECT_EQ(SupervisorError([&] { X("%Nothing%"); }), "Expand: unknown %Nothing%");
  EXPECT_EQ(SupervisorError([&] { X("%NORV.Nothing%"); }), "Expand: unknown %Nothing%");
  // An empty name after NORV. is reported as unknown with an empty name.
  EXPECT_EQ(SupervisorError([&] { X("%NORV.%"); }), "Expand: unknown %%");
  // With no definition, definition keys such as Name are unknown.
  EXPECT_EQ(SupervisorError([&] { X("a %Name% b", nullptr); }), "Expand: unknown %Name%");
  // Spaces are part of the name, so any text between two percent signs is looked up.
  EXPECT_EQ(SupervisorError([&] { X("% x %"); }), "Expand: unknown % x %");
  // The SMTP setting carries a password: it is no placeholder value.
  EXPECT_EQ(SupervisorError([&] { X("%NORV.Smtp%"); }), "Expand: unknown %Smtp%");
  EXPECT_EQ(X("%NORV.SmtpFrom%"), "");
}

// A refused expansion of a huge text says so in one readable line.
TEST_F(ExpandTest, HugeNamesAreShortenedInTheMessage) {
  // The name is 1 + 2^20 = 1048577 bytes and is reported as its first 200 bytes, a marker and its
  // byte count.
  const std::string huge = "x" + std::string(1 << 20, 'y');
  const std::string shown = "x" + std::string(199, 'y') + "\xE2\x80\xA6 (1048577 bytes)";
  EXPECT_EQ(SupervisorError([&] { X("a%" + huge + "%b"); }), "Expand: unknown %" + shown + "%");
  EXPECT_EQ(SupervisorError([&] { X("%NORV." + huge + "%"); }), "Expand: unknown %" + shown + "%");
  Web.Description = "%Description%";
  // The recursion message names only the key, not its value.
  EXPECT_EQ(SupervisorError([&] { X("%Description%"); }), "Expand: infinite recursion within %Description%");
  // A name of 200 bytes is shown whole; a UTF-8 character is never cut.
  const std::string exact(200, 'z');
  EXPECT_EQ(SupervisorError([&] { X("%" + exact + "%"); }), "Expand: unknown %" + exact + "%");
  // 199 'a' plus two 2-byte characters is 203 bytes; a cut at 200 would split the first accented
  // character, so the shown part stops at 199 bytes.
  const std::string accents = std::string(199, 'a') + "\xC3\xA9\xC3\xA9";
  EXPECT_EQ(SupervisorError([&] { X("%" + accents + "%"); }),
            "Expand: unknown %" + std::string(199, 'a') + "\xE2\x80\xA6 (203 bytes)%");
}

TEST_F(ExpandTest, RecursionIsAnError) {
  Web.Description = "x%Description%";
  // A self reference that comes after other text still recurses.
  EXPECT_EQ(SupervisorError([&] { X("%Description%"); }), "Expand: infinite recursion within %Description%");
  Web.Description = "%Notify%";
  Web.Notify = "%Description%";
  // The message names Notify, the key entered from the outer text, not the key where the loop
  // closes.
  EXPECT_EQ(SupervisorError([&] { X("a%Notify%b"); }), "Expand: infinite recursion within %Notify%");
  // Each entry starts from depth 0 again.
  Web.Notify = "n";
  EXPECT_EQ(X("%Description%"), "n");
}

TEST_F(ExpandTest, DepthLimitIsFifty) {
  // A chain through an overridden Expand that counts how deep it goes.
  struct TDeep : TTestSupervisor {
    using TTestSupervisor::TTestSupervisor;
    int Deepest = 0;
    // Every nested expansion passes through this virtual Expand with its TExpansion, so recording
    // Depth here gives the deepest level reached.
    std::string Expand(const TSubService* d, std::string_view text, TExpansion& x) override {
      Deepest = std::max<int>(Deepest, x.Depth);
      return TTestSupervisor::Expand(d, text, x);
    }
  };
  TTempFolder work;
  TDeep sup(work);
  Web.Description = "%Description%";
  EXPECT_EQ(SupervisorError([&] { sup.ExpandEntry(&Web, "%Description%", false); }),
            "Expand: infinite recursion within %Description%");
  // The self-referencing Description is expanded down to depth 50 before the recursion error is
  // raised.
  EXPECT_EQ(sup.Deepest, 50);
}

TEST_F(ExpandTest, QuotesAreStrippedOnRequest) {
  // With stripping on, one pair of enclosing double quotes is removed; a lone quote, or a quote at
  // only one end, stays.
  EXPECT_EQ(Sup.ExpandEntry(&Web, "\"%Name%\"", true), "web");
  EXPECT_EQ(Sup.ExpandEntry(&Web, "\"%Name%\"", false), "\"web\"");
  EXPECT_EQ(Sup.ExpandEntry(&Web, "\"\"", true), "");
  EXPECT_EQ(Sup.ExpandEntry(&Web, "\"", true), "\"");
  EXPECT_EQ(Sup.ExpandEntry(&Web, "\"a", true), "\"a");
}

TEST_F(ExpandTest, ExponentialNestingIsCut) {
  // Each key names the next one 8 times: 8^5 placeholders, far below the
  // depth limit, would take long and produce nothing.
  std::string eight;
  // The keys are cleared first so the chain below is built from empty values.
  Web.Description = Web.Notify = Web.Run = Web.StartWorkDir = Web.RedirectLogFile = "";
  auto times8 = [](const char* key) {
    std::string s;
    for (int i = 0; i < 8; ++i) s += std::string("%") + key + "%";
    return s;
  };
  Web.Description = times8("Notify");
  Web.Notify = times8("Run");
  Web.Run = times8("StartWorkDir");
  Web.StartWorkDir = times8("RedirectLogFile");
  Web.RedirectLogFile = times8("Name");
  Web.Name = "";
  // Each Description leads to 8^5 = 32768 Name placeholders, so four give 131072, beyond the
  // 100000 limit, while the depth stays at six.
  std::string error = SupervisorError([&] { X("%Description%%Description%%Description%%Description%"); });
  EXPECT_EQ(error.rfind("Expand: more than 100000 placeholders within %", 0), 0u) << error;
  // Growth of the text is cut too.
  Web.Name = std::string(100000, 'n');
  Web.RedirectLogFile = times8("Name");
  error = SupervisorError([&] { X("%Description%"); });
  EXPECT_EQ(error.rfind("Expand: text longer than 1048576 bytes within %", 0), 0u) << error;
}

TEST_F(ExpandTest, SettingPathUsesNoDefinition) {
  // Setting paths expand with no definition, so only supervisor values and folders resolve.
  EXPECT_EQ(Sup.ExpandSettingPath("%NORV.base%x"), ExeFolder() + "x");
  EXPECT_EQ(SupervisorError([&] { Sup.ExpandSettingPath("%Name%"); }), "Expand: unknown %Name%");
}

TEST_F(ExpandTest, ConcurrentExpansionsKeepTheirOwnDepth) {
  TSubService deep;
  deep.Name = "deep";
  deep.Description = "%Description%";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Even threads expand plain keys and odd threads hit recursion, 300 times each; any wrong
    // result would show that depth or other state leaks between concurrent calls.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (t % 2 == 0) {
          if (X("%Name%-%Level%") != "web-10") ++wrong;
        } else if (SupervisorError([&] { Sup.ExpandEntry(&deep, "%Description%", false); }) !=
                   "Expand: infinite recursion within %Description%") {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace norv
