/*
 * Carries commands between a sender and the serving supervisor through files in a folder named
 * after the command file. The sender writes `<base>.cmd` atomically and polls for `<base>.reply`.
 * The server lists pending commands oldest first and claims one by renaming it to `<base>.work`,
 * so only one taker wins. It checks the text, then writes the reply atomically and removes the
 * `.work` file. Stale commands and old replies are swept by the time each name begins with.
 */
#include "execution/command_channel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/exceptions.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/file_content.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/folder_list.h"
#include "platform/paths.h"
#include "platform/process_stop.h"
#include "platform/system_info.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CommandExt = ".cmd";
constexpr std::string_view TakenExt = ".work";
constexpr std::string_view ReplyExt = ".reply";
constexpr std::string_view OkWord = "ok";
constexpr std::string_view FailedWord = "failed";
// The time is written as 16 zero-padded lowercase hex digits, so sorting names as text sorts them
// by time.
constexpr std::size_t TimeDigits = 16;
constexpr std::uint32_t ReplyPollMs = 100;

// Taken once, when the program's statics are initialized.
const std::int64_t ProcessBeganMs = UnixTimeMs();

// Zero-padded to `digits`, e.g. Hex(255, 8) gives "000000ff"; a wider value simply takes more
// digits, and 24 bytes hold any 64-bit value.
std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// The time a name of ours begins with; false for any other name.
bool NameTime(std::string_view name, std::int64_t& unixMs) {
  // Only names with a '-' right after the 16 digits count; "00000000000003e8-..." gives 1000.
  if (name.size() <= TimeDigits || name[TimeDigits] != '-') return false;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < TimeDigits; ++i) {
    char c = LowerChar(name[i]);
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  unixMs = static_cast<std::int64_t>(value);
  return true;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(Utf8ToPath(path), ec);
}

// When a reply was written: its file's time, not its name's (which is when
// the command was sent, maybe long before it was answered).
std::int64_t ReplyWrittenMs(const std::string& path, std::int64_t namedMs) {
  const auto written = FileWriteTime(path);
  // File times have only whole seconds here; without a file time, the time in the name is used.
  return written ? FileTimeToUnixSeconds(*written) * 1000 : namedMs;
}

bool IsRegularEntry(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link is never regular; an error also gives false.
  return fs::symlink_status(Utf8ToPath(path), ec).type() == fs::file_type::regular;
}

}  // namespace

std::int64_t UnixTimeMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t ProcessBeganUnixMs() { return ProcessBeganMs; }

std::string CommandFolderOf(const std::string& commandFile) {
  // No command file means no channel: the folder is empty too.
  if (commandFile.empty()) return {};
  return IncludeTrailingDelimiter(commandFile + ".d");
}

std::string ServingMarkOf(const std::string& folder) { return folder + ".lock"; }

std::string SentCommandPattern() { return "*" + std::string(CommandExt); }

std::string ReplyFileText(const TCommandReply& reply) {
  return std::string(reply.Ok ? OkWord : FailedWord) + "\n" + reply.Text;
}

TCommandReply ParseReplyFileText(std::string_view content) {
  // Content without a newline is all word and no text; an unknown word becomes a failure that
  // shows at most the first 200 bytes, escaped.
  const std::size_t end = content.find('\n');
  const std::string_view word = content.substr(0, end);
  const std::string text = end == std::string_view::npos ? std::string() : std::string(content.substr(end + 1));
  if (word == OkWord) return {true, text};
  if (word == FailedWord) return {false, text};
  return {false, "The supervisor's reply could not be understood: " + EscapeControlChars(content.substr(0, 200))};
}

std::string CheckCommandText(std::string_view raw, std::string& command) {
  command.clear();
  std::string trimmed = TrimControl(raw);
  // The limit applies after the blanks and control characters at the ends are trimmed. Line breaks
  // are checked before other control bytes, so they get their own message; a tab is allowed.
  if (trimmed.size() > CommandLineMaxBytes)
    return Fmt("the command is longer than % bytes", CommandLineMaxBytes);
  for (char c : trimmed) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == '\n' || b == '\r') return "the command holds more than one line";
  }
  for (char c : trimmed) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b < 32 && b != '\t') || b == 127) return "the command holds binary bytes";
  }
  command = std::move(trimmed);
  return {};
}

std::string NewCommandBase(std::int64_t unixMs) {
  // The process id keeps two senders apart, and the counter keeps one process's commands within
  // the same millisecond apart.
  static std::atomic<std::uint32_t> counter{0};
  return Hex(static_cast<std::uint64_t>(unixMs), TimeDigits) + "-" + Hex(CurrentProcessId(), 8) + "-" +
         Hex(counter++, 8);
}

void SendCommand(const std::string& folder, const std::string& base, std::string_view command) {
  if (!DirectoryExists(folder))
    throw ESupervisor(Fmt("The command folder % does not exist: is the supervisor running, with this CommandFile?",
                          folder));
  const std::string file = folder + base + std::string(CommandExt);
  // Written atomically, so the server never reads half a command.
  if (!WriteFileAtomically(file, command, false)) {
    const int error = LastOsError();
    throw ESupervisor(Fmt("Cannot write the command file % (%): you may not send commands to this supervisor",
                          file, OsErrorText(error)));
  }
}

TReplyWait AwaitReply(const std::string& folder, const std::string& base, std::uint64_t deadlineMs,
                      TCommandReply& reply) {
  const std::string replyFile = folder + base + std::string(ReplyExt);
  for (;;) {
    std::string content;
    // A reply appears whole (renamed into place), so the first read is final.
    if (ReadFileContent(replyFile, content, 1u << 20) == TFileRead::Read) {
      reply = ParseReplyFileText(content);
      RemoveQuietly(replyFile);
      return TReplyWait::Answered;
    }
    // The deadline is checked only after a read, so a deadline already passed still gets one try.
    if (GetTickCount64Ms() >= deadlineMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(ReplyPollMs));
  }
  // Deleting our own command withdraws it unless the watchdog took it first:
  // then its reply may still come, and is swept away later.
  const std::string commandFile = folder + base + std::string(CommandExt);
  std::error_code ec;
  // The error_code form does not throw; true means our file was still there and is now gone.
  if (fs::remove(Utf8ToPath(commandFile), ec)) return TReplyWait::NotTaken;
  return TReplyWait::Unanswered;
}

std::vector<std::string> PendingCommands(const std::string& folder) {
  std::vector<std::string> bases;
  for (const TFolderEntry& entry : ListFolder(folder, "*")) {
    // Checked here, not by the pattern: Windows matches "*.cmd" against
    // short names too.
    if (entry.Folder || !EndsWith(entry.Name, CommandExt)) continue;
    bases.push_back(entry.Name.substr(0, entry.Name.size() - CommandExt.size()));
  }
  // Oldest first, since every name begins with its fixed-width time.
  std::sort(bases.begin(), bases.end());
  return bases;
}

bool TakeCommand(const std::string& folder, const std::string& base, TTakenCommand& taken) {
  taken = {base, {}, {}};
  const std::string taking = folder + base + std::string(TakenExt);
  // The rename is the claim: false when another taker or the sender's withdrawal got there first.
  if (!ReplaceFileAtomically(folder + base + std::string(CommandExt), taking)) return false;
  // A link could make us read (and repeat in the reply) a file the sender
  // may not read; only plain files are commands.
  if (!IsRegularEntry(taking)) {
    taken.Refusal = "the command is not a plain file";
    // True with a refusal, so the caller still answers and the `.work` file is removed.
    return true;
  }
  std::string content;
  // Twice the limit is read, so a command whose excess is only surrounding blanks can still pass
  // after trimming.
  switch (ReadFileContent(taking, content, 2 * CommandLineMaxBytes)) {
    case TFileRead::Read: taken.Refusal = CheckCommandText(content, taken.Command); break;
    case TFileRead::TooLarge: taken.Refusal = Fmt("the command is longer than % bytes", CommandLineMaxBytes); break;
    default: taken.Refusal = "the command file cannot be read"; break;
  }
  return true;
}

bool AnswerCommand(const std::string& folder, const std::string& base, const TCommandReply& reply) {
  const std::string replyFile = folder + base + std::string(ReplyExt);
  // Whatever sits under the reply's name is replaced, never written through.
  RemoveQuietly(replyFile);
  const bool written = WriteFileAtomically(replyFile, ReplyFileText(reply), false);
  // The claim is removed even when the reply could not be written.
  RemoveQuietly(folder + base + std::string(TakenExt));
  return written;
}

std::vector<std::string> DiscardStaleCommands(const std::string& folder, std::int64_t sinceUnixMs,
                                              std::int64_t nowUnixMs) {
  std::vector<std::string> discarded;
  for (const TFolderEntry& entry : ListFolder(folder, "*")) {
    std::int64_t named = 0;
    // Names not made by NewCommandBase, and folders, are left alone.
    if (entry.Folder || !NameTime(entry.Name, named)) continue;
    if (EndsWith(entry.Name, ReplyExt)) {
      // A reply is kept for CommandReplyKeepMs after it was written; commands and claims are
      // removed once their name predates `sinceUnixMs`.
      if (ReplyWrittenMs(folder + entry.Name, named) >= nowUnixMs - CommandReplyKeepMs) continue;
    } else if (named >= sinceUnixMs) {
      continue;
    }
    RemoveQuietly(folder + entry.Name);
    // Only withdrawn `.cmd` bases are returned; claims and replies go silently.
    if (EndsWith(entry.Name, CommandExt))
      discarded.push_back(entry.Name.substr(0, entry.Name.size() - CommandExt.size()));
  }
  return discarded;
}

}  // namespace norv
