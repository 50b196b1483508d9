/*
 * Sets a service's pre-shutdown time-out through the service control manager, either on an open
 * handle or by name. Both overloads return the system's error code, 0 on success.
 */
#include "platform/win32/pre_shutdown.h"

#include <algorithm>

#include "platform/win32/wide.h"

namespace norv {

DWORD SetPreShutdownTimeout(SC_HANDLE service, std::uint32_t seconds) {
  SERVICE_PRESHUTDOWN_INFO info{};
  // The milliseconds are computed in 64 bits and capped: 4,294,968 seconds would give
  // 4,294,968,000 ms, which overflows a DWORD.
  info.dwPreshutdownTimeout = static_cast<DWORD>(std::min<std::uint64_t>(std::uint64_t(seconds) * 1000, 0xFFFFFFFEu));
  return ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &info) ? 0 : GetLastError();
}

DWORD SetPreShutdownTimeout(const std::string& name, std::uint32_t seconds) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return GetLastError();
  SC_HANDLE service = OpenServiceW(manager, Widen(name).c_str(), SERVICE_CHANGE_CONFIG);
  // The error is taken before any handle is closed, and every opened handle is closed on every
  // path.
  DWORD error = service ? SetPreShutdownTimeout(service, seconds) : GetLastError();
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return error;
}

}  // namespace norv
