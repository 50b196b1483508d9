// The service action against a real Windows service: a copy of norvsvc
// registered with the service control manager (Wine's in CI) under a name of
// its own, started, watched and stopped through actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/utf8_path.h"
#include "common/fake_service_manager.h"
#include "common/installed_service.h"
#include "execution/actions.h"
#include "execution_fixture.h"
#include "platform/exe_info.h"
#include "platform/os_family.h"
#include "platform/service_controller.h"

namespace norv {
namespace {

using test::TExecSupervisor;
using test::TRecordingService;
using test::TTempFolder;

TEST(ServiceActionTest, StartsWatchesAndStopsAnotherService) {
  if (RunningOsFamily() != TOsFamily::Windows)
    GTEST_SKIP() << "acts on a Windows service through the service control manager";
  TTempFolder folder;
  const std::string exe = folder.File("norvsvc.exe");
  std::filesystem::copy_file(Utf8ToPath(ExeFolder() + "norvsvc.exe"), Utf8ToPath(exe));
  test::TServiceUninstaller guard(test::UniqueServiceName("action"));  // goes first: stops what uses `folder`
  const std::string& name = guard.Name();
  ASSERT_EQ(TServiceController::Install(name, name, "", false, exe, "", "", ""), ssStopped);

  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("svc");
  s.Start = {"service:" + name};
  s.Stop = {"service:" + name};
  DoStart(sup, s);
  EXPECT_TRUE(s.State == ssStarting || s.State == ssRunning) << StateText(s.State);
  EXPECT_EQ(sup.Message(s), "Windows Service \"" + name + "\"");
  ASSERT_EQ(test::AwaitServiceState(name, ssRunning, 60000), ssRunning);

  sup.DoWatch(s, "service:" + name);
  EXPECT_TRUE(s.WatchFailuresCopy().empty());
  EXPECT_EQ(s.State, ssRunning);
  sup.DoWatch(s, "service:" + name + "=1");
  EXPECT_EQ(s.WatchFailuresCopy(), (std::vector<std::string>{"Service returned 4 but expected 1"}));

  EXPECT_TRUE(DoStop(sup, s));
  ASSERT_EQ(test::AwaitServiceState(name, ssStopped, 60000), ssStopped);
  sup.DoWatch(s, "service:" + name + "=1");
  EXPECT_EQ(s.WatchFailuresCopy().size(), 1u) << "a stopped service passes a watch that expects it stopped";
  EXPECT_EQ(s.State, ssStopped);
}

// systemd: start and stop ask for the job and return at once, as the Windows
// calls do; waiting for the other unit would hold up the level, and a unit
// ordered after ours would wait for us while we wait for it.
TEST(ServiceActionTest, SystemdJobsAreQueuedWithoutWaiting) {
  if (!test::TFakeServiceManager::Available()) GTEST_SKIP() << "systemd units";
  TTempFolder folder;
  test::TFakeServiceManager manager(folder.File("systemd/"));
  manager.UseInThisProcess();
  test::WriteFile(manager.UnitFolder() + "db.service", "[Service]\n");

  TTempFolder work;
  TExecSupervisor sup(work);
  TRecordingService& s = sup.Add("svc");
  s.Start = {"service:db"};
  s.Stop = {"service:db"};
  DoStart(sup, s);
  EXPECT_TRUE(DoStop(sup, s));
  std::vector<std::string> jobs;
  for (const std::string& call : manager.Calls())
    if (!call.starts_with("show ")) jobs.push_back(call);
  EXPECT_EQ(jobs, (std::vector<std::string>{"start --no-block --no-ask-password -- db.service",
                                            "stop --no-block --no-ask-password -- db.service"}));
}

}  // namespace
}  // namespace norv
