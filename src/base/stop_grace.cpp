/*
 * Sums per-level grace periods into stop durations and turns them into wait hints, capped below
 * 0xFFFFFFFF.
 */
#include "base/stop_grace.h"

#include <algorithm>
#include <limits>
#include <map>

namespace norv {
namespace {

constexpr std::uint64_t kLongestMs = std::numeric_limits<std::uint32_t>::max() - 1;

}  // namespace

std::uint32_t RemainingStopMs(const std::vector<TLevelGrace>& graces, std::int32_t level) {
  std::map<std::int32_t, std::int32_t> longest;  // level -> its longest grace period
  for (const TLevelGrace& grace : graces) {
    if (grace.Level > level) continue;
    // A new level starts at 0, so a negative period counts as none; with 10 s and 20 s on level 1,
    // 5 s on level 2 and 40 s on level 3, level 2 gives 20 + 5 = 25000 ms.
    std::int32_t& seconds = longest[grace.Level];
    seconds = std::max(seconds, grace.Seconds);
  }
  std::uint64_t ms = 0;
  for (const auto& entry : longest) ms += std::uint64_t(std::max(entry.second, 0)) * 1000;
  return static_cast<std::uint32_t>(std::min(ms, kLongestMs));
}

std::uint32_t WholeStopMs(const std::vector<TLevelGrace>& graces) {
  return RemainingStopMs(graces, std::numeric_limits<std::int32_t>::max());
}

std::uint32_t StopWaitHintMs(std::uint32_t remainingMs, std::uint64_t elapsedMs, std::uint32_t marginMs) {
  const std::uint64_t left = elapsedMs >= remainingMs ? 0 : remainingMs - elapsedMs;
  // The lower bound of 1 matters when nothing is left: 25000 ms said 30000 ms ago with no margin
  // gives 1, not 0.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(left + marginMs, 1, kLongestMs));
}

}  // namespace norv
