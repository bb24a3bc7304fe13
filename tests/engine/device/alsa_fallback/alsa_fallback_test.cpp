// The module asked for the default layer on real ALSA with a private configuration. A listed
// PCM that cannot be opened, beside a working default, leaves the stream device in place, and
// it plays and captures; a default PCM that cannot be opened (with no "null" PCM to stand in
// for it) fails the stream device's trial, so the module takes the wave device, which plays and
// captures on a listed PCM that works. Both stream 10 ms blocks in real time.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/logging.h"
#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_impl.h"
#include "engine/device/audio_device_wave.h"
#include "engine/system/trace.h"
#include "platform/audio/core_audio.h"
#include "tests/engine/device/real_time_streaming.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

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

// Points ALSA at a private configuration, which it reads again at its next use because the
// path changed, and sets ALSA as the sound backend.
class AlsaFallback : public ::testing::Test {
 protected:
  // Each configuration gets a file of its own, and ALSA lets go of the one it read, so nothing
  // of an earlier configuration (its PCMs, its hints) is still in use.
  void UseAlsaConfig(const std::string& text, const std::string& name = "asound.conf") {
    const std::string conf = dir_.File(name);
    std::ofstream(conf) << text;
    ASSERT_EQ(0, setenv("ALSA_CONFIG_PATH", conf.c_str(), 1));
    snd_config_update_free_global();
    platform::audio::SetBackend(&platform::audio::AlsaBackend());
  }
  void TearDown() override {
    platform::audio::SetBackend(nullptr);
    unsetenv("ALSA_CONFIG_PATH");
  }
  static bool Listed(platform::audio::EDataFlow flow, const std::u16string& name) {
    platform::audio::EndpointList listed;
    platform::audio::AlsaBackend().EnumAudioEndpoints(flow, platform::audio::DEVICE_STATE_ACTIVE, &listed);
    for (const auto& e : listed) {
      std::u16string id;
      e->GetId(&id);
      if (id == name) return true;
    }
    return false;
  }
  // The module asked for the default layer, and the trace it wrote while choosing its device.
  static AudioDeviceModuleImpl* Create(TraceLines* trace) {
    Trace::Create();
    Trace::SetLevelFilter(kTraceAll);
    Trace::SetTraceCallback(trace);
    auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(6, AudioDeviceModule::kPlatformDefaultAudio));
    Trace::SetTraceCallback(nullptr);
    Trace::SetLevelFilter(kTraceDefault);
    Trace::Release();
    if (m) m->AddRef();
    return m;
  }
  // Plays and captures 100 blocks each on the devices already chosen.
  static void Stream(AudioDeviceModuleImpl* m) {
    CountingTransport transport;
    m->RegisterAudioCallback(&transport);
    ASSERT_NO_FATAL_FAILURE(StreamBlocks(m, transport, 100));
    EXPECT_FALSE(m->platform_device()->PlayoutError());
    m->RegisterAudioCallback(nullptr);
  }

  ScratchDir dir_{"alsa-fallback"};
};

// A PCM whose plug-in is not installed, as a sound server's PCM is without its plug-in: ALSA
// lists it and refuses to open it.
constexpr const char kAbsentPcm[] =
    "pcm.absent { type vyrabsentplugin hint { show on description \"A plug-in that is not there\" } }\n";

// What most desktops look like: the default works and ALSA lists something that does not.
TEST_F(AlsaFallback, AnUnopenableListedPcmBesideAWorkingDefaultKeepsTheStreamDevice) {
  ASSERT_NO_FATAL_FAILURE(UseAlsaConfig(
      std::string("pcm.!default { type null hint { show on description \"Discards everything\" } }\n") + kAbsentPcm));
  ASSERT_TRUE(Listed(platform::audio::eRender, u"absent")) << "ALSA lists the PCM it cannot open";

  TraceLines trace;
  auto* m = Create(&trace);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(0, trace.Count("Failed to use Core Audio"));
  EXPECT_EQ(1, trace.Count("Windows Core Audio APIs will be utilized"));
  EXPECT_EQ(0, trace.Count("Windows Core Audio is *not* supported"));
  AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
  ASSERT_EQ(0, m->ActiveAudioLayer(&layer));
  EXPECT_EQ(AudioDeviceModule::kLinuxAlsaAudio, layer);
  EXPECT_NE(nullptr, dynamic_cast<AudioDeviceCore*>(m->platform_device()));

  ASSERT_EQ(0, m->Init());
  ASSERT_EQ(0, m->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice));
  ASSERT_EQ(0, m->SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice));
  ASSERT_NO_FATAL_FAILURE(Stream(m));
  m->Terminate();
  m->Release();
}

// The default PCM's plug-in is missing and there is no "null" PCM to stand in: the stream device
// cannot open what it would use, so the wave device serves, here on the PCM that works.
TEST_F(AlsaFallback, AnUnopenableDefaultPcmGivesTheWaveDeviceWhichServesAudio) {
  ASSERT_NO_FATAL_FAILURE(UseAlsaConfig(
      std::string("pcm.!default { type vyrabsentplugin hint { show on description \"Missing default\" } }\n"
                  "pcm.works { type null hint { show on description \"Works\" } }\n") +
      kAbsentPcm));
  ASSERT_TRUE(Listed(platform::audio::eRender, u"works"));
  ASSERT_TRUE(Listed(platform::audio::eCapture, u"works"));

  TraceLines trace;
  auto* m = Create(&trace);
  ASSERT_NE(nullptr, m);
  EXPECT_GE(trace.Count("Failed to use Core Audio Recording for device id=-1"), 1);
  EXPECT_EQ(1, trace.Count("Windows Core Audio is *not* supported => Wave APIs will be utilized instead"));
  AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kPlatformDefaultAudio;
  ASSERT_EQ(0, m->ActiveAudioLayer(&layer));
  EXPECT_EQ(AudioDeviceModule::kWindowsWaveAudio, layer);
  ASSERT_NE(nullptr, dynamic_cast<AudioDeviceWindowsWave*>(m->platform_device()));

  ASSERT_EQ(0, m->Init());
  // The wave device's lists are ALSA's; it is pointed at the PCM that works by its name there.
  auto indexOf = [&](bool playout) {
    const int16_t n = playout ? m->PlayoutDevices() : m->RecordingDevices();
    for (int16_t i = 0; i < n; ++i) {
      char name[128], guid[128];
      const int32_t rc = playout ? m->PlayoutDeviceName(static_cast<uint16_t>(i), name, guid)
                                 : m->RecordingDeviceName(static_cast<uint16_t>(i), name, guid);
      if (rc == 0 && std::string(name) == "Works") return static_cast<int>(i);
    }
    return -1;
  };
  const int out = indexOf(true), in = indexOf(false);
  ASSERT_GE(out, 0);
  ASSERT_GE(in, 0);
  ASSERT_EQ(0, m->SetPlayoutDevice(static_cast<uint16_t>(out)));
  ASSERT_EQ(0, m->SetRecordingDevice(static_cast<uint16_t>(in)));
  ASSERT_NO_FATAL_FAILURE(Stream(m));
  m->Terminate();
  m->Release();
}

std::vector<std::string>* g_log = nullptr;
void CollectLog(const char* text) {
  if (g_log) g_log->emplace_back(text);
}

// Without a card the log says where playout goes: into whatever the configuration puts behind
// "default" when that opens (here a file), else into the null device. Both kinds of device say
// so, each naming itself.
TEST_F(AlsaFallback, TheLogSaysWherePlayoutGoesWithoutACard) {
  if (platform::audio::AlsaHasSoundCard()) GTEST_SKIP() << "this machine has a sound card";
  struct Case {
    std::string config, said;
  } cases[] = {
      {"pcm.null { type null }\npcm.!default { type file slave.pcm \"null\" file \"" + dir_.File("played.raw") + "\" format \"raw\" }\n",
       "no sound card found, playout goes to ALSA's \"default\" PCM as its configuration defines it"},
      {"pcm.!default { type vyrabsentplugin }\npcm.null { type null }\n", "no sound card found, playout goes to ALSA's null device"},
  };
  // The log keeps what earlier tests wrote until a sink takes it: that goes first.
  VYRSetLogSink(CollectLog);
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(UseAlsaConfig(c.config, "asound" + std::to_string(++n) + ".conf"));
    // Each kind of device on its own: the module picks one kind per process.
    for (const bool stream : {true, false}) {
      const std::string device = stream ? "AudioDeviceCore" : "AudioDeviceWindowsWave";
      std::vector<std::string> lines;
      g_log = &lines;
      std::unique_ptr<PlatformAudioDevice> d;
      if (stream) d = std::make_unique<AudioDeviceCore>(7, &platform::audio::AlsaBackend());
      else d = std::make_unique<AudioDeviceWindowsWave>(7);
      EXPECT_EQ(0, d->Init());
      g_log = nullptr;
      int said = 0, other = 0;
      for (const auto& l : lines) {
        said += l.find(device + "::Init: " + c.said) != std::string::npos;
        other += l.find("no sound card") != std::string::npos;
      }
      EXPECT_EQ(1, said) << device << " with " << c.config;
      EXPECT_EQ(1, other) << device << " with " << c.config;
      d->Terminate();
    }
  }
  VYRSetLogSink(nullptr);
}

}  // namespace
}  // namespace engine
