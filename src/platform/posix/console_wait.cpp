// The console wait on Linux: SIGINT, SIGTERM and SIGHUP end it, caught for
// the time of the wait or of a catcher around it; SIGUSR1, caught alike, is
// the continue control and ends nothing; Enter counts only when stdin is a
// terminal. The wait blocks on the signals' pipe and the terminal
// together and wakes for nothing else.
#include "platform/console.h"
#include "platform/console_stop_handlers.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/posix/signal_pipe.h"

namespace norv {
namespace {

// Guards the installed handlers against InterruptConsoleWait.
std::mutex gWaitLock;
bool gWaitActive = false;

class TStopSignalHandlers {
 public:
  TStopSignalHandlers() : Signals_({SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
    std::lock_guard<std::mutex> lock(gWaitLock);
    gWaitActive = true;
  }
  ~TStopSignalHandlers() {
    std::lock_guard<std::mutex> lock(gWaitLock);
    gWaitActive = false;
  }
  TStopSignalHandlers(const TStopSignalHandlers&) = delete;
  TStopSignalHandlers& operator=(const TStopSignalHandlers&) = delete;

  TSignalPipe& Signals() { return Signals_; }

 private:
  TSignalPipe Signals_;
};

// True when the terminal's input holds a line end. `watchInput` is cleared at
// end of input so that the wait does not spin on it.
bool EnterIn(bool& watchInput) {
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

std::shared_ptr<void> InstallConsoleStopHandlers() { return std::make_shared<TStopSignalHandlers>(); }

void WaitForEnterOrCtrlC(const std::atomic<bool>* abort, const std::function<void()>& onContinue) {
  std::shared_ptr<void> installed = ConsoleStopHandlersForWait();
  TSignalPipe& signals = static_cast<TStopSignalHandlers*>(installed.get())->Signals();
  bool watchInput = isatty(STDIN_FILENO) == 1;
  while (!(abort && *abort)) {
    struct pollfd waits[2] = {{signals.Descriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Blocks until a signal or input: whoever sets `abort` also interrupts.
    if (poll(waits, watchInput ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // nothing left to wait on
    }
    if (waits[0].revents) {
      int signal = signals.Take();
      if (signal == SIGUSR1) {
        if (onContinue) onContinue();
      } else if (signal != 0) {
        return;
      }
    }
    if (waits[1].revents && EnterIn(watchInput)) return;
  }
}

bool InterruptConsoleWait() {
  std::lock_guard<std::mutex> lock(gWaitLock);
  // raise() runs the handler before it returns, so the handler cannot be
  // removed between the test and the signal.
  return gWaitActive && raise(SIGINT) == 0;
}

}  // namespace norv
