// The writer of the state files: a state change hands over the contents it
// built under the supervisor's state lock, and a thread of its own replaces
// the files, so that no state change waits for the disk. The changes of a
// burst are gathered for a short while and only the latest content of each
// file is written; files are written one batch at a time, in the order they
// were first handed over, so a file never shows an older content after a
// newer one. A file posted to be kept fresh is written again, from its
// latest content, when nothing was written for a while, so that its age
// tells a live supervisor from a dead one; that is the thread's only timed
// wake-up.
//
// Thread contract: Post and Flush from any thread (Post typically under the
// supervisor's state lock: the writer never takes that lock). The thread
// starts with the first Post and ends with the destruction, which writes
// what is still pending first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace norv {

class TStateFileWriter {
 public:
  /// Builds a file's content on the writer's thread, from what was copied at the change.
  using TContent = std::function<std::string()>;
  /// Replaces the file at `path` with `content` (logging a failure itself).
  using TWrite = std::function<void(const std::string& path, std::string_view content)>;

  /// `gather`: how long the first change of a burst waits for the next ones;
  /// `refresh`: how long a file kept fresh may go without being written.
  explicit TStateFileWriter(TWrite write, std::chrono::milliseconds gather = std::chrono::milliseconds(50),
                            std::chrono::milliseconds refresh = std::chrono::seconds(60));
  ~TStateFileWriter();
  TStateFileWriter(const TStateFileWriter&) = delete;
  TStateFileWriter& operator=(const TStateFileWriter&) = delete;

  /// The next content of the file at `path`, replacing one still pending.
  /// With `keepFresh`, `content` is built and written again every `refresh`
  /// while no write happens; without, the file is no longer kept fresh.
  /// Never waits for a write (but writes in place, the old way, when the
  /// system refuses the thread).
  void Post(std::string path, TContent content, bool keepFresh = false);
  /// Waits until every content posted before the call is written (at most
  /// `patience`); false when the time ran out.
  bool Flush(std::chrono::milliseconds patience = std::chrono::seconds(60));

 private:
  void Run();
  /// Waits for a post, the end or the refresh time; true when it is time to
  /// refresh (nothing posted meanwhile).
  bool WaitForWork(std::unique_lock<std::mutex>& lock);
  void KeepFresh(const std::string& path, const TContent& content, bool keepFresh);

  TWrite Write_;
  std::chrono::milliseconds Gather_;
  std::chrono::milliseconds Refresh_;
  std::mutex Lock_;
  std::condition_variable Posted_;   ///< a post, a flush or the end
  std::condition_variable Written_;  ///< a batch is on disk
  std::vector<std::pair<std::string, TContent>> Pending_;
  std::vector<std::pair<std::string, TContent>> Fresh_;  ///< files kept fresh, their latest contents
  std::chrono::steady_clock::time_point LastWrite_;
  std::uint64_t PostCount_ = 0;     ///< posts so far
  std::uint64_t WrittenCount_ = 0;  ///< posts whose content is written (or superseded and written)
  bool Hurry_ = false;              ///< a flush waits: no gathering
  bool Ending_ = false;
  std::thread Thread_;
};

}  // namespace norv
