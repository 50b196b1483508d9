// The children of this process (Linux, launcher-internal): one long-lived
// thread starts every program (child_exec.h), so that PR_SET_PDEATHSIG (which
// fires when the creating *thread* ends) fires only when this process dies. It also
// keeps the register of children whose exit status a launch will collect, reaps
// children handed over to it, and, while the supervisor-wide job is on, reaps
// the orphans that come back to this process as their subreaper. It wakes for
// a launch, for the end of a process it waits for (by pidfd), and for the
// looks for orphans the job needs (guardian.h); idle, it sleeps.
//
// Thread contract: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/run_account.h"

namespace norv::posix {

struct TSpawnRequest {
  std::string Program;            ///< path to exec (already searched on PATH)
  std::vector<std::string> Args;  ///< argv, program name first
  bool ReplaceEnv = false;        ///< false: the child inherits our environment (InheritedEnvironmentEntry)
  std::vector<std::string> Env;   ///< the child's environment when ReplaceEnv
  std::string WorkDir;            ///< "" keeps ours
  int StdIn = -1, StdOut = -1, StdErr = -1;  ///< -1: inherit ours
  bool OwnGroup = false;          ///< setpgid(0, 0) in the child
  bool OwnJob = false;            ///< the launch ends the child's group itself (rfCloseChildrenJob)
  const TRunAccount* Account = nullptr;  ///< groups, group and user the child takes; null: ours
};

/// False for an entry of our own environment that no program may inherit:
/// NOTIFY_SOCKET, the service manager's socket, through which a program
/// that knows it would report as if it were the supervisor.
bool InheritedEnvironmentEntry(const char* entry);

struct TSpawnResult {
  pid_t Pid = -1;
  int PidFd = -1;  ///< a pidfd for poll(), -1 when the kernel has none
  int Error = 0;   ///< errno of a failed clone, chdir or exec; 0 on success
};

/// Starts the program; on success the child is registered as owned: only its
/// launch reaps it (ReapChild) unless it is handed over (ReapChildLater). An
/// exec failure is reported here, synchronously.
TSpawnResult SpawnChild(const TSpawnRequest& request);

enum class TChildState { Running, Ended, Unknown };
/// Whether an owned child has ended, without reaping it. Ended: `exitCode` is
/// its exit code, or 128+N when signal N ended it. Unknown: `error` is set.
TChildState PeekChild(pid_t pid, int& exitCode, int& error);
/// The signal that ended child `pid`, which has ended and is not reaped yet;
/// 0 when it exited by itself or nothing is known.
int EndingSignal(pid_t pid);
/// Reaps an owned child that has ended and forgets it.
void ReapChild(pid_t pid);
/// Leaves an owned child, running or not, to be reaped in the background.
void ReapChildLater(pid_t pid);

/// Turns the supervisor-wide job on: this process becomes a child subreaper
/// and orphans are reaped; the job's guardian (guardian.h) is started and
/// told about every later child and adopted orphan, so that all their
/// descendants end when this process dies. Without a guardian later children
/// get PR_SET_PDEATHSIG (SIGKILL). False when the subreaper cannot be set.
bool StartSupervisorJob();
/// Kills what it holds: the process groups of the children launched while it
/// was on (but for rfCloseChildrenJob ones, which their launches end) and
/// every adopted orphan, then dismisses the guardian. It stays on for this
/// process's remaining life, as a Windows process stays in its job (later
/// children get the death signal, until a new start brings a new guardian).
void EndSupervisorJob();

/// /dev/null opened once for reading and writing (close-on-exec); -1 if absent.
int NullDevice();

}  // namespace norv::posix
