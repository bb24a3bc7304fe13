// Call recordings as files: the header and trailer byte for byte, the key block, the
// enciphered data chain, continuing a file before its trailer, memory mode, and a file whose
// audio does not start at byte 44 left as it was.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "core/runtime/crypto.h"
#include "media/call_frame_processing.h"
#include "media/call_media.h"
#include "media/call_recording_file.h"
#include "media/wave_file.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "tests/media/media_test_support.h"

namespace media {
namespace {

// A file that cannot be opened comes back as an empty vector, not an error, so tests assert the
// size before they index into the result.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The top byte is widened to unsigned first, because shifting a byte of 0x80 or more left by 24 as
// an int would reach the sign bit. Nothing checks the bounds: the caller makes sure that at + 3
// lies inside b.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Each test gets a fresh call, registered for its whole life, and a directory that is made before
// it and removed after it.
class RecordingFile : public ::testing::Test {
 protected:
  RecordingFile() {
    SetMediaContainerEventSink([](uint32_t, std::string_view) {});
    // The process id keeps test processes that run side by side out of each other's directory.
    dir = ::testing::TempDir() + "media_rec_" + std::to_string(::getpid());
    std::string cmd = "mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    call = test::MakeCall(9301, 1);
    call->Focus = 1;
    CallMediaFor(call)->channel.holder = nullptr;
    VYRVERegister(true, call);
  }
  ~RecordingFile() override {
    VYRVERegister(false, call);
    SetMediaContainerEventSink(nullptr);
    std::string cmd = "rm -rf '" + dir + "'";
    std::system(cmd.c_str());
  }
  // n frames: the call sends `sent` and receives `received` (8 kHz).
  void Talk(int n, int16_t sent, int16_t received) {
    // One round is 80 samples, 10 ms at 8 kHz, and adds 160 bytes of 16-bit mono to the recording:
    // Talk(100, ...) gives one second, 16000 bytes. Both arrays are filled anew each round, since
    // the processing gets writable pointers to them.
    auto m = CallMediaFor(call);
    MediaContainer& c = MediaContainerOfCall(*call);
    for (int i = 0; i < n; ++i) {
      std::array<int16_t, 80> r;
      r.fill(received);
      SIPVEProcessOutputFrame(call, *m, c, r.data(), 80, 8000);
      std::array<int16_t, 80> s;
      s.fill(sent);
      SIPVEProcessInputFrame(call, *m, c, s.data(), 80, 8000);
    }
  }
  std::string dir;
  SIPTransactionHandle call;
};

TEST_F(RecordingFile, PlainRecordingHasTheHeaderAndMixedSamples) {
  const std::string path = dir + "/plain.wav";
  call->RecordFileName.Set(path);
  ASSERT_EQ(SIPStartRecording(call), 1);
  EXPECT_EQ(SIPStartRecording(call), 0);  // already running
  Talk(100, 1000, 234);
  ASSERT_EQ(SIPStopRecording(call), 1);
  const auto b = ReadAll(path);
  ASSERT_EQ(b.size(), 44u + 16000u);  // no custom data, no password: no trailer
  // The sizes are little-endian: 0x3EA4 is 16036, the 16000 data bytes plus the 36 header bytes
  // after the RIFF size field. 0x1F40 is the rate of 8000, and 0x3E80 is 16000, which is both the
  // bytes per second and the data size.
  const uint8_t header[44] = {'R', 'I', 'F', 'F', 0xA4, 0x3E, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0,
                              2, 0, 16, 0, 'd', 'a', 't', 'a', 0x80, 0x3E, 0, 0};
  EXPECT_TRUE(std::equal(header, header + 44, b.begin()));
  // The two directions are added, not averaged: 1000 + 234 = 1234 in every sample.
  for (size_t i = 44; i < b.size(); i += 2) ASSERT_EQ(b[i] | (b[i + 1] << 8), 1234) << i;
  // sox reads it as one second of audio.
  std::string cmd = "soxi -D '" + path + "' > '" + dir + "/d.txt'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream d(dir + "/d.txt");
  double seconds = 0;
  d >> seconds;
  EXPECT_DOUBLE_EQ(seconds, 1.0);
}

TEST_F(RecordingFile, PasswordRecordingIsOneChainWithAVerifiableKeyBlock) {
  const std::string path = dir + "/secret.wav";
  call->RecordFileName.Set(path);
  call->RecordPassword = "open sesame";
  const std::string info = "customer 42";
  call->RecordExtra.assign(info.begin(), info.end());
  ASSERT_EQ(SIPStartRecording(call), 1);
  Talk(50, 300, 200);
  ASSERT_EQ(SIPStopRecording(call), 1);
  const auto b = ReadAll(path);
  // 50 rounds give 8000 data bytes. The trailer adds 4114: a four-byte tag, a four-byte length and
  // the 4106 content bytes that the length counts.
  ASSERT_EQ(b.size(), 44u + 8000u + 4114u);
  EXPECT_EQ(Le32(b, 4), 8036u);  // the trailer lies outside the RIFF chunk
  EXPECT_EQ(Le32(b, 40), 8000u);
  const size_t t = 44 + 8000;
  EXPECT_EQ(std::string(b.begin() + t, b.begin() + t + 4), "xVYR");
  EXPECT_EQ(Le32(b, t + 4), 4106u);
  uint8_t key[8];
  std::memcpy(key, &b[t + 8], 8);
  EXPECT_EQ(VerifySoundFileKey("open sesame", key, 1, 8000, 16), 1);
  // The key block is copied again so that the second check does not depend on what the first left
  // in the buffer.
  std::memcpy(key, &b[t + 8], 8);
  EXPECT_EQ(VerifySoundFileKey("wrong", key, 1, 8000, 16), 0);
  // Within the content, the key block takes bytes 0 to 7, byte 8 is zero here, and the custom text
  // starts at byte 9 and ends with a zero.
  EXPECT_EQ(b[t + 8 + 8], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[t + 8 + 9])), info);
  std::vector<uint8_t> data(b.begin() + 44, b.begin() + 44 + 8000), plain(8000);
  // All 8000 bytes are deciphered in one call, 11 being the password's length. Had the chain
  // restarted with each 160-byte frame, the first cipher block of every later frame would come out
  // garbled and miss 300 + 200 = 500.
  ASSERT_EQ(BlowfishDecryptWithKey(11, 8000, "open sesame", data.data(), plain.data(), BLOWFISH_MODE_CBC), 1);
  for (size_t i = 0; i < plain.size(); i += 2) ASSERT_EQ(plain[i] | (plain[i + 1] << 8), 500) << i;
}

TEST_F(RecordingFile, ContinuedFileKeepsOneTrailerAfterAllTheData) {
  const std::string path = dir + "/cont.wav";
  call->RecordFileName.Set(path);
  const std::string info = "first part";
  call->RecordExtra.assign(info.begin(), info.end());
  ASSERT_EQ(SIPStartRecording(call), 1);
  Talk(10, 1, 1);
  ASSERT_EQ(SIPStopRecording(call), 1);
  // The leading "+" continues the existing file. The custom data is cleared first, so the text
  // found at the end can only come from the first part's trailer.
  call->RecordFileName.Set("+" + path);
  call->RecordExtra.clear();
  ASSERT_EQ(SIPStartRecording(call), 1);
  Talk(10, 2, 2);
  ASSERT_EQ(SIPStopRecording(call), 1);
  const auto b = ReadAll(path);
  ASSERT_EQ(b.size(), 44u + 3200u + 4114u);
  EXPECT_EQ(Le32(b, 40), 3200u);
  EXPECT_EQ(b[44] | (b[45] << 8), 2);
  // The first part fills 10 * 160 = 1600 bytes, so the second part's first sample, 2 + 2 = 4, must
  // follow directly, with no old trailer in between.
  EXPECT_EQ(b[44 + 1600] | (b[45 + 1600] << 8), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[44 + 3200 + 8 + 9])), info);
}

TEST_F(RecordingFile, MemoryModeWritesNothingUntilTheEnd) {
  const std::string path = dir + "/mem.wav";
  // The leading "*" keeps the frames in RecordPending, one block per round, until the recording
  // stops.
  call->RecordFileName.Set("*" + path);
  ASSERT_EQ(SIPStartRecording(call), 1);
  Talk(20, 5, 5);
  EXPECT_FALSE(std::ifstream(path).good());
  EXPECT_EQ(call->RecordPending.size(), 20u);
  ASSERT_EQ(SIPStopRecording(call), 1);
  EXPECT_EQ(ReadAll(path).size(), 44u + 3200u);
  EXPECT_TRUE(call->RecordPending.empty());
}

TEST_F(RecordingFile, MemoryModeStopsGrowingAtItsCapAndKeepsWhatCameFirst) {
  const std::string path = dir + "/capped.wav";
  call->RecordFileName.Set("*" + path);
  ASSERT_EQ(SIPStartRecording(call), 1);
  Talk(2, 1, 1);
  ASSERT_EQ(call->RecordPending.size(), 2u);
  // As if the call had been recorded for hours: room is left for exactly one more frame.
  CallMediaFor(call)->recordMemoryBytes = kMaxMemoryRecordingBytes - 160;
  // Three more frames are offered but only 160 bytes are left: the first brings the count exactly
  // to the cap and is kept, the other two are dropped.
  Talk(3, 2, 2);
  EXPECT_EQ(call->RecordPending.size(), 3u);
  ASSERT_EQ(SIPStopRecording(call), 1);
  const std::vector<uint8_t> b = ReadAll(path);
  ASSERT_EQ(b.size(), 44u + 3u * 160u);
  EXPECT_EQ(Le32(b, 40), 480u);
  // Byte 320 of the data is where the third frame starts, after two frames of 160 bytes.
  EXPECT_EQ(b[44 + 320] | (b[45 + 320] << 8), 4) << "the frame that still fitted is the first one over";
}

TEST_F(RecordingFile, UnopenableFileReportsAnError) {
  test::RecordingSink sink;
  SIPEventSink* saved = SIPServices().Events;
  SIPServices().Events = &sink;
  call->RecordFileName.Set(dir + "/no/such/dir/x.wav");
  EXPECT_EQ(SIPStartRecording(call), 0);
  EXPECT_EQ(call->Recording, 0);
  // The saved sink goes back before the first ASSERT, which would leave the function early and
  // keep the services pointing at a local object.
  SIPServices().Events = saved;
  const auto events = sink.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("VYROnSIPRecordError"), std::string::npos);
}

TEST(WaveFinish, FileWhoseDataIsNotAtByte44IsLeftAsItWas) {
  const std::string path = ::testing::TempDir() + "media_finish_" + std::to_string(::getpid()) + ".wav";
  std::string cmd = "sox -n -r 8000 -c 1 -b 16 '" + path + "' synth 0.1 sine 440 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Give it a LIST chunk before the data, as many editors write.
  cmd = "sox '" + path + "' --comment 'x' '" + path + ".2.wav' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string other = path + ".2.wav";
  const auto before = ReadAll(other);
  ASSERT_GT(before.size(), 44u);
  HANDLE h = CreateFileA(other.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint8_t content[kTrailerContentSize];
  WAVMakeTrailer(content, "x");
  // In the plain 44-byte header the "data" tag sits at byte 36. Whether sox puts a chunk before it
  // is read from the file itself, and the expected result follows from that.
  const bool dataAt44 = std::string(before.begin() + 36, before.begin() + 40) == "data";
  EXPECT_EQ(WAVFinishFile(content, h, "", 1, 8000, 16), dataAt44 ? 1 : 0);
  CloseHandle(h);
  // When finishing is refused with 0, not a single byte may differ. The handle is closed before
  // the file is read again.
  if (!dataAt44) EXPECT_EQ(ReadAll(other), before);
  SoundInfo info;
  // The reader has to find the audio wherever the data chunk starts: 0.1 s of tone is 100 ms.
  ASSERT_EQ(WAVReadFile(other.c_str(), &info), 1);
  EXPECT_EQ(info.samplesPerSecond, 8000u);
  EXPECT_NEAR(info.durationMs, 100.0f, 0.01f);
  std::remove(path.c_str());
  std::remove(other.c_str());
}

}  // namespace
}  // namespace media
