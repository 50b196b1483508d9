// Listing the entries of one folder, with the attributes the program filters on.
#pragma once

#include <string>
#include <vector>

namespace norv {

struct TFolderEntry {
  std::string Name;     ///< file name without folder (UTF-8)
  bool Folder = false;  ///< a sub-folder (a link to a folder counts as one)
  bool Hidden = false;  ///< Windows: the hidden attribute; Linux: a name starting with "."
  bool System = false;  ///< Windows: the system or volume-label attribute; Linux: never
};

/// The entries of `folder` (ending with a delimiter, or empty for the current
/// folder) whose names match `pattern` with the platform's wildcard rules
/// ("*" and "?"; letter case ignored on Windows, exact on Linux), in the order
/// the file system returns them, without "." and "..". Returns an empty list
/// when the folder does not exist or cannot be read. Every handle is closed
/// before it returns. Any thread may call it.
std::vector<TFolderEntry> ListFolder(const std::string& folder, const std::string& pattern);

}  // namespace norv
