// The opus decoder's 48-to-32 kHz step against what the jitter buffer needs, beside sox
// measured the same way: tones up to 0.85 of 16 kHz come through within 0.5 dB, and tones from
// 1.15 of 16 kHz up, which would fold back into the band, are gone to 55 dB below their level.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/coding/opus_glue.h"
#include "engine/dsp_audio/stream_resampler.h"
#include "tests/support/sox_resample.h"

namespace engine {
namespace {

using vyr::test::Amplitude;
using vyr::test::Tones;

// Through the step in 20 ms packets, as decoded opus arrives.
std::vector<int16_t> Ours(const std::vector<int16_t>& in) {
  StreamResampler stream;
  EXPECT_TRUE(stream.Reset(48000, 32000, 1));
  std::vector<int16_t> out;
  for (size_t at = 0; at + 960 <= in.size(); at += 960) {
    int16_t block[640];
    const int n = Resample48To32(in.data() + at, 960, stream, block);
    EXPECT_EQ(n, 640);
    out.insert(out.end(), block, block + n);
  }
  return out;
}

double Db(double ratio) { return 20 * std::log10(ratio); }

TEST(OpusResampleReference, PassBandIsFlatToWithinHalfADecibel) {
  ScratchDir dir("opus-resample");
  for (double hz : {300.0, 1000.0, 3000.0, 6000.0, 9000.0, 11000.0, 12500.0, 13600.0}) {
    const auto in = Tones({hz}, 48000, 0.6, 16000);
    const auto ref = vyr::test::SoxResample(dir, in, 48000, 32000, 0);
    ASSERT_FALSE(ref.empty());
    EXPECT_LT(std::abs(Db(Amplitude(ref, 32000, hz) / 16000)), 0.5) << "sox at " << hz << " Hz";
    EXPECT_LT(std::abs(Db(Amplitude(Ours(in), 32000, hz) / 16000)), 0.5) << hz << " Hz";
  }
}

TEST(OpusResampleReference, TonesAboveTheOutputBandDoNotFoldBack) {
  ScratchDir dir("opus-resample");
  for (double hz : {18400.0, 19000.0, 21000.0, 23000.0}) {
    const auto in = Tones({hz}, 48000, 0.6, 16000);
    const auto ours = Ours(in), ref = vyr::test::SoxResample(dir, in, 48000, 32000, 0);
    const double alias = 32000 - hz;  // where the tone folds to at 32 kHz
    EXPECT_LT(Db(Amplitude(ref, 32000, alias) / 16000), -55.0) << "sox keeps " << hz << " Hz";
    EXPECT_LT(Db(Amplitude(ours, 32000, alias) / 16000), -55.0) << hz << " Hz";
  }
}

}  // namespace
}  // namespace engine
