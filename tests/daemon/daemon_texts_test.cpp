/*
 * Checks the daemon's text builders against exact strings: banners split and underlined by
 * character count, switch help wrapped under the program name, outcome lines, byte sizes in units
 * of 1024, and version reports. A change in spacing or wording breaks these tests.
 */
#include <gtest/gtest.h>

#include "daemon/daemon_texts.h"

namespace norv::daemon_text {
namespace {

TEST(DaemonTextsTest, BannerSplitsAtTheFirstSeparator) {
  TBannerText b = BannerText("norvsvc 1.0 - (c)2026 Norvsvc developers - more");
  // The head gets a leading space and an underline two dashes longer than the title, e.g. 11
  // characters of "norvsvc 1.0" give 13 dashes. Only the first " - " splits, and the rest stays in
  // the subtitle.
  EXPECT_EQ(b.Head, " norvsvc 1.0\n-------------");
  EXPECT_EQ(b.Subtitle, " (c)2026 Norvsvc developers - more");

  b = BannerText("plain");
  EXPECT_EQ(b.Head, " plain\n-------");
  EXPECT_EQ(b.Subtitle, "");
}

TEST(DaemonTextsTest, BannerUnderlinesCharactersNotBytes) {
  TBannerText b = BannerText("d\xc3\xa9mon");  // 5 characters, 6 bytes
  // Five characters give seven dashes, not eight for the six bytes.
  EXPECT_EQ(b.Head, " d\xc3\xa9mon\n-------");
}

TEST(DaemonTextsTest, BannerSubtitleIsCutAtThousandCharacters) {
  TBannerText b = BannerText("t - " + std::string(1500, 'x'));
  // The cut keeps the subtitle's leading space plus the first 1000 characters.
  EXPECT_EQ(b.Subtitle, " " + std::string(1000, 'x'));
}

TEST(DaemonTextsTest, HelpTextListsTheSwitches) {
  EXPECT_EQ(SwitchesText("norvsvc", ""),
            "Try with one of the switches:\n"
            "   norvsvc /console -c /verbose /help -h /version\n"
            "           /install /uninstall /start /stop /state");
  // Continuation lines are indented to the width of the program name plus four, e.g. "sv" gives
  // six spaces. The extra text gets a line of its own.
  EXPECT_EQ(SwitchesText("sv", "/list /settings /new /retry"),
            "Try with one of the switches:\n"
            "   sv /console -c /verbose /help -h /version\n"
            "      /install /uninstall /start /stop /state\n"
            "      /list /settings /new /retry");
  // A newline in the extra text starts another line with the same indent.
  EXPECT_EQ(SwitchesText("sv", "/list /new\n/reload /halt"),
            "Try with one of the switches:\n"
            "   sv /console -c /verbose /help -h /version\n"
            "      /install /uninstall /start /stop /state\n"
            "      /list /new\n"
            "      /reload /halt");
}

TEST(DaemonTextsTest, OutcomeLines) {
  EXPECT_EQ(OutcomeText(true, 0, "", "Start", "/start", "web"),
            "Successfully executed [/start] (Start) on Service 'web'");
  // With an empty switch the bracketed part is left out.
  EXPECT_EQ(OutcomeText(true, 0, "", "None", "", "web"), "Successfully executed (None) on Service 'web'");
  EXPECT_EQ(OutcomeText(false, 1060, "The service does not exist", "Stop", "-stop", "web"),
            "Error 1060 [The service does not exist] occurred with [-stop] (Stop) on Service 'web'");
}

TEST(DaemonTextsTest, SizesInMultiplesOf1024) {
  EXPECT_EQ(ByteSizeText(0), "0 B");
  EXPECT_EQ(ByteSizeText(1023), "1023 B");
  // From 1024 up, one decimal is shown. TB is the largest unit, so 4096 TB stays in TB.
  EXPECT_EQ(ByteSizeText(1024), "1.0 KB");
  EXPECT_EQ(ByteSizeText(1536), "1.5 KB");
  EXPECT_EQ(ByteSizeText(5u * 1024 * 1024 + 512 * 1024), "5.5 MB");
  EXPECT_EQ(ByteSizeText(3ull << 30), "3.0 GB");
  EXPECT_EQ(ByteSizeText(2ull << 40), "2.0 TB");
  EXPECT_EQ(ByteSizeText(4096ull << 40), "4096.0 TB");
}

TEST(DaemonTextsTest, VersionReportFigures) {
  TFileVersion v;
  v.Major = 1;
  v.Minor = 2;
  v.Release = 3;
  v.BuildDateTime = "2026-01-02 03:04:05";
  // The size line shows the byte count and the rounded size from the same rules as ByteSizeText.
  EXPECT_EQ(VersionReportText("web", 2048, v, "abc", "def", "Linux 6.1"),
            " web\n"
            " Size:       2048 bytes (2.0 KB)\n"
            " Build date: 2026-01-02 03:04:05\n"
            " MD5:        abc\n"
            " SHA256:     def\n"
            " Running OS: Linux 6.1\n"
            " Version:    1.2.3");
}

TEST(DaemonTextsTest, VersionLineOnlyWithMajorMinorOrRelease) {
  TFileVersion v;
  v.Build = 7;  // a build number alone does not make a version line
  std::string text = VersionReportText("web", 1, v, "", "", "");
  EXPECT_EQ(text.find("Version:"), std::string::npos);
  v.Release = 1;
  // Once a version line is shown it includes the build, giving four parts here.
  EXPECT_NE(VersionReportText("web", 1, v, "", "", "").find("\n Version:    0.0.1.7"), std::string::npos);
}

}  // namespace
}  // namespace norv::daemon_text
