// The pause of the keep-alive runner before it relaunches a program that ran
// shorter than its stable time: it grows with how long the failures have
// lasted. Pure functions, so the table is tested without waiting.
#pragma once

#include <cstdint>
#include <string>

namespace norv {

/// The pause in seconds for a short run that ended at `nowMs` (monotonic
/// milliseconds). `firstFailureMs` is when the current series of short runs
/// began; 0 starts a series here (pause 2 s). Later failures pause by the
/// whole minutes since the series began: under 1 → 2 s, 1–4 → 15 s, 5–9 →
/// 30 s, 10–29 → 60 s, 30–59 → 120 s, 60 or more → 240 s.
std::int32_t RetryPauseSeconds(std::uint64_t nowMs, std::uint64_t& firstFailureMs);

/// The wait in milliseconds: pause × 1000 plus `randomTenths` × 100, where
/// `randomTenths` is drawn from 0 to pause − 1 so that runners that failed
/// together do not retry in step.
std::uint32_t RetryWaitMs(std::int32_t pauseSeconds, std::int32_t randomTenths);

/// A wait as the log shows it: "2.1 s".
std::string DurationText(std::uint32_t ms);

}  // namespace norv
