/*
 * Lists the entries of a folder that match a wildcard pattern, skipping "." and "..", with each
 * entry's name and its folder, hidden and system flags. The folder and the pattern are joined as
 * given, so the folder needs its trailing separator. A missing or unreadable folder yields an
 * empty list, just as no match does.
 */
#include "platform/folder_list.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace norv {

std::vector<TFolderEntry> ListFolder(const std::string& folder, const std::string& pattern) {
  std::vector<TFolderEntry> entries;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(Widen(folder + pattern).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    TFolderEntry e;
    e.Name = Narrow(name);
    e.Folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.Hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    // 8 is the old volume-label attribute, which FindFirstFile may still report.
    e.System = (data.dwFileAttributes & (FILE_ATTRIBUTE_SYSTEM | 8)) != 0;
    entries.push_back(std::move(e));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

}  // namespace norv
