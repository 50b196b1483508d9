// The programs a soak run puts under the supervisor: each misbehaves in one
// of the ways real programs do, for as long as the run lasts. Output lines
// carry the process id and a number that counts up from 1, so the run can
// prove that no line was lost on the way through rotation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "common/test_child_support.h"
#include "platform/process_stop.h"

namespace {

using namespace norv;
using Clock = std::chrono::steady_clock;

int Usage() {
  std::fputs(
      "norvsoak flood <lines/s> [maxLifeMs]  numbered lines at that rate; exit 3 after a random\n"
      "                                      time below maxLifeMs (0: never)\n"
      "norvsoak crash <code>                 exit at once\n"
      "norvsoak later <maxMs>                a line, then exit 1 after a random time\n"
      "norvsoak stubborn                     a line a second, polite stops ignored\n"
      "norvsoak calm                         a line a second until a polite stop\n"
      "norvsoak hang <ms>                    nothing for <ms>, then exit 0\n",
      stderr);
  return 2;
}

std::mt19937 Random() {
  return std::mt19937(static_cast<unsigned>(CurrentProcessId()) ^
                      static_cast<unsigned>(Clock::now().time_since_epoch().count()));
}

int RandomBelow(int limit) {
  static std::mt19937 rng = Random();
  return limit > 0 ? std::uniform_int_distribution<int>(0, limit - 1)(rng) : 0;
}

// One numbered line: "<pid> <n> <padding>".
std::string Line(unsigned long long n) {
  char text[96];
  std::snprintf(text, sizeof text, "%u %llu ................................................\n", CurrentProcessId(), n);
  return text;
}

int Flood(int linesPerSecond, int maxLifeMs) {
  const auto end = maxLifeMs > 0 ? Clock::now() + std::chrono::milliseconds(RandomBelow(maxLifeMs)) : Clock::time_point::max();
  const int perTick = std::max(1, linesPerSecond / 100);
  // Unbuffered, one write a tick: on Windows a stop event ends the process
  // from another thread, and the C library's flush at exit would write again
  // a buffer the killed main thread had already written.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string tick;
  unsigned long long n = 0;
  while (Clock::now() < end) {
    tick.clear();
    for (int i = 0; i < perTick; ++i) tick += Line(++n);
    std::fwrite(tick.data(), 1, tick.size(), stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 3;
}

int EverySecond(bool stubborn) {
  if (stubborn) IgnorePoliteStop();
  else PreparePoliteStop();
  for (unsigned long long n = 1;; ++n) {
    std::fputs(Line(n).c_str(), stdout);
    std::fflush(stdout);
    if (stubborn) SleepIgnoringPoliteStop(1000);
    else if (WaitForPoliteStop(1000)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto num = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  if (mode == "flood") return Flood(num(2, 1000), num(3, 0));
  if (mode == "crash") return num(2, 1);
  if (mode == "later") {
    std::fputs(Line(1).c_str(), stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(RandomBelow(num(2, 60000))));
    return 1;
  }
  if (mode == "stubborn") return EverySecond(true);
  if (mode == "calm") return EverySecond(false);
  if (mode == "hang") {
    std::this_thread::sleep_for(std::chrono::milliseconds(num(2, 60000)));
    return 0;
  }
  return Usage();
}
