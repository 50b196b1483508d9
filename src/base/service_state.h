// The one state type of the program: the state of a system service as the
// service manager reports it and, reused, the state of every sub-service.
#pragma once

#include <cstdint>
#include <string>

namespace norv {

enum TServiceState : std::uint8_t {
  ssNotInstalled,
  ssStopped,
  ssStarting,
  ssStopping,
  ssRunning,
  ssResuming,
  ssPausing,
  ssPaused,
  ssFailed,               ///< set by the supervisor for its sub-services
  ssErrorRetrievingState, ///< set by the supervisor at the start of a watch run
};
constexpr int ServiceStateCount = ssErrorRetrievingState + 1;

/// Display text: "NotInstalled", "Stopped", ... "Failed", "Error".
const char* StateText(TServiceState state);
/// Service manager current-state code 1..7 to the state of the same number;
/// anything else is ssNotInstalled.
TServiceState StateFromScm(std::uint32_t currentState);

}  // namespace norv
