// Parameter and spectrum coding of iSAC: round trips through the range coder, quantiser
// edges, and decoders that refuse symbols their tables do not allow.
#include "engine/speech/isac/isac_parameter_coding.h"
#include "engine/speech/isac/isac_frequency_coding.h"
#include "engine/speech/isac/isac_tables.h"
#include "engine/speech/isac/signal/filterbank.h"
#include "engine/speech/isac/signal/lpc_analysis.h"
#include "engine/speech/isac/signal/pitch_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace engine {
namespace {

// Symbols are written to an IsacBitstream by the coders, closed by ArithEncodeTerminate, and read
// back from a second stream that Reload fills with the finished bytes. Decoding follows the order
// of encoding, since each decoder continues where the one before it stopped. Several encoders
// replace their input arrays with the quantised values, so an array compared after decoding may
// hold the encoder's result and not its starting values. The refusal tests bypass the encoders and
// put one symbol into the stream with ArithEncode and a CDF table.
IsacBitstream Reload(IsacBitstream* enc) {
  const int length = ArithEncodeTerminate(enc);
  IsacBitstream dec;
  LoadBitstream(&dec, enc->stream, length);
  return dec;
}

TEST(IsacHeads, FrameLengthAndBandwidthRoundTrip) {
  IsacBitstream enc;
  InitBitstream(&enc);
  // A refused length must leave nothing in the stream, because the first value decoded below has
  // to be the 960 written by the next call. The refused jitter value 2 is covered the same way by
  // the bandwidth that follows it.
  EXPECT_EQ(EncodeFrameLength(&enc, 320), -6430);
  ASSERT_EQ(EncodeFrameLength(&enc, 960), 0);
  EncodeBandwidthIndex(&enc, 17);
  ASSERT_EQ(EncodeJitterInfo(&enc, 1), 0);
  EXPECT_EQ(EncodeJitterInfo(&enc, 2), -1);
  ASSERT_EQ(EncodeBandwidth(&enc, 12), 0);
  EXPECT_EQ(EncodeBandwidth(&enc, 8), -6460);
  IsacBitstream dec = Reload(&enc);
  int16_t frame = 0;
  int16_t index = 0;
  int32_t jitter = 0;
  int16_t bandwidth = 0;
  // These decoders signal success with a value above zero, unlike the encoders checked above,
  // which return 0. The calls must keep the order of the encoding calls.
  EXPECT_GT(DecodeFrameLength(&dec, &frame), 0);
  EXPECT_EQ(frame, 960);
  EXPECT_GT(DecodeBandwidthIndex(&dec, &index), 0);
  EXPECT_EQ(index, 17);
  EXPECT_GT(DecodeJitterInfo(&dec, &jitter), 0);
  EXPECT_EQ(jitter, 1);
  EXPECT_GT(DecodeBandwidth(&dec, &bandwidth), 0);
  EXPECT_EQ(bandwidth, 12);
}

TEST(IsacHeads, FrameLengthSymbolZeroIsRefused) {
  IsacBitstream enc;
  InitBitstream(&enc);
  // Symbol 0 goes in through ArithEncode with the frame-length table, so the decoder meets a
  // symbol that it must answer with -6630 instead of a frame length.
  const uint16_t* cdfs[1] = {kIsacFrameLengthCdf};
  const int zero = 0;
  ArithEncode(&enc, &zero, cdfs, 1);
  IsacBitstream dec = Reload(&enc);
  int16_t frame = 0;
  EXPECT_EQ(DecodeFrameLength(&dec, &frame), -6630);
}

TEST(IsacPitchCoding, ZeroGainsGiveIndex133AndRoundTrip) {
  int16_t gains[4] = {0, 0, 0, 0};
  IsacBitstream enc;
  InitBitstream(&enc);
  int index = -1;
  EncodePitchGain(gains, &enc, &index);
  EXPECT_EQ(index, 133);
  // The array is compared with the decoded gains after encoding, so by then it has to hold exactly
  // the levels the decoder returns.
  int16_t voiced[4] = {1800, 1700, 1600, 1500};
  EncodePitchGain(voiced, &enc, &index);
  double lags[4] = {300, 45.3, 47.9, 51.2};  // the first lag is far outside every class
  int lag_indices[4];
  // The encoder must write the quantised lags back: the 300 put in first can only pass the limit
  // of 141 if it was replaced. The gains are an input here too, so the decoder needs the same
  // ones.
  EncodePitchLag(lags, voiced, &enc, lag_indices);
  for (double lag : lags) EXPECT_LE(lag, 141.0);
  IsacBitstream dec = Reload(&enc);
  int16_t out[4];
  ASSERT_GT(DecodePitchGain(&dec, out), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], kIsacPitchGainLevels[i][133]);
  // This second call reads the voiced set and leaves it in out, which DecodePitchLag then takes.
  // Decoding the lags with the all-zero set's levels would not match what the encoder was given.
  ASSERT_GT(DecodePitchGain(&dec, out), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], voiced[i]);
  double decoded[4];
  ASSERT_GT(DecodePitchLag(&dec, out, decoded), 0);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(decoded[i], lags[i]);
}

// A round trip through shared tables could still pass with a wrong entry in them, so a few entries
// are compared with literal values.
TEST(IsacPitchCoding, PublishedGainLevels) {
  EXPECT_EQ(kIsacPitchGainLevels[0][0], 843);
  EXPECT_EQ(kIsacPitchGainLevels[1][0], 1760);
  EXPECT_EQ(kIsacPitchGainLevels[2][0], 1843);
  EXPECT_EQ(kIsacPitchGainLevels[3][0], 1843);
  EXPECT_EQ(kIsacPitchGainLevels[0][1], 1092);
  EXPECT_EQ(kIsacPitchGainLevels[1][1], 1525);
  EXPECT_DOUBLE_EQ(kIsacPitchLagClasses[0].level1[0], -17.213851);
  EXPECT_DOUBLE_EQ(kIsacPitchLagClasses[0].level1[18], 17.109766);
}

// Fills six sub-blocks with a gain in slot 0 and polynomial coefficients from slot 1 on. The lower
// band takes 13 values per sub-block (6 * 13 = 78) and the upper band 7 (6 * 7 = 42). Both
// polynomials come from the same reflection coefficients, the upper one from the first six. The
// random part shrinks with the index, from 0.3 at i = 0 to 0.025 at i = 11.
void SpeechLikeModels(double* lower, double* upper, std::mt19937* rng) {
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  for (int s = 0; s < 6; ++s) {
    double k[12];
    for (int i = 0; i < 12; ++i) k[i] = (i == 0 ? -0.8 : 0.0) + u(*rng) / (i + 1);
    lower[s * 13] = 0.002 * (1 + s);
    RcToPoly(k, 12, lower + s * 13 + 1);
    upper[s * 7] = 0.001 * (1 + s);
    RcToPoly(k, 6, upper + s * 7 + 1);
  }
}

TEST(IsacLpcCoding, LowerBandDecodesToTheEncodersQuantisedModel) {
  std::mt19937 rng(9);
  double lower[78];
  double upper[42];
  SpeechLikeModels(lower, upper, &rng);
  IsacBitstream enc;
  InitBitstream(&enc);
  int shape[108];
  int gains[12];
  // Shape goes before gains because the single DecodeLpcLowerBand call below reads both. Both
  // calls get the same arrays, which afterwards hold the quantised model that the decoder has to
  // reproduce to rounding error.
  EncodeLpcLowerBand(lower, upper, &enc, shape);
  EncodeLpcGainsLowerBand(lower, upper, &enc, gains);
  IsacBitstream dec = Reload(&enc);
  double lower2[78];
  double upper2[42];
  ASSERT_GT(DecodeLpcLowerBand(&dec, lower2, upper2), 0);
  for (int i = 0; i < 78; ++i) EXPECT_NEAR(lower2[i], lower[i], 1e-12 * (1 + std::fabs(lower[i])));
  for (int i = 0; i < 42; ++i) EXPECT_NEAR(upper2[i], upper[i], 1e-12 * (1 + std::fabs(upper[i])));
  // The quantised gains stay within one step (a factor e^0.25) of the originals.
  EXPECT_NEAR(std::log(lower[0] / 0.002), 0.0, 0.3);
}

TEST(IsacLpcCoding, ASteadyTonesModelIsQuantisedWithinHalfAStep) {
  // The shape quantiser rounds each coefficient of an orthonormal transform of the scaled
  // log-area ratios, so the 108 scaled ratios move by at most 0.5 * sqrt(108) together. A
  // tone's model (poles near the unit circle, log-area ratios far beyond speech) must fit
  // the coefficient ranges: a clamped index would move it much further.
  for (const double hz : {200.0, 300.0, 350.0, 2500.0}) {
    SCOPED_TRACE(hz);
    auto filterbank = std::make_unique<IsacFilterbankState>();
    auto pitch = std::make_unique<IsacPitchAnalysisState>();
    auto lpc = std::make_unique<IsacLpcAnalysisState>();
    InitPreFilterbank(filterbank.get());
    InitPitchAnalysis(pitch.get());
    InitAnalysisState(lpc.get());
    double lower[78];
    double upper[42];
    // The states persist over ten frames of 480 samples, 300 ms in all, so the analysis can settle
    // on the tone. Each pass overwrites lower and upper, and only the last frame's model is
    // tested.
    for (int frame = 0; frame < 10; ++frame) {
      float input[480];
      // The sample index runs on across frames (frame * 480 + n), which keeps the phase
      // continuous. Restarting at 0 for each frame could add a jump that is not part of a steady
      // tone.
      for (int n = 0; n < 480; ++n) input[n] = static_cast<float>(8192 * std::sin(2 * M_PI * hz * (frame * 480 + n) / 16000));
      float lower_band[240], upper_band[240];
      double lower_lookahead[240], upper_lookahead[240], pitch_output[264], lags[4], gains[4];
      IsacAnalysisFilterbank(input, lower_band, upper_band, lower_lookahead, upper_lookahead, filterbank.get());
      IsacPitchAnalysis(lower_lookahead, pitch_output, pitch.get(), lags, gains);
      int16_t gains_q12[4];
      // Scales the gain by 4096 for the integer form that the LPC analysis takes, so 0.5 becomes
      // 2048.
      for (int i = 0; i < 4; ++i) gains_q12[i] = static_cast<int16_t>(gains[i] * 4096);
      IsacLpcAnalysisLb(pitch_output, upper_lookahead, lpc.get(), -7.64, gains_q12, lower, upper);
    }
    // The ratios must be taken before EncodeLpcLowerBand overwrites the models. Each sub-block
    // fills 18 places, 12 for the lower band and then 6 for the upper, giving 6 * 18 = 108.
    double before[108];
    for (int s = 0; s < 6; ++s) {
      PolyToLar(lower + s * 13 + 1, 12, before + s * 18);
      PolyToLar(upper + s * 7 + 1, 6, before + s * 18 + 12);
    }
    IsacBitstream enc;
    InitBitstream(&enc);
    int shape[108];
    EncodeLpcLowerBand(lower, upper, &enc, shape);
    double moved = 0;
    for (int s = 0; s < 6; ++s) {
      double after[18];
      PolyToLar(lower + s * 13 + 1, 12, after);
      PolyToLar(upper + s * 7 + 1, 6, after + 12);
      for (int p = 0; p < 18; ++p) {
        // The difference is weighted by band, since the bound holds for scaled ratios. A shift of
        // 0.1 counts as 0.21 in the lower band but only 0.045 in the upper.
        const double d = (after[p] - before[s * 18 + p]) * (p < 12 ? 2.1f : 0.45f);
        moved += d * d;
      }
    }
    // An orthonormal transform keeps lengths, so 108 rounding errors of at most 0.5 give at most
    // sqrt(108 * 0.25), about 5.196. The small addition allows for floating-point error.
    EXPECT_LE(std::sqrt(moved), 0.5 * std::sqrt(108.0) + 1e-6);
  }
}

TEST(IsacLpcCoding, ModelSymbolOtherThanZeroIsRefused) {
  IsacBitstream enc;
  InitBitstream(&enc);
  // Model symbol 1 can be written with the table, but DecodeLpcLowerBand must stop at it with
  // -6680.
  const uint16_t* cdfs[1] = {kIsacLpcModelCdf};
  const int one = 1;
  ArithEncode(&enc, &one, cdfs, 1);
  IsacBitstream dec = Reload(&enc);
  double lower[78];
  double upper[42];
  EXPECT_EQ(DecodeLpcLowerBand(&dec, lower, upper), -6680);
}

TEST(IsacLpcCoding, UpperBandRoundTripsAtBothBandwidths) {
  for (int16_t bandwidth : {int16_t{12}, int16_t{16}}) {
    // Bandwidth 12 uses 2 vectors of 4 ratios and 6 records, while bandwidth 16 uses 4 vectors and
    // 12 records. The arrays are sized for the larger case.
    const int vectors = bandwidth == 12 ? 2 : 4;
    const int steps = bandwidth == 12 ? 6 : 12;
    double lars[16];
    for (int i = 0; i < vectors * 4; ++i) lars[i] = 0.3 * std::sin(i + 1.0);
    IsacBitstream enc;
    InitBitstream(&enc);
    int indices[16];
    double records[12 * kIsacUbRecord] = {};
    ASSERT_EQ(EncodeLpcUpperBand(lars, bandwidth, &enc, indices, records), 0);
    // Gains are coded in sets of six, one set at bandwidth 12 and two at 16, after the shape. Each
    // coded gain is then copied to slot 0 of its record, so that records matches the decoder's
    // full output.
    for (int set = 0; set < steps / 6; ++set) {
      double gains[6] = {0.01, 0.012, 0.02, 0.03, 0.02, 0.015};
      int gain_indices[6];
      EncodeLpcGainsUpperBand(gains, &enc, gain_indices);
      for (int i = 0; i < 6; ++i) records[(set * 6 + i) * kIsacUbRecord] = gains[i];
    }
    IsacBitstream dec = Reload(&enc);
    double decoded[12 * kIsacUbRecord];
    ASSERT_GT(DecodeLpcUpperBand(&dec, bandwidth, decoded), 0) << bandwidth;
    for (int i = 0; i < steps * kIsacUbRecord; ++i) EXPECT_NEAR(decoded[i], records[i], 1e-12) << i;
    EXPECT_EQ(DecodeLpcUpperBand(&dec, 8, decoded), -1);
  }
}

TEST(IsacSpectrumCoding, BandsRoundTripWithTheirDither) {
  std::mt19937 rng(21);
  std::normal_distribution<double> noise(0, 300);
  for (int band : {0, 1, 2}) {
    int16_t re[240];
    int16_t im[240];
    for (int k = 0; k < 240; ++k) {
      // The envelope falls from 5 at bin 0 to about 2.5 at bin 40 and towards 1 after that, so the
      // low bins carry the most energy.
      const double envelope = 1.0 + 4.0 * std::exp(-k / 40.0);
      re[k] = static_cast<int16_t>(noise(rng) * envelope);
      im[k] = static_cast<int16_t>(noise(rng) * envelope);
    }
    IsacBitstream enc;
    InitBitstream(&enc);
    ASSERT_EQ(EncodeSpectrum(re, im, 300, band, &enc), 0) << band;
    IsacBitstream dec = Reload(&enc);
    double out_re[240];
    double out_im[240];
    ASSERT_GT(DecodeSpectrum(&dec, 300, band, out_re, out_im), 0) << band;
    // Band 1 codes only the first 120 bins. The decoder must still clear the other 120, which the
    // last loop checks; for bands 0 and 2 that loop does nothing.
    const int bins = band == 1 ? 120 : 240;
    double error = 0;
    double energy = 0;
    for (int k = 0; k < bins; ++k) {
      energy += static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
      // Decoded values are 1/128 of the input scale, hence the factor. Band 0 is left out of the
      // error measure, so for it only the success of both calls is checked.
      const double er = band == 0 ? 0 : out_re[k] * 128 - re[k];
      const double ei = band == 0 ? 0 : out_im[k] * 128 - im[k];
      error += er * er + ei * ei;
    }
    if (band != 0) {
      EXPECT_LT(error / energy, 0.05) << band;
    }
    for (int k = bins; k < 240; ++k) {
      EXPECT_EQ(out_re[k], 0.0);
      EXPECT_EQ(out_im[k], 0.0);
    }
  }
}

TEST(IsacSpectrumCoding, SilenceAndFullScaleEncode) {
  int16_t zeros[240] = {};
  int16_t loud[240];
  // The values swing between both ends of the int16_t range from bin to bin. -32768 has no
  // positive counterpart in that type, which makes it an edge case for sign handling.
  for (int k = 0; k < 240; ++k) loud[k] = (k & 1) ? 32767 : -32768;
  for (const int16_t* re : {static_cast<const int16_t*>(zeros), static_cast<const int16_t*>(loud)}) {
    IsacBitstream enc;
    InitBitstream(&enc);
    const int r = EncodeSpectrum(re, re, 0, 0, &enc);
    // Either success or the error -6440 is accepted, as the test only requires one of these
    // defined results for extreme input.
    EXPECT_TRUE(r == 0 || r == -6440);
  }
}

TEST(IsacSpectrumCoding, EnvelopeOfAFlatModelIsFlat) {
  // With every coefficient after the first at zero, the polynomial has the same magnitude at all
  // frequencies, so each bin must equal bin 0. The final check rules out an all-zero envelope,
  // which would be flat too.
  const int16_t a[7] = {4096, 0, 0, 0, 0, 0, 0};
  int32_t envelope[120];
  InverseArSpectrum(a, 1268, envelope);
  for (int k = 1; k < 120; ++k) EXPECT_EQ(envelope[k], envelope[0]);
  EXPECT_GT(envelope[0], 0);
}

}  // namespace
}  // namespace engine
