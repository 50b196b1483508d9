// TRunnerPool: the owner of one supervisor's keep-alive runners.
//
// A definition only points at its runner (TSubService::Runner); the pool owns
// the runner objects and joins their threads. A runner whose thread has ended
// unlinks itself from its definition and waits here until the next Add or
// EndAll frees it, so no thread is ever left unjoined and a runner never
// frees itself while someone may still call it.
//
// Thread contract: every function may be called from any thread; Add and
// EndAll never run while holding a definition's runner link.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace norv {

class TServiceRunner;
class TSubService;

class TRunnerPool {
 public:
  TRunnerPool();
  /// EndAll.
  ~TRunnerPool();
  TRunnerPool(const TRunnerPool&) = delete;
  TRunnerPool& operator=(const TRunnerPool&) = delete;

  /// Takes `runner` (whose thread already runs) and frees the runners whose
  /// thread has ended. Returns the runner.
  TServiceRunner& Add(std::unique_ptr<TServiceRunner> runner);
  /// Tells every runner to end at once (its program gets no grace period)
  /// and waits for their threads; the pool is empty afterwards.
  void EndAll();
  /// Waits until `service` has no runner linked or the monotonic clock
  /// (GetTickCount64Ms) passes `deadlineMs`; true when it has none.
  bool WaitUnlinked(const TSubService& service, std::uint64_t deadlineMs);
  /// Runners held, ended or not.
  std::size_t Count();

  /// Called by a runner's thread once it has unlinked from its definition.
  void RunnerEnded();

 private:
  std::mutex Lock_;
  std::condition_variable Ended_;
  std::vector<std::unique_ptr<TServiceRunner>> Runners_;
};

}  // namespace norv
