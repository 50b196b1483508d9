// Test support for actions, runners and the level start and stop: a real
// supervisor (its own StartServices and StopServices) in a scratch folder
// that records every state change and notification, and definitions built in
// code or written as files.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "launcher/child_program.h"
#include "supervisor/supervisor.h"
#include "supervisor/supervisor_fixture.h"
#include "platform/system_info.h"

namespace norv::test {

/// One state change as WriteStateFiles saw it.
struct TStateChange {
  std::string Name;
  TServiceState State;
  std::string Message;
  std::uint64_t Tick;  ///< GetTickCount64Ms when seen
};

/// One DoNotify call.
struct TNotification {
  std::string Name;
  TDoNotify Reason;
  std::string Text;
  std::uint64_t Tick;
};

/// A definition that records its notifications and failed watches.
class TRecordingService : public TSubService {
 public:
  void DoNotify(TDoNotify reason, const std::string& text) override {
    {
      std::lock_guard<std::mutex> g(Lock);
      Notifications.push_back({Name, reason, text, GetTickCount64Ms()});
    }
    TSubService::DoNotify(reason, text);
  }
  void OnWatchFailed(const std::string& message) override {
    std::lock_guard<std::mutex> g(Lock);
    WatchFailures.push_back(message);
  }
  std::vector<TNotification> NotificationsCopy() {
    std::lock_guard<std::mutex> g(Lock);
    return Notifications;
  }
  std::vector<std::string> WatchFailuresCopy() {
    std::lock_guard<std::mutex> g(Lock);
    return WatchFailures;
  }

  std::mutex Lock;
  std::vector<TNotification> Notifications;
  std::vector<std::string> WatchFailures;
};

/// The supervisor under test: real level start and stop, the job off unless
/// the settings say otherwise, and a history of state changes.
class TExecSupervisor : public TSupervisor {
 public:
  static constexpr std::string_view NoJob = R"("Options": ["saoNoWinJob"])";

  explicit TExecSupervisor(const TTempFolder& work, std::string_view extraKeys = NoJob)
      : TSupervisor([] { return std::make_unique<TRecordingService>(); }, "test",
                    TTestSupervisor::Prepare(work, extraKeys), TTestSupervisor::SettingsFolder(work), work.Path(),
                    ".settings", "test", SfoBit(sfoSaveDisabled)) {}
  /// As a program's daemon class must: stop, then end the runners while the
  /// hooks of this class still exist.
  ~TExecSupervisor() override {
    Stop();
    EndRunners();
  }

  /// A new recording definition owned by this supervisor.
  TRecordingService& Add(const std::string& name, std::int32_t level = 1) {
    auto definition = std::make_unique<TRecordingService>();
    definition->Name = name;
    definition->Level = level;
    definition->Owner = this;
    TRecordingService& result = *definition;
    // Runners already running read the list in WriteStateFiles.
    std::lock_guard<std::mutex> g(StateLock());
    Definitions.Services.push_back(std::move(definition));
    auto& levels = Definitions.Levels;
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) {
      levels.push_back(level);
      std::sort(levels.begin(), levels.end());
    }
    return result;
  }
  TRecordingService& Service(const std::string& name) {
    return static_cast<TRecordingService&>(*FindService(Definitions, name));
  }

  std::vector<TStateChange> History() {
    std::lock_guard<std::mutex> g(StateLock());
    return History_;
  }
  /// The changes of `name` only.
  std::vector<TStateChange> HistoryOf(const std::string& name) {
    std::vector<TStateChange> result;
    for (TStateChange& c : History())
      if (c.Name == name) result.push_back(std::move(c));
    return result;
  }
  /// How often `name` entered `state`.
  int Count(const std::string& name, TServiceState state) {
    int n = 0;
    for (const TStateChange& c : HistoryOf(name)) n += c.State == state;
    return n;
  }
  std::string Message(TSubService& service) {
    std::lock_guard<std::mutex> g(StateLock());
    return service.StateMessage;
  }

  using TSupervisor::StartServices;
  using TSupervisor::StopServices;

 protected:
  void WriteStateFiles() override {
    for (const auto& definition : Definitions.Services) {
      auto last = Last_.find(definition.get());
      std::pair<TServiceState, std::string> now{definition->State.load(), definition->StateMessage};
      if (last != Last_.end() && last->second == now) continue;
      Last_[definition.get()] = now;
      History_.push_back({definition->Name, now.first, now.second, GetTickCount64Ms()});
    }
  }

 private:
  std::vector<TStateChange> History_;
  std::map<const TSubService*, std::pair<TServiceState, std::string>> Last_;
};

/// Polls `condition` every 10 ms for up to `seconds`; true once it holds.
inline bool WaitUntil(const std::function<bool()>& condition, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// A program name that no folder of PATH holds.
constexpr const char* MissingProgram = "norv-no-such-program-4711";

}  // namespace norv::test
