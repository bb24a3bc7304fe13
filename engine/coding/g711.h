// G.711 A-law and mu-law sample codec over 16-bit linear samples. Stateless; block functions
// refuse a negative count and never write past count samples or bytes.
#pragma once

#include <cstdint>

namespace engine {

int G711_TopBit(uint32_t value);
uint8_t G711_LinearToALaw(int16_t sample);
uint8_t G711_LinearToMuLaw(int16_t sample);
int16_t G711_ALawToLinear(uint8_t byte);
int16_t G711_MuLawToLinear(uint8_t byte);

int16_t G711_EncodeA(void* state, const int16_t* in, int16_t count, uint8_t* out);
int16_t G711_EncodeU(void* state, const int16_t* in, int16_t count, uint8_t* out);
int16_t G711_DecodeA(void* state, const uint8_t* in, int16_t count, int16_t* out, int16_t* speech_type);
int16_t G711_DecodeU(void* state, const uint8_t* in, int16_t count, int16_t* out, int16_t* speech_type);

// Linear PCM in network byte order (most significant byte first).
int16_t PCM16B_Encode(const int16_t* in, int16_t count, uint8_t* out);
int16_t PCM16B_Decode(void* state, const uint8_t* in, int16_t length, int16_t* out, int16_t* speech_type);

// In-place de-interleaving of a stereo payload into all left units then all right units;
// unit is 1 byte for G.711 and 2 bytes for L16. A trailing partial unit pair stays in place.
// Payloads longer than the working buffer are refused (false) rather than copied.
constexpr int32_t kMaxStereoPayloadBytes = 2560;
bool SplitStereoPayload(uint8_t* payload, int32_t length, int unit);

}  // namespace engine
