// Threads for name lookups that the caller may give up waiting for: the
// system's lookup has no time limit of its own, so each runs on a detached
// thread of its own and ends when the resolver answers. A resolver that hangs
// would keep every such thread alive; the number alive at once is bounded,
// and a lookup past the bound is refused at once rather than started.
//
// Thread contract: any thread may call Start; `lookup` runs on a new thread
// and must touch nothing its caller may free (share its state by shared_ptr).
#pragma once

#include <atomic>
#include <functional>

namespace norv {

/// Lookup threads alive at once, over all callers, beyond which new lookups
/// are refused.
constexpr int MaxLookupsInFlight = 8;

class TLookupThreads {
 public:
  explicit TLookupThreads(int maxInFlight) : Max_(maxInFlight) {}
  TLookupThreads(const TLookupThreads&) = delete;
  TLookupThreads& operator=(const TLookupThreads&) = delete;

  /// Runs `lookup` on a detached thread when fewer than the maximum are
  /// alive; false, with nothing started, when the maximum are (or the system
  /// gives no thread).
  bool Start(std::function<void()> lookup);
  /// Lookup threads alive now.
  int InFlight() const { return InFlight_.load(); }
  int Max() const { return Max_; }

 private:
  const int Max_;
  std::atomic<int> InFlight_{0};
};

}  // namespace norv
