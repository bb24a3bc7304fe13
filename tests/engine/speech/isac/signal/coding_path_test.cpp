// The signal blocks chained as the 16 kHz core codes a frame and decodes it, with the
// spectrum rounded to 16 bits as the only loss: the decoded signal is the input, filtered by
// the high-passes and delayed by 48 samples, at a high signal-to-noise ratio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/speech/isac/signal/filterbank.h"
#include "engine/speech/isac/signal/lattice.h"
#include "engine/speech/isac/signal/lpc_analysis.h"
#include "engine/speech/isac/signal/pitch_analysis.h"
#include "engine/speech/isac/signal/pitch_filter.h"
#include "engine/speech/isac/signal/transform.h"
#include "signal_test_support.h"

namespace engine {
namespace {

// What the coding side carries from frame to frame. The two analysis lattices have no member here
// because their states sit inside lpc.
struct Encoder {
  IsacFilterbankState filterbank;
  IsacPitchAnalysisState pitch;
  IsacLpcAnalysisState lpc;
  IsacPitchFilterState pre_filter;
  IsacFftState fft;
};

// The decoding side's own filter memories, separate from those in Encoder. Each stage undoes its
// counterpart only while both have run through the same frames in the same order from the start.
struct Decoder {
  IsacFilterbankState filterbank;
  IsacPitchFilterState post_filter;
  IsacLatticeState lower;
  IsacLatticeState upper;
  IsacFftState fft;
};

// Codes one 480-sample block and decodes it again.
void Frame(const float* in, float* out, double level, Encoder* e, Decoder* d) {
  float lo[240], hi[240];
  double lo_ahead[240], hi_ahead[240];
  IsacAnalysisFilterbank(in, lo, hi, lo_ahead, hi_ahead, &e->filterbank);
  // 264 is the 240 samples of one band plus 24 more, the length the lower-band LPC analysis takes.
  double pitch_out[264], lags[4], gains[4];
  IsacPitchAnalysis(lo_ahead, pitch_out, &e->pitch, lags, gains);
  int16_t gains_q12[4];
  double quantised[4];
  for (int i = 0; i < 4; ++i) {
    // The cast cuts toward zero: a gain of 0.3 gives 1228.8, is stored as 1228 and comes back as
    // 0.2998. Both pitch filters work from the rounded value, so this rounding adds no mismatch
    // between them.
    gains_q12[i] = static_cast<int16_t>(gains[i] * 4096.0);
    quantised[i] = gains_q12[i] / 4096.0;
  }
  double lower_records[6 * 13], upper_records[6 * 7];
  IsacLpcAnalysisLb(pitch_out, hi_ahead, &e->lpc, level, gains_q12, lower_records, upper_records);
  double lo_residual[240], hi_residual[240], lo_pitch[240];
  // The models come from the look-ahead bands but are applied to lo and hi, the bands that are
  // really coded. The LPC analysis has to run first, since it writes the records both lattices
  // read.
  IsacLatticeAnalysisFilter(12, &e->lpc.lattice_lower, lo, lower_records, lo_residual);
  IsacLatticeAnalysisFilter(6, &e->lpc.lattice_upper, hi, upper_records, hi_residual);
  IsacPitchPreFilter(lo_residual, lo_pitch, &e->pre_filter, lags, quantised);
  int16_t a[240], b[240];
  IsacTimeToSpectrum(lo_pitch, hi_residual, a, b, &e->fft);

  double da[240], db[240], lo_dec[240], hi_dec[240], lo_post[240];
  for (int i = 0; i < 240; ++i) {
    // One spectrum step is worth 1/128, so a coded 200 becomes 1.5625 here.
    da[i] = a[i] / 128.0;
    db[i] = b[i] / 128.0;
  }
  IsacSpectrumToTime(da, db, lo_dec, hi_dec, &d->fft);
  double undo[4];
  for (int i = 0; i < 4; ++i) undo[i] = quantised[i] / 1.3;  // exact inverse, no emphasis
  IsacPitchPostFilter(lo_dec, lo_post, &d->post_filter, lags, undo);
  float lo_out[240], hi_out[240];
  // The stages are undone in reverse order: pitch filter first, then lattice. The upper band goes
  // straight from the spectrum to its lattice because it never passed the pitch pre-filter.
  IsacLatticeSynthesisFilter(12, &d->lower, lo_post, lower_records, lo_out);
  IsacLatticeSynthesisFilter(6, &d->upper, hi_dec, upper_records, hi_out);
  IsacSynthesisFilterbank(lo_out, hi_out, out, &d->filterbank);
}

// One second-order section. p and q are the numerator coefficients minus a1 and a2: for hp0 below,
// a1 + p is about -1.99998 and a2 + q about 1, which puts the zeros close to DC.
struct Section {
  double p, q, a1, a2;
  double w1 = 0, w2 = 0;
  double Run(double x) {
    // The output needs w1 and w2 from the previous samples, so it is taken before they shift.
    const double y = x + p * w1 + q * w2;
    const double w = x - a1 * w1 - a2 * w2;
    w2 = w1;
    w1 = w;
    return y;
  }
};

// Returns the SNR in dB over the whole input, or 0 for silence. The length of x should be a
// multiple of 480: a partial last block is not coded, and its zeros in y would count as error.
double CodingPathSnr(const std::vector<double>& x, double level, bool* finite) {
  auto e = std::make_unique<Encoder>();
  auto d = std::make_unique<Decoder>();
  InitPreFilterbank(&e->filterbank);
  InitPitchAnalysis(&e->pitch);
  InitAnalysisState(&e->lpc);
  InitPitchFilter(&e->pre_filter);
  *d = Decoder{};
  InitPostFilterbank(&d->filterbank);
  InitPitchFilter(&d->post_filter);
  std::vector<float> y(x.size());
  for (size_t b = 0; b + 480 <= x.size(); b += 480) {
    float in[480];
    for (int i = 0; i < 480; ++i) in[i] = static_cast<float>(x[b + i]);
    Frame(in, y.data() + b, level, e.get(), d.get());
  }
  *finite = isac_test::AllFinite(y.data(), static_cast<int>(y.size()));
  Section hp0{-0.051018260419368744, 0.05015483871102333, -1.9489595890045166, 0.9498451352119446};
  Section hp1{0.017010493203997612, -0.017042044550180435, -1.9970104694366455, 0.9971420168876648};
  Section hp2{0.006452945061028004, -0.00662435544654727, -1.9864529371261597, 0.9867243766784668};
  double signal = 0.0, error = 0.0;
  for (size_t n = 0; n + 48 < x.size(); ++n) {
    const double r = hp2.Run(hp1.Run(hp0.Run(x[n])));
    // The first two blocks are start-up and are not scored, but the reference sections above still
    // run on them so that their states match the input's history.
    if (n < 960) continue;
    signal += r * r;
    error += std::pow(y[n + 48] - r, 2);
  }
  return signal > 0.0 ? 10.0 * std::log10(signal / (error + 1e-30)) : 0.0;
}

TEST(IsacCodingPath, BlocksChainIntoADelayedCopyWhoseQualityFollowsTheTargetLevel) {
  // The model gains scale the whitened bands to the target level, so the fixed rounding
  // step of the spectrum costs less as the level rises: about 1 dB of SNR per dB.
  const std::vector<double> x = isac_test::MixedSignal(480 * 16, 6000.0, 3);
  struct Case {
    double level;
    double min_snr;
  };
  const Case cases[] = {{0.0, 58.0}, {10.0, 68.0}, {20.0, 78.0}};
  double previous = 0.0;
  for (const Case& c : cases) {
    bool finite = false;
    const double snr = CodingPathSnr(x, c.level, &finite);
    EXPECT_TRUE(finite) << c.level;
    EXPECT_GT(snr, c.min_snr) << c.level;
    // Levels are 10 dB apart and should gain about 10 dB each; asking for 5 leaves a margin but
    // still fails if the SNR stops rising.
    EXPECT_GT(snr, previous + 5.0) << c.level;
    previous = snr;
  }
}

TEST(IsacCodingPath, SilenceAndFullScaleStayFinite) {
  for (const double amplitude : {0.0, 32767.0}) {
    std::vector<double> x(480 * 8);
    // A square wave that flips sign every 23 samples, so its edges fall at different places in
    // successive blocks. The SNR is ignored here; only finiteness counts.
    for (size_t n = 0; n < x.size(); ++n) x[n] = (n / 23) % 2 ? amplitude : -amplitude;
    bool finite = false;
    CodingPathSnr(x, 20.0, &finite);
    EXPECT_TRUE(finite) << amplitude;
  }
}

}  // namespace
}  // namespace engine
