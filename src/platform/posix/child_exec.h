// Starting a program in a new process (Linux, launcher-internal) without
// copying this one: the child shares our memory (CLONE_VM) while the calling
// thread waits (CLONE_VFORK) until the child has exec'd the program or given
// up. A fork would copy the page tables of the whole supervisor for every
// launch, which made starting a hundred programs take seconds.
//
// Thread contract: any thread may call it; the calling thread is suspended
// while the child prepares and execs. The PR_SET_PDEATHSIG of the child hangs
// on the calling thread, as with fork.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The child runs in our memory, on our thread's storage, until it execs: it
// makes raw system calls only, so that no library state (locks, the
// sanitizers' bookkeeping of signals and descriptors) is touched on our
// behalf, and it is not instrumented itself.
#define NORV_IN_CHILD __attribute__((no_sanitize("address", "thread", "undefined")))

namespace norv::posix {

/// The account the child takes before exec, in the kernel's own types.
struct TChildAccount {
  uid_t Uid;
  gid_t Gid;
  const gid_t* Groups;
  std::size_t GroupCount;
};

/// What the child does before exec; every pointer stays valid during the call.
struct TChildExec {
  const char* Program;   ///< path to exec
  char* const* Argv;     ///< null-terminated
  char* const* Envp;     ///< null-terminated
  const char* WorkDir;   ///< null: keep ours
  int StdIn, StdOut, StdErr;  ///< -1: keep ours
  bool OwnGroup;         ///< setpgid(0, 0)
  bool DeathSignal;      ///< SIGKILL when the calling thread ends
  pid_t Parent;          ///< our process id, to notice that we died before the signal was armed
  int GuardianFd;        ///< -1, or the job's guardian, told about the child instead of the death signal (guardian.h)
  const TChildAccount* Account;  ///< null: keep ours
};

struct TChildExecResult {
  pid_t Pid = -1;  ///< the child, also when it could not exec (it has then exited, unreaped)
  int Error = 0;   ///< errno of a failed clone, chdir or exec; 0 once the program runs
};

/// Clones a child that resets every signal disposition to the default,
/// unblocks all signals, takes the account's groups, group and user when
/// given (before anything that a change of credentials would undo, such as
/// the death signal), takes its own process group when asked, tells the
/// guardian about itself or arms the death signal, places its standard handles, marks every other descriptor
/// close-on-exec, changes folder and execs. Returns once the exec happened or
/// failed.
TChildExecResult ExecChild(const TChildExec& request);

}  // namespace norv::posix
