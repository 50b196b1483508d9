// systemd as the service manager: systemctl, found on PATH, does every request,
// and unit files go to one folder. Linux only.
#pragma once

#include <string>
#include <vector>

namespace norv {

/// Error when no systemctl is on PATH (kept at the Windows number of a
/// service manager that cannot be reached, RPC_S_SERVER_UNAVAILABLE).
constexpr int ServiceManagerMissingError = 1722;
/// Error when systemctl refused a request for another reason than rights or
/// an unknown unit (ERROR_SERVICE_CANNOT_ACCEPT_CTRL).
constexpr int ServiceRequestRefusedError = 1061;

/// Where unit files are written: $NORV_SYSTEMD_UNIT_DIR when set (so that a
/// test never writes the system's folder), else /etc/systemd/system/. Ends
/// with '/'.
std::string SystemdUnitFolder();

/// What one systemctl call answered.
struct TSystemctlAnswer {
  bool Ran = false;  ///< false: systemctl missing or not started
  int ExitCode = -1;
  std::string Output;  ///< its standard output and error together
  bool Succeeded() const { return Ran && ExitCode == 0; }
};

/// Runs systemctl with `arguments` (each passed as one word) and waits for
/// its end. A missing systemctl leaves Ran false and LastOsError
/// ServiceManagerMissingError; a failed call sets LastOsError to the error
/// its output tells (rights, unknown unit, or ServiceRequestRefusedError).
TSystemctlAnswer RunSystemctl(const std::vector<std::string>& arguments);
/// RunSystemctl for another of systemd's tools, `tool` found on PATH
/// ("systemd-analyze").
TSystemctlAnswer RunSystemdTool(const std::string& tool, const std::vector<std::string>& arguments);

}  // namespace norv
