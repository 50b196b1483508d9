// TDaemon: construction, the command line and the verb dispatcher with the
// service verbs. Console mode and the reports live beside it.
#include "daemon/daemon.h"

#include <algorithm>

#include "daemon/daemon_texts.h"
#include "platform/console.h"
#include "base/exceptions.h"
#include "platform/exe_info.h"
#include "platform/file_trust.h"
#include "base/log.h"
#include "platform/paths.h"
#include "platform/service_controller.h"
#include "platform/service_host.h"
#include "platform/service_status.h"
#include "platform/system_info.h"
#include "platform/system_log.h"
#include "base/text.h"

namespace norv {

namespace {

std::atomic<int> gExitCode{0};

// What the service manager allows for a stop beyond the ordered stop itself,
// and never less than its own default.
constexpr std::uint32_t kStopMarginSeconds = 30;
constexpr std::uint32_t kLeastStopSeconds = 90;
// The same for a start: the start actions and the first state files come on
// top of the level waits.
constexpr std::uint32_t kStartMarginSeconds = 30;
constexpr std::uint32_t kLeastStartSeconds = 90;

}  // namespace

int TDaemon::ExitCode() { return gExitCode.load(); }
void TDaemon::SetExitCode(int code) { gExitCode.store(code); }

TDaemon::TDaemon(std::unique_ptr<TDaemonAbstractSettings> settings, const std::string& workFolder,
                 const std::string& settingsFolder, const std::string& logFolder, const std::string& settingsExt,
                 const std::string& settingsName, TSettingsFileOptions options, const std::string& sectionName)
    : Settings_(std::move(settings)) {
  SetWorkFolder(workFolder);
  if (!Settings_) Settings_ = std::make_unique<TDaemonSettings>();
  Settings_->SettingsOptions = options;
  // A settings folder that cannot be created leaves the file name without a
  // folder, looked up in the current folder; the defaults stay if it is missing.
  std::string folder = EnsureDirectoryExists(settingsFolder.empty() ? WorkFolder_ : settingsFolder);
  SettingsFileName_ = folder + (settingsName.empty() ? ExeName() : settingsName) + settingsExt;
  // Settings someone else may write would run their choices with our rights.
  if (std::string refused = ConfigurationTrustProblem("Settings file", SettingsFileName_); !refused.empty())
    throw EDaemon(refused);
  Settings_->LoadSettingsFile(SettingsFileName_, sectionName);
  if (Settings_->LogPath.empty())
    Settings_->LogPath = logFolder.empty() ? WorkFolder_ : EnsureDirectoryExists(logFolder);
  ApplyLogSettings();
  // The defaults stand in for a broken file; the administrator must hear why.
  for (const std::string& problem : Settings_->LoadProblems()) {
    SettingsWarnings_.push_back("Settings: " + problem);
    TLog::Add(llWarning, SettingsWarnings_.back(), this);
  }
}

TDaemon::~TDaemon() {
  try {
    if (Settings_) Settings_->SaveSettingsIfChanged();
  } catch (const std::exception& e) {
    TLog::Log(llException, daemon_text::LogSaveRaised, Settings_->FileName, e.what());
  }
}

void TDaemon::SetWorkFolder(const std::string& folder) {
  WorkFolder_ = folder.empty() ? ExeFolder() : EnsureDirectoryExistsOrRaise<EDaemon>(folder);
}

void TDaemon::ApplyLogSettings() { Settings_->SetLog(ExeName()); }

void TDaemon::RequestConsoleStop() {
  ConsoleStop_.store(true);
  InterruptConsoleWait();  // the wait sleeps until something wakes it
}

void TDaemon::Warn(const std::string& text) {
  TLog::Add(llWarning, text, this);
  if (ConsoleMode_ && !EchoesWarnings_.load()) ConsoleWrite(text, ccLightMagenta);
}

void TDaemon::CommandLine(bool autoStart) {
  const std::vector<std::string>& arguments = ProcessArguments();
  CommandLineText(arguments.empty() ? std::string() : arguments.front(), autoStart);
}

void TDaemon::CommandLineText(const std::string& argument, bool autoStart) {
  std::string text = TrimControl(argument);
  TExecuteCommandLineCmd verb = cNone;
  bool hasPrefix = false;
  std::string_view rest = StripSwitchPrefix(text, hasPrefix);
  if (hasPrefix) {
    if (GuardedCustomVerb(std::string(rest))) return;
    verb = MatchVerb(rest);
  }
  ExecuteVerb(verb, autoStart, text);
}

bool TDaemon::GuardedCustomVerb(const std::string& word) {
  // A verb the derived class ran ends the command line; one that raised is
  // reported as the daemon's own verbs are, and the exit code says so.
  try {
    return HandleCustomVerb(word);
  } catch (const std::exception& e) {
    TLog::Log(llException, daemon_text::LogVerbRaised, word, ExceptionClassName(e), e.what());
    ShowFatalException(e, false);
    SetExitCode(1);
    return true;
  }
}

void TDaemon::ExecuteVerb(TExecuteCommandLineCmd verb, bool autoStart, const std::string& argument) {
  if (!Settings_) return;
  Verb_ = verb;
  Argument_ = argument;
  try {
    RunVerb(verb, autoStart, argument);
  } catch (const std::exception& e) {
    TLog::Log(llException, daemon_text::LogVerbRaised, VerbName(verb), ExceptionClassName(e), e.what());
    if (verb != cSilentKill) ShowFatalException(e, false);
    SetExitCode(1);
  }
}

void TDaemon::RunVerb(TExecuteCommandLineCmd verb, bool autoStart, const std::string& argument) {
  switch (verb) {
    case cVersion:
      VersionReport();
      return;
    case cVerbose:
    case cConsole:
      ConsoleModeRun(verb);
      return;
    case cHelp:
      WriteSwitches();
      return;
    default:
      break;
  }
  if (!Settings_->ServiceName.empty()) {
    RunServiceVerb(verb, autoStart, argument);
  } else if (verb == cNone) {
    WriteSwitches();
  } else {
    ConsoleWrite(daemon_text::NoServiceName, ccLightRed);
  }
}

void TDaemon::RunServiceVerb(TExecuteCommandLineCmd verb, bool autoStart, const std::string& argument) {
  switch (verb) {
    case cNone:
      if (argument.empty())
        ServiceMode();
      else
        WriteSwitches();
      return;
    case cStart:
    case cStop:
    case cState:
    case cUninstall:
      ControlService(verb);
      return;
    case cInstall:
      InstallService(autoStart);
      return;
    default:  // cSilentKill, cRun, cFork, cKill have no meaning here
      WriteSwitches();
      return;
  }
}

void TDaemon::ControlService(TExecuteCommandLineCmd verb) {
  std::unique_ptr<TServiceController> service =
      TServiceController::OpenExisting("", "", Settings_->ServiceName, SERVICE_ALL_ACCESS_RIGHTS);
  if (!service) {
    if (verb == cState)
      WriteServiceState(ssNotInstalled);
    else
      WriteOutcome(false);
    return;
  }
  switch (verb) {
    case cStart:
      WriteOutcome(service->Start({}));
      break;
    case cStop: {
      // The Windows service answers the stop at once and stops on its own
      // thread: the verb waits for that, as systemctl does on Linux.
      bool stopped = service->Stop();
      if (stopped) service->AwaitStopped(std::max(OrderedStopSeconds() + kStopMarginSeconds, kLeastStopSeconds) * 1000);
      WriteOutcome(stopped);
      break;
    }
    case cState:
      WriteServiceState(service->GetState());
      break;
    default:  // cUninstall: a service that will not stop is deleted all the same
      service->Stop();
      // Once the program has ended its executable may go: an uninstaller
      // removes it next.
      service->AwaitStopped(std::max(OrderedStopSeconds() + kStopMarginSeconds, kLeastStopSeconds) * 1000);
      WriteOutcome(service->Delete());
      ReportLogSource(UnregisterSystemLogSource(Settings_->ServiceName));
      break;
  }
}

void TDaemon::InstallService(bool autoStart) {
  const TDaemonAbstractSettings& s = *Settings_;
  ServiceStopTimeoutSeconds = std::max(OrderedStopSeconds() + kStopMarginSeconds, kLeastStopSeconds);
  ServiceStartTimeoutSeconds = std::max(OrderedStartSeconds() + kStartMarginSeconds, kLeastStartSeconds);
  TServiceState state = TServiceController::Install(s.ServiceName, s.ServiceDisplayName, s.DescribeService(),
                                                    autoStart, s.ServiceExecutable, s.ServiceDependencies, "", "");
  WriteOutcome(state != ssNotInstalled);
  // The event source names this executable, whose resources hold the text.
  if (state != ssNotInstalled) ReportLogSource(RegisterSystemLogSource(s.ServiceName, ExeFileName()));
}

void TDaemon::ReportLogSource(const std::string& problem) {
  if (problem.empty()) return;
  TLog::Log(llWarning, "System log source %: %", Settings_->ServiceName, problem);
  ConsoleWrite(Fmt("System log source %: %", Settings_->ServiceName, problem), ccLightMagenta);
}

void TDaemon::ServiceMode() {
  TServiceSingle host(Settings_->ServiceName, Settings_->ServiceDisplayName);
  Settings_->SetLogTargets(true);
  PrepareServiceMode();
  // A start that raises leaves Started() set: the host's OnStop then stops
  // what it began, in descending order.
  host.OnStart = [this] {
    TLog::Add(llNewRun, Fmt("Service % starting", Settings_->ServiceName), this);
    Start();
    TLog::Add(llNewRun, Fmt("Service % started", Settings_->ServiceName), this);
    ReportServiceStatus(StatusSummary());
  };
  host.OnStop = [this] {
    Stop();
    TLog::Add(llNewRun, Fmt("Service % stopped", Settings_->ServiceName), this);
  };
  host.OnShutdown = [this] {
    Stop();
    TLog::Add(llNewRun, Fmt("Service % stopped at shutdown", Settings_->ServiceName), this);
  };
  host.StopLimitSeconds = [this] { return std::max(OrderedStopSeconds() + kStopMarginSeconds, kLeastStopSeconds); };
  host.OnResume = [this] { Resume(); };
  host.OnReload = [this](std::function<void(const std::string& error)> done) {
    return RequestReload(std::move(done));
  };
  if (host.RunServiceDispatcher()) {
    if (host.Failure() == sfNone) {
      WriteOutcome(true);
      return;
    }
    // The service manager learns of the failure from the exit status.
    const auto code = static_cast<std::uint32_t>(host.Failure());
    TLog::Add(llError, Fmt(daemon_text::LogServiceStartFailed, code, host.FailureText()), this);
    ConsoleWrite(Fmt(daemon_text::ServiceStartFailed, host.FailureText()), ccLightRed);
    SetExitCode(static_cast<int>(code));
  } else if (LastOsError() == FailedServiceControllerConnect)
    WriteSwitches();  // started from a prompt, not by the service manager
  else
    WriteOutcome(false);
}

}  // namespace norv
