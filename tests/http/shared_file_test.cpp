/*
 * Tests TSharedFile, a write handle that creates a missing file only when asked and appends after
 * existing content. A second opener of a held file gets sfrSharingViolation until the first handle
 * goes out of scope. Failures come back as sfr codes, with ErrorCode and Size reporting the
 * details. The last test round-trips a file's write time through SetFileWriteTime, FileWriteTime
 * and FileTimeToUnixSeconds.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/test_support.h"
#include "platform/file_times.h"
#include "platform/shared_file.h"

namespace norv {
namespace {

using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

TEST(SharedFileTest, CreatesOnlyWhenAsked) {
  TTempFolder temp;
  TSharedFile file;
  // Without create, a missing file gives sfrNotFound, leaves the handle closed and sets a nonzero
  // ErrorCode.
  EXPECT_EQ(file.Open(temp.File("out.log"), false), sfrNotFound);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(file.ErrorCode(), 0);
  // Asking to create does not make missing folders, so the same code comes back.
  EXPECT_EQ(file.Open(temp.File("no-folder/out.log"), true), sfrNotFound);
  EXPECT_EQ(file.Open(temp.File("out.log"), true), sfrOpened);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 0);
}

TEST(SharedFileTest, AppendsAtTheEndWhileOthersRead) {
  TTempFolder temp;
  std::string name = temp.File("out.log");
  WriteFile(name, "old line\n");
  TSharedFile file;
  ASSERT_EQ(file.Open(name, true), sfrOpened);
  // "old line\n" is 9 bytes, so Size must be 9 before the write and 18 after. The empty write
  // succeeds and adds nothing.
  EXPECT_EQ(file.Size(), 9);
  EXPECT_TRUE(file.Write("new line\n"));
  EXPECT_TRUE(file.Write(""));
  EXPECT_EQ(file.Size(), 18);
  EXPECT_EQ(ReadFile(name), "old line\nnew line\n");
}

TEST(SharedFileTest, ASecondWriterMeetsASharingViolation) {
  TTempFolder temp;
  std::string name = temp.File("out.log");
  {
    TSharedFile first;
    ASSERT_EQ(first.Open(name, true), sfrOpened);
    // Opening with and without create both meet the violation. The streamed value tells which one
    // failed.
    for (bool create : {false, true}) {
      TSharedFile second;
      EXPECT_EQ(second.Open(name, create), sfrSharingViolation) << create;
      EXPECT_FALSE(second.IsOpen());
      EXPECT_FALSE(second.Write("lost"));
    }
    EXPECT_TRUE(first.Write("kept"));
  }
  // Going out of scope released the file.
  TSharedFile again;
  // Opening without create succeeds because the file now exists. It holds only "kept", since the
  // refused handles wrote nothing.
  EXPECT_EQ(again.Open(name, false), sfrOpened);
  EXPECT_EQ(ReadFile(name), "kept");
}

TEST(SharedFileTest, AFolderIsNoFile) {
  TTempFolder temp;
  TSharedFile file;
  // A folder path gives sfrFailed rather than sfrNotFound, and Size is -1 for a handle that never
  // opened.
  EXPECT_EQ(file.Open(temp.Path(), true), sfrFailed);
  EXPECT_EQ(file.Size(), -1);
}

TEST(FileTimesTest, WriteTimeCanBeCopied) {
  TTempFolder temp;
  std::string name = temp.File("a.txt");
  WriteFile(name, "x");
  // A whole-second time is used, so reading it back through FileTimeToUnixSeconds must give
  // exactly the same count.
  auto wanted = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000)));
  ASSERT_TRUE(SetFileWriteTime(name, wanted));
  auto read = FileWriteTime(name);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(FileTimeToUnixSeconds(*read), 1700000000);
  // For a missing file the getter gives no value and the setter reports failure.
  EXPECT_FALSE(FileWriteTime(temp.File("missing.txt")).has_value());
  EXPECT_FALSE(SetFileWriteTime(temp.File("missing.txt"), wanted));
}

}  // namespace
}  // namespace norv
