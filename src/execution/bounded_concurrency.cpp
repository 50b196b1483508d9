#include "execution/bounded_concurrency.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace norv {

void ForEachConcurrently(std::size_t count, std::size_t maxThreads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  // Each thread takes the next index until none is left, so a slow job holds
  // back only its own thread.
  auto drain = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  const std::size_t wanted = std::min(count, std::max<std::size_t>(maxThreads, 1));
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  for (std::size_t t = 0; t < wanted; ++t) {
    try {
      threads.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // no thread left to be had: those we have do the rest
    }
  }
  if (threads.empty()) drain();
  for (std::thread& t : threads) t.join();
}

}  // namespace norv
