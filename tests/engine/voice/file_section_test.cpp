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
#include <mutex>
#include <string>
#include <vector>

#include "engine/system/trace.h"
#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::WaitFor;

// 16 kHz samples that differ from their neighbours, so a shifted section never matches.
std::vector<int16_t> Samples(int ms) {
  std::vector<int16_t> s(static_cast<size_t>(16 * ms));
  // Runs through the range -12000 to 12000 in large steps: -12000, -4081, 3838, 11757, -4325 and
  // so on. As 7919 and 24001 share no factor, no value comes back within 24001 samples, about 1.5
  // seconds, which is longer than the sources used here.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(static_cast<int32_t>((i * 7919) % 24001) - 12000);
  return s;
}

// Writes the low byte first by shifting, so the result does not depend on the byte order of the
// machine: -2 becomes FE FF.
std::string Pcm(const std::vector<int16_t>& s) {
  std::string b;
  for (int16_t v : s) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  return b;
}

// 16 kHz mono 16-bit WAV holding `s`.
std::string Wav(const std::vector<int16_t>& s) { return test::Wav16kMonoHeader(static_cast<uint32_t>(s.size() * 2)) + Pcm(s); }

using test::MemoryIn;

// The end is exclusive: 100 to 300 ms covers samples 1600 to 4799, which is 3200 in all. to_ms
// must not lie beyond the end of s.
std::vector<int16_t> Section(const std::vector<int16_t>& s, int from_ms, int to_ms) {
  return {s.begin() + 16 * from_ms, s.begin() + 16 * to_ms};
}

// Keeps what the channel plays out, block by block, before it reaches the mixer.
struct PlayedFrames : VoEMediaProcess {
  void Process(int, ProcessingTypes, int16_t audio[], int length, int, bool) override {
    // The block is copied, as the buffer belongs to the engine, and it is left unchanged so that
    // the mixer gets the same audio.
    samples.insert(samples.end(), audio, audio + length);
  }
  std::vector<int16_t> samples;
};

// An endpoint whose channel has a playback hook for the whole test, so that tests can compare the
// channel's own audio exactly and look at the device's side separately. Registering in the
// constructor body is early enough to miss no block and late enough for played to exist.
struct FileSections : ::testing::Test {
  FileSections() : e(&clock), file(VoEFile::GetInterface(e.engine)), media(VoEExternalMedia::GetInterface(e.engine)) {
    media->RegisterExternalMediaProcessing(e.channel, kPlaybackPerChannel, played);
  }
  ~FileSections() override {
    // The hook is taken out first, while played still exists, and the interfaces are released
    // before the endpoint they came from is destroyed with the other members.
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
  // Keeps adding to what earlier calls played.
  std::vector<int16_t> Playout(int frames) {
    for (int k = 0; k < frames; ++k) {
      const std::vector<int16_t> out = e.device.Playout(16000);
      device_out.insert(device_out.end(), out.begin(), out.end());
      // The clock moves with the audio, 10 ms per frame, so the engine's timing and the played
      // samples stay in step.
      clock.Advance(10);
    }
    // Returns a copy of the whole history, so a caller that plays in two steps gets the first
    // step's samples again at the front.
    return played.samples;
  }
  // The order of the members matters: the endpoint takes the clock's address, and the two
  // interfaces are obtained from the endpoint's engine.
  engine::test::FakeRtpClock clock;
  Endpoint e;
  VoEFile* file;
  VoEExternalMedia* media;
  PlayedFrames played;
  std::vector<int16_t> device_out;
  std::vector<std::string> made;
};

// Takes the samples from from up to but not including to, which must not exceed the size of x. An
// empty range gives 0 instead of a division by zero.
double Rms(const std::vector<int16_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(e / static_cast<double>(to - from)) : 0;
}

// Where the file's audio begins in what was played out (the first sample that is not silence).
size_t Onset(const std::vector<int16_t>& out) {
  // If nothing but silence was played this is out.size(), which the callers' check against 160
  // turns into a failure.
  return static_cast<size_t>(std::find_if(out.begin(), out.end(), [](int16_t v) { return v != 0; }) - out.begin());
}

// One kind of source. The name serves as the test's name and as the end of the file name; format 1
// goes with WAV bytes and 7 with raw samples.
struct LocalSectionCase {
  const char* name;
  bool stream;
  int format;
};

class LocalSection : public FileSections, public ::testing::WithParamInterface<LocalSectionCase> {};

// Plays 100 to 300 ms of a 500 ms source and checks it at two places: sample for sample at the
// channel, and by loudness alone at the device, where mixing and resampling have changed the
// values.
TEST_P(LocalSection, PlaysFromTheStartPointToTheStopPointThenEnds) {
  const LocalSectionCase& c = GetParam();
  const std::vector<int16_t> s = Samples(500);
  const std::string bytes = c.format == 1 ? Wav(s) : Pcm(s);
  // Built in the file cases too, where it stays unused. It is declared at this level because the
  // engine reads from it while the blocks are played, so it has to outlive the playing.
  MemoryIn stream(bytes);
  ASSERT_EQ(e.base->StartPlayout(e.channel), 0);
  // The file form has a loop flag before the format and the stream form has none. A volume scaling
  // of 1.0 keeps the samples as they are, which the exact comparison below relies on.
  const int rc = c.stream ? file->StartPlayingFileLocally(e.channel, &stream, c.format, 1.0f, 100, 300)
                          : file->StartPlayingFileLocally(e.channel, Write(c.name, bytes).c_str(), false, c.format,
                                                          1.0f, 100, 300);
  ASSERT_EQ(rc, 0) << e.base->LastError();
  EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 1);
  Playout(10);
  int position = -1;
  // The position counts from the beginning of the source and not of the section: 100 ms plus 10
  // frames of 10 ms.
  EXPECT_EQ(file->GetPlaybackPosition(e.channel, position), 0);
  EXPECT_EQ(position, 200) << "10 blocks after the start point";
  // With the 10 frames from before, out covers 40 frames or 400 ms, twice the section, which
  // leaves room to check the silence after it.
  const std::vector<int16_t> out = Playout(30);
  const size_t at = Onset(out);
  // 160 samples are one frame at 16 kHz. The exact offset is left open and all later comparisons
  // start from it.
  ASSERT_LT(at, 160u) << "the file is heard from the first frame";
  const std::vector<int16_t> section = Section(s, 100, 300);
  // Keeps the comparison below from running past the end of out.
  ASSERT_GE(out.size(), at + section.size());
  EXPECT_TRUE(std::equal(section.begin(), section.end(), out.begin() + static_cast<long>(at)))
      << "200 ms from 100 ms into the file, sample for sample";
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(at + section.size()), out.end(),
                          [](int16_t v) { return v == 0; }))
      << "nothing after the stop point";
  EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 0) << "the file ended at its stop point";
  // The samples are spread evenly up to 12000, which gives an RMS of about 6900, so 3000 leaves
  // room for what the mixer does to the level.
  EXPECT_GT(Rms(device_out, 0, section.size()), 3000.0) << "the listener heard it";
  // Skips another 320 samples, 20 ms, so that the end of the section can die away on its path
  // through the mixer and the resampling.
  EXPECT_LT(Rms(device_out, at + section.size() + 320, device_out.size()), 100.0) << "and then silence";
}

INSTANTIATE_TEST_SUITE_P(Sources, LocalSection,
                         ::testing::Values(LocalSectionCase{"WavFile", false, 1}, LocalSectionCase{"WavStream", true, 1},
                                           LocalSectionCase{"PcmFile", false, 7}, LocalSectionCase{"PcmStream", true, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop must return to the start point of 100 ms and not to the beginning of the file. 40
// frames are 400 ms, enough for three rounds of 100 ms plus the offset of less than one frame.
TEST_F(FileSections, ALoopingFileStartsOverAtItsStopPoint) {
  const std::vector<int16_t> s = Samples(500);
  const std::string wav = Write("loop.wav", Wav(s));
  ASSERT_EQ(e.base->StartPlayout(e.channel), 0);
  ASSERT_EQ(file->StartPlayingFileLocally(e.channel, wav.c_str(), true, 1, 1.0f, 100, 200), 0) << e.base->LastError();
  const std::vector<int16_t> out = Playout(40);
  const size_t at = Onset(out);
  ASSERT_LT(at, 160u);
  const std::vector<int16_t> section = Section(s, 100, 200);
  // Round n is expected exactly n * 1600 samples after the onset, so even one sample of silence
  // between two rounds would fail the comparison.
  for (size_t round = 0; round < 3; ++round) {
    const auto from = out.begin() + static_cast<long>(at + round * section.size());
    EXPECT_TRUE(std::equal(section.begin(), section.end(), from)) << "round " << round;
  }
  // A looping file does not end at its stop point as the others do; it plays until it is stopped.
  EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 1);
  EXPECT_EQ(file->StopPlayingFileLocally(e.channel), 0);
  EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 0);
}

// The payloads of L16 packets as samples (network byte order).
std::vector<int16_t> L16Samples(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<int16_t> s;
  // The samples start behind the fixed 12-byte RTP header, which assumes packets without
  // extensions or contributing sources. The high byte comes first: 03 E8 is 1000.
  for (const auto& p : packets)
    for (size_t i = 12; i + 1 < p.size(); i += 2) s.push_back(static_cast<int16_t>(p[i] << 8 | p[i + 1]));
  return s;
}

// The parameter picks the target: true plays the stream for all channels by passing -1, false for
// the fixture's channel alone.
class StreamAsMicrophone : public FileSections, public ::testing::WithParamInterface<bool> {};

TEST_P(StreamAsMicrophone, TheChannelSendsTheStreamThenTheMicrophone) {
  const bool all_channels = GetParam();
  const std::vector<int16_t> s = Samples(200);
  MemoryIn stream(Wav(s));
  const uint16_t sink_port = test::FreeEvenPort();
  // The sink is opened before sending starts, so that it receives the very first packet; the
  // comparison starts at sample 0.
  test::PacketSink sink(sink_port);
  ASSERT_TRUE(sink.ok);
  // L16 carries the samples uncompressed, which makes an exact comparison possible. If the list
  // has no 16 kHz mono entry, l16 stays zeroed and the check after the loop stops the test.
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
  // The stream is in place before sending starts, so the first captured block is already replaced
  // by it.
  ASSERT_EQ(file->StartPlayingFileAsMicrophone(target, &stream), 0) << e.base->LastError();
  EXPECT_EQ(file->IsPlayingFileAsMicrophone(target), 1);
  ASSERT_EQ(e.base->StartSend(e.channel), 0);
  // The microphone hears a constant the file replaces while it lasts.
  const std::vector<int16_t> microphone(160, 1000);
  // 30 blocks are 300 ms against 200 ms of stream: the first 20 are replaced by the stream and the
  // last 10 carry the microphone.
  for (int k = 0; k < 30; ++k) {
    e.device.Capture(microphone.data(), 16000);
    // Every captured block must give one packet before the next is captured. Waiting for the exact
    // count keeps the packets in order and names the frame at which one is missing.
    ASSERT_TRUE(WaitFor([&] { return sink.RtpCount() == static_cast<size_t>(k + 1); })) << "frame " << k;
    clock.Advance(10);
  }
  std::vector<int16_t> sent;
  {
    // The packets are added while the sink receives, so they are read under its lock.
    std::lock_guard<std::mutex> l(sink.lock);
    sent = L16Samples(sink.rtp);
  }
  ASSERT_EQ(sent.size(), 30u * 160u);
  EXPECT_TRUE(std::equal(s.begin(), s.end(), sent.begin())) << "the stream went out sample for sample";
  // Starts one frame after the end of the stream, at sample 3200 + 160 = 3360, so the block in
  // which the engine notices the end is left out of the check.
  EXPECT_TRUE(std::all_of(sent.begin() + static_cast<long>(s.size()) + 160, sent.end(), [](int16_t v) { return v == 1000; }))
      << "after the stream's end the microphone is sent again";
  EXPECT_EQ(file->IsPlayingFileAsMicrophone(target), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, StreamAsMicrophone, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "AllChannels" : "OneChannel"); });

// Drops outgoing packets but returns their length, which the engine takes as sent. Channels with
// this transport get their incoming packets through ReceivedRTPPacket, so no sockets are involved.
struct NullTransport : Transport {
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// One 20 ms PCMU packet of a constant loud code.
std::vector<uint8_t> LoudPcmu(uint16_t seq, uint32_t ts) {
  // A 12-byte RTP header and 160 one-byte samples, 20 ms at 8 kHz. The fill value covers the
  // header as well, so every header byte has to be set below.
  std::vector<uint8_t> p(12 + 160, 0x90);
  // RTP version 2 without padding, extension or contributing sources.
  p[0] = 0x80;
  // Marker bit clear and payload type 0, the fixed number for PCMU.
  p[1] = 0x00;
  // Sequence number and timestamp go out with the high byte first.
  p[2] = static_cast<uint8_t>(seq >> 8), p[3] = static_cast<uint8_t>(seq);
  p[4] = static_cast<uint8_t>(ts >> 24), p[5] = static_cast<uint8_t>(ts >> 16), p[6] = static_cast<uint8_t>(ts >> 8),
  p[7] = static_cast<uint8_t>(ts);
  // The source id stays the same from packet to packet, so a channel sees one continuous stream.
  // The talkers can share it because each feeds a channel of its own.
  p[8] = 0x11, p[9] = 0x22, p[10] = 0x33, p[11] = 0x44;
  return p;
}

// Amplitude of the `hz` component of 16 kHz samples.
double Amplitude(const std::vector<int16_t>& x, double hz) {
  // Correlates with a cosine and a sine, so the phase of the tone does not matter. The factor 2 /
  // N makes a sine of amplitude 4000 come out as 4000 when x holds whole periods of it; x must not
  // be empty.
  double re = 0, im = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    re += x[i] * std::cos(2 * M_PI * hz * static_cast<double>(i) / 16000.0);
    im += x[i] * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000.0);
  }
  return 2 * std::sqrt(re * re + im * im) / static_cast<double>(x.size());
}

// The mixer takes the three loudest calls; a channel's local file is mixed besides them.
class LouderCalls : public FileSections, public ::testing::WithParamInterface<bool> {};

// Runs with the file started before and after the channel's playout, because the file must reach
// the mixer in either order.
TEST_P(LouderCalls, ALocalFileIsHeardWhileThreeLouderCallsTalk) {
  const bool file_first = GetParam();
  // One second of a 1 kHz tone with a peak of 4000. It holds whole periods, so a loop would join
  // without a click, and the 600 ms played here do not reach its end.
  std::vector<int16_t> tone(16 * 1000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 16000.0));
  const std::string wav = Write("tone.wav", Wav(tone));
  VoENetwork* network = VoENetwork::GetInterface(e.engine);
  NullTransport transport;
  std::vector<int> talkers;
  // Three talkers fill the places for the loudest calls, so the fixture's channel could not be
  // heard on loudness alone.
  for (int i = 0; i < 3; ++i) {
    const int ch = e.base->CreateChannel();
    ASSERT_GE(ch, 0);
    ASSERT_EQ(network->RegisterExternalTransport(ch, transport), 0);
    ASSERT_EQ(e.base->StartPlayout(ch), 0);
    talkers.push_back(ch);
  }
  if (!file_first) {
    ASSERT_EQ(e.base->StartPlayout(e.channel), 0);
  }
  ASSERT_EQ(file->StartPlayingFileLocally(e.channel, wav.c_str(), true), 0) << e.base->LastError();
  if (file_first) {
    ASSERT_EQ(e.base->StartPlayout(e.channel), 0);
  }
  std::vector<int16_t> heard;
  for (int k = 0; k < 60; ++k) {
    // One packet lasts for two playout frames, so packets are fed at even k: k = 4 gives sequence
    // number 2 and timestamp 320.
    if (k % 2 == 0)
      for (int ch : talkers) {
        const auto p = LoudPcmu(static_cast<uint16_t>(k / 2), 160u * static_cast<uint32_t>(k / 2));
        ASSERT_EQ(network->ReceivedRTPPacket(ch, p.data(), static_cast<unsigned>(p.size())), 0);
      }
    const std::vector<int16_t> out = e.device.Playout(16000);
    // The first 300 ms are skipped while the talkers get going. The remaining 30 frames are 4800
    // samples, exactly 300 periods of the tone.
    if (k >= 30) heard.insert(heard.end(), out.begin(), out.end());
    clock.Advance(10);
  }
  // The talkers repeat a single code, which decodes to a steady level without a 1 kHz part, so
  // what is measured here comes from the file.
  EXPECT_GT(Amplitude(heard, 1000), 1000.0) << "the file's 1 kHz tone is in the mix";
  ASSERT_EQ(file->StopPlayingFileLocally(e.channel), 0);
  // The transport lives on this function's stack, so it has to be deregistered before the function
  // returns, while the engine lives on in the fixture.
  for (int ch : talkers) {
    EXPECT_EQ(e.base->StopPlayout(ch), 0);
    EXPECT_EQ(network->DeRegisterExternalTransport(ch), 0);
    EXPECT_EQ(e.base->DeleteChannel(ch), 0);
  }
  network->Release();
}

INSTANTIATE_TEST_SUITE_P(Order, LouderCalls, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "FileThenPlayout" : "PlayoutThenFile"); });

// Every trace line while it lives.
struct TraceLines : TraceCallback {
  // Create takes a reference on the trace, which the destructor gives back. The filter is opened
  // before the callback is set, so the first line can already be of any level.
  TraceLines() {
    Trace::Create();
    Trace::SetLevelFilter(kTraceAll);
    Trace::SetTraceCallback(this);
  }
  ~TraceLines() override {
    // The callback is removed first, so that no line is delivered to an object that is going away.
    Trace::SetTraceCallback(nullptr);
    Trace::SetLevelFilter(0);
    Trace::Release();
  }
  void Print(int32_t, const char* line, uint16_t length) override {
    // Engine threads may write trace lines while the test searches them, so both sides take the
    // lock. The text is copied by its length, as the caller keeps the buffer.
    std::lock_guard<std::mutex> l(lock);
    lines.emplace_back(line, length);
  }
  // Searches everything printed since construction and not just the latest line.
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> l(lock);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

TEST_F(FileSections, BadStreamsFormatsAndPointsAreRefusedWithTheirCodes) {
  const std::string wav_bytes = Wav(Samples(300));
  const std::string wav = Write("errors.wav", wav_bytes);
  TraceLines trace;
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table capture nothing and get the fixture
    // and the WAV path as arguments.
    int (*call)(FileSections&, const std::string&);
    int result, error;
    const char* text;     // the line that stored the code
    const char* because;  // a line said on the way, or null
  };
  // The points are chosen against a source of 300 ms: a start at 400 lies past its end, 200 to 100
  // runs backwards, and 100 to 110 is 10 ms where at least 20 are needed. An end of 0 means no
  // stop point, so the negative start and the late start fail on the start alone.
  const Case cases[] = {
      {"no local stream", [](FileSections& t, const std::string&) { return t.file->StartPlayingFileLocally(t.e.channel, static_cast<InStream*>(nullptr)); },
       -1, VE_BAD_FILE, "StartPlayingFileLocally() NULL as input stream", nullptr},
      {"no channel", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel + 7, w.c_str()); },
       -1, VE_CHANNEL_NOT_VALID, "StartPlayingFileLocally() failed to locate channel", nullptr},
      {"unknown format", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel, w.c_str(), false, 5); },
       -1, VE_INVALID_ARGUMENT, "StartPlayingFileLocally() invalid format", nullptr},
      {"negative start", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel, w.c_str(), false, 1, 1.0f, -10, 0); },
       -1, VE_INVALID_ARGUMENT, "StartPlayingFileLocally() invalid start or stop point", nullptr},
      {"stop before start", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel, w.c_str(), false, 1, 1.0f, 200, 100); },
       -1, VE_BAD_FILE, "StartPlayingFile() failed to start file playout", "startPointMs must be less than stopPointMs!"},
      {"under 20 ms", [](FileSections& t, const std::string& w) { MemoryIn in(Wav(Samples(300))); return t.file->StartPlayingFileLocally(t.e.channel, &in, 1, 1.0f, 100, 110); },
       -1, VE_BAD_FILE, "StartPlayingFile() failed to start file playout", "minimum play duration for files is 20 ms!"},
      {"start past the end", [](FileSections& t, const std::string& w) { return t.file->StartPlayingFileLocally(t.e.channel, w.c_str(), false, 1, 1.0f, 400, 0); },
       -1, VE_BAD_FILE, "StartPlayingFile() failed to start file playout", "InitWavReading(), EOF before start position"},
      {"no stream for a channel's microphone", [](FileSections& t, const std::string&) { return t.file->StartPlayingFileAsMicrophone(t.e.channel, static_cast<InStream*>(nullptr)); },
       -1, VE_BAD_FILE, "StartPlayingFileAsMicrophone NULL as input stream", "StartPlayingFileAsMicrophone() failed to start playing stream"},
      {"no stream for every microphone", [](FileSections& t, const std::string&) { return t.file->StartPlayingFileAsMicrophone(-1, static_cast<InStream*>(nullptr)); },
       -1, VE_BAD_FILE, "StartPlayingFileAsMicrophone() NULL as input stream", "StartPlayingFileAsMicrophone() failed to start playing stream"},
      {"stream that is no WAV", [](FileSections& t, const std::string&) { MemoryIn junk("not a wave file at all, just text"); return t.file->StartPlayingFileAsMicrophone(t.e.channel, &junk); },
       -1, VE_BAD_FILE, "StartPlayingFile() failed to start file playout", "StartPlayingFileAsMicrophone() failed to start playing stream"},
      {"no local file to ask", [](FileSections& t, const std::string&) { int ms = 0; return t.file->GetPlaybackPosition(t.e.channel, ms); },
       -1, VE_INVALID_OPERATION, "GetLocalPlayoutPosition() filePlayer instance doesnot exist", "GetPlaybackPosition(channel="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(*this, wav), c.result);
    EXPECT_EQ(e.base->LastError(), c.error);
    // The engine appends the code to the line, so the text and the number are checked together as
    // one string.
    EXPECT_TRUE(trace.Contains(std::string(c.text) + " (error=" + std::to_string(c.error) + ")")) << c.text;
    if (c.because) {
      EXPECT_TRUE(trace.Contains(c.because)) << c.because;
    }
    // A refused start must leave nothing playing. It also means that the next case starts from an
    // idle channel.
    EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 0);
    EXPECT_EQ(file->IsPlayingFileAsMicrophone(e.channel), 0);
  }
  // A second start while playing: locally refused, as the microphone kept (the first plays on).
  MemoryIn first(wav_bytes);
  // The stream is still playing at the end of the test, after the local start below has been
  // refused. Start and stop points of 0 play the whole source.
  ASSERT_EQ(file->StartPlayingFileLocally(e.channel, &first, 1, 1.0f, 0, 0), 0);
  EXPECT_TRUE(trace.Contains("StartPlayingFileLocally(channel=" + std::to_string(e.channel) +
                             ", stream, format=1, volumeScaling=1.000, startPointMs=0, stopPointMs=0)"));
  EXPECT_EQ(file->StartPlayingFileLocally(e.channel, wav.c_str()), -1);
  EXPECT_EQ(e.base->LastError(), VE_ALREADY_PLAYING);
  EXPECT_TRUE(trace.Contains("StartPlayingFileLocally() is already playing (error=8020)"));
  EXPECT_EQ(file->IsPlayingFileLocally(e.channel), 1);
  // The channel and the -1 target word their refusal differently, so each one has its own text.
  const struct {
    int target;
    const char* text;
  } microphones[] = {{e.channel, "StartPlayingFileAsMicrophone() is playing (error=8020)"},
                     {-1, "StartPlayingFileAsMicrophone() is already playing (error=8020)"}};
  for (const auto& m : microphones) {
    MemoryIn a(wav_bytes), b(wav_bytes);
    // a and b live for one round, so the playing stream is stopped before the round ends and the
    // engine lets go of it. The second start returns 0, and it is the stored error code that tells
    // the caller it had no effect.
    ASSERT_EQ(file->StartPlayingFileAsMicrophone(m.target, &a), 0);
    EXPECT_EQ(file->StartPlayingFileAsMicrophone(m.target, &b), 0);
    EXPECT_EQ(e.base->LastError(), VE_ALREADY_PLAYING);
    EXPECT_TRUE(trace.Contains(m.text)) << m.text;
    EXPECT_EQ(b.pos, 0u) << "the second stream is not read";
    EXPECT_EQ(file->StopPlayingFileAsMicrophone(m.target), 0);
  }
}

// The engine is created but Init is not called. No channel exists either, so VE_NOT_INITED for
// channel 0 shows that the state of the engine is checked before the channel number.
TEST(FileSectionsBeforeInit, TheStreamFormsNeedAnInitialisedEngine) {
  VoiceEngine* engine = VoiceEngine::Create(VoiceEngineConfig{});
  VoEFile* file = VoEFile::GetInterface(engine);
  VoEBase* base = VoEBase::GetInterface(engine);
  MemoryIn stream(Wav(Samples(100)));
  EXPECT_EQ(file->StartPlayingFileLocally(0, &stream), -1);
  EXPECT_EQ(base->LastError(), VE_NOT_INITED);
  EXPECT_EQ(file->StartPlayingFileAsMicrophone(-1, &stream), -1);
  EXPECT_EQ(base->LastError(), VE_NOT_INITED);
  // The refusal comes before the engine touches the stream, so the caller can still use it from
  // the beginning.
  EXPECT_EQ(stream.pos, 0u);
  // Both interface references are given back before the engine is deleted.
  base->Release();
  file->Release();
  VoiceEngine::Delete(engine);
}

}  // namespace
}  // namespace engine::voe
