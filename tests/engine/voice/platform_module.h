// The platform's audio device module for the engine's tests that play its threads: the test
// drives the streams itself (threadless), each RenderEvent / CaptureEvent doing one wake's work.
#pragma once

#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_impl.h"
#include "platform/audio/file_backend.h"

namespace engine::voe::test {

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

}  // namespace engine::voe::test
