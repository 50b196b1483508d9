// The wait of a launch on Linux: one poll on the program (pidfd), the output
// pipe and the caller's wake-up event. Output is read in large reads and
// handed to the callback in slices of at most 4096 bytes; the empty-text call
// follows each wake-up, each read that emptied the pipe, and each whole second
// of the monotonic clock, which every launch shares, so that a hundred idle
// launches wake together rather than one after another.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "winsys/posix/child_processes.h"
#include "winsys/posix/waiting_launch.h"

namespace norv::posix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kEmptyCallEvery = std::chrono::seconds(1);  // the callback hears from us at least this often
constexpr std::uint32_t kPeekWithoutPidFdMs = 50;         // old kernels: no pidfd to wait on
constexpr std::size_t kChunkBytes = 4096;                  // the most one call gets
constexpr std::size_t kFirstReadBytes = 16 * 1024;        // what one read takes at first
constexpr std::size_t kReadBytes = 256 * 1024;            // ... and once a read filled that
constexpr std::size_t kBatchBytes = 1024 * 1024;          // the most read before looking at the rest again
constexpr std::size_t kFinalDrainLimit = 1u << 20;        // a descendant that keeps writing cannot hold us
constexpr std::size_t kDefaultPipeBytes = 64 * 1024;
constexpr int kLargePipeBytes = 1024 * 1024;              // for a program that keeps the pipe full

// What a call's stop request does to the rest of the output already read.
enum class TAfterStop {
  Keep,  // the rest waits for the next look (the stop is acted on first)
  Pass,  // the rest is passed on all the same (the stop is moot)
  Drop,  // the rest is taken without being passed on (the final drain)
};

Clock::time_point NextWholeSecond(Clock::time_point now) {
  auto since = now.time_since_epoch();
  return Clock::time_point(std::chrono::floor<std::chrono::seconds>(since) + kEmptyCallEvery);
}

bool EmptyCall(TWaitingLaunch& l, Clock::time_point now) {
  l.NextEmptyCall = NextWholeSecond(now);
  return (*l.OnOutput)({}, static_cast<TProcessId>(l.Pid));
}

// Passes the pending output on, slice by slice; `stop` collects the calls'
// stop requests.
void PassPending(TWaitingLaunch& l, TAfterStop mode, bool& stop) {
  while (l.PendingAt < l.PendingEnd) {
    if (stop && mode == TAfterStop::Keep) return;
    std::size_t length = std::min(kChunkBytes, l.PendingEnd - l.PendingAt);
    std::string_view slice(l.Buffer.get() + l.PendingAt, length);
    l.PendingAt += length;
    if (!l.OnOutput || (stop && mode == TAfterStop::Drop)) continue;
    if ((*l.OnOutput)(slice, static_cast<TProcessId>(l.Pid))) stop = true;
  }
}

// A program that filled the pipe gets a larger one, so that it blocks less
// often; one that writes little keeps the small default, which counts less
// against the per-user pipe allowance.
void GrowPipe(TWaitingLaunch& l, std::size_t taken) {
  if (l.PipeGrown || l.ReadFd < 0 || taken < kDefaultPipeBytes) return;
  l.PipeGrown = true;
  fcntl(l.ReadFd, F_SETPIPE_SZ, kLargePipeBytes);  // refused beyond the system's limits: the default stays
}

// A program that writes little gets a small buffer, one that fills it a large
// one, so that a flood takes few reads.
void PrepareBuffer(TWaitingLaunch& l) {
  if (l.Buffer && !(l.BufferFilled && l.BufferSize < kReadBytes)) return;
  l.BufferSize = l.Buffer ? kReadBytes : kFirstReadBytes;
  l.Buffer = std::make_unique_for_overwrite<char[]>(l.BufferSize);
}

struct TReadOutcome {
  std::size_t Taken = 0;  // bytes read
  bool Emptied = false;   // the pipe was found empty (a short read, none waiting, or closed)
  bool Failed = false;    // a read failed (logged, result set)
};

// Reads what waits in the pipe, up to about `limit` bytes, into the capture
// and on to the callback. With TAfterStop::Keep it returns as soon as a call
// asked to stop.
TReadOutcome ReadOutput(TWaitingLaunch& l, TAfterStop mode, bool& stop, std::size_t limit) {
  TReadOutcome out;
  while (l.ReadFd >= 0 && out.Taken < limit) {
    PrepareBuffer(l);  // nothing is pending here: every read starts with an empty buffer
    ssize_t n = read(l.ReadFd, l.Buffer.get(), l.BufferSize);
    if (n > 0) {
      std::size_t got = static_cast<std::size_t>(n);
      out.Taken += got;
      if (l.Capture) l.Capture->append(l.Buffer.get(), got);
      l.PendingAt = 0;
      l.PendingEnd = got;
      PassPending(l, mode, stop);
      if (stop && mode == TAfterStop::Keep) break;
      if (got < l.BufferSize) {
        out.Emptied = true;  // a pipe hands over all it holds
        break;
      }
      l.BufferFilled = true;
    } else if (n == 0) {
      close(l.ReadFd);  // every writer is gone
      l.ReadFd = -1;
      out.Emptied = true;
    } else if (errno == EAGAIN) {
      out.Emptied = true;
      break;
    } else if (errno != EINTR) {
      int e = errno;
      LogRunError("read", e, static_cast<std::int64_t>(l.BufferSize));
      l.Result = -e;
      out.Failed = true;
      break;
    }
  }
  return out;
}

// How long the next poll may wait, as a timespec for ppoll: until the next
// empty-text call (to the nanosecond, so that launches wake at the same
// instant), the deadline, or the peek of a launch without pidfd.
timespec PollTimeout(const TWaitingLaunch& l, const TWaitDeadline& deadline, Clock::time_point now) {
  std::uint32_t capMs = l.PidFd < 0 ? kPeekWithoutPidFdMs : 1000;
  std::chrono::nanoseconds wait = std::chrono::milliseconds(deadline.RemainingMs(capMs));
  if (l.OnOutput) wait = std::min(wait, std::chrono::nanoseconds(l.NextEmptyCall - now));
  wait = std::max(wait, std::chrono::nanoseconds(0));
  auto seconds = std::chrono::floor<std::chrono::seconds>(wait);
  return timespec{static_cast<std::time_t>(seconds.count()), static_cast<long>((wait - seconds).count())};
}

void ConsumeWake(int fd) {
  std::uint64_t count;
  ssize_t ignored = read(fd, &count, sizeof count);
  (void)ignored;
}

}  // namespace

void AnnounceProcess(TWaitingLaunch& l) {
  if (l.OnOutput) EmptyCall(l, Clock::now());
}

TWaitEnd WaitForEnd(TWaitingLaunch& l, const TWaitDeadline& deadline, bool honourStop) {
  const TAfterStop mode = honourStop ? TAfterStop::Keep : TAfterStop::Pass;
  for (;;) {
    int code = 0, error = 0;
    if (l.PidFd < 0 && PeekChild(l.Pid, code, error) != TChildState::Running) return TWaitEnd::Ended;
    bool stop = false;
    PassPending(l, mode, stop);  // what an earlier stop request held back
    if (stop && honourStop) return TWaitEnd::Stop;
    if (deadline.Passed()) return TWaitEnd::Stop;
    Clock::time_point now = Clock::now();
    if (l.OnOutput && now >= l.NextEmptyCall && EmptyCall(l, now) && honourStop) return TWaitEnd::Stop;

    pollfd fds[3];
    int count = 0, pidAt = -1, readAt = -1, wakeAt = -1;
    if (l.PidFd >= 0) pidAt = count, fds[count++] = {l.PidFd, POLLIN, 0};
    if (l.ReadFd >= 0) readAt = count, fds[count++] = {l.ReadFd, POLLIN, 0};
    if (l.WakeFd >= 0) wakeAt = count, fds[count++] = {l.WakeFd, POLLIN, 0};
    timespec timeout = PollTimeout(l, deadline, now);
    int ready = ppoll(fds, static_cast<nfds_t>(count), &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      LogRunError("RedirectAndWait abort", e, l.Pid);
      l.Result = -e;
      return TWaitEnd::Failed;
    }
    if (ready == 0) continue;  // time for the empty-text call, or the deadline

    bool nothingWaits = false;
    if (readAt >= 0 && fds[readAt].revents && !(fds[readAt].revents & POLLIN)) {
      close(l.ReadFd);  // every writer is gone and nothing is left to read
      l.ReadFd = -1;
      nothingWaits = true;
    } else if (readAt >= 0 && fds[readAt].revents) {
      TReadOutcome out = ReadOutput(l, mode, stop, kBatchBytes);
      if (out.Failed) return TWaitEnd::Stop;
      GrowPipe(l, out.Taken);
      if (stop && honourStop) return TWaitEnd::Stop;
      nothingWaits = out.Emptied;
    }
    bool woken = wakeAt >= 0 && (fds[wakeAt].revents & POLLIN);
    if (woken) ConsumeWake(l.WakeFd);
    if (l.OnOutput && (woken || nothingWaits)) stop = EmptyCall(l, Clock::now()) || stop;
    if (stop && honourStop) return TWaitEnd::Stop;
    if (pidAt >= 0 && fds[pidAt].revents) return TWaitEnd::Ended;
  }
}

void DrainOutput(TWaitingLaunch& l) {
  bool stop = false;
  PassPending(l, TAfterStop::Drop, stop);
  std::size_t taken = 0;
  while (l.ReadFd >= 0 && taken < kFinalDrainLimit) {
    TReadOutcome out = ReadOutput(l, TAfterStop::Drop, stop, kFinalDrainLimit - taken);
    if (out.Failed) return;
    if (out.Taken == 0) break;  // to the end of what is there: descendants may still be writing
    taken += out.Taken;
  }
  if (l.OnOutput) (*l.OnOutput)({}, static_cast<TProcessId>(l.Pid));
}

}  // namespace norv::posix
