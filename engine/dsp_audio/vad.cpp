// Energy detector with a slowly rising, quickly falling background estimate and a short
// hangover so that word endings are not clipped.
#include "engine/dsp_audio/vad.h"

#include <algorithm>
#include <cmath>

namespace engine {
namespace {

constexpr int kThresholdDb[4] = {6, 9, 12, 15};
constexpr int kHangoverBlocks[4] = {8, 6, 4, 2};

}  // namespace

int VoiceActivityDetector::Init(int mode) {
  if (mode < 0 || mode > 3) return -1;
  *this = VoiceActivityDetector{};
  mode_ = mode;
  initialised_ = true;
  return 0;
}

int VoiceActivityDetector::SetMode(int mode) {
  if (mode < 0 || mode > 3) return -1;
  mode_ = mode;
  return 0;
}

int VoiceActivityDetector::Process(int rate, const int16_t* samples, int count) {
  if (!initialised_ || (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000)) return -1;
  const int per_10ms = rate / 100;
  if (count != per_10ms && count != 2 * per_10ms && count != 3 * per_10ms) return -1;
  double energy = 0;
  for (int i = 0; i < count; ++i) energy += double(samples[i]) * samples[i];
  const double db = 10.0 * std::log10(energy / count + 1.0);
  const int32_t level_q8 = static_cast<int32_t>(db * 256);
  // Background: follows drops at once, rises by 0.02 dB per block at most (6 dB in 3 s of
  // blocks), so long speech does not become background.
  if (level_q8 < noise_db_q8_) noise_db_q8_ = level_q8;
  else noise_db_q8_ += std::min<int32_t>(level_q8 - noise_db_q8_, 5);
  // Digital silence and very quiet blocks are never speech.
  const bool loud = db > 30.0 && level_q8 > noise_db_q8_ + (kThresholdDb[mode_] << 8);
  if (loud) {
    hangover_ = kHangoverBlocks[mode_];
    return 1;
  }
  if (hangover_ > 0) {
    --hangover_;
    return 1;
  }
  return 0;
}

}  // namespace engine
