// The decoder-side blocks fed what a damaged or hostile payload can produce: any 16-bit
// spectrum, pitch values anywhere in the coded ranges and arbitrary model records. The
// output must stay finite frame after frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/speech/isac/signal/filterbank.h"
#include "engine/speech/isac/signal/lattice.h"
#include "engine/speech/isac/signal/pitch_filter.h"
#include "engine/speech/isac/signal/transform.h"
#include "signal_test_support.h"

namespace engine {
namespace {

using isac_test::Noise;

struct DecoderBlocks {
  IsacFftState fft;
  IsacPitchFilterState post_filter;
  IsacLatticeState lower;
  IsacLatticeState upper;
  IsacFilterbankState synthesis;
};

TEST(IsacDecoderBlocks, ArbitraryDecodedValuesGiveFiniteOutput) {
  auto d = std::make_unique<DecoderBlocks>();
  *d = DecoderBlocks{};
  InitPitchFilter(&d->post_filter);
  InitPostFilterbank(&d->synthesis);
  Noise noise(2024);
  for (int frame = 0; frame < 300; ++frame) {
    double a[240], b[240], lower[240], upper[240], filtered[240];
    const bool extreme = frame % 7 == 0;
    for (int i = 0; i < 240; ++i) {
      a[i] = extreme ? (i % 2 ? 32767.0 : -32768.0) : std::round(2000.0 * noise.Next());
      b[i] = extreme ? -32768.0 : std::round(2000.0 * noise.Next());
      a[i] *= 0.0078125;
      b[i] *= 0.0078125;
    }
    IsacSpectrumToTime(a, b, lower, upper, &d->fft);
    double lags[4], gains[4];
    for (int i = 0; i < 4; ++i) {
      lags[i] = 20.0 + 120.0 * (0.5 + 0.5 * noise.Next());
      gains[i] = 0.45 * (0.5 + 0.5 * noise.Next());
    }
    IsacPitchPostFilter(lower, filtered, &d->post_filter, lags, gains);
    double lower_records[6 * 13], upper_records[6 * 7];
    for (int s = 0; s < 6; ++s) {
      // Gains from tiny to large; coefficients anywhere in [-4, 4], often unstable.
      lower_records[13 * s] = std::pow(10.0, 4.0 * noise.Next());
      for (int m = 1; m <= 12; ++m) lower_records[13 * s + m] = 4.0 * noise.Next();
      upper_records[7 * s] = std::pow(10.0, 4.0 * noise.Next());
      for (int m = 1; m <= 6; ++m) upper_records[7 * s + m] = (frame % 3 ? 0.3 : 4.0) * noise.Next();
    }
    float lo[240], hi[240], out[480];
    IsacLatticeSynthesisFilter(12, &d->lower, filtered, lower_records, lo);
    IsacLatticeSynthesisFilter(6, &d->upper, upper, upper_records, hi);
    IsacSynthesisFilterbank(lo, hi, out, &d->synthesis);
    ASSERT_TRUE(isac_test::AllFinite(filtered, 240)) << frame;
    ASSERT_TRUE(isac_test::AllFinite(out, 480)) << frame;
  }
}

}  // namespace
}  // namespace engine
