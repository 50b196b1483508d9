// Collects the supervisor's log lines while it lives, for tests that check
// what was logged. One at a time: it takes the log's echo.
#pragma once

#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace norv::test {

/// Collects the log lines of the given levels (by default debug, trace and
/// warning) while it lives. Any thread may log meanwhile.
class TLogCapture {
 public:
  explicit TLogCapture(TLogLevels levels = LogBit(llDebug) | LogBit(llTrace) | LogBit(llWarning)) {
    TLog::SetEcho(levels, [this](const std::string& line) {
      std::lock_guard<std::mutex> g(Lock_);
      Lines_.push_back(line);
    });
  }
  ~TLogCapture() { TLog::SetEcho(0, nullptr); }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  bool Has(std::string_view text) {
    std::lock_guard<std::mutex> g(Lock_);
    for (const std::string& line : Lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  /// The lines that end with `text`.
  std::vector<std::string> Ending(const std::string& text) {
    std::lock_guard<std::mutex> g(Lock_);
    std::vector<std::string> found;
    for (const std::string& line : Lines_)
      if (line.ends_with(text)) found.push_back(line);
    return found;
  }
  /// The lines that hold `text`.
  std::vector<std::string> Containing(const std::string& text) {
    std::lock_guard<std::mutex> g(Lock_);
    std::vector<std::string> found;
    for (const std::string& line : Lines_)
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
  /// The first line that ends with `text`, or "" when none.
  std::string LineEndingWith(const std::string& text) {
    std::vector<std::string> found = Ending(text);
    return found.empty() ? std::string() : found.front();
  }
  bool HasLineMatching(const std::string& pattern) { return CountMatching(pattern) > 0; }
  int CountMatching(const std::string& pattern) {
    std::regex re(pattern);
    std::lock_guard<std::mutex> g(Lock_);
    int n = 0;
    for (const std::string& line : Lines_) n += std::regex_search(line, re);
    return n;
  }
  /// Every line so far, each ending with "\n" (for failure messages).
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
