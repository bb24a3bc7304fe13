#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opus.h>

#include "engine/coding/audio_coding_module.h"
#include "engine/coding/opus_glue.h"
#include "engine/dsp_audio/stream_resampler.h"
#include "tests/support/sox_resample.h"

namespace engine {
namespace {

StreamResampler To32() {
  StreamResampler s;
  EXPECT_TRUE(s.Reset(48000, 32000, 1));
  return s;
}

TEST(OpusGlue, DownSamplingKeepsATone) {
  StreamResampler history = To32();
  std::vector<int16_t> in(9600), out;
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
  int16_t block[640];
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(Resample48To32(in.data() + 960 * k, 960, history, block), 640);
    out.insert(out.end(), block, block + 640);
  }
  // Compare with the same tone at 32 kHz, allowing for the filter's constant delay.
  double best = 1e18;
  for (double delay = 0; delay < 40; delay += 0.25) {
    double err = 0;
    for (size_t i = 100; i < out.size(); ++i) {
      const double ref = 10000 * std::sin(2 * M_PI * 1000 * (i - delay) / 32000.0);
      err += (out[i] - ref) * (out[i] - ref);
    }
    best = std::min(best, err / (out.size() - 100));
  }
  EXPECT_LT(std::sqrt(best), 300.0);  // well under 3 % of the amplitude, blocks joined seamlessly
}

// Packets of 2.5 to 120 ms cut the same stream at other places: the samples must come out the
// same as with 20 ms packets, so no packet length loses or repeats a sample at its edges.
TEST(OpusGlue, DownSamplingGivesTheSameSamplesWhateverThePacketLength) {
  std::vector<int16_t> in(48000);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * i / 48000.0) +
                                 4000 * std::sin(2 * M_PI * 7300 * i / 48000.0 + 1));
  auto through = [&](const std::vector<int>& lengths) {
    StreamResampler history = To32();
    std::vector<int16_t> out;
    std::vector<int16_t> block(3840);
    size_t at = 0;
    for (size_t k = 0; at < in.size(); ++k) {
      const int n = std::min<int>(lengths[k % lengths.size()], static_cast<int>(in.size() - at));
      const int got = Resample48To32(in.data() + at, n, history, block.data());
      EXPECT_EQ(got, 2 * (n / 3));
      out.insert(out.end(), block.begin(), block.begin() + got);
      at += n;
    }
    return out;
  };
  const std::vector<int16_t> twenty_ms = through({960});
  ASSERT_EQ(twenty_ms.size(), 32000u);
  EXPECT_EQ(through({120, 5760, 240, 2880, 480, 1440}), twenty_ms);
}

TEST(OpusGlue, LimitsAndBitRate) {
  OpusEncRecord* enc = nullptr;
  ASSERT_EQ(OpusGlue_EncoderCreate(&enc, 1), 0);
  std::vector<int16_t> pcm(961 * 2, 0);
  uint8_t out[1500];
  EXPECT_EQ(OpusGlue_Encode(enc, pcm.data(), 961, 1500, out), -1);
  EXPECT_GT(OpusGlue_Encode(enc, pcm.data(), 960, 1500, out), 0);
  OpusGlue_EncoderFree(enc);

  ACMOpus opus(ACMCodecDB::kOpus);
  ACMEncoderParams p;
  ASSERT_EQ(ACMCodecDB::Codec(ACMCodecDB::kOpus, p.codec), 0);
  ASSERT_EQ(opus.InitEncoder(p, true), 0);
  EXPECT_EQ(opus.SetBitRate(5999), -1);
  EXPECT_EQ(opus.SetBitRate(510001), -1);
  EXPECT_EQ(opus.SetBitRate(128000), 0);
  EXPECT_EQ(opus.bit_rate(), 128000);
}

struct Loop : AudioPacketizationCallback {
  AudioCodingModuleImpl* receiver;
  uint16_t seq = 0;
  std::vector<uint32_t> timestamps;
  int32_t SendData(FrameType, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t len,
                   const RTPFragmentationHeader*) override {
    RTPHeader h;
    h.header.payloadType = pt;
    h.header.sequenceNumber = seq++;
    h.header.timestamp = ts;
    h.header.ssrc = 9;
    timestamps.push_back(ts);
    return receiver->IncomingPacket(payload, len, h);
  }
};

// A sending module whose opus packets go straight into a receiving one.
class OpusThroughTheModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ACMCodecDB::Codec(ACMCodecDB::kOpus, codec), 0);
    ASSERT_EQ(tx.RegisterSendCodec(codec), 0);
    ASSERT_EQ(rx.RegisterReceiveCodec(codec), 0);
    loop.receiver = &rx;
    tx.RegisterTransportCallback(&loop);
  }
  AudioCodingModuleImpl tx{1}, rx{2};
  CodecInst codec;
  Loop loop;
};

TEST_F(OpusThroughTheModule, FortyEightKilohertzInThirtyTwoKilohertzOut) {
  double energy = 0;
  for (int k = 0; k < 60; ++k) {
    AudioFrame f;
    f.sample_rate_hz = 48000;
    f.samples_per_channel = 480;
    f.timestamp = 480u * k;
    for (int i = 0; i < 480; ++i)
      f.data[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (480 * k + i) / 48000.0));
    ASSERT_EQ(tx.Add10MsData(f), 0);
    ASSERT_GE(tx.Process(), 0);
    AudioFrame out;
    ASSERT_EQ(rx.PlayoutData10Ms(-1, &out), 0);
    if (k > 20) {
      EXPECT_EQ(out.sample_rate_hz, 32000);
      EXPECT_EQ(out.samples_per_channel, 320);
      for (int i = 0; i < 320; ++i) energy += double(out.data[i]) * out.data[i];
    }
  }
  ASSERT_GE(loop.timestamps.size(), 3u);
  EXPECT_EQ(loop.timestamps[1] - loop.timestamps[0], 960u);
  EXPECT_EQ(rx.ReceiveFrequency(), 32000);
  EXPECT_GT(energy / (39 * 320), 1e6);  // the tone came through (RMS above 1000)
}

// The engine's opus path with all its conversions: 32 kHz blocks (as the transmit mixer hands
// them over) up to the encoder's 48 kHz, decoded audio down to the jitter buffer's 32 kHz and
// back up to a 48 kHz device. Each tone must come out at the level libopus alone gives it for
// the same tones at 48 kHz, and nothing may appear between the tones. (Higher tones are left
// out: at 32 kbit/s the encoder's rendering of a 6 kHz tone swings by several dB with changes
// of the input 70 dB down, such as a resampler's residue or a quarter-millisecond shift.)
TEST_F(OpusThroughTheModule, TonesComeOutAtTheLevelsLibopusAloneGivesThem) {
  const std::vector<double> hz = {300, 1000, 3000};
  constexpr double kSeconds = 2, kAmplitude = 3000;
  const std::vector<int16_t> at32 = vyr::test::Tones(hz, 32000, kSeconds, kAmplitude);
  std::vector<int16_t> ours;
  for (size_t k = 0; (k + 1) * 320 <= at32.size(); ++k) {
    AudioFrame f;
    f.sample_rate_hz = 32000;
    f.samples_per_channel = 320;
    f.timestamp = static_cast<uint32_t>(320 * k);
    std::copy(at32.begin() + 320 * k, at32.begin() + 320 * (k + 1), f.data);
    ASSERT_EQ(tx.Add10MsData(f), 0);
    ASSERT_GE(tx.Process(), 0);
    AudioFrame out;
    ASSERT_EQ(rx.PlayoutData10Ms(48000, &out), 0);
    ASSERT_EQ(out.samples_per_channel, 480);
    ours.insert(ours.end(), out.data, out.data + 480);
  }

  const std::vector<int16_t> at48 = vyr::test::Tones(hz, 48000, kSeconds, kAmplitude);
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  ASSERT_NE(encoder, nullptr);
  ASSERT_NE(decoder, nullptr);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(codec.rate));
  std::vector<int16_t> direct;
  for (size_t at = 0; at + 960 <= at48.size(); at += 960) {
    uint8_t packet[1500];
    const int bytes = opus_encode(encoder, at48.data() + at, 960, packet, sizeof packet);
    ASSERT_GT(bytes, 0);
    int16_t pcm[960];
    ASSERT_EQ(opus_decode(decoder, packet, bytes, pcm, 960, 0), 960);
    direct.insert(direct.end(), pcm, pcm + 960);
  }
  opus_encoder_destroy(encoder);
  opus_decoder_destroy(decoder);

  // Levels over 100 ms windows after the first half second, the median of them: the jitter
  // buffer may stretch or shorten the audio now and then, which turns the phase of a tone and
  // would lower its level over a longer window.
  auto level = [](const std::vector<int16_t>& s, double f) {
    std::vector<double> levels;
    for (size_t at = 24000; at + 4800 <= s.size(); at += 4800) {
      double re = 0, im = 0;
      for (size_t i = 0; i < 4800; ++i) {
        re += s[at + i] * std::cos(2 * M_PI * f * i / 48000);
        im += s[at + i] * std::sin(2 * M_PI * f * i / 48000);
      }
      levels.push_back(2 * std::hypot(re, im) / 4800);
    }
    std::sort(levels.begin(), levels.end());
    return levels[levels.size() / 2];
  };
  auto db = [](double ratio) { return 20 * std::log10(ratio); };
  for (double f : hz) {
    const double ours_level = level(ours, f), direct_level = level(direct, f);
    EXPECT_GT(direct_level, kAmplitude / 2) << "libopus alone loses " << f << " Hz";
    EXPECT_LT(std::abs(db(ours_level / direct_level)), 1.5) << f << " Hz: " << ours_level << " against " << direct_level;
  }
  for (double between : {2000.0, 4500.0, 6000.0, 9000.0})
    EXPECT_LT(db(level(ours, between) / kAmplitude), -30.0) << between << " Hz";
}

}  // namespace
}  // namespace engine
