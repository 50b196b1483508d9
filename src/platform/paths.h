// Path rules of the platform: delimiter, joining, absolute paths and folders.
// Folders are held as full paths that end with the delimiter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv {

/// '\\' on Windows, '/' on Linux.
char PathDelimiter();

/// Appends `parts` in order, skipping empty ones; after each part but the last
/// (and after the last when `endWithDelimiter`) the delimiter is appended
/// unless the text already ends with it.
std::string JoinPath(const std::vector<std::string>& parts, bool endWithDelimiter,
                     char delimiter = PathDelimiter());

/// Makes sure `folder` exists (creating missing parents) and returns it as a
/// full path with a trailing delimiter (Windows: '/' read as '\\'; a relative
/// folder is relative to the current folder). On failure returns "" and, when
/// `errorMessage` is given, stores "EnsureDirectoryExists('')" (empty folder)
/// or "EnsureDirectoryExists(<folder>) failed as <os error text>".
std::string EnsureDirectoryExists(std::string_view folder, std::string* errorMessage = nullptr);

/// EnsureDirectoryExists that raises `E` with the message on failure.
template <typename E>
std::string EnsureDirectoryExistsOrRaise(std::string_view folder) {
  std::string message;
  std::string result = EnsureDirectoryExists(folder, &message);
  if (result.empty()) throw E(message);
  return result;
}

/// An empty or absolute path unchanged; a path starting with the delimiter on
/// the drive of `base` (Windows); anything else appended to `base`. The result
/// is tidied: outer spaces trimmed, "." and ".." and doubled delimiters resolved.
std::string MakeAbsolutePath(std::string_view path, std::string_view base);

bool IsAbsolutePath(std::string_view path);
/// `path` with one trailing delimiter.
std::string IncludeTrailingDelimiter(std::string_view path);
/// Up to and including the last delimiter ("" when none).
std::string ExtractFilePath(std::string_view path);
/// After the last delimiter.
std::string ExtractFileName(std::string_view path);
/// The extension with its dot ("" when none).
std::string ExtractFileExt(std::string_view path);
/// Full path of `path` relative to the current folder, tidied.
std::string ExpandFileName(std::string_view path);
/// A regular file (not a folder) exists at `path`.
bool FileExists(std::string_view path);
bool DirectoryExists(std::string_view path);
/// Creates the folder `path` and every missing parent (Linux: mode 0755, so
/// that only the owner may write them whatever the umask). True when it exists
/// afterwards (also when it existed before or another thread made it); false
/// with LastOsError() set when a part cannot be created or is not a folder.
bool ForceDirectories(std::string_view path);
/// ForceDirectories whose last folder, when this call creates it, is for its
/// owner alone: Linux mode 0700; Windows takes the parent's rights (ACL) as
/// any new folder does. A folder that exists keeps its rights. True when it
/// exists afterwards; false with LastOsError() set otherwise.
bool CreatePrivateFolder(std::string_view path);

}  // namespace norv
