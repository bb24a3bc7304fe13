// In-place operations on a 10 ms AudioFrame that the channels and mixers share, and the
// conversion of a frame to another rate and channel count. Sums and scalings saturate to
// 16 bits; nothing allocates.
#pragma once

#include <cstdint>

#include "engine/coding/audio_frame.h"
#include "engine/dsp_audio/push_resampler.h"

namespace engine::voe {

void MuteFrame(AudioFrame& frame);
// Mono to interleaved stereo (both channels equal); -1 when not mono or too long.
int MonoToStereo(AudioFrame& frame);
// Interleaved stereo to mono, the average of each pair rounded toward minus infinity.
int StereoToMono(AudioFrame& frame);
// Left and right scaled by their factors (stereo frames only), saturating.
int ScaleStereo(float left, float right, AudioFrame& frame);
// Every sample scaled by one factor, saturating.
void ScaleWithSat(float scale, AudioFrame& frame);
// Adds source into target with saturation; a mono source goes into both channels of a
// stereo target, a stereo source is averaged into a mono target.
void MixWithSaturation(int16_t* target, int target_channels, const int16_t* source, int source_channels,
                       int source_len);
// Converts source to destination's rate and channel count (set by the caller). On failure the
// destination becomes a copy of the source and -1 is returned. Id, timestamp, speech type,
// VAD activity and energy of the destination are left as they were.
int RemixAndResample(const AudioFrame& source, PushResampler& resampler, AudioFrame& destination);

}  // namespace engine::voe
