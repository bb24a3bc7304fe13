// End-to-end behaviour of the codec on speech: coding quality, concealment of lost frames
// without bursts or clicks, and clean handling of silence and full-scale signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/speech/ilbc/ilbc_tables.h"
#include "ilbc_test_support.h"

namespace engine {
namespace {

using ilbc_test::Decoder;
using ilbc_test::EncodeAll;
using ilbc_test::Encoder;
using ilbc_test::LoadSpeech;
using ilbc_test::SegmentalSnr;

std::vector<int16_t> DecodeAll(Decoder& decoder, const std::vector<std::vector<uint8_t>>& frames,
                               const std::vector<bool>* lost = nullptr) {
  std::vector<int16_t> out;
  int16_t samples[240], type;
  for (size_t f = 0; f < frames.size(); ++f) {
    int n;
    if (lost && (*lost)[f]) {
      n = IlbcDecodePlc(decoder.instance, samples);
    } else {
      int16_t words[25];
      std::memcpy(words, frames[f].data(), frames[f].size());
      n = IlbcDecode(decoder.instance, words, int16_t(frames[f].size()), samples, &type);
    }
    EXPECT_GT(n, 0);
    out.insert(out.end(), samples, samples + std::max(n, 0));
  }
  return out;
}

// The codec removes DC and hum below about 90 Hz on the way in and again on the way out;
// quality is judged against the input passed through the same two filters (whose phase
// turn at the speech fundamental would otherwise dominate the error).
std::vector<int16_t> CodecBand(const std::vector<int16_t>& speech) {
  std::vector<int16_t> band(speech);
  int16_t in_x[2] = {}, in_y[4] = {}, out_x[2] = {}, out_y[4] = {};
  IlbcHighPassIn(band.data(), int(band.size()), in_x, in_y);
  IlbcHighPassOut(band.data(), int(band.size()), out_x, out_y);
  return band;
}

TEST(IlbcCodec, SpeechKeepsItsSegmentalSnrInBothModes) {
  const std::vector<int16_t> speech = LoadSpeech();
  ASSERT_GT(speech.size(), 60000u);
  const std::vector<int16_t> reference = CodecBand(speech);
  struct Case { int16_t mode; size_t delay; double min_snr_db; };
  // Measured on the fixture with the standard LSF codebook: 11.7 dB in both modes with the
  // enhancer, whose output lags the frame by one or two sub-blocks.
  const Case cases[] = {{20, 40, 11.0}, {30, 80, 11.0}};
  for (const Case& c : cases) {
    Decoder decoder(c.mode);
    const std::vector<int16_t> decoded = DecodeAll(decoder, EncodeAll(c.mode, speech));
    const size_t block = c.mode == 20 ? 160 : 240;
    const double snr = SegmentalSnr(reference, decoded, c.delay, block);
    RecordProperty("segmental_snr_db_" + std::to_string(c.mode), std::to_string(snr));
    EXPECT_GT(snr, c.min_snr_db) << c.mode << " ms";
    // Misaligned by a sub-block, the same output must score far lower: the delay is real.
    EXPECT_LT(SegmentalSnr(reference, decoded, c.delay + 20, block), snr - 5.0);
  }
}

TEST(IlbcCodec, WithoutEnhancerTheOutputIsNotDelayed) {
  const std::vector<int16_t> speech = LoadSpeech();
  const std::vector<int16_t> reference = CodecBand(speech);
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    Decoder decoder(mode);
    IlbcDecoderSetMode(decoder.instance, mode, 0);
    const std::vector<int16_t> decoded = DecodeAll(decoder, EncodeAll(mode, speech));
    // Holds with the standard LSF codebook in both modes (about 1.5 dB above the enhanced output).
    EXPECT_GT(SegmentalSnr(reference, decoded, 0, mode == 20 ? 160 : 240), 12.5) << mode;
  }
}

struct LossStats {
  int32_t peak = 0;
  int32_t largest_step = 0;
};

LossStats Measure(const std::vector<int16_t>& decoded, size_t from, size_t to) {
  LossStats stats;
  for (size_t i = std::max<size_t>(from, 1); i < to && i < decoded.size(); ++i) {
    stats.peak = std::max(stats.peak, std::abs(int32_t{decoded[i]}));
    stats.largest_step = std::max(stats.largest_step, std::abs(int32_t{decoded[i]} - decoded[i - 1]));
  }
  return stats;
}

TEST(IlbcCodec, LostFramesAreConcealedWithoutBurstsOrClicks) {
  const std::vector<int16_t> speech = LoadSpeech();
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    const auto frames = EncodeAll(mode, speech);
    const size_t block = mode == 20 ? 160 : 240;
    Decoder clean_decoder(mode);
    const std::vector<int16_t> clean = DecodeAll(clean_decoder, frames);
    const LossStats reference = Measure(clean, 0, clean.size());

    // Every fifth frame lost, plus one burst of six.
    std::vector<bool> lost(frames.size(), false);
    for (size_t f = 3; f < frames.size(); f += 5) lost[f] = true;
    const size_t burst = size_t(100 * 20 / mode);
    for (size_t f = burst; f < burst + 6; ++f) lost[f] = true;
    Decoder lossy_decoder(mode);
    const std::vector<int16_t> lossy = DecodeAll(lossy_decoder, frames, &lost);
    ASSERT_EQ(lossy.size(), clean.size());
    // Concealment repeats attenuated pitch cycles and fades: what it writes (one enhancer
    // delay after each lost frame's slot) is never louder than the clean decode.
    const size_t delay = mode == 20 ? 40 : 80;
    for (size_t f = 0; f < frames.size(); ++f) {
      if (!lost[f]) continue;
      const LossStats concealed = Measure(lossy, f * block + delay, (f + 1) * block + delay);
      EXPECT_LE(concealed.peak, reference.peak) << mode << " ms, lost frame " << f;
    }
    // The good frames after a loss start from the concealment's filter state and may ring a
    // little louder than the clean decode, but nothing anywhere reaches full scale.
    EXPECT_LT(Measure(lossy, 0, lossy.size()).peak, 32767) << mode;
    // No click where concealment starts or ends: the step across each such frame edge stays
    // within the steps found inside the frames on either side.
    double worst = 0;
    for (size_t f = 1; f < frames.size(); ++f) {
      if (lost[f] == lost[f - 1]) continue;
      const size_t edge = f * block;
      const int32_t step = std::abs(int32_t{lossy[edge]} - lossy[edge - 1]);
      const LossStats before = Measure(lossy, edge - block + 1, edge - 1);
      const LossStats after = Measure(lossy, edge + 2, edge + block);
      const int32_t local = std::max({before.largest_step, after.largest_step, int32_t{64}});
      worst = std::max(worst, double(step) / local);
    }
    EXPECT_LE(worst, 1.0) << mode;

    // Inside the long burst the level decays instead of growing.
    auto energy = [&](size_t frame) {
      double e = 0;
      for (size_t i = 0; i < block; ++i) e += double(lossy[frame * block + i]) * lossy[frame * block + i];
      return e;
    };
    EXPECT_LT(energy(burst + 5), energy(burst + 1) + 1.0) << mode;
  }
}

TEST(IlbcCodec, ConcealmentGainHoldsForFortyMsThenDropsToNinetyPercent) {
  IlbcDecoderInstance decoder;
  IlbcDecoderSetMode(&decoder, 20, 1);
  // A strongly periodic residual (period 40) with no filter shaping.
  int16_t residual[160];
  for (int i = 0; i < 160; ++i) residual[i] = int16_t((i % 40) < 20 ? 6000 : -6000);
  int16_t flat[11] = {4096};
  int16_t out[160], filter[11];
  IlbcConcealFrame(out, filter, 0, residual, flat, 40, &decoder);

  // Frames 1 and 2 repeat the cycle at full gain (the in-frame steps 0.95 and 0.9 apply
  // after 80 and 160 samples); frame 3 starts at 0.9 of the cycle it repeats.
  const double expected_start[] = {1.0, 1.0, 0.9};
  int16_t previous[160];
  std::memcpy(previous, residual, sizeof(previous));
  for (int frame = 0; frame < 3; ++frame) {
    IlbcConcealFrame(out, filter, 1, nullptr, nullptr, 40, &decoder);
    EXPECT_EQ(decoder.consecutive_concealed, frame + 1);
    // Used lag is 80 (a 40-sample lag is doubled): sample i repeats previous[80 + i].
    double ratio = double(out[5]) / previous[85];
    EXPECT_NEAR(ratio, expected_start[frame], 0.01) << "frame " << frame + 1;
    // Sample 85 repeats sample 5 of this frame with the 0.95 step on top of the frame gain.
    EXPECT_NEAR(double(out[85]) / out[5], 31130.0 / 32768.0 * expected_start[frame], 0.01)
        << "frame " << frame + 1;
    EXPECT_EQ(std::memcmp(filter, flat, sizeof(flat)), 0);
    std::memcpy(previous, out, sizeof(previous));
  }
}

TEST(IlbcCodec, QuietConcealmentFallsBackToNoise) {
  IlbcDecoderInstance decoder;
  IlbcDecoderSetMode(&decoder, 20, 1);
  int16_t residual[160];
  for (int i = 0; i < 160; ++i) residual[i] = int16_t((i * 7919) % 5 - 2);  // tiny, aperiodic
  int16_t flat[11] = {4096};
  int16_t out[160], filter[11];
  IlbcConcealFrame(out, filter, 0, residual, flat, 40, &decoder);
  IlbcConcealFrame(out, filter, 1, nullptr, nullptr, 40, &decoder);
  // Every output sample is one of the previous residual's samples, unscaled.
  for (int16_t s : out) EXPECT_NE(std::find(residual, residual + 160, s), residual + 160);
}

TEST(IlbcCodec, SilenceAndFullScaleSignalsRunClean) {
  struct Case { const char* name; int16_t (*sample)(int); };
  const Case cases[] = {
      {"zeros", [](int) { return int16_t{0}; }},
      {"square 100 Hz", [](int i) { return int16_t((i / 40) % 2 ? 32767 : -32768); }},
      {"square 4 kHz", [](int i) { return int16_t(i % 2 ? 32767 : -32768); }},
      {"full-scale DC", [](int) { return int16_t{32767}; }},
      {"impulses", [](int i) { return int16_t(i % 97 == 0 ? -32768 : 0); }},
  };
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    for (const Case& c : cases) {
      Encoder encoder(mode);
      Decoder decoder(mode);
      const int block = mode == 20 ? 160 : 240;
      std::vector<int16_t> input(size_t(block) * 3);
      int64_t energy = 0;
      for (int frame = 0; frame < 20; ++frame) {
        for (int i = 0; i < 3 * block; ++i) input[i] = c.sample(frame * 3 * block + i);
        int16_t words[75];
        const int bytes = IlbcEncode(encoder.instance, input.data(), int16_t(3 * block), words);
        ASSERT_EQ(bytes, 3 * encoder.instance->head.bytes_per_frame) << c.name;
        int16_t out[720], type;
        ASSERT_EQ(IlbcDecode(decoder.instance, words, int16_t(bytes), out, &type), 3 * block) << c.name;
        if (std::string(c.name) == "zeros")
          for (int i = 0; i < 3 * block; ++i) energy += int64_t{out[i]} * out[i];
      }
      if (std::string(c.name) == "zeros") {
        EXPECT_EQ(energy, 0) << mode;
      }
    }
  }
}

TEST(IlbcCodec, ZeroBlockEncodesAsTheFirstStartSubBlockWithSmallestAmplitude) {
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    IlbcEncoderInstance encoder;
    IlbcEncoderSetMode(&encoder, mode);
    int16_t block[240] = {};
    uint8_t frame[50];
    IlbcEncodeFrame(frame, block, &encoder);
    IlbcFrameParams params;
    ASSERT_EQ(IlbcUnpackFrame(frame, &params, mode), 0);
    EXPECT_EQ(params.start_sub_block, 1);
    EXPECT_EQ(params.max_amplitude, 0);
    EXPECT_EQ(params.state_first, 0);  // equal (zero) energies place the state last
    // The first zero target quantises to the level nearest zero (-2537 beats 3639); later
    // ones answer the weighting filter's ringing from that choice.
    EXPECT_EQ(params.state[0], 3);
  }
}

TEST(IlbcCodec, EveryBitFlipOfAFrameDecodesSafely) {
  const std::vector<int16_t> speech = LoadSpeech();
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    const auto frames = EncodeAll(mode, speech);
    const int bytes = mode == 20 ? 38 : 50;
    Decoder decoder(mode);
    int16_t out[240], type;
    for (int bit = 0; bit < bytes * 8; ++bit) {
      int16_t words[25];
      std::memcpy(words, frames[(size_t(bit) % 200) + 20].data(), size_t(bytes));
      reinterpret_cast<uint8_t*>(words)[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
      ASSERT_EQ(IlbcDecode(decoder.instance, words, int16_t(bytes), out, &type), bytes == 38 ? 160 : 240);
    }
  }
}

}  // namespace
}  // namespace engine
