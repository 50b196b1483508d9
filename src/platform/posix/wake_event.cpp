/*
 * Implements the wake event on an eventfd counter. Signal adds one, and Reset or a successful Wait
 * reads the counter back to zero, so several Signals before one Wait wake it only once. The
 * descriptor is nonblocking, so reading an empty counter fails at once instead of waiting.
 */
#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>

namespace norv {

TWakeEvent::TWakeEvent() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  Native_ = fd;
}

TWakeEvent::~TWakeEvent() { close(static_cast<int>(Native_)); }

void TWakeEvent::Signal() {
  std::uint64_t one = 1;
  ssize_t ignored = write(static_cast<int>(Native_), &one, sizeof one);  // a full counter is set anyway
  (void)ignored;
}

void TWakeEvent::Reset() {
  std::uint64_t value;
  ssize_t ignored = read(static_cast<int>(Native_), &value, sizeof value);
  (void)ignored;
}

bool TWakeEvent::Wait(std::uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    // With InfiniteWaitMs, poll gets -1 and waits without limit. Otherwise the time left is worked
    // out again from the fixed deadline on each turn, so an EINTR retry does not lengthen the
    // wait.
    if (timeoutMs != InfiniteWaitMs) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd p{static_cast<int>(Native_), POLLIN, 0};
    int ready = poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    std::uint64_t value;
    if (read(static_cast<int>(Native_), &value, sizeof value) == sizeof value) return true;
    // another reader took it first: wait on
  }
}

}  // namespace norv
