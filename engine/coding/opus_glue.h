// Thin glue over the opus library: a 48 kHz encoder, and a decoder (mono or stereo) whose output
// is converted to 32 kHz for the jitter buffer (which runs at 8, 16 or 32 kHz). Records are owned by the
// caller through the create/free pairs; no call writes beyond the stated output sizes.
#pragma once

#include <cstdint>

namespace engine {

class StreamResampler;

struct OpusEncRecord;
struct OpusDecRecord;

int OpusGlue_EncoderCreate(OpusEncRecord** rec, int channels);
int OpusGlue_EncoderFree(OpusEncRecord* rec);
int OpusGlue_Encode(OpusEncRecord* rec, const int16_t* in, int16_t samples_per_channel,
                    int16_t max_bytes, uint8_t* out);
int OpusGlue_SetBitRate(OpusEncRecord* rec, int32_t rate);
int OpusGlue_DecoderCreate(OpusDecRecord** rec, int channels);
int OpusGlue_DecoderFree(OpusDecRecord* rec);
int16_t OpusGlue_DecoderInit(void* rec);
// Decodes one packet; returns the samples written at 32 kHz (2/3 of the 48 kHz count, at most
// 3,840), or -1.
int16_t OpusGlue_Decode(void* rec, const uint8_t* in, int16_t length, int16_t* out, int16_t* speech_type);

// 48 kHz to 32 kHz conversion of n mono samples, carried from call to call by `stream` (Reset
// to 48,000 -> 32,000 Hz, 1 channel): every three samples in give two out, and the output is
// the engine's resampler's, flat through the band the jitter buffer keeps. Returns samples
// written, or -1 for more than 5,760 input samples (120 ms) or a stream set up otherwise.
int Resample48To32(const int16_t* in, int n, StreamResampler& stream, int16_t* out);

}  // namespace engine
