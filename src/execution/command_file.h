// The command file: another process writes one word into it ("reload"), the
// watchdog reads it once it is written and deletes it, whatever it held.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norv {

/// Bytes of a command file read at most; the rest is never looked at.
constexpr std::size_t CommandFileMaxBytes = 64 * 1024;

/// What reading the command file found.
struct TCommandFileRead {
  bool Present = false;     ///< something is at the path
  bool NotRegular = false;  ///< a named pipe, a folder, a device...: never opened for reading
  std::string Command;      ///< see ReadCommandFile
};

/// The command in `path`: its first CommandFileMaxBytes bytes with leading
/// and trailing bytes of value 32 or below removed; "" when it cannot be read.
/// Only a regular file is opened, and never in a way that waits for a writer.
TCommandFileRead ReadCommandFile(const std::string& path);

/// Deletes `path`; true when it is gone afterwards.
bool DeleteCommandFile(const std::string& path);

/// "reload" in any letter case, nothing more nor less.
bool IsReloadCommand(std::string_view command);

/// `command` fit for one log line: control bytes and DEL shown as '?', so a
/// file cannot forge lines of its own in the log.
std::string CommandLogText(std::string_view command);

}  // namespace norv
