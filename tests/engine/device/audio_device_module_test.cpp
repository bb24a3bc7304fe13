// The audio device module over the real stream device on the file backend: argument checks,
// refusals it decides itself, the error and warning poll, and a 10 ms playout and capture
// loop that keeps exact pace with an injected clock over ten simulated minutes.
#include "engine/device/audio_device_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/runtime/logging.h"
#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_wave.h"
#include "engine/system/trace.h"
#include "platform/audio/file_backend.h"
#include "platform/audio/paced_client.h"
#include "platform/time.h"

namespace engine {
namespace {

using platform::audio::FileBackend;
using platform::audio::FileEndpointConfig;

// Capture: checks that blocks arrive in order from the backend's ramp. Playout: a counter,
// so the played stream can be checked sample by sample.
class LoopTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                  uint32_t samplesPerSec, uint32_t, int32_t, uint32_t, uint32_t&) override {
    const int16_t* s = static_cast<const int16_t*>(samples);
    for (uint32_t i = 0; i < nSamples * nChannels; ++i) {
      if (s[i] != static_cast<int16_t>(expectedCapture)) ++captureMismatches;
      ++expectedCapture;
    }
    recordedFrames += nSamples;
    ++recordedBlocks;
    lastRecordRate = samplesPerSec;
    lastRecordBytes = nBytesPerSample;
    return 0;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t nChannels, uint32_t samplesPerSec, void* samples,
                           uint32_t& nSamplesOut) override {
    int16_t* s = static_cast<int16_t*>(samples);
    for (uint32_t i = 0; i < nSamples * nChannels; ++i) s[i] = static_cast<int16_t>(nextPlay++);
    nSamplesOut = nSamples;
    playedFrames += nSamples;
    lastPlayRate = samplesPerSec;
    return 0;
  }
  uint64_t expectedCapture = 0;
  uint64_t captureMismatches = 0;
  uint64_t recordedFrames = 0;
  uint64_t recordedBlocks = 0;
  uint64_t playedFrames = 0;
  uint64_t nextPlay = 1;
  uint32_t lastRecordRate = 0, lastPlayRate = 0;
  uint8_t lastRecordBytes = 0;
};

class Observer : public AudioDeviceObserver {
 public:
  void OnErrorIsReported(ErrorCode error) override { events.push_back(error == kPlayoutError ? "error:play" : "error:rec"); }
  void OnWarningIsReported(WarningCode warning) override {
    events.push_back(warning == kPlayoutWarning ? "warning:play" : "warning:rec");
  }
  std::vector<std::string> events;
};

// The stream device with report flags a test can raise.
class FlaggingDevice : public AudioDeviceCore {
 public:
  using AudioDeviceCore::AudioDeviceCore;
  bool PlayoutWarning() const override { return playWarning; }
  bool RecordingWarning() const override { return recWarning; }
  void ClearPlayoutWarning() override { playWarning = false; }
  void ClearRecordingWarning() override { recWarning = false; }
  bool playWarning = false, recWarning = false;
};

class DeviceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<platform::ManualClock>(5000);
    platform::SetClock(clock_.get());
    platform::audio::SetBackend(&backend_);
    module_ = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(7));
    ASSERT_NE(nullptr, module_);
    module_->AddRef();
  }
  void TearDown() override {
    if (module_) module_->Release();
    platform::audio::SetBackend(nullptr);
    platform::SetClock(nullptr);
  }
  AudioDeviceCore* device() { return static_cast<AudioDeviceCore*>(module_->platform_device()); }

  std::unique_ptr<platform::ManualClock> clock_;
  FileBackend backend_;
  AudioDeviceModuleImpl* module_ = nullptr;
};

TEST_F(DeviceModuleTest, UninitialisedModuleRefusesDeviceOperations) {
  bool available = true;
  uint32_t volume = 0;
  EXPECT_EQ(-1, module_->PlayoutDevices());
  EXPECT_EQ(-1, module_->InitPlayout());
  EXPECT_EQ(-1, module_->SpeakerVolume(&volume));
  EXPECT_EQ(-1, module_->PlayoutIsAvailable(&available));
  EXPECT_TRUE(available);  // untouched
  EXPECT_FALSE(module_->Playing());
  AudioDeviceModule::AudioLayer layer;
  EXPECT_EQ(0, module_->ActiveAudioLayer(&layer));  // needs no Init
  EXPECT_EQ(AudioDeviceModule::kLinuxAlsaAudio, layer);
  EXPECT_EQ(1000, module_->TimeUntilNextProcess());
  clock_->AdvanceMs(400);
  EXPECT_EQ(600, module_->TimeUntilNextProcess());
}

TEST_F(DeviceModuleTest, NullNameBufferIsAnArgumentError) {
  ASSERT_EQ(0, module_->Init());
  EXPECT_EQ(AudioDeviceModule::kAdmErrNone, module_->LastError());
  EXPECT_EQ(-1, module_->PlayoutDeviceName(0, nullptr, nullptr));
  EXPECT_EQ(AudioDeviceModule::kAdmErrArgument, module_->LastError());
  char name[128], guid[128];
  ASSERT_EQ(0, module_->PlayoutDeviceName(0, name, guid));
  EXPECT_STREQ("File playout", name);
  EXPECT_STREQ("file:out", guid);
  EXPECT_EQ(-1, module_->PlayoutDeviceName(1, name, guid));
}

TEST_F(DeviceModuleTest, DeviceListsNamesAndSelection) {
  backend_.ClearEndpoints();
  for (const char* id : {"a", "b"}) {
    FileEndpointConfig c;
    c.id = std::string("out-") + id;
    c.name = u"Speaker \u00e9 " + std::u16string(1, static_cast<char16_t>(id[0]));
    backend_.AddEndpoint(c);
  }
  backend_.SetDefault(platform::audio::eRender, platform::audio::eCommunications, "out-b");
  ASSERT_EQ(0, module_->Init());
  EXPECT_EQ(2, module_->PlayoutDevices());
  EXPECT_EQ(0, module_->RecordingDevices());
  char name[128], guid[128];
  ASSERT_EQ(0, module_->PlayoutDeviceName(0xFFFF, name, guid));  // the communications default
  EXPECT_STREQ("out-b", guid);
  EXPECT_STREQ("Speaker \xc3\xa9 b", name);
  EXPECT_EQ(-1, module_->SetPlayoutDevice(uint16_t{2}));
  EXPECT_EQ(0, module_->SetPlayoutDevice(uint16_t{1}));
  EXPECT_EQ(0, module_->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice));
  EXPECT_EQ(-1, module_->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice));
}

TEST_F(DeviceModuleTest, DefaultDeviceIsLookedUpAgainAtEachSetUp) {
  backend_.ClearEndpoints();
  for (const char* id : {"a", "b"}) {
    FileEndpointConfig c;
    c.id = id;
    c.rates = {std::string(id) == "a" ? 8000u : 32000u};
    backend_.AddEndpoint(c);
  }
  backend_.SetDefault(platform::audio::eRender, platform::audio::eCommunications, "a");
  ASSERT_EQ(0, module_->Init());
  ASSERT_EQ(0, module_->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice));
  ASSERT_EQ(0, module_->InitPlayout());
  EXPECT_EQ(8000, module_->audio_device_buffer().PlayoutSampleRate());
  ASSERT_EQ(0, module_->StopPlayout());
  backend_.SetDefault(platform::audio::eRender, platform::audio::eCommunications, "b");
  ASSERT_EQ(0, module_->InitPlayout());
  EXPECT_EQ(32000, module_->audio_device_buffer().PlayoutSampleRate());
  EXPECT_EQ(0, module_->Terminate());
  EXPECT_EQ(0, module_->Terminate());  // idempotent
  EXPECT_FALSE(module_->Initialized());
  EXPECT_EQ(0, module_->Init());
  EXPECT_EQ(0, module_->Init());
}

TEST_F(DeviceModuleTest, PlayoutBufferSizeIsCheckedForTheFixedType) {
  ASSERT_EQ(0, module_->Init());
  const struct {
    AudioDeviceModule::BufferType type;
    uint16_t ms;
    int32_t result;
  } cases[] = {
      {AudioDeviceModule::kFixedBufferSize, 9, -1},     {AudioDeviceModule::kFixedBufferSize, 10, 0},
      {AudioDeviceModule::kFixedBufferSize, 250, 0},    {AudioDeviceModule::kFixedBufferSize, 251, -1},
      {AudioDeviceModule::kAdaptiveBufferSize, 0, 0},   {AudioDeviceModule::kAdaptiveBufferSize, 999, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, module_->SetPlayoutBuffer(c.type, c.ms)) << c.type << " " << c.ms;
  }
  AudioDeviceModule::BufferType type;
  uint16_t ms = 0;
  ASSERT_EQ(0, module_->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, 120));
  ASSERT_EQ(0, module_->PlayoutBuffer(&type, &ms));
  EXPECT_EQ(AudioDeviceModule::kFixedBufferSize, type);
  EXPECT_EQ(120, ms);
}

TEST_F(DeviceModuleTest, StereoChangeIsRefusedWhilePlayoutIsInitialised) {
  ASSERT_EQ(0, module_->Init());
  ASSERT_EQ(0, module_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, module_->InitPlayout());
  EXPECT_EQ(2, module_->audio_device_buffer().PlayoutChannels());
  EXPECT_EQ(-1, module_->SetStereoPlayout(false));
  EXPECT_EQ(2, module_->audio_device_buffer().PlayoutChannels());
  EXPECT_EQ(-1, module_->SetPlayoutBuffer(AudioDeviceModule::kAdaptiveBufferSize, 0));
  ASSERT_EQ(0, module_->StopPlayout());
  EXPECT_EQ(0, module_->SetStereoPlayout(false));
  EXPECT_EQ(1, module_->audio_device_buffer().PlayoutChannels());
  ASSERT_EQ(0, module_->InitPlayout());
  EXPECT_EQ(1, device()->playout_channels());  // mono is now tried first
}

TEST_F(DeviceModuleTest, AvailabilityQueriesLeaveARunningStreamAlone) {
  ASSERT_EQ(0, module_->Init());
  device()->SetThreadless(true);
  ASSERT_EQ(0, module_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, module_->SetRecordingDevice(uint16_t{0}));
  bool available = false;
  ASSERT_EQ(0, module_->PlayoutIsAvailable(&available));
  EXPECT_TRUE(available);
  EXPECT_FALSE(module_->PlayoutIsInitialized());  // a query sets nothing up
  ASSERT_EQ(0, module_->InitPlayout());
  ASSERT_EQ(0, module_->StartPlayout());
  ASSERT_EQ(0, module_->InitRecording());
  ASSERT_EQ(0, module_->StartRecording());
  ASSERT_EQ(0, module_->PlayoutIsAvailable(&available));
  ASSERT_EQ(0, module_->RecordingIsAvailable(&available));
  EXPECT_TRUE(available);
  EXPECT_TRUE(module_->Playing());
  EXPECT_TRUE(module_->Recording());
}

TEST_F(DeviceModuleTest, FlagsAreReportedOnceEachPlayoutFirst) {
  auto flagging = std::make_unique<FlaggingDevice>(7, &backend_);
  FlaggingDevice* raw = flagging.get();
  ASSERT_EQ(0, module_->UsePlatformDevice(std::move(flagging)));
  Observer observer;
  module_->RegisterEventObserver(&observer);
  raw->recWarning = true;
  raw->playWarning = true;
  module_->Process();
  module_->Process();
  EXPECT_EQ((std::vector<std::string>{"warning:play", "warning:rec"}), observer.events);
  // Without an observer a raised flag is still cleared, so it is never reported late.
  module_->RegisterEventObserver(nullptr);
  raw->playWarning = true;
  module_->Process();
  module_->RegisterEventObserver(&observer);
  module_->Process();
  EXPECT_EQ(2u, observer.events.size());
  EXPECT_EQ(1000, module_->TimeUntilNextProcess());
}

TEST_F(DeviceModuleTest, VolumeAndMuteMapOntoTheEndpoint) {
  ASSERT_EQ(0, module_->Init());
  ASSERT_EQ(0, module_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, module_->SetRecordingDevice(uint16_t{0}));
  uint32_t v = 0;
  EXPECT_EQ(-1, module_->SetSpeakerVolume(100));  // speaker not initialised
  ASSERT_EQ(0, module_->InitSpeaker());
  ASSERT_EQ(0, module_->InitMicrophone());
  EXPECT_EQ(-1, module_->SetMicrophoneVolume(256));
  ASSERT_EQ(0, module_->SetMicrophoneVolume(255));
  ASSERT_EQ(0, module_->MicrophoneVolume(&v));
  EXPECT_EQ(255u, v);
  ASSERT_EQ(0, module_->SetSpeakerVolume(128));
  ASSERT_EQ(0, module_->SpeakerVolume(&v));
  EXPECT_EQ(128u, v);
  bool mute = true;
  ASSERT_EQ(0, module_->SpeakerMute(&mute));
  EXPECT_FALSE(mute);
  ASSERT_EQ(0, module_->SetSpeakerMute(true));
  ASSERT_EQ(0, module_->SpeakerMute(&mute));
  EXPECT_TRUE(mute);
  bool available = true;
  ASSERT_EQ(0, module_->MicrophoneBoostIsAvailable(&available));
  EXPECT_FALSE(available);
}

TEST_F(DeviceModuleTest, DeviceWithoutVolumeReportsFailures) {
  backend_.ClearEndpoints();
  FileEndpointConfig in;
  in.id = "mic";
  in.flow = platform::audio::eCapture;
  in.hasVolume = false;
  backend_.AddEndpoint(in);
  ASSERT_EQ(0, module_->Init());
  ASSERT_EQ(0, module_->SetRecordingDevice(uint16_t{0}));
  ASSERT_EQ(0, module_->InitMicrophone());
  bool available = true;
  ASSERT_EQ(0, module_->MicrophoneVolumeIsAvailable(&available));
  EXPECT_FALSE(available);
  EXPECT_EQ(-1, module_->SetMicrophoneVolume(100));  // a refused level is not success
  uint32_t v = 0;
  EXPECT_EQ(-1, module_->MicrophoneVolume(&v));
}

std::vector<std::string>* g_logLines = nullptr;
void CollectLog(const char* text) {
  if (g_logLines) g_logLines->emplace_back(text);
}

TEST_F(DeviceModuleTest, LogSaysWhereTheSoundGoesWithoutASoundCard) {
  std::vector<std::string> lines;
  g_logLines = &lines;
  VYRSetLogSink(CollectLog);
  lines.clear();
  ASSERT_EQ(0, module_->Init());
  VYRSetLogSink(nullptr);
  g_logLines = nullptr;
  bool found = false;
  for (const auto& l : lines) found |= l.find("AudioDeviceCore::Init: no sound card in use") != std::string::npos;
  EXPECT_TRUE(found);
}

class TraceLines : public TraceCallback {
 public:
  void Print(int32_t, const char* line, uint16_t length) override { lines.emplace_back(line, length); }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> lines;
};

// The support check: a trial stream device opens, both ways, the endpoints it would use, the
// default communication endpoint (id -1) and the default endpoint (id -2). The one that fails
// and every one after it are reported, and the module asked for the default layer then takes
// the wave device. A listed endpoint that neither role uses does not count: the stream device
// is kept.
TEST_F(DeviceModuleTest, SupportCheckOpensTheUsedEndpointsAndTheLayerChoosesTheDevice) {
  EXPECT_TRUE(AudioDeviceCore::CoreAudioIsSupported(&backend_));
  using platform::audio::eCapture;
  using platform::audio::eCommunications;
  using platform::audio::eConsole;
  using platform::audio::eRender;
  const std::string rec = "Failed to use Core Audio Recording for device id=";
  const std::string play = "Failed to use Core Audio Playout for device id=";
  const struct {
    const char* what;
    const char* broken;  // the endpoint that cannot be activated
    platform::audio::EDataFlow flow;
    int role;  // the role it is the default for, -1 for none
    bool supported;
    std::vector<std::string> reported;
  } cases[] = {
      {"a listed microphone no role uses", "in-2", eCapture, -1, true, {}},
      {"a listed speaker no role uses", "out-2", eRender, -1, true, {}},
      {"the default communication microphone", "in-2", eCapture, eCommunications, false,
       {rec + "-1", rec + "-2", play + "-1", play + "-2"}},
      {"the default microphone", "in-2", eCapture, eConsole, false, {rec + "-2", play + "-1", play + "-2"}},
      {"the default speaker", "out-2", eRender, eConsole, false, {play + "-2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend_.ClearEndpoints();
    for (const char* id : {"out", "out-2", "in", "in-2"}) {
      FileEndpointConfig e;
      e.id = id;
      e.flow = id[0] == 'i' ? eCapture : eRender;
      e.failActivate = std::string(id) == c.broken;
      backend_.AddEndpoint(e);
    }
    for (auto role : {eConsole, eCommunications}) {
      backend_.SetDefault(eRender, role, "out");
      backend_.SetDefault(eCapture, role, "in");
    }
    if (c.role >= 0) backend_.SetDefault(c.flow, static_cast<platform::audio::ERole>(c.role), c.broken);

    TraceLines trace;
    Trace::Create();
    Trace::SetLevelFilter(kTraceAll);
    Trace::SetTraceCallback(&trace);
    EXPECT_EQ(c.supported, AudioDeviceCore::CoreAudioIsSupported(&backend_));
    Trace::SetTraceCallback(nullptr);
    Trace::SetLevelFilter(kTraceDefault);
    Trace::Release();
    for (const std::string& line : {rec + "-1", rec + "-2", play + "-1", play + "-2"}) {
      const bool expected = std::find(c.reported.begin(), c.reported.end(), line) != c.reported.end();
      EXPECT_EQ(expected ? 1 : 0, trace.Count(line)) << line;
    }
    EXPECT_EQ(c.supported ? 0 : 1,
              trace.Count("*** Windows Core Audio is NOT supported => will revert to the Wave API ***"));

    auto* m = AudioDeviceModule::Create(2, AudioDeviceModule::kPlatformDefaultAudio);
    ASSERT_NE(nullptr, m);
    m->AddRef();
    AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
    ASSERT_EQ(0, m->ActiveAudioLayer(&layer));
    EXPECT_EQ(c.supported ? AudioDeviceModule::kLinuxAlsaAudio : AudioDeviceModule::kWindowsWaveAudio, layer);
    m->Release();
  }

  // The default speaker still fails: the core layer is traded too, the ALSA and wave layers
  // are what they ask for.
  const struct {
    AudioDeviceModule::AudioLayer asked, active;
  } layers[] = {{AudioDeviceModule::kWindowsCoreAudio, AudioDeviceModule::kWindowsWaveAudio},
                {AudioDeviceModule::kLinuxAlsaAudio, AudioDeviceModule::kLinuxAlsaAudio},
                {AudioDeviceModule::kWindowsWaveAudio, AudioDeviceModule::kWindowsWaveAudio}};
  for (const auto& l : layers) {
    auto* m = AudioDeviceModule::Create(2, l.asked);
    ASSERT_NE(nullptr, m);
    m->AddRef();
    AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
    ASSERT_EQ(0, m->ActiveAudioLayer(&layer));
    EXPECT_EQ(l.active, layer) << l.asked;
    m->Release();
  }
  EXPECT_EQ(nullptr, AudioDeviceModule::Create(2, AudioDeviceModule::kDummyAudio));
}

// The default communication microphone cannot be opened, so the stream device's trial fails:
// the module asked for the core layer says so in its trace, answers the wave layer, and the
// wave device, asked for the same communication microphone, falls back to the default one as
// wave devices do; it plays the transport's samples into the default playout endpoint and
// captures from the default capture endpoint.
TEST_F(DeviceModuleTest, FailedSupportCheckFallsBackToTheWaveDeviceWhichServesAudio) {
  backend_.ClearEndpoints();
  FileEndpointConfig out;
  out.id = "out";
  backend_.AddEndpoint(out);
  FileEndpointConfig in;
  in.id = "in";
  in.flow = platform::audio::eCapture;
  backend_.AddEndpoint(in);
  FileEndpointConfig broken = in;
  broken.id = "in-broken";
  broken.failActivate = true;
  backend_.AddEndpoint(broken);
  std::vector<int16_t> ramp(65536);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  backend_.SetCaptureSamples("in", ramp);
  backend_.SetDefault(platform::audio::eCapture, platform::audio::eCommunications, "in-broken");
  backend_.SetDefault(platform::audio::eCapture, platform::audio::eConsole, "in");

  for (auto asked : {AudioDeviceModule::kPlatformDefaultAudio, AudioDeviceModule::kWindowsCoreAudio}) {
    SCOPED_TRACE(asked);
    TraceLines trace;
    Trace::Create();
    Trace::SetLevelFilter(kTraceAll);
    Trace::SetTraceCallback(&trace);
    std::vector<std::string> logLines;
    g_logLines = &logLines;
    VYRSetLogSink(CollectLog);
    logLines.clear();  // lines kept from before the sink was set
    auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(3, asked));
    VYRSetLogSink(nullptr);
    g_logLines = nullptr;
    Trace::SetTraceCallback(nullptr);
    Trace::SetLevelFilter(kTraceDefault);
    Trace::Release();
    ASSERT_NE(nullptr, m);
    m->AddRef();
    EXPECT_EQ(1, trace.Count("attempting to use the Windows Core Audio APIs..."));
    EXPECT_EQ(1, trace.Count("Windows Core Audio is *not* supported => Wave APIs will be utilized instead"));
    EXPECT_EQ(0, trace.Count("Windows Core Audio APIs will be utilized"));
    int said = 0;
    for (const auto& l : logLines) said += l.find("the wave device serves sound") != std::string::npos;
    EXPECT_EQ(1, said) << "the container's log says so too, where engine traces are off";
    EXPECT_EQ(AudioDeviceModule::kWindowsWaveAudio, m->PlatformAudioLayer());
    AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
    ASSERT_EQ(0, m->ActiveAudioLayer(&layer));
    EXPECT_EQ(AudioDeviceModule::kWindowsWaveAudio, layer);

    auto* wave = dynamic_cast<AudioDeviceWindowsWave*>(m->platform_device());
    ASSERT_NE(nullptr, wave);
    wave->SetThreadless(true);
    LoopTransport transport;
    m->RegisterAudioCallback(&transport);
    ASSERT_EQ(0, m->Init());
    ASSERT_EQ(0, m->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice));
    ASSERT_EQ(0, m->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice));
    ASSERT_EQ(0, m->InitPlayout());
    ASSERT_EQ(0, m->InitRecording());
    ASSERT_EQ(0, m->StartPlayout());
    ASSERT_EQ(0, m->StartRecording());
    // Two simulated seconds of the wave device's 2 ms timer.
    for (int t = 0; t < 2000; t += 2) {
      clock_->AdvanceMs(2);
      wave->ThreadProcess();
    }
    EXPECT_EQ(48000u, transport.lastPlayRate);
    EXPECT_GE(transport.playedFrames, 2u * 48000 - 3 * 480);
    const auto rendered = backend_.Rendered("out");
    EXPECT_GE(rendered.frames, 2u * 48000 - 480);
    // After the device's first silence the played samples are the transport's counter.
    size_t first = 0;
    while (first < rendered.kept.size() && rendered.kept[first] == 0) ++first;
    ASSERT_LT(first + 100, rendered.kept.size());
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(static_cast<int16_t>(i + 1), rendered.kept[first + i]) << i;
    EXPECT_GE(transport.recordedBlocks, 198u);
    EXPECT_EQ(0u, transport.captureMismatches) << "capture is the default endpoint's ramp, in order";
    ASSERT_EQ(0, m->StopRecording());
    ASSERT_EQ(0, m->StopPlayout());
    m->Terminate();
    m->Release();
  }
}

TEST_F(DeviceModuleTest, UnsupportedOperationsAnswerNotSupported) {
  ASSERT_EQ(0, module_->Init());
  EXPECT_EQ(-1, module_->SetPlayoutSampleRate(16000));
  EXPECT_EQ(-1, module_->SetRecordingSampleRate(16000));
  EXPECT_EQ(-1, module_->ResetAudioDevice());
  bool on = false;
  EXPECT_EQ(-1, module_->GetLoudspeakerStatus(&on));
}

TEST_F(DeviceModuleTest, BuiltInEchoCancellerOrderOfUse) {
  ASSERT_EQ(0, module_->Init());
  device()->SetThreadless(true);
  ASSERT_EQ(0, module_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, module_->SetRecordingDevice(uint16_t{0}));
  ASSERT_EQ(0, module_->EnableBuiltInAEC(true));
  EXPECT_TRUE(module_->BuiltInAECIsEnabled());
  ASSERT_EQ(0, module_->InitRecording());
  EXPECT_EQ(16000, module_->audio_device_buffer().RecordingSampleRate());
  EXPECT_EQ(1, module_->audio_device_buffer().RecordingChannels());
  EXPECT_EQ(-1, module_->EnableBuiltInAEC(false));  // recording is initialised
  EXPECT_EQ(-1, module_->StartRecording());         // playout must run first
  ASSERT_EQ(0, module_->InitPlayout());
  ASSERT_EQ(0, module_->StartPlayout());
  EXPECT_EQ(0, module_->StartRecording());
}

// Noise played and picked up again by the microphone at half level: with the echo canceller
// the engine receives far less of it.
class NoiseTransport : public AudioTransport {
 public:
  static int16_t Noise(uint64_t n) {
    uint32_t x = static_cast<uint32_t>(n * 2654435761u) ^ 0x5bd1e995u;
    x ^= x >> 15;
    x *= 0x2c1b3c6du;
    x ^= x >> 12;
    return static_cast<int16_t>(static_cast<int32_t>(x % 16001) - 8000);
  }
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t nSamples, uint8_t, uint8_t, uint32_t, uint32_t,
                                  int32_t, uint32_t, uint32_t&) override {
    const int16_t* s = static_cast<const int16_t*>(samples);
    double e = 0;
    for (uint32_t i = 0; i < nSamples; ++i) e += static_cast<double>(s[i]) * s[i];
    energies.push_back(e);
    return 0;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t, uint32_t, void* samples, uint32_t& out) override {
    int16_t* s = static_cast<int16_t*>(samples);
    for (uint32_t i = 0; i < nSamples; ++i) s[i] = Noise(played++);
    out = nSamples;
    return 0;
  }
  uint64_t played = 0;
  std::vector<double> energies;
};

TEST_F(DeviceModuleTest, EchoCancellerRemovesThePlayedSound) {
  double lastSecond[2] = {0, 0};
  for (bool aec : {false, true}) {
    backend_.ClearEndpoints();
    FileEndpointConfig out;
    out.id = "out";
    out.rates = {16000};
    out.channels = {1};
    backend_.AddEndpoint(out);
    FileEndpointConfig in = out;
    in.id = "in";
    in.flow = platform::audio::eCapture;
    backend_.AddEndpoint(in);
    // The microphone hears the speaker as late as the playout queue (which the device reports
    // as its delay), at half level.
    const size_t lag = 16000 * platform::audio::PacedAudioClient::kInitialRenderQueue / 10000000;
    std::vector<int16_t> echo(16000 * 12);
    for (size_t i = lag; i < echo.size(); ++i) echo[i] = static_cast<int16_t>(NoiseTransport::Noise(i - lag) / 2);
    backend_.SetCaptureSamples("in", echo);

    auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(2));
    m->AddRef();
    auto* dev = static_cast<AudioDeviceCore*>(m->platform_device());
    dev->SetThreadless(true);
    NoiseTransport transport;
    m->RegisterAudioCallback(&transport);
    ASSERT_EQ(0, m->Init());
    m->SetPlayoutDevice(uint16_t{0});
    m->SetRecordingDevice(uint16_t{0});
    m->SetStereoPlayout(false);
    ASSERT_EQ(0, m->EnableBuiltInAEC(aec));
    ASSERT_EQ(0, m->InitPlayout());
    ASSERT_EQ(0, m->InitRecording());
    ASSERT_EQ(0, m->StartPlayout());
    ASSERT_EQ(0, m->StartRecording());
    for (int step = 0; step < 1000; ++step) {  // ten seconds
      clock_->AdvanceMs(10);
      ASSERT_EQ(0, dev->RenderEvent());
      ASSERT_EQ(0, dev->CaptureEvent());
    }
    ASSERT_GE(transport.energies.size(), 100u);
    for (size_t i = transport.energies.size() - 100; i < transport.energies.size(); ++i) lastSecond[aec] += transport.energies[i];
    m->Release();
  }
  ASSERT_GT(lastSecond[0], 0);
  // At least 10 dB less echo.
  EXPECT_LT(lastSecond[1], lastSecond[0] / 10) << lastSecond[1] << " vs " << lastSecond[0];
}

class DriftTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t, int32_t clockDrift,
                                  uint32_t, uint32_t&) override {
    drifts.push_back(clockDrift);
    return 0;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t, uint32_t rate, void*, uint32_t& out) override {
    playRate = rate;
    playFrames = nSamples;
    out = nSamples;
    return 0;
  }
  std::vector<int32_t> drifts;
  uint32_t playRate = 0, playFrames = 0;
};

// A 44.1 kHz device is presented as 44 kHz in 440-frame blocks; the drift handed with each
// recorded block averages the difference in whole samples (playout only at 44.1: ten times 1
// then 2; recording only: eleven times -1 then -2).
TEST_F(DeviceModuleTest, FortyFourPointOneKilohertzPlayoutGivesADriftPattern) {
  const struct {
    DWORD playRate, recRate;
    int32_t usual, last;
    size_t period;  // blocks until the first larger correction
    double ratio;   // the average per block
  } cases[] = {{44100, 16000, 1, 2, 11, 1.0909091}, {16000, 44100, -1, -2, 12, -1.0884354}, {16000, 16000, 0, 0, 11, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playRate);
    backend_.ClearEndpoints();
    FileEndpointConfig out;
    out.id = "out";
    out.rates = {c.playRate};
    backend_.AddEndpoint(out);
    FileEndpointConfig in;
    in.id = "in";
    in.flow = platform::audio::eCapture;
    in.rates = {c.recRate};
    backend_.AddEndpoint(in);
    auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(2));
    m->AddRef();
    auto* dev = static_cast<AudioDeviceCore*>(m->platform_device());
    dev->SetThreadless(true);
    DriftTransport transport;
    m->RegisterAudioCallback(&transport);
    ASSERT_EQ(0, m->Init());
    m->SetPlayoutDevice(uint16_t{0});
    m->SetRecordingDevice(uint16_t{0});
    ASSERT_EQ(0, m->InitPlayout());
    ASSERT_EQ(0, m->InitRecording());
    uint32_t rate = 0;
    m->PlayoutSampleRate(&rate);
    EXPECT_EQ(c.playRate == 44100 ? 44000u : c.playRate, rate);
    ASSERT_EQ(0, m->StartPlayout());
    ASSERT_EQ(0, m->StartRecording());
    for (int step = 0; step < 200; ++step) {
      clock_->AdvanceMs(10);
      dev->RenderEvent();
      dev->CaptureEvent();
    }
    ASSERT_GE(transport.drifts.size(), 2 * c.period);
    for (size_t i = 0; i < c.period; ++i) {
      EXPECT_EQ(i == c.period - 1 ? c.last : c.usual, transport.drifts[i]) << i;
    }
    double sum = 0;
    for (int32_t d : transport.drifts) sum += d;
    EXPECT_NEAR(c.ratio * static_cast<double>(transport.drifts.size()), sum, 1.0);
    if (c.playRate == 44100) {
      EXPECT_EQ(440u, transport.playFrames);
    }
    m->Release();
  }
}

// Playout brought forward: the end of the block just written is never played, and the device
// asks for its next block that much sooner, never holding less than a block: it does not run
// dry, and what it plays is the transport's stream with those frames left out.
TEST_F(DeviceModuleTest, PlayoutBroughtForwardAsksForTheNextBlockThatMuchSooner) {
  backend_.ClearEndpoints();
  FileEndpointConfig out;
  out.id = "out";
  out.rates = {8000};
  out.channels = {1};
  backend_.AddEndpoint(out);
  backend_.SetKeepFrames(8000);
  LoopTransport transport;
  module_->RegisterAudioCallback(&transport);
  ASSERT_EQ(0, module_->Init());
  ASSERT_EQ(0, module_->SetPlayoutDevice(uint16_t{0}));
  ASSERT_EQ(0, module_->SetStereoPlayout(false));
  EXPECT_EQ(-1, module_->AdvancePlayout(4000)) << "not playing";
  ASSERT_EQ(0, module_->InitPlayout());
  device()->SetThreadless(true);
  ASSERT_EQ(0, module_->StartPlayout());
  // The device's time of each request for a block, a millisecond at a time.
  std::vector<uint64_t> asked;
  const uint64_t start = clock_->MonotonicUs();
  auto run = [&](int ms) {
    for (int k = 0; k < ms; ++k) {
      clock_->AdvanceMs(1);
      const uint64_t before = transport.playedFrames;
      ASSERT_EQ(0, device()->RenderEvent());
      for (uint64_t n = before; n < transport.playedFrames; n += 80) asked.push_back((clock_->MonotonicUs() - start) / 1000);
    }
  };
  run(45);
  ASSERT_EQ((std::vector<uint64_t>{10, 20, 30, 40}), asked);
  uint16_t delay = 0;
  ASSERT_EQ(0, module_->PlayoutDelay(&delay));
  EXPECT_EQ(20, delay) << "two blocks queued after a request";
  EXPECT_EQ(0, module_->AdvancePlayout(4000));
  run(5);
  ASSERT_EQ(0, module_->PlayoutDelay(&delay));
  EXPECT_EQ(16, delay) << "4 ms of the block asked for at 50 ms taken back";
  run(25);
  // The next block is asked for at 56 ms, and then every 10 ms.
  EXPECT_EQ((std::vector<uint64_t>{10, 20, 30, 40, 50, 56, 66}), asked);
  // Far more than is queued: the device keeps a block and asks for the next one at once.
  EXPECT_EQ(0, module_->AdvancePlayout(50000));
  run(10);
  EXPECT_EQ((std::vector<uint64_t>{10, 20, 30, 40, 50, 56, 66, 76, 76}), asked);
  const auto rendered = backend_.Rendered("out");
  EXPECT_EQ(0u, rendered.silentFrames);
  // What was played: 20 ms of silence, then the transport's counter with two gaps: the last
  // 32 frames (4 ms) of the fifth block (asked for at 50 ms) and all of the eighth.
  std::vector<int16_t> expected(160, 0);
  for (int v = 1; v <= 80 * 9; ++v) {
    const bool gone = (v > 80 * 5 - 32 && v <= 80 * 5) || (v > 80 * 7 && v <= 80 * 8);
    if (!gone) expected.push_back(static_cast<int16_t>(v));
  }
  EXPECT_EQ(expected, rendered.kept);
  ASSERT_EQ(0, module_->StopPlayout());
}

// Ten minutes of 10 ms playout and capture at each of two device formats, with the clock
// moved in uneven steps: nothing is lost, repeated or drifts.
TEST_F(DeviceModuleTest, TenMinutesOfPlayoutAndCaptureKeepExactPace) {
  const struct {
    DWORD rate;
    WORD channels;
  } formats[] = {{48000, 2}, {16000, 1}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.rate);
    backend_.ClearEndpoints();
    FileEndpointConfig out;
    out.id = "out";
    out.rates = {f.rate};
    out.channels = {f.channels};
    backend_.AddEndpoint(out);
    FileEndpointConfig in = out;
    in.id = "in";
    in.flow = platform::audio::eCapture;
    backend_.AddEndpoint(in);
    // A ramp long enough never to wrap within the test's checks of the first blocks.
    std::vector<int16_t> ramp(65536);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
    backend_.SetCaptureSamples("in", ramp);
    backend_.SetKeepFrames(f.rate);

    auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(1));
    ASSERT_NE(nullptr, m);
    m->AddRef();
    auto* dev = static_cast<AudioDeviceCore*>(m->platform_device());
    dev->SetThreadless(true);
    LoopTransport transport;
    m->RegisterAudioCallback(&transport);
    ASSERT_EQ(0, m->Init());
    ASSERT_EQ(0, m->SetPlayoutDevice(uint16_t{0}));
    ASSERT_EQ(0, m->SetRecordingDevice(uint16_t{0}));
    ASSERT_EQ(0, m->SetStereoPlayout(f.channels == 2));
    ASSERT_EQ(0, m->SetStereoRecording(f.channels == 2));
    ASSERT_EQ(0, m->InitPlayout());
    ASSERT_EQ(0, m->InitRecording());
    ASSERT_EQ(0, m->StartPlayout());
    ASSERT_EQ(0, m->StartRecording());

    const uint64_t start = clock_->MonotonicUs();
    const uint32_t steps[] = {10000, 7000, 13000, 1000, 19000, 10000, 3000, 9000, 11500, 6500};
    uint64_t elapsed = 0;
    size_t i = 0;
    while (elapsed < 600ull * 1000 * 1000) {
      clock_->AdvanceUs(steps[i++ % 10]);
      elapsed = clock_->MonotonicUs() - start;
      ASSERT_EQ(0, dev->RenderEvent());
      ASSERT_EQ(0, dev->CaptureEvent());
    }
    const uint64_t deviceFrames = elapsed * f.rate / 1000000;
    const uint32_t block = f.rate / 100;
    // Capture: every whole block the device produced was delivered, in order.
    EXPECT_EQ(deviceFrames / block, transport.recordedBlocks);
    EXPECT_EQ(0u, transport.captureMismatches);
    EXPECT_EQ(f.rate, transport.lastRecordRate);
    EXPECT_EQ(2 * f.channels, transport.lastRecordBytes);
    // Playout: the device played everything it was given, minus at most its buffer, and
    // never ran dry.
    const auto rendered = backend_.Rendered("out");
    const uint32_t bufferFrames =
        static_cast<uint32_t>(f.rate * platform::audio::PacedAudioClient::kInitialRenderQueue / 10000000);
    EXPECT_EQ(rendered.frames, bufferFrames + transport.playedFrames);  // silence first, then blocks
    EXPECT_LE(rendered.frames - deviceFrames, bufferFrames);
    EXPECT_GE(rendered.frames, deviceFrames);
    // The first kept frames: the initial silence, then the transport's counter.
    ASSERT_GE(rendered.kept.size(), size_t{(bufferFrames + 10) * f.channels});
    EXPECT_EQ(0, rendered.kept[0]);
    EXPECT_EQ(0, rendered.kept[bufferFrames * f.channels - 1]);
    EXPECT_EQ(1, rendered.kept[bufferFrames * f.channels]);
    EXPECT_EQ(2, rendered.kept[bufferFrames * f.channels + 1]);
    uint16_t delay = 0;
    ASSERT_EQ(0, m->PlayoutDelay(&delay));
    EXPECT_LE(delay, bufferFrames * 1000 / f.rate);
    ASSERT_EQ(0, m->StopRecording());
    ASSERT_EQ(0, m->StopPlayout());
    ASSERT_EQ(0, m->PlayoutDelay(&delay));
    EXPECT_EQ(0, delay);
    m->Release();
  }
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Real streaming threads on the real clock, started and stopped over and over while the other
// side runs: every stop returns, nothing is reported as an error.
TEST(DeviceThreads, RepeatedStartsAndStopsEndCleanly) {
  FileBackend backend;
  platform::audio::SetBackend(&backend);
  auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(9));
  m->AddRef();
  LoopTransport transport;
  m->RegisterAudioCallback(&transport);
  ASSERT_EQ(0, m->Init());
  m->SetPlayoutDevice(uint16_t{0});
  m->SetRecordingDevice(uint16_t{0});
  ASSERT_EQ(0, m->InitRecording());
  ASSERT_EQ(0, m->StartRecording());
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(0, m->InitPlayout());
    ASSERT_EQ(0, m->StartPlayout());
    EXPECT_TRUE(m->Playing());
    ASSERT_EQ(0, m->StopPlayout());
    EXPECT_FALSE(m->Playing());
    m->SetAGC(i % 2 == 0);
  }
  ASSERT_EQ(0, m->StopRecording());
  EXPECT_FALSE(m->platform_device()->PlayoutError());
  EXPECT_FALSE(m->platform_device()->RecordingError());
  m->Release();
  platform::audio::SetBackend(nullptr);
}

}  // namespace
}  // namespace engine
