// Support for the launcher tests: command lines for the norvchild helper and
// a recorder of the output callback's calls.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/test_support.h"
#include "platform/launcher.h"

namespace norv::test {

/// A command line that runs norvchild with `args`.
inline std::string Child(const std::string& args) { return "\"" + HelperProgram("norvchild") + "\" " + args; }

/// Records every callback call; asks to stop once `StopWhen` says so.
class TRecorder {
 public:
  std::vector<std::string> Calls;
  std::vector<TProcessId> Pids;
  std::string Output;
  std::function<bool(const TRecorder&)> StopWhen;

  TProcessOutputEvent Event() {
    return [this](std::string_view text, TProcessId pid) {
      Calls.emplace_back(text);
      Pids.push_back(pid);
      Output += text;
      return StopWhen && StopWhen(*this);
    };
  }
  bool Saw(std::string_view text) const { return Output.find(text) != std::string::npos; }
  /// The value of the first "key=value" line of the output, "" when none yet.
  std::string ValueOf(std::string_view key) const {
    std::string prefix = std::string(key) + "=";
    size_t at = Output.find(prefix);
    if (at == std::string::npos) return {};
    size_t end = Output.find('\n', at);
    if (end == std::string::npos) return {};
    return Output.substr(at + prefix.size(), end - at - prefix.size());
  }
};

/// Seconds since `start`, for generous bounds.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Sets the process-wide soft-stop settings for one test and restores them.
class TSoftStopSettings {
 public:
  TSoftStopSettings(std::int32_t seconds, TSoftStopMethods methods = SoftStopAllMethods)
      : Seconds_(SoftStopTimeoutSeconds.exchange(seconds)), Methods_(SoftStopMethods.exchange(methods)) {}
  ~TSoftStopSettings() {
    SoftStopTimeoutSeconds = Seconds_;
    SoftStopMethods = Methods_;
  }
  TSoftStopSettings(const TSoftStopSettings&) = delete;
  TSoftStopSettings& operator=(const TSoftStopSettings&) = delete;

 private:
  std::int32_t Seconds_;
  TSoftStopMethods Methods_;
};

}  // namespace norv::test
