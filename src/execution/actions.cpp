#include "execution/actions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "execution/exception_name.h"
#include "execution/runner_actions.h"
#include "execution/signal_command.h"
#include "supervisor/supervisor.h"
#include "base/exceptions.h"
#include "platform/http_client.h"
#include "platform/launcher.h"
#include "base/log.h"
#include "platform/service_controller.h"
#include "platform/service_status.h"
#include "platform/system_info.h"
#include "platform/tcp_probe.h"

namespace norv {

namespace {

struct TActionRun {
  TSupervisor& Owner;
  TSubService& Service;
  TActionContext Context;
  std::string_view Action;  ///< as written in the list, for the log
};

constexpr std::uint32_t WatchSleepSliceMs = 100;
// The pause between two tries of a readiness probe: short at first, since
// most programs listen within a second, then growing up to a second.
constexpr std::uint32_t ReadyFirstPauseMs = 100;
constexpr std::uint32_t ReadyLongestPauseMs = 1000;

std::uint32_t WatchLimitMs(const TSubService& service) {
  const std::int32_t seconds = service.WatchTimeoutSec > 0 ? service.WatchTimeoutSec : DefaultWatchTimeoutSec;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(std::int64_t(seconds) * 1000, InfiniteWaitMs - 1));
}

// A result that differs from the expected one fails a start, reports a failed
// watch, and is ignored while stopping.
void Judge(const TActionRun& run, TActionKind kind, const TActionTarget& target, std::int64_t got) {
  if (got == target.Expected) return;
  std::string text = Fmt("% returned % but expected %", ActionKindName(kind), got, target.Expected);
  switch (run.Context) {
    case acDoStart:
      throw ESupervisor(Fmt("DoStart % % %", run.Service.Name, ShownCommand(run.Service, target.Target), text));
    case acDoWatch: run.Service.OnWatchFailed(text); break;
    case acDoStop: break;
  }
}

std::unique_ptr<TServiceController> OpenServiceController(const TActionRun& run, const TActionTarget& target) {
  std::unique_ptr<TServiceController> controller =
      TServiceController::OpenExisting("", "", target.Target, SERVICE_ALL_ACCESS_RIGHTS);
  // The contract says never null; a controller that breaks it fails this
  // action with a clear message instead of ending the supervisor.
  if (!controller)
    throw ESupervisor(Fmt("% %: no controller for Windows Service \"%\"", ActionContextName(run.Context),
                          run.Service.Name, target.Target));
  // The level wait does the waiting; a unit ordered after ours would
  // otherwise wait for us while we wait for it.
  controller->ReturnAtOnce();
  return controller;
}

void ShowServiceState(const TActionRun& run, TServiceController& controller, const TActionTarget& target) {
  SetStateF(&run.Service, controller.GetState(), true, "Windows Service \"%\"", target.Target);
}

void RunServiceKind(const TActionRun& run, const TActionTarget& target) {
  std::unique_ptr<TServiceController> controller = OpenServiceController(run, target);
  switch (run.Context) {
    case acDoStart: controller->Start({}); break;
    case acDoStop: controller->Stop(); break;
    case acDoWatch: Judge(run, aaService, target, controller->GetState()); break;
  }
  ShowServiceState(run, *controller, target);
}

std::uint32_t ReadyLimitMs(const TSubService& service) {
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(std::int64_t(std::max(service.ReadyTimeoutSec, 0)) * 1000, InfiniteWaitMs - 1));
}

// A start's readiness probe with a deadline (ReadyTimeoutSec): tried again,
// after a growing pause, until it gives the expected result; a stop of the
// supervisor ends the wait at once. Raises the failed check's message when
// the deadline passes.
void WaitUntilReady(const TActionRun& run, TActionKind kind, const TActionTarget& target) {
  const std::uint32_t limitMs = ReadyLimitMs(run.Service);
  // One try more may begin just before the deadline and take its own limit.
  const std::uint64_t tryMs = std::uint64_t(std::max(run.Owner.SupervisorSettings().HttpTimeoutMS, 0));
  ReportServiceStartStep(static_cast<std::uint32_t>(std::min<std::uint64_t>(limitMs + tryMs, InfiniteWaitMs - 1)));
  std::unique_ptr<TServiceController> controller;
  if (kind == aaService) {
    controller = OpenServiceController(run, target);
    controller->Start({});
  }
  const std::uint64_t begin = GetTickCount64Ms();
  const std::uint64_t deadline = begin + limitMs;
  std::uint32_t pauseMs = ReadyFirstPauseMs;
  for (std::uint32_t tries = 1;; ++tries) {
    std::int64_t got = 0;
    switch (kind) {
      case aaService: got = controller->GetState(); break;
      case aaTcp: got = TcpConnectStatus(run.Owner, target.Target); break;
      default: got = HttpGetStatus(run.Owner, (kind == aaHttp ? "http:" : "https:") + target.Target); break;
    }
    const std::uint64_t now = GetTickCount64Ms();
    if (got == target.Expected) {
      TLog::Log(llDebug, "DoStart % %: ready after % tries in % ms", run.Service.Name, target.Target, tries,
                now - begin);
      break;
    }
    if (now >= deadline) {
      if (controller) ShowServiceState(run, *controller, target);
      throw ESupervisor(Fmt("DoStart % % % returned % but expected % within % sec (ReadyTimeoutSec)",
                            run.Service.Name, target.Target, ActionKindName(kind), got, target.Expected,
                            run.Service.ReadyTimeoutSec));
    }
    if (run.Owner.WaitStartAborted(static_cast<std::uint32_t>(std::min<std::uint64_t>(pauseMs, deadline - now)))) {
      // DoStart runs no further action, and the stop follows.
      TLog::Log(llDebug, "DoStart % %: stop requested while waiting for readiness", run.Service.Name,
                target.Target);
      return;
    }
    pauseMs = std::min(pauseMs * 2, ReadyLongestPauseMs);
  }
  // The start actions after this one have no limit of their own.
  ReportServiceStartStep(InfiniteWaitMs);
  if (controller) ShowServiceState(run, *controller, target);
}

// A watch's sleep: no longer than the watch limit, and cut short when the
// watchdog is being ended.
void WatchSleep(const TActionRun& run, std::uint32_t ms) {
  const std::uint64_t end = GetTickCount64Ms() + std::min(ms, WatchLimitMs(run.Service));
  for (std::uint64_t now = GetTickCount64Ms(); now < end && !run.Owner.WatchEnding(); now = GetTickCount64Ms())
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint64_t>(end - now, WatchSleepSliceMs)));
}

// A watch's wait: the program is ended once it runs past the watch limit
// (the check then fails) or when the watchdog is being ended (nothing is
// judged then), so that one hung check holds up no other watch, no command
// and no stop for long.
void RunWatchWait(const TActionRun& run, const TActionTarget& target) {
  const std::uint32_t limitMs = WatchLimitMs(run.Service);
  const std::uint64_t deadline = GetTickCount64Ms() + limitMs;
  bool timedOut = false;
  // Ended at once: a check has no last words to wait for.
  const std::atomic<std::int32_t> noGrace{0};
  const std::shared_ptr<const TRunAccount> account = AccountOf(run.Service);
  TRunOptions options;
  options.SoftStopTimeoutSeconds = &noGrace;
  options.IdleCallMs = WatchSleepSliceMs * 5;
  options.Account = account.get();
  int result = 0;
  RunAndCapture(
      target.CommandLine, &result,
      [&](std::string_view, TProcessId) {
        timedOut = GetTickCount64Ms() >= deadline;
        return timedOut || run.Owner.WatchEnding();
      },
      InfiniteWaitMs, false, "", "", 0, options);
  if (timedOut) {
    TLog::Log(llWarning, "DoWatch % %: ended after its limit of % sec (WatchTimeoutSec)", run.Service.Name,
              run.Action, limitMs / 1000);
    run.Service.OnWatchFailed(Fmt("% took longer than % sec", ActionKindName(aaWait), limitMs / 1000));
    return;
  }
  if (run.Owner.WatchEnding()) return;
  Judge(run, aaWait, target, result);
}

// signal:<SIGNAL> to the sub-service's own program. A refusal fails a start,
// reports a failed watch, and is only logged while stopping.
void RunSignalKind(const TActionRun& run, const std::string& parameter) {
  const std::string signal = TrimControl(parameter);
  std::string why;
  if (SignalSubService(run.Owner, run.Service, signal, why)) return;
  TLog::Log(llWarning, "% %: % failed: %", ActionContextName(run.Context), run.Service.Name, run.Action, why);
  switch (run.Context) {
    case acDoStart: throw ESupervisor(Fmt("DoStart % %: %", run.Service.Name, run.Action, why));
    case acDoWatch: run.Service.OnWatchFailed(why); break;
    case acDoStop: break;
  }
}

// Runs one kind; false only for a sleep whose parameter is no integer, which
// lets the next kind of the list have the action.
bool RunKind(const TActionRun& run, TActionKind kind, const std::string& parameter) {
  if (kind == aaSleep) {
    std::int32_t ms;
    if (!ParseActionInteger(parameter, ms)) return false;
    if (ms <= 0) return true;
    if (run.Context == acDoWatch)
      WatchSleep(run, static_cast<std::uint32_t>(ms));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  if (kind == aaSignal) {
    RunSignalKind(run, parameter);
    return true;
  }
  TActionTarget target = PrepareTarget(kind, parameter, {});
  // No target of its own: the Run program, expanded only when it is used.
  if (target.Target.empty())
    target = PrepareTarget(kind, parameter, run.Owner.ExpandCommandLine(&run.Service, run.Service.Run));
  if (run.Context == acDoStart && IsReadinessKind(kind) && run.Service.ReadyTimeoutSec > 0) {
    WaitUntilReady(run, kind, target);
    return true;
  }
  switch (kind) {
    case aaWait:
      if (run.Context == acDoWatch) {
        RunWatchWait(run, target);
        break;
      }
      [[fallthrough]];
    case aaExec: {
      const std::shared_ptr<const TRunAccount> account = AccountOf(run.Service);
      TRunOptions options;
      options.Account = account.get();
      Judge(run, kind, target,
            RunCommand(target.CommandLine, kind == aaWait, "", RfBit(rfShareConsole), options));
      break;
    }
    case aaStart: RunStartKind(run.Owner, run.Service, target); break;
    case aaStop: RunStopKind(run.Owner, run.Service, target); break;
    case aaHttp:
    case aaHttps:
      Judge(run, kind, target, HttpGetStatus(run.Owner, (kind == aaHttp ? "http:" : "https:") + target.Target));
      break;
    case aaService: RunServiceKind(run, target); break;
    case aaTcp: Judge(run, kind, target, TcpConnectStatus(run.Owner, target.Target)); break;
    case aaSleep:
    case aaSignal: break;
  }
  return true;
}

// Runs one entry of the stop list under its guard; the text of a failure goes
// to `raised`.
bool GuardedStopAction(TSupervisor& owner, TSubService& service, const TServiceAction& action, bool defaultStop,
                       std::string& raised) {
  try {
    RunAction(owner, service, acDoStop, action);
    return true;
  } catch (const std::exception& e) {
    if (defaultStop)
      TLog::Log(llWarning, "StopServices: DoStop(%) failed as %", service.Name, ExceptionName(e));
    else
      TLog::Log(llWarning, "StopServices: DoStop(%,%) failed as %", service.Name, ShownCommand(service, action),
                ExceptionName(e));
    raised = Fmt(" raised %: %", ExceptionName(e), e.what());
    return false;
  }
}

}  // namespace

void RunAction(TSupervisor& owner, TSubService& service, TActionContext context, const TServiceAction& action) {
  TParsedAction parsed = ParseAction(action, context);
  std::string parameter = owner.ExpandEntry(&service, parsed.Parameter, false);
  TLog::Log(llDebug, "% %: % as [%] %", ActionContextName(context), service.Name, ShownCommand(service, action),
            parsed.KindNames, ShownCommand(service, parameter));
  TActionRun run{owner, service, context, action};
  for (TActionKind kind : parsed.Kinds)
    if (RunKind(run, kind, parameter)) return;
}

void DoStart(TSupervisor& owner, TSubService& service) {
  service.HeldByRequest = false;
  service.StopBegun = false;
  if (!service.Start.empty() || service.Run.empty()) {
    for (const TServiceAction& action : service.Start) {
      // A stop cut a readiness wait short: nothing more is begun.
      if (owner.StartAborted()) return;
      RunAction(owner, service, acDoStart, action);
    }
  } else {
    RunAction(owner, service, acDoStart, "start");
  }
  if (!service.Watch.empty())
    service.NextWatchSecond = static_cast<std::uint32_t>(GetTickCount64Ms() / 1000 + service.WatchDelaySec);
}

bool DoStop(TSupervisor& owner, TSubService& service) {
  bool ok = true;
  std::string raised;
  service.StopBegun = true;
  if (service.Stop.empty() && !service.Run.empty()) {
    ok = GuardedStopAction(owner, service, "stop", true, raised);
  } else {
    for (const TServiceAction& action : service.Stop)
      ok = GuardedStopAction(owner, service, action, false, raised) && ok;
  }
  // A list without `stop` leaves the runner in place: it goes on as before.
  service.StopBegun = false;
  service.WakeRunner();
  SetStateF(&service, ssStopped, false, "Shutdown%", raised);
  return ok;
}

int HttpGetStatus(const TSupervisor& owner, const std::string& url) {
  try {
    return HttpGet(url, owner.SupervisorSettings().HttpTimeoutMS);
  } catch (const std::exception& e) {
    TLog::Log(llDebug, "HttpGetStatus % raised %", url, ExceptionName(e));
    return HttpFailureStatus;
  }
}

int TcpConnectStatus(const TSupervisor& owner, const std::string& target) {
  THostPort peer;
  if (!ParseHostPort(target, peer)) {
    TLog::Log(llWarning, "Tcp: \"%\" is not host:port (a port of 1 to 65535, an IPv6 address in brackets)",
              EscapeControlChars(target));
    return 1;
  }
  return TcpConnects(peer, owner.SupervisorSettings().HttpTimeoutMS) ? 0 : 1;
}

void TSupervisor::DoWatch(TSubService& definition, const TServiceAction& action) {
  {
    // Set directly: the error state is only what shows while the check runs.
    std::lock_guard<std::mutex> g(StateLock());
    definition.StateBeforeCheck = definition.State;
    definition.MessageBeforeCheck.swap(definition.StateMessage);
    definition.StateMessage.clear();
    definition.Checking = true;
    definition.State = ssErrorRetrievingState;
  }
  TServiceState after = ssErrorRetrievingState;
  std::string message;
  auto giveBack = [&] {
    // A check that passed and set no state of its own leaves the sub-service
    // as it was (or as a launch that came up meanwhile made it), rather than
    // "Error" until something else changes it.
    std::lock_guard<std::mutex> g(StateLock());
    definition.Checking = false;
    if (definition.State == ssErrorRetrievingState && definition.StateMessage.empty()) {
      definition.State = definition.StateBeforeCheck;
      definition.StateMessage.swap(definition.MessageBeforeCheck);
    }
    definition.MessageBeforeCheck.clear();
    after = definition.State;
    message = definition.StateMessage;
  };
  try {
    RunAction(*this, definition, acDoWatch, action);
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();
  TLog::Log(llTrace, "DoWatch % % = % [%]", definition.Name, ShownCommand(definition, action), StateText(after),
            message);
}

}  // namespace norv
