// Test support for the watchdog and the notifications: a supervisor of the
// execution tests whose definitions keep the real OnWatchFailed and DoNotify
// but record what they were asked, and a capture of the log lines.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "base/log.h"
#include "execution/execution_fixture.h"

namespace norv::test {

/// A definition that records its notifications, then sends them for real.
class TNotifyingService : public TSubService {
 public:
  void DoNotify(TDoNotify reason, const std::string& text) override {
    {
      std::lock_guard<std::mutex> g(Lock);
      Asked.push_back({Name, reason, text, GetTickCount64Ms()});
    }
    TSubService::DoNotify(reason, text);
  }
  std::vector<TNotification> AskedCopy() {
    std::lock_guard<std::mutex> g(Lock);
    return Asked;
  }

  std::mutex Lock;
  std::vector<TNotification> Asked;
};

/// TExecSupervisor with definitions of TNotifyingService.
class TNotifySupervisor : public TExecSupervisor {
 public:
  using TExecSupervisor::TExecSupervisor;
  using TSupervisor::StartWatching;
  using TSupervisor::StopWatching;

  TNotifyingService& AddNotifying(const std::string& name, std::int32_t level = 1) {
    auto definition = std::make_unique<TNotifyingService>();
    definition->Name = name;
    definition->Level = level;
    definition->Owner = this;
    TNotifyingService& result = *definition;
    std::lock_guard<std::mutex> g(StateLock());
    Definitions.Services.push_back(std::move(definition));
    if (Definitions.Levels.empty()) Definitions.Levels.push_back(level);
    return result;
  }
};

/// Waits (generously) until the notifications asked for so far are sent.
inline bool AllSent(TSupervisor& sup) { return sup.Notifications.WaitIdle(60000); }

}  // namespace norv::test
