// Voice-activity detection for the send side: decides per block whether it carries speech,
// from its energy against a tracked background level. Fixed-size state; never allocates.
#pragma once

#include <cstdint>

namespace engine {

class VoiceActivityDetector {
 public:
  // Mode 0 (least aggressive, most blocks kept as speech) .. 3 (most aggressive).
  int Init(int mode);
  int SetMode(int mode);
  // 1 speech, 0 silence, -1 for an unsupported rate or block length (10, 20 or 30 ms).
  int Process(int rate, const int16_t* samples, int count);

 private:
  int mode_ = 0;
  int32_t noise_db_q8_ = 30 << 8;  // background level, dB in Q8
  int hangover_ = 0;
  bool initialised_ = false;
};

}  // namespace engine
