// Rotation by time: the period a log file covers (hourly, daily, weekly or a
// number of seconds), its boundaries in local time, and a schedule that says
// when a boundary has been crossed. The wall clock is injected so that clock
// steps can be played in tests; the system one is SystemWallClock().
//
// Thread contract: a TRotationSchedule is used by one thread at a time (its
// owner's lock); the clocks are callable from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace norv {

/// The wall clock and the local time zone, as rotation by time sees them.
class TWallClock {
 public:
  virtual ~TWallClock() = default;
  /// Seconds since 1970-01-01 UTC.
  virtual std::int64_t Now() const = 0;
  /// `t` broken down in local time.
  virtual std::tm Local(std::int64_t t) const = 0;
  /// The instant of a local calendar time (fields may be out of range and
  /// are normalised; tm_isdst -1: let the zone decide); -1 when none.
  virtual std::int64_t FromLocal(std::tm local) const = 0;
};

/// The machine's clock and time zone (defined by the platform layer).
const TWallClock& SystemWallClock();

enum class TRotationKind : std::uint8_t { None, Seconds, Hourly, Daily, Weekly };

struct TRotationPeriod {
  TRotationKind Kind = TRotationKind::None;
  std::int64_t Seconds = 0;  ///< for TRotationKind::Seconds
  bool Enabled() const { return Kind != TRotationKind::None; }
};

/// "hourly", "daily", "weekly" (ASCII case ignored), a whole number of
/// seconds (at least 1), or "" / "0" / "never" for none; nullopt otherwise.
std::optional<TRotationPeriod> ParseRotationPeriod(std::string_view text);
/// The text ParseRotationPeriod reads back.
std::string RotationPeriodText(const TRotationPeriod& period);

/// The first boundary after `now`: the next full hour, midnight or Monday
/// midnight in local time; for seconds, the next multiple of the period
/// counted from local midnight (from 1970 when it is longer than a day).
/// Always later than `now`, whatever the zone does (a repeated or skipped
/// local hour never gives a boundary in the past).
std::int64_t NextRotationBoundary(const TRotationPeriod& period, const TWallClock& clock, std::int64_t now);

class TRotationSchedule {
 public:
  TRotationSchedule() = default;
  /// `clock` null: the system clock. Not running until Start.
  TRotationSchedule(const TRotationPeriod& period, const TWallClock* clock);

  bool Enabled() const { return Period_.Enabled(); }
  /// Begins the period of a file last written at `fileTime` (or now when
  /// later, or when 0): a file left from an earlier period rotates at once.
  void Start(std::int64_t fileTime = 0);
  /// True once when one or more boundaries have been crossed since the last
  /// call or Start, and a new period begins; a clock set back never rotates,
  /// it only plans the next boundary from the new time.
  bool Due();
  /// When the current period ends.
  std::int64_t NextBoundary() const { return Next_; }
  const TWallClock& Clock() const { return *Clock_; }

 private:
  void Plan(std::int64_t now);

  TRotationPeriod Period_;
  const TWallClock* Clock_ = &SystemWallClock();
  std::int64_t PeriodStart_ = 0;
  std::int64_t Next_ = 0;
};

}  // namespace norv
