// The device buffer between a sound device and the voice engine: formats, channel selection,
// the size limit, missing and failing transports, delays, and the raw PCM files.
#include "engine/device/audio_device_buffer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/system/trace.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

// Runs an AudioDeviceBuffer from both ends without a sound device: the tests act as the device,
// and RecordingTransport acts as the engine, storing what it is handed and answering with preset
// values. Recorded blocks enter through SetRecordedBuffer and reach the transport on
// DeliverRecordedData. Playout runs the other way: RequestPlayoutData has the transport fill a
// block and GetPlayoutData copies it out. Rates and channel counts are set before blocks move,
// because block sizes and the channel selection depend on them. Interleaved supplies stereo input
// whose sides cannot be confused, and Lines gathers trace text for the delay test.
class RecordingTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                  uint32_t samplesPerSec, uint32_t totalDelayMS, int32_t clockDrift,
                                  uint32_t currentMicLevel, uint32_t& newMicLevel) override {
    ++recordedCalls;
    const int16_t* s = static_cast<const int16_t*>(samples);
    // nSamples counts frames and nBytesPerSample spans all channels of a frame, so 160 frames give
    // 160 * 4 / 2 = 320 values for stereo and 160 for one side. The copy lets a test inspect the
    // samples after the call has returned.
    recorded.assign(s, s + nSamples * nBytesPerSample / 2);
    bytesPerSample = nBytesPerSample;
    channels = nChannels;
    rate = samplesPerSec;
    delay = totalDelayMS;
    drift = clockDrift;
    micLevel = currentMicLevel;
    // Written even when recordResult reports failure, so the microphone level test shows that the
    // buffer itself ignores the answer of a failed call.
    newMicLevel = answerMicLevel;
    return recordResult;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t nChannels, uint32_t, void* samples,
                           uint32_t& nSamplesOut) override {
    ++playCalls;
    int16_t* s = static_cast<int16_t*>(samples);
    // The ramp restarts at playValue on each call: 80 mono frames are always 100 to 179.
    for (uint32_t i = 0; i < nSamples * nChannels; ++i) s[i] = static_cast<int16_t>(playValue + i);
    nSamplesOut = nSamples;
    return 0;
  }

  int recordedCalls = 0;
  int playCalls = 0;
  std::vector<int16_t> recorded;
  uint8_t bytesPerSample = 0, channels = 0;
  uint32_t rate = 0, delay = 0, micLevel = 0;
  int32_t drift = 0;
  uint32_t answerMicLevel = 0;
  int32_t recordResult = 0;
  int16_t playValue = 100;
};

class Lines : public TraceCallback {
 public:
  void Print(int32_t, const char* line, uint16_t) override { lines.emplace_back(line); }
  // Matches any part of a line, so a test can look for the fixed start of a message and leave out
  // the numbers after it.
  bool Has(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

// Returns two values per frame. The left side climbs from 1000 and the right side falls from
// -2000, so both the sign and the direction tell which side a sample came from.
std::vector<int16_t> Interleaved(uint32_t frames) {
  std::vector<int16_t> v(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    v[2 * i] = static_cast<int16_t>(1000 + i);       // left
    v[2 * i + 1] = static_cast<int16_t>(-2000 - i);  // right
  }
  return v;
}

TEST(AudioDeviceBuffer, RefusesDeliveryBeforeTheRecordingFormatIsKnown) {
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(16000);
  // The rate is set but the channel count is not, and the rate alone is not enough to accept a
  // block.
  EXPECT_EQ(-1, buffer.SetRecordedBuffer(Interleaved(160).data(), 160));
  EXPECT_EQ(-1, buffer.DeliverRecordedData());
  EXPECT_EQ(0, transport.recordedCalls);
}

TEST(AudioDeviceBuffer, ChannelSelectionOnMonoIsRefusedAndChangesNothing) {
  AudioDeviceBuffer buffer;
  buffer.SetRecordingChannels(1);
  EXPECT_EQ(-1, buffer.SetRecordingChannel(AudioDeviceModule::kChannelLeft));
  // Starts as the value just refused, so reading kChannelBoth proves that the buffer wrote its own
  // unchanged selection.
  AudioDeviceModule::ChannelType channel = AudioDeviceModule::kChannelLeft;
  buffer.RecordingChannel(channel);
  EXPECT_EQ(AudioDeviceModule::kChannelBoth, channel);
}

// Each selection of a stereo device: which samples reach the transport and how they are
// described. One side of a stereo device is one channel of data.
TEST(AudioDeviceBuffer, StereoSelectionDeliversTheChosenSide) {
  struct Case {
    AudioDeviceModule::ChannelType selection;
    uint8_t bytesPerSample;
    uint8_t channels;
    size_t samples;
    int16_t first;
    int16_t last;
  };
  // Frame 159 holds 1000 + 159 = 1159 on the left and -2000 - 159 = -2159 on the right. With both
  // sides kept, the block starts with a left sample and ends with a right one.
  const Case cases[] = {
      {AudioDeviceModule::kChannelLeft, 2, 1, 160, 1000, 1159},
      {AudioDeviceModule::kChannelRight, 2, 1, 160, -2000, -2159},
      {AudioDeviceModule::kChannelBoth, 4, 2, 320, 1000, -2159},
  };
  for (const Case& c : cases) {
    AudioDeviceBuffer buffer;
    RecordingTransport transport;
    buffer.RegisterAudioCallback(&transport);
    buffer.SetRecordingSampleRate(16000);
    // Must come before the selection, which is refused on a mono format.
    buffer.SetRecordingChannels(2);
    ASSERT_EQ(0, buffer.SetRecordingChannel(c.selection));
    const auto input = Interleaved(160);
    ASSERT_EQ(0, buffer.SetRecordedBuffer(input.data(), 160));
    ASSERT_EQ(0, buffer.DeliverRecordedData());
    ASSERT_EQ(1, transport.recordedCalls);
    EXPECT_EQ(c.bytesPerSample, transport.bytesPerSample) << c.selection;
    EXPECT_EQ(c.channels, transport.channels) << c.selection;
    ASSERT_EQ(c.samples, transport.recorded.size()) << c.selection;
    EXPECT_EQ(c.first, transport.recorded.front()) << c.selection;
    EXPECT_EQ(c.last, transport.recorded.back()) << c.selection;
    EXPECT_EQ(16000u, transport.rate);
  }
}

TEST(AudioDeviceBuffer, SelectionSurvivesANewStereoFormatAndEndsOnMono) {
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(8000);
  buffer.SetRecordingChannels(2);
  ASSERT_EQ(0, buffer.SetRecordingChannel(AudioDeviceModule::kChannelRight));
  buffer.SetRecordingChannels(2);  // the device set up its side again
  const auto input = Interleaved(80);
  ASSERT_EQ(0, buffer.SetRecordedBuffer(input.data(), 80));
  buffer.DeliverRecordedData();
  // 80 values instead of 160 show that one side is still selected, and -2000 that it is the right
  // one.
  EXPECT_EQ(80u, transport.recorded.size());
  EXPECT_EQ(-2000, transport.recorded[0]);
  buffer.SetRecordingChannels(1);
  AudioDeviceModule::ChannelType channel;
  buffer.RecordingChannel(channel);
  EXPECT_EQ(AudioDeviceModule::kChannelBoth, channel);
}

TEST(AudioDeviceBuffer, BlocksOverTheSizeLimitAreRefused) {
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  // At 96 kHz a 10 ms stereo block is 960 frames * 2 channels * 2 bytes = 3,840 bytes, exactly the
  // limit; one more frame exceeds it.
  buffer.SetPlayoutSampleRate(96000);
  buffer.SetPlayoutChannels(2);
  EXPECT_EQ(-1, buffer.RequestPlayoutData(961));  // 3,844 bytes
  // The size is checked before the transport is asked for data.
  EXPECT_EQ(0, transport.playCalls);
  EXPECT_EQ(960, buffer.RequestPlayoutData(960));  // exactly 3,840 bytes
  EXPECT_EQ(1, transport.playCalls);

  buffer.SetRecordingSampleRate(96000);
  buffer.SetRecordingChannels(2);
  std::vector<int16_t> big(2 * 961);
  EXPECT_EQ(-1, buffer.SetRecordedBuffer(big.data(), 961));
  EXPECT_EQ(0, buffer.SetRecordedBuffer(big.data(), 960));
}

TEST(AudioDeviceBuffer, WithoutTransportPlayoutRepeatsThePreviousBlock) {
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.SetPlayoutSampleRate(8000);
  buffer.SetPlayoutChannels(1);
  buffer.RegisterAudioCallback(&transport);
  ASSERT_EQ(80, buffer.RequestPlayoutData(80));
  std::vector<int16_t> first(80);
  ASSERT_EQ(80, buffer.GetPlayoutData(first.data()));
  EXPECT_EQ(100, first[0]);
  EXPECT_EQ(179, first[79]);

  buffer.RegisterAudioCallback(nullptr);
  EXPECT_EQ(0, buffer.RequestPlayoutData(80));
  // Filled with -1 so that the comparison fails if any of the 80 samples is left unwritten.
  std::vector<int16_t> again(80, -1);
  EXPECT_EQ(80, buffer.GetPlayoutData(again.data()));
  EXPECT_EQ(first, again);
}

TEST(AudioDeviceBuffer, MicrophoneLevelFollowsSuccessfulDeliveriesOnly) {
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(8000);
  buffer.SetRecordingChannels(1);
  std::vector<int16_t> block(80, 7);
  buffer.SetRecordedBuffer(block.data(), 80);
  buffer.SetCurrentMicLevel(99);
  // The transport sees the playout and recording delays as one sum, 40 + 20 = 60.
  buffer.SetVQEData(40, 20, -3);

  transport.answerMicLevel = 120;
  buffer.DeliverRecordedData();
  EXPECT_EQ(120u, buffer.NewMicLevel());
  EXPECT_EQ(60u, transport.delay);
  EXPECT_EQ(-3, transport.drift);
  EXPECT_EQ(99u, transport.micLevel);

  transport.answerMicLevel = 200;
  transport.recordResult = -1;  // a failing transport keeps the previous request
  // The transport's failure is not passed on to the caller; it only keeps the level at 120.
  EXPECT_EQ(0, buffer.DeliverRecordedData());
  EXPECT_EQ(120u, buffer.NewMicLevel());

  // Zero is taken like any other level and replaces 120; it does not mean "no change".
  transport.answerMicLevel = 0;
  transport.recordResult = 0;
  buffer.DeliverRecordedData();
  EXPECT_EQ(0u, buffer.NewMicLevel());
}

TEST(AudioDeviceBuffer, LongDelaysAreWarnedAbove300Ms) {
  Lines lines;
  Trace::Create();
  Trace::SetLevelFilter(kTraceAll);
  Trace::SetTraceCallback(&lines);
  const struct {
    uint32_t play, rec;
    // The sum decides, not either delay alone: 200 + 101 = 301 warns, while 200 + 100 = 300 does
    // not.
    bool warned;
  } cases[] = {{200, 101, true}, {200, 100, false}, {0, 301, true}, {300, 0, false}};
  for (const auto& c : cases) {
    AudioDeviceBuffer buffer;
    // Drops the previous case's output, which could otherwise satisfy the search.
    lines.lines.clear();
    buffer.SetVQEData(c.play, c.rec, 0);
    EXPECT_EQ(c.warned, lines.Has("too long delay (play:")) << c.play << "+" << c.rec;
  }
  // The callback points at a local object, so it is detached before that object goes away.
  Trace::SetTraceCallback(nullptr);
  Trace::SetLevelFilter(kTraceDefault);
  Trace::Release();
}

TEST(AudioDeviceBuffer, RawFilesHoldTheBlocksAsTheyCross) {
  ScratchDir dir;
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(8000);
  buffer.SetRecordingChannels(2);
  buffer.SetRecordingChannel(AudioDeviceModule::kChannelRight);
  buffer.SetPlayoutSampleRate(8000);
  buffer.SetPlayoutChannels(1);
  ASSERT_EQ(0, buffer.StartInputFileRecording(dir.File("in.pcm").c_str()));
  ASSERT_EQ(0, buffer.StartOutputFileRecording(dir.File("out.pcm").c_str()));
  const auto input = Interleaved(80);
  // DeliverRecordedData is never called here: storing a block is enough to write it to the input
  // file, after the side has been selected.
  buffer.SetRecordedBuffer(input.data(), 80);
  buffer.SetRecordedBuffer(input.data(), 80);
  buffer.RequestPlayoutData(80);
  std::vector<int16_t> out(80);
  buffer.GetPlayoutData(out.data());
  buffer.StopInputFileRecording();
  buffer.StopOutputFileRecording();

  auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Unsigned bytes keep 0xF8 at 248; as signed char it would read as -8 and the comparisons
    // below would fail.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
  };
  const auto in = read(dir.File("in.pcm"));
  ASSERT_EQ(320u, in.size());  // two blocks of 80 right-hand samples
  // -2000 little-endian is 30 F8; the second sample -2001 is 2F F8.
  EXPECT_EQ(0x30, in[0]);
  EXPECT_EQ(0xF8, in[1]);
  EXPECT_EQ(0x2F, in[2]);
  // Byte 160 is where the second block begins (80 samples * 2 bytes), and it starts again at
  // -2000.
  EXPECT_EQ(0x30, in[160]);
  const auto played = read(dir.File("out.pcm"));
  ASSERT_EQ(160u, played.size());
  // Joins two little-endian bytes into a sample; the last of the 80 samples starts at byte 79 * 2
  // = 158.
  EXPECT_EQ(100, played[0] | (played[1] << 8));
  EXPECT_EQ(179, played[158] | (played[159] << 8));
}

}  // namespace
}  // namespace engine
