#include "engine/video/timestamp_map.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(TimestampMap, FullMapKeepsTheNewestAndPopSkipsOlder) {
  TimestampMap map(10);
  int values[12];
  int dropped = 0;
  for (int i = 0; i < 12; ++i) dropped += map.Add(static_cast<uint32_t>(1000 + i * 3000), &values[i]) == -1;
  EXPECT_EQ(dropped, 3);
  // The newest nine are kept: the three oldest are gone.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(map.Pop(static_cast<uint32_t>(1000 + i * 3000)), nullptr) << i;
  EXPECT_FALSE(map.IsEmpty());
  // Popping a later frame forgets the ones before it.
  EXPECT_EQ(map.Pop(1000 + 5 * 3000), &values[5]);
  EXPECT_EQ(map.Pop(1000 + 4 * 3000), nullptr);
  EXPECT_EQ(map.Pop(1000 + 6 * 3000), &values[6]);
  // A timestamp not in the map, below the next stored one, leaves the map as it is.
  EXPECT_EQ(map.Pop(1000 + 6 * 3000 + 1), nullptr);
  EXPECT_EQ(map.Pop(1000 + 7 * 3000), &values[7]);
  EXPECT_EQ(map.Pop(1000 + 11 * 3000), &values[11]);
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_EQ(map.Pop(1), nullptr);
}

TEST(TimestampMap, NonPositiveCapacityMeansTen) {
  TimestampMap map(0);
  int value = 0;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(map.Add(static_cast<uint32_t>(i), &value), 0);
  EXPECT_EQ(map.Add(9, &value), -1);
}

}  // namespace
}  // namespace engine
