// TDaemon: the base of the program's daemon. It owns the daemon settings,
// knows its work folder, configures the log and turns the first command-line
// argument into one verb (console, service, install, start, ...). A derived
// class does the work through Start, Stop and Resume.
//
// Thread contract: construction, CommandLine and the verbs run on the main
// thread. In service mode Start, Stop and Resume arrive on the service
// manager's threads, so a derived class must accept them from any thread.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/daemon_settings.h"
#include "daemon/fatal_exception.h"
#include "base/service_state.h"

namespace norv {

enum TExecuteCommandLineCmd : std::uint8_t {
  cNone, cVersion, cVerbose, cStart, cStop, cState, cSilentKill,
  cHelp, cInstall, cRun, cFork, cUninstall, cConsole, cKill,
};

/// "None", "Version", ... "Kill".
const char* VerbName(TExecuteCommandLineCmd verb);
/// The verb selected by the text after the switch prefix: first letter
/// H I R F U C K, then the starts "VERS" "VERB" "START" "STOP" "STAT"
/// "SILENTK" (ASCII case ignored); cNone otherwise.
TExecuteCommandLineCmd MatchVerb(std::string_view rest);
/// The text after the switch prefix: one "-" or "/", then one more "-" if
/// present. `hasPrefix` tells whether there was a prefix at all.
std::string_view StripSwitchPrefix(std::string_view text, bool& hasPrefix);

class TDaemon {
 public:
  /// `settings` is the settings object to own (nullptr: a TDaemonSettings).
  /// Empty folders and names take their defaults: the work folder is
  /// ExeFolder, the settings folder the work folder, the settings name
  /// ExeName, the log folder the work folder. A work folder that cannot be
  /// created raises EDaemon. The log is configured before this returns; the
  /// derived class's overrides are not yet seen here (C++ construction).
  TDaemon(std::unique_ptr<TDaemonAbstractSettings> settings, const std::string& workFolder,
          const std::string& settingsFolder, const std::string& logFolder, const std::string& settingsExt,
          const std::string& settingsName, TSettingsFileOptions options, const std::string& sectionName);
  /// Saves the settings if allowed. A derived class must call Stop itself in
  /// its own destructor while its parts still exist: by the time this runs
  /// the derived part is gone, so Stop cannot be reached from here.
  virtual ~TDaemon();
  TDaemon(const TDaemon&) = delete;
  TDaemon& operator=(const TDaemon&) = delete;

  bool ConsoleMode() const { return ConsoleMode_; }
  const std::string& WorkFolder() const { return WorkFolder_; }
  TDaemonAbstractSettings& Settings() { return *Settings_; }
  const TDaemonAbstractSettings& Settings() const { return *Settings_; }
  /// The settings file the constructor loaded (or tried to).
  const std::string& SettingsFileName() const { return SettingsFileName_; }

  /// Reads the first process argument and runs one verb.
  void CommandLine(bool autoStart);
  /// As CommandLine, with the argument given (for tests and callers that split it).
  void CommandLineText(const std::string& argument, bool autoStart);
  /// Runs one verb under the exception guard: an exception is reported with
  /// ShowFatalException (not for cSilentKill) and the exit code becomes 1.
  virtual void ExecuteVerb(TExecuteCommandLineCmd verb, bool autoStart, const std::string& argument);

  /// Offered the text after the switch prefix before the daemon's own
  /// matching; true means the verb was handled and nothing else runs: no help
  /// text follows. An exception it raises is reported (ShowFatalException)
  /// and makes the exit code 1.
  virtual bool HandleCustomVerb(const std::string& text) { (void)text; return false; }
  /// More lines for the help text, separated by "\n" ("" for none).
  virtual std::string CustomVerbsHelp() { return {}; }
  virtual void Start() = 0;
  /// Must do nothing when the work is not running: it is called at the end of
  /// console mode, by the service host and by the derived destructor.
  virtual void Stop() = 0;
  virtual void Resume() {}
  /// Reads the work's configuration again while it runs (the service
  /// manager's reload control); `done` gets the error, "" when it worked.
  /// False when the work cannot reload now (`done` is then never called).
  virtual bool RequestReload(std::function<void(const std::string& error)> done) {
    (void)done;
    return false;
  }
  /// Called once before service mode starts the work.
  virtual void PrepareServiceMode() {}
  /// The one-line summary of the work a service manager shows beside the
  /// service's state ("5 running, 1 paused"); "" for none.
  virtual std::string StatusSummary() { return {}; }
  /// The longest the ordered stop of the work may take, in seconds, for the
  /// service registration; 0 when unknown.
  virtual std::uint32_t OrderedStopSeconds() { return 0; }
  /// The longest the start of the work may take, in seconds, as far as the
  /// settings bound it, for the service registration; 0 when unknown.
  virtual std::uint32_t OrderedStartSeconds() { return 0; }
  /// Configures the process log from the settings (log file named ExeName).
  virtual void ApplyLogSettings();

  /// The process exit code the verbs set (0 unless a verb set another).
  static int ExitCode();
  static void SetExitCode(int code);

  void WriteBanner();
  void WriteSwitches();
  /// The outcome line of a service verb; failure takes the last OS error and
  /// sets exit code 1.
  void WriteOutcome(bool success);
  /// "<ServiceName> State=<text>"; the exit code becomes the state number.
  void WriteServiceState(TServiceState state);
  /// Asks a running console mode to end (as Ctrl+C would). Any thread.
  void RequestConsoleStop();
  /// Reports a configuration mistake the program works around: logged at
  /// warning level and, in console mode, written on the console as well
  /// (once: not again when the verbose echo already shows warnings). Any thread.
  void Warn(const std::string& text);
  /// What was wrong with the settings file at construction (logged then,
  /// shown again on the console when a console mode begins).
  const std::vector<std::string>& SettingsWarnings() const { return SettingsWarnings_; }

 protected:
  void SetWorkFolder(const std::string& folder);

 private:
  /// HandleCustomVerb under the exception guard of ExecuteVerb; true when
  /// the word selected a verb (also when it raised).
  bool GuardedCustomVerb(const std::string& word);
  void RunVerb(TExecuteCommandLineCmd verb, bool autoStart, const std::string& argument);
  void RunServiceVerb(TExecuteCommandLineCmd verb, bool autoStart, const std::string& argument);
  void ControlService(TExecuteCommandLineCmd verb);
  void InstallService(bool autoStart);
  /// Says a problem with the system log's event source ("" : none) on the log and the console.
  void ReportLogSource(const std::string& problem);
  void ServiceMode();
  void ConsoleModeRun(TExecuteCommandLineCmd verb);
  void VersionReport();

  std::unique_ptr<TDaemonAbstractSettings> Settings_;
  std::string WorkFolder_;
  std::string SettingsFileName_;
  bool ConsoleMode_ = false;
  /// The verbose console mode echoes every log line, warnings included.
  std::atomic<bool> EchoesWarnings_{false};
  std::vector<std::string> SettingsWarnings_;
  std::atomic<bool> ConsoleStop_{false};
  /// The verb being run and its argument, for the outcome line.
  TExecuteCommandLineCmd Verb_ = cNone;
  std::string Argument_;
};

}  // namespace norv
