/*
 * Holds one sub-service definition's derived checks and the locking around its run-time links. The
 * definition is tied to its keep-alive runner only through the process-wide RunnerLinkLock. The
 * link setters, Wake and Abort go through that lock, and so does the destructor, which unlinks
 * before it tells the runner. A counted hold, kept by HoldForNotify and ReleaseAfterNotify, makes
 * the destructor wait for a notification still being sent. DoNotify first records the reason and
 * text under NotifyLock_, dropping repeats, and then sends with no lock held.
 */
#include "supervisor/sub_service.h"

#include "execution/action_parser.h"
#include "execution/notifier.h"
#include "platform/process_stop.h"

namespace norv {

// Each name's position must match its enumerator, since the option's value is also its bit number.
const TEnumInfo StartOptionInfo{{"soReplaceEnv", "soWinJobCloseChildren", "soRedirectLogRotateCompress"}};
const TEnumInfo StartFailureInfo{{"stop", "continue"}};
const TEnumInfo StdInModeInfo{{"null", "open"}};

// A function-local static is built on first use and shared by every definition and runner in the
// process.
std::mutex& RunnerLinkLock() {
  static std::mutex lock;
  return lock;
}

TSubService::TSubService() = default;

namespace {

// The check's own mark: set directly by the watch, with no message.
bool HidesState(const TSubService& s) {
  // All three must hold: while checking, a check that set a state message of its own shows that
  // message and its state.
  return s.Checking && s.State == ssErrorRetrievingState && s.StateMessage.empty();
}

}  // namespace

// While the check's bare Error mark is set, the state saved before the check is shown instead.
TServiceState TSubService::ShownState() const { return HidesState(*this) ? StateBeforeCheck : State.load(); }

const std::string& TSubService::ShownMessage() const {
  return HidesState(*this) ? MessageBeforeCheck : StateMessage;
}

bool TSubService::HasKeepAlive() const {
  // No Start list: the start is the Run program's.
  if (Start.empty()) return !Run.empty();
  for (const TServiceAction& action : Start) {
    // Each action is parsed as for a start, and the first aaStart kind found in any action is
    // enough.
    const TParsedAction parsed = ParseAction(action, acDoStart);
    for (TActionKind kind : parsed.Kinds)
      if (kind == aaStart) return true;
  }
  return false;
}

std::string TSubService::StopKeysProblem() const {
  for (const std::string& name : SoftStop) {
    TSoftStep step;
    if (!SoftStepFromName(name, step))
      return Fmt("SoftStop step \"%\" is unknown (CtrlC, CtrlBreak, Close or Quit)", EscapeControlChars(name));
  }
  // Zero from StopSignalNumber means the name is unknown.
  if (StopSignalNumber(StopSignal) == 0)
    return Fmt("StopSignal \"%\" is unknown (SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2 or 1 to 64)",
               EscapeControlChars(StopSignal));
  return {};
}

std::uint64_t TSubService::ReadyWaitSeconds() const {
  // A timeout of zero or less gives 0 whatever the Start list holds. Otherwise, two probes with 30
  // seconds each give 60, and the product is taken in 64 bits.
  if (ReadyTimeoutSec <= 0) return 0;
  std::uint64_t probes = 0;
  for (const TServiceAction& action : Start)
    if (IsReadinessProbe(ParseAction(action, acDoStart))) ++probes;
  return probes * std::uint64_t(ReadyTimeoutSec);
}

TSubService::~TSubService() {
  {
    // Runner is cleared before ServiceDestroyed is called, and both happen under the link lock. A
    // runner that is ending therefore cannot free itself between the check and the call.
    std::lock_guard<std::mutex> g(RunnerLinkLock());
    if (Runner) {
      TRunnerControl* runner = Runner;
      Runner = nullptr;
      runner->ServiceDestroyed();
    }
  }
  // No new hold can come once the runner has forgotten us; one in progress
  // ends with its sending, whose targets all have time limits of their own.
  std::unique_lock<std::mutex> lock(HoldLock_);
  // Holds taken earlier are waited out here; the destructor returns only once each one is
  // released.
  HoldsReleased_.wait(lock, [this] { return NotifyHolds_ == 0; });
}

void TSubService::HoldForNotify() {
  std::lock_guard<std::mutex> g(HoldLock_);
  ++NotifyHolds_;
}

void TSubService::ReleaseAfterNotify() {
  std::lock_guard<std::mutex> g(HoldLock_);
  // Waiters are woken only when the count reaches zero, not on each release.
  if (--NotifyHolds_ == 0) HoldsReleased_.notify_all();
}

const TPropTable& TSubService::Properties() const {
  // The table is built once for all instances, adding these keys to those of TJsonFileSettings.
  static const TPropTable table = ExtendProperties(
      TJsonFileSettings::Properties(),
      {
          NORV_PROP(TSubService, Disabled, Boolean),
          NORV_PROP(TSubService, Name, String),
          NORV_PROP(TSubService, Run, String),
          NORV_PROP(TSubService, Description, String),
          NORV_PROP(TSubService, Level, Integer),
          NORV_PROP_ENUM(TSubService, OS, Enum, OperatingSystemInfo),
          NORV_PROP(TSubService, Start, StringArray),
          NORV_PROP(TSubService, StartEnv, StringArray),
          NORV_PROP_ENUM(TSubService, StartOptions, Set, StartOptionInfo),
          NORV_PROP(TSubService, StartWorkDir, String),
          NORV_PROP(TSubService, ReadyTimeoutSec, Integer),
          NORV_PROP_ENUM(TSubService, StartFailure, Enum, StartFailureInfo),
          NORV_PROP_ENUM(TSubService, StdIn, Enum, StdInModeInfo),
          NORV_PROP(TSubService, User, String),
          NORV_PROP(TSubService, Group, String),
          NORV_PROP(TSubService, Password, String),
          NORV_PROP(TSubService, EnvironmentFile, StringArray),
          NORV_PROP(TSubService, HideArguments, Boolean),
          NORV_PROP(TSubService, Stop, StringArray),
          NORV_PROP(TSubService, StopRunAbortTimeoutSec, Integer),
          NORV_PROP(TSubService, SoftStop, StringArray),
          NORV_PROP(TSubService, StopSignal, String),
          NORV_PROP(TSubService, RetryStableSec, Integer),
          NORV_PROP(TSubService, AbortExitCodes, IntegerArray),
          NORV_PROP(TSubService, Notify, String),
          NORV_PROP(TSubService, Watch, StringArray),
          NORV_PROP(TSubService, WatchDelaySec, Integer),
          NORV_PROP(TSubService, WatchCountRestart, Integer),
          NORV_PROP(TSubService, WatchTimeoutSec, Integer),
          NORV_PROP(TSubService, RedirectLogFile, String),
          NORV_PROP(TSubService, RedirectLogRotateFiles, Integer),
          NORV_PROP(TSubService, RedirectLogRotateBytes, Integer),
          NORV_PROP(TSubService, RedirectLogRotateEvery, String),
          NORV_PROP(TSubService, RedirectLogKeepDays, Integer),
          NORV_PROP(TSubService, RedirectLogTo, String),
      });
  return table;
}

void TSubService::SetRunner(TRunnerControl* runner) {
  std::lock_guard<std::mutex> g(RunnerLinkLock());
  Runner = runner;
}

void TSubService::ClearRunner(TRunnerControl* runner) {
  std::lock_guard<std::mutex> g(RunnerLinkLock());
  // The comparison keeps a runner that is ending from unlinking a newer runner linked after it.
  if (Runner == runner) Runner = nullptr;
}

bool TSubService::HasRunner() const {
  std::lock_guard<std::mutex> g(RunnerLinkLock());
  return Runner != nullptr;
}

bool TSubService::WakeRunner() {
  std::lock_guard<std::mutex> g(RunnerLinkLock());
  // Wake and Abort run with the link lock held, which is why the contract forbids them to block.
  if (!Runner) return false;
  Runner->Wake();
  return true;
}

bool TSubService::AbortRunner() {
  std::lock_guard<std::mutex> g(RunnerLinkLock());
  if (!Runner) return false;
  Runner->Abort();
  return true;
}

bool TSubService::RecordNotification(TDoNotify reason, const std::string& text) {
  // These checks need no lock, since Notify and Owner are not changed here.
  if (Notify.empty() || !Owner) return false;
  std::lock_guard<std::mutex> g(NotifyLock_);
  // A notification with the same reason and text as the last one is dropped, even when the last
  // one was doNothing.
  if (reason == LastNotifyReason && text == LastNotifyText) return false;
  LastNotifyReason = reason;
  LastNotifyText = text;
  return true;
}

void TSubService::DoNotify(TDoNotify reason, const std::string& text) {
  // doNothing is recorded but never sent. The sending holds no lock: a slow
  // target delays only the thread that notifies.
  if (!RecordNotification(reason, text) || reason == doNothing) return;
  // NotifyLock_ is already released by this point, so a slow target holds up only this thread.
  SendNotification(*Owner, *this, reason, text);
}

}  // namespace norv
