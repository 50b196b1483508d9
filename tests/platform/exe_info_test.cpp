/*
 * Checks the running program's self-description against what the test binary itself shows: its
 * name, absolute path and folder, the arguments the framework took from main, the build stamp, and
 * how a file version renders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exe_info.h"
#include "platform/paths.h"

namespace norv {
namespace {

TEST(ExeInfoTest, NameAndFolderDescribeTheTestExecutable) {
  EXPECT_EQ(ExeName(), "test_platform");
  EXPECT_TRUE(IsAbsolutePath(ExeFileName())) << ExeFileName();
  EXPECT_TRUE(FileExists(ExeFileName())) << ExeFileName();
  ASSERT_FALSE(ExeFolder().empty());
  EXPECT_EQ(ExeFolder().back(), PathDelimiter());
  EXPECT_TRUE(DirectoryExists(ExeFolder()));
  // The full file name must start with the folder plus the bare name; whatever follows that
  // prefix, such as an extension, is not checked.
  EXPECT_EQ(ExeFileName().substr(0, ExeFolder().size() + ExeName().size()), ExeFolder() + ExeName());
}

TEST(ExeInfoTest, ArgumentsAreThoseGivenToMain) {
  std::vector<std::string> argv = testing::internal::GetArgvs();
  ASSERT_FALSE(argv.empty());
  // The framework's list keeps the program path at index 0, which ProcessArguments leaves out.
  argv.erase(argv.begin());
  EXPECT_EQ(ProcessArguments(), argv);
}

TEST(ExeInfoTest, BuildStampIsADateAndTime) {
  const std::string& stamp = ExeVersion().BuildDateTime;
  ASSERT_EQ(stamp.size(), 19u) << stamp;
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd')
      EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
    else
      EXPECT_EQ(stamp[i], shape[i]) << stamp;
  }
  EXPECT_EQ(ExeVersion().BuildYear, std::stoi(stamp.substr(0, 4)));
  EXPECT_GE(ExeVersion().BuildYear, 2024);
}

TEST(ExeInfoTest, DetailedShowsReleaseAndBuildOnlyWhenSet) {
  struct TCase {
    std::uint32_t Major, Minor, Release, Build;
    const char* Expected;
  };
  const TCase cases[] = {
      {1, 0, 0, 0, "1.0"}, {1, 2, 3, 0, "1.2.3"}, {1, 2, 0, 4, "1.2.0.4"}, {1, 2, 3, 4, "1.2.3.4"}, {0, 0, 0, 0, "0.0"},
  };
  for (const TCase& c : cases) {
    TFileVersion v;
    v.Major = c.Major;
    v.Minor = c.Minor;
    v.Release = c.Release;
    v.Build = c.Build;
    EXPECT_EQ(v.Detailed(), c.Expected);
  }
  TFileVersion buildOnly;
  buildOnly.Build = 7;
  EXPECT_TRUE(buildOnly.HasNumbers());
  EXPECT_FALSE(buildOnly.HasVersionLine());
}

}  // namespace
}  // namespace norv
