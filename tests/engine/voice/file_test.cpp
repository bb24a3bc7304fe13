// Files in a call: a WAV file sent in place of the microphone (for every channel or for one)
// is heard at the far end until it ends; a file played locally is heard by the near listener.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::WaitFor;

// 16 kHz mono 16-bit WAV of a 1 kHz tone.
std::string WriteToneWav(const std::string& name, int ms) {
  // A port number makes the name unique, so two runs of the tests never share the file.
  const std::string path = std::string(VYR_BINARY_DIR) + "/" + std::to_string(test::FreeEvenPort()) + "_" + name;
  // At 16 kHz a millisecond holds 16 samples of two bytes each, so a 500 ms file has 8000 samples
  // and 16000 data bytes.
  const uint32_t samples = 16 * ms, data_bytes = samples * 2;
  FILE* f = std::fopen(path.c_str(), "wb");
  // Low byte first, as WAV stores samples, whatever the byte order of the machine running the
  // test.
  auto u16 = [&](uint16_t v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; std::fwrite(b, 1, 2, f); };
  const std::string header = test::Wav16kMonoHeader(data_bytes);
  std::fwrite(header.data(), 1, header.size(), f);
  // The value goes through int16_t first because converting a negative double straight to an
  // unsigned type is undefined. A peak of 10000 gives an RMS of about 7070, well above the 3000
  // the tests ask for.
  for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / 16000.0))));
  std::fclose(f);
  return path;
}

// Root mean square over the whole vector; an empty one gives 0 instead of a division by zero.
double Rms(const std::vector<int16_t>& x) {
  double e = 0;
  for (int16_t s : x) e += static_cast<double>(s) * s;
  return x.empty() ? 0 : std::sqrt(e / x.size());
}

// The parameter picks the target: true plays the file on all channels, false on the sending
// channel alone.
class FileAsMicrophone : public ::testing::TestWithParam<bool> {};

TEST_P(FileAsMicrophone, TheFarEndHearsTheFileUntilItEnds) {
  const bool all_channels = GetParam();
  const std::string wav = WriteToneWav(all_channels ? "voice_file_all.wav" : "voice_file_one.wav", 500);
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  VoEFile* file = VoEFile::GetInterface(a.engine);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  const int target = all_channels ? -1 : a.channel;
  // Both refused starts use the same target as the good one below, so they also show that a
  // failure does not block a later start.
  EXPECT_EQ(file->StartPlayingFileAsMicrophone(target, "/nonexistent/none.wav"), -1);
  EXPECT_EQ(a.base->LastError(), VE_BAD_FILE);
  // The file is readable this time, so the refusal comes from the arguments and has its own error
  // code.
  EXPECT_EQ(file->StartPlayingFileAsMicrophone(target, wav.c_str(), false, false, 5), -1);
  EXPECT_EQ(a.base->LastError(), VE_INVALID_ARGUMENT);
  ASSERT_EQ(file->StartPlayingFileAsMicrophone(target, wav.c_str()), 0) << a.base->LastError();
  EXPECT_EQ(file->IsPlayingFileAsMicrophone(target), 1);
  // The microphone delivers only zeros, 160 samples or 10 ms at a time, so any sound at the far
  // end must come from the file.
  std::vector<int16_t> silence(160, 0), during, after;
  for (int k = 0; k < 100; ++k) {
    a.device.Capture(silence.data(), 16000);
    // Packets arrive in real time while the clock is moved by hand; without this wait playout
    // could run ahead of them and leave gaps in the measured tone.
    ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); }));
    auto out = b.device.Playout(16000);
    // The 500 ms file spans blocks 0 to 49. Blocks 15 to 44 skip the start-up delay and stop short
    // of the end; from block 80 on, 300 ms have passed for buffered sound to drain.
    if (k >= 15 && k < 45) during.insert(during.end(), out.begin(), out.end());
    if (k >= 80) after.insert(after.end(), out.begin(), out.end());
    clock.Advance(10);
  }
  EXPECT_GT(Rms(during), 3000.0) << "the 1 kHz tone of the file came through";
  EXPECT_LT(Rms(after), 100.0) << "after the file's end the microphone's silence is sent";
  EXPECT_EQ(file->IsPlayingFileAsMicrophone(target), 0) << "the file has ended";
  file->Release();
  std::remove(wav.c_str());
}

INSTANTIATE_TEST_SUITE_P(Targets, FileAsMicrophone, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "AllChannels" : "OneChannel"); });

TEST(FileLocally, TheNearListenerHearsALocalFileWithTheCall) {
  const std::string wav = WriteToneWav("voice_file_local.wav", 300);
  engine::test::FakeRtpClock clock;
  // One endpoint with no peer and no receiving started: what it plays can only be the local file.
  Endpoint b(&clock);
  VoEFile* file = VoEFile::GetInterface(b.engine);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(file->StartPlayingFileLocally(b.channel, wav.c_str()), 0) << b.base->LastError();
  EXPECT_EQ(file->IsPlayingFileLocally(b.channel), 1);
  std::vector<int16_t> during, after;
  for (int k = 0; k < 50; ++k) {
    auto out = b.device.Playout(16000);
    // The 300 ms file fills 30 blocks, so blocks 5 to 24 lie inside it and those from 40 on begin
    // 100 ms after its end.
    if (k >= 5 && k < 25) during.insert(during.end(), out.begin(), out.end());
    if (k >= 40) after.insert(after.end(), out.begin(), out.end());
    clock.Advance(10);
  }
  EXPECT_GT(Rms(during), 3000.0);
  EXPECT_LT(Rms(after), 100.0);
  EXPECT_EQ(file->IsPlayingFileLocally(b.channel), 0);
  // Stopping a file that has already run out still succeeds.
  EXPECT_EQ(file->StopPlayingFileLocally(b.channel), 0);
  file->Release();
  std::remove(wav.c_str());
}

}  // namespace
}  // namespace engine::voe
