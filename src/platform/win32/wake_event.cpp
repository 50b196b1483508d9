/*
 * Wraps a Windows auto-reset event in TWakeEvent: the constructor creates it or throws
 * std::system_error, Signal sets it, Reset clears it, and Wait reports whether the event, not the
 * timeout, ended the wait.
 */
#include "platform/wake_event.h"

#include <windows.h>

#include <system_error>

namespace norv {

TWakeEvent::TWakeEvent() {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: a wait consumes it
  if (!event) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
  Native_ = reinterpret_cast<std::intptr_t>(event);
}

TWakeEvent::~TWakeEvent() { CloseHandle(reinterpret_cast<HANDLE>(Native_)); }

void TWakeEvent::Signal() { SetEvent(reinterpret_cast<HANDLE>(Native_)); }

void TWakeEvent::Reset() { ResetEvent(reinterpret_cast<HANDLE>(Native_)); }

// A timeout and a failed wait both give false.
bool TWakeEvent::Wait(std::uint32_t timeoutMs) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(Native_), timeoutMs) == WAIT_OBJECT_0;  // INFINITE is InfiniteWaitMs
}

}  // namespace norv
