// The service host on Windows: StartServiceCtrlDispatcherW blocks the
// daemon's thread and delivers the controls there; the service manager runs
// ServiceProc on a thread of its own, which calls the start event and
// reports the service running.
#include "platform/service_host.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/exceptions.h"
#include "base/log.h"
#include "base/service_state.h"
#include "base/text.h"
#include "platform/exe_info.h"
#include "platform/service_status.h"
#include "platform/system_info.h"
#include "platform/wake_event.h"
#include "platform/win32/wide.h"

namespace norv {
namespace {

constexpr DWORD kOwnInteractiveProcess = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;  // 0x110
constexpr DWORD kAllControls = 31;  // stop, pause/continue, shutdown, parameter and binding changes
// What the service manager is told to allow beyond a start step's own limit.
constexpr DWORD kStartMarginMs = 30000;

const char* ControlName(DWORD code) {
  static const char* const names[] = {"UNKNOWN", "STOP", "PAUSE", "CONTINUE", "INTERROGATE", "SHUTDOWN"};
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

  bool ReportStatus(DWORD state, DWORD exitCode, DWORD waitHint, DWORD specificCode = 0) {
    PlatformLogF(llTrace, "% ReportStatus(%,%)=%", Name(),
                 specificCode ? Fmt("% % %", exitCode, OsErrorName(exitCode), specificCode)
                              : Fmt("% %", exitCode, OsErrorName(exitCode)),
                 waitHint, StateText(StateFromScm(state)));
    // No control while the start runs or its failure is being stopped: a
    // handler never waits for the start.
    Status_.dwControlsAccepted = state == SERVICE_START_PENDING || Failing_ ? 0 : kAllControls;
    Status_.dwCurrentState = state;
    Status_.dwWin32ExitCode = exitCode;
    Status_.dwServiceSpecificExitCode = specificCode;
    Status_.dwWaitHint = waitHint;
    // The check point counts the pending reports since the last settled one.
    Status_.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : Status_.dwCheckPoint + 1;
    bool reported = SetServiceStatus(StatusHandle_, &Status_);
    if (!reported)
      PlatformLogF(llLastError, "% ReportStatus(%,%)=% SetServiceStatus() failed", Name(), exitCode, waitHint,
                   StateText(StateFromScm(state)));
    return reported;
  }

  void DoCtrlHandle(DWORD code) {
    PlatformLogF(llTrace, "% DoCtrlHandle(SERVICE_CONTROL_%=%)", Name(), ControlName(code), code);
    try {
      switch (code) {
        case SERVICE_CONTROL_STOP:
          Transition(SERVICE_STOP_PENDING, Owner_.OnStop, SERVICE_STOPPED);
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
        case SERVICE_CONTROL_SHUTDOWN:
          if (Owner_.OnShutdown) Owner_.OnShutdown();
          code = 0;
          break;
        default:
          break;
      }
    } catch (...) {
      // a control handler must return to the service manager whatever happened
    }
    PlatformLogF(llTrace, "% DoCtrlHandle(SERVICE_CONTROL_%=%) finished", Name(), ControlName(code), code);
  }

  void ServiceProc(DWORD argc, LPWSTR* argv) {
    TLog::SetThreadName("ServiceProc");
    PlatformLogF(llTrace, "ServiceProc: ArgCount=% ServiceSingle=%", argc, Name());
    Arguments_.clear();
    for (DWORD i = 1; argv && i < argc; ++i) Arguments_.push_back(Narrow(argv[i]));
    StatusHandle_ = RegisterServiceCtrlHandlerW(Widen(Name()).c_str(), &ControlHandler);
    if (!StatusHandle_) {
      ReportStatus(SERVICE_STOPPED, GetLastError(), 0);
      return;
    }
    ReportStatus(SERVICE_START_PENDING, 0, 0);
    Execute();
  }

 private:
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

  void Execute() {
    // Each step of the start renews the pending report, its wait hint the
    // step's own limit and a margin.
    ListenToServiceStartSteps([this](std::uint32_t ms) {
      ReportStatus(SERVICE_START_PENDING, 0, ms == InfiniteWaitMs ? kStartMarginMs : ms + kStartMarginMs);
    });
    try {
      if (Owner_.OnStart) Owner_.OnStart();
      ListenToServiceStartSteps(nullptr);
      ReportStatus(SERVICE_RUNNING, 0, 0);
      if (Owner_.OnExecute) Owner_.OnExecute();
    } catch (const std::exception& e) {
      Fail(e);
    } catch (...) {
      Fail(std::runtime_error("an unknown exception"));
    }
    PlatformLogF(llTrace, "% Execute finished", Name());
  }

  // A start that failed: what it began is stopped, then the service stops
  // with the code that says why, so that the recovery actions apply.
  void Fail(const std::exception& e) {
    ListenToServiceStartSteps(nullptr);
    Owner_.SetFailure(e);
    PlatformLogF(llException, "% Start: %", Name(), e.what());
    Failing_ = true;
    ReportStatus(SERVICE_STOP_PENDING, 0, kStartMarginMs);
    try {
      if (Owner_.OnStop) Owner_.OnStop();
    } catch (const std::exception& stop) {
      PlatformLogF(llException, "% Stop: %", Name(), stop.what());
    }
    ReportStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 0, Owner_.Failure());
  }

  static void WINAPI ControlHandler(DWORD code);

  TServiceSingle& Owner_;
  SERVICE_STATUS Status_{};
  SERVICE_STATUS_HANDLE StatusHandle_ = nullptr;
  std::atomic<bool> Failing_{false};  ///< the start failed; set on the start's thread before it reports so
  std::vector<std::string> Arguments_;
};

// The one host of the process; set and cleared by the daemon's thread.
std::atomic<TServiceSingle*> gServiceSingle{nullptr};
std::unique_ptr<TService> gService;
std::atomic<int> gHandlersRunning{0};

void WINAPI TService::ControlHandler(DWORD code) {
  ++gHandlersRunning;
  if (gServiceSingle.load() && gService) gService->DoCtrlHandle(code);
  --gHandlersRunning;
}

// The service manager learns that a control was handled only after the
// handler has returned, from the thread that called it; the dispatcher may
// return as soon as the handler reported the service stopped. Ending the
// process at once then loses that answer (under Wine the stop request fails
// with a broken pipe), so the process stays a moment longer.
void LetTheLastControlBeAnswered() {
  for (int i = 0; i < 500 && gHandlersRunning.load() > 0; ++i) Sleep(10);
  Sleep(100);
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  if (!gServiceSingle.load() || !gService) {
    PlatformLogF(llTrace, "ServiceProc: ArgCount=% ServiceSingle=nil", argc);
    return;
  }
  gService->ServiceProc(argc, argv);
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
