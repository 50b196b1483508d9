#include "supervisor/state_writer.h"

#include <system_error>

#include "base/log.h"

namespace norv {

TStateFileWriter::TStateFileWriter(TWrite write, std::chrono::milliseconds gather, std::chrono::milliseconds refresh)
    : Write_(std::move(write)), Gather_(gather), Refresh_(refresh), LastWrite_(std::chrono::steady_clock::now()) {}

TStateFileWriter::~TStateFileWriter() {
  {
    std::lock_guard<std::mutex> g(Lock_);
    Ending_ = true;
  }
  Posted_.notify_all();
  if (Thread_.joinable()) Thread_.join();
}

void TStateFileWriter::KeepFresh(const std::string& path, const TContent& content, bool keepFresh) {
  for (auto it = Fresh_.begin(); it != Fresh_.end(); ++it)
    if (it->first == path) {
      if (keepFresh)
        it->second = content;
      else
        Fresh_.erase(it);
      return;
    }
  if (keepFresh) Fresh_.emplace_back(path, content);
}

void TStateFileWriter::Post(std::string path, TContent content, bool keepFresh) {
  std::unique_lock<std::mutex> lock(Lock_);
  ++PostCount_;
  KeepFresh(path, content, keepFresh);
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

bool TStateFileWriter::WaitForWork(std::unique_lock<std::mutex>& lock) {
  const auto work = [this] { return Ending_ || !Pending_.empty(); };
  // Idle until a post or the end, unless a file is to be kept fresh.
  if (Fresh_.empty()) {
    Posted_.wait(lock, work);
    return false;
  }
  return !Posted_.wait_until(lock, LastWrite_ + Refresh_, work);
}

void TStateFileWriter::Run() {
  TLog::SetThreadName("StateWriter");
  std::unique_lock<std::mutex> lock(Lock_);
  for (;;) {
    const bool refresh = WaitForWork(lock);
    if (!refresh && Pending_.empty()) return;
    std::vector<std::pair<std::string, TContent>> batch;
    if (refresh) {
      // Nothing changed: the same facts, built again with a new time.
      batch = Fresh_;
    } else {
      // The first change of a burst waits a little for the rest.
      if (!Ending_ && !Hurry_) Posted_.wait_for(lock, Gather_, [this] { return Ending_ || Hurry_; });
      batch = std::move(Pending_);
      Pending_.clear();
      Hurry_ = false;
    }
    // A refresh covers no post: the count of written posts stays as it was.
    const std::uint64_t covered = refresh ? WrittenCount_ : PostCount_;
    lock.unlock();
    for (auto& [path, build] : batch) Write_(path, build());
    batch.clear();  // the copies it holds go before the lock is taken again
    lock.lock();
    LastWrite_ = std::chrono::steady_clock::now();
    WrittenCount_ = covered;
    Written_.notify_all();
  }
}

}  // namespace norv
