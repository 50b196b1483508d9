/*
 * Runs a task repeatedly on its own thread. Execute waits, runs the task, and takes the next wait
 * from the task's return value, until the destructor sets Stopping_ and signals the event. That
 * one event serves stopping, RunSoon and, through the folder watcher when present, change
 * wake-ups, so Pause waits again after an early wake unless the thread is stopping. The
 * fixed-period constructor wraps its task to always return the period.
 */
#include "execution/periodic_thread.h"

#include <chrono>

#include "base/log.h"
#include "execution/exception_name.h"
#include "platform/system_info.h"

namespace norv {

TPeriodicThread::TPeriodicThread(std::string name, std::uint32_t periodMs, std::function<void()> task)
    : TPeriodicThread(
          std::move(name), periodMs,
          [task = std::move(task), periodMs] {
            task();
            return periodMs;
          },
          nullptr) {}

TPeriodicThread::TPeriodicThread(std::string name, std::uint32_t firstWaitMs, std::function<std::uint32_t()> task,
                                 std::unique_ptr<TFolderChanges> changes)
    : Name_(std::move(name)),
      FirstWaitMs_(firstWaitMs),
      Task_(std::move(task)),
      Changes_(std::move(changes)),
      Thread_([this] { Execute(); }) {}

TPeriodicThread::~TPeriodicThread() {
  // The flag is set before the signal, so the woken thread leaves its loop instead of running the
  // task.
  Stopping_ = true;
  StopEvent_.Signal();
  if (Thread_.joinable()) Thread_.join();
}

bool TPeriodicThread::Pause(std::uint32_t ms) {
  if (Stopping_) return false;
  if (std::this_thread::get_id() != Thread_.get_id()) {
    // The event has one waiter, the thread itself; anyone else just waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return !Stopping_;
  }
  // The event also wakes the thread for RunSoon: a pause woken early
  // without a stop is not over yet.
  const std::uint64_t deadline = GetTickCount64Ms() + ms;
  // Example: a 1000 ms pause woken by RunSoon at 300 ms waits the remaining 700 ms.
  for (std::uint64_t now = GetTickCount64Ms(); !Stopping_ && now < deadline; now = GetTickCount64Ms())
    StopEvent_.Wait(static_cast<std::uint32_t>(deadline - now));
  return !Stopping_;
}

void TPeriodicThread::WaitFor(std::uint32_t ms) {
  if (Changes_)
    Changes_->Wait(StopEvent_, ms);
  else
    StopEvent_.Wait(ms);
}

void TPeriodicThread::Execute() {
  TLog::SetThreadName(Name_);
  std::uint32_t wait = FirstWaitMs_;
  while (!Stopping_) {
    WaitFor(wait);
    if (Stopping_) break;
    try {
      wait = Task_();
    } catch (const std::exception& e) {
      TLog::Log(llWarning, "% raised %: %", Name_, ExceptionName(e), e.what());
      // After an exception the wait falls back to the first wait.
      wait = FirstWaitMs_;
    }
  }
}

}  // namespace norv
