// Saturating mixing of sample buffers into a frame and the conversion of a frame to another
// rate and channel count, shared by the channels and both mixers. Nothing allocates. (The
// plain frame operations live with the frame's other users in the device layer.)
#pragma once

#include <cstdint>

#include "engine/coding/audio_frame.h"
#include "engine/device/audio_frame_operations.h"
#include "engine/dsp_audio/push_resampler.h"

namespace engine::voe {

// Adds source into target with saturation; a mono source goes into both channels of a
// stereo target, a stereo source is averaged into a mono target.
void MixWithSaturation(int16_t* target, int target_channels, const int16_t* source, int source_channels,
                       int source_len);
// Converts source to destination's rate and channel count (set by the caller). On failure the
// destination becomes a copy of the source and -1 is returned. Id, timestamp, speech type,
// VAD activity and energy of the destination are left as they were.
int RemixAndResample(const AudioFrame& source, PushResampler& resampler, AudioFrame& destination);

}  // namespace engine::voe
