// The pre-shutdown time-out: how long a system shutdown waits for a service
// that accepts the pre-shutdown control to finish its stop.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace norv {

/// Sets `service`'s time-out (a handle with SERVICE_CHANGE_CONFIG) to
/// `seconds`; the system's error code, 0 when it was set.
DWORD SetPreShutdownTimeout(SC_HANDLE service, std::uint32_t seconds);
/// The same for the installed service `name`, opened for the change.
DWORD SetPreShutdownTimeout(const std::string& name, std::uint32_t seconds);

}  // namespace norv
