// Voice-activity decisions from the audio-processing library's voice detector, for the audio
// coding module's send side and the jitter buffer's post-decode check. Aggressiveness modes
// 0 (keeps the most blocks as speech) .. 3 (drops the most). Blocks of 10, 20 or 30 ms at 8,
// 16, 32 or 48 kHz, mono. The library's types stay in voice_detection.cpp.
#pragma once

#include <cstdint>
#include <memory>

namespace engine {

class VoiceDetection {
 public:
  // Null when the library cannot make an instance.
  static std::unique_ptr<VoiceDetection> Create();
  // For audio a call has decoded: it went through the sender's noise suppression already, so
  // the detector judges it as it is, without a suppressor of its own, which would cost each
  // call more than the rest of its receive path.
  static std::unique_ptr<VoiceDetection> CreateForDecodedAudio();
  ~VoiceDetection();
  VoiceDetection(const VoiceDetection&) = delete;
  VoiceDetection& operator=(const VoiceDetection&) = delete;

  // Forgets the history of earlier blocks (background estimate, hangover) and sets the mode;
  // -1 for a mode outside 0..3.
  int Init(int mode);
  int SetMode(int mode);
  int mode() const { return mode_; }
  // 1 speech, 0 no speech, -1 for an unsupported rate or block length or a library failure.
  // A block is speech when any of its 10 ms parts is, a part within 20 ms after speech and
  // the first 20 ms of sound (not digital silence) after Init included.
  int Process(int rate, const int16_t* samples, int count);

 private:
  struct Impl;
  explicit VoiceDetection(std::unique_ptr<Impl> impl);
  static std::unique_ptr<VoiceDetection> Make(bool suppress_noise);
  std::unique_ptr<Impl> impl_;
  int mode_ = 0;
};

}  // namespace engine
