#include "platform/lookup_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace norv {
namespace {

// A resolver that hangs until released.
struct THangingResolver {
  std::mutex Lock;
  std::condition_variable Released;
  bool Free = false;
  void Hang() {
    std::unique_lock<std::mutex> g(Lock);
    Released.wait_for(g, std::chrono::minutes(2), [this] { return Free; });
  }
  void Release() {
    std::lock_guard<std::mutex> g(Lock);
    Free = true;
    Released.notify_all();
  }
};

bool WaitUntilNoneInFlight(const TLookupThreads& threads) {
  for (int i = 0; i < 3000 && threads.InFlight() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return threads.InFlight() == 0;
}

// Lookups that never end cannot pile up threads: past the bound, a lookup is
// refused at once; once the resolver answers, lookups start again.
TEST(LookupThreadsTest, HangingLookupsAreBoundedAndRefusedBeyond) {
  THangingResolver resolver;
  TLookupThreads threads(3);
  int started = 0;
  for (int i = 0; i < 10; ++i)
    if (threads.Start([&resolver] { resolver.Hang(); })) ++started;
  EXPECT_EQ(started, 3);
  EXPECT_EQ(threads.InFlight(), 3);
  resolver.Release();
  ASSERT_TRUE(WaitUntilNoneInFlight(threads));
  bool ran = false;
  ASSERT_TRUE(threads.Start([&ran] { ran = true; }));
  ASSERT_TRUE(WaitUntilNoneInFlight(threads));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace norv
