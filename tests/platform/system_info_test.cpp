/*
 * Checks the platform helpers. It covers MD5 and SHA-256 file digests, OS error names and texts,
 * and the per-thread last error. It also covers the system folders, computer and OS names, a
 * millisecond tick counter, and temporary file creation. Expected values that differ by platform
 * are chosen by testing the path delimiter, and every file a test creates is removed at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/test_support.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

// Windows is recognised by its backslash path delimiter, since the error-name table differs
// between Windows and Linux.
bool OnWindows() { return PathDelimiter() == '\\'; }

TEST(FileHashTest, DigestsOfKnownContent) {
  test::TTempFolder temp;
  std::string large;
  // Each byte is (i * 7 + 3) % 251: i = 0 gives 3, i = 1 gives 10, and i = 36 wraps to 4. The
  // 200000 bytes therefore hold non-text values throughout, which exercises digests of long binary
  // content.
  for (int i = 0; i < 200000; ++i) large += static_cast<char>((i * 7 + 3) % 251);
  struct TCase {
    std::string Content, MD5, SHA256;
  };
  const TCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
       "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
      {large, "40f3587844b8c6bce33ce9248a561ebb", "d2979f63fc353288130be1837d34f088e378e76c5baa67b8a6077c950db3c286"},
  };
  for (const TCase& c : cases) {
    // Every case rewrites the same file name in one temp folder. The byte count in each failure
    // message shows which case failed.
    std::string file = temp.File("content.bin");
    test::WriteFile(file, c.Content);
    EXPECT_EQ(FileMD5(file), c.MD5) << c.Content.size() << " bytes";
    EXPECT_EQ(FileSHA256(file), c.SHA256) << c.Content.size() << " bytes";
  }
}

TEST(FileHashTest, UnreadableFileGivesEmptyDigest) {
  test::TTempFolder temp;
  // A missing file makes both digest functions return an empty string instead of throwing.
  EXPECT_EQ(FileMD5(temp.File("missing.bin")), "");
  EXPECT_EQ(FileSHA256(temp.File("missing.bin")), "");
}

TEST(OsErrorTest, NamesFollowThePlatform) {
  struct TCase {
    int Code;
    const char* Windows;
    const char* Linux;
  };
  const TCase cases[] = {
      {2, "ERROR_FILE_NOT_FOUND", "ENOENT"},
      {13, "ERROR_INVALID_DATA", "EACCES"},
      {1060, "ERROR_SERVICE_DOES_NOT_EXIST", "ERROR_SERVICE_DOES_NOT_EXIST"},
      {1063, "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT", "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT"},
      {987654, "987654", "987654"},
  };
  // The same code maps to a different name on each platform. An unknown code such as 987654 falls
  // back to its decimal text on both.
  for (const TCase& c : cases) EXPECT_EQ(OsErrorName(c.Code), OnWindows() ? c.Windows : c.Linux);
  if (OnWindows()) {
    // These names are only checked on Windows.
    EXPECT_EQ(OsErrorName(5), "ERROR_ACCESS_DENIED");
    EXPECT_EQ(OsErrorName(32), "ERROR_SHARING_VIOLATION");
    EXPECT_EQ(OsErrorName(1073), "ERROR_SERVICE_EXISTS");
  }
}

TEST(OsErrorTest, TextsAndTheLastErrorOfTheThread) {
  EXPECT_FALSE(OsErrorText(2).empty());
  EXPECT_NE(OsErrorText(2), OsErrorText(1060));
  // Even a code with no known meaning gets a text, and that text includes the number.
  EXPECT_NE(OsErrorText(987654).find("987654"), std::string::npos) << OsErrorText(987654);
  SetLastOsError(1063);
  EXPECT_EQ(LastOsError(), 1063);
  // Resetting to 0 shows the setter overwrites the value rather than only recording non-zero
  // codes.
  SetLastOsError(0);
  EXPECT_EQ(LastOsError(), 0);
}

TEST(SystemFolderTest, EveryFolderEndsWithTheDelimiter) {
  for (TSystemFolder folder : {TSystemFolder::CommonData, TSystemFolder::UserData, TSystemFolder::CommonDocuments,
                               TSystemFolder::UserDocuments, TSystemFolder::Temp, TSystemFolder::Log}) {
    std::string path = SystemFolder(folder);
    // A size above 1 means a lone delimiter cannot pass as a folder.
    ASSERT_GT(path.size(), 1u) << int(folder);
    EXPECT_EQ(path.back(), PathDelimiter()) << path;
    EXPECT_TRUE(IsAbsolutePath(path)) << path;
  }
  // Only the temp folder is required to exist. The others are only checked for their form.
  EXPECT_TRUE(DirectoryExists(SystemFolder(TSystemFolder::Temp)));
}

TEST(SystemInfoTest, ComputerAndOperatingSystemHaveNames) {
  EXPECT_FALSE(ComputerName().empty());
  EXPECT_FALSE(OperatingSystemText().empty());
}

TEST(SystemInfoTest, TickCountNeverGoesBack) {
  std::uint64_t first = GetTickCount64Ms();
  std::uint64_t second = GetTickCount64Ms();
  // Two reads in a row may return the same value, so the second is only required not to be
  // smaller.
  EXPECT_GT(first, 0u);
  EXPECT_GE(second, first);
}

TEST(TemporaryFileNameTest, CreatesUniqueEmptyFilesInTemp) {
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    std::string name = TemporaryFileName();
    // set::insert returns false in .second for a name already seen, so any repeated name fails
    // here.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(ExtractFileExt(name), ".tmp");
    // The folder part keeps its trailing delimiter, so it compares equal to the temp folder path,
    // which also ends with one.
    EXPECT_EQ(ExtractFilePath(name), SystemFolder(TSystemFolder::Temp));
    EXPECT_TRUE(FileExists(name)) << name;
    EXPECT_EQ(test::ReadFile(name), "");
  }
  // TemporaryFileName creates each file on disk, so the test deletes all five itself.
  for (const std::string& name : names) std::filesystem::remove(Utf8ToPath(name));
}

}  // namespace
}  // namespace norv
