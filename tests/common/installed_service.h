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
