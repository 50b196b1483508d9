// The supervisor's verbs that change or count definition files: /new,
// /enable, /disable and /settings, on a real definitions folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/exe_info.h"
#include "platform/os_family.h"
#include "platform/paths.h"
#include "state/state_fixture.h"
#include "supervisor/supervisor_verbs.h"

namespace norv {
namespace {

using test::TTestSupervisor;

// Each case feeds one word to MatchSupervisorVerb: case is ignored, and a word may run past a verb
// ("listing", "RESUMEX"). A word that stops short of every verb ("lis", "re", "s") gives no verb,
// and so do words like "run", "state" and the empty word.
TEST(SupervisorVerbsTest, WordsAreTriedInListOrderByTheirStart) {
  using V = TSupervisorVerb;
  // A typed word and the verb it must give, or std::nullopt when no verb may match.
  struct TCase {
    const char* Word;
    std::optional<V> Verb;
  } cases[] = {
      {"list", V::List},         {"LIST", V::List},       {"listing", V::List},     {"settings", V::Settings},
      {"New", V::New},           {"retry", V::Retry},     {"resume", V::Resume},    {"RESUMEX", V::Resume},
      {"disable", V::Disable},   {"enable", V::Enable},   {"lis", std::nullopt},    {"re", std::nullopt},
      {"run", std::nullopt},     {"s", std::nullopt},     {"state", std::nullopt},  {"", std::nullopt},
  };
  // The word is streamed into the failure message, so a failing case names itself.
  for (const TCase& c : cases) EXPECT_EQ(MatchSupervisorVerb(c.Word), c.Verb) << c.Word;
}

TEST(SupervisorVerbsTest, HelpListsEveryVerb) {
  test::TTempFolder work;
  TTestSupervisor sup(work);
  const std::string help = sup.CustomVerbsHelp();
  // rfind at position 0 only tests for a prefix: it returns 0 exactly when the help begins with
  // the first four verbs in this order.
  EXPECT_EQ(help.rfind("/list /settings /new /retry", 0), 0u) << help;
  // Padding with spaces and turning line breaks into spaces lets each verb be found as a whole "
  // /word " token, whether it opens, closes or sits inside a line.
  std::string words = " " + help + " ";
  std::replace(words.begin(), words.end(), '\n', ' ');
  for (const char* word :
       {"list", "settings", "new", "retry", "resume", "enable", "disable", "reload", "restart", "halt", "launch"}) {
    // Each verb the help must name is also one the matcher accepts, so the help and the matcher
    // are checked against the same list.
    EXPECT_TRUE(MatchSupervisorVerb(word).has_value()) << word;
    EXPECT_NE(words.find(std::string(" /") + word + " "), std::string::npos) << word << " in " << help;
  }
}

// Cases trace SanitizeFileBase. Spaces, quotes, hash, star and control characters are dropped.
// Other punctuation, dots and both slashes each become "_", so "../../etc/passwd" gives
// "______etc_passwd". "2nd", the empty name and a name holding non-ASCII bytes all give "service",
// while a leading "_" is kept.
TEST(SupervisorVerbsTest, FileBasesAreSafeIdentifiers) {
  struct TCase {
    const char* Name;
    const char* Base;
  } cases[] = {
      {"My App.beta", "MyApp_beta"}, {"2nd", "service"},          {"web", "web"},
      {"a&b+c-d.e/f@g[h\\i]j", "a_b_c_d_e_f_g_h_i_j"},            {"\"quoted\" #1 'x'*", "quoted1x"},
      {"../../etc/passwd", "______etc_passwd"}, {"..\\win", "___win"},     {"tab\there\x01", "tabhere"},
      {"", "service"},               {"caf\xC3\xA9", "service"},  {"_under", "_under"},
  };
  for (const TCase& c : cases) EXPECT_EQ(SanitizeFileBase(c.Name), c.Base) << c.Name;
}

// Gives each test a fresh work folder, plus helpers to build supervisors on it and to catch the
// error text a verb raises.
class VerbFolderTest : public ::testing::Test {
 protected:
  // Tests append file names straight to this path, so it ends with a separator.
  std::string Defs() const { return TTestSupervisor::DefsFolder(Work); }
  // A program that exists, as a user would type it: without its extension on Windows.
  std::string Program() const {
    std::string path = test::HelperProgram("norvchild");
    // On Windows the extension is cut, so /new has to find the program from the bare name, as it
    // would when a user types it.
    if (RunningOsFamily() == TOsFamily::Windows) path.resize(path.size() - ExtractFileExt(path).size());
    return path;
  }
  // Each call builds a new supervisor that reads the folder afresh; tests call it again after a
  // verb has rewritten files.
  std::unique_ptr<TTestSupervisor> Make() { return std::make_unique<TTestSupervisor>(Work); }
  std::string Error(const std::vector<std::string>& parameters) {
    auto sup = Make();
    // The verb name is the first parameter without its slash, e.g. "/enable" gives "enable", so
    // parameters must not be empty.
    return test::SupervisorError([&] { sup->RunCustomVerb(parameters[0].substr(1), parameters); });
  }

  test::TTempFolder Work;
};

TEST_F(VerbFolderTest, NewWritesADisabledDefinitionAndNeverReplacesOne) {
  auto sup = Make();
  // " web " is trimmed to "web", and "80 80" holds a space, so it is stored quoted in the Run line
  // checked below.
  sup->RunCustomVerb("new", {"/new", " web ", Program(), "--port", "80 80"});
  EXPECT_EQ(sup->Settings().ServiceName, "web");  // the first definition of the folder names the service

  TSubServiceSet set;
  // GetServices returns how many definitions it loaded.
  ASSERT_EQ(GetServices(set, *sup), 1);
  const TSubService& web = *set.Services[0];
  EXPECT_EQ(web.FileName, Defs() + "web.service");
  // A new definition starts disabled, at level 10.
  EXPECT_TRUE(web.Disabled);
  EXPECT_EQ(web.Name, "web");
  EXPECT_EQ(web.Level, 10);
  std::string program = test::HelperProgram("norvchild");
  // The program path is quoted only when it holds a space, so the expected Run line matches either
  // way.
  if (program.find(' ') != std::string::npos) program = "\"" + program + "\"";
  EXPECT_EQ(web.Run, program + " --port \"80 80\"");

  // Bases already taken by other files get -1, -2, ...
  // (files of level 0, which are not loaded)
  test::WriteFile(Defs() + "x_y.service", test::Definition("old", 0));
  // Level-0 files are not loaded, so the name "x.y" is still free, yet its bases x_y and x_y-1 are
  // already taken by files.
  test::WriteFile(Defs() + "x_y-1.service", test::Definition("older", 0));
  sup = Make();
  // Setting a service name first shows that /new leaves it alone when the folder already held
  // files.
  sup->Settings().ServiceName = "keep";
  sup->RunCustomVerb("new", {"/new", "x.y", Program()});
  // x.y sanitizes to x_y, and the first free suffix after -1 is -2.
  EXPECT_TRUE(FileExists(Defs() + "x_y-2.service"));
  EXPECT_EQ(sup->Settings().ServiceName, "keep");  // the folder was not empty
  // The older file is unchanged: /new writes only to a free base.
  EXPECT_EQ(test::ReadFile(Defs() + "x_y.service"), test::Definition("old", 0));
}

TEST_F(VerbFolderTest, NewFailsWhenEveryFileBaseIsTaken) {
  // Files of level 0 are not loaded, so the name is free but every base is taken.
  const auto file = [&](int i) { return Defs() + "busy" + (i ? "-" + std::to_string(i) : "") + ".service"; };
  // Writes busy.service and busy-1 to busy-100, 101 files in all, each at level 0, so the name is
  // free but no suffix is left.
  for (int i = 0; i <= 100; ++i) test::WriteFile(file(i), test::Definition("old" + std::to_string(i), 0));
  // The error names the whole range that was tried and the folder it was tried in.
  EXPECT_EQ(Error({"/new", "busy", Program()}),
            "/new busy: busy.service and busy-1.service to busy-100.service all exist in " + Defs());
  // After the failure each file still holds exactly what was written to it.
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(test::ReadFile(file(i)), test::Definition("old" + std::to_string(i), 0));
}

TEST_F(VerbFolderTest, NewRefusesBadInputWithItsMessage) {
  test::WriteFile(Defs() + "web.service", test::Definition("Web", 10));
  const std::string exe = ExeName();
  struct TCase {
    std::vector<std::string> Parameters;
    std::string Error;
  } cases[] = {
      {{"/new", "web"}, "Syntax is " + exe + " /new \"<servicename>\" \"<executable>\" [<params>]"},
      {{"/new", "  ", Program()}, "/new: invalid servicename \"\""},
      {{"/new", "WEB", Program()}, "/new: duplicated servicename \"WEB\""},
      {{"/new", "db", Work.File("nothing-here")}, "/new db: missing application \"" + Work.File("nothing-here") +
                                                    (RunningOsFamily() == TOsFamily::Windows ? ".exe" : "") + "\""},
      // A folder is no program (Windows: the name without extension gets ".exe" first).
      {{"/new", "db", Work.Path()}, "/new db: missing application \"" +
                                        ExpandFileName(Work.Path() + (RunningOsFamily() == TOsFamily::Windows ? ".exe" : "")) + "\""},
  };
  // The parameter count tells the cases apart in a failure message.
  for (const TCase& c : cases) EXPECT_EQ(Error(c.Parameters), c.Error) << c.Parameters.size();
  EXPECT_EQ(test::ReadFile(Defs() + "web.service"), test::Definition("Web", 10));
}

TEST_F(VerbFolderTest, EnableAndDisableRoundTrip) {
  // The file starts disabled, so the first /enable must rewrite it.
  const std::string original = test::Definition("web", 10, "\"Disabled\": true");
  test::WriteFile(Defs() + "web.service", original);
  // Each check builds a new supervisor and rereads the folder, so it sees only what the verb wrote
  // to disk.
  const auto disabled = [&] {
    TSubServiceSet set;
    auto sup = Make();
    GetServices(set, *sup);
    return FindService(set, "web")->Disabled;
  };
  // The name matches "web" without regard to case; the disable below also shows that surrounding
  // spaces are trimmed.
  Make()->RunCustomVerb("enable", {"/enable", "WEB"});
  EXPECT_FALSE(disabled());
  Make()->RunCustomVerb("enable", {"/enable", "web"});  // already enabled: the file stays
  EXPECT_FALSE(disabled());
  Make()->RunCustomVerb("disable", {"/disable", " web "});
  EXPECT_TRUE(disabled());

  const std::string exe = ExeName();
  // Without a service name each verb reports its own syntax line.
  EXPECT_EQ(Error({"/disable"}), "Syntax is " + exe + " /disable \"<servicename>\"");
  EXPECT_EQ(Error({"/enable"}), "Syntax is " + exe + " /enable \"<servicename>\"");
  EXPECT_EQ(Error({"/enable", "nope"}), "/enable: unknown service \"nope\"");
}

// The password is asked for only once the definition can take it.
TEST_F(VerbFolderTest, PasswordNeedsADefinitionWithAUser) {
  test::WriteFile(Defs() + "web.service", test::Definition("web", 10));
  // The checks run in order: a missing name, then an unknown name, then a known service whose
  // definition has no User.
  EXPECT_EQ(Error({"/password"}), "Syntax is " + ExeName() + " /password \"<servicename>\"");
  EXPECT_EQ(Error({"/password", "nope"}), "/password: unknown service \"nope\"");
  EXPECT_EQ(Error({"/password", "web"}), "/password: \"web\" has no User");
}

// The form a file was read in is the form it is written in: an INI
// definition keeps its [Main] section, and loads again after each change.
TEST_F(VerbFolderTest, IniDefinitionRoundTripsThroughDisableAndEnable) {
  const std::string file = Defs() + "web.service";
  // The hand-written INI has a leading comment, CRLF line ends and a list value, so a rewrite has
  // to keep all of them readable.
  test::WriteFile(file, "; written by hand\r\n[Main]\r\nName=web\r\nLevel=10\r\nRun=web --port 80\r\n"
                        "AbortExitCodes=3,4\r\n");
  // Rereads the folder, checks that Level, Run and AbortExitCodes survived each rewrite, and
  // returns whether web is disabled (false if it was not found).
  const auto load = [&] {
    TSubServiceSet set;
    auto sup = Make();
    EXPECT_EQ(GetServices(set, *sup), 1) << test::ReadFile(file);
    TSubService* web = FindService(set, "web");
    EXPECT_NE(web, nullptr) << test::ReadFile(file);
    if (web) {
      EXPECT_EQ(web->Level, 10);
      EXPECT_EQ(web->Run, "web --port 80");
      EXPECT_EQ(web->AbortExitCodes, (std::vector<std::int32_t>{3, 4}));
    }
    return web && web->Disabled;
  };
  Make()->RunCustomVerb("disable", {"/disable", "web"});
  // After the rewrite the file still starts with "[Main]" and a CRLF, so it is still INI.
  EXPECT_EQ(test::ReadFile(file).rfind("[Main]\r\n", 0), 0u) << test::ReadFile(file);
  EXPECT_TRUE(load());
  Make()->RunCustomVerb("enable", {"/enable", "web"});
  EXPECT_EQ(test::ReadFile(file).rfind("[Main]\r\n", 0), 0u) << test::ReadFile(file);
  EXPECT_FALSE(load());
}

// With a settings file written as INI, JSON definitions stay JSON and new
// ones are JSON: each loads again.
TEST_F(VerbFolderTest, IniSettingsLeaveDefinitionsReadable) {
  // An INI settings file whose Folder points at the definitions folder.
  const std::string settingsFolder = TTestSupervisor::SettingsFolder(Work);
  test::WriteFile(settingsFolder + "ini.settings", "[ini]\r\nLog=\r\nFolder=" + Defs() + "\r\n");
  const auto make = [&] {
    // Built directly, not through TTestSupervisor, so that it reads ini.settings; each call gives
    // a supervisor that rereads the files.
    return std::make_unique<TSupervisor>(nullptr, "ini", Work.Path(), settingsFolder, Work.Path(), ".settings", "ini",
                                         SfoBit(sfoSaveDisabled));
  };
  // Guards the premise: unless sfoWriteIni was set by reading the settings, the checks below would
  // not exercise INI settings.
  ASSERT_TRUE(make()->Settings().SettingsOptions & SfoBit(sfoWriteIni)) << "the settings were not read as INI";
  const std::string file = Defs() + "web.service";
  test::WriteFile(file, test::Definition("web", 10));
  make()->RunCustomVerb("disable", {"/disable", "web"});
  // The disabled definition still starts with "{", so it stays JSON even though the settings are
  // INI.
  EXPECT_EQ(test::ReadFile(file).rfind("{", 0), 0u) << test::ReadFile(file);
  // A definition written by /new is JSON as well.
  make()->RunCustomVerb("new", {"/new", "db", Program()});
  EXPECT_EQ(test::ReadFile(Defs() + "db.service").rfind("{", 0), 0u) << test::ReadFile(Defs() + "db.service");

  TSubServiceSet set;
  auto sup = make();
  // Both rewritten files load again, and db starts disabled like any new definition.
  ASSERT_EQ(GetServices(set, *sup), 2);
  EXPECT_TRUE(FindService(set, "web")->Disabled);
  EXPECT_TRUE(FindService(set, "db")->Disabled);
  // The same supervisor enables web, and GetServices refills the set so that the change is seen.
  sup->RunCustomVerb("enable", {"/enable", "web"});
  ASSERT_EQ(GetServices(set, *sup), 2);
  EXPECT_FALSE(FindService(set, "web")->Disabled);
}

// Two files share the Name "same", which makes loading fail. Each verb that loads the definitions
// stops with that error, whatever its other parameters.
TEST_F(VerbFolderTest, DefinitionErrorsEndTheVerbs) {
  test::WriteFile(Defs() + "a.service", test::Definition("same", 10));
  test::WriteFile(Defs() + "b.service", test::Definition("same", 10));
  for (const char* verb : {"/settings", "/enable", "/new"}) {
    std::string error = Error({verb, "same", Program()});
    EXPECT_NE(error.find("GetServices: duplicated same name in "), std::string::npos) << verb << ": " << error;
  }
}

}  // namespace
}  // namespace norv
