/*
 * Handles the helper programs' signals on POSIX by blocking them and taking them synchronously
 * with sigtimedwait, so no handler runs asynchronously. PreparePoliteStop has to block SIGINT and
 * SIGTERM before WaitForPoliteStop is used; otherwise their default action would end the program
 * first. RecordSignals blocks its own set, writes "ready", then appends one line per recorded
 * signal until SIGTERM arrives or its deadline passes. The window and console functions return
 * fixed answers on this platform.
 */
#include "common/test_child_support.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>

namespace norv {

namespace {

sigset_t PoliteSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void PreparePoliteStop() {
  sigset_t set = PoliteSignals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool WaitForPoliteStop(int maxMs) {
  sigset_t set = PoliteSignals();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  for (;;) {
    // The time left is recomputed on each pass, so retrying after EINTR does not extend the wait.
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The time is split into seconds and nanoseconds: 1.5 s left gives {1, 500000000}.
    timespec ts{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    if (sigtimedwait(&set, nullptr, &ts) > 0) return true;
    // EAGAIN means the wait timed out; the loop then finds no time left and returns false.
    if (errno != EINTR && errno != EAGAIN) return false;
  }
}

void RecordSignals(const std::string& file, int maxMs) {
  struct TNamed {
    int Number;
    const char* Name;
  };
  constexpr TNamed recorded[] = {
      {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}};
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  for (const TNamed& r : recorded) sigaddset(&set, r.Number);
  // The signals are blocked before "ready" is written, so one sent as soon as a reader sees
  // "ready" stays pending instead of killing the program.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  // Each line opens the file in append mode and closes it at once, so a reader sees every line as
  // soon as it is written.
  std::ofstream(file, std::ios::app) << "ready\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    timespec ts{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    const int got = sigtimedwait(&set, nullptr, &ts);
    // SIGTERM ends the recording without writing a line for itself.
    if (got == SIGTERM) return;
    for (const TNamed& r : recorded)
      if (got == r.Number) std::ofstream(file, std::ios::app) << r.Name << "\n";
    if (got < 0 && errno != EINTR && errno != EAGAIN) return;
  }
}

void IgnorePoliteStop() {
  // These signals are ignored rather than blocked, so they are accepted and then discarded.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
}

void SleepIgnoringPoliteStop(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool HasConsole() { return true; }

bool WaitForWindowClose(int, void (*)()) { return false; }

void SetBinaryStdio() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

// pid 0 is rejected because kill(0, ...) would signal the whole process group.
bool KillHard(unsigned long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), SIGKILL) == 0; }
void EndByFault() { std::abort(); }

}  // namespace norv
