// Microphone levels between the device's scale and the engine's 0..255 under analog gain
// control.
#include <gtest/gtest.h>

#include "engine/voice/mic_level.h"

namespace engine::voe {
namespace {

// Runs a table of device levels into the engine's scale and three engine levels back, including a
// zero maximum and a level above the maximum.
TEST(MicLevel, DeviceAndEngineScalesMapWithRounding) {
  struct Case {
    uint32_t device, max, engine, max_after;
  } cases[] = {
      {32768, 65535, 128, 65535}, {0, 65535, 0, 65535},     {65535, 65535, 255, 65535},
      {70000, 65535, 255, 70000}, {100, 255, 100, 255},      {5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t max = c.max;
    EXPECT_EQ(DeviceToEngineMicLevel(c.device, max), c.engine) << c.device << "/" << c.max;
    EXPECT_EQ(max, c.max_after) << "a device above its maximum becomes the maximum for the way back";
  }
  EXPECT_EQ(EngineToDeviceMicLevel(128, 128, 65535), 0u) << "unchanged level: leave the device alone";
  // The level is scaled by max / 255: 130 * 65535 / 255 is 33410 exactly. The previous level, 128,
  // only decides whether anything is returned.
  EXPECT_EQ(EngineToDeviceMicLevel(130, 128, 65535), 33410u);
  EXPECT_EQ(EngineToDeviceMicLevel(255, 0, 70000), 70000u);
}

}  // namespace
}  // namespace engine::voe
