// The voice engine's side of the 10 ms exchange with the audio device buffer: captured blocks
// go in through RecordedDataIsAvailable, playout blocks come out of NeedMorePlayData. Both run
// on device threads and must not block.
#pragma once

#include <cstdint>

namespace engine {

class AudioTransport {
 public:
  // samples: nSamples frames of interleaved 16-bit audio. newMicLevel is 0 on entry; leave it
  // 0 to keep the device level, or write the level the microphone is to be set to.
  // 0 on success, -1 on failure (then newMicLevel is ignored).
  virtual int32_t RecordedDataIsAvailable(const void* samples, uint32_t nSamples, uint8_t nBytesPerSample,
                                          uint8_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                          int32_t clockDrift, uint32_t currentMicLevel, uint32_t& newMicLevel) = 0;
  // Writes nSamplesOut frames (of nChannels 16-bit samples) into samples, which holds 3,840
  // bytes. Any result but 0 is a failure; what was written is played all the same.
  virtual int32_t NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                   uint32_t samplesPerSec, void* samples, uint32_t& nSamplesOut) = 0;

 protected:
  virtual ~AudioTransport() = default;
};

}  // namespace engine
