// The wave device: the playout threshold's adaptation, the counter-wrap and clock checks of the
// delay estimate, the playout and recording flags, blocks put back to the input device, and a
// 10 ms playout and capture loop through the audio device module over the platform's wave
// calls on the file backend, paced by an injected clock.
#include "engine/device/audio_device_wave.h"

#include "core/runtime/logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/audio_device_buffer.h"
#include "engine/device/audio_device_impl.h"
#include "platform/audio/file_backend.h"
#include "platform/time.h"
#include "tests/engine/device/wave_fakes.h"

namespace engine {
namespace {

using test::FakeWave;

class CountingTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t nSamples, uint8_t, uint8_t nChannels, uint32_t rate,
                                  uint32_t, int32_t, uint32_t currentMicLevel, uint32_t& newMicLevel) override {
    const int16_t* s = static_cast<const int16_t*>(samples);
    for (uint32_t i = 0; i < nSamples * nChannels; ++i) {
      if (s[i] != static_cast<int16_t>(expectedCapture)) ++captureMismatches;
      ++expectedCapture;
    }
    lastValue = nSamples ? s[0] : 0;
    ++recordedBlocks;
    recordRate = rate;
    lastMicLevel = currentMicLevel;
    newMicLevel = askMicLevel;
    return 0;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t nChannels, uint32_t rate, void* samples,
                           uint32_t& nSamplesOut) override {
    int16_t* s = static_cast<int16_t*>(samples);
    for (uint32_t i = 0; i < nSamples * nChannels; ++i) s[i] = static_cast<int16_t>(nextPlay++);
    nSamplesOut = nSamples;
    playedFrames += nSamples;
    playRate = rate;
    return 0;
  }
  uint64_t expectedCapture = 0, captureMismatches = 0, recordedBlocks = 0, playedFrames = 0, nextPlay = 1;
  int16_t lastValue = 0;
  uint32_t recordRate = 0, playRate = 0;
  uint32_t lastMicLevel = 0, askMicLevel = 0;
};

// The wave device on scripted wave calls, driven pass by pass on a manual clock.
class WaveDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<platform::ManualClock>(100000);
    platform::SetClock(clock_.get());
    device_ = std::make_unique<AudioDeviceWindowsWave>(5, &wave_);
    device_->SetThreadless(true);
    device_->AttachAudioBuffer(&buffer_);
    buffer_.RegisterAudioCallback(&transport_);
    ASSERT_EQ(0, device_->Init());
  }
  void TearDown() override {
    device_.reset();
    platform::SetClock(nullptr);
  }
  void StartPlayout() {
    ASSERT_EQ(0, device_->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice));
    ASSERT_EQ(0, device_->InitPlayout());
    ASSERT_EQ(0, device_->StartPlayout());
  }
  void StartRecording() {
    ASSERT_EQ(0, device_->SetRecordingDevice(AudioDeviceModule::kDefaultDevice));
    ASSERT_EQ(0, device_->InitRecording());
    ASSERT_EQ(0, device_->StartRecording());
  }
  // The output device holds queuedMs of audio: its position lags what was written, and as many
  // blocks as that covers are still queued.
  void Queue(uint32_t queuedMs, uint32_t counterMask = 0xFFFFFFFFu) {
    const uint32_t lag = std::min(queuedMs * 48, device_->written_samples());
    wave_.outPosition = (device_->written_samples() - lag) & counterMask;
    const size_t blocks = (lag + 479) / 480;
    if (wave_.outQueue.size() > blocks) wave_.PlayBlocks(wave_.outQueue.size() - blocks);
  }
  void Pass(uint32_t ms) {
    clock_->AdvanceMs(ms);
    device_->ThreadProcess();
  }

  std::unique_ptr<platform::ManualClock> clock_;
  FakeWave wave_;
  AudioDeviceBuffer buffer_;
  CountingTransport transport_;
  std::unique_ptr<AudioDeviceWindowsWave> device_;
};

TEST_F(WaveDeviceTest, DeviceNamesSelectionAndLayer) {
  AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
  ASSERT_EQ(0, device_->ActiveAudioLayer(layer));
  EXPECT_EQ(AudioDeviceModule::kWindowsWaveAudio, layer);
  wave_.outDevices = 0;
  EXPECT_EQ(-1, device_->SetPlayoutDevice(uint16_t{0})) << "no wave-out device at all";
  wave_.outDevices = 2;
  EXPECT_EQ(2, device_->PlayoutDevices());
  EXPECT_EQ(-1, device_->SetPlayoutDevice(uint16_t{2}));
  EXPECT_EQ(0, device_->SetPlayoutDevice(uint16_t{1}));
  char name[128], guid[128];
  ASSERT_EQ(0, device_->PlayoutDeviceName(0xFFFF, name, guid));
  EXPECT_STREQ("Wave Device0", name) << "0xFFFF names device 0";
  EXPECT_STREQ("Wave Device0", guid) << "without a function instance id the guid holds the product name";
  EXPECT_EQ(-1, device_->PlayoutDeviceName(2, name, guid));
  EXPECT_EQ(-1, device_->PlayoutDeviceName(0, nullptr, guid));
  ASSERT_EQ(0, device_->RecordingDeviceName(0, name, nullptr));
  EXPECT_STREQ("Mic 0", name);
  // No mixer reported a maximum microphone volume.
  uint32_t maxVolume = 7;
  EXPECT_EQ(-1, device_->MaxMicrophoneVolume(maxVolume));
  EXPECT_EQ(7u, maxVolume);
  // Playout set-up needs a specified device and is refused while playing.
  EXPECT_EQ(0, device_->InitPlayout());
  ASSERT_EQ(0, device_->StartPlayout());
  EXPECT_EQ(-1, device_->SetPlayoutDevice(uint16_t{0}));
  EXPECT_EQ(-1, device_->InitSpeaker());
  EXPECT_EQ(3, wave_.writes) << "30 ms of silence go out before playing starts";
  uint16_t left = 0, right = 0;
  ASSERT_EQ(0, device_->SetWaveOutVolume(0x1111, 0x2222));
  ASSERT_EQ(0, device_->WaveOutVolume(left, right));
  EXPECT_EQ(0x1111, left);
  EXPECT_EQ(0x2222, right);
  EXPECT_EQ(0, device_->StopPlayout());
  EXPECT_TRUE(wave_.outOpen.empty());
  EXPECT_FALSE(device_->Playing());
}

// Asking whether a device, speaker or control is available never stops or closes what is in use.
TEST_F(WaveDeviceTest, AvailabilityQueriesLeaveARunningDeviceAlone) {
  test::FakeMixer mixer;
  test::FakeLine speakers;
  speakers.lineId = 100;
  speakers.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  test::FakeControl volume;
  volume.id = 1;
  speakers.controls = {volume};
  speakers.sources.resize(1);
  mixer.destinations = {speakers};
  wave_.mixers = {mixer};

  bool available = false;
  ASSERT_EQ(0, device_->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice));
  ASSERT_EQ(0, device_->PlayoutIsAvailable(available));
  EXPECT_TRUE(available);
  EXPECT_FALSE(device_->PlayoutIsInitialized()) << "a closed device is closed again after the question";
  ASSERT_EQ(0, device_->SpeakerVolumeIsAvailable(available));
  EXPECT_TRUE(available);
  EXPECT_FALSE(device_->SpeakerIsInitialized());

  StartPlayout();
  ASSERT_TRUE(device_->SpeakerIsInitialized()) << "playout set-up opens the speaker's mixer";
  ASSERT_EQ(0, device_->PlayoutIsAvailable(available));
  EXPECT_TRUE(available);
  EXPECT_TRUE(device_->Playing());
  for (auto query : {&AudioDeviceWindowsWave::SpeakerIsAvailable, &AudioDeviceWindowsWave::SpeakerVolumeIsAvailable}) {
    available = false;
    ASSERT_EQ(0, (device_.get()->*query)(available));
    EXPECT_TRUE(available);
  }
  ASSERT_EQ(0, device_->SpeakerMuteIsAvailable(available));
  EXPECT_FALSE(available);
  EXPECT_TRUE(device_->SpeakerIsInitialized());
  EXPECT_EQ(0, device_->SetSpeakerVolume(4000));
  EXPECT_EQ(4000u, wave_.mixers[0].destinations[0].controls[0].value);
}

TEST_F(WaveDeviceTest, EmptyPlayoutBufferRaisesTheThresholdInThreeSteps) {
  StartPlayout();
  EXPECT_EQ(80, device_->play_buf_delay());
  EXPECT_EQ(25, device_->min_play_buf_delay());
  const struct {
    int passes;
    uint16_t threshold, minimum;
  } steps[] = {{1, 95, 35}, {1, 110, 55}, {1, 140, 65}, {30, 140, 65}, {1, 150, 65}};
  for (const auto& s : steps) {
    for (int i = 0; i < s.passes; ++i) {
      Queue(0);  // the device has played everything it was given
      Pass(10);
    }
    EXPECT_EQ(s.threshold, device_->play_buf_delay());
    EXPECT_EQ(s.minimum, device_->min_play_buf_delay()) << "the minimum is capped at 65 ms";
  }
  EXPECT_EQ(5, device_->check_interval());
  EXPECT_FALSE(device_->PlayoutWarning());
}

// A tick that comes more than 12 ms after the last playout step fills two blocks.
TEST_F(WaveDeviceTest, LateTickFillsTwoBlocks) {
  StartPlayout();
  const struct {
    uint32_t ms;
    int blocks;
  } ticks[] = {{10, 1}, {12, 1}, {13, 2}, {30, 2}, {10, 1}};
  for (const auto& t : ticks) {
    SCOPED_TRACE(t.ms);
    Queue(40);
    const int before = wave_.writes;
    Pass(t.ms);
    EXPECT_EQ(t.blocks, wave_.writes - before);
  }
}

TEST_F(WaveDeviceTest, StableDeviceLowersTheThresholdAndSurvivesA24BitCounter) {
  StartPlayout();
  // About 300 checks after set-up the threshold starts falling by 1 ms every 11 checks.
  int passes = 0;
  auto run = [&](int n, uint32_t mask) {
    for (int i = 0; i < n; ++i) {
      Queue(device_->play_buf_delay(), mask);
      Pass(10);
      ++passes;
    }
  };
  run(300, 0xFFFFFFFFu);
  EXPECT_EQ(80, device_->play_buf_delay());
  run(1, 0xFFFFFFFFu);
  EXPECT_EQ(79, device_->play_buf_delay());
  run(11, 0xFFFFFFFFu);
  EXPECT_EQ(78, device_->play_buf_delay());
  run(11 * 60, 0xFFFFFFFFu);
  EXPECT_EQ(25, device_->play_buf_delay()) << "never below the minimum";
  EXPECT_EQ(10, device_->check_interval());

  // A sound card counting with 24 bits: its position jumps back by 2^24; the written count
  // follows, and one block still goes out per 10 ms.
  const uint32_t wrapAt = 1u << 24;
  const int before = (wrapAt - device_->written_samples()) / 480 + 20;
  const int writesBefore = wave_.writes;
  run(before, wrapAt - 1);
  EXPECT_EQ(before, wave_.writes - writesBefore);
  EXPECT_LT(device_->written_samples(), 20u * 480 + 3 * 480) << "2^24 was taken off the written count";
  EXPECT_EQ(0, device_->use_header());
  EXPECT_EQ(25, device_->play_buf_delay());
}

TEST_F(WaveDeviceTest, SlowPlayoutClockSwitchesToCountingQueuedBlocks) {
  StartPlayout();
  // The device plays 9 ms for every 10 ms of clock.
  uint32_t position = 0;
  for (int i = 0; i < 200 && device_->use_header() == 0; ++i) {
    position += 9 * 48;
    wave_.outPosition = position;
    const uint32_t queued = (device_->written_samples() - position + 479) / 480;
    if (wave_.outQueue.size() > queued) wave_.PlayBlocks(wave_.outQueue.size() - queued);
    Pass(10);
  }
  EXPECT_EQ(1, device_->use_header());
  EXPECT_EQ(80, device_->min_play_buf_delay()) << "not capped once the header method is in use";
  EXPECT_TRUE(device_->PlayoutWarning());
}

TEST_F(WaveDeviceTest, ElevenWriteFailuresInARowRaiseThePlayoutError) {
  StartPlayout();
  wave_.failWrites = 10;
  for (int i = 0; i < 11; ++i) {
    Queue(0);
    Pass(10);
  }
  EXPECT_FALSE(device_->PlayoutError()) << "ten failures, then a success that clears the count";
  wave_.failWrites = 11;
  for (int i = 0; i < 10; ++i) {
    Queue(0);
    Pass(10);
  }
  EXPECT_FALSE(device_->PlayoutError());
  Queue(0);
  Pass(10);
  EXPECT_TRUE(device_->PlayoutError());
  device_->ClearPlayoutError();
  EXPECT_FALSE(device_->PlayoutError());
}

TEST_F(WaveDeviceTest, RecordedBlocksAreDeliveredAndPutBack) {
  StartRecording();
  ASSERT_TRUE(device_->Recording());
  EXPECT_EQ(200u, wave_.inQueue.size());
  for (int i = 0; i < 10; ++i) {
    wave_.RecordBlock(static_cast<int16_t>(100 + i));
    Pass(10);
  }
  EXPECT_EQ(10u, transport_.recordedBlocks);
  EXPECT_EQ(109, transport_.lastValue);
  EXPECT_EQ(48000u, transport_.recordRate);
  EXPECT_EQ(196u, wave_.inQueue.size()) << "each block goes back four places behind the one read";

  // A partial block is looked at five times, then taken without being delivered.
  wave_.RecordBlock(7, 400);
  for (int i = 0; i < 4; ++i) Pass(10);
  EXPECT_EQ(10u, transport_.recordedBlocks);
  Pass(10);
  EXPECT_EQ(10u, transport_.recordedBlocks);
  wave_.RecordBlock(8);
  Pass(10);
  EXPECT_EQ(11u, transport_.recordedBlocks);
  EXPECT_EQ(8, transport_.lastValue);

  // Several finished blocks are all drained in one pass.
  for (int i = 0; i < 12; ++i) wave_.RecordBlock(9);
  Pass(10);
  EXPECT_EQ(23u, transport_.recordedBlocks);
  uint16_t load = 1;
  ASSERT_EQ(0, device_->CPULoad(load));
  EXPECT_EQ(0, load);
  EXPECT_EQ(0, device_->StopRecording());
  EXPECT_TRUE(wave_.inOpen.empty());
}

// With gain control on, the microphone level is read from the mixer for the gain control, and
// the level the gain control asks for is written to the mixer's microphone volume.
TEST_F(WaveDeviceTest, GainControlReadsAndSetsTheMicrophoneLevelThroughTheMixer) {
  test::FakeControl volume;
  volume.id = 21;
  volume.value = 30000;
  test::FakeLine mic;
  mic.lineId = 11;
  mic.componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  mic.controls = {volume};
  test::FakeLine waveIn;
  waveIn.lineId = 10;
  waveIn.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  waveIn.sources = {mic};
  test::FakeMixer mixer;
  mixer.destinations = {waveIn};
  wave_.mixers = {mixer};
  StartRecording();
  ASSERT_TRUE(device_->MicrophoneIsInitialized());
  uint32_t maxVolume = 0;
  ASSERT_EQ(0, device_->MaxMicrophoneVolume(maxVolume));
  EXPECT_EQ(65535u, maxVolume) << "cached when the microphone was set up";

  ASSERT_EQ(0, device_->SetAGC(true));
  device_->VolumeEvent();  // the getter's round
  wave_.RecordBlock(1);
  transport_.askMicLevel = 40000;
  Pass(10);
  EXPECT_EQ(30000u, transport_.lastMicLevel);
  EXPECT_EQ(30000u, wave_.mixers[0].destinations[0].sources[0].controls[0].value) << "not yet: the setter's turn";
  device_->VolumeEvent();  // the setter's round
  EXPECT_EQ(40000u, wave_.mixers[0].destinations[0].sources[0].controls[0].value);

  // Without gain control the level the engine asks for is left alone.
  ASSERT_EQ(0, device_->SetAGC(false));
  transport_.askMicLevel = 100;
  wave_.RecordBlock(1);
  Pass(10);
  device_->VolumeEvent();
  EXPECT_EQ(40000u, wave_.mixers[0].destinations[0].sources[0].controls[0].value);
}

TEST_F(WaveDeviceTest, RecordingProgressWarningsAndErrors) {
  StartRecording();
  // Five seconds of samples over about six seconds of clock: a warning.
  for (int i = 0; i < 501; ++i) {
    wave_.RecordBlock(1);
    Pass(12);
  }
  EXPECT_TRUE(device_->RecordingWarning());
  EXPECT_FALSE(device_->RecordingError());
  device_->ClearRecordingWarning();
  // Nothing for over eight seconds: an error.
  for (int i = 0; i < 810; ++i) Pass(10);
  EXPECT_TRUE(device_->RecordingError());
  EXPECT_FALSE(device_->RecordingWarning());
}

TEST_F(WaveDeviceTest, InputBlocksThatCannotBeQueuedAgainEndInARecordingError) {
  StartRecording();
  wave_.failAdds = 1000;
  for (int i = 0; i < 60; ++i) {
    wave_.RecordBlock(1);
    Pass(10);
  }
  EXPECT_EQ(50, device_->rec_put_back_delay());
  EXPECT_TRUE(device_->RecordingError());
}

TEST_F(WaveDeviceTest, LateTimerTicksRestartTheTimerTwiceAtMost) {
  StartPlayout();
  for (int i = 0; i < 6; ++i) {
    Queue(60);
    Pass(8);
  }
  EXPECT_EQ(1, device_->timer_restarts());
  for (int i = 0; i < 60; ++i) {
    Queue(60);
    Pass(8);
  }
  EXPECT_EQ(2, device_->timer_restarts());
  Queue(60);
  Pass(2);
  EXPECT_EQ(0, device_->timer_restarts()) << "a tick on time clears the counts";
}

std::vector<std::string> g_logLines;
void CollectLog(const char* text) { g_logLines.emplace_back(text); }

// The module with the wave layer, over the platform's wave calls on the file backend.
TEST(WaveDeviceModule, PlayoutAndCaptureKeepPaceOnTheFileBackend) {
  platform::ManualClock clock(100000);
  platform::SetClock(&clock);
  platform::audio::FileBackend backend;
  platform::audio::SetBackend(&backend);
  std::vector<int16_t> ramp(65536);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  backend.SetCaptureSamples("file:in", ramp);
  backend.SetKeepFrames(48000);

  auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(9, AudioDeviceModule::kWindowsWaveAudio));
  ASSERT_NE(nullptr, m);
  m->AddRef();
  auto* dev = static_cast<AudioDeviceWindowsWave*>(m->platform_device());
  dev->SetThreadless(true);
  CountingTransport transport;
  m->RegisterAudioCallback(&transport);
  g_logLines.clear();
  VYRSetLogSink(CollectLog);
  ASSERT_EQ(0, m->Init());
  VYRSetLogSink(nullptr);
  bool said = false;
  for (const auto& l : g_logLines) {
    said |= l.find("AudioDeviceWindowsWave::Init: no sound card in use, playout and capture run on the file "
                   "backend") != std::string::npos;
  }
  EXPECT_TRUE(said) << "the log says where the sound goes";
  AudioDeviceModule::AudioLayer layer;
  ASSERT_EQ(0, m->ActiveAudioLayer(&layer));
  EXPECT_EQ(AudioDeviceModule::kWindowsWaveAudio, layer);
  ASSERT_EQ(0, m->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice));
  ASSERT_EQ(0, m->SetRecordingDevice(uint16_t{0}));
  ASSERT_EQ(0, m->InitPlayout());
  ASSERT_EQ(0, m->InitRecording());
  EXPECT_TRUE(m->SpeakerIsInitialized()) << "the mixer of the playout device is open";
  ASSERT_EQ(0, m->StartPlayout());
  ASSERT_EQ(0, m->StartRecording());

  // Ten simulated minutes of 2 ms timer ticks.
  const uint64_t seconds = 600;
  for (uint64_t t = 0; t < seconds * 1000; t += 2) {
    clock.AdvanceMs(2);
    dev->ThreadProcess();
  }
  const uint64_t elapsedFrames = seconds * 48000;
  // Playout: what was fetched keeps pace with the clock, ahead by no more than the threshold.
  EXPECT_GE(transport.playedFrames + 3 * 480, elapsedFrames);
  EXPECT_LE(transport.playedFrames, elapsedFrames + 160 * 48);
  EXPECT_EQ(48000u, transport.playRate);
  const auto rendered = backend.Rendered("file:out");
  EXPECT_GE(rendered.frames, elapsedFrames - 480);
  ASSERT_GE(rendered.kept.size(), size_t{2 * 1441});
  EXPECT_EQ(0, rendered.kept[2 * 1440 - 1]) << "30 ms of silence first";
  EXPECT_EQ(1, rendered.kept[2 * 1440]);
  // Capture: every 10 ms block, in order.
  EXPECT_GE(transport.recordedBlocks, seconds * 100 - 2);
  EXPECT_LE(transport.recordedBlocks, seconds * 100);
  EXPECT_EQ(0u, transport.captureMismatches);
  uint16_t delay = 0;
  ASSERT_EQ(0, m->PlayoutDelay(&delay));
  EXPECT_GE(delay, 20);
  EXPECT_LE(delay, 160);
  EXPECT_FALSE(dev->PlayoutError());
  EXPECT_FALSE(dev->RecordingError());
  EXPECT_FALSE(dev->RecordingWarning());
  ASSERT_EQ(0, m->StopRecording());
  ASSERT_EQ(0, m->StopPlayout());
  m->Terminate();
  m->Release();
  platform::audio::SetBackend(nullptr);
  platform::SetClock(nullptr);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// The audio thread on its real 2 ms timer with the two microphone level threads: playout started
// and stopped over and over while recording runs; every start is answered and every stop returns.
TEST(WaveDeviceThreads, RepeatedStartsAndStopsEndCleanly) {
  platform::audio::FileBackend backend;
  platform::audio::SetBackend(&backend);
  auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(9, AudioDeviceModule::kWindowsWaveAudio));
  ASSERT_NE(nullptr, m);
  m->AddRef();
  CountingTransport transport;
  m->RegisterAudioCallback(&transport);
  ASSERT_EQ(0, m->Init());
  ASSERT_EQ(0, m->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, m->SetRecordingDevice(uint16_t{0}));
  ASSERT_EQ(0, m->SetAGC(true));
  ASSERT_EQ(0, m->InitRecording());
  ASSERT_EQ(0, m->StartRecording());
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(0, m->InitPlayout());
    ASSERT_EQ(0, m->StartPlayout());
    EXPECT_TRUE(m->Playing());
    ASSERT_EQ(0, m->StopPlayout());
    EXPECT_FALSE(m->Playing());
  }
  ASSERT_EQ(0, m->StopRecording());
  EXPECT_FALSE(m->platform_device()->PlayoutError());
  EXPECT_EQ(0, m->Terminate());
  EXPECT_FALSE(m->Initialized());
  m->Release();
  platform::audio::SetBackend(nullptr);
}

}  // namespace
}  // namespace engine
