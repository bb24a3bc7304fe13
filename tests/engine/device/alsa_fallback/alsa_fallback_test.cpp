// The module asked for the default layer on real ALSA where one listed PCM cannot be opened: the stream device's trial cannot open it, so the module says so and takes the wave
// device, which then plays and captures 10 ms blocks on ALSA's default PCM in real time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/device/audio_device_impl.h"
#include "engine/device/audio_device_wave.h"
#include "engine/system/trace.h"
#include "platform/audio/core_audio.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

class CountingTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t, int32_t, uint32_t,
                                  uint32_t&) override {
    std::lock_guard<std::mutex> l(mutex);
    ++recorded;
    cv.notify_all();
    return 0;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t nChannels, uint32_t, void* samples,
                           uint32_t& nSamplesOut) override {
    std::memset(samples, 0x11, nSamples * nChannels * 2);
    nSamplesOut = nSamples;
    std::lock_guard<std::mutex> l(mutex);
    ++played;
    cv.notify_all();
    return 0;
  }
  std::mutex mutex;
  std::condition_variable cv;
  int recorded = 0, played = 0;
};

class TraceLines : public TraceCallback {
 public:
  void Print(int32_t, const char* line, uint16_t length) override {
    std::lock_guard<std::mutex> l(mutex);
    lines.emplace_back(line, length);
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> l(mutex);
    int n = 0;
    for (const auto& line : lines) n += line.find(text) != std::string::npos;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(AlsaFallback, UnopenablePcmGivesTheWaveDeviceWhichServesAudio) {
  ScratchDir dir("alsa-fallback");
  const std::string conf = dir.File("asound.conf");
  {
    std::ofstream out(conf);
    // A listed PCM whose plug-in is not installed, as a sound server's PCM is without its
    // plug-in: ALSA lists it and refuses to open it.
    out << "pcm.!default { type null hint { show on description \"Discards everything\" } }\n"
           "pcm.absent { type vyrabsentplugin hint { show on description \"A plug-in that is not there\" } }\n";
  }
  // Read by ALSA at its first use in this process.
  ASSERT_EQ(0, setenv("ALSA_CONFIG_PATH", conf.c_str(), 1));
  platform::audio::SetBackend(&platform::audio::AlsaBackend());
  platform::audio::EndpointList listed;
  platform::audio::AlsaBackend().EnumAudioEndpoints(platform::audio::eRender, platform::audio::DEVICE_STATE_ACTIVE,
                                                    &listed);
  bool absentListed = false;
  for (const auto& e : listed) {
    std::u16string id;
    e->GetId(&id);
    absentListed |= id == u"absent";
  }
  ASSERT_TRUE(absentListed) << "ALSA lists the PCM it cannot open";

  TraceLines trace;
  Trace::Create();
  Trace::SetLevelFilter(kTraceAll);
  Trace::SetTraceCallback(&trace);
  auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(6, AudioDeviceModule::kPlatformDefaultAudio));
  ASSERT_NE(nullptr, m);
  m->AddRef();
  EXPECT_GE(trace.Count("Failed to use Core Audio Playout for device id="), 1);
  EXPECT_EQ(1, trace.Count("Windows Core Audio is *not* supported => Wave APIs will be utilized instead"));
  AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
  ASSERT_EQ(0, m->ActiveAudioLayer(&layer));
  EXPECT_EQ(AudioDeviceModule::kWindowsWaveAudio, layer);
  ASSERT_NE(nullptr, dynamic_cast<AudioDeviceWindowsWave*>(m->platform_device()));

  CountingTransport transport;
  m->RegisterAudioCallback(&transport);
  ASSERT_EQ(0, m->Init());
  ASSERT_EQ(0, m->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice));
  ASSERT_EQ(0, m->SetRecordingDevice(AudioDeviceModule::kDefaultDevice));
  ASSERT_EQ(0, m->InitPlayout());
  ASSERT_EQ(0, m->InitRecording());
  ASSERT_EQ(0, m->StartPlayout());
  ASSERT_EQ(0, m->StartRecording());
  {
    // The limit only guards a hang.
    std::unique_lock<std::mutex> l(transport.mutex);
    const bool done = transport.cv.wait_for(l, std::chrono::seconds(30),
                                            [&] { return transport.recorded >= 100 && transport.played >= 100; });
    EXPECT_TRUE(done) << transport.recorded << " recorded, " << transport.played << " played";
  }
  EXPECT_EQ(0, m->StopRecording());
  EXPECT_EQ(0, m->StopPlayout());
  EXPECT_FALSE(m->platform_device()->PlayoutError());
  m->Terminate();
  m->Release();
  Trace::SetTraceCallback(nullptr);
  Trace::SetLevelFilter(kTraceDefault);
  Trace::Release();
  platform::audio::SetBackend(nullptr);
}

}  // namespace
}  // namespace engine
