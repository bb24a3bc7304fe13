// The stream device on real ALSA: ALSA's "null" PCM discards playout and captures silence, and
// does not pace itself, so this also shows the clock pacing holding the 10 ms rhythm in real
// time. Counts only: no assertion depends on how fast the machine is.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "engine/device/audio_device_impl.h"
#include "engine/device/audio_device_core.h"
#include "platform/audio/core_audio.h"
#include "platform/audio/paced_client.h"
#include "platform/time.h"
#include "tests/engine/device/real_time_streaming.h"

namespace engine {
namespace {

int FindNull(AudioDeviceModule* m, bool playout) {
  const int n = playout ? m->PlayoutDevices() : m->RecordingDevices();
  for (int i = 0; i < n; ++i) {
    char name[128], guid[128];
    const int rc = playout ? m->PlayoutDeviceName(static_cast<uint16_t>(i), name, guid)
                           : m->RecordingDeviceName(static_cast<uint16_t>(i), name, guid);
    if (rc == 0 && std::strcmp(guid, "null") == 0) return i;
  }
  return -1;
}

// Plays and captures about two seconds on the given devices, then checks what "null" gave: the
// first candidate rate (48 kHz), 10 ms capture blocks, and silence.
void RunBothWays(AudioDeviceModule* m, int out, int in, CountingTransport& transport) {
  ASSERT_EQ(0, m->SetPlayoutDevice(static_cast<uint16_t>(out)));
  ASSERT_EQ(0, m->SetRecordingDevice(static_cast<uint16_t>(in)));
  ASSERT_NO_FATAL_FAILURE(StreamBlocks(m, transport, 200));
  std::lock_guard<std::mutex> l(transport.mutex);
  EXPECT_EQ(48000u, transport.recordRate);
  EXPECT_EQ(48000u, transport.playRate);
  EXPECT_EQ(480u, transport.recordFrames);
  EXPECT_EQ(0, transport.nonZero);
}

TEST(AlsaNullDevice, PlaysAndCapturesTenMillisecondBlocksInRealTime) {
  platform::audio::SetBackend(&platform::audio::AlsaBackend());
  AudioDeviceModule* m = AudioDeviceModule::Create(3, AudioDeviceModule::kLinuxAlsaAudio);
  ASSERT_NE(nullptr, m);
  m->AddRef();
  CountingTransport transport;
  m->RegisterAudioCallback(&transport);
  ASSERT_EQ(0, m->Init());
  const int out = FindNull(m, true);
  const int in = FindNull(m, false);
  ASSERT_GE(out, 0) << "ALSA lists no null playout device";
  ASSERT_GE(in, 0);
  ASSERT_NO_FATAL_FAILURE(RunBothWays(m, out, in, transport));
  // A stream that ended by itself would have raised an error flag.
  auto* impl = static_cast<AudioDeviceModuleImpl*>(m);
  EXPECT_FALSE(impl->platform_device()->PlayoutError());
  EXPECT_FALSE(impl->platform_device()->RecordingError());
  m->Terminate();
  m->Release();
  platform::audio::SetBackend(nullptr);
}

// The wave device on its real 2 ms timer, through the wave calls over ALSA's "null" device.
TEST(AlsaNullDevice, WaveDevicePlaysAndCapturesInRealTime) {
  platform::audio::SetBackend(&platform::audio::AlsaBackend());
  AudioDeviceModule* m = AudioDeviceModule::Create(4, AudioDeviceModule::kWindowsWaveAudio);
  ASSERT_NE(nullptr, m);
  m->AddRef();
  CountingTransport transport;
  m->RegisterAudioCallback(&transport);
  ASSERT_EQ(0, m->Init());
  // Wave device n is active endpoint n of its direction.
  int index[2] = {-1, -1};
  for (auto flow : {platform::audio::eRender, platform::audio::eCapture}) {
    platform::audio::EndpointList list;
    platform::audio::AlsaBackend().EnumAudioEndpoints(flow, platform::audio::DEVICE_STATE_ACTIVE, &list);
    for (size_t i = 0; i < list.size(); ++i) {
      std::u16string id;
      list[i]->GetId(&id);
      if (id == u"null") index[flow] = static_cast<int>(i);
    }
  }
  ASSERT_GE(index[0], 0) << "ALSA lists no null playout device";
  ASSERT_GE(index[1], 0);
  ASSERT_NO_FATAL_FAILURE(RunBothWays(m, index[0], index[1], transport));
  // Recording flags depend on how the machine keeps up in real time; a write never fails.
  auto* impl = static_cast<AudioDeviceModuleImpl*>(m);
  EXPECT_FALSE(impl->platform_device()->PlayoutError());
  m->Terminate();
  m->Release();
  platform::audio::SetBackend(nullptr);
}

}  // namespace
}  // namespace engine

namespace platform::audio {
namespace {

TEST(AlsaBackend, ListsTheNullDeviceBothWaysAndNegotiatesFormats) {
  AudioDeviceEnumerator& alsa = AlsaBackend();
  EXPECT_STREQ("alsa", alsa.BackendName());
  for (EDataFlow flow : {eRender, eCapture}) {
    EndpointList list;
    ASSERT_EQ(S_OK, alsa.EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &list));
    std::shared_ptr<AudioEndpoint> null;
    for (auto& e : list) {
      std::u16string id;
      e->GetId(&id);
      if (id == u"null") null = e;
    }
    ASSERT_NE(nullptr, null) << flow;
    std::u16string name;
    ASSERT_EQ(S_OK, null->GetFriendlyName(&name));
    EXPECT_FALSE(name.empty());
    std::unique_ptr<AudioClient> client;
    ASSERT_EQ(S_OK, null->ActivateClient(&client));
    WAVEFORMATEX closest;
    EXPECT_EQ(S_OK, client->IsFormatSupported(MakePcm16Format(1, 8000), &closest));
    EXPECT_EQ(S_OK, client->IsFormatSupported(MakePcm16Format(2, 48000), &closest));
    WAVEFORMATEX odd = MakePcm16Format(2, 48000);
    odd.wBitsPerSample = 24;
    EXPECT_EQ(AUDCLNT_E_UNSUPPORTED_FORMAT, client->IsFormatSupported(odd, &closest));
    ASSERT_EQ(S_OK, client->Initialize(MakePcm16Format(1, 16000), 0));
    UINT32 frames = 0;
    ASSERT_EQ(S_OK, client->GetBufferSize(&frames));
    // A loaded desktop stalls audio threads for tens of milliseconds: playout keeps 80 ms and
    // capture half a second, at 16 kHz.
    EXPECT_EQ(flow == eRender ? 1280u : 8000u, frames);
  }
  std::shared_ptr<AudioEndpoint> def;
  ASSERT_EQ(S_OK, alsa.GetDefaultAudioEndpoint(eRender, eConsole, &def));
  std::u16string id;
  def->GetId(&id);
  // Without a sound card the default is the null device.
  if (!AlsaHasSoundCard()) {
    EXPECT_EQ(u"null", id);
  }
}

}  // namespace
}  // namespace platform::audio
