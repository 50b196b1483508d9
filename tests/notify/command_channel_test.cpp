// The command folder's protocol on its own: names that sort in sending order,
// a pick-up that takes each command once, bounded and checked command lines,
// replies, withdrawal on a time-out, and what an earlier run left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/utf8_path.h"
#include "common/test_support.h"
#include "execution/command_channel.h"
#include "platform/file_times.h"
#include "platform/os_family.h"
#include "platform/paths.h"
#include "platform/system_info.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

// A fresh private command folder inside a temporary work folder, one per test. Work is declared
// before Folder, so it exists when Folder's initializer calls Work.File. Folder ends with the path
// delimiter, which lets Path join folder, base and extension by plain concatenation.
struct TChannel {
  TTempFolder Work;
  std::string Folder = CommandFolderOf(Work.File("cmd"));
  TChannel() { EXPECT_TRUE(CreatePrivateFolder(Folder)); }
  std::string Path(const std::string& base, std::string_view ext) const { return Folder + base + std::string(ext); }
};

TEST(CommandChannelTest, FolderSitsBesideTheCommandFile) {
  // An empty command file name gives no folder rather than a bare ".d" name.
  EXPECT_EQ(CommandFolderOf(""), "");
  const std::string file = JoinPath({"base", "services", "cmd"}, false);
  EXPECT_EQ(CommandFolderOf(file), file + ".d" + PathDelimiter());
}

TEST(CommandChannelTest, FolderIsCreatedForItsOwnerOnly) {
  TTempFolder work;
  const std::string folder = work.File("deep") + PathDelimiter() + "cmd.d";
  // The missing "deep" parent is created on the way.
  ASSERT_TRUE(CreatePrivateFolder(folder));
  EXPECT_TRUE(DirectoryExists(folder));
  EXPECT_TRUE(CreatePrivateFolder(folder)) << "an existing folder is fine";
  if (RunningOsFamily() == TOsFamily::Linux) {
    // Masking with perms::all drops everything but the nine rights bits, so this compares against
    // 0700.
    EXPECT_EQ(fs::status(Utf8ToPath(folder)).permissions() & fs::perms::all, fs::perms::owner_all);
    // The parent is made as any folder is, and an existing folder keeps its rights.
    fs::permissions(Utf8ToPath(folder), fs::perms::owner_all | fs::perms::group_all);
    EXPECT_TRUE(CreatePrivateFolder(folder));
    EXPECT_EQ(fs::status(Utf8ToPath(folder)).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_all);
  }
  test::WriteFile(work.File("file"), "x");
  // A plain file already sitting under the name is not taken for the folder.
  EXPECT_FALSE(CreatePrivateFolder(work.File("file")));
}

TEST(CommandChannelTest, CommandLinesAreCheckedAndTrimmed) {
  struct TCase {
    std::string Raw;
    std::string Command;  // when accepted
    std::string Refusal;  // a part of the reason
  } cases[] = {
      {"reload", "reload", ""},
      {"  restart web \r\n", "restart web", ""},
      {"stop\tMy App\n", "stop\tMy App", ""},
      {"", "", ""},
      {std::string(CommandLineMaxBytes, 'x') + "\r\n", std::string(CommandLineMaxBytes, 'x'), ""},
      {std::string(CommandLineMaxBytes + 1, 'x'), "", "longer than 4096 bytes"},
      {"stop a\nstart a", "", "more than one line"},
      {"stop a\rstart a", "", "more than one line"},
      {std::string("stop \0web", 9), "", "binary bytes"},
      {"stop \x1b[2Jweb", "", "binary bytes"},
      {"stop web\x7f", "", "binary bytes"},
  };
  for (const TCase& c : cases) {
    // Control characters are escaped and the text is cut to 40 bytes, so the 4097-byte case does
    // not flood the trace.
    SCOPED_TRACE(EscapeControlChars(c.Raw.substr(0, 40)));
    // Preset so the test sees that an accepted line overwrites it and a refused one clears it.
    std::string command = "left over";
    const std::string refusal = CheckCommandText(c.Raw, command);
    // The CommandLineMaxBytes case is accepted although its raw text is two bytes over the limit,
    // so the trailing CR LF does not count toward the length; one more x with no line end is
    // refused. An empty line is accepted as an empty command.
    if (c.Refusal.empty()) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(command, c.Command);
    } else {
      // Only a part of the reason is matched, so the refusal text may carry more detail.
      EXPECT_NE(refusal.find(c.Refusal), std::string::npos) << refusal;
      EXPECT_EQ(command, "");
    }
  }
}

TEST(CommandChannelTest, ReplyTextRoundTrip) {
  struct TCase {
    std::string Content;
    bool Ok;
    std::string Text;
  } cases[] = {
      {ReplyFileText({true, "web started"}), true, "web started"},
      {ReplyFileText({false, "two\nlines"}), false, "two\nlines"},
      {ReplyFileText({true, ""}), true, ""},
      {"ok", true, ""},
      {"OK\nfine", false, "could not be understood"},
      {"", false, "could not be understood"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Content);
    TCommandReply reply = ParseReplyFileText(c.Content);
    // A bare "ok" parses as success, while "OK" in capitals is not understood, so the case of the
    // status word matters.
    EXPECT_EQ(reply.Ok, c.Ok);
    // An empty expected text matches any reply text, since find of an empty string returns 0;
    // those cases check only Ok.
    EXPECT_NE(reply.Text.find(c.Text), std::string::npos) << reply.Text;
  }
}

// Names sort as they were made: by time, then by the counter of one process,
// whatever the digits' width would do to a plain text sort.
TEST(CommandChannelTest, PendingCommandsComeInSendingOrder) {
  TChannel ch;
  const std::int64_t now = UnixTimeMs();
  std::vector<std::string> sent;
  // The two bases made in the same millisecond differ only by the counter, and sent holds the
  // creation order that PendingCommands must give back.
  for (std::int64_t t : {now, now, now + 1, now + 15, now + 16, now + 4096}) sent.push_back(NewCommandBase(t));
  // Written in a scrambled order.
  for (int i : {3, 0, 5, 1, 4, 2}) SendCommand(ch.Folder, sent[i], "stop " + std::to_string(i));
  // Neither temporaries, taken commands, replies nor folders are pending.
  WriteFile(ch.Path(sent[0], ".cmd.1234-0-5.tmp"), "x");
  WriteFile(ch.Path(NewCommandBase(now), ".work"), "x");
  WriteFile(ch.Path(NewCommandBase(now), ".reply"), "ok\n");
  ASSERT_TRUE(CreatePrivateFolder(ch.Path(NewCommandBase(now), ".cmd")));
  // Because the files were written in a scrambled order, only the names can produce this order.
  EXPECT_EQ(PendingCommands(ch.Folder), sent);
  // Each name still holds its own text, so names and contents were not mixed up.
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(ReadFile(ch.Path(sent[i], ".cmd")), "stop " + std::to_string(i));
}

TEST(CommandChannelTest, EachCommandIsTakenOnceAndAnswered) {
  TChannel ch;
  const std::string base = NewCommandBase(UnixTimeMs());
  SendCommand(ch.Folder, base, "restart web\n");
  TTakenCommand taken;
  // Taking turns the .cmd file into the .work file, so the command is no longer pending and a
  // second take of the same base fails.
  ASSERT_TRUE(TakeCommand(ch.Folder, base, taken));
  EXPECT_EQ(taken.Base, base);
  // The trailing newline is trimmed from the command.
  EXPECT_EQ(taken.Command, "restart web");
  EXPECT_EQ(taken.Refusal, "");
  EXPECT_FALSE(FileExists(ch.Path(base, ".cmd")));
  EXPECT_TRUE(PendingCommands(ch.Folder).empty());
  TTakenCommand again;
  EXPECT_FALSE(TakeCommand(ch.Folder, base, again)) << "a command is taken once";

  // Answering writes the reply and drops the .work file.
  ASSERT_TRUE(AnswerCommand(ch.Folder, base, {true, "web stopped and started again"}));
  EXPECT_FALSE(FileExists(ch.Path(base, ".work")));
  TCommandReply reply;
  // The deadline is an absolute tick count, here five seconds ahead.
  ASSERT_EQ(AwaitReply(ch.Folder, base, GetTickCount64Ms() + 5000, reply), TReplyWait::Answered);
  EXPECT_TRUE(reply.Ok);
  EXPECT_EQ(reply.Text, "web stopped and started again");
  EXPECT_TRUE(fs::is_empty(Utf8ToPath(ch.Folder))) << "the sender removes the reply";
}

// Whatever sits under a reply's name is replaced, not written through.
TEST(CommandChannelTest, AnswerReplacesWhatSitsUnderTheReplyName) {
  TChannel ch;
  const std::string base = NewCommandBase(UnixTimeMs());
  const std::string elsewhere = ch.Work.File("precious.txt");
  WriteFile(elsewhere, "keep me");
  std::error_code ec;
  // A link under the reply name points at a file outside the folder, and answering must leave that
  // file's text alone.
  fs::create_symlink(Utf8ToPath(elsewhere), Utf8ToPath(ch.Path(base, ".reply")), ec);
  if (ec) WriteFile(ch.Path(base, ".reply"), "stale");  // no links here: a stale reply then
  ASSERT_TRUE(AnswerCommand(ch.Folder, base, {false, "refused"}));
  EXPECT_EQ(ReadFile(elsewhere), "keep me");
  // A failed reply is written as "failed", a newline, then the text.
  EXPECT_EQ(ReadFile(ch.Path(base, ".reply")), "failed\nrefused");
}

TEST(CommandChannelTest, BadCommandFilesAreTakenAndRefused) {
  struct TCase {
    std::string Content;
    std::string Refusal;
  } cases[] = {
      {std::string(5000, 'r'), "longer than 4096 bytes"},
      {std::string(200000, 'r'), "longer than 4096 bytes"},
      {std::string("start \x01\x02\xff", 9), "binary bytes"},
      {"stop a\nstop b\n", "more than one line"},
  };
  TChannel ch;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Refusal);
    const std::string base = NewCommandBase(UnixTimeMs());
    SendCommand(ch.Folder, base, c.Content);
    TTakenCommand taken;
    ASSERT_TRUE(TakeCommand(ch.Folder, base, taken));
    // Both 5000 and 200000 bytes get the same length refusal, and the two-line case shows that
    // only a final line end is trimmed.
    EXPECT_NE(taken.Refusal.find(c.Refusal), std::string::npos) << taken.Refusal;
    EXPECT_EQ(taken.Command, "");
  }
  // A link is never followed: the file it names might be one the sender may not read.
  const std::string base = NewCommandBase(UnixTimeMs());
  const std::string secret = ch.Work.File("secret.txt");
  WriteFile(secret, "reload");
  std::error_code ec;
  fs::create_symlink(Utf8ToPath(secret), Utf8ToPath(ch.Path(base, ".cmd")), ec);
  // The link case is checked only where a link could be made.
  if (!ec) {
    TTakenCommand taken;
    ASSERT_TRUE(TakeCommand(ch.Folder, base, taken));
    EXPECT_EQ(taken.Refusal, "the command is not a plain file");
    EXPECT_EQ(taken.Command, "");
  }
}

TEST(CommandChannelTest, SendingNeedsTheFolder) {
  TTempFolder work;
  const std::string folder = CommandFolderOf(work.File("cmd"));
  try {
    // SendCommand reports the missing folder by throwing ESupervisor, so FAIL is reached only if
    // it returns.
    SendCommand(folder, NewCommandBase(UnixTimeMs()), "reload");
    FAIL() << "no folder, no command";
  } catch (const ESupervisor& e) {
    EXPECT_NE(std::string(e.what()).find("The command folder " + folder + " does not exist"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(DirectoryExists(folder)) << "a sender never creates the folder";
}

// A sender that gives up withdraws a command not taken yet; one taken is
// left to the supervisor, and the sender says which happened.
TEST(CommandChannelTest, TimeOutWithdrawsACommandNotTakenYet) {
  TChannel ch;
  TCommandReply reply;
  const std::string waiting = NewCommandBase(UnixTimeMs());
  SendCommand(ch.Folder, waiting, "reload");
  // After 300 ms with nobody taking the command, the sender removes its .cmd file and reports
  // NotTaken.
  EXPECT_EQ(AwaitReply(ch.Folder, waiting, GetTickCount64Ms() + 300, reply), TReplyWait::NotTaken);
  EXPECT_FALSE(FileExists(ch.Path(waiting, ".cmd")));

  const std::string taken = NewCommandBase(UnixTimeMs());
  SendCommand(ch.Folder, taken, "reload");
  TTakenCommand command;
  ASSERT_TRUE(TakeCommand(ch.Folder, taken, command));
  // Once the command is taken, the sender leaves the .work file to the supervisor and reports
  // Unanswered.
  EXPECT_EQ(AwaitReply(ch.Folder, taken, GetTickCount64Ms() + 300, reply), TReplyWait::Unanswered);
  EXPECT_TRUE(FileExists(ch.Path(taken, ".work")));
}

TEST(CommandChannelTest, WhatAnEarlierRunLeftIsDiscarded) {
  TChannel ch;
  const std::int64_t began = UnixTimeMs();
  // Names are made relative to began, the start of this run: old is a second before it, recent is
  // just after it, and oldReply's name lies beyond the reply keep time.
  const std::string old = NewCommandBase(began - 1000);
  const std::string recent = NewCommandBase(began + 10);
  const std::string oldReply = NewCommandBase(began - CommandReplyKeepMs - 1000);
  const std::string freshReply = NewCommandBase(began - 1000);
  SendCommand(ch.Folder, old, "stop web");
  SendCommand(ch.Folder, recent, "start web");
  WriteFile(ch.Path(NewCommandBase(began - 5), ".work"), "restart web");
  WriteFile(ch.Path(old, ".cmd.77-1-2.tmp"), "half");
  WriteFile(ch.Path(oldReply, ".reply"), "ok\n");
  const auto written = FileWriteTime(ch.Path(oldReply, ".reply"));
  ASSERT_TRUE(written);
  // A reply's age comes from its write time, so that time is moved back by the keep time plus a
  // minute. ReplyAgeCountsFromWhenItWasWritten shows that an old name alone keeps a reply.
  ASSERT_TRUE(SetFileWriteTime(ch.Path(oldReply, ".reply"),
                               *written - std::chrono::milliseconds(CommandReplyKeepMs + 60000)));
  WriteFile(ch.Path(freshReply, ".reply"), "ok\n");
  WriteFile(ch.Folder + "notes.txt", "not ours");
  // Only the pending command sent before began is returned. The .work file, the temporary and the
  // old reply are removed without being listed.
  EXPECT_EQ(DiscardStaleCommands(ch.Folder, began, began), std::vector<std::string>{old});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Utf8ToPath(ch.Folder)))
    left.push_back(PathToUtf8(entry.path().filename()));
  std::sort(left.begin(), left.end());
  // What stays is the command sent after began, the fresh reply and a file the channel does not
  // own.
  EXPECT_EQ(left, (std::vector<std::string>{freshReply + ".reply", recent + ".cmd", "notes.txt"}));
}

// A reply is kept for its sender from when it was written: a command answered
// long after it was sent (a slow reload) still finds its reply.
TEST(CommandChannelTest, ReplyAgeCountsFromWhenItWasWritten) {
  TChannel ch;
  const std::int64_t now = UnixTimeMs();
  // The name is a minute past the keep time, but the file was just written.
  const std::string lateAnswer = NewCommandBase(now - CommandReplyKeepMs - 60000);
  WriteFile(ch.Path(lateAnswer, ".reply"), "ok\n");
  DiscardStaleCommands(ch.Folder, now, now);
  EXPECT_TRUE(FileExists(ch.Path(lateAnswer, ".reply")));
}

}  // namespace
}  // namespace norv
