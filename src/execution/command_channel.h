// The command folder: the channel through which administration tools send
// commands to a running supervisor, safe with several senders at once.
//
// Protocol. The folder is "<CommandFile>.d" beside the command file. A sender
// writes each command as a file of its own, "<time>-<pid>-<counter>.cmd" (the
// time in milliseconds since 1970, all three in fixed-width hexadecimal, so
// the names sort in sending order), through a temporary name renamed into
// place, so the watchdog never sees half a command. The watchdog takes the
// commands in name order: it renames "<base>.cmd" to "<base>.work" (one rename
// succeeds, so each command is taken exactly once, and a sender that gave up
// and deleted its file before that is never acted on), acts on it, writes
// "<base>.reply" the same atomic way and deletes "<base>.work". The sender
// waits for its reply, reads it and deletes it. A reply is "ok" or "failed" on
// its first line, then the text for the administrator.
//
// While the supervisor serves the folder it holds a lock on ".lock" in it
// (platform/file_lock.h), which the system drops when it ends however it
// ends: a sender that finds the lock free knows at once that nobody will
// answer.
//
// Who may write in the folder may send commands; the supervisor creates it
// for its own account only (see CreatePrivateFolder).
//
// Thread contract: every function may be called from any thread; the
// receiving side is the watchdog's alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

/// Longest command line taken, in bytes (line end not counted).
constexpr std::size_t CommandLineMaxBytes = 4096;
/// Replies nobody collected are removed this long after they were written.
constexpr std::int64_t CommandReplyKeepMs = 10 * 60 * 1000;

/// "<commandFile>.d" with a trailing delimiter; "" when `commandFile` is "".
std::string CommandFolderOf(const std::string& commandFile);
/// The file in `folder` whose lock marks that a supervisor serves it.
std::string ServingMarkOf(const std::string& folder);
/// The names a sender gives its commands once they are complete, as a
/// folder watch matches them ("*" then the extension).
std::string SentCommandPattern();

/// What a command achieved, as its sender shows it.
struct TCommandReply {
  bool Ok = false;
  std::string Text;
};

/// The reply file's content: "ok" or "failed", a line end, the text.
std::string ReplyFileText(const TCommandReply& reply);
/// The reply read back from its file's content; a content of neither form is
/// a failure that says so.
TCommandReply ParseReplyFileText(std::string_view content);

/// "" when `raw` (a command file's content) is one acceptable command line,
/// which is then in `command` trimmed of blanks and line ends; otherwise the
/// reason it is refused (too long, binary bytes, several lines).
std::string CheckCommandText(std::string_view raw, std::string& command);

// Sender side.

/// A new command name "<time>-<pid>-<counter>", later than every name this
/// process made before.
std::string NewCommandBase(std::int64_t unixMs);
/// Writes `command` into `folder` as "<base>.cmd". Raises ESupervisor naming
/// the folder when it is missing or the file cannot be written.
void SendCommand(const std::string& folder, const std::string& base, std::string_view command);
/// What waiting for a reply found.
enum class TReplyWait : std::uint8_t {
  Answered,    ///< the reply is in `reply`, and its file is deleted
  NotTaken,    ///< the deadline passed before the supervisor took the command; it is withdrawn
  Unanswered,  ///< the supervisor took it but wrote no reply before the deadline
};
/// Polls for "<base>.reply" until the monotonic `deadlineMs`. On a time-out
/// the command is withdrawn when it was not taken yet.
TReplyWait AwaitReply(const std::string& folder, const std::string& base, std::uint64_t deadlineMs,
                      TCommandReply& reply);

// Receiving side (the watchdog).

/// The base names of the commands waiting in `folder`, in sending order.
std::vector<std::string> PendingCommands(const std::string& folder);
/// One command taken from the folder.
struct TTakenCommand {
  std::string Base;
  std::string Command;  ///< the trimmed command line when Refusal is ""
  std::string Refusal;  ///< why it is not acted on; "" when it is acceptable
};
/// Takes "<base>.cmd" (renamed to "<base>.work") and reads it, bounded. False
/// when it is gone already (its sender withdrew it).
bool TakeCommand(const std::string& folder, const std::string& base, TTakenCommand& taken);
/// Writes the reply of a taken command and deletes its "<base>.work". False
/// when the reply cannot be written.
bool AnswerCommand(const std::string& folder, const std::string& base, const TCommandReply& reply);
/// Removes what earlier runs left: commands, taken commands and temporary
/// files named before `sinceUnixMs`, and replies written more than
/// CommandReplyKeepMs before `nowUnixMs`. Returns the bases of the commands
/// discarded unread.
std::vector<std::string> DiscardStaleCommands(const std::string& folder, std::int64_t sinceUnixMs,
                                              std::int64_t nowUnixMs);

/// Milliseconds since 1970 by the system clock.
std::int64_t UnixTimeMs();
/// When this process began, as UnixTimeMs gave it then.
std::int64_t ProcessBeganUnixMs();

}  // namespace norv
