/*
 * Checks TDaemonSettings. Its defaults come from the executable's name, and its properties keep a
 * fixed order, which is also the order of keys when saving. Settings are loaded from JSON or from
 * an INI section named after the executable, and saved back only after a change. The service
 * description is built from the display name and the executable's version. SetLog configures the
 * process log. DaemonLogTest saves and restores the global log configuration around each test, and
 * each test resets the log before its temp folder is deleted.
 */
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "daemon/daemon_settings.h"
#include "platform/exe_info.h"

namespace norv::test {
namespace {

TEST(DaemonSettingsTest, DefaultsAndKeyOrder) {
  TDaemonSettings s;
  EXPECT_FALSE(ExeName().empty());
  // Both names default to the executable's name, which is checked above to be non-empty.
  EXPECT_EQ(s.ServiceName, ExeName());
  EXPECT_EQ(s.ServiceDisplayName, ExeName());
  EXPECT_EQ(s.ServiceExecutable, "");
  EXPECT_EQ(s.Log, LogDefaultLevels);
  EXPECT_EQ(s.LogPath, "");
  EXPECT_EQ(s.LogRotateFileCount, 2);
  EXPECT_EQ(s.ServiceDependencies, "");
  EXPECT_FALSE(s.LogConfigured);
  std::vector<std::string_view> keys;
  // The order of Properties() is the order in which keys are written, as the saved INI and JSON
  // texts below show.
  for (const TPropInfo& p : s.Properties()) keys.push_back(p.Name);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"ServiceName", "ServiceDisplayName", "ServiceExecutable", "Log",
                                                 "LogPath", "LogRotateFileCount", "LogRotateEvery",
                                                 "LogKeepDays", "LogTo"}));
}

TEST(DaemonSettingsTest, EmptyOrMissingFileKeepsDefaults) {
  TTempFolder folder;
  WriteFile(folder.File("empty.json"), "");
  for (const char* name : {"empty.json", "missing.json"}) {
    TDaemonSettings s;
    // An empty file and a missing file both make loading return false and leave every default in
    // place.
    EXPECT_FALSE(s.LoadSettingsFile(folder.File(name), ExeName())) << name;
    EXPECT_EQ(s.ServiceName, ExeName());
    EXPECT_EQ(s.Log, LogDefaultLevels);
  }
}

TEST(DaemonSettingsTest, DisplayNameDoesNotFollowAServiceNameFromTheFile) {
  TTempFolder folder;
  // The key is lower case and followed by a comment, and the object ends with a trailing comma.
  // All three are accepted.
  WriteFile(folder.File("s.json"),
            "{\n"
            "\t\"servicename\": \"websup\", // renamed\n"
            "\t\"LogRotateFileCount\": 0,\n"
            "}\n");
  TDaemonSettings s;
  ASSERT_TRUE(s.LoadSettingsFile(folder.File("s.json"), ExeName()));
  EXPECT_EQ(s.ServiceName, "websup");
  // The display name was only defaulted from the executable, so a new service name from the file
  // does not change it.
  EXPECT_EQ(s.ServiceDisplayName, ExeName());
  // Zero is taken as written, not replaced by the default of 2.
  EXPECT_EQ(s.LogRotateFileCount, 0);
}

TEST(DaemonSettingsTest, LogLevelsFromTheFile) {
  struct TCase {
    const char* Value;
    TLogLevels Expected;
  };
  const TCase cases[] = {
      {"[\"*\"]", LogAllLevels},
      {"[\"Error\", \"llException\", \"Nope\"]", LogBit(llError) | LogBit(llException)},
      {"[]", 0},
  };
  for (const TCase& c : cases) {
    TTempFolder folder;
    WriteFile(folder.File("s.json"), std::string("{\"Log\": ") + c.Value + "}");
    TDaemonSettings s;
    ASSERT_TRUE(s.LoadSettingsFile(folder.File("s.json"), ExeName())) << c.Value;
    EXPECT_EQ(s.Log, c.Expected) << c.Value;
  }
}

TEST(DaemonSettingsTest, IniFileNamedAfterTheExecutable) {
  TTempFolder folder;
  std::string file = folder.File("s.ini");
  // The INI section must be named after the second argument, here the executable's name, and lines
  // end in CRLF.
  WriteFile(file, "[" + ExeName() + "]\r\nServiceName=inisvc\r\nLog=llError,llNewRun\r\nLogRotateFileCount=5\r\n");
  TDaemonSettings s;
  ASSERT_TRUE(s.LoadSettingsFile(file, ExeName()));
  EXPECT_EQ(s.ServiceName, "inisvc");
  EXPECT_EQ(s.Log, LogBit(llError) | LogBit(llNewRun));
  EXPECT_EQ(s.LogRotateFileCount, 5);
  s.LogPath = "logs";
  // Changing LogPath makes saving write the file. It is rewritten in the format it was read in
  // (INI) and lists every key in property order. Unset values stay empty, and Log is a comma list
  // of full level names.
  ASSERT_TRUE(s.SaveSettingsIfChanged());
  EXPECT_EQ(ReadFile(file), "[" + ExeName() +
                                "]\r\n"
                                "ServiceName=inisvc\r\n"
                                "ServiceDisplayName=" +
                                ExeName() +
                                "\r\n"
                                "ServiceExecutable=\r\n"
                                "Log=llError,llNewRun\r\n"
                                "LogPath=logs\r\n"
                                "LogRotateFileCount=5\r\n"
                                "LogRotateEvery=\r\n"
                                "LogKeepDays=0\r\n"
                                "LogTo=\r\n");
}

TEST(DaemonSettingsTest, SavedTextOfTheDefaults) {
  TDaemonSettings s;
  s.ServiceName = s.ServiceDisplayName = "svc";
  s.SettingsOptions = SfoBit(sfoNoEnumComments);
  // The expected Log array shows the default levels: seven, written with their full ll names in
  // this order.
  EXPECT_EQ(s.ToJsonText(),
            "{\r\n"
            "\t\"ServiceName\": \"svc\",\r\n"
            "\t\"ServiceDisplayName\": \"svc\",\r\n"
            "\t\"ServiceExecutable\": \"\",\r\n"
            "\t\"Log\": [\"llWarning\", \"llError\", \"llLastError\", \"llException\", \"llExceptionOS\", \"llNewRun\", "
            "\"llDomainError\"],\r\n"
            "\t\"LogPath\": \"\",\r\n"
            "\t\"LogRotateFileCount\": 2,\r\n"
            "\t\"LogRotateEvery\": \"\",\r\n"
            "\t\"LogKeepDays\": 0,\r\n"
            "\t\"LogTo\": \"\"\r\n"
            "}\r\n");
}

TEST(DaemonSettingsTest, DescriptionFromTheExecutableVersion) {
  TDaemonSettings s;
  s.ServiceDisplayName = "Web supervisor";
  const TFileVersion& v = ExeVersion();
  std::string expected = "Web supervisor";
  // The version and the company parts are each added only when the executable's version resource
  // provides them.
  if (v.HasNumbers()) expected += " " + v.Detailed();
  if (!v.CompanyName.empty()) expected += " - (c)" + std::to_string(v.BuildYear) + " " + v.CompanyName;
  EXPECT_EQ(s.DescribeService(), expected);
}

/// Restores the process log configuration after each test.
class DaemonLogTest : public testing::Test {
 protected:
  void SetUp() override { Saved_ = TLog::Config(); }
  void TearDown() override { TLog::Configure(Saved_); }

 private:
  TLogConfig Saved_;
};

TEST_F(DaemonLogTest, EmptyLogConfiguresNothing) {
  TLogConfig before = TLog::Config();
  TDaemonSettings s;
  // With no levels, SetLog leaves the process log untouched and LogConfigured false, even though
  // LogPath names a folder.
  s.Log = 0;
  s.LogPath = "elsewhere";
  s.SetLog("norvtest");
  EXPECT_FALSE(s.LogConfigured);
  EXPECT_EQ(TLog::Config().Folder, before.Folder);
  EXPECT_EQ(TLog::Config().FileBaseName, before.FileBaseName);
}

TEST_F(DaemonLogTest, RotationOrHighResolution) {
  struct TCase {
    std::int32_t Count;
    bool HighResolution;
  };
  // A count of 0 or -1 turns off rotation and selects high-resolution timing. A count of 5 rotates
  // files at 20480 KB.
  for (TCase c : {TCase{0, true}, TCase{-1, true}, TCase{5, false}}) {
    TTempFolder folder;
    TDaemonSettings s;
    s.Log = LogBit(llError) | LogBit(llTrace);
    s.LogPath = folder.Path();
    s.LogRotateFileCount = c.Count;
    s.SetLog("norvtest");
    EXPECT_TRUE(s.LogConfigured);
    TLogConfig config = TLog::Config();
    EXPECT_EQ(config.Folder, folder.Path());
    EXPECT_EQ(config.FileBaseName, "norvtest");
    EXPECT_EQ(config.Levels, s.Log);
    EXPECT_EQ(config.RotateFileCount, c.Count);
    EXPECT_EQ(config.HighResolution, c.HighResolution) << c.Count;
    if (c.Count > 0) {
      EXPECT_EQ(config.RotateSizeKB, 20480u);
    }
    // The % in the format is replaced by the next argument, so the file must contain "configured
    // with 5" for the last case.
    TLog::Log(llError, "configured with %", c.Count);
    // Closing flushes the log, so the file can be read right after.
    TLog::Close();
    EXPECT_NE(ReadFile(folder.File("norvtest.log")).find("configured with " + std::to_string(c.Count)),
              std::string::npos);
    TLog::Configure(TLogConfig{});  // release the folder before it goes
  }
}

// Configuration mistakes are warnings; in service mode the log is the only
// place they can be read.
TEST_F(DaemonLogTest, DefaultLevelsWriteWarnings) {
  TTempFolder folder;
  TDaemonSettings s;
  s.LogPath = folder.Path();
  s.SetLog("norvtest");
  // The default levels include llWarning but not llDebug, as the saved text above shows, so only
  // the first line may appear.
  TLog::Log(llWarning, "a configuration mistake");
  TLog::Log(llDebug, "a detail");
  TLog::Close();
  const std::string log = ReadFile(folder.File("norvtest.log"));
  EXPECT_NE(log.find("a configuration mistake"), std::string::npos) << log;
  EXPECT_EQ(log.find("a detail"), std::string::npos) << log;
  TLog::Configure(TLogConfig{});  // release the folder before it goes
}

}  // namespace
}  // namespace norv::test
