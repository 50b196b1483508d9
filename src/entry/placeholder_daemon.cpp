/*
 * Builds a daemon with the same work, services and log folders as the program's daemon, whose
 * Start and Stop only set a flag. WorkFolderOf is evaluated once per argument, so a given work
 * path is checked or created each time and raises Exception on failure.
 */
#include "entry/placeholder_daemon.h"

#include "winsys/exceptions.h"
#include "winsys/exe_info.h"
#include "winsys/paths.h"

namespace norv {

namespace {

std::string WorkFolderOf(const std::string& workPath) {
  return workPath.empty() ? ExeFolder() : EnsureDirectoryExistsOrRaise<Exception>(workPath);
}

}  // namespace

TPlaceholderDaemon::TPlaceholderDaemon(const std::string& configFile, const std::string& exeName,
                                       const std::string& workPath, const std::string& logFolder,
                                       const std::string& baseFolder)
    : TDaemon(nullptr, WorkFolderOf(workPath), JoinPath({WorkFolderOf(workPath), "services"}, false),
              logFolder.empty() ? WorkFolderOf(workPath) : EnsureDirectoryExists(logFolder), ".settings", exeName,
              SfoBit(sfoSaveDisabled), exeName),
      NorvBaseDir(baseFolder.empty() ? ExeFolder() : baseFolder) {
  (void)configFile;
  // The executable path is wrapped in double quotes so that a path with spaces stays one word.
  Settings().ServiceExecutable = "\"" + ExeFileName() + "\"";
}

// Clears the flag before the base class is destroyed.
TPlaceholderDaemon::~TPlaceholderDaemon() { Stop(); }

}  // namespace norv
