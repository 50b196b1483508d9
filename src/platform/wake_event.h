// A wake-up signal one thread gives another: an auto-reset event on Windows,
// an eventfd on Linux. The keep-alive runner waits on it during its pauses and
// hands it to its launch, so that an abort or a wake is acted on at once.
//
// Thread contract: Signal may be called from any thread at any time; one
// thread at a time waits (the owner's thread or the launch it runs).
#pragma once

#include <cstdint>

namespace norv {

/// Wait without a time limit (for TWakeEvent::Wait and launch limits).
constexpr std::uint32_t InfiniteWaitMs = 0xFFFFFFFFu;

class TWakeEvent {
 public:
  /// Raises std::system_error when the system refuses the object (no handles
  /// or descriptors left).
  TWakeEvent();
  ~TWakeEvent();
  TWakeEvent(const TWakeEvent&) = delete;
  TWakeEvent& operator=(const TWakeEvent&) = delete;

  /// Sets the event; it stays set until a wait consumes it. Several signals
  /// before a wait count as one.
  void Signal();
  /// Waits up to timeoutMs (InfiniteWaitMs: no limit) for the event; true
  /// when it was set, which also resets it.
  bool Wait(std::uint32_t timeoutMs);
  /// Clears the event without waiting.
  void Reset();

  /// The system object (HANDLE or descriptor), for the platform layer only.
  std::intptr_t NativeHandle() const { return Native_; }

 private:
  std::intptr_t Native_;
};

}  // namespace norv
