// The mix on its way to the device: the device receives the mix of the calls converted to its
// own rate and channel count, block after block without a seam, whatever else the engine does
// with the mix (the echo canceller's copy at the processing rate, a playback hook that comes
// and goes). The yardstick is the resampler alone run over the mix as the playback hook saw it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "engine/dsp_audio/push_resampler.h"
#include "tests/engine/voice/call_support.h"
#include "tests/engine/voice/mirror_transport.h"

namespace engine::voe {
namespace {

// Sees the mix before it goes to the device and keeps it; changes nothing.
struct MixTap : VoEMediaProcess {
  void Process(int, ProcessingTypes, int16_t audio[], int length, int freq, bool stereo) override {
    rate = freq;
    blocks.emplace_back(audio, audio + length * (stereo ? 2 : 1));
  }
  int rate = 0;
  std::vector<std::vector<int16_t>> blocks;
};

struct Device {
  int rate, channels;
  friend void PrintTo(const Device& d, std::ostream* os) { *os << d.rate << " Hz, " << d.channels << " channels"; }
};

constexpr int kBlocks = 150;
constexpr int kHookFrom = 50, kHookUntil = 100;

// A PCMU call with echo cancellation on a device of `device`'s format, saying a warbling tone;
// the playout blocks. With `tap_all`, the tap watches every block; otherwise only blocks
// kHookFrom to kHookUntil - 1.
std::vector<std::vector<int16_t>> Play(const Device& device, bool tap_all, MixTap* tap) {
  engine::test::FakeRtpClock clock;
  test::Endpoint e(&clock);
  VoEExternalMedia* ext = VoEExternalMedia::GetInterface(e.engine);
  EXPECT_EQ(e.apm->SetEcStatus(true, kEcAec), 0);
  Mirror mirror(e.network, e.channel);
  EXPECT_EQ(e.network->RegisterExternalTransport(e.channel, mirror), 0);
  CodecInst codec;
  EXPECT_GE(AudioCodingModule::CodecByName("PCMU", codec, 8000, 1), 0);
  EXPECT_EQ(e.codec->SetSendCodec(e.channel, codec), 0);
  EXPECT_EQ(e.base->StartReceive(e.channel), 0);
  EXPECT_EQ(e.base->StartPlayout(e.channel), 0);
  EXPECT_EQ(e.base->StartSend(e.channel), 0);
  std::vector<std::vector<int16_t>> played;
  std::vector<int16_t> mic(device.rate / 100);
  long n = 0;
  for (int k = 0; k < kBlocks; ++k) {
    if (k == (tap_all ? 0 : kHookFrom)) EXPECT_EQ(ext->RegisterExternalMediaProcessing(-1, kPlaybackAllChannelsMixed, *tap), 0);
    if (!tap_all && k == kHookUntil) EXPECT_EQ(ext->DeRegisterExternalMediaProcessing(-1, kPlaybackAllChannelsMixed), 0);
    for (int16_t& s : mic) {
      const double t = static_cast<double>(n++) / device.rate;
      s = static_cast<int16_t>(9000 * std::sin(2 * M_PI * (500 * t + 40 * std::sin(2 * M_PI * 3 * t))));
    }
    e.device.Capture(mic.data(), device.rate);
    mirror.Deliver();
    played.push_back(e.device.Playout(device.rate, device.channels));
    clock.Advance(10);
  }
  EXPECT_EQ(e.network->DeRegisterExternalTransport(e.channel), 0);
  ext->Release();
  return played;
}

class PlayoutConversion : public ::testing::TestWithParam<Device> {};

TEST_P(PlayoutConversion, TheDeviceGetsTheMixConvertedWithoutASeamWhileAPlaybackHookComesAndGoes) {
  const Device device = GetParam();
  MixTap whole, part;
  const std::vector<std::vector<int16_t>> reference = Play(device, true, &whole);
  const std::vector<std::vector<int16_t>> played = Play(device, false, &part);
  ASSERT_EQ(whole.blocks.size(), static_cast<size_t>(kBlocks));
  ASSERT_EQ(part.blocks.size(), static_cast<size_t>(kHookUntil - kHookFrom));
  EXPECT_EQ(whole.rate, 8000) << "a PCMU call is mixed at 8 kHz";

  // The resampler alone over the mix the tap saw, to the device's format.
  PushResampler resampler;
  double loud = 0;
  for (int k = 0; k < kBlocks; ++k) {
    std::vector<int16_t> mono(whole.blocks[k]);
    std::vector<int16_t> out(static_cast<size_t>(device.rate / 100));
    ASSERT_EQ(resampler.Resample10Msec(mono.data(), whole.rate, out.data(), device.rate, 1), device.rate / 100);
    std::vector<int16_t> want;
    for (int16_t s : out) want.insert(want.end(), static_cast<size_t>(device.channels), s);
    EXPECT_EQ(reference[k], want) << "block " << k << " with the hook throughout";
    EXPECT_EQ(played[k], want) << "block " << k << " with the hook from block " << kHookFrom << " to " << kHookUntil;
    for (int16_t s : played[k]) loud = std::max(loud, std::abs(static_cast<double>(s)));
  }
  EXPECT_GT(loud, 3000) << "the call played the tone";
}

INSTANTIATE_TEST_SUITE_P(Devices, PlayoutConversion,
                         ::testing::Values(Device{16000, 1}, Device{16000, 2}, Device{48000, 1}, Device{48000, 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.rate) + (info.param.channels == 1 ? "Mono" : "Stereo");
                         });

}  // namespace
}  // namespace engine::voe
