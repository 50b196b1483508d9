/*
 * Tests for service notifications. They cover how a target list is split and classified, how
 * placeholders are expanded for program, URL and text-file targets, HTTP delivery, suppression of
 * repeats, moving a text file aside past its size limit, refusing links and pipes, failure
 * logging, time limits, and the bounded queue behind it all. Most tests build a TNotifySupervisor
 * over a temporary folder from a settings fragment, add a TNotifyingService, set its Notify list
 * and call DoNotify. DoNotify only queues work, so AllSent(sup) must return before any file,
 * server request or captured log line is checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>

#include "common/test_http_server.h"
#include "execution/notification_queue.h"
#include "execution/notifier.h"
#include "execution/text_file_append.h"
#include "common/special_files.h"
#include "notify_fixture.h"
#include "platform/os_family.h"
#include "base/utf8_path.h"
#include "platform/paths.h"

namespace norv {
namespace {

using test::AllSent;
using test::HelperProgram;
using test::ReadFile;
using test::TNotifyingService;
using test::TLogCapture;
using test::TNotifySupervisor;
using test::TTempFolder;
using test::WriteFile;

// Shared settings fragment for most supervisors. Tests that need a NotifyTimeoutMS build their own
// string, and the mail test appends Smtp keys to this one.
constexpr std::string_view Settings = R"("Options": ["saoNoWinJob"], "CommandFile": "", "HttpTimeoutMS": 10000)";

/// The line end of text files for people on this system.
std::string LineEnd() { return RunningOsFamily() == TOsFamily::Windows ? "\r\n" : "\n"; }

/// A message with everything a placeholder could be mistaken for.
const std::string Tricky = "100% CPU %msg% %what% %urimsg% %Name% %% a+b/c";

TEST(NotifierTest, TargetsAreSplitTrimmedAndRecognised) {
  EXPECT_EQ(NotifyTargets(" a.txt , ,\thttp://h/x\r\n,ops@example.com,"),
            (std::vector<std::string>{"a.txt", "http://h/x", "ops@example.com"}));
  // A list made only of separators and blanks gives no targets at all, not one empty target.
  EXPECT_TRUE(NotifyTargets(" , \t").empty());
  struct TCase {
    std::string Target;
    bool Url;
  } cases[] = {{"http://h", true}, {"HTTPS://h/", true}, {"http:/", true},    {"http:", false},
               {"https:", true},   {"httpx://h", false}, {"ftp://h/", false}, {"user@http://h", false}};
  // Streaming the target into the failure message names the failing row.
  for (const TCase& c : cases) EXPECT_EQ(IsUrlTarget(c.Target), c.Url) << c.Target;
}

// The target's own placeholders are expanded, the markers' values never are.
TEST(NotifierTest, MessageIsInsertedByteForByte) {
  TTempFolder work;
  // Tricky holds every placeholder spelling as plain text. Any of it that got expanded would show
  // up as a mismatch in the expected strings below.
  TNotifySupervisor sup(work, Settings);
  TNotifyingService& s = sup.AddNotifying("svc");
  struct TCase {
    std::string Target;
    std::string Expected;
  } cases[] = {
      {"prog %Name% %what% \"%msg%\"", "prog svc WatchFailed \"" + Tricky + "\""},
      {"http://h/?n=%Name%&w=%what%&m=%urimsg%",
       "http://h/?n=svc&w=WatchFailed&m=100%25+CPU+%25msg%25+%25what%25+%25urimsg%25+%25Name%25+%25%25+a%2Bb%2Fc"},
      {"https://h/%msg%",
       "https://h/100%25%20CPU%20%25msg%25%20%25what%25%20%25urimsg%25%20%25Name%25%20%25%25%20a%2Bb%2Fc"},
      {"%what%%msg%%what%", "\"WatchFailed" + Tricky + "WatchFailed\""},
      {"50%% of %Name%", "50% of svc"},
  };
  // Each row shows a different rule. A program target gets the raw message. In a URL query,
  // %urimsg% encodes a blank as '+' and '%' as %25. %msg% in a URL encodes a blank as %20.
  // Adjacent placeholders at the start come out as one quoted value. "%%" collapses to a single
  // '%'.
  for (const TCase& c : cases)
    EXPECT_EQ(PrepareNotifyTarget(sup, s, c.Target, "WatchFailed", Tricky), c.Expected) << c.Target;
  // "%urimsg%" is a marker of URL targets only; elsewhere it is a placeholder.
  EXPECT_THROW(PrepareNotifyTarget(sup, s, "file %urimsg%", "WatchFailed", Tricky), ESupervisor);
}

TEST(NotifierTest, UrlTargetReceivesReasonAndEncodedMessage) {
  test::TTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  // Only this exact encoded path answers 200. The second target's "/at" gets 404, so the two log
  // lines below can be told apart.
  server.Answer("/n?what=ExitRetry&m=a+b%25c%2F%C3%A9", 200);
  TTempFolder work;
  TNotifySupervisor sup(work, Settings);
  TNotifyingService& s = sup.AddNotifying("svc");
  // An '@' after the scheme does not make it a mail address.
  s.Notify = server.Url("/n?what=%what%&m=%urimsg%") + ", http://nobody@127.0.0.1:" +
             std::to_string(server.Port()) + "/at";
  TLogCapture log;
  // The message holds a blank, '%', '/' and the two UTF-8 bytes of an accented letter. They must
  // arrive as "+", %25, %2F and %C3%A9.
  s.DoNotify(doExitRetry, "a b%c/\xC3\xA9");
  ASSERT_TRUE(AllSent(sup));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /n?what=ExitRetry&m=a+b%25c%2F%C3%A9 HTTP/1.1",
                                                         "GET /at HTTP/1.1"}));
  // Every target logs its own result, so one DoNotify gives one line ending in 200 and one ending
  // in 404.
  EXPECT_EQ(log.Ending("DoNotify ExitRetry svc: a b%c/\xC3\xA9 res=200").size(), 1u) << log.All();
  EXPECT_EQ(log.Ending("DoNotify ExitRetry svc: a b%c/\xC3\xA9 res=404").size(), 1u) << log.All();
}

TEST(NotifierTest, SameNotificationIsSentOnceInARow) {
  TTempFolder work;
  TNotifySupervisor sup(work, Settings);
  TNotifyingService& s = sup.AddNotifying("svc");
  const std::string file = work.File("notify.txt");
  s.Notify = file;
  // The second identical call right after the first must leave no second entry in the file.
  s.DoNotify(doExitRetry, "x exited as 1 - retry now");
  s.DoNotify(doExitRetry, "x exited as 1 - retry now");
  s.DoNotify(doExitRecover, "x recovered");
  // Same reason and text as the first call, but not in a row after it, so it is written again.
  s.DoNotify(doExitRetry, "x exited as 1 - retry now");
  // doNothing writes no line to the file, yet it still becomes the last recorded reason and text.
  // That is why the file has three entries and not four.
  s.DoNotify(doNothing, "nothing");
  ASSERT_TRUE(AllSent(sup));
  EXPECT_EQ(s.LastNotifyReason, doNothing);
  EXPECT_EQ(s.LastNotifyText, "nothing");
  std::string content = ReadFile(file);
  // The line stamp, then reason and message as capture groups, then the mem and cpu figures. The
  // system line end anchors each match to a whole line.
  std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\w+) svc: (x [a-z0-9 -]+) \[mem=[^/\]]+/[^/\]]+\] \[cpu=U:[0-9.]+% K:[0-9.]+%\])" + LineEnd());
  std::vector<std::string> entries;
  for (std::sregex_iterator it(content.begin(), content.end(), line), end; it != end; ++it)
    entries.push_back((*it)[1].str() + " " + (*it)[2].str());
  EXPECT_EQ(entries, (std::vector<std::string>{"ExitRetry x exited as 1 - retry now", "ExitRecover x recovered",
                                               "ExitRetry x exited as 1 - retry now"}))
      << content;

  // The test sets no target for this service. A notification to it leaves the recorded last reason
  // and text at their initial values.
  TNotifyingService& quiet = sup.AddNotifying("quiet");
  quiet.DoNotify(doExitRetry, "not recorded");
  EXPECT_EQ(quiet.LastNotifyReason, doNothing);
  EXPECT_EQ(quiet.LastNotifyText, "");
}

TEST(NotifierTest, ProgramTargetGetsTheMessageAsItsArgument) {
  TTempFolder work;
  TNotifySupervisor sup(work, Settings);
  TNotifyingService& s = sup.AddNotifying("svc");
  const std::string record = work.File("args.txt");
  // The helper program writes each argument it gets on its own line in brackets. The file's
  // content therefore shows exactly how the command line was split.
  s.Notify = "\"" + HelperProgram("norvrecord") + "\" \"" + record + "\" %what% \"%msg%\"";
  TLogCapture log;
  s.DoNotify(doWatchFailed, Tricky);
  ASSERT_TRUE(AllSent(sup));
  EXPECT_EQ(ReadFile(record), "[WatchFailed]\n[" + Tricky + "]\n");
  EXPECT_EQ(log.Ending("DoNotify WatchFailed svc: " + Tricky + " res=5").size(), 1u) << log.All();
}

TEST(NotifierTest, TextFileIsMovedAsidePastItsLimit) {
  TTempFolder work;
  TNotifySupervisor sup(work, Settings);
  TNotifyingService& s = sup.AddNotifying("svc");
  const std::string file = work.File("notify.log");
  s.Notify = file;
  // The file starts 10 bytes short of the limit, so appending one full notification line pushes it
  // past the limit.
  const std::string old(NotifyFileMaxBytes - 10, 'x');
  WriteFile(file, old);
  WriteFile(file + ".bak", "an older one");
  s.DoNotify(doExitNoRetry, "x exited as 3 - no retry");
  ASSERT_TRUE(AllSent(sup));
  // The earlier .bak is replaced by the old content. The new file holds only the new line.
  EXPECT_EQ(ReadFile(file + ".bak"), old);
  std::string fresh = ReadFile(file);
  EXPECT_NE(fresh.find("ExitNoRetry svc: x exited as 3 - no retry [mem="), std::string::npos) << fresh;
  // Exactly one line end, and it sits at the very end: the fresh file has a single entry.
  EXPECT_EQ(fresh.find(LineEnd()), fresh.size() - LineEnd().size());
  // On Windows the only '\r' is the one in the final CRLF. Elsewhere there is none.
  EXPECT_EQ(fresh.find('\r'), RunningOsFamily() == TOsFamily::Windows ? fresh.size() - 2 : std::string::npos);
  // Below the limit the file only grows.
  s.DoNotify(doExitRecover, "x recovered");
  ASSERT_TRUE(AllSent(sup));
  EXPECT_EQ(ReadFile(file + ".bak"), old);
  // This time the .bak stays the same and the file grows, because it is now far below the limit.
  EXPECT_GT(ReadFile(file).size(), fresh.size());
}

TEST(NotifierTest, TargetsThatCannotBeServedReportTheirResult) {
  TTempFolder work;
  TNotifySupervisor sup(work, std::string(Settings) +
                                  R"(, "Smtp": "user:password@smtpserver:port", "SmtpFrom": "norv@example.com")");
  TNotifyingService& s = sup.AddNotifying("svc");
  struct TCase {
    std::string Target;
    int Result;
  } cases[] = {
      {work.File("no-such-folder/notify.txt"), 0},
      {"\"\"", -1},
      {"ops@example.com", 0},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    TLogCapture log;
    s.Notify = c.Target;
    // Every attempt gets its own text, so repeat suppression cannot skip one.
    std::string message = Fmt("attempt %", ++n);
    s.DoNotify(doExitRetry, message);
    ASSERT_TRUE(AllSent(sup));
    EXPECT_EQ(log.Ending(Fmt("DoNotify ExitRetry svc: % res=%", message, c.Result)).size(), 1u) << log.All();
  }
  // Appending must not create a missing folder on its way.
  EXPECT_FALSE(DirectoryExists(work.File("no-such-folder")));
}

// A link planted at a text target's name never makes a notification write to
// another file; the refusal names the target (and is a warning when the
// caller takes no reason).
TEST(NotifierTest, ALinkAsTextTargetIsNeverWrittenThrough) {
  TTempFolder work;
  const std::string victim = work.File("victim.txt");
  WriteFile(victim, "precious");
  const std::string toVictim = work.File("notify.txt"), toNothing = work.File("other.txt");
  // One link points at an existing file, the other at a file that does not exist. Both must be
  // refused without following them.
  if (!test::MakeSymbolicLink(victim, toVictim) || !test::MakeSymbolicLink(work.File("made.txt"), toNothing))
    GTEST_SKIP() << "no symbolic links here";
  for (const std::string& link : {toVictim, toNothing}) {
    std::string reason;
    // When a reason pointer is passed, the refusal is returned in it. The call without one below
    // logs the refusal instead.
    EXPECT_FALSE(AppendToTextFile(link, "a line", NotifyFileMaxBytes, 0, &reason));
    EXPECT_EQ(reason, link + " is a symbolic link");
    TLogCapture log;
    EXPECT_FALSE(AppendToTextFile(link, "a line", NotifyFileMaxBytes, 0));
    EXPECT_EQ(log.Ending("Text file notification: " + link + " is a symbolic link; nothing is written to it").size(),
              1u)
        << log.All();
  }
  // The linked file is unchanged, and the dangling link did not create its target.
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(FileExists(work.File("made.txt")));
}

// A named pipe as text target is refused at once, and never holds up the
// text-file notifications of other targets meanwhile.
TEST(NotifierTest, APipeAsTextTargetIsRefusedAtOnceAndHoldsUpNoOtherTarget) {
  TTempFolder work;
  const std::string fifo = work.File("fifo.txt"), file = work.File("b.txt");
  // The pipe has no reader. An open that waited for one would block that thread.
  if (!test::MakeNamedPipe(fifo)) GTEST_SKIP() << "no named pipes in the file system";
  std::string reason;
  // Both appends run on their own threads at the same time, to show the pipe does not hold up the
  // file.
  auto toPipe = std::async(std::launch::async,
                           [&] { return AppendToTextFile(fifo, "to the pipe", NotifyFileMaxBytes, 0, &reason); });
  auto toFile = std::async(std::launch::async,
                           [&] { return AppendToTextFile(file, "to the file", NotifyFileMaxBytes, 0); });
  const bool fileInTime = toFile.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const bool pipeInTime = toPipe.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The destructor of a std::async future waits for its task. Without releasing a stuck pipe
  // writer, a failing run would hang here instead of reporting.
  if (!pipeInTime) test::ReleaseNamedPipeWriters(fifo, 2000);  // let a faulty test end
  EXPECT_TRUE(fileInTime) << "another target waited for the pipe";
  EXPECT_TRUE(pipeInTime) << "the pipe was waited on";
  EXPECT_TRUE(toFile.get());
  EXPECT_FALSE(toPipe.get());
  EXPECT_EQ(reason, fifo + " is not a regular file");
  EXPECT_NE(ReadFile(file).find("to the file"), std::string::npos);
}

TEST(NotifierTest, EveryTargetIsTriedInOrder) {
  TTempFolder work;
  TNotifySupervisor sup(work, Settings);
  TNotifyingService& s = sup.AddNotifying("svc");
  // The first target cannot be written. The test shows that the two after it are still served, in
  // order.
  s.Notify = work.File("missing/a.txt") + "," + work.File("b.txt") + ", " + work.File("c.txt");
  TLogCapture log;
  s.DoNotify(doExitRetry, "m");
  ASSERT_TRUE(AllSent(sup));
  EXPECT_NE(ReadFile(work.File("b.txt")).find("ExitRetry svc: m"), std::string::npos);
  EXPECT_NE(ReadFile(work.File("c.txt")).find("ExitRetry svc: m"), std::string::npos);
  EXPECT_EQ(log.Ending("DoNotify ExitRetry svc: m res=0").size(), 1u) << log.All();
  // One result of 0 for the missing folder and 1 for each written file.
  EXPECT_EQ(log.Ending("DoNotify ExitRetry svc: m res=1").size(), 2u) << log.All();
}

// Quotes, backslashes, blanks and shell characters in a message or a name
// cannot split an argument of a program target or add one: every value
// arrives as one argument, byte for byte.
TEST(NotifierTest, ProgramTargetGetsEachValueAsOneArgument) {
  TTempFolder work;
  TNotifySupervisor sup(work, Settings);
  // The service name itself holds a quote, a backslash and a blank, so %Name% is tested like the
  // messages.
  TNotifyingService& s = sup.AddNotifying("we\"b \\\" x");
  const std::string record = work.File("args.txt");
  // %msg% appears once quoted and once bare, and %what% is glued between letters. Each must still
  // arrive as exactly one argument.
  s.Notify = "\"" + HelperProgram("norvrecord") + "\" \"" + record + "\" \"%msg%\" %msg% %Name% x%what%y";
  // All messages differ, so repeat suppression never skips a round.
  const std::string messages[] = {
      "say \"hi\" -rf",
      "a \\\"b c",
      "c \\\\\" d \\\\",
      "  two  blanks  ",
      "x & y | z ; $HOME `id` > out",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xD0\xBA\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0",
      "trailing\\",
      "\"",
      "write to ops@example.com",  // a program target stays one
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    // The record is emptied before each round, so only this round's arguments are compared.
    WriteFile(record, "");
    s.DoNotify(doExitRetry, message);
    ASSERT_TRUE(AllSent(sup));
    EXPECT_EQ(ReadFile(record), "[" + message + "]\n[" + message + "]\n[" + s.Name + "]\n[xExitRetryy]\n");
  }
}

// Each failure is logged at warning level with its reason, once until its
// error changes or the target works again.
TEST(NotifierTest, FailureIsLoggedOncePerChangeOfItsError) {
  test::TTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  server.Answer("/ok", 200);
  TTempFolder work;
  TNotifySupervisor sup(work, Settings);
  TNotifyingService& s = sup.AddNotifying("svc");
  const std::string folder = work.File("later");
  const std::string file = folder + PathDelimiter() + "n.txt";
  struct TCase {
    std::string Target;
    // Only a part of the reason is matched, because the rest of the logged text may carry more
    // detail.
    std::string Reason;  // a part of the logged reason
  } cases[] = {
      {file, "cannot append: " + file},
      {server.Url("/missing?m=%urimsg%"), "the server answered 404"},
      {"ops@example.com", "Smtp or SmtpFrom is not set"},
      {"\"" + HelperProgram("norvchild") + "\" exit 7", "exited with code 7"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    s.Notify = c.Target;
    // Only warnings are captured, so the single matching line must be at warning level.
    TLogCapture log(LogBit(llWarning));
    // Three different texts make three real attempts that fail the same way, yet only one warning
    // may appear.
    for (int i = 0; i < 3; ++i) s.DoNotify(doExitRetry, Fmt("try %", i));
    ASSERT_TRUE(AllSent(sup));
    const std::string failed = Fmt("Notification ExitRetry of svc to % failed: ", c.Target);
    std::vector<std::string> lines = log.Containing(failed);
    ASSERT_EQ(lines.size(), 1u) << log.All();
    EXPECT_NE(lines[0].find(c.Reason), std::string::npos) << lines[0];
  }
  // A success in between lets the same error be logged again.
  s.Notify = file;
  TLogCapture log(LogBit(llWarning));
  // The folder now exists, so the file target works once. Removing it afterwards brings back the
  // same error as in the first case.
  std::filesystem::create_directory(Utf8ToPath(folder));
  s.DoNotify(doExitRetry, "works");
  ASSERT_TRUE(AllSent(sup));
  std::filesystem::remove_all(Utf8ToPath(folder));
  s.DoNotify(doExitRetry, "fails again");
  ASSERT_TRUE(AllSent(sup));
  // The same error was already logged in the first case, but the success in between lets it be
  // logged again, exactly once.
  EXPECT_EQ(log.Containing(Fmt("Notification ExitRetry of svc to % failed: ", file)).size(), 1u) << log.All();
}

// A value inserted into a URL target cannot break its query, and the
// target's base may come from a placeholder.
TEST(NotifierTest, UrlValuesArePercentEncoded) {
  test::TTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  TTempFolder work;
  TNotifySupervisor sup(work, Settings);
  // The name holds a blank, '&' and '='. Unencoded, these would split the query into extra fields.
  TNotifyingService& s = sup.AddNotifying("a b&c=d");
  // The base URL comes from %Description% and is inserted as is. It is not encoded, unlike the
  // values after it.
  s.Description = server.Url("");
  s.Notify = "%Description%/n/%Name%?name=%Name%&what=%what%&msg=%msg%&m2=%urimsg%";
  s.DoNotify(doExitRetry, "x&y z");
  ASSERT_TRUE(AllSent(sup));
  // %Name% and %msg% use %20 for a blank in both path and query. %urimsg% uses '+'.
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{"GET /n/a%20b%26c%3Dd?name=a%20b%26c%3Dd&what=ExitRetry&msg=x%26y%20z&m2=x%26y+z "
                                      "HTTP/1.1"}));
}

TEST(NotifierTest, ProgramTargetIsEndedAfterItsTimeLimit) {
  TTempFolder work;
  // With a 500 ms limit, the helper's 120000 ms sleep is ended long before it finishes.
  TNotifySupervisor sup(work, R"("Options": ["saoNoWinJob"], "CommandFile": "", "NotifyTimeoutMS": 500)");
  TNotifyingService& s = sup.AddNotifying("svc");
  s.Notify = "\"" + HelperProgram("norvchild") + "\" sleep 120000, " + work.File("after.txt");
  TLogCapture log;
  s.DoNotify(doExitRetry, "m");
  ASSERT_TRUE(AllSent(sup));
  // The failure reason names the limit in milliseconds.
  EXPECT_EQ(log.Containing("failed: did not end within 500 ms").size(), 1u) << log.All();
  // The next target was still served.
  EXPECT_NE(ReadFile(work.File("after.txt")).find("ExitRetry svc: m"), std::string::npos);
}

// The caller only queues: a target that takes long holds up neither the
// caller nor, beyond a bounded wait, a stop, which says what it abandoned.
TEST(NotifierTest, StopWaitsABoundedTimeThenAbandons) {
  TTempFolder work;
  // The limit is long enough that the program is not ended by its time limit. Only Stop can cut
  // the wait short.
  TNotifySupervisor sup(work, R"("Options": ["saoNoWinJob"], "CommandFile": "", "NotifyTimeoutMS": 120000)");
  TNotifyingService& s = sup.AddNotifying("svc");
  s.Notify = "\"" + HelperProgram("norvchild") + "\" sleep 120000";
  TLogCapture log;
  const auto start = std::chrono::steady_clock::now();
  s.DoNotify(doExitRetry, "first");
  s.DoNotify(doExitRetry, "second");
  // Both calls have already returned while the queue is still busy, so DoNotify did not wait for
  // delivery.
  EXPECT_FALSE(sup.Notifications.WaitIdle(0));
  sup.Notifications.Stop(200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // The first notification is running and the second is waiting. Only the waiting one is counted
  // as abandoned.
  EXPECT_EQ(log.Containing("Notifications: 1 waiting abandoned at stop").size(), 1u) << log.All();
  // After Stop nothing is left running or waiting.
  EXPECT_TRUE(sup.Notifications.WaitIdle(0));
  // The queue serves again after a stop.
  s.Notify = work.File("n.txt");
  s.DoNotify(doExitRetry, "third");
  ASSERT_TRUE(AllSent(sup));
  EXPECT_NE(ReadFile(work.File("n.txt")).find("ExitRetry svc: third"), std::string::npos);
}

TEST(NotificationQueueTest, KeepsOrderAndDropsTheOldestWhenFull) {
  // At most 3 notifications may wait. A fourth pushes out the oldest waiting one.
  TNotificationQueue queue(3);
  std::mutex lock;
  std::vector<std::string> sent;
  std::atomic<bool> release{false}, entered{false};
  auto job = [&](const std::string& name, bool block) {
    // name and block are captured by value, because the job runs after job() has returned.
    return TQueuedNotification{"svc", doExitRetry, name, [&, name, block](TNotifyAbort&) {
                                 if (block) {
                                   entered = true;
                                   // The blocker keeps the worker busy until the test releases it,
                                   // so the later pushes pile up in the queue.
                                   test::WaitUntil([&] { return release.load(); }, 60);
                                 }
                                 // sent is written on the worker thread, so each push is made
                                 // under the lock.
                                 std::lock_guard<std::mutex> g(lock);
                                 sent.push_back(name);
                               }};
  };
  TLogCapture log;
  queue.Push(job("blocker", true));
  // The blocker must already have been taken off the queue. Otherwise it would count toward the
  // limit of 3 waiting ones.
  ASSERT_TRUE(test::WaitUntil([&] { return entered.load(); }, 30));
  for (const char* name : {"1", "2", "3", "4", "5"}) queue.Push(job(name, false));
  release = true;
  ASSERT_TRUE(queue.WaitIdle(60000));
  // "1" and "2" were the oldest waiting when "4" and "5" arrived, so they were dropped, and the
  // rest ran in order.
  EXPECT_EQ(sent, (std::vector<std::string>{"blocker", "3", "4", "5"}));
  EXPECT_EQ(log.Containing("Notifications: 2 dropped, more than 3 were waiting").size(), 1u) << log.All();
}

}  // namespace
}  // namespace norv
