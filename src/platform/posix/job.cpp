// Kill-on-close jobs on Linux. The supervisor-wide job is this process's
// kill-on-exit set-up (see child_processes.h); any other job is a list of
// launched processes whose groups it ends when closed.
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "platform/launcher.h"
#include "base/log.h"
#include "platform/posix/child_processes.h"

namespace norv {

namespace {

struct TLinuxJob {
  bool Supervisor = false;
  std::vector<pid_t> Members;
};

}  // namespace

void TJobHandle::Close() {
  auto* job = static_cast<TLinuxJob*>(Native_);
  Native_ = nullptr;
  if (!job) return;
  if (job->Supervisor) posix::EndSupervisorJob();
  for (pid_t pid : job->Members) {
    if (getpgid(pid) == pid && pid != getpgrp())
      killpg(pid, SIGKILL);
    else
      kill(pid, SIGKILL);
  }
  delete job;
}

TJobHandle CreateKillOnCloseJob(TProcessId pid, std::string_view context, bool silentBreakaway) {
  (void)silentBreakaway;  // nothing joins a Linux job by inheritance: there is nothing to break away from
  PlatformLogF(llTrace, "%: kill-on-close job for process %", context, pid);
  return TJobHandle(new TLinuxJob);
}

bool AssignToJob(const TJobHandle& job, TProcessId pid, std::string_view context) {
  auto* linuxJob = static_cast<TLinuxJob*>(job.Native());
  if (!linuxJob || static_cast<pid_t>(pid) <= 0) {
    PlatformLogF(llLastError, "%: AssignToJob", context);
    return false;
  }
  if (static_cast<pid_t>(pid) != getpid()) {
    linuxJob->Members.push_back(static_cast<pid_t>(pid));
  } else if (!linuxJob->Supervisor) {
    linuxJob->Supervisor = true;
    if (!posix::StartSupervisorJob())
      PlatformLogF(llLastError, "%: AssignToJob: no child subreaper, orphans are not ended", context);
  }
  PlatformLogF(llTrace, "%: AssignToJob success", context);
  return true;
}

}  // namespace norv
