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

/// Appends "yyyy-mm-dd hh:nn:ss <text>" and the system's line end ("\n" on
/// Linux, "\r\n" on Windows) to `path`, the time stamp in local time of
/// `now`. When the file would grow past `maxBytes`, it is first renamed to
/// `path` + ".bak". The folder is not created. Only a regular file is written
/// (or created): a symbolic link at `path` is never written through, and a
/// named pipe or a device is refused at once, without waiting.
/// True when the line was written. On failure, `reason` (when given) receives
/// why, naming the file, e.g. "/var/log/x.txt is a symbolic link"; without
/// `reason`, a refused link, pipe or device is logged as a warning here.
/// Any thread: appends to one file are serialised, so that a move aside never
/// loses another's line; appends to different files never wait for each other.
bool AppendToTextFile(const std::string& path, std::string_view text, std::uint64_t maxBytes, std::time_t now,
                      std::string* reason = nullptr);

}  // namespace norv
