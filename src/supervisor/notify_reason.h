// TDoNotify: why a sub-service sends a notification.
#pragma once

#include <cstdint>
#include <string_view>

namespace norv {

enum TDoNotify : std::uint8_t {
  doNothing,  ///< never sent
  doExitNoRetry,
  doExitRetry,
  doExitRecover,
  doWatchFailed,
  doStartFailed,  ///< an optional sub-service (StartFailure continue) did not start
};

/// "Nothing", "ExitNoRetry", "ExitRetry", "ExitRecover", "WatchFailed",
/// "StartFailed".
std::string_view NotifyReasonText(TDoNotify reason);

}  // namespace norv
