#include "execution/service_runner.h"

#include <algorithm>
#include <limits>

#include "execution/exception_name.h"
#include "execution/retry_pause.h"
#include "execution/runner_pool.h"
#include "supervisor/supervisor.h"
#include "base/log.h"
#include "platform/system_info.h"

namespace norv {

namespace {

TRunFlags RunFlagsOf(const TSubService& service) {
  TRunFlags flags = 0;
  if (!(service.StartOptions & SoBit(soReplaceEnv))) flags |= RfBit(rfAddCurrentEnv);
  if (service.StartOptions & SoBit(soWinJobCloseChildren)) flags |= RfBit(rfCloseChildrenJob);
  return flags;
}

// The definition's polite steps and signal (checked when it was read); the
// leftovers of the program's group are ended before a relaunch.
TStopPolicy StopPolicyOf(const TSubService& service) {
  TStopPolicy policy;
  for (const std::string& name : service.SoftStop) {
    TSoftStep step;
    if (SoftStepFromName(name, step)) policy.Steps.push_back(step);
  }
  if (int signal = StopSignalNumber(service.StopSignal)) policy.Signal = signal;
  policy.EndLeftovers = true;
  return policy;
}

// A stable time of 0 turns retries off. A negative one would make every exit
// count as stable and relaunch a failing program in a tight loop, so it turns
// retries off as well.
std::uint32_t StableMsOf(std::int32_t retryStableSec) {
  if (retryStableSec <= 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t(retryStableSec) * 1000u, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

TServiceRunner::TServiceRunner(TRunnerPool& pool, TSubService& service, TRunnerLaunch launch)
    : Pool_(pool),
      Service_(&service),
      Launch_(std::move(launch)),
      RunFlags_(RunFlagsOf(service)),
      GraceSeconds_(service.StopRunAbortTimeoutSec),
      StopPolicy_(StopPolicyOf(service)),
      StdIn_(service.StdIn == simOpen ? TStdIn::Open : TStdIn::Null),
      Name_(service.Name),
      StableMs_(StableMsOf(service.RetryStableSec)),
      AbortExitCodes_(service.AbortExitCodes),
      Random_(std::random_device{}()) {
  service.LastExitCode = RunnerCreatedExitCode;
  service.SetRunner(this);
  try {
    Thread_ = std::thread([this] { Execute(); });
  } catch (...) {
    service.ClearRunner(this);
    throw;
  }
}

TServiceRunner::~TServiceRunner() {
  Abort();
  if (Thread_.joinable()) Thread_.join();
}

void TServiceRunner::Wake() { WakeEvent_.Signal(); }

void TServiceRunner::Abort() {
  if (Aborted_.exchange(true)) return;
  AbortTick_ = GetTickCount64Ms();
  WakeEvent_.Signal();
}

void TServiceRunner::ServiceDestroyed() {
  {
    std::lock_guard<std::mutex> g(ServiceLock_);
    Service_ = nullptr;
  }
  EndNow();
}

void TServiceRunner::EndNow() {
  // The launch reads the grace period at every turn of a pending stop, and
  // the signal makes it take that turn now.
  GraceSeconds_ = 0;
  Terminated_ = true;
  Aborted_ = true;
  WakeEvent_.Signal();
}

std::shared_ptr<TRedirectLog> TServiceRunner::Redirection() {
  std::lock_guard<std::mutex> g(ServiceLock_);
  return Launch_.Redirect;
}

void TServiceRunner::Execute() {
  TLog::SetThreadName(Fmt("=run %", Name_));
  TLog::SetThreadSubService(Name_);
  try {
    RunLoop();
    TLog::Log(llTrace, "Execute %: finished", Name_);
  } catch (const std::exception& e) {
    TLog::Log(llWarning, "Execute % raised %", Name_, ExceptionName(e));
    WithService([&](TSubService& s) { SetStateF(&s, ssFailed, false, "% [%]", ExceptionName(e), e.what()); });
  }
  // Closed before the unlink: a start that follows a stop must find the file
  // free, and the pool frees this object only at its next Add. Closed, not
  // only let go: a rotation on demand may still hold it a moment.
  if (Launch_.Redirect) Launch_.Redirect->Close();
  {
    std::lock_guard<std::mutex> g(ServiceLock_);
    Launch_.Redirect.reset();
  }
  Unlink();
  Finished_ = true;
  Pool_.RunnerEnded();
}

void TServiceRunner::RunLoop() {
  do {
    if (!RunTurn()) return;
  } while (!StopRequested());
}

bool TServiceRunner::RunTurn() {
  if (Held() && !WaitWhileHeld()) return false;
  if (StopBegun() && !WaitWhileStopBegun()) return false;
  if (Held()) return true;
  std::int32_t exitCode = NoExitCode;
  EndHow_.clear();
  WithService([&](TSubService& s) { SetLaunchStarting(&s, Launch_.Shown); });
  RunningShown_ = false;
  const std::uint64_t launchTick = GetTickCount64Ms();
  RecoverDeadline_ = Restarted_ ? launchTick + StableMs_ : 0;
  Restarted_ = false;
  try {
    Launch(exitCode);
  } catch (const std::exception& e) {
    TLog::Log(llWarning, "Execute % raised %", Name_, ExceptionName(e));
    WithService([&](TSubService& s) { SetStateF(&s, ssFailed, false, "% [%]", ExceptionName(e), e.what()); });
  }
  if (Terminated_) return false;
  if (!WithService([&](TSubService& s) { s.LastExitCode = exitCode; })) return false;
  if (Aborted_) {
    ReportStop(StopOutcome_);
    return false;
  }
  // Ended by its own stop list: no failure and no relaunch while it runs.
  if (StopBegun() && !WaitWhileStopBegun()) return false;
  // Held: no retry and no notification; the next turn parks.
  if (Held()) return true;
  return DecideAfterExit(exitCode, launchTick);
}

bool TServiceRunner::Marked(std::atomic<bool> TSubService::*mark) {
  bool set = false;
  WithService([&](TSubService& s) { set = s.*mark; });
  return set;
}

bool TServiceRunner::WaitWhileMarked(std::atomic<bool> TSubService::*mark) {
  for (;;) {
    // Cleared before the mark is read: whoever clears the mark wakes us after.
    WakeEvent_.Reset();
    bool set = false;
    if (!WithService([&](TSubService& s) { set = s.*mark; }) || StopRequested()) return false;
    if (!set) return true;
    Pause(InfiniteWaitMs);
  }
}

bool TServiceRunner::Held() { return Marked(&TSubService::HeldByRequest); }

bool TServiceRunner::WaitWhileHeld() {
  TLog::Log(llTrace, "Execute %: held by request", Name_);
  WithService([&](TSubService& s) { SetState(&s, ssStopped, StoppedByRequestText, true); });
  return WaitWhileMarked(&TSubService::HeldByRequest);
}

bool TServiceRunner::StopBegun() { return Marked(&TSubService::StopBegun); }

bool TServiceRunner::WaitWhileStopBegun() {
  TLog::Log(llDebug, "Execute %: its stop has begun: nothing is relaunched", Name_);
  if (WaitWhileMarked(&TSubService::StopBegun)) return true;
  if (Aborted_ && !Terminated_) {
    const std::string outcome = StopOutcome(NoExitCode);
    ReportStop(outcome);
    if (!outcome.empty()) WithService([&](TSubService& s) { SetLastStop(&s, outcome); });
  }
  return false;
}

std::string TServiceRunner::StopOutcome(std::int32_t exitCode) const {
  const std::uint64_t since = AbortTick_.load();
  if (!Aborted_ || Terminated_ || since == 0 || !ProcessSeen_) return {};
  if (exitCode == NoExitCode) return "the program had ended before its stop";
  if (exitCode == RunResultKilled) return Fmt("killed after its % s grace period", GraceSeconds_.load());
  const std::uint64_t ms = GetTickCount64Ms() - since;
  return Fmt("stopped politely in %.% s", ms / 1000, (ms % 1000) / 100);
}

void TServiceRunner::ReportStop(const std::string& outcome) {
  if (!outcome.empty()) TLog::Log(llInfo, "Execute %: %", Name_, outcome);
}

void TServiceRunner::Launch(std::int32_t& exitCode) {
  TLog::Log(llTrace, "Execute %: %", Name_, Launch_.Shown);
  TRunOptions options;
  options.WakeEvent = &WakeEvent_;
  options.SoftStopTimeoutSeconds = &GraceSeconds_;
  options.IdleCallMs = IdleCallMs();
  options.Stop = StopPolicy_;
  options.StdIn = StdIn_;
  options.Account = Launch_.Account.get();
  int code = NoExitCode;
  ProcessSeen_ = false;
  RunAndCapture(
      Launch_.Command, &code, [this](std::string_view text, TProcessId pid) { return OnRedirect(text, pid); },
      InfiniteWaitMs, false, Launch_.Environment, Launch_.WorkDir, RunFlags_, options);
  if (Launch_.Redirect) Launch_.Redirect->Flush();
  if (Launch_.SystemOutput) Launch_.SystemOutput->Flush();
  exitCode = code;
  ReportLaunchFailure(code);
  EndHow_ = LastLaunchEndText();
  // Taken as the program ends: the status files show how at once.
  StopOutcome_ = StopOutcome(exitCode);
  WithService([&](TSubService& s) { SetLaunchEnded(&s, exitCode, EndHow_, StopOutcome_); });
}

void TServiceRunner::ReportLaunchFailure(int code) {
  // A program that cannot be launched is retried like one that exits, so
  // say why once; the same result again at each retry says nothing new.
  const bool failed = !ProcessSeen_ && code < 0 && code != NoExitCode;
  if (failed && code != LaunchError_) {
    if (code == RunResultNothingRun)
      TLog::Log(llWarning, "Execute %: nothing to launch in %", Name_, Launch_.Shown);
    else
      TLog::Log(llWarning, "Execute %: cannot launch % as % (%)", Name_, Launch_.Shown, OsErrorName(-code),
                OsErrorText(-code));
  }
  LaunchError_ = failed ? code : 0;
}

std::uint32_t TServiceRunner::IdleCallMs() const {
  // Aborts and wake-ups reach the launch through WakeEvent_, so the one call
  // needed unasked is the first past RecoverDeadline_ (a whole second later
  // at most, so the tick has surely moved past it); after it, one more every
  // stable period costs next to nothing.
  if (RecoverDeadline_ == 0) return InfiniteWaitMs;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(StableMs_ + 1001, InfiniteWaitMs - 1));
}

bool TServiceRunner::DecideAfterExit(std::int32_t exitCode, std::uint64_t launchTick) {
  const std::string& command = Launch_.Shown;
  const std::string exitText = EndHow_.empty() ? Fmt("%", exitCode) : Fmt("% (%)", exitCode, EndHow_);
  bool listed = std::find(AbortExitCodes_.begin(), AbortExitCodes_.end(), exitCode) != AbortExitCodes_.end();
  if (StableMs_ == 0 || listed) {
    TLog::Log(llTrace, "Execute %: pause forever after ExitCode=%", Name_, exitCode);
    // Cleared before the state says paused, so a Resume that saw it counts.
    WakeEvent_.Reset();
    if (StopRequested()) return false;
    Notify(doExitNoRetry, Fmt("% exited as % - no retry", command, exitText));
    Restarted_ = true;
    WithService([&](TSubService& s) { SetState(&s, ssPaused, "Wait for abort or /retry", false); });
    Pause(InfiniteWaitMs);
    return true;
  }
  const std::uint64_t now = GetTickCount64Ms();
  if (now - launchTick >= StableMs_) {
    FirstFailureMs_ = 0;
    Notify(doExitRetry, Fmt("% exited as % - retry now", command, exitText));
    Restarted_ = true;
    TLog::Log(llTrace, "Execute %: retry after ExitCode=%", Name_, exitCode);
    return true;
  }
  const std::int32_t pause = RetryPauseSeconds(now, FirstFailureMs_);
  WakeEvent_.Reset();
  if (StopRequested()) return false;
  Notify(doExitRetry, Fmt("% exited as % - retry in % sec", command, exitText, pause));
  Restarted_ = true;
  WithService([&](TSubService& s) { SetStateF(&s, ssPaused, false, "Wait % sec", pause); });
  std::uniform_int_distribution<std::int32_t> tenths(0, pause - 1);
  const std::uint32_t waitMs = RetryWaitMs(pause, tenths(Random_));
  TLog::Log(llTrace, "Execute %: pause % after ExitCode=%", Name_, DurationText(waitMs), exitCode);
  Pause(waitMs);
  return true;
}

void TServiceRunner::Notify(TDoNotify reason, const std::string& text) {
  // The definition is held, not locked: its destruction waits for the
  // sending, while this runner's locks and the runner links stay free.
  TSubService* service = nullptr;
  {
    std::lock_guard<std::mutex> g(ServiceLock_);
    if (!Service_) return;
    service = Service_;
    service->HoldForNotify();
  }
  try {
    service->DoNotify(reason, text);
  } catch (...) {
    service->ReleaseAfterNotify();
    throw;
  }
  service->ReleaseAfterNotify();
}

void TServiceRunner::Pause(std::uint32_t ms) { WakeEvent_.Wait(ms); }

bool TServiceRunner::OnRedirect(std::string_view text, TProcessId pid) {
  ProcessSeen_ = true;
  bool abort = StopRequested();
  // An exception must not leave through the launch: the program would keep
  // running unwatched while the next turn starts another one.
  try {
    if (!abort && RecoverDeadline_ != 0 && GetTickCount64Ms() > RecoverDeadline_) {
      Notify(doExitRecover, Fmt("% recovered", Launch_.Shown));
      RecoverDeadline_ = 0;
    }
    if (text.empty()) {
      // No more output waits: what the last burst left held back goes out now.
      if (Launch_.Redirect) Launch_.Redirect->Flush();
      if (Launch_.SystemOutput) Launch_.SystemOutput->Flush();
      if (!abort && !RunningShown_) {
        RunningShown_ = true;
        WithService([&](TSubService& s) { SetLaunchRunning(&s, pid); });
      }
      return abort;
    }
  } catch (const std::exception& e) {
    TLog::Log(llWarning, "OnRedirect: % raised %", Name_, ExceptionName(e));
  }
  if (Launch_.SystemOutput) Launch_.SystemOutput->Write(text);
  if (Launch_.Redirect && Launch_.Redirect->WriteRedirected(text)) abort = StopRequested();
  return abort;
}

void TServiceRunner::Unlink() {
  // Service_ only changes under RunnerLinkLock(), so reading it here is safe.
  std::lock_guard<std::mutex> g(RunnerLinkLock());
  if (Service_ && Service_->Runner == this) Service_->Runner = nullptr;
}

}  // namespace norv
