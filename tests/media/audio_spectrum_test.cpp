// Spectrum FFT: magnitudes against a plain DFT of the same block for tones, constants and
// speech, channel selection in stereo data, 8-bit samples read unsigned, and size limits.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "media/audio_spectrum.h"
#include "tests/media/media_test_support.h"

namespace media {
namespace {

std::vector<double> PlainDft(const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<double> out(n / 2);
  for (size_t k = 0; k < n / 2; ++k) {
    std::complex<double> sum = 0;
    for (size_t m = 0; m < n; ++m) sum += x[m] * std::polar(1.0, 2 * M_PI * double(m * k) / double(n));
    out[k] = std::abs(sum);
  }
  return out;
}

void ExpectMatchesDft(SpectrumFFT& fft, PCMSampleReader& reader, const std::vector<double>& signal) {
  fft.RealMagnitudes(reader);
  const auto expected = PlainDft(signal);
  double top = 1;
  for (double v : expected) top = std::max(top, v);
  // Bin 0 carries the Nyquist term too (the block's alternating sum).
  double nyquist = 0;
  for (size_t m = 0; m < signal.size(); ++m) nyquist += (m % 2 ? -1 : 1) * signal[m];
  EXPECT_NEAR(fft.Magnitudes()[0], std::hypot(expected[0], nyquist), top * 2e-3);
  for (size_t k = 1; k < expected.size(); ++k) EXPECT_NEAR(fft.Magnitudes()[k], expected[k], top * 2e-3) << k;
}

TEST(SpectrumFFT, ToneConstantAndSpeechMatchThePlainTransform) {
  for (int n : {16, 64, 256}) {
    SpectrumFFT fft;
    ASSERT_TRUE(fft.Create(8000, n));
    const std::vector<int16_t> speech = test::Speech8k();
    ASSERT_GE(speech.size(), 4000u + n);
    std::vector<std::vector<double>> signals(3, std::vector<double>(n));
    for (int m = 0; m < n; ++m) {
      signals[0][m] = std::round(8000 * std::sin(2 * M_PI * 5 * m / n));  // bin 5
      signals[1][m] = 1234;
      signals[2][m] = speech[4000 + m];
    }
    for (const auto& signal : signals) {
      std::vector<int16_t> pcm(signal.begin(), signal.end());
      PCMSampleReader reader;
      ASSERT_TRUE(reader.Init(false, reinterpret_cast<const uint8_t*>(pcm.data()), 2, n * 2));
      ExpectMatchesDft(fft, reader, signal);
    }
    // The tone peaks at its bin; the constant has nothing outside bin 0.
    std::vector<int16_t> tone(signals[0].begin(), signals[0].end());
    PCMSampleReader reader;
    reader.Init(false, reinterpret_cast<const uint8_t*>(tone.data()), 2, n * 2);
    fft.RealMagnitudes(reader);
    const auto& mag = fft.Magnitudes();
    EXPECT_EQ(std::max_element(mag.begin(), mag.begin() + n / 2) - mag.begin(), 5) << n;
    for (size_t k = n / 2; k < mag.size(); ++k) ASSERT_EQ(mag[k], 0.0f) << k;
  }
}

TEST(SpectrumFFT, SecondChannelOfStereoAndUnsignedEightBit) {
  const int n = 32;
  SpectrumFFT fft;
  ASSERT_TRUE(fft.Create(8000, n));
  std::vector<int16_t> stereo(2 * n);
  std::vector<double> right(n);
  for (int m = 0; m < n; ++m) {
    stereo[2 * m] = static_cast<int16_t>(m * 100);  // left: a ramp, not analysed
    right[m] = std::round(5000 * std::cos(2 * M_PI * 3 * m / n));
    stereo[2 * m + 1] = static_cast<int16_t>(right[m]);
  }
  PCMSampleReader reader;
  ASSERT_TRUE(reader.Init(true, reinterpret_cast<const uint8_t*>(stereo.data()), 2, n * 4));
  reader.channel = 1;
  ExpectMatchesDft(fft, reader, right);

  std::vector<uint8_t> silence(n, 128);
  PCMSampleReader bytes;
  ASSERT_TRUE(bytes.Init(false, silence.data(), 1, n));
  fft.RealMagnitudes(bytes);
  // Silence reads as 128; the square root estimate with one refinement is good to about 0.2 %.
  EXPECT_NEAR(fft.Magnitudes()[0], 128.0 * n, 128.0 * n * 2e-3);
}

TEST(SpectrumFFT, SizesOutsideTheBuffersAreRefusedAndShortDataReadsAsMissing) {
  SpectrumFFT fft;
  EXPECT_FALSE(fft.Create(8000, 2));
  EXPECT_FALSE(fft.Create(8000, 48));
  EXPECT_FALSE(fft.Create(8000, 16384));
  PCMSampleReader reader;
  EXPECT_FALSE(reader.Init(false, nullptr, 2, 10));
  const uint8_t two[2] = {1, 2};
  ASSERT_TRUE(reader.Init(false, two, 2, 2));
  EXPECT_EQ(reader.Read(), 0x0201);
  reader.position = 2;
  EXPECT_EQ(reader.Read(), -1);  // past the data
}

}  // namespace
}  // namespace media
