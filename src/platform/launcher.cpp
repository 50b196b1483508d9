// The launcher's entry points, the same on both platforms: each fills one
// launch for the platform's LaunchProgram.
#include "platform/launcher.h"

#include "base/thread_text.h"
#include "platform/launch_args.h"

namespace norv {

namespace {

// Per thread: each launch runs entirely in its caller's thread. The texts
// are short ("ended by exception 0xC0000005").
thread_local TThreadText<127> tLastLaunchEnd;

}  // namespace

void NoteLaunchEnd(std::string text) { tLastLaunchEnd.Assign(text); }

std::string LastLaunchEndText() { return std::string(tLastLaunchEnd.View()); }

int RunCommand(const std::string& cmd, bool wait, const std::string& env, TRunFlags flags,
               const TRunOptions& options) {
  static const std::string noWorkDir;
  TRunOptions accountOnly;
  accountOnly.Account = options.Account;
  return LaunchProgram({cmd, wait, nullptr, InfiniteWaitMs, nullptr, env, noWorkDir, flags, accountOnly});
}

std::string RunAndCapture(const std::string& cmd, int* exitCode, const TProcessOutputEvent& onOutput,
                          std::uint32_t waitLimitMs, bool keepOutput, const std::string& env,
                          const std::string& workDir, TRunFlags flags, const TRunOptions& options) {
  std::string captured;
  tLastLaunchEnd.Clear();
  int result = LaunchProgram(
      {cmd, true, &onOutput, waitLimitMs, keepOutput ? &captured : nullptr, env, workDir, flags, options});
  if (exitCode) *exitCode = result;
  return captured;
}

}  // namespace norv
