// The service host on Windows: StartServiceCtrlDispatcherW blocks the
// daemon's thread and delivers the controls there; the service manager runs
// ServiceProc on a thread of its own, which calls the start event, reports
// the service running, then waits for a stop. A stop control is answered at
// once: the handler reports the stop pending and wakes ServiceProc, which
// runs the ordered stop while a reporter renews the pending state every
// second, so that the service manager waits for as long as the stop takes
// (a system shutdown too: the service accepts the pre-shutdown control).
#include "platform/service_host.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "base/log.h"
#include "base/service_state.h"
#include "base/stop_grace.h"
#include "base/text.h"
#include "platform/exe_info.h"
#include "platform/service_status.h"
#include "platform/system_info.h"
#include "platform/wake_event.h"
#include "platform/win32/pre_shutdown.h"
#include "platform/win32/wide.h"

namespace norv {
namespace {

constexpr DWORD kOwnInteractiveProcess = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;  // 0x110
// Stop, pause/continue, shutdown, parameter and binding changes, pre-shutdown.
constexpr DWORD kAllControls = 31 | SERVICE_ACCEPT_PRESHUTDOWN;
// While the stop runs: a second stop or a shutdown is answered, not acted on.
constexpr DWORD kStoppingControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
// What the service manager is told to allow beyond a start step's own limit.
constexpr DWORD kStartMarginMs = 30000;
// The same beyond the grace periods still to come of a stop: its stop lists
// and the last state files.
constexpr DWORD kStopMarginMs = 30000;
// How often the pending stop is reported again, its check point one higher.
constexpr DWORD kStopRenewMs = 1000;

const char* ControlName(DWORD code) {
  static const char* const names[] = {"UNKNOWN", "STOP", "PAUSE", "CONTINUE", "INTERROGATE", "SHUTDOWN"};
  if (code == SERVICE_CONTROL_PRESHUTDOWN) return "PRESHUTDOWN";
  return code <= SERVICE_CONTROL_SHUTDOWN ? names[code] : "UNKNOWN";
}

std::string ExecutableSpecification() {
  const TFileVersion& version = ExeVersion();
  return TrimControl(Fmt("% % %", ExeFileName(), version.Detailed(), version.BuildDateTime));
}

// The status the service manager sees and the events the controls turn into.
class TService {
 public:
  TService(TServiceSingle& owner) : Owner_(owner) {
    Status_.dwServiceType = kOwnInteractiveProcess;
    Status_.dwCurrentState = SERVICE_STOPPED;
    Status_.dwControlsAccepted = kAllControls;
  }

  const std::string& Name() const { return Owner_.ServiceName(); }

  // Called by the handler before it returns, by ServiceProc and by the
  // stop's reporter, one after the other by design: the handler reports the
  // stop pending before it wakes ServiceProc, which starts the reporter and
  // joins it before it reports the service stopped. The lock only keeps each
  // change whole; the service manager is called off it.
  bool ReportStatus(DWORD state, DWORD exitCode, DWORD waitHint, DWORD specificCode = 0) {
    PlatformLogF(llTrace, "% ReportStatus(%,%)=%", Name(),
                 specificCode ? Fmt("% % %", exitCode, OsErrorName(exitCode), specificCode)
                              : Fmt("% %", exitCode, OsErrorName(exitCode)),
                 waitHint, StateText(StateFromScm(state)));
    SERVICE_STATUS status;
    {
      std::lock_guard<std::mutex> lock(StatusLock_);
      // No control while the start runs or its failure is being stopped: a
      // handler never waits for the start.
      Status_.dwControlsAccepted = state == SERVICE_START_PENDING || Failing_ ? 0
                                   : state == SERVICE_STOP_PENDING          ? kStoppingControls
                                                                            : kAllControls;
      Status_.dwCurrentState = state;
      Status_.dwWin32ExitCode = exitCode;
      Status_.dwServiceSpecificExitCode = specificCode;
      Status_.dwWaitHint = waitHint;
      // The check point counts the pending reports since the last settled one.
      Status_.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : Status_.dwCheckPoint + 1;
      status = Status_;
    }
    bool reported = SetServiceStatus(StatusHandle_, &status);
    if (!reported)
      PlatformLogF(llLastError, "% ReportStatus(%,%)=% SetServiceStatus() failed", Name(), exitCode, waitHint,
                   StateText(StateFromScm(state)));
    return reported;
  }

  DWORD DoCtrlHandle(DWORD code) {
    PlatformLogF(llTrace, "% DoCtrlHandle(SERVICE_CONTROL_%=%)", Name(), ControlName(code), code);
    DWORD result = NO_ERROR;
    try {
      if (StopKind_ != skNone) {
        // The stop runs: the service manager answers with its pending status,
        // and the reporter renews it now.
        if (code != SERVICE_CONTROL_INTERROGATE)
          PlatformLogF(llDebug, "% SERVICE_CONTROL_%: the stop is in progress", Name(), ControlName(code));
        StopReport_.Signal();
      } else {
        switch (code) {
          case SERVICE_CONTROL_STOP:
            RequestStop(skStop);
            break;
          case SERVICE_CONTROL_PRESHUTDOWN:
          case SERVICE_CONTROL_SHUTDOWN:
            RequestStop(skShutdown);
            break;
          case SERVICE_CONTROL_PAUSE:
            Transition(SERVICE_PAUSE_PENDING, Owner_.OnPause, SERVICE_PAUSED);
            break;
          case SERVICE_CONTROL_CONTINUE:
            Transition(SERVICE_CONTINUE_PENDING, Owner_.OnResume, SERVICE_RUNNING);
            break;
          case SERVICE_CONTROL_INTERROGATE:
            SetServiceStatus(StatusHandle_, &Status_);
            if (Owner_.OnInterrogate) Owner_.OnInterrogate();
            break;
          default:
            result = ERROR_CALL_NOT_IMPLEMENTED;
            break;
        }
      }
    } catch (...) {
      // a control handler must return to the service manager whatever happened
    }
    PlatformLogF(llTrace, "% DoCtrlHandle(SERVICE_CONTROL_%=%) finished", Name(), ControlName(code), code);
    return result;
  }

  void ServiceProc(DWORD argc, LPWSTR* argv) {
    TLog::SetThreadName("ServiceProc");
    PlatformLogF(llTrace, "ServiceProc: ArgCount=% ServiceSingle=%", argc, Name());
    Arguments_.clear();
    for (DWORD i = 1; argv && i < argc; ++i) Arguments_.push_back(Narrow(argv[i]));
    // The extended handler: only it receives the pre-shutdown control.
    StatusHandle_ = RegisterServiceCtrlHandlerExW(Widen(Name()).c_str(), &ControlHandler, nullptr);
    if (!StatusHandle_) {
      ReportStatus(SERVICE_STOPPED, GetLastError(), 0);
      return;
    }
    ReportStatus(SERVICE_START_PENDING, 0, 0);
    if (Execute()) AwaitAndRunStop();
  }

 private:
  enum TStopKind : int { skNone, skStop, skShutdown };

  // Pending state, the event, then the settled state; an event that raises
  // settles with ERROR_CAN_NOT_COMPLETE.
  void Transition(DWORD pending, const std::function<void()>& event, DWORD settled) {
    ReportStatus(pending, 0, 0);
    DWORD exitCode = 0;
    try {
      if (event) event();
    } catch (...) {
      exitCode = ERROR_CAN_NOT_COMPLETE;
    }
    ReportStatus(settled, exitCode, 0);
  }

  // The handler's part of a stop: reported pending before it returns, then
  // left to ServiceProc.
  void RequestStop(TStopKind kind) {
    StopRemainingMs_ = StopLimitMs_.load();
    StopStepTick_ = GetTickCount64Ms();
    ReportStatus(SERVICE_STOP_PENDING, 0, StopWaitHintMs(StopRemainingMs_, 0, kStopMarginMs));
    StopKind_ = kind;
    StopRequested_.Signal();
  }

  // The start, then OnExecute; false when the start failed (the service is
  // then stopped already).
  bool Execute() {
    // Each step of the start renews the pending report, its wait hint the
    // step's own limit and a margin.
    ListenToServiceStartSteps([this](std::uint32_t ms) {
      ReportStatus(SERVICE_START_PENDING, 0, ms == InfiniteWaitMs ? kStartMarginMs : ms + kStartMarginMs);
    });
    try {
      if (Owner_.OnStart) Owner_.OnStart();
      ListenToServiceStartSteps(nullptr);
      ApplyStopLimit();
      ReportStatus(SERVICE_RUNNING, 0, 0);
      if (Owner_.OnExecute) Owner_.OnExecute();
    } catch (const std::exception& e) {
      Fail(e);
      return false;
    } catch (...) {
      Fail(std::runtime_error("an unknown exception"));
      return false;
    }
    PlatformLogF(llTrace, "% Execute finished", Name());
    return true;
  }

  // A system shutdown waits for the ordered stop as long as it may take;
  // where the service manager refuses (a service account without the right
  // to change its own configuration), the installation's value stands.
  void ApplyStopLimit() {
    const std::uint32_t seconds = Owner_.StopLimitSeconds ? Owner_.StopLimitSeconds() : 0;
    if (seconds == 0) return;
    StopLimitMs_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(seconds) * 1000, 0xFFFFFFFEu));
    if (DWORD error = SetPreShutdownTimeout(Name(), seconds))
      PlatformLogF(llWarning, "% pre-shutdown time-out of % s not set: % (%)", Name(), seconds,
                   OsErrorName(static_cast<int>(error)), error);
    else
      PlatformLogF(llDebug, "% pre-shutdown time-out % s", Name(), seconds);
  }

  void AwaitAndRunStop() {
    // Only the stop control ends the service; the process ends with it.
    while (!StopRequested_.Wait(InfiniteWaitMs)) {
    }
    const TStopKind kind = StopKind_;
    RunStop(kind == skShutdown && Owner_.OnShutdown ? Owner_.OnShutdown : Owner_.OnStop, 0, 0);
  }

  // The ordered stop on this thread, its pending state renewed meanwhile,
  // then the settled state: `exitCode` and `specificCode`, or
  // ERROR_CAN_NOT_COMPLETE when the stop raised.
  void RunStop(const std::function<void()>& stop, DWORD exitCode, DWORD specificCode) {
    ListenToServiceStopSteps([this](std::uint32_t ms) {
      StopRemainingMs_ = ms;
      StopStepTick_ = GetTickCount64Ms();
    });
    std::thread reporter([this] { RenewStopPending(); });
    try {
      if (stop) stop();
    } catch (const std::exception& e) {
      PlatformLogF(llException, "% Stop: %", Name(), e.what());
      if (exitCode == 0) exitCode = ERROR_CAN_NOT_COMPLETE;
    } catch (...) {
      if (exitCode == 0) exitCode = ERROR_CAN_NOT_COMPLETE;
    }
    ReporterEnd_ = true;
    StopReport_.Signal();
    reporter.join();
    ListenToServiceStopSteps(nullptr);
    ReportStatus(SERVICE_STOPPED, exitCode, 0, specificCode);
  }

  // The reporter: every second (or at once when a control asks) the pending
  // stop again, its check point one higher and its wait hint what the
  // levels still to stop may take.
  void RenewStopPending() {
    TLog::SetThreadName("StopPending");
    for (;;) {
      StopReport_.Wait(kStopRenewMs);
      if (ReporterEnd_) return;
      const std::uint64_t elapsed = GetTickCount64Ms() - StopStepTick_.load();
      ReportStatus(SERVICE_STOP_PENDING, 0, StopWaitHintMs(StopRemainingMs_, elapsed, kStopMarginMs));
    }
  }

  // A start that failed: what it began is stopped, then the service stops
  // with the code that says why, so that the recovery actions apply.
  void Fail(const std::exception& e) {
    ListenToServiceStartSteps(nullptr);
    Owner_.SetFailure(e);
    PlatformLogF(llException, "% Start: %", Name(), e.what());
    Failing_ = true;
    StopKind_ = skStop;
    StopStepTick_ = GetTickCount64Ms();
    ReportStatus(SERVICE_STOP_PENDING, 0, kStartMarginMs);
    RunStop(Owner_.OnStop, ERROR_SERVICE_SPECIFIC_ERROR, Owner_.Failure());
  }

  static DWORD WINAPI ControlHandler(DWORD code, DWORD eventType, LPVOID eventData, LPVOID context);

  TServiceSingle& Owner_;
  std::mutex StatusLock_;  ///< keeps each change of Status_ whole
  SERVICE_STATUS Status_{};
  SERVICE_STATUS_HANDLE StatusHandle_ = nullptr;
  std::atomic<bool> Failing_{false};  ///< the start failed; set on the start's thread before it reports so
  std::vector<std::string> Arguments_;
  /// Set once by the handler (or the failed start) before StopRequested_.
  std::atomic<TStopKind> StopKind_{skNone};
  TWakeEvent StopRequested_;
  /// Wakes the reporter: a control during the stop, or the stop's end.
  TWakeEvent StopReport_;
  std::atomic<bool> ReporterEnd_{false};
  /// What the whole stop may take, from the start's StopLimitSeconds (0: unknown).
  std::atomic<std::uint32_t> StopLimitMs_{0};
  /// What the levels still to stop may take, as told when the current one began.
  std::atomic<std::uint32_t> StopRemainingMs_{0};
  std::atomic<std::uint64_t> StopStepTick_{0};
};

// The one host of the process; set and cleared by the daemon's thread.
std::atomic<TServiceSingle*> gServiceSingle{nullptr};
std::unique_ptr<TService> gService;
std::atomic<int> gHandlersRunning{0};
/// ServiceProc runs (it reports the service stopped just before it returns).
std::atomic<bool> gProcRunning{false};

DWORD WINAPI TService::ControlHandler(DWORD code, DWORD, LPVOID, LPVOID) {
  ++gHandlersRunning;
  DWORD result = ERROR_CALL_NOT_IMPLEMENTED;
  if (gServiceSingle.load() && gService) result = gService->DoCtrlHandle(code);
  --gHandlersRunning;
  return result;
}

// The service manager learns that a control was handled only after the
// handler has returned, from the thread that called it; the dispatcher may
// return as soon as ServiceProc reported the service stopped. Ending the
// process at once then loses that answer (under Wine the stop request fails
// with a broken pipe), so the process stays a moment longer; and ServiceProc
// is let finish before the host it uses goes.
void LetTheLastControlBeAnswered() {
  for (int i = 0; i < 500 && (gHandlersRunning.load() > 0 || gProcRunning.load()); ++i) Sleep(10);
  Sleep(100);
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  if (!gServiceSingle.load() || !gService) {
    PlatformLogF(llTrace, "ServiceProc: ArgCount=% ServiceSingle=nil", argc);
    return;
  }
  gProcRunning = true;
  gService->ServiceProc(argc, argv);
  gProcRunning = false;
}

}  // namespace

TServiceSingle::TServiceSingle(const std::string& serviceName, const std::string& displayName)
    : ServiceName_(serviceName), DisplayName_(displayName.empty() ? serviceName : displayName) {
  TServiceSingle* none = nullptr;
  if (!gServiceSingle.compare_exchange_strong(none, this))
    throw EOSException("Only one TServiceSingle is allowed at a time");
  gService = std::make_unique<TService>(*this);
  PlatformLogF(llDebug, "Create: % (%) running as [%]", serviceName, displayName, ExecutableSpecification());
}

TServiceSingle::~TServiceSingle() {
  TServiceSingle* self = this;
  if (gServiceSingle.compare_exchange_strong(self, nullptr)) gService.reset();
}

bool TServiceSingle::RunServiceDispatcher() {
  if (gServiceSingle.load() != this) return false;
  std::wstring name = Widen(ServiceName_);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &ServiceMain}, {nullptr, nullptr}};
  bool ran = StartServiceCtrlDispatcherW(table);
  if (ran) {
    DWORD error = GetLastError();
    LetTheLastControlBeAnswered();
    SetLastError(error);
  }
  return ran;
}

}  // namespace norv
