// The machine's wall clock and time zone for rotation by time.
#include <chrono>
#include <ctime>

#include "base/rotation_schedule.h"
#include "platform/local_time.h"

namespace norv {

namespace {

// Backed by the system clock in whole seconds since the epoch, converting to and from local time
// through LocalTime and mktime.
class TSystemWallClock final : public TWallClock {
 public:
  std::int64_t Now() const override {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
  std::tm Local(std::int64_t t) const override { return LocalTime(static_cast<std::time_t>(t)); }
  std::int64_t FromLocal(std::tm local) const override {
    const std::time_t t = std::mktime(&local);
    // mktime's error value (time_t)-1 becomes -1; it normalises out-of-range fields, so January
    // with tm_mday 32 gives 1 February.
    return t == static_cast<std::time_t>(-1) ? -1 : static_cast<std::int64_t>(t);
  }
};

}  // namespace

const TWallClock& SystemWallClock() {
  // Built once, thread-safely, and shared by every caller for the program's life.
  static const TSystemWallClock clock;
  return clock;
}

}  // namespace norv
