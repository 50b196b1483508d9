// A wall clock the test sets and steps, in a made-up zone whose offset from
// UTC changes once (like a daylight-saving change), for rotation by time.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/rotation_schedule.h"

namespace norv::test {

/// Days since 1970-01-01 of a proleptic Gregorian date (any month value).
inline std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y += (m - 1) / 12 - ((m - 1) % 12 < 0 ? 1 : 0);
  m = ((m - 1) % 12 + 12) % 12 + 1;
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

/// Seconds of a UTC calendar time.
inline std::int64_t UtcSeconds(int y, int mon, int d, int h = 0, int min = 0, int s = 0) {
  return DaysFromCivil(y, mon, d) * 86400 + h * 3600 + min * 60 + s;
}

class TFakeWallClock final : public TWallClock {
 public:
  /// Offsets in seconds east of UTC: `before` until `switchAt`, `after` from it.
  TFakeWallClock(std::int64_t now, std::int64_t before = 0, std::int64_t after = 0, std::int64_t switchAt = 0)
      : Now_(now), Before_(before), After_(after), SwitchAt_(switchAt) {}

  void Set(std::int64_t now) { Now_ = now; }
  void Step(std::int64_t seconds) { Now_ += seconds; }
  std::int64_t Now() const override { return Now_; }

  std::int64_t Offset(std::int64_t t) const { return t < SwitchAt_ ? Before_ : After_; }

  std::tm Local(std::int64_t t) const override {
    const std::int64_t local = t + Offset(t);
    std::int64_t days = local / 86400, rest = local % 86400;
    if (rest < 0) rest += 86400, --days;
    // civil_from_days
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    std::tm tm{};
    tm.tm_year = static_cast<int>(yoe + era * 400 + (m <= 2) - 1900);
    tm.tm_mon = static_cast<int>(m - 1);
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = static_cast<int>(rest / 3600);
    tm.tm_min = static_cast<int>(rest % 3600 / 60);
    tm.tm_sec = static_cast<int>(rest % 60);
    tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    tm.tm_isdst = Offset(t) != Before_;
    return tm;
  }

  std::int64_t FromLocal(std::tm tm) const override {
    const std::int64_t local = DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, 1) * 86400 +
                               std::int64_t(tm.tm_mday - 1) * 86400 + std::int64_t(tm.tm_hour) * 3600 +
                               tm.tm_min * 60 + tm.tm_sec;
    // The earlier of the instants that show this local time; in a skipped
    // hour, the one the old offset gives.
    const std::int64_t a = local - Before_, b = local - After_;
    const bool aFits = Offset(a) == Before_, bFits = Offset(b) == After_;
    if (aFits && bFits) return a < b ? a : b;
    if (aFits) return a;
    if (bFits) return b;
    return a;
  }

 private:
  std::int64_t Now_;
  std::int64_t Before_, After_, SwitchAt_;
};

}  // namespace norv::test
