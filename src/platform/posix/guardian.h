// The guardian of the supervisor-wide job (Linux, launcher-internal).
//
// The job has to end every descendant of the supervisor when the supervisor
// dies, however it dies. The parent-death signal reaches only our direct
// children, and once we are gone their own children are re-parented to init,
// where nothing tells them from anybody else's. So the job forks a small
// process that outlives us: the guardian. It holds one end of a socket pair
// whose other end only we hold, and a pidfd of every process it is told of:
// - each program launched while the job is on tells it about itself before it
//   execs (the launched child still holds our end then, so that a supervisor
//   killed in the middle of a launch cannot hide the new program from it);
// - each orphan that comes back to us as child subreaper is told by our looks
//   for orphans: at every end of a process of ours, every five seconds while
//   one of ours has children of its own, every half minute otherwise.
// While it guards, launched programs get no parent-death signal, so that their
// trees are whole when it acts. When the socket ends without a dismissal (we
// died, or exec'd), it stops with SIGSTOP every process it holds, every
// process below them and every process in the group of a held group leader
// that is still alive (a living leader keeps its group id from reuse), until
// no new one appears, then kills them all with SIGKILL, by pidfd (never by a
// bare pid number that could have been reused), and ends. A normal end of the
// job kills what it holds itself and then dismisses the guardian, which ends
// without touching anything.
//
// What escapes:
// - a process that left its program's process group on purpose (setsid or
//   setpgid, as a daemon's double fork does) and whose parent ended less than
//   one look for orphans before we were killed (five seconds; up to half a
//   minute when its program had no children at our last check, made two
//   seconds after each launch or end): it is then neither below a held
//   process nor in a held group (after the look it is held itself);
// - a descendant that runs as another user (a set-user-ID program) that our
//   user may not signal;
// - everything, when the guardian itself is killed with us or cannot start;
//   when it cannot start (no fork, a kernel without pidfds), launched programs
//   get the parent-death signal as before, which ends them but not their
//   children;
// - more than 65536 processes held at once (the rest are not held).
//
// Thread contract: StartGuardian and DismissGuardian are called under the
// caller's lock of the job; TellGuardian may be called from any thread and
// from a launched child before exec.
#pragma once

#include <sys/types.h>

namespace norv::posix {

/// Forks the guardian. Returns its process id and sets `fd` to our end of the
/// socket pair (close-on-exec); -1 when it cannot be started.
pid_t StartGuardian(int& fd);

/// Tells the guardian to hold the process `pid`, whose pidfd is `pidFd`.
/// `flags` are added to sendmsg's (MSG_DONTWAIT not to wait for room). Makes
/// raw system calls only: a launched child calls it in our memory. Returns
/// sendmsg's result.
long TellGuardian(int fd, pid_t pid, int pidFd, int flags);

/// Asks the guardian to end without ending anything, closes `fd` and reaps
/// it (waiting at most two seconds).
void DismissGuardian(pid_t pid, int fd);

}  // namespace norv::posix
