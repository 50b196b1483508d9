/*
 * Checks that StateText gives each service state's display name and that StateFromScm maps SCM
 * codes 1 to 7 to states and every other code to ssNotInstalled.
 */
#include <gtest/gtest.h>

#include "base/service_state.h"

namespace norv {
namespace {

TEST(ServiceStateTest, TextsAreTheDisplayNames) {
  const char* expected[] = {"NotInstalled", "Stopped", "Starting", "Stopping", "Running",
                            "Resuming",     "Pausing", "Paused",   "Failed",   "Error"};
  // Relies on the enum values 0 to ServiceStateCount-1 following the order of the expected names.
  for (int i = 0; i < ServiceStateCount; ++i)
    EXPECT_STREQ(StateText(static_cast<TServiceState>(i)), expected[i]) << i;
}

TEST(ServiceStateTest, ScmCodesOutsideOneToSevenAreNotInstalled) {
  EXPECT_EQ(StateFromScm(0), ssNotInstalled);
  EXPECT_EQ(StateFromScm(8), ssNotInstalled);
  EXPECT_EQ(StateFromScm(0xFFFFFFFFu), ssNotInstalled);
  EXPECT_EQ(StateFromScm(1), ssStopped);
  EXPECT_EQ(StateFromScm(4), ssRunning);
  EXPECT_EQ(StateFromScm(7), ssPaused);
}

}  // namespace
}  // namespace norv
