// The notifications waiting to be sent, and the one thread that sends them,
// so that a slow target never holds up the thread that asked for a
// notification (a runner, the watchdog).
//
// Thread contract: Push, WaitIdle and Stop may be called from any thread;
// the send function runs on the queue's own thread only, one job at a time,
// in the order the jobs were pushed (so each sub-service's order is kept).
// Nothing slow runs under the queue's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/wake_event.h"
#include "supervisor/notify_reason.h"

namespace norv {

/// Set when a stop gives up on the notification being sent: a program
/// target waits on Wake and is ended when Aborted is set.
struct TNotifyAbort {
  std::atomic<bool> Aborted{false};
  TWakeEvent Wake;
};

/// What one queued notification is, as far as the queue is concerned: the
/// rest is the send function's.
struct TQueuedNotification {
  std::string ServiceName;
  TDoNotify Reason = doNothing;
  std::string Message;
  std::function<void(TNotifyAbort& abort)> Send;
};

class TNotificationQueue {
 public:
  /// Jobs kept at most by default; beyond, the oldest are dropped.
  static constexpr std::size_t DefaultCapacity = 1000;

  explicit TNotificationQueue(std::size_t capacity = DefaultCapacity);
  /// Stop(0).
  ~TNotificationQueue();
  TNotificationQueue(const TNotificationQueue&) = delete;
  TNotificationQueue& operator=(const TNotificationQueue&) = delete;

  /// Queues `job` and returns at once, starting the sending thread when none
  /// runs. When the queue is full the oldest job waiting is dropped; the
  /// sending thread logs how many were dropped at warning level.
  void Push(TQueuedNotification job);
  /// Waits up to `ms` until nothing is queued or being sent; true then.
  bool WaitIdle(std::uint32_t ms);
  /// Waits up to `waitMs` for the queued jobs to be sent, then gives up on
  /// the rest: the job being sent is told to abort, those still queued are
  /// dropped and counted in a warning. Joins the sending thread (a job in
  /// progress ends within its own time limit). A later Push starts again.
  void Stop(std::uint32_t waitMs);

 private:
  void Run();
  /// Takes the next job, or false once stopping with nothing to take.
  bool Take(TQueuedNotification& job, std::size_t& dropped);

  const std::size_t Capacity_;
  std::mutex Lock_;
  std::condition_variable Changed_;
  std::deque<TQueuedNotification> Jobs_;  ///< under Lock_
  std::size_t Dropped_ = 0;               ///< dropped since last logged; under Lock_
  bool Busy_ = false;                     ///< a job is being sent; under Lock_
  bool Stopping_ = false;                 ///< under Lock_
  std::thread Thread_;                    ///< started and joined under StopLock_ or Lock_
  std::mutex StopLock_;                   ///< one Stop at a time
  TNotifyAbort Abort_;
};

}  // namespace norv
