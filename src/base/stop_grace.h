// How long an ordered stop may still take: levels stop one after the other,
// the sub-services of one level side by side, each within its grace period.
// The service host tells the service manager this much, so that it waits.
#pragma once

#include <cstdint>
#include <vector>

namespace norv {

/// One sub-service's part in an ordered stop: its level and its grace
/// period (StopRunAbortTimeoutSec) in seconds.
struct TLevelGrace {
  std::int32_t Level = 0;
  std::int32_t Seconds = 0;
};

/// What the stop may still take once the levels above `level` are done, in
/// milliseconds: over every level up to `level` (the ones still to stop),
/// the longest grace period among its sub-services, summed. A negative
/// period counts as none; the sum stops short of 0xFFFFFFFF (no limit).
std::uint32_t RemainingStopMs(const std::vector<TLevelGrace>& graces, std::int32_t level);
/// RemainingStopMs of every level.
std::uint32_t WholeStopMs(const std::vector<TLevelGrace>& graces);

/// The wait hint a service manager is given during the stop: what
/// RemainingStopMs said `elapsedMs` ago less the time gone since, and
/// `marginMs` for what the grace periods do not cover (stop lists, the
/// state files). Never 0, never 0xFFFFFFFF.
std::uint32_t StopWaitHintMs(std::uint32_t remainingMs, std::uint64_t elapsedMs, std::uint32_t marginMs);

}  // namespace norv
