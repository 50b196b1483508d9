#include <gtest/gtest.h>

#include "launcher/child_program.h"
#include "platform/launcher.h"
#include "platform/process_stop.h"

namespace norv::test {
namespace {

// Runs norvchild as a supervisor of its own that starts one child; kills it
// (grace 0) once `stopAfter` was printed and returns the child's id.
TProcessId RunSupervisorAndKillIt(const std::string& mode, const std::string& pidFile, const char* stopAfter) {
  std::atomic<std::int32_t> noGrace{0};
  TRunOptions options;
  options.SoftStopTimeoutSeconds = &noGrace;
  TRecorder recorder;
  recorder.StopWhen = [&](const TRecorder& r) { return r.Saw(stopAfter); };
  int code = 0;
  RunAndCapture(Child("supervisor \"" + pidFile + "\" 60000 " + mode), &code, recorder.Event(), 60000, false, "", "",
                0, options);
  std::string child = recorder.ValueOf("child");
  if (child.empty() || child == "none") {
    ADD_FAILURE() << "no child reported: " << recorder.Output << " exit " << code;
    return 0;
  }
  return static_cast<TProcessId>(std::stoul(child));
}

TEST(SupervisorJob, AKilledSupervisorLeavesNoLaunchedProgramBehind) {
  TTempFolder temp;
  TProcessId child = RunSupervisorAndKillIt("", temp.File("child.pid"), "child=");
  ASSERT_NE(child, 0u);
  EXPECT_TRUE(WaitForProcessEnd(child, 20));
}

TEST(SupervisorJob, WithoutTheJobTheProgramOutlivesItsSupervisor) {
  TTempFolder temp;
  TProcessId child = RunSupervisorAndKillIt("nojob", temp.File("child.pid"), "child=");
  ASSERT_NE(child, 0u);
  EXPECT_FALSE(WaitForProcessEnd(child, 1));
  EXPECT_TRUE(QuitProcess(child, 20));
}

TEST(SupervisorJob, ClosingTheJobEndsItsPrograms) {
  TTempFolder temp;
  TProcessId child = RunSupervisorAndKillIt("close", temp.File("child.pid"), "closed");
  ASSERT_NE(child, 0u);
  EXPECT_TRUE(WaitForProcessEnd(child, 20));
}

}  // namespace
}  // namespace norv::test
