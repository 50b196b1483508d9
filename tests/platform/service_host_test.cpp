/*
 * Checks that only one service host object can exist at a time, and that running its dispatcher
 * outside the service manager fails and records the error code.
 */
#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "platform/service_host.h"
#include "platform/system_info.h"

namespace norv {
namespace {

TEST(ServiceHostTest, OnlyOneHostAtATime) {
  {
    TServiceSingle first("norv-test", "Norv test");
    EXPECT_EQ(first.ServiceName(), "norv-test");
    try {
      TServiceSingle second("norv-test-2", "Norv test 2");
      FAIL() << "a second host was created";
    } catch (const EOSException& e) {
      EXPECT_EQ(e.Message(), "Only one TServiceSingle is allowed at a time");
    }
  }
  // The first host's scope has ended, so creating a new host must succeed: the one-host limit is
  // released when a host is destroyed.
  EXPECT_NO_THROW(TServiceSingle("norv-test", "Norv test"));
}

TEST(ServiceHostTest, DispatcherOutsideTheServiceManagerFailsWith1063) {
  TServiceSingle host("norv-test", "Norv test");
  SetLastOsError(0);
  // The dispatcher reports failure by returning false and leaves its reason in the thread's last
  // OS error, which was cleared first so the check cannot pass on an earlier value.
  EXPECT_FALSE(host.RunServiceDispatcher());
  EXPECT_EQ(LastOsError(), FailedServiceControllerConnect);
}

}  // namespace
}  // namespace norv
