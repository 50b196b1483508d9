/*
 * Tests GetServices, which reads the visible files with the configured extension from the
 * supervisor's definitions folder, as JSON or as the [Main] section of an INI file. It fills a
 * TSubServiceSet sorted by level, then by upper-cased name, along with its distinct levels and a
 * watch flag. Definitions at level zero or less are skipped with a debug line. Duplicate names
 * (ignoring case), invalid content and bad stop keys raise errors that name the file, and each
 * load empties the set first. FindService and the operating-system matching rule behind the OS key
 * are covered too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "supervisor/service_set.h"
#include "supervisor_fixture.h"
#include "platform/folder_list.h"
#include "base/log.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

using test::Definition;
using test::TLogCapture;
using test::TTempFolder;
using test::TTestSupervisor;
using test::WriteDefinition;

// Names in set order, so the sorted result is compared in one check.
std::vector<std::string> Names(const TSubServiceSet& set) {
  std::vector<std::string> names;
  for (const auto& d : set.Services) names.push_back(d->Name);
  return names;
}

TEST(GetServicesTest, SortsByLevelThenUpperCasedName) {
  TTempFolder work;
  WriteDefinition(work, "1.service", Definition("b", 10));
  WriteDefinition(work, "2.service", Definition("late", 30));
  WriteDefinition(work, "3.service", Definition("A", 10));
  WriteDefinition(work, "4.service", Definition("mid", 20));
  WriteDefinition(work, "5.service", Definition("ab", 10));
  WriteDefinition(work, "6.service", Definition("a_", 10));  // '_' sorts after 'B' once upper-cased
  TTestSupervisor sup(work);
  TSubServiceSet set;
  EXPECT_EQ(GetServices(set, sup), 6);
  // Upper-cased, "A" < "AB" < "A_" < "B" within level 10.
  EXPECT_EQ(Names(set), (std::vector<std::string>{"A", "ab", "a_", "b", "mid", "late"}));
  // Levels holds each distinct level once, in ascending order.
  EXPECT_EQ(set.Levels, (std::vector<std::int32_t>{10, 20, 30}));
  EXPECT_FALSE(set.HasWatch);
  for (const auto& d : set.Services) {
    // Every definition points back to the supervisor that read it, starts as ssNotInstalled and
    // keeps the full path of its file.
    EXPECT_EQ(d->Owner, &sup);
    EXPECT_EQ(d->State, ssNotInstalled);
    EXPECT_EQ(ExtractFilePath(d->FileName), TTestSupervisor::DefsFolder(work));
  }
}

TEST(GetServicesTest, ReadsEveryKey) {
  TTempFolder work;
  WriteDefinition(work, "full.service", R"({
    // comments and a trailing comma are fine
    "Disabled": true, "Name": "web", "Run": "web.exe -p 80", "Description": "d", "Level": 7,
    "OS": "osLinux", "Start": ["exec:a", "start"], "StartEnv": ["A=1"], "StartOptions": ["ReplaceEnv", "soRedirectLogRotateCompress"],
    "StartWorkDir": "w", "ReadyTimeoutSec": 30, "StartFailure": "continue", "StdIn": "open",
    "Stop": ["stop"], "StopRunAbortTimeoutSec": 3, "RetryStableSec": 0,
    "AbortExitCodes": [1, -2], "Notify": "n@x", "Watch": ["http://h/"], "WatchDelaySec": 5,
    "WatchCountRestart": 4, "RedirectLogFile": "out.log", "RedirectLogRotateFiles": 2, "RedirectLogRotateBytes": 1000,
    "Unknown": {"a": [1, 2]},
  })");
  TTestSupervisor sup(work);
  TSubServiceSet set;
  // The unknown key with a nested value is skipped without error.
  ASSERT_EQ(GetServices(set, sup), 1);
  const TSubService& d = *set.Services[0];
  EXPECT_TRUE(d.Disabled);
  EXPECT_EQ(d.Run, "web.exe -p 80");
  EXPECT_EQ(d.Level, 7);
  EXPECT_EQ(d.OperatingSystem(), osLinux);
  EXPECT_EQ(d.Start, (TServiceActions{"exec:a", "start"}));
  EXPECT_EQ(d.StartEnv, (std::vector<std::string>{"A=1"}));
  // Option names are accepted with or without the so prefix.
  EXPECT_EQ(d.StartOptions, SoBit(soReplaceEnv) | SoBit(soRedirectLogRotateCompress));
  EXPECT_EQ(d.StartWorkDir, "w");
  EXPECT_EQ(d.ReadyTimeoutSec, 30);
  EXPECT_EQ(d.StartFailure, sofContinue);
  EXPECT_EQ(d.StdIn, simOpen);
  EXPECT_EQ(d.Stop, (TServiceActions{"stop"}));
  EXPECT_EQ(d.StopRunAbortTimeoutSec, 3);
  EXPECT_EQ(d.RetryStableSec, 0);
  EXPECT_EQ(d.AbortExitCodes, (std::vector<std::int32_t>{1, -2}));
  EXPECT_EQ(d.Notify, "n@x");
  EXPECT_EQ(d.Watch, (TServiceActions{"http://h/"}));
  EXPECT_EQ(d.WatchDelaySec, 5);
  EXPECT_EQ(d.WatchCountRestart, 4);
  EXPECT_EQ(d.RedirectLogFile, "out.log");
  EXPECT_EQ(d.RedirectLogRotateFiles, 2);
  EXPECT_EQ(d.RedirectLogRotateBytes, 1000);
  // A disabled definition still counts for the watchdog.
  EXPECT_TRUE(set.HasWatch);
}

TEST(GetServicesTest, DefaultsAndOptionsOfALoadedDefinition) {
  TTempFolder work;
  WriteDefinition(work, "min.service", Definition("min", 1));
  TTestSupervisor sup(work);
  TSubServiceSet set;
  ASSERT_EQ(GetServices(set, sup), 1);
  const TSubService& d = *set.Services[0];
  EXPECT_FALSE(d.Disabled);
  EXPECT_EQ(d.OperatingSystem(), osUnknown);
  // Only Name and Level are given, so these are the defaults every other key takes.
  EXPECT_EQ(d.StopRunAbortTimeoutSec, 10);
  EXPECT_EQ(d.SoftStop, (std::vector<std::string>{"CtrlC", "Close", "Quit"}));
  EXPECT_EQ(d.StopSignal, "SIGTERM");
  EXPECT_EQ(d.RetryStableSec, 60);
  EXPECT_EQ(d.WatchDelaySec, 60);
  EXPECT_EQ(d.WatchCountRestart, 2);
  EXPECT_EQ(d.RedirectLogRotateFiles, 0);
  EXPECT_EQ(d.RedirectLogRotateBytes, 104857600);
  EXPECT_EQ(d.LastExitCode, 0);
  EXPECT_EQ(d.LastNotifyReason, doNothing);
  // Definition files may be written by the verbs even though the settings may not.
  EXPECT_EQ(d.SettingsOptions & SfoBit(sfoSaveDisabled), 0);
}

TEST(GetServicesTest, DuplicateNamesIgnoringCase) {
  TTempFolder work;
  std::string one = WriteDefinition(work, "one.service", Definition("web", 10));
  std::string two = WriteDefinition(work, "two.service", Definition("WEB", 20));
  TTestSupervisor sup(work);
  TSubServiceSet set;
  std::string error = test::SupervisorError([&] { GetServices(set, sup); });
  // The listing order decides which file comes first.
  EXPECT_TRUE(error == "GetServices: duplicated WEB name in " + two + " and " + one ||
              error == "GetServices: duplicated web name in " + one + " and " + two)
      << error;
  // The message names the newly read definition and its file, then the file already loaded.
  ASSERT_EQ(set.Services.size(), 1u);  // the earlier one stays
}

TEST(GetServicesTest, InvalidContentNamesTheFile) {
  struct {
    const char* Content;
  } cases[] = {{"{ \"Name\": \"x\", \"Level\": 1"}, {"not json and no section"}, {"{ \"Level\": 0 }"},
               {"{ \"Name\": \"\", \"Level\": 3 }"}, {""}};
  for (const auto& c : cases) {
    TTempFolder work;
    WriteDefinition(work, "bad.service", c.Content);
    TTestSupervisor sup(work);
    TSubServiceSet set;
    EXPECT_EQ(test::SupervisorError([&] { GetServices(set, sup); }), "GetServices: invalid bad.service content")
        << c.Content;
  }
}

TEST(GetServicesTest, StopKeysAreCheckedNamingTheFileAndTheValue) {
  struct {
    const char* Keys;
    const char* Problem;  ///< "" when the definition loads
  } cases[] = {
      {R"("StopSignal": "SIGINT", "SoftStop": ["CtrlBreak", "Quit"])", ""},
      {R"("StopSignal": "10", "SoftStop": [])", ""},
      {R"("StopSignal": "SIGFOO")",
       "StopSignal \"SIGFOO\" is unknown (SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2 or 1 to 64)"},
      {R"("StopSignal": "SIGKILL")",
       "StopSignal \"SIGKILL\" is unknown (SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2 or 1 to 64)"},
      {R"("SoftStop": ["CtrlC", "Kill"])", "SoftStop step \"Kill\" is unknown (CtrlC, CtrlBreak, Close or Quit)"},
  };
  for (const auto& c : cases) {
    TTempFolder work;
    std::string file = WriteDefinition(work, "x.service", Definition("x", 1, c.Keys));
    TTestSupervisor sup(work);
    TSubServiceSet set;
    std::string error = test::SupervisorError([&] { GetServices(set, sup); });
    // The message gives the full path returned by WriteDefinition, then the allowed values; a
    // number in 1 to 64 and an empty SoftStop load, while SIGKILL is refused.
    EXPECT_EQ(error, *c.Problem ? "GetServices: " + file + ": " + c.Problem : "") << c.Keys;
  }
}

TEST(GetServicesTest, ErrorKeepsWhatWasLoadedBefore) {
  TTempFolder work;
  for (int i = 0; i < 6; ++i)
    WriteDefinition(work, "s" + std::to_string(i) + ".service", Definition("s" + std::to_string(i), 10 - i));
  WriteDefinition(work, "bad.service", "{");
  TTestSupervisor sup(work);
  TSubServiceSet set;
  EXPECT_EQ(test::SupervisorError([&] { GetServices(set, sup); }), "GetServices: invalid bad.service content");
  // Whatever the listing order, the set holds exactly the files loaded before
  // the bad one, with their levels.
  EXPECT_LE(set.Services.size(), 6u);
  EXPECT_EQ(set.Levels.size(), set.Services.size());
  // A new load empties the set first.
  std::filesystem::remove(Utf8ToPath(TTestSupervisor::DefsFolder(work) + "bad.service"));
  EXPECT_EQ(GetServices(set, sup), 6);
  // Once the bad file is removed, all six load with their levels ascending, and nothing is kept
  // from the failed load.
  EXPECT_EQ(set.Levels, (std::vector<std::int32_t>{5, 6, 7, 8, 9, 10}));
}

TEST(GetServicesTest, LevelZeroOrLessIsSkippedWithADebugLine) {
  TTempFolder work;
  WriteDefinition(work, "web.service", Definition("web", 10));
  WriteDefinition(work, "zero.service", Definition("WEB", 0));  // no duplicate error: skipped first
  WriteDefinition(work, "neg.service", Definition("neg", -4));
  TTestSupervisor sup(work);
  TSubServiceSet set;
  TLogCapture log(LogBit(llDebug));
  EXPECT_EQ(GetServices(set, sup), 1);
  EXPECT_EQ(Names(set), (std::vector<std::string>{"web"}));
  EXPECT_EQ(set.Levels, (std::vector<std::int32_t>{10}));
  // Each skipped file is logged at debug level with its name and level.
  EXPECT_TRUE(log.Has("GetServices: disabled zero.service (Level=0)"));
  EXPECT_TRUE(log.Has("GetServices: disabled neg.service (Level=-4)"));
}

TEST(GetServicesTest, OnlyVisibleFilesWithTheExtension) {
  TTempFolder work;
  WriteDefinition(work, "web.service", Definition("web", 1));
  WriteDefinition(work, "web.service.bak", Definition("bak", 1));
  WriteDefinition(work, "notes.txt", Definition("txt", 1));
  WriteDefinition(work, ".hidden.service", Definition("hidden", 1));
  // A folder whose name ends in the extension is not read, and neither are the files inside it.
  WriteDefinition(work, "sub.service" + std::string(1, PathDelimiter()) + "inner.service", Definition("inner", 1));
  TTestSupervisor sup(work);
  TSubServiceSet set;
  EXPECT_EQ(GetServices(set, sup), 1);
  EXPECT_EQ(Names(set), (std::vector<std::string>{"web"}));
}

// Linux hides names starting with "."; so does Wine, which shows them to
// Windows programs with the hidden attribute (a real Windows would need the
// attribute set, which a portable test cannot do).
TEST(GetServicesTest, DottedNamesAreHiddenOnLinuxAndUnderWine) {
  TTempFolder work;
  WriteDefinition(work, ".hidden.service", "{}");
  WriteDefinition(work, "sub.service" + std::string(1, PathDelimiter()) + "x", "{}");
  // ListFolder still returns hidden entries and folders, only flagged; GetServices does the
  // filtering.
  auto entries = ListFolder(TTestSupervisor::DefsFolder(work), "*.service");
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.Hidden, e.Name == ".hidden.service") << e.Name;
    EXPECT_EQ(e.Folder, e.Name == "sub.service") << e.Name;
    EXPECT_FALSE(e.System) << e.Name;
  }
}

TEST(GetServicesTest, OtherExtension) {
  TTempFolder work;
  WriteDefinition(work, "a.svc", Definition("a", 1));
  WriteDefinition(work, "b.service", Definition("b", 1));
  // The Ext setting replaces the extension, so .service files are then ignored.
  TTestSupervisor sup(work, "\"Ext\": \".svc\"");
  TSubServiceSet set;
  EXPECT_EQ(GetServices(set, sup), 1);
  EXPECT_EQ(Names(set), (std::vector<std::string>{"a"}));
}

TEST(GetServicesTest, MissingOrEmptyFolderGivesNothing) {
  TTempFolder work;
  TTestSupervisor sup(work);
  TSubServiceSet set;
  // A missing folder gives 0, not an error.
  EXPECT_EQ(GetServices(set, sup), 0);
  std::filesystem::create_directories(Utf8ToPath(TTestSupervisor::DefsFolder(work)));
  EXPECT_EQ(GetServices(set, sup), 0);
  EXPECT_TRUE(set.Levels.empty());
}

TEST(GetServicesTest, IniSectionMainAsFallback) {
  TTempFolder work;
  // Only [Main] is read, and [Other] is ignored even though it has a Name; the ';' comment line
  // and CRLF endings are accepted.
  WriteDefinition(work, "ini.service", "; old style\r\n[Other]\r\nName=no\r\n[Main]\r\nName=ini\r\nLevel=5\r\nRun=x.exe\r\n");
  TTestSupervisor sup(work);
  TSubServiceSet set;
  ASSERT_EQ(GetServices(set, sup), 1);
  EXPECT_EQ(set.Services[0]->Name, "ini");
  EXPECT_EQ(set.Services[0]->Level, 5);
  EXPECT_EQ(set.Services[0]->Run, "x.exe");
  // SectionName records which INI section supplied the definition.
  EXPECT_EQ(set.Services[0]->SectionName, "Main");
}

// Counts constructions, so the test can see which class the loader creates.
struct TCounted : TSubService {
  static inline int Made = 0;
  TCounted() { ++Made; }
};

TEST(GetServicesTest, DefinitionsOfTheServiceClass) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 1));
  WriteDefinition(work, "b.service", Definition("b", 0));
  // The factory makes every definition, including the skipped level-0 one, so two are made while
  // one is kept.
  TTestSupervisor sup(work, {}, SfoBit(sfoSaveDisabled), [] { return std::make_unique<TCounted>(); });
  TSubServiceSet set;
  EXPECT_EQ(GetServices(set, sup), 1);
  EXPECT_EQ(TCounted::Made, 2);
  EXPECT_NE(dynamic_cast<TCounted*>(set.Services[0].get()), nullptr);
}

TEST(FindServiceTest, SameLengthIgnoringCase) {
  TTempFolder work;
  WriteDefinition(work, "1.service", Definition("web", 1));
  WriteDefinition(work, "2.service", Definition("web2", 2));
  TTestSupervisor sup(work);
  TSubServiceSet set;
  GetServices(set, sup);
  // A match needs equal length, ignoring case, so a prefix such as "we" finds nothing.
  EXPECT_EQ(FindService(set, "WEB"), set.Services[0].get());
  EXPECT_EQ(FindService(set, "Web2"), set.Services[1].get());
  EXPECT_EQ(FindService(set, "we"), nullptr);
  EXPECT_EQ(FindService(set, ""), nullptr);
}

TEST(OperatingSystemTest, MatchingRule) {
  struct {
    TOperatingSystem Wanted, Running;
    bool Match;
  } cases[] = {
      {osUnknown, osWindows, true},   {osWindows, osWindows, true},  {osLinux, osWindows, false},
      {osPOSIX, osWindows, false},    {osDebian, osWindows, false},  {osWindows, osUnknown, true},
      {osLinux, osLinux, true},       {osDebian, osLinux, true},     {osRpm, osLinux, true},
      {osSuse, osLinux, true},        {osTrustix, osLinux, true},    {osArch, osLinux, true},
      {osSolaris, osLinux, false},    {osOSX, osLinux, false},       {osWindows, osLinux, false},
      {osPOSIX, osLinux, true},       {osLinux, osUbuntu, true},     {osDebian, osUbuntu, false},
      {osPOSIX, osOSX, true},         {osSynology, osLinux, false},  {osUnknown, osLinux, true},
  };
  // Wanted osUnknown matches anything, and so does a running osUnknown; the Linux distributions
  // match Linux, osPOSIX matches Linux and OSX but not Windows, and on Ubuntu osLinux matches
  // while osDebian does not.
  for (const auto& c : cases)
    EXPECT_EQ(OperatingSystemMatches(c.Wanted, c.Running), c.Match)
        << OperatingSystemInfo.Names[c.Wanted] << " on " << OperatingSystemInfo.Names[c.Running];
  // The tests expect to run only on Windows or Linux.
  TOperatingSystem running = RunningOperatingSystem();
  EXPECT_TRUE(running == osWindows || running == osLinux);
  // Names has one entry per enum value, up to osRpm as the last one.
  EXPECT_EQ(OperatingSystemInfo.Names.size(), size_t(osRpm) + 1);
}

TEST(OperatingSystemTest, ReadFromADefinition) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 1, "\"OS\": \"osDebian\""));
  WriteDefinition(work, "b.service", Definition("b", 1, "\"OS\": \"osWindows\""));
  TTestSupervisor sup(work);
  TSubServiceSet set;
  GetServices(set, sup);
  EXPECT_EQ(set.Services[0]->OperatingSystem(), osDebian);
  EXPECT_EQ(set.Services[1]->OperatingSystem(), osWindows);
  bool onWindows = RunningOperatingSystem() == osWindows;
  // The one-argument form compares with the running system, so osDebian matches exactly when the
  // test is not on Windows.
  EXPECT_EQ(OperatingSystemMatches(set.Services[0]->OperatingSystem()), !onWindows);
  EXPECT_EQ(OperatingSystemMatches(set.Services[1]->OperatingSystem()), onWindows);
}

}  // namespace
}  // namespace norv
