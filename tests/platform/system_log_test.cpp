// The system's log: the journal on Linux, the event log on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/utf8_path.h"
#include "common/system_log_listener.h"
#include "common/test_support.h"
#include "daemon/daemon_settings.h"
#include "execution/system_output.h"
#include "platform/system_log.h"

namespace norv {
namespace {

// Restores the process log and takes the sink away after each test.
class SystemLogTest : public ::testing::Test {
 protected:
  // The process log is global, so its configuration is saved here and restored after each test.
  void SetUp() override { Saved_ = TLog::Config(); }
  void TearDown() override {
    // Removing the sink means no later log line reaches a callback that captured locals of a
    // finished test.
    TLog::SetSystemSink(0, nullptr);
    // The sub-service is set per thread, and this clears the one the main thread may have set.
    TLog::SetThreadSubService("");
    TLog::Configure(Saved_);
  }
  test::TTempFolder Temp;

 private:
  TLogConfig Saved_;
};

TEST_F(SystemLogTest, JournalFieldsOfALine) {
  struct TCase {
    TLogLevel Level;
    const char* SubService;
    const char* Priority;
    const char* LevelName;
  } cases[] = {
      {llError, "", "3", "Error"},          {llException, "web", "3", "Exception"},
      {llWarning, "web", "4", "Warning"},   {llNewRun, "", "5", "NewRun"},
      {llInfo, "", "6", "Info"},            {llDebug, "db", "7", "Debug"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.LevelName);
    const std::vector<std::string> fields =
        JournalFields("norvsvc", {c.Level, "the text", "=run web", c.SubService});
    // The fields are compared as a whole vector, so their order matters. The priorities follow the
    // table above: Error and Exception 3, Warning 4, NewRun 5, Info 6, Debug 7.
    std::vector<std::string> expected{"MESSAGE=the text", std::string("PRIORITY=") + c.Priority,
                                      "SYSLOG_IDENTIFIER=norvsvc", std::string("NORV_LEVEL=") + c.LevelName,
                                      "NORV_THREAD==run web"};
    // NORV_SUBSERVICE is only added when the entry has a sub-service.
    if (*c.SubService) expected.push_back(std::string("NORV_SUBSERVICE=") + c.SubService);
    EXPECT_EQ(fields, expected);
  }
}

TEST_F(SystemLogTest, LogToIsRead) {
  struct TCase {
    const char* Text;
    bool ServiceMode;
    bool Valid, File, System;
  } cases[] = {
      {"", true, true, true, true},          {"", false, true, true, false},
      {"File", true, true, true, false},     {"system", false, true, false, true},
      {"File,System", false, true, true, true}, {"System + File", true, true, true, true},
      {"Both", false, true, true, true},     {"Syslog", true, false, false, false},
      {",", true, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + (c.ServiceMode ? " service" : " console"));
    // Empty text picks both targets in service mode and only the file on the console. Names ignore
    // case, and either ',' or '+' separates them. An unknown word or a bare comma gives no value
    // at all.
    const auto targets = ParseLogTo(c.Text, c.ServiceMode);
    ASSERT_EQ(targets.has_value(), c.Valid);
    if (!c.Valid) continue;
    EXPECT_EQ(targets->File, c.File);
    EXPECT_EQ(targets->System, c.System);
  }
}

// Through the interface: what the log hands the system's log, on every
// platform, and the levels the platform's log takes.
TEST_F(SystemLogTest, TheSinkGetsLevelThreadAndSubService) {
  // With all levels requested, the platform's log must keep at least these four.
  const TLogLevels kept = SystemLogLevels(LogAllLevels);
  for (TLogLevel level : {llError, llWarning, llNewRun, llException}) EXPECT_NE(kept & LogBit(level), 0u) << level;
  std::mutex lock;
  std::vector<TSystemLogEntry> got;
  // An empty configuration leaves no log file open, so the sink is the only output the test
  // observes.
  TLog::Configure({});
  // The mask passes only Error and Warning, so the llInfo line below must never reach the
  // callback.
  TLog::SetSystemSink(LogBit(llError) | LogBit(llWarning),
                      [&](TLogLevel level, const std::string& text, const std::string& thread,
                          const std::string& subService) {
                        // The callback also runs on the runner thread, so appends to the shared
                        // vector take the lock.
                        std::lock_guard<std::mutex> g(lock);
                        got.push_back({level, text, thread, subService});
                      });
  TLog::SetThreadName("main");
  // The newline reaches the sink as the two characters backslash and n, so one log line cannot
  // appear as two entries.
  TLog::Add(llError, "failed\nforged");
  TLog::Add(llInfo, "not sent");
  std::thread runner([] {
    // Thread name and sub-service are per thread. Setting them here changes nothing for the main
    // thread's entry.
    TLog::SetThreadName("=run web");
    TLog::SetThreadSubService("web");
    TLog::Add(llWarning, "web warns");
  });
  runner.join();
  TLog::SetThreadName("");
  std::lock_guard<std::mutex> g(lock);
  // Only two entries arrive: the Info line was filtered out by the sink mask.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Level, llError);
  EXPECT_EQ(got[0].Text, "failed\\nforged");
  EXPECT_EQ(got[0].Thread, "main");
  EXPECT_EQ(got[0].SubService, "");
  EXPECT_EQ(got[1].Level, llWarning);
  EXPECT_EQ(got[1].Text, "web warns");
  EXPECT_EQ(got[1].Thread, "=run web");
  EXPECT_EQ(got[1].SubService, "web");
}

// The real writer (libsystemd on Linux) into a journal socket of the test's
// own: `journalctl -p warning`, `-t <name>` and the sub-service field work
// from what arrives.
TEST_F(SystemLogTest, TheJournalReceivesOneEntryPerLineWithItsFields) {
  std::string whyNot;
  std::unique_ptr<test::TSystemLogListener> journal = test::TSystemLogListener::Start(whyNot);
  // The listener can be unavailable on a platform; the test is skipped with the reason Start
  // reported.
  if (!journal) GTEST_SKIP() << whyNot;
  TDaemonSettings settings;
  settings.ServiceName = "norvtest";
  settings.Log = LogBit(llError) | LogBit(llWarning) | LogBit(llInfo);
  settings.LogPath = Temp.Path();
  // LogTo "System" names only the system log. The check after TLog::Close below shows that no log
  // file was written.
  settings.LogTo = "System";
  settings.SetLog("norvtest");
  settings.SetLogTargets(false);
  TLog::SetThreadName("main");
  TLog::Add(llError, "the start failed");
  std::thread runner([] {
    TLog::SetThreadName("=run web");
    TLog::SetThreadSubService("web");
    TLog::Add(llInfo, "web launched");
  });
  runner.join();
  TLog::SetThreadName("");
  // Waits for two entries, up to the given time limit, and returns whatever arrived.
  const std::vector<test::TJournalEntry> entries = journal->Receive(2, 10000);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].at("MESSAGE"), "the start failed");
  EXPECT_EQ(entries[0].at("PRIORITY"), "3");
  EXPECT_EQ(entries[0].at("SYSLOG_IDENTIFIER"), "norvtest");
  EXPECT_EQ(entries[0].at("NORV_THREAD"), "main");
  // A line from a thread with no sub-service carries no NORV_SUBSERVICE field at all.
  EXPECT_EQ(entries[0].count("NORV_SUBSERVICE"), 0u);
  EXPECT_EQ(entries[1].at("MESSAGE"), "web launched");
  EXPECT_EQ(entries[1].at("PRIORITY"), "6");
  EXPECT_EQ(entries[1].at("NORV_SUBSERVICE"), "web");
  // LogTo System alone: no file.
  TLog::Close();
  EXPECT_FALSE(std::filesystem::exists(Utf8ToPath(Temp.File("norvtest.log"))));

  // A sub-service's own output, under its own name.
  {
    // The output is opened under the sub-service's own identifier. The inner scope ends it before
    // the entries are received.
    TSystemOutput output(OpenSystemLog("web"), "web");
    // Each newline-ended line becomes its own entry, and the trailing newline adds no empty third
    // one.
    output.Write("listening on 8080\nready\n");
  }
  const std::vector<test::TJournalEntry> lines = journal->Receive(2, 10000);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("MESSAGE"), "listening on 8080");
  EXPECT_EQ(lines[1].at("MESSAGE"), "ready");
  for (const test::TJournalEntry& line : lines) {
    EXPECT_EQ(line.at("SYSLOG_IDENTIFIER"), "web");
    EXPECT_EQ(line.at("PRIORITY"), "6");
    EXPECT_EQ(line.at("NORV_SUBSERVICE"), "web");
  }
}

}  // namespace
}  // namespace norv
