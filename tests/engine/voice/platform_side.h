// One side of a call on the platform's audio device module, whose streams the test drives
// itself (RenderEvent / CaptureEvent) on the platform clock it moves, instead of the module's
// threads: the figures are those of an unloaded machine however loaded this one is.
#pragma once

#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_impl.h"
#include "engine/voice/adm_voice_device.h"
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

// An engine on that module.
struct PlatformSide {
  PlatformSide(RtpClock* clock, int id) : module(id), device(*module.adm), call(clock, &device) {}
  PlatformModule module;
  AdmVoiceDevice device;
  Endpoint call;  // let go first: the engine before its device
};

}  // namespace engine::voe::test
