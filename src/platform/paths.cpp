/*
 * Implements the platform path helpers declared in paths.h on top of the rules that
 * PlatformPathRules returns, so each function here takes its delimiter, absolute-path and
 * folder-end tests from those rules. Folder creation combines normalizing, expanding, an existence
 * check and ForceDirectories.
 */
#include "platform/paths.h"

#include "base/path_rules.h"
#include "platform/system_info.h"
#include "base/text.h"

namespace norv {

char PathDelimiter() { return PlatformPathRules().Delimiter; }

std::string JoinPath(const std::vector<std::string>& parts, bool endWithDelimiter, char delimiter) {
  std::string result;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    result += parts[i];
    // An empty last part still counts as a later part, so {"a", ""} without endWithDelimiter gives
    // "a/" with '/'; {"a", "", "b/"} with it gives "a/b/", since "b/" already ends with the
    // delimiter.
    bool delimiterAfter = i + 1 < parts.size() || endWithDelimiter;
    if (delimiterAfter && result.back() != delimiter) result += delimiter;
  }
  return result;
}

std::string EnsureDirectoryExists(std::string_view folder, std::string* errorMessage) {
  if (folder.empty()) {
    if (errorMessage) *errorMessage = "EnsureDirectoryExists('')";
    return {};
  }
  const TPathRules& rules = PlatformPathRules();
  std::string full = IncludeTrailingDelimiter(ExpandFileName(NormalizeDelimiters(folder, rules)));
  // ForceDirectories runs only for a missing folder; the OS error code is read first, before
  // building the message text.
  if (!DirectoryExists(full) && !ForceDirectories(full)) {
    int code = LastOsError();
    std::string text = OsErrorText(code);
    if (errorMessage) *errorMessage = Fmt("EnsureDirectoryExists(%) failed as %", full, text);
    return {};
  }
  return full;
}

std::string MakeAbsolutePath(std::string_view path, std::string_view base) {
  return MakeAbsolutePathWith(path, base, PlatformPathRules());
}

bool IsAbsolutePath(std::string_view path) { return IsAbsolutePathWith(path, PlatformPathRules()); }

std::string IncludeTrailingDelimiter(std::string_view path) {
  std::string result(path);
  if (result.empty() || result.back() != PathDelimiter()) result += PathDelimiter();
  return result;
}

std::string ExtractFilePath(std::string_view path) {
  size_t end = LastFolderEndWith(path, PlatformPathRules());
  // end + 1 keeps the delimiter itself.
  return end == std::string_view::npos ? std::string() : std::string(path.substr(0, end + 1));
}

std::string ExtractFileName(std::string_view path) {
  size_t end = LastFolderEndWith(path, PlatformPathRules());
  return std::string(end == std::string_view::npos ? path : path.substr(end + 1));
}

std::string ExtractFileExt(std::string_view path) {
  std::string name = ExtractFileName(path);
  // Searching only the name means a dot in a folder is never taken: "a.b/c" gives "".
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace norv
