// TDaemon: the base of the program's daemon. It owns the daemon settings,
// knows its work folder, configures the log and turns the first command-line
// argument into one verb (console, service, install, start, ...). A derived
// class does the work through Start, Stop and Resume.
#pragma once

#include <cstdint>
#include <atomic>
#include <memory>
#include <string>

#include "daemon/daemon_settings.h"

namespace norv {

enum TExecuteCommandLineCmd : std::uint8_t {
  cNone, cVersion, cVerbose, cStart, cStop, cState, cSilentKill,
  cHelp, cInstall, cRun, cFork, cUninstall, cConsole, cKill,
};

/// "None", "Version", ... "Kill".
const char* VerbName(TExecuteCommandLineCmd verb);
/// The verb selected by the text after the switch prefix.
TExecuteCommandLineCmd MatchVerb(std::string_view rest);

class TDaemon {
 public:
  /// `settings` is the settings object to own (nullptr: a TDaemonSettings).
  /// Empty folders and names take their defaults.
  TDaemon(std::unique_ptr<TDaemonAbstractSettings> settings, const std::string& workFolder,
          const std::string& settingsFolder, const std::string& logFolder, const std::string& settingsExt,
          const std::string& settingsName, TSettingsFileOptions options, const std::string& sectionName);
  /// Saves the settings if allowed, then calls Stop. A derived class must call
  /// Stop itself in its own destructor while its parts still exist.
  virtual ~TDaemon();
  TDaemon(const TDaemon&) = delete;
  TDaemon& operator=(const TDaemon&) = delete;

  bool ConsoleMode() const { return ConsoleMode_; }
  const std::string& WorkFolder() const { return WorkFolder_; }
  TDaemonAbstractSettings& Settings() { return *Settings_; }
  const TDaemonAbstractSettings& Settings() const { return *Settings_; }

  /// Reads the first process argument and runs one verb.
  void CommandLine(bool autoStart);
  /// As CommandLine, with the argument given (for tests and callers that split it).
  void CommandLineText(const std::string& argument, bool autoStart);
  virtual void ExecuteVerb(TExecuteCommandLineCmd verb, bool autoStart, const std::string& argument);

  virtual bool HandleCustomVerb(const std::string& text) { (void)text; return false; }
  virtual std::string CustomVerbsHelp() { return {}; }
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Resume() {}
  virtual void ApplyLogSettings();

  /// The process exit code the verbs set (0 unless a verb set another).
  static int ExitCode();
  static void SetExitCode(int code);

  void WriteBanner();
  void WriteSwitches();
  /// Asks a running console mode to end (as Ctrl+C would).
  void RequestConsoleStop();

 protected:
  void SetWorkFolder(const std::string& folder);

 private:
  std::unique_ptr<TDaemonAbstractSettings> Settings_;
  std::string WorkFolder_;
  bool ConsoleMode_ = false;
  std::atomic<bool> ConsoleStop_{false};
};

/// The fatal-exception report on the console; `wait` also waits for Enter.
void ShowFatalException(const std::exception& e, bool wait);

}  // namespace norv
