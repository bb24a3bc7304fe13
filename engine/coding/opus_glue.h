// Thin glue over the opus library: a 48 kHz encoder, and a decoder whose output is converted
// to 32 kHz for the jitter buffer (which runs at 8, 16 or 32 kHz). Records are owned by the
// caller through the create/free pairs; no call writes beyond the stated output sizes.
#pragma once

#include <cstdint>

namespace engine {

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

// 48 kHz to 32 kHz conversion of n input samples (n a multiple of 3 is used; the rest is
// dropped) with 7 samples of history carried between calls. Returns samples written, or -1
// for more than 5,760 input samples (120 ms).
int Resample48To32(const int16_t* in, int n, int16_t history[7], int16_t* out);

}  // namespace engine
