/*
 * Drives the path helpers through tables of cases: absolute paths built under the Windows and
 * POSIX rule sets, both on the running platform and by explicit rules on every platform, plus
 * joining, splitting and tidying names, creating nested folders and telling files from folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/test_support.h"
#include "base/exceptions.h"
#include "base/path_rules.h"
#include "platform/paths.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

// One row for making a path absolute: Path is resolved against Base, and Expected is the whole
// result, which is empty when Path is empty.
struct TAbsoluteCase {
  const char* Path;
  const char* Base;
  const char* Expected;
};

const std::vector<TAbsoluteCase> kWindowsCases = {
    {"", "C:\\Apps\\", ""},
    {"E:\\defs", "C:\\Apps\\", "E:\\defs"},
    {"\\\\srv\\share\\defs", "C:\\Apps\\", "\\\\srv\\share\\defs"},
    {"defs", "C:\\Apps\\", "C:\\Apps\\defs"},
    {"defs", "C:\\Apps", "C:\\Apps\\defs"},
    {"\\defs", "C:\\Apps\\", "C:\\defs"},
    {"\\defs", "\\\\srv\\share\\apps\\", "\\\\srv\\share\\defs"},
    {"defs/sub/../x", "C:/Apps/", "C:\\Apps\\defs\\x"},
    {".\\a\\\\b\\.\\", "C:\\Apps\\", "C:\\Apps\\a\\b\\"},
    {"..\\..\\..\\x", "C:\\Apps\\", "C:\\x"},
    {"..\\..\\x", "\\\\srv\\share\\a\\", "\\\\srv\\share\\x"},
    {"  defs  ", "C:\\Apps\\", "C:\\Apps\\defs"},
    {"sub", "", "sub"},
};

// Under POSIX rules a backslash and a drive letter are ordinary name characters, so "C:x" is just
// a relative name put under the base.
const std::vector<TAbsoluteCase> kPosixCases = {
    {"", "/opt/norv/", ""},
    {"/srv/defs", "/opt/norv/", "/srv/defs"},
    {"defs", "/opt/norv/", "/opt/norv/defs"},
    {"defs", "/opt/norv", "/opt/norv/defs"},
    {"./defs/../other//x/", "/opt/norv/", "/opt/norv/other/x/"},
    {"../../../x", "/opt/norv/", "/x"},
    {"  defs  ", "/opt/", "/opt/defs"},
    {"a\\b", "/opt/", "/opt/a\\b"},
    {"C:x", "/opt/", "/opt/C:x"},
    {"sub", "", "sub"},
};

void ExpectAbsolute(const std::vector<TAbsoluteCase>& cases, const TPathRules& rules) {
  for (const TAbsoluteCase& c : cases)
    EXPECT_EQ(MakeAbsolutePathWith(c.Path, c.Base, rules), c.Expected)
        << "path '" << c.Path << "' base '" << c.Base << "'";
}

bool OnWindowsRules() { return PathDelimiter() == '\\'; }

TEST(PathsTest, MakeAbsolutePathFollowsThePlatformRules) {
  for (const TAbsoluteCase& c : OnWindowsRules() ? kWindowsCases : kPosixCases)
    EXPECT_EQ(MakeAbsolutePath(c.Path, c.Base), c.Expected) << "path '" << c.Path << "' base '" << c.Base << "'";
}

TEST(PathsTest, BothRuleSetsHoldOnEveryPlatform) {
  ExpectAbsolute(kWindowsCases, WindowsPathRules);
  ExpectAbsolute(kPosixCases, PosixPathRules);
  // Tidying alone keeps a ".." it cannot resolve against an earlier part, collapses a path that
  // cancels out to ".", and merges repeated slashes, even leading ones.
  EXPECT_EQ(TidyPathWith("a\\..\\..\\b", WindowsPathRules), "..\\b");
  EXPECT_EQ(TidyPathWith("a/..", PosixPathRules), ".");
  EXPECT_EQ(TidyPathWith("//x//y", PosixPathRules), "/x/y");
}

TEST(PathsTest, JoinPathSkipsEmptyPartsAndDoublesNoDelimiter) {
  struct TCase {
    std::vector<std::string> Parts;
    bool EndWithDelimiter;
    char Delimiter;
    std::string Expected;
  };
  // Empty parts are skipped and no delimiter is doubled; a trailing empty part still ends the
  // result with a delimiter when EndWithDelimiter is false, and all-empty input gives "" with no
  // delimiter.
  const std::vector<TCase> cases = {
      {{"C:\\Apps", "supervisor", "services", "supervisor.settings"}, false, '\\',
       "C:\\Apps\\supervisor\\services\\supervisor.settings"},
      {{"C:\\Apps\\", "", "supervisor"}, true, '\\', "C:\\Apps\\supervisor\\"},
      {{"/opt/norv/", "norvsvc"}, false, '/', "/opt/norv/norvsvc"},
      {{"/opt/norv", "norvsvc"}, true, '/', "/opt/norv/norvsvc/"},
      {{"a", "b", ""}, false, '/', "a/b/"},  // "b" is not the last part
      {{"", ""}, true, '/', ""},
      {{}, true, '\\', ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(JoinPath(c.Parts, c.EndWithDelimiter, c.Delimiter), c.Expected);
  std::string d(1, PathDelimiter());
  EXPECT_EQ(JoinPath({"a", "b"}, false), "a" + d + "b");
}

TEST(PathsTest, FileNamePartsFollowThePlatformDelimiter) {
  std::string d(1, PathDelimiter());
  std::string path = d + "apps" + d + "norv.d" + d + "supervisor.tar.gz";
  EXPECT_EQ(ExtractFilePath(path), d + "apps" + d + "norv.d" + d);
  EXPECT_EQ(ExtractFileName(path), "supervisor.tar.gz");
  // Only the text after the last dot counts, so "supervisor.tar.gz" gives ".gz"; the dot in the
  // folder name norv.d is not used.
  EXPECT_EQ(ExtractFileExt(path), ".gz");
  EXPECT_EQ(ExtractFileExt(d + "apps" + d + "norv.d" + d + "supervisor"), "");
  EXPECT_EQ(ExtractFilePath("plain"), "");
  EXPECT_EQ(IncludeTrailingDelimiter("x"), "x" + d);
  EXPECT_EQ(IncludeTrailingDelimiter("x" + d), "x" + d);
}

TEST(EnsureDirectoryExistsTest, CreatesNestedFoldersAndAcceptsSlashes) {
  test::TTempFolder temp;
  std::string d(1, PathDelimiter());
  std::string expected = temp.Path() + "a" + d + "b" + d + "c" + d;
  std::string message = "untouched";
  // Forward slashes are accepted on every platform, and the result uses the platform delimiter
  // with one at the end; on success the message is left as it was.
  EXPECT_EQ(EnsureDirectoryExists(temp.Path() + "a/b/c", &message), expected);
  EXPECT_EQ(message, "untouched");
  EXPECT_TRUE(DirectoryExists(expected));
  EXPECT_EQ(EnsureDirectoryExists(expected), expected);  // already there
}

// Restores the current folder when the test ends, before its temp folder goes.
class TCurrentFolderGuard {
 public:
  TCurrentFolderGuard() : Saved_(std::filesystem::current_path()) {}
  ~TCurrentFolderGuard() { std::filesystem::current_path(Saved_); }

 private:
  std::filesystem::path Saved_;
};

TEST(EnsureDirectoryExistsTest, RelativeFolderIsRelativeToTheCurrentFolder) {
  test::TTempFolder temp;
  TCurrentFolderGuard guard;
  std::filesystem::current_path(Utf8ToPath(temp.Path()));
  std::string d(1, PathDelimiter());
  std::string result = EnsureDirectoryExists("sub/inner");
  EXPECT_TRUE(IsAbsolutePath(result)) << result;
  EXPECT_TRUE(DirectoryExists(temp.Path() + "sub" + d + "inner"));
  // The result ends with a delimiter, which is cut off so that ExtractFileName sees "inner" as the
  // last name.
  EXPECT_EQ(ExtractFileName(result.substr(0, result.size() - 1)), "inner");
}

TEST(EnsureDirectoryExistsTest, EmptyFolderIsAnError) {
  std::string message;
  EXPECT_EQ(EnsureDirectoryExists("", &message), "");
  // An empty folder name gives "" and puts the call with its empty argument into the message; the
  // raising form throws EDaemon instead.
  EXPECT_EQ(message, "EnsureDirectoryExists('')");
  EXPECT_THROW(EnsureDirectoryExistsOrRaise<EDaemon>(""), EDaemon);
}

TEST(EnsureDirectoryExistsTest, FolderBelowAFileFailsWithTheSystemText) {
  test::TTempFolder temp;
  test::WriteFile(temp.File("plain.txt"), "not a folder");
  std::string d(1, PathDelimiter());
  std::string folder = temp.File("plain.txt") + d + "sub" + d;
  std::string message;
  EXPECT_EQ(EnsureDirectoryExists(folder, &message), "");
  // A file where a folder should be makes creation fail; the message names the folder, then gives
  // the system's error text, and the exception carries the same text.
  std::string prefix = "EnsureDirectoryExists(" + folder + ") failed as ";
  ASSERT_EQ(message.substr(0, prefix.size()), prefix);
  EXPECT_GT(message.size(), prefix.size()) << "the system's error text is missing";
  try {
    EnsureDirectoryExistsOrRaise<EDaemon>(folder);
    FAIL() << "no exception";
  } catch (const EDaemon& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

TEST(PathsTest, ExistenceChecksTellFilesFromFolders) {
  test::TTempFolder temp;
  test::WriteFile(temp.File("f.txt"), "x");
  EXPECT_TRUE(FileExists(temp.File("f.txt")));
  EXPECT_FALSE(DirectoryExists(temp.File("f.txt")));
  EXPECT_TRUE(DirectoryExists(temp.Path()));
  EXPECT_FALSE(FileExists(temp.Path()));
  EXPECT_FALSE(FileExists(temp.File("missing")));
}

}  // namespace
}  // namespace norv
