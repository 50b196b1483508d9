// Support for tests that install services with the system's service manager
// (Windows under Wine): unique names, waiting for a state, and a guard that
// leaves nothing installed behind, whatever the test found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/service_state.h"

namespace norv::test {

/// A service name no other test process uses: "norvtest-<tag>-<pid>-<n>".
std::string UniqueServiceName(std::string_view tag);

/// Waits up to `ms` for the service to be in `state`; the last state seen.
TServiceState AwaitServiceState(const std::string& name, TServiceState state, std::uint32_t ms);

/// What the service manager says of a service: its state and, while a
/// state is pending, the check point and wait hint the service last gave.
struct TServiceProgress {
  bool Answered = false;      ///< the request worked (else `Error`)
  std::uint32_t Error = 0;    ///< the system's error code of a request that failed
  TServiceState State = ssNotInstalled;
  std::uint32_t CheckPoint = 0;
  std::uint32_t WaitHintMs = 0;
  std::uint32_t ExitCode = 0;  ///< the Windows exit code of a stopped service
};

/// The service's status (Windows; Linux: never answered).
TServiceProgress QueryServiceProgress(const std::string& name);
/// Sends the control `code` (1 stop, 4 interrogate, ...) and returns the
/// status it was answered with (Windows; Linux: never answered).
TServiceProgress SendServiceControl(const std::string& name, std::uint32_t code);
/// The service's pre-shutdown time-out in milliseconds; 0 when it cannot be
/// read (Linux: never), with the system's error code in `error`.
std::uint32_t PreShutdownTimeoutMs(const std::string& name, std::uint32_t& error);

/// Stops and deletes the service when it goes away (waiting for it to stop,
/// so that its program no longer holds the test's scratch folder).
class TServiceUninstaller {
 public:
  explicit TServiceUninstaller(std::string name) : Name_(std::move(name)) {}
  ~TServiceUninstaller();
  TServiceUninstaller(const TServiceUninstaller&) = delete;
  TServiceUninstaller& operator=(const TServiceUninstaller&) = delete;
  const std::string& Name() const { return Name_; }

 private:
  std::string Name_;
};

}  // namespace norv::test
