/*
 * Holds the process-wide soft-stop settings, the names of the soft steps and stop signals, and the
 * console-event helper path. Step names are indexed by the TSoftStep value. Signal names map both
 * ways through one table of Linux numbers. The helper path is guarded by a mutex, so any thread
 * may set or read it.
 */
#include "platform/process_stop.h"

#include <charconv>
#include <mutex>

#include "base/text.h"

namespace norv {

std::atomic<std::int32_t> SoftStopTimeoutSeconds{5};
std::atomic<TSoftStopMethods> SoftStopMethods{SoftStopAllMethods};

namespace {

constexpr const char* kStepNames[] = {"CtrlC", "CtrlBreak", "Close", "Quit"};

struct TSignalName {
  const char* Name;
  int Number;
};
// Linux's numbers; the Linux stop sequence checks them against <signal.h>.
constexpr TSignalName kSignals[] = {{"SIGHUP", 1},   {"SIGINT", 2},   {"SIGQUIT", 3},
                                    {"SIGUSR1", 10}, {"SIGUSR2", 12}, {"SIGTERM", 15}};
constexpr int kLastSignal = 64;

std::mutex gHelperLock;
std::string gHelper;

}  // namespace

const char* SoftStepName(TSoftStep step) { return kStepNames[static_cast<int>(step)]; }

bool SoftStepFromName(std::string_view name, TSoftStep& step) {
  for (int i = 0; i < 4; ++i)
    if (SameText(name, kStepNames[i])) {
      step = static_cast<TSoftStep>(i);
      return true;
    }
  return false;
}

int StopSignalNumber(std::string_view name) {
  int number = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  // Text that is entirely a number stands for itself only from 1 to 64, so "9" gives 9 and "99"
  // gives 0. Otherwise s.Name + 3 skips "SIG", so "term" and "SIGTERM" both give 15.
  if (error == std::errc() && end == name.data() + name.size() && !name.empty())
    return number >= 1 && number <= kLastSignal ? number : 0;
  for (const TSignalName& s : kSignals)
    if (SameText(name, s.Name) || SameText(name, s.Name + 3)) return s.Number;
  return 0;
}

std::string StopSignalName(int number) {
  for (const TSignalName& s : kSignals)
    if (s.Number == number) return s.Name;
  return std::to_string(number);
}

void SetConsoleEventHelper(const std::string& path) {
  std::lock_guard<std::mutex> g(gHelperLock);
  gHelper = path;
}

std::string ConsoleEventHelper() {
  std::lock_guard<std::mutex> g(gHelperLock);
  return gHelper;
}

}  // namespace norv
