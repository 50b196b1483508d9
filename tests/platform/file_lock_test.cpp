#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/file_lock.h"
#include "platform/paths.h"

namespace norv {
namespace {

using test::TTempFolder;

// The mark is seen from any other open of the file, taken by one holder at a
// time, and gone once dropped; a missing file says so.
TEST(FileLockTest, HeldMarkIsSeenAndDroppedMarkIsFree) {
  TTempFolder work;
  const std::string path = work.File(".lock");
  EXPECT_EQ(ProbeFileLock(path), TLockProbe::Missing);
  {
    TFileLock lock;
    ASSERT_TRUE(lock.Hold(path)) << lock.ErrorCode();
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(ProbeFileLock(path), TLockProbe::Held);
    // A probe only looks: the holder keeps it.
    EXPECT_EQ(ProbeFileLock(path), TLockProbe::Held);
    TFileLock second;
    EXPECT_FALSE(second.Hold(path));
    EXPECT_EQ(second.ErrorCode(), 0) << "held by another, not an error";
    lock.Release();
    EXPECT_EQ(ProbeFileLock(path), TLockProbe::Free);
    EXPECT_TRUE(second.Hold(path));
  }
  EXPECT_EQ(ProbeFileLock(path), TLockProbe::Free);
}

TEST(FileLockTest, HoldingInAMissingFolderFails) {
  TTempFolder work;
  TFileLock lock;
  EXPECT_FALSE(lock.Hold(work.File("no-such-folder/.lock")));
  EXPECT_NE(lock.ErrorCode(), 0);
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(ProbeFileLock(work.File("no-such-folder/.lock")), TLockProbe::Missing);
}

}  // namespace
}  // namespace norv
