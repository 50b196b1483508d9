#include "execution/periodic_thread.h"

#include <chrono>

#include "base/log.h"
#include "execution/exception_name.h"

namespace norv {

TPeriodicThread::TPeriodicThread(std::string name, std::uint32_t periodMs, std::function<void()> task)
    : Name_(std::move(name)), PeriodMs_(periodMs), Task_(std::move(task)), Thread_([this] { Execute(); }) {}

TPeriodicThread::~TPeriodicThread() {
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
  // The event is only ever signalled to stop, so a wake means the end.
  StopEvent_.Wait(ms);
  return !Stopping_;
}

void TPeriodicThread::Execute() {
  TLog::SetThreadName(Name_);
  while (!Stopping_) {
    StopEvent_.Wait(PeriodMs_);
    if (Stopping_) break;
    try {
      Task_();
    } catch (const std::exception& e) {
      TLog::Log(llWarning, "% raised %: %", Name_, ExceptionName(e), e.what());
    }
  }
}

}  // namespace norv
