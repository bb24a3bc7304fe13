// Gain and level measurement of PCM blocks (see level_meter.h).
#include "media/level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace media {

int ApplyPCMGain(const void* source, void* destination, int lengthBytes, int bitsPerSample, double gain,
                 uint8_t mode, LevelMeter* meter) {
  if (std::isnan(gain)) gain = 1.0;  // a factor that is no number leaves the samples as they are
  if (gain < 0) gain = 1.0 / -gain;
  const bool sixteen = bitsPerSample == 16;
  const bool eight = bitsPerSample == 8;
  const int count = sixteen ? lengthBytes / 2 : lengthBytes;
  const int32_t fullScale = sixteen ? 32767 : 127;
  // The meter is read by the page while blocks are measured, so it keeps the previous block's
  // figures until this block's are ready: nothing is cleared first.
  const uint8_t* s8 = static_cast<const uint8_t*>(source);
  const int16_t* s16 = static_cast<const int16_t*>(source);
  int32_t highest = 0, lowest = 0, peak = 0;
  int32_t loudCount = 0, mediumCount = 0;
  double levelSum = 0, energySum = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t v = eight ? int32_t{s8[i]} - 128 : (sixteen ? int32_t{s16[i]} : 0);
    highest = std::max(highest, v);
    lowest = std::min(lowest, v);
    peak = std::max(peak, std::abs(v));
    if (meter != nullptr) {
      levelSum += std::abs(v);
      if (mode & kMeterEnergy) energySum += double(v) * v;
      if (meter->loudThreshold && peak >= meter->loudThreshold) ++loudCount;
      if (meter->mediumThreshold && peak >= meter->mediumThreshold) ++mediumCount;
    }
  }
  if (!(mode & kMeterOnly)) {
    if (gain != 1.0 && peak > 0) gain = std::min(gain, double(fullScale) / peak);
    // An endless factor over a silent block: the block stays silent.
    if (std::isinf(gain)) gain = 1.0;
    if (destination != nullptr && (eight || sixteen)) {
      if (gain == 0.0) {
        std::memset(destination, eight ? 128 : 0, static_cast<size_t>(std::max(lengthBytes, 0)));
      } else if (gain == 1.0) {
        if (destination != source) std::memmove(destination, source, static_cast<size_t>(std::max(lengthBytes, 0)));
      } else if (sixteen) {
        int16_t* d = static_cast<int16_t*>(destination);
        for (int i = 0; i < count; ++i) d[i] = static_cast<int16_t>(static_cast<int32_t>(gain * s16[i]));
      } else {
        uint8_t* d = static_cast<uint8_t*>(destination);
        for (int i = 0; i < count; ++i)
          d[i] = static_cast<uint8_t>(static_cast<int32_t>(gain * (int32_t{s8[i]} - 128)) + 128);
      }
    }
  }
  if (meter == nullptr) return 1;
  const double blockMean = count > 0 ? levelSum / count : 0.0;
  double meanLevel = 0;
  int32_t voiceActive = meter->voiceActive.load();
  {
    std::lock_guard<std::mutex> guard(meter->runningLock);
    meter->running[meter->runningNext] = blockMean;
    meter->runningNext = (meter->runningNext + 1) % 5;
    meter->runningCount = std::min(meter->runningCount + 1, 5);
    double sum = 0;
    for (int i = 0; i < meter->runningCount; ++i) sum += meter->running[i];
    meanLevel = sum / meter->runningCount;
    if (mode & kMeterVoice) {
      if (meanLevel >= meter->voiceThreshold) {
        voiceActive = 1;
        meter->holdCounter = meter->holdReload;
      } else if (meter->holdCounter > 0) {
        voiceActive = 1;
        meter->holdCounter -= count;
      } else {
        voiceActive = 0;
      }
    }
  }
  const int64_t mean = static_cast<int64_t>(meanLevel);
  const int64_t reference = static_cast<int64_t>(fullScale * meter->referencePercent / 100.0);
  const double levelDb = mean == 0 || reference == 0 ? -90.0 : 20.0 * std::log10(double(mean) / double(reference));
  // Each figure is stored whole, so a reader sees this block's value or the previous one.
  meter->meanLevel = meanLevel;
  meter->gainUsed = gain;
  meter->levelDb = levelDb;
  meter->levelPercent = std::max(0.0, std::pow(10.0, levelDb / 20.0) * 100.0);
  meter->scaledPercent = std::clamp((levelDb - meter->floor) / (meter->ceiling - meter->floor) * 100.0, 0.0, 100.0);
  meter->peak = peak;
  meter->highest = highest;
  meter->lowest = lowest;
  meter->loudCount = loudCount;
  meter->mediumCount = mediumCount;
  meter->squareRootEnergy = (mode & kMeterEnergy) ? std::sqrt(energySum) : 0.0;
  meter->voiceActive = voiceActive;
  return 1;
}

}  // namespace media
