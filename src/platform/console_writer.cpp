// The portable half of the console facility: whole texts in order, the end
// of the console once a write finds its reader gone, and the mode in which
// no write waits for a console that takes no text.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/text.h"
#include "platform/console.h"
#include "platform/console_device.h"
#include "platform/system_info.h"

namespace norv {
namespace {

// Texts waiting for a slow console, at most; more are dropped and counted.
constexpr std::size_t kQueueLimitBytes = 256 * 1024;
// The longest a write waits for its text while the console keeps up.
constexpr auto kLongestWait = std::chrono::milliseconds(500);
// A writer with nothing to do ends; the next text starts another.
constexpr auto kWriterIdleEnd = std::chrono::seconds(10);

struct TConsoleText {
  std::string Text;
  TConsoleColor Color = ccPlain;
  bool NewLine = true;
};

struct TConsoleState {
  std::mutex Lock;         // the order of texts; held during a direct write
  std::atomic<bool> Gone{false};  // a write found the reader gone: no console from now on
  bool NeverWaits = false;  // texts go through the queue and its writer thread
  std::deque<TConsoleText> Queue;
  std::size_t QueuedBytes = 0;
  std::uint64_t Queued = 0;    // texts handed to the writer, ever
  std::uint64_t Written = 0;   // texts the writer is done with, ever
  std::uint64_t Dropped = 0;   // texts dropped since the last note about them
  bool Stalled = false;        // a text waited kLongestWait in vain; cleared by the next write done
  bool WriterRunning = false;
  std::condition_variable Work;      // a text was queued
  std::condition_variable Progress;  // the writer finished a text
};

TConsoleState& State() {
  static TConsoleState* state = new TConsoleState;  // never destroyed: the writer may outlive main
  return *state;
}

// Callers report the last error after writing a banner: writing must not change it.
class TKeepOsError {
 public:
  TKeepOsError() : Saved_(LastOsError()) {}
  ~TKeepOsError() { SetLastOsError(Saved_); }
  TKeepOsError(const TKeepOsError&) = delete;
  TKeepOsError& operator=(const TKeepOsError&) = delete;

 private:
  int Saved_;
};

std::size_t Cost(const TConsoleText& t) { return t.Text.size() + 1; }

bool AllWritten(const TConsoleState& c) { return c.Written == c.Queued; }

// The writer thread: writes the queued texts one by one, without the lock,
// so that a console that takes nothing holds up this thread alone.
void WriterLoop() {
  TConsoleState& c = State();
  std::unique_lock<std::mutex> lock(c.Lock);
  for (;;) {
    if (!c.Work.wait_for(lock, kWriterIdleEnd, [&c] { return !c.Queue.empty(); })) {
      c.WriterRunning = false;
      return;
    }
    TConsoleText text = std::move(c.Queue.front());
    c.Queue.pop_front();
    const bool gone = c.Gone;
    lock.unlock();
    bool taken = gone || WriteToConsoleDevice(text.Text, text.Color, text.NewLine);
    lock.lock();
    if (!taken) c.Gone = true;
    c.QueuedBytes -= Cost(text);
    ++c.Written;
    c.Stalled = false;
    c.Progress.notify_all();
  }
}

// Caller holds the lock. False when no writer can be had.
bool EnsureWriter(TConsoleState& c) {
  if (c.WriterRunning) return true;
  try {
    std::thread(WriterLoop).detach();  // on purpose: it may sit in a write nobody takes until we exit
  } catch (const std::system_error&) {
    return false;
  }
  c.WriterRunning = true;
  return true;
}

// Caller holds the lock. The texts dropped so far, told where they were lost.
void QueueDroppedNote(TConsoleState& c) {
  if (c.Dropped == 0) return;
  TConsoleText note{Fmt("(% console lines dropped: the console took no text)", c.Dropped), ccPlain, true};
  c.Dropped = 0;
  c.QueuedBytes += Cost(note);
  c.Queue.push_back(std::move(note));
  ++c.Queued;
}

// Caller holds `lock`. Queues the text, or drops and counts it when too much
// waits already; then waits for it while the console keeps up.
void QueueText(TConsoleState& c, std::unique_lock<std::mutex>& lock, TConsoleText text) {
  if (c.QueuedBytes + Cost(text) > kQueueLimitBytes || !EnsureWriter(c)) {
    ++c.Dropped;
    return;
  }
  QueueDroppedNote(c);
  c.QueuedBytes += Cost(text);
  c.Queue.push_back(std::move(text));
  const std::uint64_t mine = ++c.Queued;
  c.Work.notify_one();
  if (c.Stalled) return;
  if (!c.Progress.wait_for(lock, kLongestWait, [&c, mine] { return c.Written >= mine; })) c.Stalled = true;
}

}  // namespace

bool HasConsoleOutput() {
  return !State().Gone && ConsoleDeviceOpen();
}

void ConsoleWrite(std::string_view text, TConsoleColor color, bool newLine) {
  TKeepOsError keep;
  TConsoleState& c = State();
  TConsoleText item{EscapeControlChars(text, true), color, newLine};
  std::unique_lock<std::mutex> lock(c.Lock);
  if (c.Gone || !ConsoleDeviceOpen()) return;
  if (c.NeverWaits) {
    QueueText(c, lock, std::move(item));
    return;
  }
  if (!WriteToConsoleDevice(item.Text, item.Color, item.NewLine)) c.Gone = true;
}

TConsoleNeverWaits::TConsoleNeverWaits() {
  TConsoleState& c = State();
  std::lock_guard<std::mutex> lock(c.Lock);
  c.NeverWaits = true;
}

TConsoleNeverWaits::~TConsoleNeverWaits() {
  TKeepOsError keep;
  TConsoleState& c = State();
  std::unique_lock<std::mutex> lock(c.Lock);
  QueueDroppedNote(c);
  if (!c.Queue.empty() && !EnsureWriter(c)) return;
  c.Work.notify_one();
  if (!c.Stalled) c.Progress.wait_for(lock, 2 * kLongestWait, [&c] { return AllWritten(c); });
  // A console that still takes nothing would block a direct write for good:
  // it stays in this mode for the rest of the process.
  if (AllWritten(c)) c.NeverWaits = false;
}

}  // namespace norv
