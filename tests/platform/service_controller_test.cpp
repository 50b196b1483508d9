#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "common/installed_service.h"
#include "common/test_support.h"
#include "platform/os_family.h"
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
  EXPECT_FALSE(service->Resume());
  EXPECT_FALSE(service->Delete());
  EXPECT_EQ(LastOsError(), ServiceDoesNotExistError);
}

// Against the real Windows service control manager (Wine's in CI).
class ScmServiceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunningOsFamily() != TOsFamily::Windows)
      GTEST_SKIP() << "registers services with the Windows service control manager";
  }
};

TEST_F(ScmServiceControllerTest, InstallRegistersOnceAndDeleteRemoves) {
  test::TServiceUninstaller guard(test::UniqueServiceName("install"));
  const std::string& name = guard.Name();
  const std::string exe = test::HelperProgram("norvchild");
  EXPECT_EQ(TServiceController::Install(name, "Norv test", "Installed by a test", false, exe, "a;b", "", ""),
            ssStopped);
  try {
    TServiceController::Install(name, "Norv test", "", false, exe, "", "", "");
    ADD_FAILURE() << "a second registration under the same name was accepted";
  } catch (const EService& e) {
    EXPECT_EQ(e.Message(), "TServiceController.CreateService: error [ERROR_SERVICE_EXISTS] (0x431)");
  }
  auto service = TServiceController::OpenExisting("", "", name, SERVICE_ALL_ACCESS_RIGHTS);
  EXPECT_EQ(service->GetState(), ssStopped);
  EXPECT_FALSE(service->Stop()) << "a stopped service takes no stop control";
  EXPECT_TRUE(service->Delete());
  EXPECT_FALSE(service->Delete()) << "the handle went with the deletion";
  EXPECT_EQ(test::AwaitServiceState(name, ssNotInstalled, 10000), ssNotInstalled);
}

}  // namespace
}  // namespace norv
