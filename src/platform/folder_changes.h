// TFolderChanges: lets a thread sleep until a file it cares about is written
// or moved into one of a few folders, instead of looking at them every
// second. Linux tells the file's name, so only the names asked for wake the
// thread; Windows tells only that something in the folder changed, so any
// change wakes it and the caller looks for itself.
//
// Thread contract: one thread adds folders and waits; the wake event may be
// signalled from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/wake_event.h"

namespace norv {

class TFolderChanges {
 public:
  enum TWaitResult { wrTimeout, wrChange, wrWake };

  /// Never fails: when the system gives no watch object, Add says so.
  TFolderChanges();
  ~TFolderChanges();
  TFolderChanges(const TFolderChanges&) = delete;
  TFolderChanges& operator=(const TFolderChanges&) = delete;

  /// Watches `folder` for a file named `name` that is created in it (a hard
  /// link too), written and closed, or moved into it; a `name` that begins
  /// with '*' matches every name ending with the rest ("*.cmd"). A file just
  /// created wakes the waiter once it is closed or, at the latest, a tenth of
  /// a second later. False when the folder cannot be watched now (it
  /// is missing): each wait then tries again and lasts at most a second, so
  /// the caller falls back to looking once a second.
  bool Add(const std::string& folder, const std::string& name);
  /// Waits up to `timeoutMs` (InfiniteWaitMs: no limit) for a change or for
  /// `wake` (which the wait consumes). A folder that was removed or moved is
  /// reported as a change and watched again when it is back.
  TWaitResult Wait(TWakeEvent& wake, std::uint32_t timeoutMs);
  /// True when every folder added is being watched.
  bool Watching() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
};

/// True when `folder` lies on a network file system (or one whose changes
/// the system may not report, such as a user-space one), where a file written
/// from another host wakes no waiter: the caller then also looks on a timer.
/// False for a local folder and for one that cannot be examined.
bool OnNetworkFileSystem(const std::string& folder);

}  // namespace norv
