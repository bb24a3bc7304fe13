// Operations on the 10 ms AudioFrame: filling and copying with size checks, the conference
// mixer's saturating sum and right shift, and the stateless channel and gain operations.
// Nothing here locks or allocates: a frame belongs to whoever holds it.
#pragma once

#include <cstdint>

#include "engine/coding/audio_frame.h"

namespace engine {

// Stores the labels first; then refuses (samples per channel 0, -1) a size over the buffer
// or a channel count other than 1 or 2. A null `samples` zero-fills.
int UpdateFrame(AudioFrame& frame, int32_t id, uint32_t timestamp, const int16_t* samples,
                uint32_t samplesPerChannel, int32_t sampleRateHz, AudioFrame::SpeechType speechType,
                AudioFrame::VADActivity vadActivity, int channels = 1, uint32_t energy = 0xFFFFFFFF);
// Copies the labels and the valid samples; does nothing for a malformed source or itself.
void CopyFrom(AudioFrame& frame, const AudioFrame& source);

// Saturating sample-wise sum (an empty frame takes the other's samples); merges the VAD and
// speech labels and forgets the energy.
AudioFrame& operator+=(AudioFrame& frame, const AudioFrame& other);
// Arithmetic right shift of every valid sample (the count modulo 32).
AudioFrame& operator>>=(AudioFrame& frame, int shift);

namespace AudioFrameOperations {

// Each source sample twice (left, right); returns the count.
int MonoToStereo(const int16_t* srcAudio, int samplesPerChannel, int16_t* dstAudio);
// A mono frame becomes interleaved stereo; -1 unless mono and twice its length is below 3,840.
int MonoToStereo(AudioFrame& frame);
// (left + right) >> 1 per frame, rounding toward minus infinity; returns the count.
int StereoToMono(const int16_t* srcAudio, int samplesPerChannel, int16_t* dstAudio);
void SwapStereoChannels(AudioFrame* frame);
// Zero samples and an energy of 0.
void Mute(AudioFrame& frame);
// Stereo only: left and right times their factors, truncated; -1 for other frames.
int Scale(float left, float right, AudioFrame& frame);
// Every sample times the factor, truncated toward zero and saturated.
int ScaleWithSat(float scale, AudioFrame& frame);

}  // namespace AudioFrameOperations

}  // namespace engine
