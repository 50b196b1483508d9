// The daemon's settings: service identity and the log set-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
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
  std::string LogRotateEvery;   ///< hourly, daily, weekly or seconds; "": by size only
  std::int32_t LogKeepDays = 0;  ///< rotated logs older are removed; 0: kept
  /// Where log lines go: "File", "System" (the journal, the event log) or
  /// "File,System"; "": both in service mode, the file in console mode.
  std::string LogTo;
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
  /// Sends the log to where LogTo says once the mode is known: the system's
  /// log (under ServiceName) and/or the file. A LogTo that cannot be read is
  /// warned of and the mode's default is used.
  void SetLogTargets(bool serviceMode);
};

/// Where the log goes.
struct TLogTargets {
  bool File = true;
  bool System = false;
};
/// "File", "System", both (separated by commas, spaces or "+", or "Both"),
/// ASCII case ignored; "" gives the mode's default (service mode: both,
/// console mode: the file). Nullopt for anything else.
std::optional<TLogTargets> ParseLogTo(std::string_view text, bool serviceMode);

/// Publishes the daemon keys: ServiceName, ServiceDisplayName,
/// ServiceExecutable, Log, LogPath, LogRotateFileCount, LogRotateEvery,
/// LogKeepDays, LogTo.
class TDaemonSettings : public TDaemonAbstractSettings {
 public:
  const TPropTable& Properties() const override;
};

}  // namespace norv
