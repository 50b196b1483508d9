// Deadlines of a launch's waits, on the monotonic clock: none, a fixed limit,
// or the grace period of a stop, whose length is read again at every check so
// that a grace period lowered meanwhile (to 0: end at once) takes effect.
// Used by the launchers of both platforms; one thread per object.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace norv {

class TWaitDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  /// Never passes.
  static TWaitDeadline None() { return TWaitDeadline(); }
  /// Passes `ms` from now; InfiniteWaitMs (0xFFFFFFFF) never passes.
  static TWaitDeadline After(std::uint32_t ms);
  /// Passes the grace period of the launch (SoftStopGraceSeconds(own)) after now.
  static TWaitDeadline Grace(const std::atomic<std::int32_t>* own);

  bool Passed() const { return RemainingMs(1) == 0; }
  bool Never() const { return Kind_ == TKind::None; }
  /// Milliseconds left, at most `cap`; 0 once passed.
  std::uint32_t RemainingMs(std::uint32_t cap) const { return Kind_ == TKind::None ? cap : RemainingOfLimit(cap); }

 private:
  std::uint32_t RemainingOfLimit(std::uint32_t cap) const;

  enum class TKind { None, Fixed, Grace };
  TKind Kind_ = TKind::None;
  Clock::time_point Start_{};
  std::chrono::milliseconds Length_{0};
  const std::atomic<std::int32_t>* OwnGrace_ = nullptr;
};

/// When an idle launch's next empty-text call is due: the latest whole second
/// of the monotonic clock within `idleMs` after `now` (so that idle launches
/// wake together), or the end of that interval when it holds no whole
/// second; never for InfiniteWaitMs.
std::chrono::steady_clock::time_point NextEmptyCallAfter(std::chrono::steady_clock::time_point now,
                                                         std::uint32_t idleMs);

}  // namespace norv
