// The state files a running supervisor keeps: written on a change of the
// snapshot only, replaced whole, never at the cost of a file that is not ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <vector>

#include "platform/paths.h"
#include "state/state_fixture.h"
#include "base/utf8_path.h"

namespace norv {
namespace {

using test::TStateSupervisor;

// Builds the expected page. The title appears in both title and h1, and count is the services
// count. The rows go into the tbody, and the change time is the literal TIME that PageWithoutTime
// puts in its place.
std::string Page(std::string_view title, std::string_view count, std::string_view rows) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title><style>table,th,td{border:1px solid;border-collapse:collapse;padding: 10px;}</style></head>"
         "<body style=\"font-family:verdana\"><h1>" +
         std::string(title) + "</h1><hr><h2>Main Service</h2><p>Change Time : TIME</p><p>Services Count : " +
         std::string(count) +
         "</p><hr><h2>Sub Services</h2><table style=\"width:100%\"><thead><tr><th style=\"width:15%\">Name</th>"
         "<th style=\"width:15%\">State</th><th>Info</th></tr></thead><tbody>" +
         std::string(rows) + "</tbody></table></body></html>";
}

// The page with its change time replaced by TIME, once the time was checked.
std::string PageWithoutTime(const std::string& path) {
  std::string page = test::ReadFile(path);
  // The pattern demands the whole date and time, followed directly by the closing '<'. If the
  // page's time has any other form, nothing is replaced and the comparison fails, and that is how
  // the time gets checked.
  static const std::regex time(R"(Change Time : \d{4}-\d\d-\d\d \d\d:\d\d:\d\d<)");
  return std::regex_replace(page, time, "Change Time : TIME<");
}

TEST(StateFilesTest, SnapshotAndPageFollowTheEnabledDefinitions) {
  test::TTempFolder work;
  const std::string stateFile = work.File("run.state");
  TStateSupervisor sup(work, test::StateFileKey(stateFile) + ", \"HtmlStateFileIdentifier\": \"Farm <1> & \\\"2\\\"\"");
  TSubService& a = sup.Add("a<&");
  sup.Add("b", true);
  // The message is 107 bytes: 7 for "PID=12 " and 100 for the m's.
  SetState(&a, ssRunning, "PID=12 " + std::string(100, 'm'), true);

  // Only the enabled "a<&" is in the snapshot, and its info is cut to its first 80 bytes.
  TSupervisorState expected{{{"a<&", ssRunning, ("PID=12 " + std::string(100, 'm')).substr(0, 80)}}};
  EXPECT_EQ(test::ReadFile(stateFile), EncodeSupervisorState(expected));
  // The page shows the whole 107-byte message with the name escaped. Its count says 2 although
  // only one row is listed: the disabled b is counted but not shown.
  EXPECT_EQ(PageWithoutTime(stateFile + ".html"),
            Page("Farm &lt;1&gt; &amp; &quot;2&quot;", "2",
                 "<tr><td>a&lt;&amp;</td><td>Running</td><td>PID=12 " + std::string(100, 'm') + "</td></tr>"));
  TSupervisorState read;
  ASSERT_TRUE(sup.ReadStateFile(read));
  ASSERT_EQ(read.Service.size(), 1u);
  // The binary snapshot keeps the raw name, not the page's entities.
  EXPECT_EQ(read.Service[0].Name, "a<&");  // /list shows names as they are
}

// The page's elements nest properly (void ones aside) and the head holds
// only what belongs there; "" when so, else what is wrong.
std::string StructureFault(const std::string& page) {
  // Group 1 is the optional slash of a closing tag and group 2 the element name. Attributes are
  // skipped up to the first '>'.
  static const std::regex tag(R"(<(/?)([A-Za-z0-9!]+)[^>]*>)");
  std::vector<std::string> open;
  bool headSeen = false;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), tag); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[2];
    // These elements never close, so they are skipped. A meta must sit directly inside an open
    // head.
    if (name == "!DOCTYPE" || name == "meta" || name == "hr") {
      if (name == "meta" && (open.empty() || open.back() != "head")) return "meta outside the head";
      continue;
    }
    // This is an opening tag. Once the head has closed, the only element allowed directly under
    // html is body.
    if ((*it)[1].length() == 0) {
      if (headSeen && !open.empty() && open.back() == "html" && name != "body") return "<" + name + "> after the head";
      open.push_back(name);
      continue;
    }
    // A closing tag must match the innermost open element. For example, "</td>" while "tr" is
    // innermost gives "</td> closes tr".
    if (open.empty() || open.back() != name) return "</" + name + "> closes " + (open.empty() ? "nothing" : open.back());
    open.pop_back();
    if (name == "head") headSeen = true;
  }
  // An empty result means every opened element was closed in order.
  return open.empty() ? "" : "<" + open.back() + "> left open";
}

TEST(StateFilesTest, PageIsWellFormedUtf8) {
  test::TTempFolder work;
  const std::string stateFile = work.File("run.state");
  TStateSupervisor sup(work, test::StateFileKey(stateFile) + ", \"HtmlStateFileIdentifier\": \"caf\u00e9 \u65e5\u672c\"");
  TSubService& a = sup.Add("caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC");
  // A code-page byte and a character cut in two.
  SetState(&a, ssRunning, "r\xE9sum\xE9 \xE6\x97", true);
  const std::string page = test::ReadFile(stateFile + ".html");
  EXPECT_EQ(StructureFault(page), "") << page;
  EXPECT_NE(page.find("<head><meta charset=\"utf-8\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<title>caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("<td>caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC</td>"), std::string::npos) << page;
  // Each invalid byte becomes U+FFFD (EF BF BD): the two lone code-page bytes give one each, and
  // the cut three-byte sequence gives two, one per byte present.
  EXPECT_NE(page.find("<td>r\xEF\xBF\xBDsum\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD</td>"), std::string::npos) << page;
}

// The stop writes the final states even when they equal a snapshot whose
// write failed.
TEST(StateFilesTest, FinalPageIsWrittenAfterAFailedWrite) {
  test::TTempFolder work;
  const std::string stateFile = work.File("run.state");
  TStateSupervisor sup(work, test::StateFileKey(stateFile));
  TSubService& a = sup.Add("a");
  SetState(&a, ssRunning, "PID=1", true);
  // Only the three derived files are made read-only, so their next write fails while the binary
  // snapshot still updates.
  for (const char* suffix : {".html", ".json", ".prom"})
    std::filesystem::permissions(Utf8ToPath(stateFile + suffix), std::filesystem::perms::owner_read);
  SetState(&a, ssStopped, "ExitCode=0", true);
  // The failed write left the old Running page in place.
  EXPECT_NE(test::ReadFile(stateFile + ".html").find("Running"), std::string::npos);
  for (const char* suffix : {".html", ".json", ".prom"})
    std::filesystem::permissions(Utf8ToPath(stateFile + suffix), std::filesystem::perms::owner_all);
  // The snapshot now equals the one whose page write failed. WriteFinal must still write all three
  // files, or they would keep showing Running.
  sup.WriteFinal();
  for (const char* suffix : {".html", ".json", ".prom"}) {
    const std::string text = test::ReadFile(stateFile + suffix);
    EXPECT_NE(text.find("Stopped"), std::string::npos) << suffix << ": " << text;
    EXPECT_EQ(text.find("Running"), std::string::npos) << suffix << ": " << text;
  }
}

// A link planted at a status file's name, by whoever may write the folder,
// is replaced by the file: its target is never written.
TEST(StateFilesTest, ALinkAtAStatusFileNameIsReplacedNotWrittenThrough) {
  test::TTempFolder work, elsewhere;
  const std::string stateFile = work.File("run.state");
  TStateSupervisor sup(work, test::StateFileKey(stateFile));
  TSubService& a = sup.Add("a");
  SetState(&a, ssRunning, "PID=1", true);
  // Each of the four names becomes a link to a victim file in another folder, and each victim
  // holds "precious".
  for (const char* suffix : {"", ".html", ".json", ".prom"}) {
    SCOPED_TRACE(std::string("suffix ") + suffix);
    const std::string victim = elsewhere.File(std::string("victim") + suffix);
    test::WriteFile(victim, "precious");
    std::error_code ec;
    std::filesystem::remove(Utf8ToPath(stateFile + suffix), ec);
    std::filesystem::create_symlink(Utf8ToPath(victim), Utf8ToPath(stateFile + suffix), ec);
    // Where creating a link fails, the whole test is skipped, not failed.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  }
  // This change of state makes every file be written while the links are in place.
  SetState(&a, ssStopped, "ExitCode=0", true);
  for (const char* suffix : {"", ".html", ".json", ".prom"}) {
    SCOPED_TRACE(std::string("suffix ") + suffix);
    EXPECT_EQ(test::ReadFile(elsewhere.File(std::string("victim") + suffix)), "precious");
    // symlink_status does not follow a link, so this proves the name now holds a regular file and
    // no link.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(Utf8ToPath(stateFile + suffix))));
    // The binary snapshot holds the message, the others the state's name.
    EXPECT_NE(test::ReadFile(stateFile + suffix).find(*suffix ? "Stopped" : "ExitCode=0"), std::string::npos);
  }
}

// The first line holds the name and the state. The info comes only when it is non-empty, indented
// by two spaces. Control bytes appear as \xNN or as \r and \n escapes, so ESC and BEL cannot act
// on a terminal.
TEST(StateFilesTest, ListingEscapesControlCharacters) {
  struct TCase {
    TSupervisorStateEntry Entry;
    std::vector<std::string> Lines;
  } cases[] = {
      {{"web", ssRunning, "PID=1"}, {"web Running", "  PID=1"}},
      {{"web", ssStopped, ""}, {"web Stopped"}},
      {{"a\x1B[2Jb\r", ssFailed, "x\x07y\nz"}, {"a\\x1B[2Jb\\r Failed", "  x\\x07y\\nz"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(ListLinesOf(c.Entry), c.Lines) << c.Entry.Name;
}

TEST(StateFilesTest, UnchangedSnapshotTouchesNoFile) {
  test::TTempFolder work;
  const std::string stateFile = work.File("run.state");
  TStateSupervisor sup(work, test::StateFileKey(stateFile));
  TSubService& a = sup.Add("a");
  // 80 bytes is exactly the length the snapshot keeps of a message.
  SetState(&a, ssRunning, std::string(80, 'x'), true);
  const std::string bytes = test::ReadFile(stateFile);
  for (const char* suffix : {"", ".html", ".json", ".prom"}) {
    ASSERT_TRUE(FileExists(stateFile + suffix)) << suffix;
    // All four files are deleted, so any later write would show up as a file that exists again.
    std::filesystem::remove(Utf8ToPath(stateFile + suffix));
  }
  // Same state, and the message changes only past the first 80 bytes.
  SetState(&a, ssRunning, "more", false);
  // The refresh sees an unchanged snapshot and writes nothing, not even the page, although the
  // full message did change.
  sup.RefreshStateFiles();
  for (const char* suffix : {"", ".html", ".json", ".prom"}) EXPECT_FALSE(FileExists(stateFile + suffix)) << suffix;
  // The state changes, so the snapshot differs and every file is written again.
  SetState(&a, ssStopped, "", false);
  EXPECT_NE(test::ReadFile(stateFile), bytes);
  EXPECT_TRUE(FileExists(stateFile + ".html"));
}

TEST(StateFilesTest, AFileThatIsNotOursIsNeverTouched) {
  struct TCase {
    const char* Label;
    std::string Content;
    // The empty file case expects the file to be treated as ours and overwritten.
    bool Kept;  // the file stays and state files are off for the run
  } cases[] = {
      {"foreign", "my precious data", true},
      {"shorter than the magic", "\xA6\xE3", true},
      {"empty (kept, then ours)", "", false},
      {"an old state file of ours", EncodeSupervisorState({}), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    test::TTempFolder work;
    const std::string stateFile = work.File("run.state");
    test::WriteFile(stateFile, c.Content);
    TStateSupervisor sup(work, test::StateFileKey(stateFile));
    sup.Prepare();
    TSubService& a = sup.Add("a");
    SetState(&a, ssRunning, "PID=1", true);
    if (c.Kept) {
      EXPECT_EQ(sup.StateFile(), "");
      EXPECT_EQ(test::ReadFile(stateFile), c.Content);
      EXPECT_FALSE(FileExists(stateFile + ".html"));
      EXPECT_FALSE(FileExists(stateFile + ".json"));
    } else {
      EXPECT_EQ(sup.StateFile(), stateFile);
      // An old file of ours is replaced by the current snapshot.
      EXPECT_EQ(test::ReadFile(stateFile), EncodeSupervisorState({{{"a", ssRunning, "PID=1"}}}));
    }
  }
}

TEST(StateFilesTest, AFailedWriteLeavesTheOldFileWholeAndIsNotRetriedUntilAChange) {
  test::TTempFolder work;
  const std::string stateFile = work.File("run.state");
  TStateSupervisor sup(work, test::StateFileKey(stateFile));
  TSubService& a = sup.Add("a");
  SetState(&a, ssRunning, "PID=1", true);
  const std::string before = test::ReadFile(stateFile);
  // A read-only file is not replaced.
  std::filesystem::permissions(Utf8ToPath(stateFile), std::filesystem::perms::owner_read);
  SetState(&a, ssStopped, "ExitCode=1", false);
  EXPECT_EQ(test::ReadFile(stateFile), before);
  // LastStateContent holds the snapshot that was attempted even though the write failed, and that
  // is why it is not retried below.
  EXPECT_EQ(sup.LastStateContent, EncodeSupervisorState({{{"a", ssStopped, "PID=1, ExitCode=1"}}}));
  std::filesystem::permissions(Utf8ToPath(stateFile), std::filesystem::perms::owner_all);
  // The state is unchanged and the empty message adds nothing, so the snapshot equals
  // LastStateContent.
  SetState(&a, ssStopped, "", false);  // the same snapshot: not written again
  EXPECT_EQ(test::ReadFile(stateFile), before);
  // The change of state gives a new snapshot, so it is written at last, now with the combined
  // message.
  SetState(&a, ssRunning, "", false);
  EXPECT_EQ(test::ReadFile(stateFile), EncodeSupervisorState({{{"a", ssRunning, "PID=1, ExitCode=1"}}}));
  // No temporary file is left beside it.
  std::size_t files = 0;
  // Only regular files are counted. A fifth file would be a temporary left over from the failed
  // replace.
  for (const auto& entry : std::filesystem::directory_iterator(Utf8ToPath(work.Path()))) files += entry.is_regular_file();
  EXPECT_EQ(files, 4u);  // the state file, the page, the JSON and the metrics
}

TEST(StateFilesTest, MissingFolderOnlyCostsTheFiles) {
  test::TTempFolder work;
  // The state file's folder "gone" is never created, so every write fails.
  const std::string stateFile = work.File("gone") + PathDelimiter() + "run.state";
  TStateSupervisor sup(work, test::StateFileKey(stateFile));
  TSubService& a = sup.Add("a");
  SetState(&a, ssRunning, "PID=1", true);
  SetState(&a, ssStopped, "", false);
  EXPECT_FALSE(FileExists(stateFile));
  // The snapshot is still taken and kept when the folder is missing.
  EXPECT_FALSE(sup.LastStateContent.empty());
}

TEST(StateFilesTest, OptionsTurnTheJsonAndMetricsOff) {
  struct TCase {
    const char* Options;
    bool Json, Metrics;
  } cases[] = {
      {"[]", true, true},
      {"[\"NoStatusJson\"]", false, true},
      {"[\"NoStatusMetrics\"]", true, false},
      {"[\"NoStatusJson\", \"NoStatusMetrics\"]", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    test::TTempFolder work;
    const std::string stateFile = work.File("run.state");
    TStateSupervisor sup(work, test::StateFileKey(stateFile) + ", \"Options\": " + c.Options);
    SetState(&sup.Add("a"), ssRunning, "", true);
    // The HTML page is written whatever the options say.
    EXPECT_TRUE(FileExists(stateFile + ".html"));
    EXPECT_EQ(FileExists(stateFile + ".json"), c.Json);
    EXPECT_EQ(FileExists(stateFile + ".prom"), c.Metrics);
  }
}

TEST(StateFilesTest, EmptyStateFileMeansNoFilesAndNoListing) {
  test::TTempFolder work;
  TStateSupervisor sup(work, "\"StateFile\": \"\"");
  // The work-folder default: an explicit empty value is not kept.
  EXPECT_EQ(sup.StateFile(), work.Path() + sup.Settings().ServiceName + "-state");
  // Clearing it after the settings are loaded is what turns the files off.
  sup.SupervisorSettings().StateFile.clear();
  SetState(&sup.Add("a"), ssRunning, "", true);
  // With no state file, no snapshot is kept and ReadStateFile fails.
  EXPECT_TRUE(sup.LastStateContent.empty());
  TSupervisorState state;
  EXPECT_FALSE(sup.ReadStateFile(state));
}

}  // namespace
}  // namespace norv
