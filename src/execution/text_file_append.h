// Appending one time-stamped line to a text file that must not grow without
// bound: past its limit the file is moved aside to its name + ".bak"
// (replacing an older one) and a new one is started.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace norv {

/// Size of a notification text file beyond which it is moved aside.
constexpr std::uint64_t NotifyFileMaxBytes = 1048576;

/// Appends "yyyy-mm-dd hh:nn:ss <text>" and a line end ("\r\n") to `path`,
/// the time stamp in local time of `now`. When the file would grow past
/// `maxBytes`, it is first renamed to `path` + ".bak". The folder is not
/// created. True when the line was written. Any thread: appends of the
/// process are serialised, so a move aside never loses another's line.
bool AppendToTextFile(const std::string& path, std::string_view text, std::uint64_t maxBytes, std::time_t now);

}  // namespace norv
