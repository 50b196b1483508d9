// Rotation of redirected output by time, on demand, and retention by age.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/utf8_path.h"
#include "common/fake_wall_clock.h"
#include "common/special_files.h"
#include "common/test_support.h"
#include "execution/redirect_log.h"
#include "platform/file_times.h"

namespace norv {
namespace {

using test::ReadFile;
using test::TFakeWallClock;
using test::TTempFolder;
using test::WriteFile;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

// Uses symlink_status so that a link counts as existing even when it points at nothing, and the
// link itself is looked at rather than its target; any error reads as absent.
bool Exists(const std::string& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(Utf8ToPath(p), ec));
}

// Builds options that rotate by time as well as past 1000 bytes. The period name must be one that
// ParseRotationPeriod accepts, because its result is dereferenced. The clock is kept by address,
// so it must outlive the log. A files value of 0 is the default the first test runs with, where no
// count limit was asked for.
TRedirectOptions ByTime(const TWallClock& clock, const char* every, std::int32_t files = 0) {
  TRedirectOptions options;
  options.RotateFiles = files;
  options.RotateBytes = 1000;
  options.RotateEvery = *ParseRotationPeriod(every);
  options.WallClock = &clock;
  return options;
}

// Counts plain archives from .1 upward and stops at the first missing number, so archives past a
// gap and compressed names are not counted.
int LastArchiveNumberOf(const std::string& f) {
  int n = 0;
  while (Exists(TRedirectLog::ArchiveName(f, n + 1, false))) ++n;
  return n;
}

// Sets the last-write time of `path` to `daysAgo` days before now.
void Age(const std::string& path, int daysAgo) {
  // The age is taken from the file clock's real now, not from any fake wall clock. An ASSERT
  // failure here only returns from this helper.
  const auto now = std::filesystem::file_time_type::clock::now();
  ASSERT_TRUE(SetFileWriteTime(path, now - std::chrono::hours(24 * daysAgo)));
}

// NextRotationBoundary minus one second is still the old day, so nothing rotates. One step more
// crosses the boundary, and the first output after it returns true and goes whole into the new
// file.
TEST(RedirectRotationTest, RotatesOncePerBoundaryAtTheFirstOutputAfterIt) {
  TTempFolder dir;
  const std::string f = dir.File("out.log");
  TFakeWallClock clock(SystemWallClock().Now());
  TRedirectLog log(f, ByTime(clock, "daily"));
  EXPECT_FALSE(log.WriteRedirected("day 1\n"));
  clock.Set(NextRotationBoundary(*ParseRotationPeriod("daily"), clock, clock.Now()) - 1);
  EXPECT_FALSE(log.WriteRedirected("day 1 late\n"));
  clock.Step(1);
  // Output after the boundary opens the new file, all of it.
  EXPECT_TRUE(log.WriteRedirected("day 2\n"));
  EXPECT_FALSE(log.WriteRedirected("day 2 again\n"));
  log.Flush();
  EXPECT_EQ(ReadFile(f + ".1"), "day 1\nday 1 late\n");
  EXPECT_EQ(ReadFile(f), "day 2\nday 2 again\n");

  // Ten days later: one rotation, not ten; no count limit was asked for.
  clock.Step(10 * kDay);
  EXPECT_TRUE(log.WriteRedirected("day 12\n"));
  // Once a single rotation has covered the skipped boundaries, further output in the same period
  // returns false.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(log.WriteRedirected("more\n"));
  // Set back two days: nothing rotates.
  clock.Step(-2 * kDay);
  EXPECT_FALSE(log.WriteRedirected("set back\n"));
  log.Flush();
  // The day-12 file stays current, holding "day 12", the hundred "more" lines and "set back"; the
  // two earlier files are shifted to .2 and .1.
  EXPECT_EQ(ReadFile(f + ".2"), "day 1\nday 1 late\n");
  EXPECT_EQ(ReadFile(f + ".1"), "day 2\nday 2 again\n");
  EXPECT_FALSE(Exists(f + ".3"));
}

// Chunks are 701 bytes, counted from the size before each one: 0, then 701, then 1402, which is
// past 1000, so the third chunk rotates. With three files, the current one, .1 and .2 are kept.
TEST(RedirectRotationTest, SizeAndTimeBothRotateAndTheCountLimitHolds) {
  TTempFolder dir;
  const std::string f = dir.File("out.log");
  TFakeWallClock clock(SystemWallClock().Now());
  TRedirectLog log(f, ByTime(clock, "hourly", 3));
  const std::string big = std::string(700, 'x') + "\n";
  log.WriteRedirected(big);
  log.WriteRedirected(big);
  EXPECT_TRUE(log.WriteRedirected(big));  // past 1000 bytes
  clock.Step(kHour);
  // The file was emptied by the size rotation: no empty archive for the hour.
  EXPECT_FALSE(log.WriteRedirected("after size\n"));
  clock.Step(kHour);
  // Now the file holds "after size", so the boundary rotates it.
  EXPECT_TRUE(log.WriteRedirected("by time\n"));
  clock.Step(kHour);
  EXPECT_TRUE(log.WriteRedirected("by time again\n"));
  log.Flush();
  EXPECT_EQ(ReadFile(f), "by time again\n");
  EXPECT_EQ(ReadFile(f + ".1"), "by time\n");
  EXPECT_EQ(ReadFile(f + ".2"), "after size\n");
  // A fourth file would have been the size-rotated archive of big chunks; the count limit of 3
  // dropped it.
  EXPECT_FALSE(Exists(f + ".3"));
}

// Sets up archives of 3, 20 and 40 days and, with KeepDays 14, expects that only the 3-day one
// survives. Names that merely resemble out.log's archives, files in a subfolder and a link at an
// archive number are left alone.
TEST(RedirectRotationTest, RetentionRemovesOnlyOurArchivesPastTheAge) {
  TTempFolder dir;
  const std::string f = dir.File("out.log");
  WriteFile(f, "current\n");
  // Our archives, of several ages, one left uncompressed by a failed gzip.
  WriteFile(f + ".1.gz", "a");
  Age(f + ".1.gz", 3);
  WriteFile(f + ".2", "b");
  Age(f + ".2", 20);
  WriteFile(f + ".3.gz", "c");
  Age(f + ".3.gz", 40);
  // Not ours, however old: other names, another folder, a folder, a link.
  const char* foreign[] = {"out.log.bak", "out.log.1x", "other.log.1", "out.log.gz"};
  for (const char* name : foreign) {
    WriteFile(dir.File(name), "keep");
    Age(dir.File(name), 40);
  }
  WriteFile(dir.File("sub/out.log.4.gz"), "keep");
  Age(dir.File("sub/out.log.4.gz"), 40);
  const std::string victim = dir.File("victim.txt");
  WriteFile(victim, "keep");
  Age(victim, 40);
  // Making the link may fail, and then the check on it at the end is skipped.
  const bool linked = test::MakeSymbolicLink(victim, f + ".4.gz");

  TRedirectOptions options;
  options.Compress = true;
  options.KeepDays = 14;
  {
    TRedirectLog log(f, options);  // the age limit is applied at once
    EXPECT_TRUE(Exists(f + ".1.gz"));
    EXPECT_FALSE(Exists(f + ".2"));
    EXPECT_FALSE(Exists(f + ".3.gz"));
    // Rotation moves the current file to .1.gz and shifts the kept .1.gz to .2.gz.
    EXPECT_EQ(log.RotateNow(), TRedirectLog::TRotateNow::Rotated);
  }
  // Reads back the raw "a": the shifted archive was renamed, not compressed again.
  EXPECT_EQ(ReadFile(f + ".2.gz"), "a");  // shifted, kept
  EXPECT_TRUE(Exists(f + ".1.gz"));
  for (const char* name : foreign) EXPECT_EQ(ReadFile(dir.File(name)), "keep") << name;
  EXPECT_EQ(ReadFile(dir.File("sub/out.log.4.gz")), "keep");
  EXPECT_EQ(ReadFile(victim), "keep");
  if (linked) {
    EXPECT_TRUE(Exists(f + ".4.gz"));
  }
}

// With nothing written, RotateNow answers Empty and makes no archive.
TEST(RedirectRotationTest, RotateNowAnswersWhatItDid) {
  TTempFolder dir;
  const std::string f = dir.File("out.log");
  TRedirectLog log(f, {});
  EXPECT_EQ(log.RotateNow(), TRedirectLog::TRotateNow::Empty);
  EXPECT_FALSE(Exists(f + ".1"));
  log.WriteRedirected("held back\n");  // not yet written: RotateNow writes it first
  EXPECT_EQ(log.RotateNow(), TRedirectLog::TRotateNow::Rotated);
  EXPECT_EQ(ReadFile(f + ".1"), "held back\n");
  log.WriteRedirected("next\n");
  // A second rotation shifts .1 to .2 before the current file becomes the new .1.
  EXPECT_EQ(log.RotateNow(), TRedirectLog::TRotateNow::Rotated);
  EXPECT_EQ(ReadFile(f + ".2"), "held back\n");
  EXPECT_EQ(ReadFile(f + ".1"), "next\n");
  // After Close, RotateNow answers NotOpen, and a write returns false and adds nothing, so the
  // current file stays as the last rotation left it.
  log.Close();
  EXPECT_EQ(log.RotateNow(), TRedirectLog::TRotateNow::NotOpen);
  EXPECT_FALSE(log.WriteRedirected("after close\n"));
  EXPECT_EQ(ReadFile(f), "");
}

// An outside rotator renamed the file: /rotate only opens it anew, so that
// nothing more goes into the renamed file.
TEST(RedirectRotationTest, RotateNowReopensAFileMovedAway) {
  TTempFolder dir;
  const std::string f = dir.File("out.log");
  TRedirectLog log(f, {});
  log.WriteRedirected("before\n");
  log.Flush();
  std::error_code ec;
  std::filesystem::rename(Utf8ToPath(f), Utf8ToPath(f + "-outside"), ec);
  // Some systems refuse to rename a file that is held open; the test cannot run there.
  if (ec) GTEST_SKIP() << "an open file cannot be renamed here: " << ec.message();
  // The name no longer holds the open file, so RotateNow only opens it anew; no archive is made,
  // as the .1 check confirms.
  EXPECT_EQ(log.RotateNow(), TRedirectLog::TRotateNow::Reopened);
  log.WriteRedirected("after\n");
  log.Flush();
  EXPECT_EQ(ReadFile(f + "-outside"), "before\n");
  EXPECT_EQ(ReadFile(f), "after\n");
  EXPECT_FALSE(Exists(f + ".1"));
}

// One thread writes 20000 numbered lines while this one calls RotateNow every 2 ms, up to 50
// successful rotations. The archives, oldest first, followed by the current file must equal every
// line in order, with nothing lost, repeated or split.
TEST(RedirectRotationTest, RotateNowFromAnotherThreadLosesNoLine) {
  TTempFolder dir;
  const std::string f = dir.File("out.log");
  TRedirectLog log(f, {});
  constexpr int kLines = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) log.WriteRedirected("line " + std::to_string(i) + "\n");
    log.Flush();
    done = true;
  });
  int rotations = 0;
  while (!done && rotations < 50) {
    if (log.RotateNow() == TRedirectLog::TRotateNow::Rotated) ++rotations;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  writer.join();
  std::string all;
  // The highest archive number is the oldest, so reading starts there.
  for (int n = LastArchiveNumberOf(f); n >= 1; --n) all += ReadFile(TRedirectLog::ArchiveName(f, n, false));
  all += ReadFile(f);
  std::string expected;
  for (int i = 0; i < kLines; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace norv
