#include "entry/norv_daemon.h"

#include "base/exceptions.h"
#include "platform/exe_info.h"
#include "platform/paths.h"

namespace norv {

namespace {

std::string WorkFolderOf(const std::string& workPath) {
  return workPath.empty() ? ExeFolder() : EnsureDirectoryExistsOrRaise<Exception>(workPath);
}

std::string LogFolderOf(const std::string& logFolder, const std::string& workPath) {
  return logFolder.empty() ? WorkFolderOf(workPath) : EnsureDirectoryExists(logFolder);
}

}  // namespace

const TPropTable& TNorvDaemonService::Properties() const {
  static const TPropTable table = ExtendProperties(TSubService::Properties(),
                                                   {
                                                       NORV_PROP(TNorvDaemonService, ConfigFilename, String),
                                                       NORV_PROP(TNorvDaemonService, NorvBaseDir, String),
                                                   });
  return table;
}

TNorvDaemon::TNorvDaemon(const std::string& configFile, const std::string& exeName, const std::string& workPath,
                         const std::string& logFolder, const std::string& baseFolder)
    : TSupervisor([] { return std::make_unique<TNorvDaemonService>(); }, exeName, WorkFolderOf(workPath),
                  JoinPath({WorkFolderOf(workPath), "services"}, false), LogFolderOf(logFolder, workPath),
                  ".settings", exeName, SfoBit(sfoSaveDisabled)),
      NorvBaseDir(baseFolder.empty() ? ExeFolder() : baseFolder) {
  (void)configFile;  // the settings file always sits in the work folder
  TSupervisorSettings& settings = SupervisorSettings();
  if (!settings.Folder.empty())
    settings.Folder = IncludeTrailingDelimiter(MakeAbsolutePath(settings.Folder, ExeFolder()));
  // The command file was resolved against the folder as the file gave it; a
  // relative folder would leave it relative to whatever the current folder is.
  settings.CommandFile = MakeAbsolutePath(settings.CommandFile, ExeFolder());
  settings.ServiceExecutable = "\"" + ExeFileName() + "\"";
}

TNorvDaemon::~TNorvDaemon() {
  Stop();
  EndRunners();
}

}  // namespace norv
