// Files made by the engine: conversions between raw 16 kHz PCM, WAV and compressed files read
// byte for byte, file durations, and recordings of a channel's playout, of everything played
// and of the microphone (which starts the device when no call sends).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::ReadFile;
using test::WaitFor;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the engine opens it. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads four bytes, lowest first: 80 3E 00 00 gives 0x3E80, or 16000. The bytes go through uint8_t
// because a plain char of 0x80 could be negative and would set the upper bits, and the top byte is
// widened before its shift to stay clear of the sign bit. The caller makes sure that at + 3 lies
// inside the string.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// The first `bytes` bytes of the speech fixture (16 kHz mono 16-bit).
std::string SpeechBytes(size_t bytes) {
  // The size is cut to what the fixture holds, so a request beyond its end gives a shorter string
  // and no padding with zeros.
  const std::vector<int16_t> s = test::Speech16k();
  std::string out(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  out.resize(std::min(bytes, out.size()));
  return out;
}

// One endpoint and a list of file names to remove after the test. The clock is declared before the
// endpoint because the endpoint is built with its address, and so it also outlives the endpoint.
struct Files : ::testing::Test {
  Files() : e(&clock) {}
  std::string Path(const char* name) {
    // A free port number sets the names of different tests and runs apart. The name is noted for
    // removal even if no file is made under it, as with the missing inputs below.
    std::string p = std::string(VYR_BINARY_DIR) + "/voice_file_" + std::to_string(test::FreeEvenPort()) + "_" + name;
    made.push_back(p);
    return p;
  }
  void TearDown() override {
    for (const std::string& p : made) std::remove(p.c_str());
  }
  engine::test::FakeRtpClock clock;
  Endpoint e;
  std::vector<std::string> made;
};

TEST_F(Files, RawPcmBecomesWavAndBackByteForByte) {
  VoEFile* file = VoEFile::GetInterface(e.engine);
  const std::string raw = Path("in.pcm"), wav = Path("out.wav"), back = Path("back.pcm");
  // 32000 bytes are 16000 samples, one second, and exactly 100 blocks of 320 bytes, so the 100
  // bytes appended to the file are the one partial block.
  const std::string speech = SpeechBytes(32000);
  // A partial 10 ms block at the end is not converted.
  WriteFile(raw, speech + std::string(100, '\x11'));
  ASSERT_EQ(file->ConvertPCMToWAV(raw.c_str(), wav.c_str()), 0) << e.base->LastError();
  const std::string w = ReadFile(wav);
  ASSERT_EQ(w.size(), 44u + 32000u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 bytes, so the 44-byte header counts as
  // 36.
  EXPECT_EQ(Le32(w, 4), 36u + 32000u);
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(w, 16), 16u);
  // Two 16-bit fields are read in one go: the format tag is in the lower half and the channel
  // count in the upper half.
  EXPECT_EQ(Le32(w, 20), 1u | 1u << 16) << "PCM, one channel";
  EXPECT_EQ(Le32(w, 24), 16000u);
  // Bytes per second: 16000 samples of 2 bytes.
  EXPECT_EQ(Le32(w, 28), 32000u);
  // Again two fields at once: 2 bytes per sample frame below, 16 bits per sample above.
  EXPECT_EQ(Le32(w, 32), 2u | 16u << 16);
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(Le32(w, 40), 32000u);
  EXPECT_EQ(w.substr(44), speech);

  ASSERT_EQ(file->ConvertWAVToPCM(wav.c_str(), back.c_str()), 0);
  EXPECT_EQ(ReadFile(back), speech);

  int ms = 0;
  // Raw PCM has no header to state a length, so the duration follows from the size: 32000 bytes at
  // 32 bytes per millisecond are 1000 ms. The WAV file is 44 bytes longer and must still give
  // 1000.
  ASSERT_EQ(file->GetFileDuration(back.c_str(), ms, 7), 0);
  EXPECT_EQ(ms, 1000);
  ASSERT_EQ(file->GetFileDuration(wav.c_str(), ms, 1), 0);
  EXPECT_EQ(ms, 1000);
  EXPECT_EQ(file->GetFileDuration(Path("missing.pcm").c_str(), ms, 7), -1);
  EXPECT_EQ(e.base->LastError(), VE_BAD_FILE);
  EXPECT_EQ(file->ConvertPCMToWAV(Path("missing.pcm").c_str(), wav.c_str()), -1);
  EXPECT_EQ(e.base->LastError(), VE_BAD_FILE);
  file->Release();
}

TEST_F(Files, PcmBecomesAnIlbcFileAndDecodesBack) {
  VoEFile* file = VoEFile::GetInterface(e.engine);
  const std::string raw = Path("in.pcm"), ilbc = Path("out.lbc"), back = Path("back.pcm");
  WriteFile(raw, SpeechBytes(64000));  // two seconds
  CodecInst codec;
  ASSERT_GE(AudioCodingModule::CodecByName("iLBC", codec, 8000, 1), 0);
  // Frame length and rate have to match: 160 samples at 8 kHz are 20 ms, and 15200 bit/s over 20
  // ms are 304 bits, or 38 bytes per frame.
  codec.pacsize = 160;  // 20 ms frames
  codec.rate = 15200;
  ASSERT_EQ(file->ConvertPCMToCompressed(raw.c_str(), ilbc.c_str(), &codec), 0) << e.base->LastError();
  const std::string c = ReadFile(ilbc);
  const std::string magic = "#!iLBC20\n";
  ASSERT_EQ(c.compare(0, magic.size(), magic), 0);
  // Two seconds make 100 frames, so the file is 9 + 3800 = 3809 bytes long.
  EXPECT_EQ(c.size(), magic.size() + 100u * 38u) << "100 frames of 38 bytes";
  // No codec is passed for the way back; the first line of the file is what tells the frame
  // length.
  ASSERT_EQ(file->ConvertCompressedToPCM(ilbc.c_str(), back.c_str()), 0);
  const std::string b = ReadFile(back);
  // Whole 10 ms blocks; the decoder may add a few blocks of its own delay at the end.
  EXPECT_EQ(b.size() % 320, 0u);
  EXPECT_GE(b.size(), 64000u);
  EXPECT_LE(b.size(), 64000u + 10u * 320u);
  double energy = 0;
  // Puts the samples together low byte first. The sum is divided by the 32000 samples of the input
  // below, so a few extra blocks of decoder delay hardly change the result.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8);
    energy += static_cast<double>(s) * s;
  }
  EXPECT_GT(std::sqrt(energy / 32000), 300.0) << "speech, not silence";
  // A compressed file has no default codec: null is refused here, while the recording calls below
  // accept a missing one and write 16 kHz PCM.
  EXPECT_EQ(file->ConvertPCMToCompressed(raw.c_str(), ilbc.c_str(), nullptr), -1);
  EXPECT_EQ(e.base->LastError(), VE_BAD_ARGUMENT);
  file->Release();
}

TEST_F(Files, TheMicrophoneIsRecordedWithoutACallAndStopsTheDeviceAfterwards) {
  VoEFile* file = VoEFile::GetInterface(e.engine);
  const std::string mic = Path("mic.pcm");
  // The device must be idle at this point, or the next check could not show that the recording
  // started it.
  ASSERT_FALSE(e.device.recording);
  ASSERT_EQ(file->StartRecordingMicrophone(mic.c_str()), 0) << e.base->LastError();
  EXPECT_TRUE(e.device.recording) << "the device records for the file alone";
  EXPECT_EQ(file->StartRecordingMicrophone(mic.c_str()), 0) << "already recording: a warning only";
  const std::vector<int16_t> speech = test::Speech16k();
  // Steps through the fixture in 10 ms blocks of 160 samples. The refused second start above must
  // not have disturbed the first recording, since the file is expected to hold these 50 blocks
  // exactly.
  for (int k = 0; k < 50; ++k) e.device.Capture(speech.data() + 160 * k, 16000);
  ASSERT_EQ(file->StopRecordingMicrophone(), 0);
  EXPECT_FALSE(e.device.recording);
  EXPECT_EQ(ReadFile(mic).size(), 50u * 320u) << "10 ms of 16 kHz per captured block";

  // While a call sends, stopping the microphone recording leaves the device running.
  ASSERT_EQ(e.base->SetSendDestination(e.channel, test::FreeEvenPort(), "127.0.0.1"), 0);
  ASSERT_EQ(file->StartRecordingMicrophone(mic.c_str()), 0);
  ASSERT_EQ(e.base->StartSend(e.channel), 0);
  // The first recording accounts for one start and the second for another; StartSend found the
  // device running and did not start it again.
  EXPECT_EQ(e.device.recording_starts, 2);
  ASSERT_EQ(file->StopRecordingMicrophone(), 0);
  EXPECT_TRUE(e.device.recording);

  CodecInst stereo;
  ASSERT_GE(AudioCodingModule::CodecByName("L16", stereo, 16000, 1), 0);
  // The codec is looked up as a valid mono entry and then changed, so the channel count is the one
  // thing wrong with it.
  stereo.channels = 3;
  EXPECT_EQ(file->StartRecordingMicrophone(mic.c_str(), &stereo), -1);
  EXPECT_EQ(e.base->LastError(), VE_BAD_ARGUMENT);
  EXPECT_EQ(file->StartRecordingMicrophone("/nonexistent-dir/mic.pcm"), -1);
  EXPECT_EQ(e.base->LastError(), VE_BAD_FILE);
  file->Release();
}

// Streams in memory, for the stream forms.
using test::MemoryIn;

// Collects what the engine writes. The bytes are copied during the call, so the engine may reuse
// its buffer afterwards, and a write is reported as successful.
struct MemoryOut : OutStream {
  bool Write(const void* buf, int len) override {
    bytes.append(static_cast<const char*>(buf), static_cast<size_t>(len));
    return true;
  }
  std::string bytes;
};

TEST_F(Files, StreamFormsConvertAndRecordLikeTheFileForms) {
  VoEFile* file = VoEFile::GetInterface(e.engine);
  const std::string speech = SpeechBytes(16000);
  MemoryIn pcm(speech);
  MemoryOut wav;
  ASSERT_EQ(file->ConvertPCMToWAV(&pcm, &wav), 0) << e.base->LastError();
  // The stream cannot be rewound to fix the header afterwards: the samples follow it as sent.
  ASSERT_GE(wav.bytes.size(), 44u + 16000u);
  EXPECT_EQ(wav.bytes.substr(0, 4), "RIFF");
  // Compares from the end of the output, so the check does not depend on how many bytes come
  // before the samples.
  EXPECT_EQ(wav.bytes.substr(wav.bytes.size() - 16000), speech);
  MemoryOut none;
  // The cast picks the stream overload, which a bare nullptr would leave ambiguous with the file
  // name form. The refusal has to come before a header is written, hence the empty output.
  EXPECT_EQ(file->ConvertPCMToWAV(static_cast<InStream*>(nullptr), &none), -1);
  EXPECT_TRUE(none.bytes.empty());

  // A stream takes mono codecs only.
  CodecInst stereo;
  ASSERT_GE(AudioCodingModule::CodecByName("L16", stereo, 16000, 1), 0);
  stereo.channels = 2;
  MemoryOut mic;
  EXPECT_EQ(file->StartRecordingMicrophone(&mic, &stereo), -1);
  EXPECT_EQ(e.base->LastError(), VE_BAD_ARGUMENT);
  ASSERT_EQ(file->StartRecordingMicrophone(&mic), 0);
  const std::vector<int16_t> s = test::Speech16k();
  for (int k = 0; k < 10; ++k) e.device.Capture(s.data() + 160 * k, 16000);
  ASSERT_EQ(file->StopRecordingMicrophone(), 0);
  EXPECT_EQ(mic.bytes.size(), 10u * 320u);
  file->Release();
}

TEST(FileRecording, ACallsPlayoutIsRecordedPerChannelAndMixed) {
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));  // A is B's agreed peer
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  VoEFile* file = VoEFile::GetInterface(b.engine);
  const std::string dir = std::string(VYR_BINARY_DIR) + "/voice_rec_" + std::to_string(port_b);
  const std::string channel_wav = dir + "_channel.wav", mixed_pcm = dir + "_mixed.pcm";
  CodecInst pcmu;
  ASSERT_GE(AudioCodingModule::CodecByName("PCMU", pcmu, 8000, 1), 0);
  // Two recordings of the same playout run side by side: the channel's in PCMU, and with -1 the
  // mix of everything played, which without a codec becomes raw 16 kHz PCM.
  ASSERT_EQ(file->StartRecordingPlayout(b.channel, channel_wav.c_str(), &pcmu), 0) << b.base->LastError();
  ASSERT_EQ(file->StartRecordingPlayout(-1, mixed_pcm.c_str()), 0);
  const std::vector<int16_t> speech = test::Speech16k();
  for (int k = 0; k < 100; ++k) {
    a.device.Capture(speech.data() + 160 * k, 16000);
    // B must have the packets before it plays the block; otherwise network timing could leave gaps
    // in the recordings.
    ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); }));
    b.device.Playout(16000);
    clock.Advance(10);
  }
  // The files are read only after both recordings have stopped, because the length in the WAV
  // header depends on how many blocks were recorded.
  ASSERT_EQ(file->StopRecordingPlayout(b.channel), 0);
  ASSERT_EQ(file->StopRecordingPlayout(-1), 0);
  EXPECT_EQ(file->StopRecordingPlayout(-1), -1) << "not recording";
  const std::string w = ReadFile(channel_wav);
  ASSERT_GE(w.size(), 44u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  // The format tag is the lower half of this word; the mask drops the channel count above it.
  EXPECT_EQ(Le32(w, 20) & 0xFFFF, 7u) << "a mu-law WAV";
  // A 10 ms block at 8 kHz has 80 samples, so 100 played blocks give 8000 bytes.
  EXPECT_EQ(Le32(w, 40), 100u * 80u) << "one byte per 8 kHz sample, 100 blocks";
  EXPECT_EQ(ReadFile(mixed_pcm).size(), 100u * 320u);
  // The mixed recording carries the call's audio, not silence.
  const std::string m = ReadFile(mixed_pcm);
  double energy = 0;
  // Starts halfway through the 32000 bytes, so the quiet start of the call does not count. Half
  // the size is 16000, an even number, which keeps the loop on sample boundaries.
  for (size_t i = m.size() / 2; i + 1 < m.size(); i += 2) {
    const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(m[i]) | static_cast<uint8_t>(m[i + 1]) << 8);
    energy += static_cast<double>(s) * s;
  }
  // Half of the bytes were summed at two bytes per sample, so the divisor is a quarter of the
  // size: 8000 samples.
  EXPECT_GT(std::sqrt(energy / (m.size() / 4)), 300.0);
  EXPECT_EQ(file->StartRecordingPlayout(7, channel_wav.c_str()), -1);
  EXPECT_EQ(b.base->LastError(), VE_CHANNEL_NOT_VALID);
  file->Release();
  std::remove(channel_wav.c_str());
  std::remove(mixed_pcm.c_str());
}

}  // namespace
}  // namespace engine::voe
