// Frame filling, copying, the mixer's saturating sum and shift, and the channel and gain
// operations, as tables of cases.
#include "engine/device/audio_frame_operations.h"

#include <gtest/gtest.h>

#include <vector>

namespace engine {
namespace {

// Builds short frames through UpdateFrame and compares samples and labels after each operation on
// them. The helper divides the sample count by the channel count, so four samples with two
// channels become two per channel, interleaved left then right. The first tests pin what filling
// and copying accept; the later ones start from such frames and check the sum, the shift and the
// channel and gain operations, including the inputs they must refuse. Operations change a frame in
// place, so a refusal shows as a return code or as samples left as they were.
AudioFrame Frame(std::vector<int16_t> samples, int channels = 1,
                 AudioFrame::VADActivity vad = AudioFrame::kVadUnknown,
                 AudioFrame::SpeechType type = AudioFrame::kNormalSpeech) {
  AudioFrame f;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value.
  EXPECT_EQ(0, UpdateFrame(f, 1, 0, samples.data(), static_cast<uint32_t>(samples.size() / channels), 8000, type, vad,
                           channels, 1234));
  return f;
}

TEST(AudioFrame, NewFrameHasTheUnknownLabels) {
  AudioFrame f;
  EXPECT_EQ(-1, f.id);
  EXPECT_EQ(0u, f.timestamp);
  EXPECT_EQ(0, f.samples_per_channel);
  EXPECT_EQ(0, f.sample_rate_hz);
  EXPECT_EQ(1, f.num_channels);
  EXPECT_EQ(AudioFrame::kUndefined, f.speech_type);
  EXPECT_EQ(AudioFrame::kVadUnknown, f.vad_activity);
  EXPECT_EQ(0xFFFFFFFFu, f.energy);
}

TEST(AudioFrame, UpdateFrameChecksTheSizeAfterStoringLabels) {
  // The bound is on the total: 1920 x 2 = 3840 passes, while 2000 x 2 = 4000 fails. Three channels
  // and zero channels are refused even though 10 samples would fit.
  const struct {
    uint32_t samplesPerChannel;
    int channels;
    int result;
  } cases[] = {{160, 1, 0}, {3840, 1, 0}, {3841, 1, -1}, {1920, 2, 0}, {2000, 2, -1}, {10, 3, -1}, {10, 0, -1}};
  for (const auto& c : cases) {
    AudioFrame f;
    // A nonzero start value makes the zero fill visible.
    f.data[0] = 55;
    EXPECT_EQ(c.result, UpdateFrame(f, 9, 77, nullptr, c.samplesPerChannel, 32000, AudioFrame::kCNG,
                                    AudioFrame::kVadPassive, c.channels, 5))
        << c.samplesPerChannel << "x" << c.channels;
    // The labels are expected for refused sizes too, so a caller can't take a changed label as a
    // sign of success.
    EXPECT_EQ(32000, f.sample_rate_hz);
    EXPECT_EQ(AudioFrame::kCNG, f.speech_type);
    EXPECT_EQ(77u, f.timestamp);
    EXPECT_EQ(c.result == 0 ? c.samplesPerChannel : 0u, f.samples_per_channel);
    if (c.result == 0) {
      EXPECT_EQ(0, f.data[0]);  // a null buffer zero-fills
    }
  }
}

TEST(AudioFrame, CopyFromRefusesMalformedSources) {
  AudioFrame target = Frame({1, 2, 3});
  AudioFrame bad = Frame({9, 9});
  // Only the channel count is spoiled; the refusal shows in the target keeping its three samples.
  bad.num_channels = 3;
  CopyFrom(target, bad);
  EXPECT_EQ(3, target.samples_per_channel);
  CopyFrom(target, target);
  AudioFrame good = Frame({7, 8, 9, 10}, 2, AudioFrame::kVadActive);
  good.id = 42;
  CopyFrom(target, good);
  EXPECT_EQ(42, target.id);
  EXPECT_EQ(2, target.num_channels);
  EXPECT_EQ(2, target.samples_per_channel);
  EXPECT_EQ(10, target.data[3]);
  EXPECT_EQ(AudioFrame::kVadActive, target.vad_activity);
}

TEST(AudioFrame, SumSaturatesAndMergesLabels) {
  // 30000 + 10000 = 40000 clamps to 32767 instead of wrapping to a negative sample.
  const struct {
    int16_t a, b, sum;
  } samples[] = {{30000, 10000, 32767}, {-30000, -10000, -32768}, {100, -300, -200}, {32767, 32767, 32767}};
  for (const auto& s : samples) {
    AudioFrame a = Frame({s.a}), b = Frame({s.b});
    a += b;
    EXPECT_EQ(s.sum, a.data[0]) << s.a << "+" << s.b;
    // The samples have changed, so the energy must read as unknown again.
    EXPECT_EQ(0xFFFFFFFFu, a.energy);
  }
  // Active on either side wins, and passive survives only when both sides are passive. The
  // receiver's label is a, the addend's is b.
  const struct {
    AudioFrame::VADActivity a, b, result;
  } vads[] = {
      {AudioFrame::kVadPassive, AudioFrame::kVadUnknown, AudioFrame::kVadUnknown},
      {AudioFrame::kVadUnknown, AudioFrame::kVadActive, AudioFrame::kVadActive},
      {AudioFrame::kVadPassive, AudioFrame::kVadPassive, AudioFrame::kVadPassive},
      {AudioFrame::kVadActive, AudioFrame::kVadPassive, AudioFrame::kVadActive},
  };
  for (const auto& v : vads) {
    AudioFrame a = Frame({1}, 1, v.a), b = Frame({1}, 1, v.b);
    a += b;
    EXPECT_EQ(v.result, a.vad_activity) << v.a << "+" << v.b;
  }
  AudioFrame normal = Frame({1}), cng = Frame({1}, 1, AudioFrame::kVadPassive, AudioFrame::kCNG);
  normal += cng;
  EXPECT_EQ(AudioFrame::kUndefined, normal.speech_type);
}

TEST(AudioFrame, SumOfDifferentLengths) {
  // A frame without samples takes over the addend's, so its last sample is 159 * 3 = 477.
  AudioFrame empty;
  std::vector<int16_t> s(160);
  for (int i = 0; i < 160; ++i) s[i] = static_cast<int16_t>(i * 3);
  AudioFrame full = Frame(s);
  empty += full;
  EXPECT_EQ(160, empty.samples_per_channel);
  EXPECT_EQ(477, empty.data[159]);
  EXPECT_EQ(0xFFFFFFFFu, empty.energy);

  AudioFrame longer = Frame(std::vector<int16_t>(320, 5));
  // Snapshot taken before the sum: sample 10 must stay 30, not become 35.
  AudioFrame before = full;
  full += longer;  // a frame that has samples keeps them
  EXPECT_EQ(160, full.samples_per_channel);
  EXPECT_EQ(before.data[10], full.data[10]);
  // Both hold one sample per channel, so only the channel counts differ; the sum is skipped and
  // the sample stays 1, not 2.
  AudioFrame stereo = Frame({1, 1}, 2);
  AudioFrame mono = Frame({1});
  mono += stereo;
  EXPECT_EQ(1, mono.data[0]);
}

TEST(AudioFrame, ShiftIsArithmetic) {
  AudioFrame f = Frame({-1, -3, 7, -32768, 32767});
  f >>= 1;
  EXPECT_EQ((std::vector<int16_t>{-1, -2, 3, -16384, 16383}), std::vector<int16_t>(f.data, f.data + 5));
  AudioFrame g = Frame({-5, 5});
  // The count reduces to 33 - 32 = 1, and the shift rounds down: -5 gives -3, where division would
  // give -2.
  g >>= 33;  // modulo 32
  EXPECT_EQ(-3, g.data[0]);
  EXPECT_EQ(2, g.data[1]);
}

TEST(AudioFrameOperations, ChannelConversions) {
  AudioFrame f = Frame({1, -2, 3});
  ASSERT_EQ(0, AudioFrameOperations::MonoToStereo(f));
  EXPECT_EQ(2, f.num_channels);
  EXPECT_EQ(3, f.samples_per_channel);
  EXPECT_EQ((std::vector<int16_t>{1, 1, -2, -2, 3, 3}), std::vector<int16_t>(f.data, f.data + 6));
  EXPECT_EQ(-1, AudioFrameOperations::MonoToStereo(f));  // already stereo

  // The limit is strict here: 1920 is refused although its doubled size, 3840, is one UpdateFrame
  // accepts.
  AudioFrame limit;
  UpdateFrame(limit, 0, 0, nullptr, 1920, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
  EXPECT_EQ(-1, AudioFrameOperations::MonoToStereo(limit));
  UpdateFrame(limit, 0, 0, nullptr, 1919, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
  EXPECT_EQ(0, AudioFrameOperations::MonoToStereo(limit));

  // Each pair is averaged rounding down: 3 + 4 = 7 gives 3, and -1 + 0 gives -1. The two extreme
  // pairs need a sum wider than 16 bits.
  const int16_t stereo[] = {-1, 0, 3, 4, -32768, -32768, 32767, 32767};
  int16_t mono[4];
  EXPECT_EQ(4, AudioFrameOperations::StereoToMono(stereo, 4, mono));
  EXPECT_EQ((std::vector<int16_t>{-1, 3, -32768, 32767}), std::vector<int16_t>(mono, mono + 4));

  AudioFrame swap = Frame({1, 2, 3, 4}, 2);
  AudioFrameOperations::SwapStereoChannels(&swap);
  EXPECT_EQ((std::vector<int16_t>{2, 1, 4, 3}), std::vector<int16_t>(swap.data, swap.data + 4));
  AudioFrame monoSwap = Frame({1, 2});
  AudioFrameOperations::SwapStereoChannels(&monoSwap);
  EXPECT_EQ(1, monoSwap.data[0]);
}

TEST(AudioFrameOperations, MuteAndScale) {
  AudioFrame f = Frame({5, 6});
  AudioFrameOperations::Mute(f);
  EXPECT_EQ(0, f.data[1]);
  EXPECT_EQ(0u, f.energy);

  // Results truncate toward zero, so 0.5 * -3 = -1.5 gives -1. The 1e30 row needs the clamp before
  // the conversion to an integer, which can't hold the product.
  const struct {
    float factor;
    int16_t in, out;
  } sat[] = {{2.0f, 20000, 32767}, {2.0f, -20000, -32768}, {0.5f, -3, -1}, {10.0f, 3277, 32767},
             {1e30f, 1, 32767},    {-1.0f, -32768, 32767}, {0.999f, 1000, 999}};
  for (const auto& c : sat) {
    AudioFrame g = Frame({c.in});
    ASSERT_EQ(0, AudioFrameOperations::ScaleWithSat(c.factor, g));
    EXPECT_EQ(c.out, g.data[0]) << c.factor << " * " << c.in;
  }
  // The first factor goes to the left sample and the second to the right: 100 * 0.25 = 25.
  AudioFrame s = Frame({-3, 100}, 2);
  ASSERT_EQ(0, AudioFrameOperations::Scale(0.5f, 0.25f, s));
  EXPECT_EQ(-1, s.data[0]);
  EXPECT_EQ(25, s.data[1]);
  AudioFrame m = Frame({4});
  EXPECT_EQ(-1, AudioFrameOperations::Scale(0.5f, 0.5f, m));
  EXPECT_EQ(4, m.data[0]);
}

}  // namespace
}  // namespace engine
