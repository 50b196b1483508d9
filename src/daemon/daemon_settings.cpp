#include "daemon/daemon_settings.h"

#include "platform/exe_info.h"

namespace norv {

namespace {

constexpr std::uint64_t kLogRotateSizeKB = 20480;

}  // namespace

TDaemonAbstractSettings::TDaemonAbstractSettings() : ServiceName(ExeName()), ServiceDisplayName(ServiceName) {}

std::string TDaemonAbstractSettings::DescribeService() const {
  std::string text = ServiceDisplayName;
  const TFileVersion& version = ExeVersion();
  if (version.HasNumbers()) text += " " + version.Detailed();
  if (!version.CompanyName.empty()) text = Fmt("% - (c)% %", text, version.BuildYear, version.CompanyName);
  return text;
}

void TDaemonAbstractSettings::SetLog(const std::string& logFileBase) {
  if (Log == 0) return;
  TLogConfig config;
  config.Folder = LogPath;
  config.FileBaseName = logFileBase;
  config.RotateFileCount = LogRotateFileCount;
  if (LogRotateFileCount > 0)
    config.RotateSizeKB = kLogRotateSizeKB;
  else
    config.HighResolution = true;
  config.Levels = Log;
  TLog::Configure(config);
  LogConfigured = true;
}

const TPropTable& TDaemonSettings::Properties() const {
  static const TPropTable table = ExtendProperties(TDaemonAbstractSettings::Properties(),
                                                   {
                                                       NORV_PROP(TDaemonSettings, ServiceName, String),
                                                       NORV_PROP(TDaemonSettings, ServiceDisplayName, String),
                                                       NORV_PROP(TDaemonSettings, ServiceExecutable, String),
                                                       NORV_PROP_ENUM(TDaemonSettings, Log, Set, LogLevelInfo),
                                                       NORV_PROP(TDaemonSettings, LogPath, String),
                                                       NORV_PROP(TDaemonSettings, LogRotateFileCount, Integer),
                                                   });
  return table;
}

}  // namespace norv
