/*
 * The Windows side of the path helpers. Every path has its delimiters normalized under
 * WindowsPathRules before it reaches a wide-character system call. ExpandFileName asks the system
 * for the absolute form, and the existence tests read file attributes. ForceDirectories creates a
 * folder and, recursively, its missing parents, leaving the system's last error set when it fails.
 */
#include "platform/paths.h"

#include <windows.h>

#include "base/path_rules.h"
#include "platform/win32/wide.h"

namespace norv {
namespace {

// INVALID_FILE_ATTRIBUTES when the path is absent or cannot be queried; both existence tests count
// that as "no".
DWORD AttributesOf(std::string_view path) {
  return GetFileAttributesW(Widen(NormalizeDelimiters(path, WindowsPathRules)).c_str());
}

// Keeps a lone "\" and a drive root: "C:\" stays as it is, while "C:\a\\" loses one backslash per
// loop and ends as "C:\a".
std::string WithoutTrailingDelimiters(std::string_view path) {
  std::string folder = NormalizeDelimiters(path, WindowsPathRules);
  while (folder.size() > 1 && folder.back() == '\\' && !(folder.size() == 3 && folder[1] == ':')) folder.pop_back();
  return folder;
}

}  // namespace

const TPathRules& PlatformPathRules() { return WindowsPathRules; }

std::string ExpandFileName(std::string_view path) {
  std::wstring wide = Widen(NormalizeDelimiters(path, WindowsPathRules));
  // An empty path becomes ".", so the result is the current directory.
  if (wide.empty()) wide = L".";
  // Called with size 0, this returns the length needed including the terminator; if it fails, the
  // path is only tidied by the rules.
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return TidyPathWith(path, WindowsPathRules);
  std::wstring full(needed, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // On success n excludes the terminator, so n < needed. If the path changed between the calls and
  // n >= needed, the result is empty.
  full.resize(n < needed ? n : 0);
  return Narrow(full);
}

bool FileExists(std::string_view path) {
  DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(std::string_view path) {
  DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Fails with the last error set: ERROR_PATH_NOT_FOUND for an empty path, CreateDirectoryW's own
// error, or ERROR_DIRECTORY when a non-folder holds the name.
bool ForceDirectories(std::string_view path) {
  std::string folder = WithoutTrailingDelimiters(path);
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (DirectoryExists(folder)) return true;
  size_t parentEnd = LastFolderEndWith(folder, WindowsPathRules);
  // A drive root ("C:\") or UNC share cannot be created: its absence is the error.
  bool hasParent = parentEnd != std::string::npos && folder[parentEnd] == '\\' &&
                   parentEnd > DrivePartWith(folder, WindowsPathRules).size();
  // Parents are made first; the recursive call trims the delimiter that substr keeps.
  if (hasParent && !ForceDirectories(folder.substr(0, parentEnd + 1))) return false;
  if (CreateDirectoryW(Widen(folder).c_str(), nullptr)) return true;
  DWORD error = GetLastError();
  // Any failure other than a name clash is returned with the system's error still set.
  if (error != ERROR_ALREADY_EXISTS) return false;
  if (DirectoryExists(folder)) return true;  // made by someone else meanwhile
  // The name exists but is not a folder.
  SetLastError(ERROR_DIRECTORY);
  return false;
}

// A new folder inherits the parent's ACL: who may write in the parent
// decides, as it does for the services folder itself.
bool CreatePrivateFolder(std::string_view path) { return ForceDirectories(path); }

}  // namespace norv
