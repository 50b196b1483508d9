// The wait of a launch on Windows: one wait on the program's handle, the
// event of the overlapped read of its output pipe and the caller's wake-up
// event (on the main thread, its messages too). Output is read in large reads
// and handed to the callback in slices of at most 4096 bytes; the empty-text
// call follows each wake-up and each read that emptied the pipe, and while
// nothing happens it comes as often as the caller asks (by default each whole
// second of the monotonic clock, which every launch shares, so that idle
// launches wake together rather than one after another).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/log.h"
#include "platform/system_info.h"
#include "platform/win32/thread_messages.h"
#include "platform/win32/waiting_launch.h"

namespace norv {
namespace win32 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 4096;           // the most one call gets
constexpr DWORD kReadBytes = 64 * 1024;             // what one read takes, and the pipe's buffer
constexpr std::size_t kBatchBytes = 1024 * 1024;    // the most read before looking at the rest again
constexpr std::size_t kFinalDrainLimit = 1u << 20;  // a descendant that keeps writing cannot hold us
constexpr DWORD kGraceLookMs = 1000;                // a grace period may be lowered meanwhile

// Static initialisation runs on the program's main thread.
const DWORD gMainThreadId = GetCurrentThreadId();

// What a call's stop request does to the rest of the output already read.
enum class TAfterStop {
  Keep,  // the rest waits for the next look (the stop is acted on first)
  Pass,  // the rest is passed on all the same (the stop is moot)
  Drop,  // the rest is taken without being passed on (the final drain)
};

}  // namespace

struct TOutputPipe::TState {
  HANDLE Read = INVALID_HANDLE_VALUE;
  HANDLE Write = nullptr;
  HANDLE Event = nullptr;  // manual reset, set when a read completes
  OVERLAPPED Overlapped{};
  std::unique_ptr<char[]> Buffer;
  bool InFlight = false;    // a read was issued and has not been collected
  bool Ended = false;       // every writer is gone
  std::size_t PendingAt = 0;  // Buffer[PendingAt, PendingEnd): read, not yet passed on
  std::size_t PendingEnd = 0;
};

namespace {

// A name no other pipe has: this process, a counter, and the clock.
std::wstring UniquePipeName() {
  static std::atomic<unsigned> counter{0};
  return L"\\\\.\\pipe\\norv-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
}

// The read end (ours alone, overlapped) and the write end (inheritable,
// plain, for the program). One instance only, taken at once by our own write
// end, so that nobody else can connect to it.
bool OpenPipe(TOutputPipe::TState& s) {
  for (int attempt = 0; attempt < 4 && s.Read == INVALID_HANDLE_VALUE; ++attempt) {
    std::wstring name = UniquePipeName();
    s.Read = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                              kReadBytes, 0, nullptr);
    if (s.Read == INVALID_HANDLE_VALUE) continue;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    s.Write = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.Write == INVALID_HANDLE_VALUE) {
      s.Write = nullptr;
      CloseHandle(s.Read);
      s.Read = INVALID_HANDLE_VALUE;
    }
  }
  if (s.Read == INVALID_HANDLE_VALUE) return false;
  s.Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s.Buffer = std::make_unique_for_overwrite<char[]>(kReadBytes);
  return s.Event != nullptr;
}

}  // namespace

TOutputPipe::TOutputPipe() : State_(std::make_unique<TState>()) {
  if (!OpenPipe(*State_)) {
    TState& s = *State_;
    if (s.Write) CloseHandle(s.Write);
    if (s.Read != INVALID_HANDLE_VALUE) CloseHandle(s.Read);
    s.Write = nullptr;
    s.Read = INVALID_HANDLE_VALUE;
  }
}

TOutputPipe::~TOutputPipe() {
  TState& s = *State_;
  if (s.InFlight) {
    // The system writes into the buffer until the read is really over.
    DWORD ignored = 0;
    CancelIoEx(s.Read, &s.Overlapped);
    GetOverlappedResult(s.Read, &s.Overlapped, &ignored, TRUE);
  }
  CloseWriteEnd();
  if (s.Read != INVALID_HANDLE_VALUE) CloseHandle(s.Read);
  if (s.Event) CloseHandle(s.Event);
}

bool TOutputPipe::Valid() const { return State_->Read != INVALID_HANDLE_VALUE; }

void* TOutputPipe::WriteEnd() const { return State_->Write; }

void TOutputPipe::CloseWriteEnd() {
  if (State_->Write) CloseHandle(State_->Write);
  State_->Write = nullptr;
}

namespace {

bool EmptyCall(TWaitingLaunch& l, Clock::time_point now) {
  l.NextEmptyCall = NextEmptyCallAfter(now, l.IdleCallMs);
  return (*l.OnOutput)({}, l.Pid);
}

// Passes the pending output on, slice by slice; `stop` collects the calls'
// stop requests.
void PassPending(TWaitingLaunch& l, TAfterStop mode, bool& stop) {
  if (!l.Pipe) return;
  TOutputPipe::TState& s = l.Pipe->State();
  while (s.PendingAt < s.PendingEnd) {
    if (stop && mode == TAfterStop::Keep) return;
    std::size_t length = std::min(kChunkBytes, s.PendingEnd - s.PendingAt);
    std::string_view slice(s.Buffer.get() + s.PendingAt, length);
    s.PendingAt += length;
    if (!l.OnOutput || (stop && mode == TAfterStop::Drop)) continue;
    if ((*l.OnOutput)(slice, l.Pid)) stop = true;
  }
}

struct TReadOutcome {
  std::size_t Taken = 0;  // bytes read
  bool Emptied = false;   // the pipe was found empty (a read now waits, or its end)
  bool Failed = false;    // a read failed (logged, result set)
};

enum class TReadStep { Data, Waiting, End, Failed };

// Collects the read in flight (its event has fired, or `wait`), or issues the
// next one. Data: `got` bytes are in the buffer.
TReadStep NextRead(TWaitingLaunch& l, bool wait, DWORD& got) {
  TOutputPipe::TState& s = l.Pipe->State();
  got = 0;
  if (s.Ended) return TReadStep::End;
  BOOL done;
  if (s.InFlight) {
    done = GetOverlappedResult(s.Read, &s.Overlapped, &got, wait);
  } else {
    s.Overlapped = {};
    s.Overlapped.hEvent = s.Event;
    s.InFlight = true;
    done = ReadFile(s.Read, s.Buffer.get(), kReadBytes, nullptr, &s.Overlapped) &&
           GetOverlappedResult(s.Read, &s.Overlapped, &got, FALSE);
  }
  if (done) {
    s.InFlight = false;
    if (got > 0) return TReadStep::Data;
    return NextRead(l, wait, got);  // an empty read of a byte pipe: go again
  }
  DWORD e = GetLastError();
  if (e == ERROR_IO_PENDING || e == ERROR_IO_INCOMPLETE) return TReadStep::Waiting;
  s.InFlight = false;
  if (e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED || e == ERROR_OPERATION_ABORTED) {
    s.Ended = e != ERROR_OPERATION_ABORTED;
    return TReadStep::End;
  }
  LogRunError("ReadFile", e, kReadBytes);
  l.Result = -static_cast<int>(e);
  return TReadStep::Failed;
}

// Takes what the pipe holds, up to about `limit` bytes, into the capture and
// on to the callback, and leaves a read waiting for more. With
// TAfterStop::Keep it returns as soon as a call asked to stop.
TReadOutcome ReadOutput(TWaitingLaunch& l, TAfterStop mode, bool& stop, std::size_t limit) {
  TReadOutcome out;
  TOutputPipe::TState& s = l.Pipe->State();
  while (out.Taken < limit) {
    DWORD got = 0;
    TReadStep step = NextRead(l, false, got);
    if (step == TReadStep::Failed) {
      out.Failed = true;
      break;
    }
    if (step != TReadStep::Data) {
      out.Emptied = true;
      break;
    }
    out.Taken += got;
    if (l.Capture) l.Capture->append(s.Buffer.get(), got);
    s.PendingAt = 0;
    s.PendingEnd = got;
    PassPending(l, mode, stop);
    if (stop && mode == TAfterStop::Keep) break;
  }
  return out;
}

// How long the next wait may last: until the next empty-text call, the
// deadline, or a look at a grace period; with no deadline and no call due,
// only the program, its output, the wake-up or a message end it.
DWORD WaitTimeout(const TWaitingLaunch& l, const TWaitDeadline& deadline, Clock::time_point now) {
  DWORD wait = deadline.RemainingMs(deadline.Never() ? InfiniteWaitMs : kGraceLookMs);
  if (l.OnOutput && l.NextEmptyCall != Clock::time_point::max()) {
    auto untilCall = std::chrono::ceil<std::chrono::milliseconds>(l.NextEmptyCall - now).count();
    wait = std::min<DWORD>(wait, static_cast<DWORD>(std::clamp<long long>(untilCall, 0, INFINITE - 1)));
  }
  return wait;
}

void Fail(TWaitingLaunch& l, DWORD error) {
  LogRunError("RedirectAndWait abort", error, l.Pid);
  l.Result = -static_cast<int>(error);
}

}  // namespace

void AnnounceProcess(TWaitingLaunch& l) {
  if (l.OnOutput) EmptyCall(l, Clock::now());
}

TWaitEnd WaitForEnd(TWaitingLaunch& l, const TWaitDeadline& deadline, bool honourStop) {
  const TAfterStop mode = honourStop ? TAfterStop::Keep : TAfterStop::Pass;
  const bool mainThread = GetCurrentThreadId() == gMainThreadId;
  bool outputReady = true;  // look at the pipe first: a read must be waiting before we block
  for (;;) {
    bool stop = false;
    PassPending(l, mode, stop);  // what an earlier stop request held back
    if (stop && honourStop) return TWaitEnd::Stop;
    if (deadline.Passed()) return TWaitEnd::Stop;
    Clock::time_point now = Clock::now();
    if (l.OnOutput && now >= l.NextEmptyCall && EmptyCall(l, now) && honourStop) return TWaitEnd::Stop;

    bool nothingWaits = false;
    if (l.Pipe && outputReady) {
      TReadOutcome out = ReadOutput(l, mode, stop, kBatchBytes);
      if (out.Failed) return TWaitEnd::Stop;
      if (stop && honourStop) return TWaitEnd::Stop;
      nothingWaits = out.Emptied && out.Taken > 0;
      outputReady = !out.Emptied;  // a batch's worth was taken: more may wait, and no read is issued
    }
    if (l.OnOutput && nothingWaits) stop = EmptyCall(l, Clock::now()) || stop;
    if (stop && honourStop) return TWaitEnd::Stop;

    HANDLE handles[3];
    DWORD count = 0;
    handles[count++] = l.Process;
    DWORD readAt = MAXDWORD, wakeAt = MAXDWORD;
    if (l.Pipe && l.Pipe->State().InFlight) handles[readAt = count++] = l.Pipe->State().Event;
    if (l.Wake) handles[wakeAt = count++] = l.Wake;
    DWORD timeout = outputReady ? 0 : WaitTimeout(l, deadline, Clock::now());
    DWORD r = mainThread ? MsgWaitForMultipleObjectsEx(count, handles, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                         : WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (r == WAIT_FAILED) {
      Fail(l, GetLastError());
      return TWaitEnd::Failed;
    }
    if (r == WAIT_TIMEOUT) continue;  // time for the empty-text call, or the deadline
    DWORD which = r - WAIT_OBJECT_0;
    if (which == count) {  // a message for the main thread
      if (DispatchThreadMessages()) {
        Fail(l, ERROR_CANCELLED);
        return TWaitEnd::Failed;
      }
      continue;
    }
    if (which == 0) return TWaitEnd::Ended;  // what it left is read by the final drain
    if (which == readAt) outputReady = true;
    if (which == wakeAt && l.OnOutput && EmptyCall(l, Clock::now()) && honourStop) return TWaitEnd::Stop;
  }
}

void DrainOutput(TWaitingLaunch& l) {
  if (!l.Pipe) return;
  bool stop = false;
  PassPending(l, TAfterStop::Drop, stop);
  TOutputPipe::TState& s = l.Pipe->State();
  std::size_t taken = 0;
  while (taken < kFinalDrainLimit) {
    TReadOutcome out = ReadOutput(l, TAfterStop::Drop, stop, kFinalDrainLimit - taken);
    taken += out.Taken;
    if (out.Failed || out.Taken == 0) break;  // to the end of what is there: descendants may still be writing
  }
  if (s.InFlight) {
    // Nothing more is there: the read waiting for more is called off, but
    // what it may have taken meanwhile still counts.
    CancelIoEx(s.Read, &s.Overlapped);
    DWORD got = 0;
    if (NextRead(l, true, got) == TReadStep::Data) {
      if (l.Capture) l.Capture->append(s.Buffer.get(), got);
      s.PendingAt = 0;
      s.PendingEnd = got;
      PassPending(l, TAfterStop::Drop, stop);
    }
  }
  if (l.OnOutput) (*l.OnOutput)({}, l.Pid);
}

}  // namespace win32
}  // namespace norv
