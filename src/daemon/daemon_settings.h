// The daemon's settings: service identity and the log set-up.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/json_file_settings.h"
#include "base/log.h"

namespace norv {

/// Value names of TLogLevel, for the `Log` set.
extern const TEnumInfo LogLevelInfo;

class TDaemonAbstractSettings : public TJsonFileSettings {
 public:
  /// Defaults: ServiceName and ServiceDisplayName = ExeName, Log = the
  /// default levels, LogRotateFileCount = 2.
  TDaemonAbstractSettings();

  std::string ServiceName;
  std::string ServiceDisplayName;
  std::string ServiceExecutable;
  TLogLevels Log = LogDefaultLevels;
  std::string LogPath;
  std::int32_t LogRotateFileCount = 2;
  /// Not file keys.
  std::string ServiceDependencies;
  bool LogConfigured = false;  ///< the log set-up ran with a non-empty `Log`

  /// ServiceDisplayName, plus " " + the detailed version when the executable
  /// has version numbers, then "% - (c)% %" with the build year and company
  /// when the company name is not empty.
  virtual std::string DescribeService() const;
  /// Configures the process log from Log, LogPath and LogRotateFileCount, the
  /// log file named `logFileBase`; does nothing when Log is empty.
  void SetLog(const std::string& logFileBase);
};

/// Publishes the six daemon keys: ServiceName, ServiceDisplayName,
/// ServiceExecutable, Log, LogPath, LogRotateFileCount.
class TDaemonSettings : public TDaemonAbstractSettings {
 public:
  const TPropTable& Properties() const override;
};

}  // namespace norv
