/*
 * Resolves, tests and creates paths with POSIX rules: relative paths are expanded against the
 * current folder, and folders are created parents first.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/path_rules.h"

namespace norv {
namespace {

std::string CurrentFolder() {
  // A cwd longer than 4096 bytes makes getcwd fail, so the result falls back to "/".
  std::string buffer(4096, '\0');
  if (!getcwd(buffer.data(), buffer.size())) return "/";
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

std::string WithoutTrailingDelimiters(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

const TPathRules& PlatformPathRules() { return PosixPathRules; }

std::string ExpandFileName(std::string_view path) {
  if (IsAbsolutePath(path)) return TidyPathWith(path, PosixPathRules);
  return TidyPathWith(CurrentFolder() + "/" + std::string(path), PosixPathRules);
}

bool FileExists(std::string_view path) {
  struct stat info {};
  // True for anything that exists and is not a directory, including devices and sockets.
  return stat(std::string(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(std::string_view path) {
  struct stat info {};
  return stat(std::string(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ForceDirectories(std::string_view path) {
  std::string folder = WithoutTrailingDelimiters(path);
  if (folder.empty()) {
    errno = ENOENT;
    return false;
  }
  if (DirectoryExists(folder)) return true;
  // Recurses up the parents first, so "/a/b/c" ensures "/a" and "/a/b" before making "c";
  // parentEnd > 0 stops at the root.
  size_t parentEnd = folder.rfind('/');
  if (parentEnd != std::string::npos && parentEnd > 0 && !ForceDirectories(folder.substr(0, parentEnd)))
    return false;
  if (mkdir(folder.c_str(), 0755) == 0) return true;  // others may read, never write
  // EEXIST with a non-directory at the path turns into ENOTDIR.
  if (errno != EEXIST) return false;
  if (DirectoryExists(folder)) return true;  // made by someone else meanwhile
  errno = ENOTDIR;
  return false;
}

bool CreatePrivateFolder(std::string_view path) {
  std::string folder = WithoutTrailingDelimiters(path);
  // An empty path or an existing folder goes to ForceDirectories, which leaves an existing
  // folder's mode alone.
  if (folder.empty() || DirectoryExists(folder)) return ForceDirectories(path);
  size_t parentEnd = folder.rfind('/');
  if (parentEnd != std::string::npos && parentEnd > 0 && !ForceDirectories(folder.substr(0, parentEnd)))
    return false;
  // Only the last folder gets 0700; the parents are made 0755, and both modes are further masked
  // by the umask.
  if (mkdir(folder.c_str(), 0700) == 0) return true;
  return ForceDirectories(folder);  // made by someone else meanwhile, or the error
}

}  // namespace norv
