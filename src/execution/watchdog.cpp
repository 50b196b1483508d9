// The watchdog: a thread that sleeps until a watch list falls due or a
// command arrives, runs the watch actions that are due, serves the command
// folder and reads the command file; and what a failed watch check does to
// its sub-service.
#include <algorithm>
#include <limits>
#include <optional>

#include "base/log.h"
#include "execution/actions.h"
#include "execution/command_channel.h"
#include "execution/command_file.h"
#include "execution/exception_name.h"
#include "execution/periodic_thread.h"
#include "execution/runner_actions.h"
#include "execution/supervisor_commands.h"
#include "platform/file_trust.h"
#include "platform/folder_changes.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "supervisor/supervisor.h"

namespace norv {

namespace {

// The first tick after the start, the shortest time between two watches of a
// sub-service, and the pause after a tick that raised.
constexpr std::uint32_t WatchPeriodMs = 1000;
constexpr std::uint32_t RestartPauseMs = 500;
// The longest sleep while commands may come: some arrivals are told by no
// change notification (a network share written from another host), so the
// watchdog also looks this often. One look lists one small folder.
constexpr std::uint32_t CommandLookMs = 5000;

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
      TLog::Log(llWarning, "WatchEverySecond: DoWatch(%,%) raised %", service.Name, ShownCommand(service, action),
                ExceptionName(e));
    }
  }
}

// Every command waiting in the folder, oldest first, each answered.
void ServeCommandFolder(TSupervisor& supervisor, std::optional<TLogScope>& scope, const std::string& folder) {
  // A command is run with our rights: only the administrators may leave one.
  const std::string refusal = ConfigurationTrustProblem("Command folder", folder);
  if (!refusal.empty() && !supervisor.CommandFolderRefused) {
    OpenScope(scope, &supervisor);
    TLog::Log(llError, "WatchEverySecond: % (its commands are not read)", refusal);
  }
  supervisor.CommandFolderRefused = !refusal.empty();
  if (!refusal.empty()) return;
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

void HoldServingMark(const std::string& folder, TFileLock& served) {
  const std::string mark = ServingMarkOf(folder);
  if (served.Hold(mark)) return;
  if (served.ErrorCode() == 0)
    TLog::Log(llWarning, "StartWatching: another supervisor serves the command folder % too", folder);
  else
    TLog::Log(llError, "StartWatching: cannot lock % (%): senders will not know that this supervisor runs", mark,
              OsErrorText(served.ErrorCode()));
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

// The command folder, then the single command file.
void ServeCommands(TSupervisor& supervisor, const std::string& commandFile, std::optional<TLogScope>& scope) {
  ServeCommandFolder(supervisor, scope, CommandFolderOf(commandFile));
  const TCommandFileRead read = ReadCommandFile(commandFile);
  // Something else than a file (a named pipe would block a reader) is left
  // where it is, with one warning as long as it stays.
  const bool refused = read.Present && read.NotRegular;
  if (refused && !supervisor.CommandFileRefused) {
    OpenScope(scope, &supervisor);
    TLog::Log(llWarning, "WatchEverySecond: the command file % is not a regular file: not read", commandFile);
  }
  supervisor.CommandFileRefused = refused;
  if (!read.Present || refused) return;
  const std::string& command = read.Command;
  OpenScope(scope, &supervisor);
  TLog::Log(llTrace, "WatchEverySecond: [%] from %", CommandLogText(command), commandFile);
  try {
    if (IsReloadCommand(command)) supervisor.ReloadServices();
  } catch (...) {
    DeleteCommandFile(commandFile);
    throw;
  }
  DeleteCommandFile(commandFile);
}

// A command is written in one of two places; waking on them spares a look
// every second. A folder that cannot be watched is looked at every second;
// one on a network file system is also looked at every CommandLookMs.
std::unique_ptr<TFolderChanges> WatchCommandPlaces(const std::string& commandFile) {
  auto changes = std::make_unique<TFolderChanges>();
  const std::string folder = ExtractFilePath(commandFile);
  if (!changes->Add(folder.empty() ? "." : folder, ExtractFileName(commandFile)))
    TLog::Log(llDebug, "StartWatching: % cannot be watched: looked at every second", folder);
  const std::string commandFolder = CommandFolderOf(commandFile);
  if (!changes->Add(commandFolder, SentCommandPattern()))
    TLog::Log(llDebug, "StartWatching: % cannot be watched: looked at every second", commandFolder);
  return changes;
}

// A command is waiting to be served: a reload asked for, a command in the
// folder or a command file. Only what the tick will serve counts, so that a
// refused folder or file does not cut every tick short.
bool CommandsWaiting(TSupervisor& supervisor, const std::string& commandFile) {
  if (supervisor.ReloadRequested()) return true;
  if (commandFile.empty()) return false;
  if (!supervisor.CommandFileRefused && FileExists(commandFile)) return true;
  return !supervisor.CommandFolderRefused && !PendingCommands(CommandFolderOf(commandFile)).empty();
}

bool IsWatched(const TSubService& service) {
  // One stopped by request is not to be restarted by a failed check.
  return !service.Disabled && !service.HeldByRequest && service.NextWatchSecond != 0;
}

// How long the watchdog may sleep before a watch list falls due: at least to
// the next whole second, so that a sub-service is watched at most once a
// second; InfiniteWaitMs when no watch is to come.
std::uint32_t MsToNextWatch(const TSubServiceSet& definitions) {
  const std::uint64_t now = GetTickCount64Ms();
  std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
  for (const auto& service : definitions.Services)
    if (IsWatched(*service)) next = std::min<std::uint64_t>(next, service->NextWatchSecond);
  if (next == std::numeric_limits<std::uint64_t>::max()) return InfiniteWaitMs;
  const std::uint64_t dueMs = std::max<std::uint64_t>(next, now / 1000 + 1) * 1000;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(dueMs - now, InfiniteWaitMs - 1));
}

}  // namespace

void TSupervisor::StartWatching() {
  const std::string& commandFile = SupervisorSettings().CommandFile;
  if (!Definitions.HasWatch && commandFile.empty() && !WatchForReloads_) {
    TLog::Log(llTrace, "StartWatching: no need to watch");
    return;
  }
  TLog::Log(llTrace, "StartWatching: %", Definitions.HasWatch);
  WatchEnding_ = false;
  std::unique_ptr<TFolderChanges> changes;
  if (!commandFile.empty()) {
    TLog::Log(llTrace, "StartWatching: CommandFile=%", commandFile);
    PrepareCommandFolder(CommandFolderOf(commandFile));
    MarkServing();
    // Watched before the old command goes, so that nothing sent after it is missed.
    changes = WatchCommandPlaces(commandFile);
    const std::string folder = ExtractFilePath(commandFile);
    LookForCommands_ = OnNetworkFileSystem(folder.empty() ? "." : folder) ||
                       OnNetworkFileSystem(CommandFolderOf(commandFile));
    if (LookForCommands_)
      TLog::Log(llDebug, "StartWatching: % is on a network file system: also looked at every % ms", commandFile,
                CommandLookMs);
    // A command left from an earlier run is not ours to act on.
    DeleteCommandFile(commandFile);
  }
  Watchdog = std::make_unique<TPeriodicThread>(
      "watchdog", WatchPeriodMs, [this] { return WatchEverySecond(); }, std::move(changes));
  std::lock_guard<std::mutex> pending(PendingLock_);
  Watching_ = true;
  // Asked for while the levels started.
  if (!ReloadRequests_.empty()) Watchdog->RunSoon();
}

void TSupervisor::MarkServing() {
  const std::string& commandFile = SupervisorSettings().CommandFile;
  if (commandFile.empty() || CommandsServed.Held()) return;
  const std::string folder = CommandFolderOf(commandFile);
  // A folder that cannot be made is reported by StartWatching.
  if (CreatePrivateFolder(folder)) HoldServingMark(folder, CommandsServed);
}

void TSupervisor::StopWatching() {
  // No command is served from now on: senders learn it at once.
  CommandsServed.Release();
  {
    std::lock_guard<std::mutex> pending(PendingLock_);
    Watching_ = false;
    ReloadRequests_.clear();
  }
  if (!Watchdog) return;
  TLogScope scope("StopWatching", this);
  // A watch action that hangs is ended rather than waited for.
  WatchEnding_ = true;
  Watchdog.reset();
}

bool TSupervisor::WatchPause(std::uint32_t ms) {
  if (Watchdog) return Watchdog->Pause(ms);
  TWakeEvent never;
  never.Wait(ms);
  return true;
}

void TSupervisor::PrepareServiceMode() { WatchForReloads_ = true; }

bool TSupervisor::RequestReload(std::function<void(const std::string& error)> done) {
  std::lock_guard<std::mutex> pending(PendingLock_);
  if (!Starting_ && !Watching_) return false;
  ReloadRequests_.push_back(std::move(done));
  if (Watching_) Watchdog->RunSoon();
  return true;
}

bool TSupervisor::ReloadRequested() {
  std::lock_guard<std::mutex> pending(PendingLock_);
  return !ReloadRequests_.empty();
}

bool TSupervisor::ServeReloadRequests() {
  std::vector<std::function<void(const std::string&)>> requests;
  {
    std::lock_guard<std::mutex> pending(PendingLock_);
    requests.swap(ReloadRequests_);
  }
  if (requests.empty()) return false;
  std::string error;
  try {
    ReloadServices();
  } catch (const std::exception& e) {
    error = e.what();
    TLog::Log(llError, "ReloadServices: asked for by the service manager: %", error);
  }
  for (const auto& done : requests)
    if (done) done(error);
  std::lock_guard<std::mutex> pending(PendingLock_);
  return !ReloadRequests_.empty();
}

std::uint32_t TSupervisor::WatchEverySecond() {
  bool moreReloads = ServeReloadRequests();
  std::optional<TLogScope> scope;
  const std::uint32_t second = CurrentSecond();
  const std::string& commandFile = SupervisorSettings().CommandFile;
  const std::uint64_t began = GetTickCount64Ms();
  for (const auto& service : Definitions.Services) {
    if (!IsWatched(*service) || service->NextWatchSecond > second) continue;
    // Hung checks and restarts can make a tick last minutes: past a period,
    // a waiting command goes first, and the watches still due run at the
    // next tick, a second later at most.
    if (GetTickCount64Ms() - began >= WatchPeriodMs && CommandsWaiting(*this, commandFile)) break;
    OpenScope(scope, this);
    RunWatchList(*this, *service);
    service->NextWatchSecond = CurrentSecond() + static_cast<std::uint32_t>(service->WatchDelaySec);
  }
  if (!commandFile.empty()) ServeCommands(*this, commandFile, scope);
  // A reload asked for during this tick is served at once.
  if (moreReloads || ReloadRequested()) return 0;
  // Read after the commands, which may have started or held sub-services.
  const std::uint32_t toNextWatch = MsToNextWatch(Definitions);
  return commandFile.empty() || !LookForCommands_ ? toNextWatch : std::min(toNextWatch, CommandLookMs);
}

void TSubService::OnWatchFailed(const std::string& message) {
  if (WatchCountRestart > 1) {
    if (++WatchFailures < WatchCountRestart) return;
    WatchFailures = 0;
  }
  SetState(this, ssFailed, message, true);
  DoNotifyF(doWatchFailed, "% watch failed: %", Name, message);
  if (RetryStableSec == 0 || !Owner) return;
  TLog::Log(llWarning, "OnWatchFailed %: restart after a failed watch: %", Name, message);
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
