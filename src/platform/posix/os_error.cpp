// errno is the last OS error on Linux. The codes of the service layer have no
// errno of their own and keep their Windows numbers, which lie far above the
// errno range: ServiceDoesNotExistError (1060) and
// FailedServiceControllerConnect (1063), so that portable code compares them
// the same way on both targets, and the two of systemctl (systemctl.h).
#include "platform/system_info.h"

#include <cerrno>
#include <cstring>

#include "platform/service_controller.h"
#include "platform/service_host.h"
#include "platform/posix/systemctl.h"
#include "base/text.h"

namespace norv {
namespace {

// strerror_r has two signatures; take whichever the C library provides.
[[maybe_unused]] const char* ErrorTextOf(int, const char* buffer, int result) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* ErrorTextOf(int, const char*, const char* result) { return result; }

}  // namespace

int LastOsError() { return errno; }

void SetLastOsError(int code) { errno = code; }

std::string OsErrorText(int code) {
  if (code == ServiceDoesNotExistError) return "The specified service does not exist as an installed service";
  if (code == FailedServiceControllerConnect)
    return "The service process could not connect to the service manager";
  if (code == ServiceManagerMissingError) return "systemctl was not found on PATH";
  if (code == ServiceRequestRefusedError) return "The service manager refused the request";
  char buffer[256] = "";
  const char* text = ErrorTextOf(code, buffer, strerror_r(code, buffer, sizeof buffer));
  return text && *text ? std::string(text) : Fmt("Unknown error %", code);
}

std::string OsErrorName(int code) {
  if (code == ServiceDoesNotExistError) return "ERROR_SERVICE_DOES_NOT_EXIST";
  if (code == FailedServiceControllerConnect) return "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT";
  if (code == ServiceManagerMissingError) return "RPC_S_SERVER_UNAVAILABLE";
  if (code == ServiceRequestRefusedError) return "ERROR_SERVICE_CANNOT_ACCEPT_CTRL";
  const char* name = strerrorname_np(code);
  return name ? std::string(name) : std::to_string(code);
}

}  // namespace norv
