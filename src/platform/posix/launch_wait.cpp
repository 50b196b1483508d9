// The wait of a launch on Linux: one wait on the program (pidfd), the output
// pipe and the caller's wake-up event. Output is read in large reads and
// handed to the callback in slices of at most 4096 bytes; the empty-text call
// follows each wake-up and each read that emptied the pipe, and while nothing
// happens it comes as often as the caller asks (by default each whole second
// of the monotonic clock, which every launch shares, so that a hundred idle
// launches wake together rather than one after another).
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/posix/child_processes.h"
#include "platform/posix/waiting_launch.h"

namespace norv::posix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPeekWithoutPidFdMs = 50;         // old kernels: no pidfd to wait on
constexpr std::size_t kChunkBytes = 4096;                  // the most one call gets
constexpr std::size_t kReadBytes = 64 * 1024;             // what one read takes: a full default pipe
constexpr std::size_t kFloodReadBytes = 256 * 1024;       // ... and from a program that fills that
constexpr int kFloodPipeBytes = 1024 * 1024;              // the pipe of such a program
constexpr std::size_t kFloodBytesPerSecond = 1024 * 1024;  // what makes a program count as flooding
constexpr std::size_t kBatchBytes = 1024 * 1024;          // the most read before looking at the rest again
constexpr std::size_t kFinalDrainLimit = 1u << 20;        // a descendant that keeps writing cannot hold us

// What a call's stop request does to the rest of the output already read.
enum class TAfterStop {
  Keep,  // the rest waits for the next look (the stop is acted on first)
  Pass,  // the rest is passed on all the same (the stop is moot)
  Drop,  // the rest is taken without being passed on (the final drain)
};

// The steady clock read straight from the system (the same clock), which
// spares an idle turn a trip through the C++ library.
Clock::time_point Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return Clock::time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

bool EmptyCall(TWaitingLaunch& l, Clock::time_point now) {
  l.NextEmptyCall = NextEmptyCallAfter(now, l.IdleCallMs);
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

// A program that floods us gets a larger pipe and larger reads: it then waits
// for us less often, and we take its output in fewer reads, spinning less
// often on the pipe's lock while it writes. One that writes little keeps the
// default pipe, which counts less against the per-user pipe allowance.
void PrepareRead(TWaitingLaunch& l) {
  if (!l.Buffer) {
    l.BufferSize = kReadBytes;
    l.Buffer = std::make_unique_for_overwrite<char[]>(l.BufferSize);
  } else if (l.Flooded && l.BufferSize < kFloodReadBytes) {
    fcntl(l.ReadFd, F_SETPIPE_SZ, kFloodPipeBytes);  // refused beyond the system's limits: the default stays
    l.BufferSize = kFloodReadBytes;
    l.Buffer = std::make_unique_for_overwrite<char[]>(l.BufferSize);
  }
}

// Counts the bytes read within each whole second until they reach a flood.
void NoteFlood(TWaitingLaunch& l, std::size_t got) {
  if (l.Flooded) return;
  auto second = std::chrono::floor<std::chrono::seconds>(Now().time_since_epoch());
  if (second != l.FloodSecond) {
    l.FloodSecond = second;
    l.FloodBytes = 0;
  }
  l.FloodBytes += got;
  l.Flooded = l.FloodBytes >= kFloodBytesPerSecond;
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
    PrepareRead(l);  // nothing is pending here: every read starts with an empty buffer
    ssize_t n = read(l.ReadFd, l.Buffer.get(), l.BufferSize);
    if (n > 0) {
      std::size_t got = static_cast<std::size_t>(n);
      out.Taken += got;
      NoteFlood(l, got);
      if (l.Capture) l.Capture->append(l.Buffer.get(), got);
      l.PendingAt = 0;
      l.PendingEnd = got;
      PassPending(l, mode, stop);
      if (stop && mode == TAfterStop::Keep) break;
      if (got < l.BufferSize) {
        out.Emptied = true;  // a pipe hands over all it holds
        break;
      }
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
// instant), the deadline, or the peek of a launch without pidfd. A grace
// period is looked at again each second, since it may be lowered meanwhile;
// with no deadline and no call due, only the program, its output or the
// wake-up end the wait.
timespec PollTimeout(const TWaitingLaunch& l, const TWaitDeadline& deadline, Clock::time_point now) {
  std::uint32_t capMs = l.PidFd < 0 ? kPeekWithoutPidFdMs : deadline.Never() ? InfiniteWaitMs : 1000;
  std::chrono::nanoseconds wait = std::chrono::milliseconds(deadline.RemainingMs(capMs));
  if (l.OnOutput) wait = std::min(wait, std::chrono::nanoseconds(l.NextEmptyCall - now));
  wait = std::max(wait, std::chrono::nanoseconds(0));
  auto seconds = std::chrono::floor<std::chrono::seconds>(wait);
  return timespec{static_cast<std::time_t>(seconds.count()), static_cast<long>((wait - seconds).count())};
}

// What a wait found ready.
struct TReady {
  bool Process = false;   // the program has ended
  bool Output = false;    // the pipe has something: data, or its end
  bool OutputIn = false;  // ... and it is data
  bool Wake = false;      // the wake-up event is set
};

// The descriptors one wait watches, registered once for all its turns: an
// epoll set spares the kernel looking at each of them again at every turn,
// which is most of what an idle launch costs. Without an epoll set (no
// descriptor left for it, or a kernel without epoll_pwait2) each turn polls.
class TWatchSet {
 public:
  explicit TWatchSet(const TWaitingLaunch& l) : Epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (Epoll_ < 0) return;
    if (!Add(l.PidFd, kProcess) || !Add(l.ReadFd, kOutput) || !Add(l.WakeFd, kWake)) UsePoll();
  }
  ~TWatchSet() { UsePoll(); }
  TWatchSet(const TWatchSet&) = delete;
  TWatchSet& operator=(const TWatchSet&) = delete;

  /// Waits up to `timeout`; -1 with errno on failure, 0 when nothing is
  /// ready, otherwise `ready` says what is. A pipe end the launch has closed
  /// is no longer watched.
  int Wait(const TWaitingLaunch& l, const timespec& timeout, TReady& ready) {
    if (Epoll_ >= 0) {
      epoll_event events[3];
      int n = epoll_pwait2(Epoll_, events, 3, &timeout, nullptr);
      if (n >= 0 || errno != ENOSYS) {
        for (int i = 0; i < n; ++i) Note(events[i].data.u32, events[i].events & EPOLLIN, ready);
        return n;
      }
      UsePoll();
    }
    pollfd fds[3];
    std::uint32_t tags[3];
    int count = 0;
    for (auto [fd, tag] : {std::pair{l.PidFd, kProcess}, {l.ReadFd, kOutput}, {l.WakeFd, kWake}}) {
      if (fd < 0) continue;
      tags[count] = tag;
      fds[count++] = {fd, POLLIN, 0};
    }
    int n = ppoll(fds, static_cast<nfds_t>(count), &timeout, nullptr);
    for (int i = 0; n > 0 && i < count; ++i)
      if (fds[i].revents) Note(tags[i], fds[i].revents & POLLIN, ready);
    return n;
  }

 private:
  static constexpr std::uint32_t kProcess = 0, kOutput = 1, kWake = 2;

  bool Add(int fd, std::uint32_t tag) {
    if (fd < 0) return true;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = tag;
    return epoll_ctl(Epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
  }
  void UsePoll() {
    if (Epoll_ >= 0) close(Epoll_);
    Epoll_ = -1;
  }
  static void Note(std::uint32_t tag, bool in, TReady& ready) {
    if (tag == kProcess) ready.Process = true;
    if (tag == kOutput) ready.Output = true, ready.OutputIn = in;
    if (tag == kWake) ready.Wake = in;
  }

  int Epoll_;
};

void ConsumeWake(int fd) {
  std::uint64_t count;
  ssize_t ignored = read(fd, &count, sizeof count);
  (void)ignored;
}

}  // namespace

void AnnounceProcess(TWaitingLaunch& l) {
  if (l.OnOutput) EmptyCall(l, Now());
}

TWaitEnd WaitForEnd(TWaitingLaunch& l, const TWaitDeadline& deadline, bool honourStop) {
  const TAfterStop mode = honourStop ? TAfterStop::Keep : TAfterStop::Pass;
  TWatchSet watched(l);
  for (;;) {
    int code = 0, error = 0;
    if (l.PidFd < 0 && PeekChild(l.Pid, code, error) != TChildState::Running) return TWaitEnd::Ended;
    bool stop = false;
    PassPending(l, mode, stop);  // what an earlier stop request held back
    if (stop && honourStop) return TWaitEnd::Stop;
    if (deadline.Passed()) return TWaitEnd::Stop;
    Clock::time_point now = Now();
    if (l.OnOutput && now >= l.NextEmptyCall && EmptyCall(l, now) && honourStop) return TWaitEnd::Stop;

    TReady ready;
    int count = watched.Wait(l, PollTimeout(l, deadline, now), ready);
    if (count < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      LogRunError("RedirectAndWait abort", e, l.Pid);
      l.Result = -e;
      return TWaitEnd::Failed;
    }
    if (count == 0) continue;  // time for the empty-text call, or the deadline

    bool nothingWaits = false;
    if (ready.Output && !ready.OutputIn) {
      close(l.ReadFd);  // every writer is gone and nothing is left to read
      l.ReadFd = -1;
      nothingWaits = true;
    } else if (ready.Output) {
      TReadOutcome out = ReadOutput(l, mode, stop, kBatchBytes);
      if (out.Failed) return TWaitEnd::Stop;
      if (stop && honourStop) return TWaitEnd::Stop;
      nothingWaits = out.Emptied;
    }
    if (ready.Wake) ConsumeWake(l.WakeFd);
    if (l.OnOutput && (ready.Wake || nothingWaits)) stop = EmptyCall(l, Now()) || stop;
    if (stop && honourStop) return TWaitEnd::Stop;
    if (ready.Process) return TWaitEnd::Ended;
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
