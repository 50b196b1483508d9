// The text rules of file paths, parametrised by platform so that both rule
// sets are plain string code: Windows (backslash, '/' read as backslash,
// drive letters and UNC names) and POSIX ('/', nothing else is special).
// paths.h applies the rules of the platform the program runs on; this header
// lets tests exercise both everywhere. No function here touches the disk.
#pragma once

#include <string>
#include <string_view>

namespace norv {

struct TPathRules {
  char Delimiter;    ///< '\\' or '/'
  bool DriveAndUnc;  ///< Windows: "C:" drives, "\\server\share" names, '/' is a delimiter too
};

inline constexpr TPathRules WindowsPathRules{'\\', true};
inline constexpr TPathRules PosixPathRules{'/', false};

/// The rules of the running platform.
const TPathRules& PlatformPathRules();

/// Windows: every '/' replaced by '\\'. POSIX: `path` unchanged.
std::string NormalizeDelimiters(std::string_view path, const TPathRules& rules);
/// Windows: starts with "X:" or with two delimiters (UNC). POSIX: starts with '/'.
bool IsAbsolutePathWith(std::string_view path, const TPathRules& rules);
/// The drive part of `path`: "C:" or "\\server\share" (Windows); "" when none
/// and always "" on POSIX.
std::string DrivePartWith(std::string_view path, const TPathRules& rules);
/// Outer spaces trimmed, delimiters normalised, "." and empty segments
/// dropped, ".." resolved (never above the root; kept at the front of a
/// relative path). A trailing delimiter stays. A relative path that resolves
/// to nothing gives ".".
std::string TidyPathWith(std::string_view path, const TPathRules& rules);
/// The MakeAbsolutePath contract of paths.h under `rules`.
std::string MakeAbsolutePathWith(std::string_view path, std::string_view base, const TPathRules& rules);
/// Position of the last character that ends a folder part ('\\', '/' or ':'
/// on Windows; '/' on POSIX), or npos.
size_t LastFolderEndWith(std::string_view path, const TPathRules& rules);

}  // namespace norv
