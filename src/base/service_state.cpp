/*
 * Maps states to display text and service manager codes to states, both by position in the enum's
 * declared order.
 */
#include "base/service_state.h"

namespace norv {

const char* StateText(TServiceState state) {
  static const char* const kTexts[ServiceStateCount] = {"NotInstalled", "Stopped", "Starting", "Stopping",
                                                        "Running",      "Resuming", "Pausing", "Paused",
                                                        "Failed",       "Error"};
  // A number past the table, which the byte-sized type allows, reads as NotInstalled.
  return state < ServiceStateCount ? kTexts[state] : "NotInstalled";
}

TServiceState StateFromScm(std::uint32_t currentState) {
  if (currentState >= 1 && currentState <= 7) return static_cast<TServiceState>(currentState);
  return ssNotInstalled;
}

}  // namespace norv
