/*
 * Turns caught signals into bytes on a pipe that a wait can watch along with its other
 * descriptors. The constructor creates a non-blocking pipe and publishes its write end in the one
 * process-wide slot. It then installs a handler that writes each signal's number there. Take reads
 * one byte at a time. The destructor restores the earlier handlers before closing both ends.
 */
#include "platform/posix/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/exceptions.h"

namespace norv {
namespace {

// -1 while no TSignalPipe exists. The handler reads it, so it must be lock-free.
std::atomic<int> gWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free descriptor");

extern "C" void WriteSignalToPipe(int signal) {
  // errno is saved and restored because the handler can run between a failing call and its read of
  // errno.
  int saved = errno;
  unsigned char number = static_cast<unsigned char>(signal);
  int fd = gWriteEnd.load();
  // A full pipe already holds more requests than anyone will read.
  if (fd >= 0) (void)!write(fd, &number, 1);
  errno = saved;
}

}  // namespace

TSignalPipe::TSignalPipe(std::initializer_list<int> signals) : Signals_(signals) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw EOSException("TSignalPipe: no pipe for the signals");
  int none = -1;
  // Only the constructor that swaps -1 for its write end wins. A loser closes its own pipe.
  if (!gWriteEnd.compare_exchange_strong(none, ends[1])) {
    close(ends[0]);
    close(ends[1]);
    throw EOSException("TSignalPipe: another one is already catching signals");
  }
  Read_ = ends[0];
  Previous_.resize(Signals_.size());
  struct sigaction action {};
  action.sa_handler = WriteSignalToPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < Signals_.size(); ++i) sigaction(Signals_[i], &action, &Previous_[i]);
}

TSignalPipe::~TSignalPipe() {
  // Handlers are restored before the write end is cleared.
  for (size_t i = 0; i < Signals_.size(); ++i) sigaction(Signals_[i], &Previous_[i], nullptr);
  close(gWriteEnd.exchange(-1));
  close(Read_);
}

int TSignalPipe::Take() {
  unsigned char number = 0;
  ssize_t n;
  do n = read(Read_, &number, 1);
  while (n < 0 && errno == EINTR);
  // With the read end non-blocking, an empty pipe makes read fail instead of waiting, which yields
  // 0.
  return n == 1 ? number : 0;
}

}  // namespace norv
