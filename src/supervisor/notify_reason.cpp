/*
 * Maps a notification reason to its display name, falling back to "Nothing" for any value past
 * doStartFailed.
 */
#include "supervisor/notify_reason.h"

namespace norv {

std::string_view NotifyReasonText(TDoNotify reason) {
  static constexpr std::string_view names[] = {"Nothing", "ExitNoRetry", "ExitRetry", "ExitRecover",
                                               "WatchFailed", "StartFailed"};
  return reason <= doStartFailed ? names[reason] : names[doNothing];
}

}  // namespace norv
