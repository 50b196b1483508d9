/*
 * Maps how long a series of short runs has lasted to a relaunch pause, turns that pause plus
 * random tenths into a wait, and writes a wait as seconds with one decimal.
 */
#include "execution/retry_pause.h"

#include "base/text.h"

namespace norv {

std::int32_t RetryPauseSeconds(std::uint64_t nowMs, std::uint64_t& firstFailureMs) {
  if (firstFailureMs == 0) {
    // The clock never reads 0 in practice; 1 keeps "no series" distinct if it does.
    firstFailureMs = nowMs != 0 ? nowMs : 1;
    return 2;
  }
  std::uint64_t minutes = nowMs > firstFailureMs ? (nowMs - firstFailureMs) / 60000 : 0;
  if (minutes < 1) return 2;
  if (minutes < 5) return 15;
  if (minutes < 10) return 30;
  if (minutes < 30) return 60;
  if (minutes < 60) return 120;
  return 240;
}

std::uint32_t RetryWaitMs(std::int32_t pauseSeconds, std::int32_t randomTenths) {
  return static_cast<std::uint32_t>(pauseSeconds) * 1000u + static_cast<std::uint32_t>(randomTenths) * 100u;
}

// Example: 2150 ms gives 2 and 1, so "2.1 s"; hundredths are dropped.
std::string DurationText(std::uint32_t ms) { return Fmt("%.% s", ms / 1000, (ms % 1000) / 100); }

}  // namespace norv
