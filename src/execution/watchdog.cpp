// The watchdog: a thread that wakes about once a second, runs the watch
// actions that are due, serves the command folder and reads the command
// file; and what a failed watch check does to its sub-service.
#include <limits>
#include <optional>

#include "base/log.h"
#include "execution/actions.h"
#include "execution/command_channel.h"
#include "execution/command_file.h"
#include "execution/exception_name.h"
#include "execution/periodic_thread.h"
#include "execution/supervisor_commands.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "supervisor/supervisor.h"

namespace norv {

namespace {

constexpr std::uint32_t WatchPeriodMs = 1000;
constexpr std::uint32_t RestartPauseMs = 500;

std::uint32_t CurrentSecond() { return static_cast<std::uint32_t>(GetTickCount64Ms() / 1000); }

// The scope is opened by the first thing of a tick worth logging, so an idle
// tick writes nothing.
void OpenScope(std::optional<TLogScope>& scope, const TSupervisor* supervisor) {
  if (!scope) scope.emplace("WatchEverySecond", supervisor);
}

void RunWatchList(TSupervisor& supervisor, TSubService& service) {
  for (const TServiceAction& action : service.Watch) {
    try {
      supervisor.DoWatch(service, action);
    } catch (const std::exception& e) {
      TLog::Log(llWarning, "WatchEverySecond: DoWatch(%,%) raised %", service.Name, action, ExceptionName(e));
    }
  }
}

// Every command waiting in the folder, oldest first, each answered.
void ServeCommandFolder(TSupervisor& supervisor, std::optional<TLogScope>& scope, const std::string& folder) {
  bool served = false;
  for (const std::string& base : PendingCommands(folder)) {
    TTakenCommand taken;
    if (!TakeCommand(folder, base, taken)) continue;  // withdrawn by its sender
    OpenScope(scope, &supervisor);
    served = true;
    TCommandReply reply;
    if (taken.Refusal.empty()) {
      TLog::Log(llTrace, "WatchEverySecond: [%] from %", taken.Command, folder + base);
      reply = RunSupervisorCommand(supervisor, taken.Command);
    } else {
      TLog::Log(llError, "WatchEverySecond: command % in % refused: %", base, folder, taken.Refusal);
      reply = {false, "Command refused: " + taken.Refusal};
    }
    if (!AnswerCommand(folder, base, reply))
      TLog::Log(llError, "WatchEverySecond: cannot write the reply of % in %", base, folder);
  }
  // Replies whose senders gave up would otherwise stay for good.
  if (served) DiscardStaleCommands(folder, std::numeric_limits<std::int64_t>::min(), UnixTimeMs());
}

void PrepareCommandFolder(const std::string& folder) {
  if (!CreatePrivateFolder(folder)) {
    const int error = LastOsError();
    TLog::Log(llError, "StartWatching: cannot create the command folder % (%)", folder, OsErrorText(error));
    return;
  }
  // Commands sent before this process began are an earlier run's.
  for (const std::string& base : DiscardStaleCommands(folder, ProcessBeganUnixMs(), UnixTimeMs()))
    TLog::Log(llWarning, "StartWatching: command % of an earlier run discarded unread", base);
  TLog::Log(llTrace, "StartWatching: CommandFolder=%", folder);
}

}  // namespace

void TSupervisor::StartWatching() {
  const std::string& commandFile = SupervisorSettings().CommandFile;
  if (!Definitions.HasWatch && commandFile.empty()) {
    TLog::Log(llTrace, "StartWatching: no need to watch");
    return;
  }
  TLog::Log(llTrace, "StartWatching: %", Definitions.HasWatch);
  if (!commandFile.empty()) {
    // A command left from an earlier run is not ours to act on.
    DeleteCommandFile(commandFile);
    TLog::Log(llTrace, "StartWatching: CommandFile=%", commandFile);
    PrepareCommandFolder(CommandFolderOf(commandFile));
  }
  Watchdog = std::make_unique<TPeriodicThread>("watchdog", WatchPeriodMs, [this] { WatchEverySecond(); });
}

void TSupervisor::StopWatching() {
  if (!Watchdog) return;
  TLogScope scope("StopWatching", this);
  Watchdog.reset();
}

bool TSupervisor::WatchPause(std::uint32_t ms) {
  if (Watchdog) return Watchdog->Pause(ms);
  TWakeEvent never;
  never.Wait(ms);
  return true;
}

void TSupervisor::WatchEverySecond() {
  std::optional<TLogScope> scope;
  const std::uint32_t second = CurrentSecond();
  for (const auto& service : Definitions.Services) {
    // One stopped by request is not to be restarted by a failed check.
    if (service->Disabled || service->HeldByRequest || service->NextWatchSecond == 0 ||
        service->NextWatchSecond > second)
      continue;
    OpenScope(scope, this);
    RunWatchList(*this, *service);
    service->NextWatchSecond = CurrentSecond() + static_cast<std::uint32_t>(service->WatchDelaySec);
  }
  const std::string& commandFile = SupervisorSettings().CommandFile;
  if (commandFile.empty()) return;
  ServeCommandFolder(*this, scope, CommandFolderOf(commandFile));
  if (!FileExists(commandFile)) return;
  std::string command = ReadCommandFile(commandFile);
  OpenScope(scope, this);
  TLog::Log(llTrace, "WatchEverySecond: [%] from %", CommandLogText(command), commandFile);
  try {
    if (IsReloadCommand(command)) ReloadServices();
  } catch (...) {
    DeleteCommandFile(commandFile);
    throw;
  }
  DeleteCommandFile(commandFile);
}

void TSubService::OnWatchFailed(const std::string& message) {
  if (WatchCountRestart > 1) {
    if (++WatchFailures < WatchCountRestart) return;
    WatchFailures = 0;
  }
  SetState(this, ssFailed, message, true);
  DoNotifyF(doWatchFailed, "%", message);
  if (RetryStableSec == 0 || !Owner) return;
  TLog::Log(llTrace, "OnWatchFailed [%]: try to restart %", message, Name);
  if (!DoStop(*Owner, *this)) return;
  // A supervisor that stops meanwhile stops this one too: no start then.
  if (!Owner->WatchPause(RestartPauseMs)) return;
  try {
    DoStart(*Owner, *this);
  } catch (const std::exception& e) {
    TLog::Log(llDebug, "OnWatchFailed: DoStart raised %", ExceptionName(e));
  }
}

}  // namespace norv
