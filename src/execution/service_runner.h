// TServiceRunner: the keep-alive thread of one sub-service. It launches the
// sub-service's main program, hands its output to the redirection file, waits
// for its end, and then relaunches it at once, after a growing pause, or not
// until it is woken (Resume). Abort ends it, stopping the program if needed.
//
// Ownership and threads: a TRunnerPool owns the runner and joins its thread;
// the definition only points at it (TSubService::Runner, under
// RunnerLinkLock()). The thread unlinks itself when it ends, then tells the
// pool. The definition pointer inside the runner is guarded by a lock of the
// runner's own, so a definition destroyed first (ServiceDestroyed) is never
// touched again; lock order: RunnerLinkLock(), then that lock, then the
// supervisor's StateLock(). Notifications are sent with none of these held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "execution/redirect_log.h"
#include "execution/system_output.h"
#include "supervisor/sub_service.h"
#include "platform/run_account.h"
#include "platform/launcher.h"
#include "platform/wake_event.h"

namespace norv {

class TRunnerPool;

/// Exit code of a turn in which no exit code was obtained (the launch raised).
constexpr std::int32_t NoExitCode = -7777777;
/// LastExitCode of a definition whose runner has not seen an exit yet.
constexpr std::int32_t RunnerCreatedExitCode = -777;

/// What a runner launches, as the `start` action prepared it.
struct TRunnerLaunch {
  std::string Command;      ///< command line, platform delimiters
  std::string Environment;  ///< "A=1\0B=2\0\0" or empty
  std::string WorkDir;      ///< empty: derived from the command
  std::shared_ptr<TRedirectLog> Redirect;  ///< null: output dropped; reset under the runner's lock
  std::unique_ptr<TSystemOutput> SystemOutput;  ///< null: output not sent to the system's log
  /// The account the program runs under; null: the supervisor's own.
  std::shared_ptr<const TRunAccount> Account;
  /// The command as status texts, notifications and log lines show it
  /// (only its program when the definition hides its arguments).
  std::string Shown;
};

class TServiceRunner final : public TRunnerControl {
 public:
  /// Links itself to `service` (whose LastExitCode becomes -777) and starts
  /// its thread. The launch flags come from the definition's StartOptions,
  /// the grace period of a stop from its StopRunAbortTimeoutSec. `pool` must
  /// outlive the runner (it owns it). Raises std::system_error when no event
  /// or thread can be made; the definition is then left unlinked.
  TServiceRunner(TRunnerPool& pool, TSubService& service, TRunnerLaunch launch);
  /// Abort, then wait for the thread.
  ~TServiceRunner();
  TServiceRunner(const TServiceRunner&) = delete;
  TServiceRunner& operator=(const TServiceRunner&) = delete;

  // TRunnerControl (callable from any thread; never blocks for long).
  /// Relaunches at once when paused.
  void Wake() override;
  /// Sets Aborted once and wakes the thread; a running program is stopped
  /// with this runner's grace period.
  void Abort() override;
  /// The definition goes away: forget it, ask the thread to end, no grace.
  void ServiceDestroyed() override;
  std::shared_ptr<TRedirectLog> Redirection() override;

  /// Ends the runner as its owner goes away: no grace, terminate, Abort.
  void EndNow();
  /// The thread body has ended (the thread may still be returning).
  bool Finished() const { return Finished_; }

 private:

  void Execute();
  void RunLoop();
  /// One launch and the decision after it; false when the loop must end.
  bool RunTurn();
  void Launch(std::int32_t& exitCode);
  /// Logs a launch that found no program to run, once per change of its result.
  void ReportLaunchFailure(int code);
  /// How often a launch must call OnRedirect while nothing happens.
  std::uint32_t IdleCallMs() const;
  /// Waits for a wake after an exit: retry, pause or no retry. False when
  /// the loop must end.
  bool DecideAfterExit(std::int32_t exitCode, std::uint64_t launchTick);
  /// A mark of the definition (HeldByRequest, StopBegun), read under the
  /// state lock.
  bool Marked(std::atomic<bool> TSubService::*mark);
  /// Launches nothing until `mark` is cleared (true) or the runner must end
  /// (false).
  bool WaitWhileMarked(std::atomic<bool> TSubService::*mark);
  /// The definition is stopped by request (HeldByRequest).
  bool Held();
  /// Shows the definition stopped by request and waits until the hold ends
  /// (true) or the runner must end (false); nothing is launched meanwhile.
  bool WaitWhileHeld();
  /// The definition's stop list runs (StopBegun).
  bool StopBegun();
  /// Waits, launching nothing, until the stop list is done (true) or the
  /// runner must end (false).
  bool WaitWhileStopBegun();
  /// How a stop asked by Abort ended the program ("stopped politely in
  /// 1.2 s"); "" when no stop was asked or no program ran.
  std::string StopOutcome(std::int32_t exitCode) const;
  /// Logs `outcome` (a StopOutcome) unless it is "".
  void ReportStop(const std::string& outcome);
  bool OnRedirect(std::string_view text, TProcessId pid);
  /// Sends one notification of the definition, outside every lock.
  void Notify(TDoNotify reason, const std::string& text);
  /// The wait of a pause; a wake or an abort ends it early.
  void Pause(std::uint32_t ms);
  void Unlink();
  bool StopRequested() const { return Aborted_ || Terminated_; }

  /// Runs `f(definition)` under the definition lock when the definition is
  /// still there; false when it is gone.
  template <typename F>
  bool WithService(F&& f) {
    std::lock_guard<std::mutex> g(ServiceLock_);
    if (!Service_) return false;
    f(*Service_);
    return true;
  }

  TRunnerPool& Pool_;
  std::mutex ServiceLock_;
  TSubService* Service_;  ///< written under RunnerLinkLock() and ServiceLock_
  TRunnerLaunch Launch_;
  TRunFlags RunFlags_ = 0;
  std::atomic<std::int32_t> GraceSeconds_;  ///< this runner's soft-stop grace period
  TStopPolicy StopPolicy_;
  TStdIn StdIn_;  ///< the program's standard input (the definition's StdIn)
  std::atomic<bool> Aborted_{false};
  std::atomic<std::uint64_t> AbortTick_{0};  ///< when Abort came; 0: not yet
  std::atomic<bool> Terminated_{false};
  std::atomic<bool> Finished_{false};
  TWakeEvent WakeEvent_;

  // The thread's own values.
  std::string Name_;
  std::uint32_t StableMs_ = 0;
  std::vector<std::int32_t> AbortExitCodes_;
  std::uint64_t FirstFailureMs_ = 0;
  bool Restarted_ = false;
  std::uint64_t RecoverDeadline_ = 0;
  bool ProcessSeen_ = false;  ///< the launch made a process (OnRedirect was called)
  bool RunningShown_ = false;  ///< this launch has been reported running
  std::string StopOutcome_;   ///< StopOutcome of the last launch's end
  std::string EndHow_;        ///< how the last launch ended, when more than its exit code says
  int LaunchError_ = 0;       ///< result of the last launch that made no process; 0: it made one
  std::mt19937 Random_;

  std::thread Thread_;  ///< last: starts once everything above exists
};

}  // namespace norv
