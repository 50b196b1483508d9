#include "platform/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "common/special_files.h"
#include "common/test_support.h"
#include "platform/os_family.h"
#include "platform/shared_file.h"

namespace norv {
namespace {

using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

bool IsLink(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(Utf8ToPath(path), ec));
}

// A program launched while the supervisor has a file open must not keep it
// (it would block the file's replacement or removal for as long as it runs).
TEST(FilesTest, NoOpenFileIsInheritedByPrograms) {
  TTempFolder temp;
  const std::string file = temp.File("open.txt");
  WriteFile(file, "text");
  struct TCase {
    const char* Name;
    std::function<std::FILE*()> Open;
  } cases[] = {
      {"FOpenUtf8 rb", [&] { return FOpenUtf8(file, "rb"); }},
      {"FOpenUtf8 ab", [&] { return FOpenUtf8(file, "ab"); }},
      {"FOpenUtf8 wb", [&] { return FOpenUtf8(temp.File("new.txt"), "wb"); }},
      {"OpenRegularFile",
       [&] {
         TFileOpen result;
         return OpenRegularFile(file, result);
       }},
      {"OpenFileForWriting",
       [&] {
         TFileOpen result;
         return OpenFileForWriting(file, TWriteMode::Append, result);
       }},
  };
  for (const TCase& c : cases) {
    std::FILE* f = c.Open();
    ASSERT_NE(f, nullptr) << c.Name;
    EXPECT_FALSE(test::InheritedByPrograms(f)) << c.Name;
    std::fclose(f);
  }
}

TEST(FilesTest, WritingAppendsToOrEmptiesARegularFileAndCreatesAMissingOne) {
  TTempFolder temp;
  struct TCase {
    const char* Before;  // nullptr: no file
    TWriteMode Mode;
    const char* After;
  } cases[] = {
      {"old ", TWriteMode::Append, "old new"},
      {"old ", TWriteMode::Truncate, "new"},
      {nullptr, TWriteMode::Append, "new"},
      {nullptr, TWriteMode::Truncate, "new"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string file = temp.File("f" + std::to_string(++n) + ".txt");
    if (c.Before) WriteFile(file, c.Before);
    TFileOpen result = TFileOpen::Failed;
    std::FILE* f = OpenFileForWriting(file, c.Mode, result);
    ASSERT_NE(f, nullptr) << n;
    EXPECT_EQ(result, TFileOpen::Opened);
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(ReadFile(file), c.After) << n;
  }
  TFileOpen result = TFileOpen::Opened;
  EXPECT_EQ(OpenFileForWriting(temp.File("no-such-folder/x.txt"), TWriteMode::Append, result), nullptr);
  EXPECT_EQ(result, TFileOpen::Missing);
  EXPECT_STREQ(FileOpenRefusal(result), "does not exist");
}

// Whoever may create a file in the folder must not make us write to another
// file through a link planted at the name: neither an existing target nor a
// missing one is touched, and the link stays a link.
TEST(FilesTest, WritingNeverFollowsALinkAtTheName) {
  TTempFolder temp;
  const std::string victim = temp.File("victim.txt");
  WriteFile(victim, "precious");
  const std::string toVictim = temp.File("to-victim.txt");
  const std::string toNothing = temp.File("to-nothing.txt");
  if (!test::MakeSymbolicLink(victim, toVictim) || !test::MakeSymbolicLink(temp.File("made.txt"), toNothing))
    GTEST_SKIP() << "no symbolic links here";
  for (const std::string& link : {toVictim, toNothing}) {
    for (TWriteMode mode : {TWriteMode::Append, TWriteMode::Truncate}) {
      TFileOpen result = TFileOpen::Opened;
      EXPECT_EQ(OpenFileForWriting(link, mode, result), nullptr) << link;
      EXPECT_EQ(result, TFileOpen::Link) << link;
      EXPECT_TRUE(IsLink(link));
    }
    TSharedFile shared;
    EXPECT_EQ(shared.Open(link, true), sfrLink) << link;
  }
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::exists(Utf8ToPath(temp.File("made.txt"))));
  EXPECT_STREQ(FileOpenRefusal(TFileOpen::Link), "is a symbolic link");
}

// A named pipe with no reader (or one) and a folder are refused at once,
// never waited on.
TEST(FilesTest, WritingRefusesAPipeOrAFolderAtOnce) {
  TTempFolder temp;
  std::vector<std::string> names = {temp.Path()};
  const std::string fifo = temp.File("fifo");
  if (test::MakeNamedPipe(fifo)) names.push_back(fifo);
  for (const std::string& name : names) {
    auto start = std::chrono::steady_clock::now();
    TFileOpen result = TFileOpen::Opened;
    std::FILE* f = OpenFileForWriting(name, TWriteMode::Append, result);
    if (f) std::fclose(f);
    EXPECT_EQ(f, nullptr) << name;
    EXPECT_EQ(result, TFileOpen::NotRegular) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << name;
  }
}

TEST(FilesTest, TextLinesEndAsOnTheSystem) {
  EXPECT_EQ(TextFileLineEnd(), RunningOsFamily() == TOsFamily::Windows ? "\r\n" : "\n");
}

}  // namespace
}  // namespace norv
