#include "base/rotation_schedule.h"

#include <charconv>

#include "base/text.h"

namespace norv {

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

std::int64_t NominalLength(const TRotationPeriod& period) {
  switch (period.Kind) {
    case TRotationKind::Seconds: return period.Seconds;
    case TRotationKind::Hourly: return kHour;
    case TRotationKind::Daily: return kDay;
    case TRotationKind::Weekly: return 7 * kDay;
    case TRotationKind::None: break;
  }
  return kDay;
}

// Local midnight at the start of the day of `now`.
std::int64_t DayStart(const TWallClock& clock, std::int64_t now) {
  std::tm tm = clock.Local(now);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return clock.FromLocal(tm);
}

std::int64_t LocalBoundary(const TRotationPeriod& period, const TWallClock& clock, std::int64_t now) {
  std::tm tm = clock.Local(now);
  const std::int64_t intoHour = std::int64_t(tm.tm_min) * 60 + tm.tm_sec;
  tm.tm_isdst = -1;
  tm.tm_min = tm.tm_sec = 0;
  switch (period.Kind) {
    case TRotationKind::Hourly:
      // An hour after the local hour began, counted on the clock: a repeated
      // local hour is then a period of its own, like every other hour.
      return now - intoHour + kHour;
    case TRotationKind::Daily:
      tm.tm_hour = 0;
      tm.tm_mday += 1;
      return clock.FromLocal(tm);
    case TRotationKind::Weekly:
      tm.tm_hour = 0;
      tm.tm_mday += 7 - (tm.tm_wday + 6) % 7;  // the next Monday
      return clock.FromLocal(tm);
    case TRotationKind::Seconds: {
      const std::int64_t n = period.Seconds;
      const std::int64_t origin = n <= kDay ? DayStart(clock, now) : 0;
      if (origin < 0 || origin > now) return (now / n + 1) * n;
      return origin + ((now - origin) / n + 1) * n;
    }
    case TRotationKind::None: break;
  }
  return -1;
}

}  // namespace

std::optional<TRotationPeriod> ParseRotationPeriod(std::string_view text) {
  const std::string word = LowerCase(TrimControl(text));
  if (word.empty() || word == "0" || word == "never") return TRotationPeriod{};
  if (word == "hourly") return TRotationPeriod{TRotationKind::Hourly, 0};
  if (word == "daily") return TRotationPeriod{TRotationKind::Daily, 0};
  if (word == "weekly") return TRotationPeriod{TRotationKind::Weekly, 0};
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), seconds);
  if (ec != std::errc() || end != word.data() + word.size() || seconds < 1) return std::nullopt;
  return TRotationPeriod{TRotationKind::Seconds, seconds};
}

std::string RotationPeriodText(const TRotationPeriod& period) {
  switch (period.Kind) {
    case TRotationKind::Seconds: return std::to_string(period.Seconds);
    case TRotationKind::Hourly: return "hourly";
    case TRotationKind::Daily: return "daily";
    case TRotationKind::Weekly: return "weekly";
    case TRotationKind::None: break;
  }
  return "";
}

std::int64_t NextRotationBoundary(const TRotationPeriod& period, const TWallClock& clock, std::int64_t now) {
  const std::int64_t boundary = LocalBoundary(period, clock, now);
  // A zone that repeats or skips an hour, or cannot convert, must not give a
  // boundary that is already past: that would rotate at every line.
  if (boundary > now) return boundary;
  return now + NominalLength(period);
}

TRotationSchedule::TRotationSchedule(const TRotationPeriod& period, const TWallClock* clock)
    : Period_(period), Clock_(clock ? clock : &SystemWallClock()) {}

void TRotationSchedule::Start(std::int64_t fileTime) {
  if (!Enabled()) return;
  const std::int64_t now = Clock_->Now();
  Plan(fileTime > 0 && fileTime < now ? fileTime : now);
}

void TRotationSchedule::Plan(std::int64_t now) {
  PeriodStart_ = now;
  Next_ = NextRotationBoundary(Period_, *Clock_, now);
}

bool TRotationSchedule::Due() {
  if (!Enabled()) return false;
  const std::int64_t now = Clock_->Now();
  if (now < PeriodStart_) {
    // Set back: nothing rotates. A small step keeps the boundary planned, so
    // the boundary just passed is not crossed a second time; a step of a
    // period or more plans from the new time, so rotation does not stall.
    if (PeriodStart_ - now < NominalLength(Period_))
      PeriodStart_ = now;
    else
      Plan(now);
    return false;
  }
  if (now < Next_) return false;
  // However many boundaries a jump forward crossed, one rotation.
  Plan(now);
  return true;
}

}  // namespace norv
