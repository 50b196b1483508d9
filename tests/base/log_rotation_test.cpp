// The supervisor's own log: rotation by time, on demand, retention by age.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "base/utf8_path.h"
#include "common/fake_wall_clock.h"
#include "common/test_support.h"
#include "platform/file_times.h"

namespace norv {
namespace {

using test::ReadFile;
using test::TFakeWallClock;

// Clock.Step takes seconds.
constexpr std::int64_t kHour = 3600;

// Goes through Utf8ToPath so the UTF-8 names used by the log are checked as the same files.
bool Exists(const std::string& p) { return std::filesystem::exists(Utf8ToPath(p)); }

// TLog's configuration is global, so SetUp saves it and TearDown restores it for the tests that
// follow.
class LogRotationTest : public ::testing::Test {
 protected:
  void SetUp() override { Saved_ = TLog::Config(); }
  void TearDown() override { TLog::Configure(Saved_); }
  // The period text must be valid, because the optional is dereferenced without a check. The fake
  // clock decides when boundaries pass.
  void Configure(int rotateFiles, const char* every, std::int32_t keepDays = 0) {
    TLogConfig config;
    config.Folder = Temp.Path();
    config.FileBaseName = "own";
    config.Levels = LogBit(llError);
    config.RotateFileCount = rotateFiles;
    config.RotateEvery = *ParseRotationPeriod(every);
    config.KeepDays = keepDays;
    config.WallClock = &Clock;
    TLog::Configure(config);
  }
  std::string File(const char* name) { return Temp.File(name); }
  bool Holds(const char* name, const char* text) { return ReadFile(File(name)).find(text) != std::string::npos; }

  test::TTempFolder Temp;
  // Starts at the real time, so Step moves the log's clock relative to now.
  TFakeWallClock Clock{SystemWallClock().Now()};

 private:
  TLogConfig Saved_;
};

// A rotate count of 0 puts no limit on how many files are kept. Only two rotations happen: one
// hour step and one 50-hour jump.
TEST_F(LogRotationTest, HourlyFilesWithoutACountLimitAndNoStormOnAJump) {
  Configure(0, "hourly");
  TLog::Add(llError, "hour 1");
  Clock.Step(kHour);
  TLog::Add(llError, "hour 2");
  TLog::Add(llError, "hour 2 again");
  Clock.Step(50 * kHour);  // many boundaries at once: one new file
  TLog::Add(llError, "much later");
  TLog::Add(llError, "much later again");
  Clock.Step(-3 * kHour);  // set back: none
  TLog::Add(llError, "set back");
  TLog::Close();
  EXPECT_TRUE(Holds("own.2.log", "hour 1"));
  EXPECT_TRUE(Holds("own.1.log", "hour 2 again"));
  EXPECT_TRUE(Holds("own.log", "much later again"));
  EXPECT_TRUE(Holds("own.log", "set back"));
  // Three writes in three periods would have made an own.3.log if the jump had rotated once per
  // boundary passed.
  EXPECT_FALSE(Exists(File("own.3.log")));
}

// RotateFileCount is 5 and KeepDays is 14. own.2.log is aged to 20 days, and so is own.log.bak,
// which does not follow the log's naming pattern.
TEST_F(LogRotationTest, RotateNowAndRetentionByAge) {
  Configure(5, "", 14);
  test::WriteFile(File("own.1.log"), "recent\n");
  test::WriteFile(File("own.2.log"), "old\n");
  test::WriteFile(File("own.log.bak"), "not ours\n");
  const auto now = std::filesystem::file_time_type::clock::now();
  ASSERT_TRUE(SetFileWriteTime(File("own.2.log"), now - std::chrono::hours(24 * 20)));
  ASSERT_TRUE(SetFileWriteTime(File("own.log.bak"), now - std::chrono::hours(24 * 20)));
  // A rotation here would pass the old own.2.log through the shift, so its removal below shows
  // that retention runs on RotateNow.
  EXPECT_EQ(TLog::RotateNow(), "");  // nothing written yet: nothing to rotate
  TLog::Add(llError, "before");
  EXPECT_EQ(TLog::RotateNow(), File("own.log"));
  TLog::Add(llError, "after");
  TLog::Close();
  EXPECT_TRUE(Holds("own.1.log", "before"));
  EXPECT_TRUE(Holds("own.2.log", "recent"));
  EXPECT_FALSE(Exists(File("own.3.log")));  // the old one, shifted to 3, went
  EXPECT_TRUE(Holds("own.log", "after"));
  // A file at the same age is kept because its name is not one of the log's rotated names.
  EXPECT_TRUE(Holds("own.log.bak", "not ours"));
}

}  // namespace
}  // namespace norv
