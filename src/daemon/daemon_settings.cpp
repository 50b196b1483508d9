/*
 * Turns the daemon's settings into log and service set-up. The constructor defaults both service
 * names to the executable name. SetLog builds a TLogConfig from the log fields and hands it to
 * TLog::Configure. SetLogTargets, run once the mode is known, installs or clears the system-log
 * sink and may drop the file from the configuration TLog already holds, so calling SetLog after it
 * would bring the file back. ParseLogTo reads the LogTo words, and TDaemonSettings publishes the
 * fields as file keys through a property table built once.
 */
#include "daemon/daemon_settings.h"

#include "base/text.h"
#include "platform/exe_info.h"
#include "platform/system_log.h"

namespace norv {

namespace {

// Size a log file reaches before it is rotated when LogRotateFileCount is above zero: 20480 KB,
// that is 20 MB.
constexpr std::uint64_t kLogRotateSizeKB = 20480;

}  // namespace

// ServiceDisplayName copies ServiceName, which works only because ServiceName is declared first in
// the class; with the declarations swapped it would copy an empty string.
TDaemonAbstractSettings::TDaemonAbstractSettings() : ServiceName(ExeName()), ServiceDisplayName(ServiceName) {}

std::string TDaemonAbstractSettings::DescribeService() const {
  std::string text = ServiceDisplayName;
  const TFileVersion& version = ExeVersion();
  if (version.HasNumbers()) text += " " + version.Detailed();
  // Fmt replaces the whole text, so the year and company follow the version after " - ", and
  // BannerText later splits there and shows them as the subtitle.
  if (!version.CompanyName.empty()) text = Fmt("% - (c)% %", text, version.BuildYear, version.CompanyName);
  return text;
}

void TDaemonAbstractSettings::SetLog(const std::string& logFileBase) {
  // An empty level set leaves TLog untouched and LogConfigured false.
  if (Log == 0) return;
  TLogConfig config;
  config.Folder = LogPath;
  config.FileBaseName = logFileBase;
  config.RotateFileCount = LogRotateFileCount;
  // With a file count, files rotate at the fixed size; with zero, no size is set and
  // HighResolution is set instead.
  if (LogRotateFileCount > 0)
    config.RotateSizeKB = kLogRotateSizeKB;
  else
    config.HighResolution = true;
  config.Levels = Log;
  // A LogRotateEvery that cannot be read does not stop the set-up: the config is applied without a
  // period, and the warning is logged afterwards so it reaches the log just configured.
  const auto every = ParseRotationPeriod(LogRotateEvery);
  if (every) config.RotateEvery = *every;
  config.KeepDays = LogKeepDays;
  TLog::Configure(config);
  LogConfigured = true;
  if (!every)
    TLog::Log(llWarning, "Settings: LogRotateEvery \"%\" is not hourly, daily, weekly or a number of seconds; "
                         "the log is rotated by size only",
              EscapeControlChars(LogRotateEvery));
}

std::optional<TLogTargets> ParseLogTo(std::string_view text, bool serviceMode) {
  // Example: "File + system" becomes "file + system", the separators turn into spaces, the empty
  // pieces are skipped, and both targets are set. One unknown word rejects the whole text.
  std::string words = LowerCase(TrimControl(text));
  if (words.empty()) return TLogTargets{true, serviceMode};
  TLogTargets targets{false, false};
  for (char& c : words)
    if (c == ',' || c == '+' || c == ';') c = ' ';
  for (const std::string& word : SplitText(words, ' ')) {
    if (word.empty()) continue;
    if (word == "file")
      targets.File = true;
    else if (word == "system")
      targets.System = true;
    else if (word == "both")
      targets.File = targets.System = true;
    else
      return std::nullopt;
  }
  // Text made only of separators, such as ",", sets neither target and counts as unreadable, not
  // as the empty default.
  if (!targets.File && !targets.System) return std::nullopt;
  return targets;
}

void TDaemonAbstractSettings::SetLogTargets(bool serviceMode) {
  if (Log == 0) return;
  std::optional<TLogTargets> targets = ParseLogTo(LogTo, serviceMode);
  if (!targets) {
    TLog::Log(llWarning, "Settings: LogTo \"%\" is not File, System or both; the default for this mode is used",
              EscapeControlChars(LogTo));
    // Parsing "" cannot fail, so targets is set after this line: both targets in service mode, the
    // file alone in console mode.
    targets = ParseLogTo("", serviceMode);
  }
  if (targets->System) {
    std::shared_ptr<TSystemLog> system = OpenSystemLog(ServiceName);
    // The lambda holds the shared_ptr, so the system log stays open as long as TLog keeps the
    // sink.
    TLog::SetSystemSink(SystemLogLevels(Log), [system](TLogLevel level, const std::string& text,
                                                       const std::string& thread, const std::string& subService) {
      system->Write({level, text, thread, subService});
    });
  } else {
    // Clearing the sink removes one installed by an earlier call.
    TLog::SetSystemSink(0, nullptr);
  }
  if (!targets->File) {
    // Starts from TLog's current configuration, so everything SetLog set is kept and only the file
    // name is cleared.
    TLogConfig config = TLog::Config();
    config.FileBaseName.clear();  // no file: the system's log only
    TLog::Configure(config);
  }
}

const TPropTable& TDaemonSettings::Properties() const {
  // The static table is built on the first call and shared by every instance; it extends the base
  // class's table with the daemon keys.
  static const TPropTable table = ExtendProperties(TDaemonAbstractSettings::Properties(),
                                                   {
                                                       NORV_PROP(TDaemonSettings, ServiceName, String),
                                                       NORV_PROP(TDaemonSettings, ServiceDisplayName, String),
                                                       NORV_PROP(TDaemonSettings, ServiceExecutable, String),
                                                       NORV_PROP_ENUM(TDaemonSettings, Log, Set, LogLevelInfo),
                                                       NORV_PROP(TDaemonSettings, LogPath, String),
                                                       NORV_PROP(TDaemonSettings, LogRotateFileCount, Integer),
                                                       NORV_PROP(TDaemonSettings, LogRotateEvery, String),
                                                       NORV_PROP(TDaemonSettings, LogKeepDays, Integer),
                                                       NORV_PROP(TDaemonSettings, LogTo, String),
                                                   });
  return table;
}

}  // namespace norv
