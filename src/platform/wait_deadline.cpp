/*
 * Computes how much of a wait deadline remains and when an idle launch is next due. A fixed
 * deadline keeps its start and length. A grace deadline keeps only its start and the grace
 * counter, rereading SoftStopGraceSeconds at every check. Remaining time is clamped to 0 and to
 * the caller's cap.
 */
#include "platform/wait_deadline.h"

#include <algorithm>

#include "platform/process_stop.h"
#include "platform/wake_event.h"

namespace norv {

TWaitDeadline TWaitDeadline::After(std::uint32_t ms) {
  TWaitDeadline d;
  // InfiniteWaitMs yields the default None kind, which never passes.
  if (ms == InfiniteWaitMs) return d;
  d.Kind_ = TKind::Fixed;
  d.Start_ = Clock::now();
  d.Length_ = std::chrono::milliseconds(ms);
  return d;
}

TWaitDeadline TWaitDeadline::Grace(const std::atomic<std::int32_t>* own) {
  TWaitDeadline d;
  d.Kind_ = TKind::Grace;
  d.Start_ = Clock::now();
  d.OwnGrace_ = own;
  return d;
}

std::uint32_t TWaitDeadline::RemainingOfLimit(std::uint32_t cap) const {
  std::chrono::milliseconds length = Length_;
  // A negative grace counts as zero, so the deadline has passed at once.
  if (Kind_ == TKind::Grace)
    length = std::chrono::milliseconds(std::int64_t(std::max(SoftStopGraceSeconds(OwnGrace_), 0)) * 1000);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Start_ + length - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(left, cap));
}

std::chrono::steady_clock::time_point NextEmptyCallAfter(std::chrono::steady_clock::time_point now,
                                                         std::uint32_t idleMs) {
  using Clock = std::chrono::steady_clock;
  if (idleMs == InfiniteWaitMs) return Clock::time_point::max();
  Clock::time_point latest = now + std::chrono::milliseconds(idleMs);
  // With now at 10.3 s and idleMs 1500, latest is 11.8 s, which floors to 11 s; that is after now,
  // so 11 s is returned. With idleMs 500, latest is 10.8 s, which floors to 10 s; that is not
  // after now, so 10.8 s is returned.
  Clock::time_point aligned(std::chrono::floor<std::chrono::seconds>(latest.time_since_epoch()));
  return aligned > now ? aligned : latest;
}

}  // namespace norv
