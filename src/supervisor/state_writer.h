// The writer of the state files: a state change hands over the contents it
// built under the supervisor's state lock, and a thread of its own replaces
// the files, so that no state change waits for the disk. The changes of a
// burst are gathered for a short while and only the latest content of each
// file is written; files are written one batch at a time, in the order they
// were first handed over, so a file never shows an older content after a
// newer one.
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

  /// `gather`: how long the first change of a burst waits for the next ones.
  explicit TStateFileWriter(TWrite write, std::chrono::milliseconds gather = std::chrono::milliseconds(50));
  ~TStateFileWriter();
  TStateFileWriter(const TStateFileWriter&) = delete;
  TStateFileWriter& operator=(const TStateFileWriter&) = delete;

  /// The next content of the file at `path`, replacing one still pending.
  /// Never waits for a write (but writes in place, the old way, when the
  /// system refuses the thread).
  void Post(std::string path, TContent content);
  /// Waits until every content posted before the call is written (at most
  /// `patience`); false when the time ran out.
  bool Flush(std::chrono::milliseconds patience = std::chrono::seconds(60));

 private:
  void Run();

  TWrite Write_;
  std::chrono::milliseconds Gather_;
  std::mutex Lock_;
  std::condition_variable Posted_;   ///< a post, a flush or the end
  std::condition_variable Written_;  ///< a batch is on disk
  std::vector<std::pair<std::string, TContent>> Pending_;
  std::uint64_t PostCount_ = 0;     ///< posts so far
  std::uint64_t WrittenCount_ = 0;  ///< posts whose content is written (or superseded and written)
  bool Hurry_ = false;              ///< a flush waits: no gathering
  bool Ending_ = false;
  std::thread Thread_;
};

}  // namespace norv
