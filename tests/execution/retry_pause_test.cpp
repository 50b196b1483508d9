/*
 * Checks the pause before a retry. RetryPauseSeconds takes the current time in ms and the series
 * start by reference: a start of 0 is set to now and gives 2 s, and otherwise the pause steps up
 * with the ms since the start, to 15 s at one minute, 30 at five, 60 at ten, 120 at thirty and 240
 * from an hour on. RetryWaitMs adds tenths of a second.
 */
#include <gtest/gtest.h>

#include <vector>

#include "execution/retry_pause.h"

namespace norv {
namespace {

constexpr std::uint64_t Minute = 60000;

TEST(RetryPauseTest, FirstShortRunStartsASeriesWithTwoSeconds) {
  std::uint64_t first = 0;
  EXPECT_EQ(RetryPauseSeconds(5000000, first), 2);
  EXPECT_EQ(first, 5000000u);
}

TEST(RetryPauseTest, PauseGrowsWithTheMinutesOfTheSeries) {
  struct TCase {
    std::uint64_t SinceFirst;
    std::int32_t Pause;
  };
  const std::vector<TCase> cases = {
      {0, 2},
      {Minute - 1, 2},
      {Minute, 15},
      {5 * Minute - 1, 15},
      {5 * Minute, 30},
      {10 * Minute - 1, 30},
      {10 * Minute, 60},
      {30 * Minute - 1, 60},
      {30 * Minute, 120},
      {60 * Minute - 1, 120},
      {60 * Minute, 240},
      {1000 * Minute, 240},
  };
  const std::uint64_t start = 123456789;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SinceFirst);
    std::uint64_t first = start;
    EXPECT_EQ(RetryPauseSeconds(start + c.SinceFirst, first), c.Pause);
    EXPECT_EQ(first, start);  // only a stable run ends the series
  }
}

TEST(RetryPauseTest, WaitAddsTenthsAndReadsAsDuration) {
  EXPECT_EQ(RetryWaitMs(2, 0), 2000u);
  EXPECT_EQ(RetryWaitMs(2, 1), 2100u);
  // 240 s plus 239 tenths gives 263.9 s, that is 263900 ms.
  EXPECT_EQ(RetryWaitMs(240, 239), 263900u);
  EXPECT_EQ(DurationText(2100), "2.1 s");
  EXPECT_EQ(DurationText(263900), "263.9 s");
}

}  // namespace
}  // namespace norv
