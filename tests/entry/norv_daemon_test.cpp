/*
 * Checks how TNorvDaemon sets itself up from a work folder. The constructor creates the work and
 * services folders and reads services/probe.settings there without ever writing it. It forces some
 * settings whatever the file says, and it resolves the definitions folder and the base folder. The
 * fixture builds each daemon with the name "probe" in a temporary work folder and closes the log
 * after each test. The last test loads definitions through GetServices and checks the two program
 * keys each one carries.
 */
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "entry/norv_daemon.h"
#include "supervisor/service_set.h"
#include "base/exceptions.h"
#include "platform/exe_info.h"
#include "base/log.h"
#include "platform/paths.h"

namespace norv {
namespace {

// A path as a JSON string body (Windows paths hold backslashes).
std::string JsonEscaped(const std::string& path) {
  // Puts a backslash before each backslash or quote, so C:\d becomes C:\\d.
  std::string text;
  for (char c : path) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return text;
}

class NorvDaemonTest : public ::testing::Test {
 protected:
  void TearDown() override { TLog::Close(); }  // the log file lives in the temporary folder

  std::string Work() const { return Temp.File("work"); }
  std::string SettingsFile() const { return JoinPath({Work(), "services", "probe.settings"}, false); }
  std::unique_ptr<TNorvDaemon> Make(const std::string& baseFolder = "", const std::string& config = "") const {
    // The arguments are the config path, the name "probe", the work folder, an empty fourth
    // argument and the base folder. An empty base folder leaves NorvBaseDir at the executable's
    // folder.
    return std::make_unique<TNorvDaemon>(config, "probe", Work(), "", baseFolder);
  }

  test::TTempFolder Temp;
};

TEST_F(NorvDaemonTest, FoldersAndFixedSettings) {
  test::WriteFile(SettingsFile(),
                  "{ \"ServiceName\": \"probe-svc\", \"ServiceExecutable\": \"elsewhere\", \"Folder\": \"defs\",\n"
                  "  \"CommandFile\": \"cmd\" }");
  auto daemon = Make();
  EXPECT_EQ(daemon->WorkFolder(), IncludeTrailingDelimiter(Work()));
  EXPECT_TRUE(DirectoryExists(JoinPath({Work(), "services"}, false)));
  EXPECT_EQ(daemon->SettingsFileName(), SettingsFile());
  EXPECT_EQ(daemon->Settings().ServiceName, "probe-svc");
  // With no log path in the file, logs go to the work folder.
  EXPECT_EQ(daemon->Settings().LogPath, daemon->WorkFolder());
  // The registered command is always this executable, quoted.
  EXPECT_EQ(daemon->Settings().ServiceExecutable, "\"" + ExeFileName() + "\"");
  // A relative definitions folder sits beside the executable, and so does
  // the command file named within it.
  const std::string defs = JoinPath({ExeFolder(), "defs"}, true);
  EXPECT_EQ(daemon->SupervisorSettings().Folder, defs);
  EXPECT_EQ(daemon->SupervisorSettings().CommandFile, defs + "cmd");
  // No base folder was passed, so the executable's folder is used.
  EXPECT_EQ(daemon->NorvBaseDir, ExeFolder());
}

TEST_F(NorvDaemonTest, AbsoluteFolderIsKeptAndTheBaseFolderIsTaken) {
  const std::string defs = Temp.File("definitions");
  test::WriteFile(SettingsFile(), "{ \"Folder\": \"" + JsonEscaped(defs) + "\" }");
  auto daemon = Make(Temp.Path());
  // An absolute Folder is kept as written, plus a trailing delimiter; the base folder argument is
  // taken unchanged.
  EXPECT_EQ(daemon->SupervisorSettings().Folder, IncludeTrailingDelimiter(defs));
  EXPECT_EQ(daemon->NorvBaseDir, Temp.Path());
}

TEST_F(NorvDaemonTest, ConfigParameterDoesNotMoveTheSettingsFile) {
  test::WriteFile(Temp.File("other.settings"), "{ \"ServiceName\": \"from-config\" }");
  auto daemon = Make("", Temp.File("other.settings"));
  EXPECT_EQ(daemon->SettingsFileName(), SettingsFile());
  // The config path is not read for these settings, so ServiceName falls back to ExeName().
  EXPECT_EQ(daemon->Settings().ServiceName, ExeName());  // the default, not the config file's
}

TEST_F(NorvDaemonTest, SettingsFileIsNeverWritten) {
  // Building and destroying a daemon must leave no settings file behind when none existed.
  Make().reset();
  EXPECT_FALSE(FileExists(SettingsFile()));
}

TEST_F(NorvDaemonTest, WorkFolderThatCannotBeCreatedRaises) {
  // A plain file where the work folder belongs makes the constructor throw.
  test::WriteFile(Work(), "a file where the work folder belongs");
  try {
    Make();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    // rfind from position 0 only tests that the message starts with this text.
    EXPECT_EQ(e.Message().rfind("EnsureDirectoryExists(", 0), 0u) << e.Message();
  }
}

TEST_F(NorvDaemonTest, DefinitionsCarryTheProgramsTwoKeys) {
  const std::string defs = Temp.File("defs");
  test::WriteFile(SettingsFile(), "{ \"Folder\": \"" + JsonEscaped(defs) + "\" }");
  // The key is spelled "norvbasedir" in lower case, yet it still fills NorvBaseDir.
  test::WriteFile(JoinPath({defs, "web.service"}, false),
                  "{ \"Name\": \"web\", \"Level\": 1, \"ConfigFilename\": \"web.conf\", \"norvbasedir\": \"R\" }");
  auto daemon = Make();
  TSubServiceSet set;
  // GetServices returns how many definitions it loaded into the set.
  ASSERT_EQ(GetServices(set, *daemon), 1);
  // The cast fails unless the set holds the daemon's own service type, which carries the two extra
  // keys.
  auto* web = dynamic_cast<TNorvDaemonService*>(set.Services.front().get());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->ConfigFilename, "web.conf");
  EXPECT_EQ(web->NorvBaseDir, "R");
  // Published, so a definition's texts can name them.
  EXPECT_EQ(daemon->ExpandEntry(web, "%configfilename% in %NorvBaseDir%", false), "web.conf in R");
}

}  // namespace
}  // namespace norv
