// One side of a call on the platform's audio device module over the file backend, whose
// streams the test drives itself (RenderEvent / CaptureEvent) on the platform clock it moves,
// instead of the module's threads: the figures are those of an unloaded machine however loaded
// this one is.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_impl.h"
#include "engine/voice/adm_voice_device.h"
#include "platform/audio/core_audio.h"
#include "platform/audio/file_backend.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe::test {

// The platform's audio device module, threadless.
struct PlatformModule {
  explicit PlatformModule(int id) : adm(AudioDeviceModule::Create(id)) {
    adm->AddRef();
    core = static_cast<AudioDeviceCore*>(static_cast<AudioDeviceModuleImpl*>(adm)->platform_device());
    core->SetThreadless(true);
  }
  ~PlatformModule() { adm->Release(); }
  AudioDeviceModule* adm;
  AudioDeviceCore* core = nullptr;
};

// An engine on that module, with what a call runs on its capture (high-pass, echo canceller,
// noise suppressor, gain control).
struct PlatformSide {
  PlatformSide(RtpClock* clock, int id) : module(id), device(*module.adm), call(clock, &device) {
    EXPECT_EQ(0, call.apm->EnableHighPassFilter(true));
    EXPECT_EQ(0, call.apm->SetNsStatus(true, kNsModerateSuppression));
    EXPECT_EQ(0, call.apm->SetEcStatus(true, kEcAec));
    EXPECT_EQ(0, call.apm->SetAgcStatus(true, kAgcAdaptiveAnalog));
  }
  PlatformModule module;
  AdmVoiceDevice device;
  Endpoint call;  // let go first: the engine before its device
};

// The backend's only devices: a microphone "in" and a speaker "out", mono at `rate`, as a
// headset is.
inline void UseMonoHeadset(platform::audio::FileBackend& backend, int rate) {
  backend.ClearEndpoints();
  platform::audio::FileEndpointConfig out;
  out.id = "out";
  out.rates = {static_cast<DWORD>(rate)};
  out.channels = {1};
  out.mixFormat = platform::audio::MakePcm16Format(1, rate);
  backend.AddEndpoint(out);
  platform::audio::FileEndpointConfig in = out;
  in.id = "in";
  in.flow = platform::audio::eCapture;
  backend.AddEndpoint(in);
}

// That headset at 48 kHz, its microphone saying `mic`; the speaker keeps what it plays for
// `seconds` and one more.
inline void UseMonoHeadset(platform::audio::FileBackend& backend, std::vector<int16_t> mic, double seconds) {
  constexpr int kRate = 48000;
  UseMonoHeadset(backend, kRate);
  backend.SetCaptureSamples("in", std::move(mic));
  backend.SetKeepFrames(static_cast<uint64_t>((seconds + 1) * kRate));
}

}  // namespace engine::voe::test
