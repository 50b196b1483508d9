#include "platform/lookup_threads.h"

#include <system_error>
#include <thread>

namespace norv {

bool TLookupThreads::Start(std::function<void()> lookup) {
  if (InFlight_.fetch_add(1) >= Max_) {
    InFlight_.fetch_sub(1);
    return false;
  }
  try {
    // Detached on purpose: the caller may stop waiting; the thread only
    // touches what `lookup` shares with it and this counter, which lives as
    // long as the program (callers keep it in a static).
    std::thread([this, lookup = std::move(lookup)] {
      struct TLeave {
        std::atomic<int>& Count;
        ~TLeave() { Count.fetch_sub(1); }
      } leave{InFlight_};
      lookup();
    }).detach();
  } catch (const std::system_error&) {
    InFlight_.fetch_sub(1);
    return false;
  }
  return true;
}

}  // namespace norv
