// Test model of the 6.4 kbit/s and forward-LPC 11.8 kbit/s frame coders, written from the frame
// coders' steps independently of the multi-rate table and run on its encoder and decoder
// states: one 80-sample frame in, one 8-byte (type 2) or 15-byte (type 4) frame out, and back.
#pragma once

#include <cstdint>

#include "model_frames.h"
#include "g729/codec/state.h"

namespace g729 {

// 0 on success; -3 null buffers; -4 a state without its sub-records, size or scratch; -5 a
// wrong magic (or, for the decoder, a frame type other than 2 and -1, or an erasure that does
// not follow a 6.4 kbit/s frame); -1 a failing primitive.
SpStatus EncodeFrameLowerRate_G729(G729EncoderState* state, const int16_t* src, uint8_t* dst, int32_t* frameType);
SpStatus DecodeFrameLowerRate_G729(G729DecoderState* state, const uint8_t* bits, int32_t frameType, int16_t* out);
// The 11.8 kbit/s frames with forward LPC (mode bits 00, 15 bytes, type 4): the ten-pulse
// codebook and the 8 kbit/s gains. The decoder refuses (-5) frames with backward LPC, which
// need the multi-rate decoder's backward analysis.
SpStatus EncodeFrameHigherRateForward_G729(G729EncoderState* state, const int16_t* src, uint8_t* dst,
                                           int32_t* frameType);
SpStatus DecodeFrameHigherRateForward_G729(G729DecoderState* state, const uint8_t* bits, int32_t frameType,
                                           int16_t* out);

// The 4-bit pitch index of the second subframe relative to the first subframe's integer lag:
// i = T0 - Tmin gives i (i < 3), 3 i - 6 + fraction (i = 3..6) or i + 6 (i >= 7); and its
// inverse, which gives the (lag, fraction) pair the decoder and the encoder both use.
int16_t EncodeSecondPitchIndex_G729D(int16_t T0, int16_t frac, int16_t T0first);
void DecodeSecondPitchIndex_G729D(int16_t index, int16_t T0first, int16_t* pair);

}  // namespace g729
