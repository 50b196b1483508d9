// TPeriodicThread: a background thread that waits, runs its task, and repeats
// until it is destroyed. The wait is a fixed period, or as long as the task
// says after each run, cut short by a change in the folders it watches. The
// time the task takes adds to the wait, so two runs never overlap. The wait
// is on an event, so destroying the object ends a wait at once; a run in
// progress is waited for.
//
// Thread contract: constructed and destroyed by one owner thread; the task
// runs on the thread only. Pause may be called by the task (on the thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/folder_changes.h"
#include "platform/wake_event.h"

namespace norv {

class TPeriodicThread {
 public:
  /// Starts the thread, named `name` in the log. An exception that leaves
  /// `task` is logged at warning level and the next period follows. Raises
  /// std::system_error when no event or thread can be had.
  TPeriodicThread(std::string name, std::uint32_t periodMs, std::function<void()> task);
  /// As above, but `task` returns how long to wait before its next run
  /// (InfiniteWaitMs: until a change). The first run is `firstWaitMs` after
  /// the start, and so is the run after an exception. A change that
  /// `changes` (may be null) reports runs the task at once.
  TPeriodicThread(std::string name, std::uint32_t firstWaitMs, std::function<std::uint32_t()> task,
                  std::unique_ptr<TFolderChanges> changes);
  /// Ends the wait at once, waits for a run in progress, joins the thread.
  ~TPeriodicThread();
  TPeriodicThread(const TPeriodicThread&) = delete;
  TPeriodicThread& operator=(const TPeriodicThread&) = delete;

  /// Waits `ms` unless the thread is being ended; false when it is (at once
  /// or during the wait). Meant for pauses inside the task.
  bool Pause(std::uint32_t ms);
  /// Ends the wait at once, so that the task runs now (or, when it is
  /// running, a pause in it ends early). Any thread.
  void RunSoon() { StopEvent_.Signal(); }
  bool Stopping() const { return Stopping_; }

 private:
  void Execute();
  void WaitFor(std::uint32_t ms);

  std::string Name_;
  std::uint32_t FirstWaitMs_;
  std::function<std::uint32_t()> Task_;
  std::unique_ptr<TFolderChanges> Changes_;
  std::atomic<bool> Stopping_{false};
  TWakeEvent StopEvent_;
  std::thread Thread_;  ///< last: starts once everything above exists
};

}  // namespace norv
