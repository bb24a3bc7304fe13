// G.722 sub-band ADPCM at 64 kbit/s over 16-bit samples: one byte per pair of 16 kHz samples.
// The state is caller-owned and fixed-size; block functions never write more than one byte
// per two samples (encode) or two samples per byte (decode).
#pragma once

#include <cstdint>

namespace engine {

struct G722Band {
  int32_t s, sp, sz;
  int32_t r[3], a[3], ap[3], p[3];
  int32_t d[7], b[7], bp[7], sg[7];
  int32_t nb, det;
};

struct G722State {
  int32_t test_mode;
  int32_t packed;
  int32_t eight_k;
  int32_t bits_per_sample;
  int32_t x[24];
  G722Band band[2];
  uint32_t in_buffer;
  int32_t in_bits;
  uint32_t out_buffer;
  int32_t out_bits;
};

G722State* G722_InitState(G722State* s, int rate, int options);
int16_t G722_Init(void* state);
int16_t G722_Encode(G722State* s, const int16_t* in, int16_t count, uint8_t* out);
int16_t G722_Decode(void* state, const uint8_t* in, int16_t length, int16_t* out, int16_t* speech_type);

}  // namespace engine
