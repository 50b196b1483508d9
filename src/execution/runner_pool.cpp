/*
 * Keeps the runners in a vector guarded by Lock_. Add moves finished runners out and destroys them
 * after the lock is released, while EndAll drains the vector until it stays empty. WaitUnlinked
 * sleeps on Ended_, which RunnerEnded signals under the same lock.
 */
#include "execution/runner_pool.h"

#include <chrono>

#include "execution/service_runner.h"
#include "supervisor/sub_service.h"
#include "platform/system_info.h"

namespace norv {

TRunnerPool::TRunnerPool() = default;

TRunnerPool::~TRunnerPool() { EndAll(); }

TServiceRunner& TRunnerPool::Add(std::unique_ptr<TServiceRunner> runner) {
  std::vector<std::unique_ptr<TServiceRunner>> ended;
  TServiceRunner& added = *runner;
  {
    std::lock_guard<std::mutex> g(Lock_);
    for (auto& held : Runners_)
      if (held->Finished()) ended.push_back(std::move(held));
    // The slots moved out above are left null and are removed here, so Runners_ holds no nulls.
    std::erase(Runners_, nullptr);
    Runners_.push_back(std::move(runner));
  }
  // Joined outside the lock: a runner's last step (RunnerEnded) takes it.
  ended.clear();
  return added;
}

void TRunnerPool::EndAll() {
  // The loop repeats because runners may be added while the taken ones end; it returns only once a
  // pass finds the vector empty.
  for (;;) {
    std::vector<std::unique_ptr<TServiceRunner>> all;
    {
      std::lock_guard<std::mutex> g(Lock_);
      all.swap(Runners_);
    }
    if (all.empty()) return;
    for (auto& runner : all) runner->EndNow();
    all.clear();  // joins every thread
  }
}

bool TRunnerPool::WaitUnlinked(const TSubService& service, std::uint64_t deadlineMs) {
  std::unique_lock<std::mutex> lock(Lock_);
  for (;;) {
    if (!service.HasRunner()) return true;
    std::uint64_t now = GetTickCount64Ms();
    if (now > deadlineMs) return false;
    // The +1 keeps the wait from being zero-length when now equals the deadline; the loop checks
    // again after every wake, spurious or not.
    Ended_.wait_for(lock, std::chrono::milliseconds(deadlineMs - now + 1));
  }
}

std::size_t TRunnerPool::Count() {
  std::lock_guard<std::mutex> g(Lock_);
  return Runners_.size();
}

void TRunnerPool::RunnerEnded() {
  // The lock orders this after a waiter's test, so the notification is not lost.
  std::lock_guard<std::mutex> g(Lock_);
  Ended_.notify_all();
}

}  // namespace norv
