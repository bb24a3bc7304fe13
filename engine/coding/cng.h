// Comfort noise (RFC 3389): SID frames that describe background noise by an energy index and
// reflection coefficients, and the synthesis of matching noise. Fixed-size states; a SID of
// zero length is refused, never read.
#pragma once

#include <cstdint>

namespace engine {

struct CngEncoderState {
  int16_t order = 0;
  int32_t rate = 0;
  int16_t sid_interval_ms = 0;
  int16_t ms_since_sid = 0;
  int32_t energy = 0;
  int16_t refl[13] = {};
  int32_t corr[13] = {};
  int32_t seed = 7777;
  int16_t error = 0;
  int16_t initialized = 0;
};

struct CngDecoderState {
  uint32_t seed = 7777;
  int32_t target_energy = 0;
  int32_t used_energy = 0;
  int16_t target_refl[13] = {};
  int16_t used_refl[13] = {};
  int16_t filter_state[13] = {};
  int16_t filter_low[13] = {};
  int16_t order = 5;
  int16_t target_scale = 0;
  int16_t used_scale = 0;
  int16_t error = 0;
  int16_t initialized = 0;
};

constexpr int kCngErrEncoderNotInit = 6120;
constexpr int kCngErrOrder = 6130;
constexpr int kCngErrTooManySamples = 6140;
constexpr int kCngErrDecoderNotInit = 6220;
constexpr int kCngErrSidLength = 6150;

int CNG_InitEnc(CngEncoderState* s, int rate, int sid_interval_ms, int order);
int CNG_InitDec(CngDecoderState* s);
// Returns SID bytes written (order + 1) or 0; -1 on error.
int CNG_Encode(CngEncoderState* s, const int16_t* in, int count, uint8_t* sid, int16_t* length,
               bool force_sid);
int CNG_UpdateSid(CngDecoderState* s, uint8_t* sid, int length);
int CNG_Generate(CngDecoderState* s, int16_t* out, int count, bool new_period);
int CNG_GetErrorCodeDec(const CngDecoderState* s);
void CNG_ReflToPoly(const int16_t* k, int count, int16_t* a);
int32_t CNG_EnergyOfIndex(int index);

}  // namespace engine
