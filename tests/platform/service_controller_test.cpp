#include <gtest/gtest.h>

#include "platform/service_controller.h"
#include "platform/system_info.h"

namespace norv {
namespace {

TEST(ServiceControllerTest, MissingServiceAnswersNotInstalled) {
  auto service = TServiceController::OpenExisting("", "", "norv-test-no-such-service", SERVICE_ALL_ACCESS_RIGHTS);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetState(), ssNotInstalled);
  EXPECT_EQ(LastOsError(), ServiceDoesNotExistError);
  EXPECT_FALSE(service->Start({}));
  EXPECT_EQ(LastOsError(), ServiceDoesNotExistError);
  EXPECT_FALSE(service->Stop());
  EXPECT_FALSE(service->Delete());
}

}  // namespace
}  // namespace norv
