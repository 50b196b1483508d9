// The console wait on Linux: SIGINT, SIGTERM and SIGHUP set the stop flag for
// the time of the wait, or of a catcher around it; Enter counts only when
// stdin is a terminal.
#include "platform/console.h"
#include "platform/console_stop_handlers.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace norv {
namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Guards the installed handlers against InterruptConsoleWait.
std::mutex gWaitLock;
bool gWaitActive = false;

extern "C" void OnStopSignal(int) { gStopRequested.store(true); }

class TStopSignalHandlers {
 public:
  TStopSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kStopSignals[i], &action, &Previous_[i]);
    std::lock_guard<std::mutex> lock(gWaitLock);
    gWaitActive = true;
  }
  ~TStopSignalHandlers() {
    {
      std::lock_guard<std::mutex> lock(gWaitLock);
      gWaitActive = false;
    }
    for (int i = 0; i < kSignalCount; ++i) sigaction(kStopSignals[i], &Previous_[i], nullptr);
  }
  TStopSignalHandlers(const TStopSignalHandlers&) = delete;
  TStopSignalHandlers& operator=(const TStopSignalHandlers&) = delete;

 private:
  struct sigaction Previous_[kSignalCount] {};
};

// Waits up to 100 ms for terminal input; true when a line (Enter) came in.
// `watchInput` is cleared at end of input so that the wait does not spin.
bool EnterPressedWithin100ms(bool& watchInput) {
  if (!watchInput) {
    usleep(100 * 1000);
    return false;
  }
  struct pollfd input {STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, 100) <= 0) return false;
  char buffer[256];
  ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n <= 0) {
    watchInput = false;
    return false;
  }
  for (ssize_t i = 0; i < n; ++i)
    if (buffer[i] == '\n' || buffer[i] == '\r') return true;
  return false;
}

}  // namespace

std::shared_ptr<void> InstallConsoleStopHandlers() {
  gStopRequested = false;
  return std::make_shared<TStopSignalHandlers>();
}

void WaitForEnterOrCtrlC(const std::atomic<bool>* abort) {
  std::shared_ptr<void> handlers = ConsoleStopHandlersForWait();
  bool watchInput = isatty(STDIN_FILENO) == 1;
  while (!gStopRequested && !(abort && *abort))
    if (EnterPressedWithin100ms(watchInput)) break;
}

bool InterruptConsoleWait() {
  std::lock_guard<std::mutex> lock(gWaitLock);
  // raise() runs the handler before it returns, so the handler cannot be
  // removed between the test and the signal.
  return gWaitActive && raise(SIGINT) == 0;
}

}  // namespace norv
