// Environment files: "KEY=VALUE" lines as service managers read them, with
// '#' and ';' comment lines, an optional "export " before the name, and
// values in single quotes (taken as written) or double quotes (a backslash
// takes the next character as it is). Portable; reads no file itself.
//
// The values are secrets: no message here ever quotes one, or a line that
// may hold one; a message names the file and the line number only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

/// The largest environment file read, in bytes.
constexpr std::size_t EnvironmentFileMaxBytes = 1 << 20;

/// The entries "NAME=VALUE" of the file text `text`, in order. Raises
/// ESupervisor "EnvironmentFile <fileName> line <n>: <what is wrong>" for
/// the first malformed line.
std::vector<std::string> ParseEnvironmentFile(std::string_view text, const std::string& fileName);

}  // namespace norv
