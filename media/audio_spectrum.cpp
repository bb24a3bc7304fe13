// Magnitudes of sound blocks (see audio_spectrum.h).
#include "media/audio_spectrum.h"

#include <cmath>
#include <cstring>

namespace media {

namespace {

// Turns a block of PCM samples into one magnitude per frequency bin. The reader is pointed at a
// block with Init; the transform then moves it along the block, packs the samples into a complex
// array of half the length, transforms that and splits the result into the real signal's bins.
// Create must have succeeded first, because the loops index the tables and buffers it sizes. Those
// buffers are reused from block to block, so a transform object handles one block at a time.
constexpr int kTrigTable = 9600;
constexpr float kTwoPi = 6.2831855f;

// 1 / y, y the reciprocal square root from the float's bits refined by one Newton step.
float FastSqrt(float x) {
  // Without this test zero would come out as a tiny positive number, because the bit estimate
  // below is finite for it.
  if (x <= 0.0f) return 0.0f;
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  bits = 0x5F375A84u - (bits >> 1);
  float y;
  std::memcpy(&y, &bits, 4);
  y = y * (1.5f - 0.5f * x * y * y);
  return 1.0f / y;
}

// The table spans one full turn, so a quarter turn gives entry 2400. The index is truncated, not
// rounded, and held inside the table.
int TableIndex(float angle) {
  int index = static_cast<int>(kTrigTable * angle / kTwoPi);
  return index < 0 ? 0 : (index >= kTrigTable ? kTrigTable - 1 : index);
}

}  // namespace

bool PCMSampleReader::Init(bool stereoData, const uint8_t* samples, int32_t sampleBytes, int32_t bytes) {
  data = samples;
  if (samples == nullptr || sampleBytes < 1) return false;
  byteCount = bytes;
  bytesPerSample = sampleBytes;
  stereo = stereoData;
  position = 0;
  channel = stereoData ? 3 : 2;
  return true;
}

// A 16-bit sample is built low byte first and left unsigned, so the bytes FF FF give 65535 and
// stay distinct from -1; RealMagnitudes restores the sign.
int32_t PCMSampleReader::Read() const {
  if (data == nullptr || position < 0) return -1;
  const int32_t at = position + (channel == 1 ? bytesPerSample : 0);
  if (bytesPerSample == 1) return at < byteCount ? data[at] : -1;
  if (bytesPerSample == 2) return at + 1 < byteCount ? (data[at] | (data[at + 1] << 8)) : -1;
  return -1;
}

bool SpectrumFFT::Create(int32_t sampleRate, int32_t size) {
  // The work arrays hold sampleRate / 2 values and the transform fills size / 2 of them. At 8000
  // Hz there is room for 4,000: size 4096 needs 2,048 and passes, 8192 needs 4,096 and is refused.
  if (size < 4 || (size & (size - 1)) != 0 || size / 2 > sampleRate / 2) return false;
  sampleRate_ = sampleRate;
  size_ = size;
  bits_ = 0;
  for (int32_t half = size / 2; half > 1; half >>= 1) ++bits_;
  realIn_.assign(sampleRate / 2, 0.0f);
  imagIn_.assign(sampleRate / 2, 0.0f);
  realOut_.assign(sampleRate / 2, 0.0f);
  imagOut_.assign(sampleRate / 2, 0.0f);
  magnitudes_.assign(sampleRate, 0.0f);
  reversal_.assign(17, {});
  for (int k = 1; k <= 16; ++k) {
    reversal_[k].resize(size_t{1} << k);
    for (int32_t j = 0; j < (1 << k); ++j) {
      int32_t r = 0;
      for (int b = 0; b < k; ++b)
        if (j & (1 << b)) r |= 1 << (k - 1 - b);
      // In table 3, entry 3 (binary 011) becomes 6 (binary 110).
      reversal_[k][j] = r;
    }
  }
  sine_.resize(kTrigTable);
  cosine_.resize(kTrigTable);
  double angle = 0.0;
  for (int k = 0; k < kTrigTable; ++k) {
    // Stored for the negative angle: seeded with these, the recurrence in ComplexTransform reaches
    // angle 0 on its first step and then climbs through positive angles.
    sine_[k] = static_cast<float>(std::sin(-angle));
    cosine_[k] = static_cast<float>(std::cos(-angle));
    angle += 0.0006544984877109528;
  }
  return true;
}

void SpectrumFFT::ComplexTransform(int count, const float* realIn, const float* imagIn, float* re, float* im) const {
  int bits = 0;
  while ((1 << bits) < count) ++bits;
  for (int i = 0; i < count; ++i) {
    int32_t r;
    if (bits <= 16) {
      r = reversal_[bits > 0 ? bits : 1][i] >> (bits > 0 ? 0 : 1);
    } else {
      r = 0;
      for (int b = 0; b < bits; ++b)
        if (i & (1 << b)) r |= 1 << (bits - 1 - b);
    }
    // The scatter writes places whose input has not been read yet, so the output arrays must not
    // be the input arrays.
    re[r] = realIn[i];
    im[r] = imagIn != nullptr ? imagIn[i] : 0.0f;
  }
  for (int b = 2; b <= count; b <<= 1) {
    const int h = b / 2;
    const float delta = kTwoPi / static_cast<float>(b);
    float delta2 = 2.0f * delta;
    while (delta2 >= kTwoPi) delta2 -= kTwoPi;
    const float sm2 = sine_[TableIndex(delta2)], sm1 = sine_[TableIndex(delta)];
    const float cm2 = cosine_[TableIndex(delta2)], cm1 = cosine_[TableIndex(delta)];
    const float w = 2.0f * cm1;
    for (int s = 0; s < count; s += b) {
      float ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
      for (int j = 0; j < h; ++j) {
        const float ar0 = w * ar1 - ar2;
        const float ai0 = w * ai1 - ai2;
        ar2 = ar1;
        ar1 = ar0;
        ai2 = ai1;
        ai1 = ai0;
        const int k = s + j, m = k + h;
        const float tr = ar0 * re[m] - ai0 * im[m];
        const float ti = ar0 * im[m] + ai0 * re[m];
        re[m] = re[k] - tr;
        im[m] = im[k] - ti;
        re[k] += tr;
        im[k] += ti;
      }
    }
  }
}

void SpectrumFFT::RealMagnitudes(PCMSampleReader& reader) {
  if (size_ == 0) return;
  const int32_t half = size_ / 2;
  const int32_t step = reader.stereo ? reader.bytesPerSample * 2 : reader.bytesPerSample;
  for (int32_t j = 0; j < half; ++j) {
    // Even frames become real parts and odd frames imaginary parts. In 16-bit stereo a step is 4
    // bytes, so j = 1 reads at bytes 8 and 12.
    reader.position = 2 * j * step;
    realIn_[j] = static_cast<float>(static_cast<int16_t>(reader.Read() & 0xFFFF));
    reader.position = (2 * j + 1) * step;
    imagIn_[j] = static_cast<float>(static_cast<int16_t>(reader.Read() & 0xFFFF));
  }
  ComplexTransform(half, realIn_.data(), imagIn_.data(), realOut_.data(), imagOut_.data());
  const float* re = realOut_.data();
  const float* im = imagOut_.data();
  const float theta = 3.14159265358979f / static_cast<float>(half);
  const float sinHalf = std::sin(0.5f * theta);
  const float wpr = -2.0f * sinHalf * sinHalf;
  const float wpi = std::sin(theta);
  float wr = 1.0f + wpr, wi = wpi;
  // Bins j and half - j come from the same two points and are separated together; the middle bin
  // would pair with itself and is set after the loop.
  for (int32_t j = 1; j < size_ / 4; ++j) {
    const int32_t i = half - j;
    const float h1r = (re[j] + re[i]) / 2, h1i = (im[j] - im[i]) / 2;
    const float h2r = (im[j] + im[i]) / 2, h2i = (re[i] - re[j]) / 2;
    const float jr = h1r + wr * h2r - wi * h2i, ji = h1i + wr * h2i + wi * h2r;
    const float ir = h1r - wr * h2r + wi * h2i, ii = -h1i + wr * h2i + wi * h2r;
    magnitudes_[j] = FastSqrt(jr * jr + ji * ji);
    magnitudes_[i] = FastSqrt(ir * ir + ii * ii);
    // Both new factors need both old ones, so neither is stored until the two are computed.
    const float nextWi = wi + wpr * wi + wr * wpi;
    const float nextWr = wr + wpr * wr - wi * wpi;
    wi = nextWi;
    wr = nextWr;
  }
  // Point 0 packs two real values, the zero frequency as re + im and half the sample rate as re -
  // im; bin 0 joins them.
  magnitudes_[0] = FastSqrt((re[0] + im[0]) * (re[0] + im[0]) + (re[0] - im[0]) * (re[0] - im[0]));
  magnitudes_[size_ / 4] = FastSqrt(re[size_ / 4] * re[size_ / 4] + im[size_ / 4] * im[size_ / 4]);
}

}  // namespace media
