// The numeric core of the audio scope's spectrum view: one channel's samples read out of an
// interleaved 8- or 16-bit PCM block, and the magnitudes of its first N/2 frequency bins from
// an N-point real FFT (an N/2-point complex radix-2 transform plus the split step). Single
// precision throughout; twiddles come from tables and a recurrence, not from library calls.
#pragma once

#include <cstdint>
#include <vector>

namespace media {

struct PCMSampleReader {
  int32_t channel = 0;  // 1 reads a frame's second sample; anything else its first
  const uint8_t* data = nullptr;
  int32_t byteCount = 0;
  int32_t bytesPerSample = 0;
  bool stereo = false;
  int32_t position = 0;

  bool Init(bool stereoData, const uint8_t* samples, int32_t sampleBytes, int32_t bytes);
  // The sample at the position as an unsigned byte or a 16-bit value, -1 without data; reads
  // past the data give -1 too, never the bytes behind it.
  int32_t Read() const;
};

class SpectrumFFT {
 public:
  // False when N is not a power of two of at least 4, or N/2 exceeds half the sample rate.
  bool Create(int32_t sampleRate, int32_t size);
  void RealMagnitudes(PCMSampleReader& reader);
  // The complex transform with the positive exponent over 2^bits points.
  void ComplexTransform(int count, const float* realIn, const float* imagIn, float* realOut, float* imagOut) const;
  const std::vector<float>& Magnitudes() const { return magnitudes_; }
  int32_t Size() const { return size_; }

 private:
  int32_t sampleRate_ = 0;
  int32_t size_ = 0;
  int32_t bits_ = -1;
  std::vector<std::vector<int32_t>> reversal_;  // tables 1..16
  std::vector<float> realIn_, imagIn_, realOut_, imagOut_, magnitudes_;
  std::vector<float> sine_, cosine_;
};

}  // namespace media
