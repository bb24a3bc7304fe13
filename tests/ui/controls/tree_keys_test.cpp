/*
 * Checks wheel accumulation and caret movement as plain arithmetic, with no window involved. Steps
 * in one wheel run share a running remainder, so their order matters; the next run starts from
 * zero. Caret cases are independent and look only at the item flags, the caret and the direction.
 */
#include <gtest/gtest.h>

#include <climits>

#include "ui/controls/tree_keys.h"

namespace vyr::ui {
namespace {

TEST(TreeWheel, WholeNotchesScrollAndTheRestWaits) {
  struct Step {
    int32_t delta;
    int32_t count;
    bool up;
    int32_t rest;
  };
  // A reversal keeps the remainder: 100 then -150 leaves -50 and no line, and -70 more reaches
  // -120, one line down.
  const std::vector<std::vector<Step>> runs = {
      {{60, 0, true, 60}, {60, 1, true, 0}},
      {{250, 2, true, 10}},
      {{-250, 2, false, -10}, {-110, 1, false, 0}},
      {{100, 0, true, 100}, {-150, 0, false, -50}, {-70, 1, false, 0}},
  };
  for (const auto& run : runs) {
    int32_t pending = 0;
    for (const Step& s : run) {
      const WheelLines lines = AccumulateWheelDelta(&pending, s.delta);
      EXPECT_EQ(lines.count, s.count) << s.delta;
      if (s.count) EXPECT_EQ(lines.lineUp, s.up) << s.delta;
      EXPECT_EQ(pending, s.rest) << s.delta;
    }
  }
  // The sum exceeds INT_MAX, so it has to be formed in 64 bits before dividing by 120.
  int32_t pending = INT_MAX - 10;
  const WheelLines big = AccumulateWheelDelta(&pending, INT_MAX);
  EXPECT_EQ(big.count, static_cast<int32_t>((2ll * INT_MAX - 10) / 120));
}

TEST(TreeKeys, UnselectableItemsAreSkippedAndNeverLoop) {
  const std::vector<bool> items = {false, true, false, false, true, false};
  struct Case {
    int32_t caret;
    int direction;
    int32_t next;
  } cases[] = {
      {1, 1, 4}, {4, 1, -1}, {4, -1, 1}, {1, -1, -1}, {-1, 1, 1}, {-1, -1, 4}, {99, -1, 4}, {2, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextSelectableItem(items, c.caret, c.direction), c.next) << c.caret << " " << c.direction;
  EXPECT_EQ(NextSelectableItem({false, false, false}, -1, 1), -1);
  EXPECT_EQ(NextSelectableItem({false, false, false}, 1, -1), -1);
  EXPECT_EQ(NextSelectableItem({}, -1, 1), -1);
}

}  // namespace
}  // namespace vyr::ui
