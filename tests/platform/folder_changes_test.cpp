#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/utf8_path.h"
#include "common/test_support.h"
#include "platform/folder_changes.h"
#include "platform/os_family.h"

namespace norv {
namespace {

using test::TTempFolder;
using test::WriteFile;
namespace fs = std::filesystem;

// Generous: a change already made is told at once, but the machine is busy.
constexpr std::uint32_t ChangeWaitMs = 30000;

bool LinuxTellsNames() { return RunningOsFamily() == TOsFamily::Linux; }

void MoveInto(const std::string& from, const std::string& to) { fs::rename(Utf8ToPath(from), Utf8ToPath(to)); }

TEST(FolderChangesTest, AFileWrittenOrMovedInWakesTheWait) {
  TTempFolder work;
  const std::string commands = work.File("cmd.d/");
  fs::create_directory(Utf8ToPath(commands));
  TFolderChanges changes;
  TWakeEvent wake;
  ASSERT_TRUE(changes.Add(work.Path(), "cmd"));
  ASSERT_TRUE(changes.Add(commands, "*.cmd"));
  EXPECT_TRUE(changes.Watching());

  WriteFile(work.File("cmd"), "reload");
  EXPECT_EQ(changes.Wait(wake, ChangeWaitMs), TFolderChanges::wrChange);

  WriteFile(commands + "1.tmp", "restart web");
  if (LinuxTellsNames()) {
    EXPECT_EQ(changes.Wait(wake, 200), TFolderChanges::wrTimeout);
  }
  MoveInto(commands + "1.tmp", commands + "1.cmd");
  EXPECT_EQ(changes.Wait(wake, ChangeWaitMs), TFolderChanges::wrChange);

  if (LinuxTellsNames()) {
    // Files of other names (the state files beside the command file, the
    // replies in the command folder) leave the wait alone.
    WriteFile(work.File("norvsvc.json"), "{}");
    WriteFile(commands + "1.reply", "ok\n");
    MoveInto(commands + "1.cmd", commands + "1.work");
    EXPECT_EQ(changes.Wait(wake, 200), TFolderChanges::wrTimeout);
  }
}

// A hard link is complete when it appears: it is neither written there nor
// moved in, yet it is a command arrival.
TEST(FolderChangesTest, AHardLinkMadeInTheFolderWakesTheWait) {
  TTempFolder work;
  const std::string commands = work.File("cmd.d/");
  fs::create_directory(Utf8ToPath(commands));
  WriteFile(work.File("made-elsewhere"), "restart web");
  TFolderChanges changes;
  TWakeEvent wake;
  ASSERT_TRUE(changes.Add(commands, "*.cmd"));
  std::error_code ec;
  fs::create_hard_link(Utf8ToPath(work.File("made-elsewhere")), Utf8ToPath(commands + "1.cmd"), ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  EXPECT_EQ(changes.Wait(wake, ChangeWaitMs), TFolderChanges::wrChange);
}

TEST(FolderChangesTest, TheWakeEventAndTheTimeLimitEndTheWait) {
  TTempFolder work;
  TFolderChanges changes;
  TWakeEvent wake;
  ASSERT_TRUE(changes.Add(work.Path(), "cmd"));
  wake.Signal();
  EXPECT_EQ(changes.Wait(wake, ChangeWaitMs), TFolderChanges::wrWake);
  // The wake was consumed.
  EXPECT_EQ(changes.Wait(wake, 50), TFolderChanges::wrTimeout);
}

// Only a folder on a network file system asks for looks on a timer: a local
// one (the tests' temporary folder, the system's root) reports every write.
TEST(FolderChangesTest, LocalFoldersAreNotOnANetworkFileSystem) {
  TTempFolder work;
  EXPECT_FALSE(OnNetworkFileSystem(work.Path()));
  EXPECT_FALSE(OnNetworkFileSystem(work.File("missing")));
}

TEST(FolderChangesTest, AMissingFolderIsLookedForAtEachWaitUntilItExists) {
  TTempFolder work;
  const std::string later = work.File("later/");
  TFolderChanges changes;
  TWakeEvent wake;
  EXPECT_FALSE(changes.Add(later, "*.cmd"));
  EXPECT_FALSE(changes.Watching());
  // No endless wait while a folder is not watched: the caller looks itself.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(changes.Wait(wake, InfiniteWaitMs), TFolderChanges::wrTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));

  fs::create_directory(Utf8ToPath(later));
  EXPECT_EQ(changes.Wait(wake, 10), TFolderChanges::wrTimeout);
  EXPECT_TRUE(changes.Watching());
  WriteFile(later + "2.cmd", "halt web");
  EXPECT_EQ(changes.Wait(wake, ChangeWaitMs), TFolderChanges::wrChange);
}

TEST(FolderChangesTest, AFolderRemovedIsToldAndWatchedAgainOnceBack) {
  // Windows keeps a watched folder until its watch is closed.
  if (!LinuxTellsNames()) GTEST_SKIP() << "a watched folder cannot be removed on Windows";
  TTempFolder work;
  const std::string commands = work.File("cmd.d/");
  fs::create_directory(Utf8ToPath(commands));
  TFolderChanges changes;
  TWakeEvent wake;
  ASSERT_TRUE(changes.Add(commands, "*.cmd"));
  fs::remove(Utf8ToPath(commands));
  EXPECT_EQ(changes.Wait(wake, ChangeWaitMs), TFolderChanges::wrChange);
  EXPECT_FALSE(changes.Watching());

  fs::create_directory(Utf8ToPath(commands));
  EXPECT_EQ(changes.Wait(wake, 10), TFolderChanges::wrTimeout);
  EXPECT_TRUE(changes.Watching());
  WriteFile(commands + "3.cmd", "launch web");
  EXPECT_EQ(changes.Wait(wake, ChangeWaitMs), TFolderChanges::wrChange);
}

}  // namespace
}  // namespace norv
