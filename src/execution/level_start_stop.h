// The steps of the level-ordered start and stop that a reload repeats for
// the sub-services it changes.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

namespace norv {

class TSupervisor;
class TSubService;

/// Enabled, of `level`, not running yet, and for this operating system.
bool ShouldStart(const TSubService& service, std::int32_t level);

/// Runs DoStart for each of `members` (all of `level`) that ShouldStart, in
/// order, then waits for the level as at start (StartTimeoutSec, then
/// StartDelayMS). False when AbortStart cut it short. Raises what DoStart
/// raises, unless `onStartFailure` is given: it then gets each DoStart
/// failure and the other members still start. Raises "StartServices timeout
/// waiting for %".
using TStartFailure = std::function<void(TSubService& service, const std::exception& error)>;
bool StartLevel(TSupervisor& supervisor, std::int32_t level, const std::vector<TSubService*>& members,
                const TStartFailure& onStartFailure = {});

/// Stops `members` (one level) side by side, each by DoStop with its own
/// stop list and grace period; returns when all are done.
void StopLevel(TSupervisor& supervisor, const std::vector<TSubService*>& members);

}  // namespace norv
