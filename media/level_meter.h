// The level of a sound object's audio and the gain applied to it: one pass over a PCM block
// scales it (never past full scale) and measures it into a meter read by the page's level
// meters. 8-bit PCM is unsigned around 128, 16-bit signed around 0; other widths are silence.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace media {

// The settings are fixed before the first block; the figures are written by the thread that
// measures and read by the page's timers at any moment, so each is an atomic of its own.
struct LevelMeter {
  int32_t holdReload = 2000;
  int32_t voiceThreshold = 184;  // integer(10^-2.25 x 32,767)
  double ceiling = 0.0, floor = -90.0, referencePercent = 100.0;
  int32_t loudThreshold = 10361;   // integer(10^-0.5 x 32,767)
  int32_t mediumThreshold = 2067;  // integer(10^-1.2 x 32,767)

  std::atomic<double> meanLevel{0}, levelDb{0}, levelPercent{0}, scaledPercent{0}, squareRootEnergy{0};
  std::atomic<int32_t> peak{0}, highest{0}, lowest{0};
  std::atomic<double> gainUsed{0};
  std::atomic<int32_t> voiceActive{0};
  std::atomic<int32_t> captureActive{0};
  std::atomic<int32_t> loudCount{0}, mediumCount{0};
  // The mean of the last five block means, and the voice hold that runs down after it.
  std::mutex runningLock;
  double running[5] = {};
  int runningCount = 0, runningNext = 0;
  int32_t holdCounter = 0;
};

constexpr uint8_t kMeterEnergy = 0x1;
constexpr uint8_t kMeterVoice = 0x2;
constexpr uint8_t kMeterOnly = 0x4;

// Scales `lengthBytes` of `source` into `destination` (may be the same; null: measure only) by
// `gain` (negative -g means 1/g), limited so no sample clips, and measures the block into
// `meter` when given. Always 1.
int ApplyPCMGain(const void* source, void* destination, int lengthBytes, int bitsPerSample, double gain,
                 uint8_t mode, LevelMeter* meter);

}  // namespace media
