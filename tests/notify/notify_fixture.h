// Test support for the watchdog and the notifications: a supervisor of the
// execution tests whose definitions keep the real OnWatchFailed and DoNotify
// but record what they were asked, and a capture of the log lines.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

/// Collects log lines of the debug, trace and warning levels while it lives.
class TNotifyLog {
 public:
  TNotifyLog() {
    TLog::SetEcho(LogBit(llDebug) | LogBit(llTrace) | LogBit(llWarning), [this](const std::string& line) {
      std::lock_guard<std::mutex> g(Lock_);
      Lines_.push_back(line);
    });
  }
  ~TNotifyLog() { TLog::SetEcho(0, nullptr); }

  /// The lines that end with `text`.
  std::vector<std::string> Ending(const std::string& text) {
    std::lock_guard<std::mutex> g(Lock_);
    std::vector<std::string> found;
    for (const std::string& line : Lines_)
      if (line.ends_with(text)) found.push_back(line);
    return found;
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> g(Lock_);
    for (const std::string& line : Lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() {
    std::lock_guard<std::mutex> g(Lock_);
    std::string all;
    for (const std::string& line : Lines_) all += line + "\n";
    return all;
  }

 private:
  std::mutex Lock_;
  std::vector<std::string> Lines_;
};

}  // namespace norv::test
