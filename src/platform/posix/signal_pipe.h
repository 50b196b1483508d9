// Signals as readable bytes: handlers that write each caught signal's number
// into a pipe, so that a wait can block on the pipe together with its other
// descriptors and needs no periodic look at a flag. Handlers rather than a
// blocked mask and a signalfd, because every thread, and every program
// started from one, would have to share the mask.
#pragma once

#include <csignal>
#include <initializer_list>
#include <vector>

namespace norv {

/// Catches `signals` from construction to destruction, which restores the
/// handlers found before. One at a time per process (raises EOSException
/// otherwise); signals caught meanwhile wait in the pipe until taken.
class TSignalPipe {
 public:
  explicit TSignalPipe(std::initializer_list<int> signals);
  ~TSignalPipe();
  TSignalPipe(const TSignalPipe&) = delete;
  TSignalPipe& operator=(const TSignalPipe&) = delete;

  /// Readable while a caught signal waits.
  int Descriptor() const { return Read_; }
  /// The next caught signal, or 0 when none waits. Never blocks.
  int Take();

 private:
  int Read_ = -1;
  std::vector<int> Signals_;
  std::vector<struct sigaction> Previous_;
};

}  // namespace norv
