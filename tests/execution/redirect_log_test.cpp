#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "common/log_capture.h"
#include "common/special_files.h"
#include "common/test_support.h"
#include "execution/redirect_log.h"
#include "base/exceptions.h"
#include "platform/file_times.h"
#include "platform/shared_file.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

bool Exists(const std::string& p) { return std::filesystem::exists(Utf8ToPath(p)); }

std::string Gunzip(const std::string& gz) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[4096];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

std::string Line(char c, size_t n) { return std::string(n - 1, c) + "\n"; }

TEST(RedirectLogTest, WithoutRotationTheFileGrowsByteForByte) {
  TTempFolder dir;
  std::string f = dir.File("out.log");
  WriteFile(f, "before\n");
  std::string expected = "before\n";
  {
    TRedirectLog log(f, {});
    for (int i = 0; i < 50; ++i) {
      std::string chunk = "chunk " + std::to_string(i) + (i % 3 ? "\n" : "");
      EXPECT_FALSE(log.WriteRedirected(chunk));
      expected += chunk;
    }
  }
  EXPECT_EQ(ReadFile(f), expected);
  EXPECT_FALSE(Exists(f + ".1"));
}

TEST(RedirectLogTest, RotatesAtTheThirdChunkOfSixHundredBytes) {
  TTempFolder dir;
  std::string f = dir.File("out.log");
  TRedirectLog log(f, {3, 1000, false});
  std::string a = Line('a', 600), b = Line('b', 600), c = Line('c', 600), d = Line('d', 600);
  EXPECT_FALSE(log.WriteRedirected(a));
  EXPECT_EQ(log.RedirectedBytes(), 0u);  // counted from the size before the chunk
  EXPECT_FALSE(log.WriteRedirected(b));
  EXPECT_EQ(log.RedirectedBytes(), 600u);
  EXPECT_TRUE(log.WriteRedirected(c));  // 1200 > 1000
  EXPECT_EQ(ReadFile(f + ".1"), a + b + c);
  EXPECT_EQ(ReadFile(f), "");
  EXPECT_EQ(log.RedirectedBytes(), 0u);
  EXPECT_FALSE(log.WriteRedirected(d));
  log.Flush();
  EXPECT_EQ(ReadFile(f), d);
}

// A burst is held back and written at once; what is held goes to the old
// file ahead of the chunk that makes it rotate.
TEST(RedirectLogTest, HeldOutputIsWrittenAtFlushAndBeforeARotation) {
  TTempFolder dir;
  std::string f = dir.File("out.log");
  WriteFile(f, "old\n");
  TRedirectLog log(f, {3, 1000, false});
  std::string a = Line('a', 300), b = Line('b', 300), c = std::string(399, 'c') + "\nrest";
  log.WriteRedirected(a);  // counts the existing 4
  log.WriteRedirected(b);
  EXPECT_EQ(ReadFile(f), "old\n") << "held back";
  log.Flush();
  EXPECT_EQ(ReadFile(f), "old\n" + a + b);
  log.WriteRedirected(a);
  EXPECT_TRUE(log.WriteRedirected(c));  // 604 + 404 > 1000
  EXPECT_EQ(ReadFile(f + ".1"), "old\n" + a + b + a + std::string(399, 'c') + "\n");
  log.WriteRedirected(b);
  log.Flush();
  EXPECT_EQ(ReadFile(f), "rest" + b);
  EXPECT_EQ(log.RedirectedBytes(), 304u);
}

TEST(RedirectLogTest, SeriesKeepsAtMostNFilesAndLosesNothingRecent) {
  TTempFolder dir;
  std::string f = dir.File("out.log");
  TRedirectLog log(f, {3, 1000, false});
  std::string all;
  for (int i = 0; i < 12; ++i) {
    std::string chunk = Line(static_cast<char>('a' + i), 600);
    log.WriteRedirected(chunk);
    all += chunk;
  }
  EXPECT_FALSE(Exists(f + ".3"));
  std::string kept = ReadFile(f + ".2") + ReadFile(f + ".1") + ReadFile(f);
  ASSERT_LE(kept.size(), all.size());
  EXPECT_EQ(kept, all.substr(all.size() - kept.size()));
  EXPECT_GE(kept.size(), 3000u);
}

TEST(RedirectLogTest, ChunkIsCutAtItsLastLineEnd) {
  TTempFolder dir;
  std::string f = dir.File("out.log");
  WriteFile(f, std::string(999, 'x'));
  TRedirectLog log(f, {2, 1000, false});
  log.WriteRedirected("y");                       // counts the existing 999
  EXPECT_TRUE(log.WriteRedirected("one\ntwo"));   // 1006 > 1000
  EXPECT_EQ(ReadFile(f + ".1"), std::string(999, 'x') + "y" + "one\n");
  log.Flush();
  EXPECT_EQ(ReadFile(f), "two");
  EXPECT_EQ(log.RedirectedBytes(), 3u);
  EXPECT_TRUE(log.WriteRedirected(std::string(2000, 'z')));  // no line end: all of it to the new file
  EXPECT_EQ(ReadFile(f + ".1"), "two");
  log.Flush();
  EXPECT_EQ(ReadFile(f), std::string(2000, 'z'));
}

TEST(RedirectLogTest, LimitIsStrictAndAnOversizedFileRotatesAtFirstOutput) {
  TTempFolder dir;
  std::string f = dir.File("exact.log");
  WriteFile(f, std::string(1000, 'x'));
  {
    TRedirectLog log(f, {3, 1000, false});
    EXPECT_FALSE(log.WriteRedirected("\n"));  // count = 1000, not greater
  }
  std::string g = dir.File("big.log");
  WriteFile(g, std::string(1500, 'x') + "\n");
  TRedirectLog log(g, {3, 1000, false});
  EXPECT_TRUE(log.WriteRedirected("new\n"));
  EXPECT_EQ(ReadFile(g + ".1"), std::string(1500, 'x') + "\nnew\n");
}

TEST(RedirectLogTest, CompressedArchivesAreGzipWithTheSourceDate) {
  TTempFolder dir;
  std::string f = dir.File("out.log");
  TRedirectLog log(f, {3, 1000, true});
  std::string a = Line('a', 600), b = Line('b', 600);
  log.WriteRedirected(a);
  log.WriteRedirected(b);
  auto before = FileWriteTime(f);
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(log.WriteRedirected(a));
  ASSERT_TRUE(Exists(f + ".1.gz"));
  EXPECT_FALSE(Exists(f + ".1"));
  EXPECT_EQ(Gunzip(ReadFile(f + ".1.gz")), a + b + a);
  auto archived = FileWriteTime(f + ".1.gz");
  ASSERT_TRUE(archived.has_value());
  EXPECT_EQ(FileTimeToUnixSeconds(*archived), FileTimeToUnixSeconds(*before));
  log.WriteRedirected(b);
  log.WriteRedirected(b);
  EXPECT_TRUE(log.WriteRedirected(b));
  EXPECT_TRUE(Exists(f + ".2.gz"));
  EXPECT_FALSE(Exists(dir.File("out.log.1.gz.part")));
}

TEST(RedirectLogTest, RotateFilesOfOneOrLessKeepsOneArchive) {
  for (int n : {1, -1}) {
    TTempFolder dir;
    std::string f = dir.File("out.log");
    TRedirectLog log(f, {n, 10, false});
    EXPECT_FALSE(log.WriteRedirected("first line\n"));
    EXPECT_TRUE(log.WriteRedirected("second line\n"));  // counted 11 > 10
    EXPECT_FALSE(log.WriteRedirected("third\n"));
    log.Flush();
    EXPECT_EQ(ReadFile(f + ".1"), "first line\nsecond line\n") << n;
    EXPECT_EQ(ReadFile(f), "third\n") << n;
    EXPECT_FALSE(Exists(f + ".0")) << n;
    EXPECT_FALSE(Exists(f + ".2")) << n;
  }
}

TEST(RedirectLogTest, LockedFileFallsBackToAnExistingSibling) {
  TTempFolder dir;
  std::string f = dir.File("out.log");
  TSharedFile holder;
  ASSERT_EQ(holder.Open(f, true), sfrOpened);
  EXPECT_THROW(TRedirectLog(f, {}), ESupervisor);

  WriteFile(dir.File("out-locked2.log"), "");
  TRedirectLog log(f, {});
  EXPECT_EQ(log.FileName(), dir.File("out-locked2.log"));
  log.WriteRedirected("hello\n");
  log.Flush();
  EXPECT_EQ(ReadFile(dir.File("out-locked2.log")), "hello\n");
}

bool IsLink(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(Utf8ToPath(p), ec));
}

// A link planted at the output's name (to a file or to nothing) is refused
// with a warning naming it: no output reaches another file, nothing is
// created where it points, and no "-locked" sibling is taken instead.
TEST(RedirectLogTest, ALinkAtTheOutputNameIsRefused) {
  TTempFolder dir;
  const std::string victim = dir.File("victim.txt");
  WriteFile(victim, "precious");
  const std::string toVictim = dir.File("out.log"), toNothing = dir.File("other.log");
  if (!test::MakeSymbolicLink(victim, toVictim) || !test::MakeSymbolicLink(dir.File("made.txt"), toNothing))
    GTEST_SKIP() << "no symbolic links here";
  WriteFile(dir.File("out-locked1.log"), "");
  for (const std::string& link : {toVictim, toNothing}) {
    test::TLogCapture log;
    EXPECT_THROW(TRedirectLog(link, {}), ESupervisor) << link;
    EXPECT_EQ(log.Ending("OnRedirect: " + link + " is a symbolic link; output is not written through it").size(), 1u)
        << log.All();
    EXPECT_TRUE(IsLink(link));
  }
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(ReadFile(dir.File("out-locked1.log")), "");
  EXPECT_FALSE(Exists(dir.File("made.txt")));
}

// Rotation moves names, never writes through one: links planted at an
// archive's name or at the compressor's temporary name leave their target
// alone, and the archives are the output.
TEST(RedirectLogTest, RotationNeverWritesThroughALinkAtAnArchiveName) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    TTempFolder dir;
    const std::string victim = dir.File("victim.txt");
    WriteFile(victim, "precious");
    const std::string f = dir.File("out.log");
    const std::string first = TRedirectLog::ArchiveName(f, 1, compress);
    if (!test::MakeSymbolicLink(victim, first) || !test::MakeSymbolicLink(victim, TRedirectLog::ArchiveName(f, 2, compress)) ||
        !test::MakeSymbolicLink(victim, first + ".part") || !test::MakeSymbolicLink(victim, TRedirectLog::RotatingName(f)))
      GTEST_SKIP() << "no symbolic links here";
    TRedirectLog log(f, {3, 1000, compress});
    const std::string a = Line('a', 600), b = Line('b', 600);
    log.WriteRedirected(a);
    log.WriteRedirected(b);
    EXPECT_TRUE(log.WriteRedirected(a));  // the third chunk rotates
    log.Flush();
    EXPECT_EQ(ReadFile(victim), "precious");
    ASSERT_FALSE(IsLink(first));
    EXPECT_EQ(compress ? Gunzip(ReadFile(first)) : ReadFile(first), a + b + a);
  }
}

// The clock of the retry pauses, moved by hand.
std::uint64_t gNowMs = 1000;
std::uint64_t TestClock() { return gNowMs; }

void MakeFolder(const std::string& path) { std::filesystem::create_directories(Utf8ToPath(path)); }

// A file that cannot be moved aside (a viewer holds it, or here a folder
// takes the name it is moved to) stays the current file: the series is left
// as it was, nothing is compressed, and the next try waits until the file
// has grown by another limit or a minute has passed.
TEST(RedirectLogTest, FailedRotationWaitsForGrowthOrAMinute) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    TTempFolder dir;
    std::string f = dir.File("out.log");
    const std::string archive1 = TRedirectLog::ArchiveName(f, 1, compress);
    const std::string archive2 = TRedirectLog::ArchiveName(f, 2, compress);
    WriteFile(archive1, "old archive");
    std::string blocker = TRedirectLog::RotatingName(f);
    MakeFolder(blocker);
    WriteFile(blocker + "/keep", "x");
    gNowMs = 1000;
    TRedirectOptions options{3, 1000, compress, TestClock};
    TRedirectLog log(f, options);
    const std::string chunk = Line('a', 600);
    std::string expected;
    EXPECT_FALSE(log.WriteRedirected(chunk));  // counted from the empty file: 0
    EXPECT_FALSE(log.WriteRedirected(chunk));  // 600
    EXPECT_FALSE(log.WriteRedirected(chunk));  // 1200: the rotation fails
    EXPECT_FALSE(log.WriteRedirected(chunk));  // 1800: not tried again yet
    expected = chunk + chunk + chunk + chunk;
    log.Flush();
    EXPECT_EQ(ReadFile(f), expected);
    EXPECT_EQ(ReadFile(archive1), "old archive");  // the series did not shift
    EXPECT_FALSE(Exists(archive2));
    EXPECT_FALSE(Exists(TRedirectLog::ArchiveName(f, 1, !compress)));

    // A minute later the next output tries again; the way is clear now.
    std::filesystem::remove_all(Utf8ToPath(blocker));
    gNowMs += RotationRetryMs;
    EXPECT_TRUE(log.WriteRedirected(chunk));
    log.Flush();
    expected += chunk;
    EXPECT_EQ(compress ? Gunzip(ReadFile(archive1)) : ReadFile(archive1), expected);
    EXPECT_EQ(ReadFile(archive2), "old archive");
    EXPECT_EQ(ReadFile(f), "");

    // Growth alone also ends the wait: block again, fail, and grow by a limit.
    MakeFolder(blocker);
    WriteFile(blocker + "/keep", "x");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(log.WriteRedirected(chunk));  // the third fails: 1200
    std::filesystem::remove_all(Utf8ToPath(blocker));
    EXPECT_FALSE(log.WriteRedirected(chunk));  // 1800, below 1200 + 1000
    EXPECT_TRUE(log.WriteRedirected(chunk));   // 2400: tried again and made
    log.Flush();
    EXPECT_EQ(ReadFile(f), "");
    EXPECT_EQ(log.LostBytes(), 0u);
  }
}

// A failed write does not end the redirection: the output is dropped and
// counted until the file is reopened at a later output, after a pause that
// grows while the reopening fails. Linux lets a write fail on demand with
// the always-full device.
TEST(RedirectLogTest, FailedWriteIsReopenedAtALaterOutput) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "no device that fails every write";
  TTempFolder dir;
  // The device through a linked folder: a link at the file's own name would
  // be refused.
  const std::string folder = dir.File("devices");
  std::filesystem::create_directory_symlink("/dev", Utf8ToPath(folder));
  std::string f = folder + "/full";
  gNowMs = 1000;
  TRedirectOptions options;
  options.Clock = TestClock;
  TRedirectLog log(f, options);
  log.WriteRedirected("lost 1\n");
  log.Flush();  // the write fails
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(log.LostBytes(), 7u);
  log.WriteRedirected("lost 2\n");  // within the pause: counted only
  EXPECT_EQ(log.LostBytes(), 14u);

  gNowMs += ReopenFirstPauseMs;  // the device again: reopened, and fails again
  log.WriteRedirected("lost 3\n");
  log.Flush();
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(log.LostBytes(), 21u);

  std::filesystem::remove(Utf8ToPath(folder));  // a plain file from now on
  MakeFolder(folder);
  gNowMs += ReopenFirstPauseMs;
  log.WriteRedirected("lost 4\n");  // the pause has doubled
  EXPECT_EQ(log.LostBytes(), 28u);
  gNowMs += ReopenFirstPauseMs;
  log.WriteRedirected("kept\n");
  log.Flush();
  EXPECT_TRUE(log.IsOpen());
  EXPECT_EQ(log.LostBytes(), 0u);
  EXPECT_EQ(ReadFile(f), "kept\n");
}

}  // namespace
}  // namespace norv
