// The service manager's view of an installed service, beyond its state.
#include <windows.h>

#include "common/installed_service.h"
#include "platform/win32/wide.h"

namespace norv::test {
namespace {

// One service opened for querying and controlling; closed with the object.
class TOpenService {
 public:
  // Opens the manager with connect access only, then the service with the rights the query and
  // control helpers below need. Either failure leaves Service_ null.
  explicit TOpenService(const std::string& name) {
    Manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (Manager_)
      Service_ = OpenServiceW(Manager_, Widen(name).c_str(),
                              SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_STOP | SERVICE_INTERROGATE |
                                  SERVICE_PAUSE_CONTINUE);
    // Error_ keeps the code of whichever open failed. It is read right after that call, so no
    // later call can overwrite it.
    if (!Service_) Error_ = GetLastError();
  }
  ~TOpenService() {
    // The service handle is closed before the manager handle it was opened through.
    if (Service_) CloseServiceHandle(Service_);
    if (Manager_) CloseServiceHandle(Manager_);
  }
  TOpenService(const TOpenService&) = delete;
  TOpenService& operator=(const TOpenService&) = delete;

  SC_HANDLE Handle() const { return Service_; }
  DWORD Error() const { return Error_; }

 private:
  SC_HANDLE Manager_ = nullptr;
  SC_HANDLE Service_ = nullptr;
  DWORD Error_ = 0;
};

TServiceProgress ProgressOf(BOOL answered, const SERVICE_STATUS& status) {
  TServiceProgress progress;
  progress.Answered = answered != FALSE;
  // The error is read before StateFromScm runs, so it still belongs to the query or control call.
  // Callers zero the status first, so its fields stay zero when the call fills nothing.
  progress.Error = answered ? 0 : GetLastError();
  progress.State = StateFromScm(status.dwCurrentState);
  progress.CheckPoint = status.dwCheckPoint;
  progress.WaitHintMs = status.dwWaitHint;
  progress.ExitCode = status.dwWin32ExitCode;
  return progress;
}

}  // namespace

TServiceProgress QueryServiceProgress(const std::string& name) {
  TOpenService service(name);
  if (!service.Handle()) return {false, service.Error()};
  SERVICE_STATUS status{};
  return ProgressOf(QueryServiceStatus(service.Handle(), &status), status);
}

TServiceProgress SendServiceControl(const std::string& name, std::uint32_t code) {
  TOpenService service(name);
  if (!service.Handle()) return {false, service.Error()};
  SERVICE_STATUS status{};
  return ProgressOf(ControlService(service.Handle(), code, &status), status);
}

// Returns 0 both on failure and for a zero timeout. The error argument tells them apart: it is
// cleared first and set only when the open or the query fails.
std::uint32_t PreShutdownTimeoutMs(const std::string& name, std::uint32_t& error) {
  error = 0;
  TOpenService service(name);
  if (!service.Handle()) {
    error = service.Error();
    return 0;
  }
  SERVICE_PRESHUTDOWN_INFO info{};
  DWORD needed = 0;
  if (!QueryServiceConfig2W(service.Handle(), SERVICE_CONFIG_PRESHUTDOWN_INFO, reinterpret_cast<BYTE*>(&info),
                            sizeof info, &needed)) {
    error = GetLastError();
    return 0;
  }
  return info.dwPreshutdownTimeout;
}

}  // namespace norv::test
