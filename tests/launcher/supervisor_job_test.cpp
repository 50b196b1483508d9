#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "launcher/child_program.h"
#include "platform/launcher.h"
#include "platform/os_family.h"
#include "platform/process_stop.h"

namespace norv::test {
namespace {

bool OnLinux() { return RunningOsFamily() == TOsFamily::Linux; }

// Whether the process has the job's guardian among its children (Linux only:
// the guardian keeps the descendants' lifetime tied to the supervisor's).
bool HasGuardian(TProcessId pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return false;
  for (const auto& task : tasks) {
    std::ifstream children(task.path() / "children");
    for (long child; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "norvsvc-guard") return true;
    }
  }
  return false;
}

struct TKilledSupervisor {
  TRecorder Recorder;
  bool HadGuardian = false;  ///< when it was killed
  /// Runs once the awaited line came, before the kill.
  std::function<void(const TRecorder&)> BeforeKill;
};

// Runs norvchild as a supervisor of its own (`args`); kills it (SIGKILL on
// Linux: no grace) once `stopAfter` was printed.
void RunSupervisorAndKillIt(const std::string& args, const char* stopAfter, TKilledSupervisor& run) {
  std::atomic<std::int32_t> noGrace{0};
  TRunOptions options;
  options.SoftStopTimeoutSeconds = &noGrace;
  bool looked = false;  // the launch calls once more after the kill
  run.Recorder.StopWhen = [&](const TRecorder& r) {
    if (!r.Saw(stopAfter)) return false;
    if (!looked) {
      if (run.BeforeKill) run.BeforeKill(r);
      run.HadGuardian = HasGuardian(r.Pids.front());
    }
    looked = true;
    return true;
  };
  int code = 0;
  RunAndCapture(Child(args), &code, run.Recorder.Event(), 60000, false, "", "", 0, options);
}

// Runs the 'supervisor' mode; returns its child's id.
TProcessId RunSupervisorAndKillIt(const std::string& mode, const std::string& pidFile, const char* stopAfter,
                                  bool* hadGuardian = nullptr) {
  TKilledSupervisor run;
  RunSupervisorAndKillIt("supervisor \"" + pidFile + "\" 60000 " + mode, stopAfter, run);
  if (hadGuardian) *hadGuardian = run.HadGuardian;
  std::string child = run.Recorder.ValueOf("child");
  if (child.empty() || child == "none") {
    ADD_FAILURE() << "no child reported: " << run.Recorder.Output;
    return 0;
  }
  return static_cast<TProcessId>(std::stoul(child));
}

TEST(SupervisorJob, AKilledSupervisorLeavesNoLaunchedProgramBehind) {
  TTempFolder temp;
  bool hadGuardian = false;
  TProcessId child = RunSupervisorAndKillIt("", temp.File("child.pid"), "child=", &hadGuardian);
  ASSERT_NE(child, 0u);
  EXPECT_TRUE(WaitForProcessEnd(child, 20));
  if (OnLinux()) {
    EXPECT_TRUE(hadGuardian);
  }
}

TEST(SupervisorJob, WithoutTheJobTheProgramOutlivesItsSupervisor) {
  TTempFolder temp;
  bool hadGuardian = true;
  TProcessId child = RunSupervisorAndKillIt("nojob", temp.File("child.pid"), "child=", &hadGuardian);
  ASSERT_NE(child, 0u);
  EXPECT_FALSE(WaitForProcessEnd(child, 1));
  EXPECT_TRUE(QuitProcess(child, 20));
  EXPECT_FALSE(hadGuardian);
}

TEST(SupervisorJob, ClosingTheJobEndsItsProgramsAndItsGuardian) {
  TTempFolder temp;
  bool hadGuardian = true;
  TProcessId child = RunSupervisorAndKillIt("close", temp.File("child.pid"), "closed", &hadGuardian);
  ASSERT_NE(child, 0u);
  EXPECT_TRUE(WaitForProcessEnd(child, 20));
  EXPECT_FALSE(hadGuardian);
}

// The family the supervisor's program leaves by default, through the shell
// as many services do: (a) one in the program's process group, (b) one
// double-forked, (c) one in a session of its own; leave.sh adds (d) one left
// behind by a program that has ended.
const char* const kFamilyScript =
    "\"$1\" pidfile \"${2}a.pid\" 60000 &\n"
    "( \"$1\" pidfile \"${2}b.pid\" 60000 & )\n"
    "setsid \"$1\" pidfile \"${2}c.pid\" 60000 &\n"
    "wait\n";

// A supervisor whose programs leave four kinds of descendants (a, b, c from
// `familyScript`, d from leave.sh); killed once all are there, after
// `beforeKill`. Returns kind -> process id.
std::map<std::string, TProcessId> RunFamilyAndKillSupervisor(const TTempFolder& temp, const std::string& mode,
                                                             bool& hadGuardian,
                                                             const std::string& familyScript = kFamilyScript,
                                                             std::function<void(const TRecorder&)> beforeKill = {}) {
  WriteFile(temp.File("family.sh"), familyScript);
  WriteFile(temp.File("leave.sh"), "\"$1\" pidfile \"${2}d.pid\" 60000 &\n");
  TKilledSupervisor run;
  run.BeforeKill = std::move(beforeKill);
  RunSupervisorAndKillIt("family \"" + temp.Path() + "\" 60000 " + mode, "ready", run);
  hadGuardian = run.HadGuardian;
  std::map<std::string, TProcessId> kinds;
  for (const char* kind : {"a", "b", "c", "d"}) {
    std::string pid = run.Recorder.ValueOf(kind);
    if (pid.empty() || pid == "none")
      ADD_FAILURE() << "kind " << kind << " not reported: " << run.Recorder.Output;
    else
      kinds[kind] = static_cast<TProcessId>(std::stoul(pid));
  }
  return kinds;
}

TEST(SupervisorJob, AKilledSupervisorLeavesNoDescendantBehind) {
  if (!OnLinux()) GTEST_SKIP() << "Windows jobs hold descendants by themselves";
  TTempFolder temp;
  bool hadGuardian = false;
  std::map<std::string, TProcessId> kinds = RunFamilyAndKillSupervisor(temp, "", hadGuardian);
  EXPECT_TRUE(hadGuardian);
  for (const auto& [kind, pid] : kinds) EXPECT_TRUE(WaitForProcessEnd(pid, 20)) << "kind " << kind << " survived";
}

// Orphans of a descendant deeper down come back to the supervisor without a
// word; while its program has children, the supervisor looks for them every
// few seconds. (b) leaves the program's group and is orphaned a while after
// the start; the kill comes well after the next look.
TEST(SupervisorJob, ALateOrphanOutOfItsProgramsGroupEndsWithAKilledSupervisor) {
  if (!OnLinux()) GTEST_SKIP() << "Windows jobs hold descendants by themselves";
  TTempFolder temp;
  bool hadGuardian = false;
  std::map<std::string, TProcessId> kinds = RunFamilyAndKillSupervisor(
      temp, "", hadGuardian,
      "\"$1\" pidfile \"${2}a.pid\" 60000 &\n"
      "sleep 3\n"
      "( setsid \"$1\" pidfile \"${2}b.pid\" 60000 & )\n"
      "sleep 12\n"
      "\"$1\" pidfile \"${2}c.pid\" 60000 &\n"
      "wait\n");
  EXPECT_TRUE(hadGuardian);
  for (const auto& [kind, pid] : kinds) EXPECT_TRUE(WaitForProcessEnd(pid, 20)) << "kind " << kind << " survived";
}

// Whether the process is gone from the process table, not even a zombie,
// within `seconds`.
bool AwaitReaped(TProcessId pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::filesystem::exists("/proc/" + std::to_string(pid) + "/stat")) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// An orphan the supervisor adopted is reaped when it ends, not at the next
// look for orphans (half a minute away when nothing else happens).
TEST(SupervisorJob, AnAdoptedOrphanIsReapedWhenItEnds) {
  if (!OnLinux()) GTEST_SKIP() << "zombies and /proc are for Linux";
  TTempFolder temp;
  bool hadGuardian = false;
  bool reaped = false;
  RunFamilyAndKillSupervisor(temp, "", hadGuardian, kFamilyScript, [&](const TRecorder& r) {
    TProcessId orphan = static_cast<TProcessId>(std::stoul(r.ValueOf("d")));
    EXPECT_TRUE(QuitProcess(orphan, 20));
    reaped = AwaitReaped(orphan, 15);
  });
  EXPECT_TRUE(reaped);
}

TEST(SupervisorJob, WithoutTheJobDescendantsOutliveTheirSupervisor) {
  if (!OnLinux()) GTEST_SKIP() << "the shell scripts are for Linux";
  TTempFolder temp;
  bool hadGuardian = true;
  std::map<std::string, TProcessId> kinds = RunFamilyAndKillSupervisor(temp, "nojob", hadGuardian);
  EXPECT_FALSE(hadGuardian);
  for (const auto& [kind, pid] : kinds) {
    EXPECT_FALSE(WaitForProcessEnd(pid, 1)) << "kind " << kind << " ended";
    QuitProcess(pid, 20);
  }
}

}  // namespace
}  // namespace norv::test
