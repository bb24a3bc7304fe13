// A container's own voice engine, opened by its page's script: a private holder with one channel
// on the chosen devices. The handle is the holder, opaque to the container object that keeps it.
#pragma once

#include <cstdint>

namespace media {

// A new holder with a channel; `opened` tells whether the channel and both devices were taken.
// Null when no engine could be made.
void* OpenContainerVoiceEngine(int recordingDevice, int playoutDevice, bool* opened);
void CloseContainerVoiceEngine(void* holder);
// The microphone volume on the engine's 0..255 scale; -1 when the device cannot tell.
int ContainerMicrophoneVolume(void* holder);
int SetContainerMicrophoneVolume(void* holder, uint32_t volume);
// The holder's speaker volume (above 255 is software gain); -1 when unknown.
int ContainerSpeakerVolume(void* holder);
int SetContainerSpeakerVolume(void* holder, uint32_t volume);

}  // namespace media
