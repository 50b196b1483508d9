#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/stop_grace.h"

namespace norv {
namespace {

// Levels stop one after the other and a level's sub-services side by side:
// each level costs its longest grace period, and only the levels not yet
// stopped (up to the one that begins) still count.
TEST(StopGraceTest, RemainingTimeIsTheLongestGraceOfEachLevelStillToStop) {
  const std::vector<TLevelGrace> three = {{1, 5}, {1, 20}, {2, 10}, {3, 40}, {3, 2}};
  const std::int32_t all = std::numeric_limits<std::int32_t>::max();
  struct TCase {
    std::vector<TLevelGrace> Graces;
    std::int32_t Level;
    std::uint32_t Ms;
  } cases[] = {
      {{}, all, 0},
      {{{1, 10}}, all, 10000},
      {three, all, 70000},    // 20 + 10 + 40
      {three, 3, 70000},
      {three, 2, 30000},      // level 3 is done
      {three, 1, 20000},
      {three, 0, 0},
      {{{-5, 7}, {0, 3}}, 0, 10000},           // any level number, negative ones too
      {{{1, -1}, {2, 0}, {2, -30}}, all, 0},   // a negative period counts as none
      {{{1, 2000000}, {2, 2000000}, {3, 2000000}}, all, 0xFFFFFFFEu},  // no wrap past the largest wait
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(RemainingStopMs(c.Graces, c.Level), c.Ms) << "level " << c.Level << ", " << c.Graces.size() << " graces";
  }
  EXPECT_EQ(WholeStopMs(three), 70000u);
}

// The hint shrinks as the level's time passes, never below the margin, and
// is never 0 (no hint) nor the value that means no limit.
TEST(StopGraceTest, WaitHintIsWhatRemainsAndTheMargin) {
  struct TCase {
    std::uint32_t Remaining;
    std::uint64_t Elapsed;
    std::uint32_t Margin;
    std::uint32_t Hint;
  } cases[] = {
      {40000, 0, 30000, 70000},
      {40000, 15000, 30000, 55000},
      {40000, 40000, 30000, 30000},
      {40000, 90000, 30000, 30000},
      {0, 0, 0, 1},
      {0xFFFFFFFEu, 0, 30000, 0xFFFFFFFEu},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(StopWaitHintMs(c.Remaining, c.Elapsed, c.Margin), c.Hint)
        << c.Remaining << " ms remaining, " << c.Elapsed << " ms gone, margin " << c.Margin;
}

}  // namespace
}  // namespace norv
