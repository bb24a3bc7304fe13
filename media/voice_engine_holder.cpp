// The voice-engine holder (see voice_engine_holder.h). It never terminates the default holder:
// calls and containers come and go, the engine and its device stay for the whole process.
#include "media/voice_engine_holder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/log.h"
#include "engine/device/audio_device.h"
#include "media/audio_device_ids.h"

namespace media {

namespace ve = engine::voe;

void VOICEENGINE_TraceCallback::Print(int32_t, const char* line, uint16_t length) {
  if (line == nullptr) return;
  // The engine's line is not always terminated within its length.
  const std::string text(line, strnlen(line, length));
  VYRCCAsynchLogMessage(nullptr, "VE - %s", text.c_str());
}

VOICEENGINE_TraceCallback& VoiceEngineTraceCallback() {
  static VOICEENGINE_TraceCallback sink;
  return sink;
}

SpeakerVolumeSplit SplitSpeakerVolume(uint32_t volume) {
  uint32_t device;
  if (volume <= 128) {
    device = 2 * volume;
  } else {
    float b = static_cast<float>(volume - 128) / 40.0f;
    if (static_cast<int64_t>(b) == 0) b = 1.0f;
    const double d = static_cast<double>(b) * 255.0;
    device = d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
  }
  uint32_t excess = 0;
  if (device > 255) {
    excess = device - 255;
    device = 255;
  }
  float gain = 1.0f;
  if (excess >= 1) gain = std::clamp(1.0f + static_cast<float>(excess) / 255.0f, 1.0f, 10.0f);
  return {device, gain};
}

void VoiceEngineHolder::Initialize(const VoiceEngineHolderOptions& options) {
  speakerVolume = -1;
  if (engine != nullptr) {
    SetCallChannelsGain(1.0f);
    return;
  }
  speakerGain.store(1.0f);
  engine = ve::VoiceEngine::Create(options.config);
  if (engine == nullptr) return;
  // The engine traces nothing: its lines would only slow the audio threads down.
  ve::VoiceEngine::SetTraceFilter(0);
  externalMedia = ve::VoEExternalMedia::GetInterface(engine);
  volumeControl = ve::VoEVolumeControl::GetInterface(engine);
  encryption = ve::VoEEncryption::GetInterface(engine);
  network = ve::VoENetwork::GetInterface(engine);
  audioProcessing = ve::VoEAudioProcessing::GetInterface(engine);
  dtmf = ve::VoEDtmf::GetInterface(engine);
  base = ve::VoEBase::GetInterface(engine);
  codec = ve::VoECodec::GetInterface(engine);
  rtpRtcp = ve::VoERTP_RTCP::GetInterface(engine);
  hardware = ve::VoEHardware::GetInterface(engine);
  if (base != nullptr) base->Init(options.device);
}

void VoiceEngineHolder::Terminate() {
  if (engine == nullptr) return;
  {
    // The engine deletes its channels with it.
    std::lock_guard<std::mutex> guard(callChannelsLock);
    callChannels.clear();
  }
  auto release = [](auto*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
  };
  release(externalMedia);
  release(volumeControl);
  release(encryption);
  release(network);
  release(audioProcessing);
  release(dtmf);
  release(codec);
  release(rtpRtcp);
  release(hardware);
  if (base != nullptr) base->Terminate();
  release(base);
  ve::VoiceEngine::Delete(engine);
  engine = nullptr;
}

namespace {
// Whether the engine's device counts its endpoints as the Core Audio device does (the active
// endpoints of a direction, in the enumerator's order): the stream device answers the Core
// Audio layer or, on this platform, the ALSA layer. Other layers take the wave id itself.
bool CountsEndpoints(ve::VoEHardware& hardware) {
  int layer = 0;
  if (hardware.GetAudioDeviceLayer(layer) != 0) return false;
  return layer == engine::AudioDeviceModule::kWindowsCoreAudio || layer == engine::AudioDeviceModule::kLinuxAlsaAudio;
}
}  // namespace

int VoiceEngineHolder::SetRecordingDevice(int waveInId) {
  if (hardware == nullptr) return -1;
  const int index = waveInId != -1 && CountsEndpoints(*hardware) ? WaveInIdToEndpointIndex(waveInId) : waveInId;
  return hardware->SetRecordingDevice(index, 2);
}

int VoiceEngineHolder::SetPlayoutDevice(int waveOutId) {
  if (hardware == nullptr) return -1;
  const int index = waveOutId != -1 && CountsEndpoints(*hardware) ? WaveOutIdToEndpointIndex(waveOutId) : waveOutId;
  return hardware->SetPlayoutDevice(index);
}

int VoiceEngineHolder::GetSpeakerVolume() {
  if (speakerVolume != -1) return speakerVolume;
  unsigned int v = 0;
  if (volumeControl == nullptr || volumeControl->GetSpeakerVolume(v) != 0) return -1;
  return static_cast<int>(v);
}

int VoiceEngineHolder::SetSpeakerVolume(uint32_t volume) {
  speakerVolume = static_cast<int32_t>(volume);
  const SpeakerVolumeSplit split = SplitSpeakerVolume(volume);
  const int result = volumeControl != nullptr ? volumeControl->SetSpeakerVolume(split.device) : -1;
  SetCallChannelsGain(split.gain);
  return result;
}

void VoiceEngineHolder::SetCallChannelsGain(float gain) {
  // The gain and the channels change together: a channel made meanwhile either takes this
  // gain when it joins or gets it here, never keeps the old one.
  std::lock_guard<std::mutex> guard(callChannelsLock);
  speakerGain.store(gain);
  if (volumeControl != nullptr)
    for (const int channel : callChannels) volumeControl->SetChannelOutputVolumeScaling(channel, gain);
}

int VoiceEngineHolder::AddCallChannel(int channel) {
  if (volumeControl == nullptr || channel < 0) return -1;
  std::lock_guard<std::mutex> guard(callChannelsLock);
  if (std::find(callChannels.begin(), callChannels.end(), channel) == callChannels.end()) callChannels.push_back(channel);
  return volumeControl->SetChannelOutputVolumeScaling(channel, speakerGain.load());
}

void VoiceEngineHolder::RemoveCallChannel(int channel) {
  std::lock_guard<std::mutex> guard(callChannelsLock);
  callChannels.erase(std::remove(callChannels.begin(), callChannels.end(), channel), callChannels.end());
}

namespace {
std::mutex g_defaultLock;
VoiceEngineHolder* g_default = nullptr;
// Set by start-up: the options the default holder is made with when first asked for.
std::unique_ptr<VoiceEngineHolderOptions> g_prepared;

VoiceEngineHolder* CreateLocked(const VoiceEngineHolderOptions& options) {
  if (g_default == nullptr) {
    // Lives until the process ends: the engine's threads may still run at exit.
    g_default = new VoiceEngineHolder();
    g_default->Initialize(options);
  }
  return g_default;
}
}  // namespace

VoiceEngineHolder* DefaultVoiceEngineHolder() {
  std::lock_guard<std::mutex> guard(g_defaultLock);
  if (g_default == nullptr && g_prepared != nullptr) CreateLocked(*g_prepared);
  return g_default;
}

VoiceEngineHolder* CreateDefaultVoiceEngineHolder(const VoiceEngineHolderOptions& options) {
  std::lock_guard<std::mutex> guard(g_defaultLock);
  return CreateLocked(options);
}

void PrepareDefaultVoiceEngineHolder(const VoiceEngineHolderOptions& options) {
  std::lock_guard<std::mutex> guard(g_defaultLock);
  if (g_default == nullptr) g_prepared = std::make_unique<VoiceEngineHolderOptions>(options);
}

void DestroyVoiceEngineHolder(VoiceEngineHolder* holder) {
  if (holder == nullptr) return;
  {
    // Compared with the made default only: asking for it would make a prepared one.
    std::lock_guard<std::mutex> guard(g_defaultLock);
    if (holder == g_default) return;
  }
  holder->Terminate();
  delete holder;
}

}  // namespace media
