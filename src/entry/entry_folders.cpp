/*
 * Derives the work folder and the default settings-file path from the executable's folder, name
 * and extension.
 */
#include "entry/entry_folders.h"

#include "platform/exe_info.h"
#include "platform/paths.h"

namespace norv {

namespace {

constexpr const char* kWorkFolderSuffixWithoutExtension = ".d";

std::string WithoutTrailingDelimiter(std::string folder) {
  // A lone delimiter, the root folder, is kept rather than emptied.
  if (folder.size() > 1 && folder.back() == PathDelimiter()) folder.pop_back();
  return folder;
}

}  // namespace

std::string EntryWorkPath() {
  std::string path = JoinPath({WithoutTrailingDelimiter(ExeFolder()), ExeName()}, false);
  if (ExtractFileExt(ExeFileName()).empty()) path += kWorkFolderSuffixWithoutExtension;
  return path;
}

std::string DefaultConfigFile(const std::string& baseFolder, const std::string& exeName) {
  // Example: base "/opt" and exe "norv" give the path through opt, norv and services to
  // norv.settings.
  return JoinPath({baseFolder, exeName, "services", exeName + ".settings"}, false);
}

}  // namespace norv
