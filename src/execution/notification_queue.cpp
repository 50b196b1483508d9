/*
 * Queues notification jobs up to Capacity_, dropping the oldest, and sends them on one thread that
 * Push starts on demand. Run loops on Take, which marks Busy_ around each job and hands over the
 * drop count. WaitIdle and Stop wait on Changed_ for an empty queue with no job busy; Stop then
 * discards the rest, sets Stopping_, aborts a job mid-send, joins the thread and clears the flags
 * so a later Push starts anew.
 */
#include "execution/notification_queue.h"

#include <chrono>

#include "base/log.h"
#include "execution/exception_name.h"

namespace norv {

// A capacity of 0 becomes 1, so Push always keeps the newest job.
TNotificationQueue::TNotificationQueue(std::size_t capacity) : Capacity_(capacity < 1 ? 1 : capacity) {}

TNotificationQueue::~TNotificationQueue() { Stop(0); }

void TNotificationQueue::Push(TQueuedNotification job) {
  std::lock_guard<std::mutex> g(Lock_);
  if (Jobs_.size() >= Capacity_) {
    Jobs_.pop_front();
    ++Dropped_;
  }
  Jobs_.push_back(std::move(job));
  if (!Thread_.joinable() && !Stopping_) {
    // Abort_ is reset before each new thread, since the previous Stop may have left it set.
    Abort_.Aborted = false;
    Abort_.Wake.Reset();
    Thread_ = std::thread([this] { Run(); });
  }
  Changed_.notify_all();
}

bool TNotificationQueue::Take(TQueuedNotification& job, std::size_t& dropped) {
  std::unique_lock<std::mutex> lock(Lock_);
  // Clearing Busy_ and notifying here is what lets WaitIdle and Stop see the previous job
  // finished.
  Busy_ = false;
  Changed_.notify_all();
  Changed_.wait(lock, [this] { return Stopping_ || !Jobs_.empty(); });
  dropped = Dropped_;
  Dropped_ = 0;
  if (Stopping_ || Jobs_.empty()) return false;
  job = std::move(Jobs_.front());
  Jobs_.pop_front();
  Busy_ = true;
  return true;
}

void TNotificationQueue::Run() {
  for (;;) {
    TQueuedNotification job;
    std::size_t dropped = 0;
    bool taken = Take(job, dropped);
    if (dropped > 0)
      TLog::Log(llWarning, "Notifications: % dropped, more than % were waiting", dropped, Capacity_);
    if (!taken) return;
    try {
      job.Send(Abort_);
    } catch (const std::exception& e) {
      TLog::Log(llWarning, "Notification % of %: % raised %", NotifyReasonText(job.Reason), job.ServiceName,
                job.Message, ExceptionName(e));
    }
  }
}

bool TNotificationQueue::WaitIdle(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(Lock_);
  return Changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Jobs_.empty() && !Busy_; });
}

void TNotificationQueue::Stop(std::uint32_t waitMs) {
  std::lock_guard<std::mutex> one(StopLock_);
  std::size_t abandoned = 0;
  bool sending = false;
  std::thread thread;
  {
    std::unique_lock<std::mutex> lock(Lock_);
    if (!Thread_.joinable()) return;
    Changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return Jobs_.empty() && !Busy_; });
    abandoned = Jobs_.size() + Dropped_;
    sending = Busy_;
    Jobs_.clear();
    Dropped_ = 0;
    Stopping_ = true;
    thread = std::move(Thread_);
    Changed_.notify_all();
  }
  if (sending) {
    Abort_.Aborted = true;
    Abort_.Wake.Signal();
  }
  if (abandoned > 0 || sending)
    TLog::Log(llWarning, "Notifications: % waiting abandoned at stop%", abandoned,
              sending ? ", the one being sent cut short" : "");
  // Joined outside Lock_, which the thread's Take needs to see Stopping_ and return.
  thread.join();
  std::lock_guard<std::mutex> g(Lock_);
  Stopping_ = false;
  Busy_ = false;
}

}  // namespace norv
