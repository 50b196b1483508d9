// Running many independent jobs side by side on a bounded number of threads:
// a level of two thousand sub-services must not start two thousand threads.
//
// Thread contract: `work` is called from several threads at once, once per
// index; the call returns when every call has returned.
#pragma once

#include <cstddef>
#include <functional>

namespace norv {

/// Threads a level stop uses at most. Most of them only wait for a program's
/// grace period to run out, so a level of a hundred still stops in one round.
constexpr std::size_t MaxStopThreads = 128;

/// Calls `work(i)` for every i below `count` on up to `maxThreads` new
/// threads at a time, and returns once all have returned. When the system
/// refuses further threads, the ones it gave take the rest; when it gives
/// none, the calling thread does all. `work` must not throw.
void ForEachConcurrently(std::size_t count, std::size_t maxThreads, const std::function<void(std::size_t)>& work);

}  // namespace norv
