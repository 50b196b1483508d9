#include "supervisor/state_writer.h"

#include <system_error>

#include "base/log.h"

namespace norv {

TStateFileWriter::TStateFileWriter(TWrite write, std::chrono::milliseconds gather)
    : Write_(std::move(write)), Gather_(gather) {}

TStateFileWriter::~TStateFileWriter() {
  {
    std::lock_guard<std::mutex> g(Lock_);
    Ending_ = true;
  }
  Posted_.notify_all();
  if (Thread_.joinable()) Thread_.join();
}

void TStateFileWriter::Post(std::string path, TContent content) {
  std::unique_lock<std::mutex> lock(Lock_);
  ++PostCount_;
  bool replaced = false;
  for (auto& pending : Pending_)
    if (pending.first == path) {
      pending.second = std::move(content);
      replaced = true;
      break;
    }
  if (!replaced) Pending_.emplace_back(std::move(path), std::move(content));
  if (!Thread_.joinable() && !Ending_) {
    try {
      Thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
      // Written here, as before there was a writer: slower, never lost.
      TLog::Log(llException, "TStateFileWriter: no thread (%): writing in place", e.what());
      auto batch = std::move(Pending_);
      Pending_.clear();
      for (auto& [file, build] : batch) Write_(file, build());
      WrittenCount_ = PostCount_;
      return;
    }
  }
  Posted_.notify_one();
}

bool TStateFileWriter::Flush(std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(Lock_);
  const std::uint64_t target = PostCount_;
  if (WrittenCount_ >= target) return true;
  Hurry_ = true;
  Posted_.notify_one();
  return Written_.wait_for(lock, patience, [&] { return WrittenCount_ >= target; });
}

void TStateFileWriter::Run() {
  TLog::SetThreadName("StateWriter");
  std::unique_lock<std::mutex> lock(Lock_);
  for (;;) {
    // Idle until a post or the end: no timed wake-up without work.
    Posted_.wait(lock, [this] { return Ending_ || !Pending_.empty(); });
    if (Pending_.empty()) return;
    // The first change of a burst waits a little for the rest.
    if (!Ending_ && !Hurry_) Posted_.wait_for(lock, Gather_, [this] { return Ending_ || Hurry_; });
    auto batch = std::move(Pending_);
    Pending_.clear();
    Hurry_ = false;
    const std::uint64_t covered = PostCount_;
    lock.unlock();
    for (auto& [path, build] : batch) Write_(path, build());
    batch.clear();  // the copies it holds go before the lock is taken again
    lock.lock();
    WrittenCount_ = covered;
    Written_.notify_all();
  }
}

}  // namespace norv
