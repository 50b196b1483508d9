/*
 * Checks that the wake event behaves as an auto-reset flag: signals sent before a wait merge into
 * one, Reset drops a pending signal, and a signal from another thread ends an infinite wait.
 */
#include "platform/wake_event.h"

#include <gtest/gtest.h>

#include <thread>

namespace norv {
namespace {

TEST(WakeEvent, ASignalIsConsumedByOneWait) {
  TWakeEvent wake;
  EXPECT_FALSE(wake.Wait(0));
  wake.Signal();
  wake.Signal();
  EXPECT_TRUE(wake.Wait(0));
  EXPECT_FALSE(wake.Wait(10)) << "two signals before a wait count as one";
  wake.Signal();
  wake.Reset();
  EXPECT_FALSE(wake.Wait(0));
}

TEST(WakeEvent, ASignalFromAnotherThreadEndsAWait) {
  TWakeEvent wake;
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wake.Signal();
  });
  EXPECT_TRUE(wake.Wait(InfiniteWaitMs));
  signaller.join();
}

}  // namespace
}  // namespace norv
