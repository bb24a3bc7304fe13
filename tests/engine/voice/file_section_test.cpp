// Sections of files and client streams in a call: a file played locally from a start point
// to a stop point is heard sample for sample and then ends (or starts over when it loops),
// a stream played as the microphone is what the channel sends, and bad arguments get their
// codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::WaitFor;

// 16 kHz samples that differ from their neighbours, so a shifted section never matches.
std::vector<int16_t> Samples(int ms) {
  std::vector<int16_t> s(static_cast<size_t>(16 * ms));
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(static_cast<int32_t>((i * 7919) % 24001) - 12000);
  return s;
}

std::string Pcm(const std::vector<int16_t>& s) {
  std::string b;
  for (int16_t v : s) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  return b;
}

// 16 kHz mono 16-bit WAV holding `s`.
std::string Wav(const std::vector<int16_t>& s) {
  std::string b;
  auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>(v >> (8 * k))); };
  auto u16 = [&](uint16_t v) { for (int k = 0; k < 2; ++k) b.push_back(static_cast<char>(v >> (8 * k))); };
  const uint32_t data = static_cast<uint32_t>(s.size() * 2);
  b += "RIFF";
  u32(36 + data);
  b += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  b += "data";
  u32(data);
  return b + Pcm(s);
}

// A client stream in memory that cannot rewind.
struct MemoryIn : InStream {
  explicit MemoryIn(std::string b) : bytes(std::move(b)) {}
  int Read(void* buf, int len) override {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(len), bytes.size() - pos));
    std::memcpy(buf, bytes.data() + pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return n;
  }
  std::string bytes;
  size_t pos = 0;
};

std::vector<int16_t> Section(const std::vector<int16_t>& s, int from_ms, int to_ms) {
  return {s.begin() + 16 * from_ms, s.begin() + 16 * to_ms};
}

// Keeps what the channel plays out, block by block, before it reaches the mixer.
struct PlayedFrames : VoEMediaProcess {
  void Process(int, ProcessingTypes, int16_t audio[], int length, int, bool) override {
    samples.insert(samples.end(), audio, audio + length);
  }
  std::vector<int16_t> samples;
};

struct FileSections : ::testing::Test {
  FileSections() : e(&clock), file(VoEFile::GetInterface(e.engine)), media(VoEExternalMedia::GetInterface(e.engine)) {
    media->RegisterExternalMediaProcessing(e.channel, kPlaybackPerChannel, played);
  }
  ~FileSections() override {
    media->DeRegisterExternalMediaProcessing(e.channel, kPlaybackPerChannel);
    media->Release();
    file->Release();
    for (const std::string& p : made) std::remove(p.c_str());
  }
  std::string Write(const char* name, const std::string& bytes) {
    const std::string p = std::string(VYR_BINARY_DIR) + "/voice_section_" + std::to_string(test::FreeEvenPort()) + "_" + name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    made.push_back(p);
    return p;
  }
  // Plays out `frames` 10 ms frames at 16 kHz; answers what the channel played (the
  // device's side keeps the samples the mixer and device resampling made of it).
  std::vector<int16_t> Playout(int frames) {
    played.samples.clear();
    device_out.clear();
    for (int k = 0; k < frames; ++k) {
      const std::vector<int16_t> out = e.device.Playout(16000);
      device_out.insert(device_out.end(), out.begin(), out.end());
      clock.Advance(10);
    }
    return played.samples;
  }
  engine::test::FakeRtpClock clock;
  Endpoint e;
  VoEFile* file;
  VoEExternalMedia* media;
  PlayedFrames played;
  std::vector<int16_t> device_out;
  std::vector<std::string> made;
};

double Rms(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(e / static_cast<double>(to - from)) : 0;
}

// Where the file's audio begins in what was played out (the first sample that is not silence).
size_t Onset(const std::vector<int16_t>& out) {
  return static_cast<size_t>(std::find_if(out.begin(), out.end(), [](int16_t v) { return v != 0; }) - out.begin());
}

struct LocalSectionCase {
  const char* name;
  bool stream;
  int format;
};

class LocalSection : public FileSections, public ::testing::WithParamInterface<LocalSectionCase> {};

TEST_P(LocalSection, PlaysFromTheStartPointToTheStopPointThenEnds) {
  const LocalSectionCase& c = GetParam();
  const std::vector<int16_t> s = Samples(500);
  const std::string bytes = c.format == 1 ? Wav(s) : Pcm(s);
  MemoryIn stream(bytes);
  ASSERT_EQ(e.base->StartPlayout(e.channel), 0);
  const int rc = c.stream ? file->StartPlayingFileLocally(e.channel, &stream, c.format, 1.0f, 100, 300)
                          : file->StartPlayingFileLocally(e.channel, Write(c.name, bytes).c_str(), false, c.format,
                                                          1.0f, 100, 300);
  ASSERT_EQ(rc, 0) << e.base->LastError();
  EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 1);
  const std::vector<int16_t> out = Playout(40);
  const size_t at = Onset(out);
  ASSERT_LT(at, 160u) << "the file is heard from the first frame";
  const std::vector<int16_t> section = Section(s, 100, 300);
  ASSERT_GE(out.size(), at + section.size());
  EXPECT_TRUE(std::equal(section.begin(), section.end(), out.begin() + static_cast<long>(at)))
      << "200 ms from 100 ms into the file, sample for sample";
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(at + section.size()), out.end(),
                          [](int16_t v) { return v == 0; }))
      << "nothing after the stop point";
  EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 0) << "the file ended at its stop point";
  EXPECT_GT(Rms(device_out, 0, section.size()), 3000.0) << "the listener heard it";
  EXPECT_LT(Rms(device_out, at + section.size() + 320, device_out.size()), 100.0) << "and then silence";
}

INSTANTIATE_TEST_SUITE_P(Sources, LocalSection,
                         ::testing::Values(LocalSectionCase{"WavFile", false, 1}, LocalSectionCase{"WavStream", true, 1},
                                           LocalSectionCase{"PcmFile", false, 7}, LocalSectionCase{"PcmStream", true, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSections, ALoopingFileStartsOverAtItsStopPoint) {
  const std::vector<int16_t> s = Samples(500);
  const std::string wav = Write("loop.wav", Wav(s));
  ASSERT_EQ(e.base->StartPlayout(e.channel), 0);
  ASSERT_EQ(file->StartPlayingFileLocally(e.channel, wav.c_str(), true, 1, 1.0f, 100, 200), 0) << e.base->LastError();
  const std::vector<int16_t> out = Playout(40);
  const size_t at = Onset(out);
  ASSERT_LT(at, 160u);
  const std::vector<int16_t> section = Section(s, 100, 200);
  for (size_t round = 0; round < 3; ++round) {
    const auto from = out.begin() + static_cast<long>(at + round * section.size());
    EXPECT_TRUE(std::equal(section.begin(), section.end(), from)) << "round " << round;
  }
  EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 1);
  EXPECT_EQ(file->StopPlayingFileLocally(e.channel), 0);
  EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 0);
}

// The payloads of L16 packets as samples (network byte order).
std::vector<int16_t> L16Samples(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<int16_t> s;
  for (const auto& p : packets)
    for (size_t i = 12; i + 1 < p.size(); i += 2) s.push_back(static_cast<int16_t>(p[i] << 8 | p[i + 1]));
  return s;
}

class StreamAsMicrophone : public FileSections, public ::testing::WithParamInterface<bool> {};

TEST_P(StreamAsMicrophone, TheChannelSendsTheStreamThenTheMicrophone) {
  const bool all_channels = GetParam();
  const std::vector<int16_t> s = Samples(200);
  MemoryIn stream(Wav(s));
  const uint16_t sink_port = test::FreeEvenPort();
  test::PacketSink sink(sink_port);
  ASSERT_TRUE(sink.ok);
  CodecInst l16{};
  for (int i = 0; i < e.codec->NumOfCodecs(); ++i) {
    CodecInst c;
    e.codec->GetCodec(i, c);
    if (std::string(c.plname) == "L16" && c.plfreq == 16000 && c.channels == 1) l16 = c;
  }
  ASSERT_EQ(l16.plfreq, 16000);
  ASSERT_EQ(e.codec->SetSendCodec(e.channel, l16), 0) << e.base->LastError();
  ASSERT_EQ(e.base->SetLocalReceiver(e.channel, test::FreeEvenPort(), -1, "127.0.0.1"), 0);
  ASSERT_EQ(e.base->SetSendDestination(e.channel, sink_port, "127.0.0.1"), 0);
  const int target = all_channels ? -1 : e.channel;
  ASSERT_EQ(file->StartPlayingFileAsMicrophone(target, &stream), 0) << e.base->LastError();
  EXPECT_EQ(file->IsPlayingFileAsMicrophone(target), 1);
  ASSERT_EQ(e.base->StartSend(e.channel), 0);
  // The microphone hears a constant the file replaces while it lasts.
  const std::vector<int16_t> microphone(160, 1000);
  for (int k = 0; k < 30; ++k) {
    e.device.Capture(microphone.data(), 16000);
    ASSERT_TRUE(WaitFor([&] { return sink.RtpCount() == static_cast<size_t>(k + 1); })) << "frame " << k;
    clock.Advance(10);
  }
  std::vector<int16_t> sent;
  {
    std::lock_guard<std::mutex> l(sink.lock);
    sent = L16Samples(sink.rtp);
  }
  ASSERT_EQ(sent.size(), 30u * 160u);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), sent.begin())) << "the stream went out sample for sample";
  EXPECT_TRUE(std::all_of(sent.begin() + static_cast<long>(s.size()) + 160, sent.end(), [](int16_t v) { return v == 1000; }))
      << "after the stream's end the microphone is sent again";
  EXPECT_EQ(file->IsPlayingFileAsMicrophone(target), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, StreamAsMicrophone, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "AllChannels" : "OneChannel"); });

TEST_F(FileSections, BadStreamsFormatsAndPointsAreRefusedWithTheirCodes) {
  const std::string wav_bytes = Wav(Samples(300));
  const std::string wav = Write("errors.wav", wav_bytes);
  struct Case {
    const char* what;
    int (*call)(FileSections&, const std::string&);
    int result, error;
  };
  const Case cases[] = {
      {"no local stream", [](FileSections& t, const std::string&) { return t.file->StartPlayingFileLocally(t.e.channel, static_cast<InStream*>(nullptr)); }, -1, VE_BAD_FILE},
      {"no channel", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel + 7, w.c_str()); }, -1, VE_CHANNEL_NOT_VALID},
      {"unknown format", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel, w.c_str(), false, 5); }, -1, VE_INVALID_ARGUMENT},
      {"negative start", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel, w.c_str(), false, 1, 1.0f, -10, 0); }, -1, VE_INVALID_ARGUMENT},
      {"stop before start", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel, w.c_str(), false, 1, 1.0f, 200, 100); }, -1, VE_BAD_FILE},
      {"under 20 ms", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel, w.c_str(), false, 1, 1.0f, 100, 110); }, -1, VE_BAD_FILE},
      {"start past the end", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel, w.c_str(), false, 1, 1.0f, 400, 0); }, -1, VE_BAD_FILE},
      {"no stream for a channel's microphone", [](FileSections& t, const std::string&) { return t.file->StartPlayingFileAsMicrophone(t.e.channel, static_cast<InStream*>(nullptr)); }, -1, VE_BAD_FILE},
      {"no stream for every microphone", [](FileSections& t, const std::string&) { return t.file->StartPlayingFileAsMicrophone(-1, static_cast<InStream*>(nullptr)); }, -1, VE_BAD_FILE},
      {"stream of another format", [](FileSections& t, const std::string&) { MemoryIn junk("not a wave file at all, just text"); return t.file->StartPlayingFileAsMicrophone(t.e.channel, &junk); }, -1, VE_BAD_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(*this, wav), c.result);
    EXPECT_EQ(e.base->LastError(), c.error);
    EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 0);
    EXPECT_EQ(file->IsPlayingFileAsMicrophone(e.channel), 0);
  }
  // A second start while playing: locally refused, as the microphone kept (the first plays on).
  MemoryIn first(wav_bytes), second(wav_bytes);
  ASSERT_EQ(file->StartPlayingFileLocally(e.channel, &first), 0);
  EXPECT_EQ(file->StartPlayingFileLocally(e.channel, wav.c_str()), -1);
  EXPECT_EQ(e.base->LastError(), VE_ALREADY_PLAYING);
  EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 1);
  for (int target : {e.channel, -1}) {
    MemoryIn a(wav_bytes), b(wav_bytes);
    ASSERT_EQ(file->StartPlayingFileAsMicrophone(target, &a), 0);
    EXPECT_EQ(file->StartPlayingFileAsMicrophone(target, &b), 0);
    EXPECT_EQ(e.base->LastError(), VE_ALREADY_PLAYING);
    EXPECT_EQ(b.pos, 0u) << "the second stream is not read";
    EXPECT_EQ(file->StopPlayingFileAsMicrophone(target), 0);
  }
}

TEST(FileSectionsBeforeInit, TheStreamFormsNeedAnInitialisedEngine) {
  VoiceEngine* engine = VoiceEngine::Create(VoiceEngineConfig{});
  VoEFile* file = VoEFile::GetInterface(engine);
  VoEBase* base = VoEBase::GetInterface(engine);
  MemoryIn stream(Wav(Samples(100)));
  EXPECT_EQ(file->StartPlayingFileLocally(0, &stream), -1);
  EXPECT_EQ(base->LastError(), VE_NOT_INITED);
  EXPECT_EQ(file->StartPlayingFileAsMicrophone(-1, &stream), -1);
  EXPECT_EQ(base->LastError(), VE_NOT_INITED);
  EXPECT_EQ(stream.pos, 0u);
  base->Release();
  file->Release();
  VoiceEngine::Delete(engine);
}

}  // namespace
}  // namespace engine::voe
