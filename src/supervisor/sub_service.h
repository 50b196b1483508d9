// TSubService: one sub-service definition, read from one ".service" file,
// with the run-time state the supervisor keeps beside its keys.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/json_file_settings.h"
#include "supervisor/notify_reason.h"
#include "supervisor/operating_system.h"
#include "base/service_state.h"
#include "base/text.h"

namespace norv {

class TSupervisor;

enum TStartOption : std::uint8_t {
  soReplaceEnv,                 ///< StartEnv replaces our environment instead of adding to it
  soWinJobCloseChildren,        ///< the runner's process gets a job of its own for its children
  soRedirectLogRotateCompress,  ///< rotated output files are compressed
};
using TStartOptions = std::uint32_t;  ///< bit N = option N
constexpr TStartOptions SoBit(TStartOption o) { return TStartOptions(1u << o); }

/// Value names of TStartOption, for the `StartOptions` set.
extern const TEnumInfo StartOptionInfo;

/// What a start that fails does to the supervisor's start.
enum TOnStartFailure : std::uint8_t {
  sofStop,      ///< "stop": the supervisor's start fails and what it began stops
  sofContinue,  ///< "continue": only this sub-service is failed, the others start
};
/// Value names of TOnStartFailure ("stop", "continue").
extern const TEnumInfo StartFailureInfo;

/// What the program's standard input is.
enum TStdInMode : std::uint8_t {
  simNull,  ///< "null": the null device, as it always was
  simOpen,  ///< "open": a pipe that stays open and is never written
};
/// Value names of TStdInMode ("null", "open").
extern const TEnumInfo StdInModeInfo;

/// One action string ("exec:cmd=0", "http://host/"), parsed when run.
using TServiceAction = std::string;
using TServiceActions = std::vector<TServiceAction>;

/// What a definition and the supervisor ask of the keep-alive runner of a
/// definition. The runner (TServiceRunner) implements it; a definition holds
/// it without owning it.
///
/// Lifetime contract: the link between a definition and its runner (the
/// definition's `Runner` and the runner's own pointer back) is only read or
/// changed while RunnerLinkLock() is held, so that a runner that ends frees
/// itself only after it has unlinked, and a definition that is destroyed
/// never calls into a runner that has already gone. The three operations are
/// called with that lock held: they must not take it and must not block.
/// Lock order: RunnerLinkLock() may be held when a supervisor's StateLock() is
/// taken (a runner calling SetState for its definition), never the reverse.
class TRedirectLog;

class TRunnerControl {
 public:
  /// Launch again at once when paused.
  virtual void Wake() = 0;
  /// Stop the program and end the thread; idempotent.
  virtual void Abort() = 0;
  /// The definition is being destroyed: forget it, ask the thread to end, Abort.
  virtual void ServiceDestroyed() = 0;
  /// The output file the runner writes, if any (shared, so that it can be
  /// rotated from another thread while the runner goes on).
  virtual std::shared_ptr<TRedirectLog> Redirection() { return nullptr; }

 protected:
  ~TRunnerControl() = default;
};

/// The state message of a sub-service stopped by an administrator's command.
constexpr std::string_view StoppedByRequestText = "stopped by request";
/// How long one watch action may run when WatchTimeoutSec does not say.
constexpr std::int32_t DefaultWatchTimeoutSec = 60;

/// The process-wide lock of every definition-runner link (see TRunnerControl).
std::mutex& RunnerLinkLock();

class TSubService : public TJsonFileSettings {
 public:
  /// The defaults of the keys below and nothing else.
  TSubService();
  /// Asks a runner still linked to end (TRunnerControl::ServiceDestroyed),
  /// then waits for a notification it is sending (HoldForNotify).
  ~TSubService() override;
  TSubService(const TSubService&) = delete;
  TSubService& operator=(const TSubService&) = delete;

  // Published keys, in file order.
  bool Disabled = false;
  std::string Name;
  std::string Run;
  std::string Description;
  std::int32_t Level = 0;
  std::uint8_t OS = osUnknown;  ///< a TOperatingSystem
  TServiceActions Start;
  std::vector<std::string> StartEnv;
  TStartOptions StartOptions = 0;
  std::string StartWorkDir;
  /// How long each tcp:, http:, https: and service: action of the Start list
  /// is tried again until it passes, in seconds; 0: one try.
  std::int32_t ReadyTimeoutSec = 0;
  std::uint8_t StartFailure = sofStop;  ///< a TOnStartFailure
  std::uint8_t StdIn = simNull;        ///< a TStdInMode
  /// The account the program and the exec/wait actions run under (name or
  /// id; Windows "DOMAIN\name"); empty: the supervisor's own.
  std::string User;
  std::string Group;
  /// Windows: the account's password as the /password verb stored it,
  /// encrypted for this machine; never the clear text.
  std::string Password;
  /// "KEY=VALUE" files merged after StartEnv; a leading '-' makes one
  /// optional. Their values are secret: never logged, stored or shown.
  std::vector<std::string> EnvironmentFile;
  /// Status texts and log lines show only the program, not its arguments.
  bool HideArguments = false;
  TServiceActions Stop;
  std::int32_t StopRunAbortTimeoutSec = 10;
  /// Windows: the polite steps of the program's stop, in order (CtrlC,
  /// CtrlBreak, Close, Quit); empty: WM_QUIT alone and the launch of old.
  std::vector<std::string> SoftStop{"CtrlC", "Close", "Quit"};
  /// Linux: the polite signal sent to the program's process group.
  std::string StopSignal = "SIGTERM";
  std::int32_t RetryStableSec = 60;
  std::vector<std::int32_t> AbortExitCodes;
  std::string Notify;
  TServiceActions Watch;
  std::int32_t WatchDelaySec = 60;
  std::int32_t WatchCountRestart = 2;
  /// Longest run of one watch action, in seconds; 0 or less: the default.
  std::int32_t WatchTimeoutSec = DefaultWatchTimeoutSec;
  std::string RedirectLogFile;
  std::int32_t RedirectLogRotateFiles = 0;
  std::int32_t RedirectLogRotateBytes = 104857600;
  std::string RedirectLogRotateEvery;   ///< hourly, daily, weekly or seconds; "": by size only
  std::int32_t RedirectLogKeepDays = 0;  ///< archives older are removed; 0: kept
  std::string RedirectLogTo;  ///< "File" (""), "System" (the journal) or both

  const TPropTable& Properties() const override;

  // Run-time state, never stored in the file.
  TSupervisor* Owner = nullptr;  ///< the supervisor that loaded it, not owned
  /// Changed by SetState; read it under the owner's StateLock().
  std::string StateMessage;
  /// Polled without a lock by the level wait; written under the owner's StateLock().
  std::atomic<TServiceState> State{ssNotInstalled};

  /// The keep-alive runner, not owned; guarded by RunnerLinkLock().
  TRunnerControl* Runner = nullptr;
  std::string StartCommand;                   ///< what the `start` kind launched; "" when nothing
  std::atomic<std::int32_t> LastExitCode{0};  ///< -777 once a runner exists
  // The keep-alive runner's launches, for the status files; written under the
  // owner's StateLock() by SetLaunchStarting / SetLaunchRunning / SetLaunchEnded.
  std::uint32_t Launches = 0;    ///< launches so far; those after the first are restarts
  std::int64_t LaunchTime = 0;   ///< system time of the current launch, seconds since 1970
  std::uint32_t RunningPid = 0;  ///< the current launch's process once Running; 0 after its end
  /// A launch ended, with this exit code: kept across a restart (a new runner
  /// resets LastExitCode before its first exit).
  bool LaunchEnded = false;
  std::int32_t EndedExitCode = 0;
  /// How the program's last stop by the supervisor ended ("stopped politely
  /// in 1.2 s", "killed after its 30 s grace period"); "" before the first.
  std::string LastStop;
  std::uint32_t NextWatchSecond = 0;          ///< monotonic second of the next watch; 0: none
  // While a watch checks, State shows the check and these hold what it hides
  // (under the owner's StateLock()); a launch that comes up meanwhile is
  // noted here, so it is not lost when the check gives the state back.
  bool Checking = false;
  TServiceState StateBeforeCheck = ssNotInstalled;
  std::string MessageBeforeCheck;
  /// The state and message the status files and the service's status line
  /// show: while a check hides the state and has set none of its own, the
  /// hidden ones (the check gives them back unchanged), never its transient
  /// "Error". Read under the owner's StateLock().
  TServiceState ShownState() const;
  const std::string& ShownMessage() const;
  std::int32_t WatchFailures = 0;
  /// Stopped by an administrator's command: its runner does not relaunch it
  /// and the watchdog neither watches nor restarts it. DoStart clears it.
  std::atomic<bool> HeldByRequest{false};
  /// Its stop list is running (DoStop): its runner relaunches nothing and
  /// notifies no exit as a failure, since the list may end the program
  /// itself. DoStop clears it when the list is done, DoStart at its start.
  std::atomic<bool> StopBegun{false};
  TDoNotify LastNotifyReason = doNothing;  ///< the last notification sent; under NotifyLock()
  std::string LastNotifyText;

  TOperatingSystem OperatingSystem() const { return static_cast<TOperatingSystem>(OS); }
  /// A `start` action, or a Run program with no Start list, names a program
  /// for a keep-alive runner. Without one the definition only runs actions
  /// and stays NotInstalled while all is well.
  bool HasKeepAlive() const;
  /// What is wrong with SoftStop and StopSignal, naming the value; "" when
  /// nothing is.
  std::string StopKeysProblem() const;
  /// The longest its Start list may wait for readiness: ReadyTimeoutSec for
  /// each tcp:, http:, https: and service: action in it.
  std::uint64_t ReadyWaitSeconds() const;

  /// Links `runner` (the runner's construction); unlinks with nullptr.
  void SetRunner(TRunnerControl* runner);
  /// Unlinks `runner` when it is still the linked one (the runner's end).
  void ClearRunner(TRunnerControl* runner);
  bool HasRunner() const;
  /// Wakes / aborts the linked runner; false when there is none.
  bool WakeRunner();
  bool AbortRunner();

  /// Sends one notification to the targets of `Notify` (execution/notifier.h).
  /// Nothing happens when Notify is empty or there is no Owner; the same
  /// reason and text as the last one are dropped; otherwise they become the
  /// last notification, and are sent unless the reason is doNothing.
  virtual void DoNotify(TDoNotify reason, const std::string& text);
  template <typename... Args>
  void DoNotifyF(TDoNotify reason, std::string_view fmt, const Args&... args) {
    DoNotify(reason, Fmt(fmt, args...));
  }
  /// A watch check failed with `message` (execution/watchdog.cpp): counted
  /// until WatchCountRestart, then ssFailed, a doWatchFailed notification and,
  /// unless RetryStableSec is 0, a restart by DoStop, a pause and DoStart.
  virtual void OnWatchFailed(const std::string& message);

  std::mutex& NotifyLock() { return NotifyLock_; }

  /// A runner sends a notification with none of its locks held; it holds the
  /// definition meanwhile so that the destruction waits for the sending
  /// instead of freeing what it uses. Take the hold while the runner link is
  /// known to be alive; every hold is released once.
  void HoldForNotify();
  void ReleaseAfterNotify();

 protected:
  /// The test-and-store of DoNotify: true when (reason, text) differs from the
  /// last notification and was stored as it (the sender then sends it unless
  /// the reason is doNothing); false when Notify is empty, there is no Owner,
  /// or it repeats the last one.
  bool RecordNotification(TDoNotify reason, const std::string& text);

 private:
  std::mutex NotifyLock_;
  std::mutex HoldLock_;
  std::condition_variable HoldsReleased_;
  int NotifyHolds_ = 0;  ///< under HoldLock_
};

}  // namespace norv
