// A container's own voice engine (see container_voice_engine.h).
#include "media/container_voice_engine.h"

#include "media/voice_engine_holder.h"

namespace media {

// Makes a private engine holder and hands it out as an opaque pointer, which the volume calls cast
// back and check for null. A holder comes back even when its channel or a device failed, with
// `opened` false, so any non-null result must go to CloseContainerVoiceEngine.
void* OpenContainerVoiceEngine(int recordingDevice, int playoutDevice, bool* opened) {
  if (opened) *opened = false;
  auto* holder = new VoiceEngineHolder();
  holder->Initialize();
  if (holder->engine == nullptr || holder->base == nullptr) {
    DestroyVoiceEngineHolder(holder);
    return nullptr;
  }
  // Stops at the first failure: without a channel neither device is set, and a refused recording
  // device leaves the playout device unset.
  const bool ok = holder->base->CreateChannel() != -1 && holder->SetRecordingDevice(recordingDevice) == 0 &&
                  holder->SetPlayoutDevice(playoutDevice) == 0;
  if (opened) *opened = ok;
  return holder;
}

void CloseContainerVoiceEngine(void* holder) { DestroyVoiceEngineHolder(static_cast<VoiceEngineHolder*>(holder)); }

int ContainerMicrophoneVolume(void* holder) {
  auto* h = static_cast<VoiceEngineHolder*>(holder);
  unsigned int volume = 0;
  // A null holder, a missing volume interface and a failed read all give -1.
  if (h == nullptr || h->volumeControl == nullptr || h->volumeControl->GetMicVolume(volume) != 0) return -1;
  return static_cast<int>(volume);
}

int SetContainerMicrophoneVolume(void* holder, uint32_t volume) {
  auto* h = static_cast<VoiceEngineHolder*>(holder);
  if (h == nullptr || h->volumeControl == nullptr) return -1;
  return h->volumeControl->SetMicVolume(volume);
}

int ContainerSpeakerVolume(void* holder) {
  auto* h = static_cast<VoiceEngineHolder*>(holder);
  // The speaker volume goes through the holder's own methods, not volumeControl directly as the
  // microphone's does.
  return h == nullptr ? -1 : h->GetSpeakerVolume();
}

int SetContainerSpeakerVolume(void* holder, uint32_t volume) {
  auto* h = static_cast<VoiceEngineHolder*>(holder);
  return h == nullptr ? -1 : h->SetSpeakerVolume(volume);
}

}  // namespace media
