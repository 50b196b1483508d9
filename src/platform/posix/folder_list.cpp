#include "platform/folder_list.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>

namespace norv {

namespace {

// d_type is not filled by every file system; stat follows links, so a link to
// a folder is listed as a folder, as on Windows.
bool IsFolder(const std::string& folder, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat st {};
  std::string path = (folder.empty() ? std::string("./") : folder) + entry->d_name;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<TFolderEntry> ListFolder(const std::string& folder, const std::string& pattern) {
  std::vector<TFolderEntry> entries;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // No FNM_PERIOD: hidden names are listed and flagged, as on Windows.
    if (::fnmatch(pattern.c_str(), entry->d_name, 0) != 0) continue;
    TFolderEntry e;
    e.Name = entry->d_name;
    e.Folder = IsFolder(folder, entry);
    e.Hidden = e.Name[0] == '.';
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  return entries;
}

}  // namespace norv
