#include <gtest/gtest.h>

#include <string>

#include "base/rotation_schedule.h"
#include "common/fake_wall_clock.h"

namespace norv {
namespace {

using test::TFakeWallClock;
using test::UtcSeconds;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

TEST(RotationScheduleTest, PeriodTextsAreRead) {
  struct TCase {
    const char* Text;
    bool Valid;
    TRotationKind Kind;
    std::int64_t Seconds;
  } cases[] = {
      {"", true, TRotationKind::None, 0},           {"0", true, TRotationKind::None, 0},
      {"never", true, TRotationKind::None, 0},      {"hourly", true, TRotationKind::Hourly, 0},
      {"Daily", true, TRotationKind::Daily, 0},     {" WEEKLY ", true, TRotationKind::Weekly, 0},
      {"90", true, TRotationKind::Seconds, 90},     {"-5", false, TRotationKind::None, 0},
      {"monthly", false, TRotationKind::None, 0},   {"12h", false, TRotationKind::None, 0},
      {"99999999999999999999", false, TRotationKind::None, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto period = ParseRotationPeriod(c.Text);
    ASSERT_EQ(period.has_value(), c.Valid);
    if (!c.Valid) continue;
    EXPECT_EQ(period->Kind, c.Kind);
    if (c.Kind == TRotationKind::Seconds) {
      EXPECT_EQ(period->Seconds, c.Seconds);
    }
    EXPECT_EQ(ParseRotationPeriod(RotationPeriodText(*period))->Kind, c.Kind);
  }
}

TEST(RotationScheduleTest, BoundariesAreInLocalTime) {
  // Two hours east of UTC: local midnight is 22:00 UTC the day before.
  const TFakeWallClock clock(0, 2 * kHour, 2 * kHour);
  const std::int64_t wed = UtcSeconds(2026, 12, 16, 10, 30);  // 12:30 local, a Wednesday
  struct TCase {
    const char* Period;
    std::int64_t Expected;
  } cases[] = {
      {"hourly", UtcSeconds(2026, 12, 16, 11)},
      {"daily", UtcSeconds(2026, 12, 16, 22)},
      {"weekly", UtcSeconds(2026, 12, 20, 22)},  // Monday 00:00 local
      {"21600", UtcSeconds(2026, 12, 16, 16)},   // every 6 h from local midnight: 18:00 local
      {"172800", (wed / 172800 + 1) * 172800},   // longer than a day: counted from 1970
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Period);
    EXPECT_EQ(NextRotationBoundary(*ParseRotationPeriod(c.Period), clock, wed), c.Expected);
  }
}

TEST(RotationScheduleTest, OneRotationAtEachBoundaryAndNoneBetween) {
  TFakeWallClock clock(UtcSeconds(2026, 12, 16, 10));
  TRotationSchedule schedule(*ParseRotationPeriod("daily"), &clock);
  schedule.Start();
  int rotations = 0;
  // Three days in steps of 7 minutes: one rotation per midnight.
  for (int i = 0; i < 3 * 24 * 60 / 7; ++i) {
    clock.Step(7 * 60);
    rotations += schedule.Due();
  }
  EXPECT_EQ(rotations, 3);
}

TEST(RotationScheduleTest, AFileFromAnEarlierPeriodRotatesAtOnce) {
  TFakeWallClock clock(UtcSeconds(2026, 12, 16, 10));
  TRotationSchedule schedule(*ParseRotationPeriod("daily"), &clock);
  schedule.Start(UtcSeconds(2026, 12, 15, 23));
  EXPECT_TRUE(schedule.Due());
  EXPECT_FALSE(schedule.Due());
  TRotationSchedule fresh(*ParseRotationPeriod("daily"), &clock);
  fresh.Start(UtcSeconds(2026, 12, 16, 1));
  EXPECT_FALSE(fresh.Due());
}

TEST(RotationScheduleTest, ClockStepsNeitherStormNorStall) {
  // Each case: start at 10:00 on day 1, then steps of the clock, and how many
  // rotations the whole walk gives.
  struct TStep {
    std::int64_t By;  ///< seconds (negative: set back)
    bool Due;         ///< expected answer after it
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
  } cases[] = {
      {"forward ten days: one rotation, then none until the next midnight",
       {{10 * kDay, true}, {kHour, false}, {kHour, false}, {12 * kHour, true}}},
      {"back one hour just after midnight: the midnight passed is not crossed again",
       {{14 * kHour + 30, true}, {-kHour, false}, {kHour, false}, {23 * kHour, false}, {kHour, true}}},
      {"back three days: none for the step, and the next midnight after the new time rotates",
       {{-3 * kDay, false}, {13 * kHour, false}, {kHour, true}}},
      {"back and forth within the day: nothing",
       {{-2 * kHour, false}, {3 * kHour, false}, {-kHour, false}, {kHour, false}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeWallClock clock(UtcSeconds(2026, 12, 16, 10));
    TRotationSchedule schedule(*ParseRotationPeriod("daily"), &clock);
    schedule.Start();
    int index = 0;
    for (const TStep& step : c.Steps) {
      SCOPED_TRACE(index++);
      clock.Step(step.By);
      EXPECT_EQ(schedule.Due(), step.Due);
      EXPECT_GT(schedule.NextBoundary(), clock.Now());
    }
  }
}

TEST(RotationScheduleTest, ADaylightSavingChangeGivesOneRotationPerLocalBoundary) {
  // The zone goes from two hours east of UTC to one (a fall-back: the local
  // hour from 02:00 to 03:00 comes twice) at 01:00 UTC on the 25th.
  const std::int64_t change = UtcSeconds(2026, 10, 25, 1);
  struct TCase {
    const char* Period;
    int Expected;  ///< rotations over 24 hours from 12:00 UTC on the 24th
  } cases[] = {
      {"daily", 1},    // local midnight comes once
      {"hourly", 24},  // every hour of the day, the repeated one too, once each
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Period);
    TFakeWallClock clock(UtcSeconds(2026, 10, 24, 12), 2 * kHour, kHour, change);
    TRotationSchedule schedule(*ParseRotationPeriod(c.Period), &clock);
    schedule.Start();
    int rotations = 0;
    for (int i = 0; i < 24 * 12; ++i) {
      clock.Step(5 * 60);
      rotations += schedule.Due();
      ASSERT_GT(schedule.NextBoundary(), clock.Now());
    }
    EXPECT_EQ(rotations, c.Expected);
  }
  // Spring forward (the local hour from 02:00 to 03:00 never comes): still
  // one rotation per hour that exists and one midnight.
  const std::int64_t spring = UtcSeconds(2026, 3, 29, 1);
  for (const TCase& c : {TCase{"daily", 1}, TCase{"hourly", 24}}) {
    SCOPED_TRACE(std::string("spring ") + c.Period);
    TFakeWallClock clock(UtcSeconds(2026, 3, 28, 12), kHour, 2 * kHour, spring);
    TRotationSchedule schedule(*ParseRotationPeriod(c.Period), &clock);
    schedule.Start();
    int rotations = 0;
    for (int i = 0; i < 24 * 12; ++i) {
      clock.Step(5 * 60);
      rotations += schedule.Due();
    }
    EXPECT_EQ(rotations, c.Expected);
  }
}

TEST(RotationScheduleTest, NoPeriodNeverRotates) {
  TFakeWallClock clock(UtcSeconds(2026, 12, 16, 10));
  TRotationSchedule schedule(TRotationPeriod{}, &clock);
  schedule.Start();
  clock.Step(30 * kDay);
  EXPECT_FALSE(schedule.Due());
}

}  // namespace
}  // namespace norv
