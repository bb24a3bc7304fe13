// The microphone level under analog gain control, between the device's own scale
// (0..maximum) and the engine's 0..255, with the rounding the device exchange relies on.
#pragma once

#include <cstdint>

namespace engine::voe {

// Engine level of a device level; a device level above its maximum reads 255 and the
// maximum becomes the device level for the way back. 0 when the maximum is unknown (0).
inline uint32_t DeviceToEngineMicLevel(uint32_t device_level, uint32_t& max_volume) {
  if (max_volume == 0) return 0;
  uint32_t level = static_cast<uint16_t>((static_cast<uint64_t>(device_level) * 255 + max_volume / 2) / max_volume);
  if (level > 255) {
    level = 255;
    max_volume = device_level;
  }
  return level;
}

// Device level the gain control asks for, or 0 ("leave the device as it is") when the engine
// level did not change.
inline uint32_t EngineToDeviceMicLevel(uint32_t new_level, uint32_t old_level, uint32_t max_volume) {
  if (new_level == old_level) return 0;
  return static_cast<uint32_t>((static_cast<uint64_t>(new_level) * max_volume + 127) / 255);
}

}  // namespace engine::voe
