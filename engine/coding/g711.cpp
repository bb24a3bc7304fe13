// G.711 conversions in their exact ITU form, linear PCM byte order, and the stereo payload
// split shared by the sample-based codecs. Nothing here keeps state.
#include "engine/coding/g711.h"

#include <cstring>

namespace engine {

// Converts 16-bit linear samples to and from 8-bit companded codes or big-endian bytes, and
// regroups stereo payloads. The block functions loop over the per-sample converters, and both
// companding encoders derive their segment from the highest set bit found here, which is -1 for
// zero. The state pointers are ignored, so calls may come in any order. Decoders report speech
// type 1 if the caller passes a place for it.
int G711_TopBit(uint32_t value) {
  if (value == 0) return -1;
  return 31 - __builtin_clz(value);
}

// The segment comes from the top bit and the next four bits form the step. For 1000 the top bit is
// 9, so segment 2 and step 15 give 0x2F, sent as 0xFA after the mask; decoding returns 1008.
uint8_t G711_LinearToALaw(int16_t sample) {
  int32_t x = sample;
  uint8_t mask;
  if (x >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    x = ~x;  // one's complement so that -1 has magnitude 0
  }
  int seg = G711_TopBit(static_cast<uint32_t>(x | 0xFF)) - 7;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = (seg << 4) | ((x >> (seg ? seg + 3 : 4)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

// The bias of 132 puts bit 7 in even the smallest magnitude. For 1000 the biased value 1132 gives
// segment 3, step 1 and byte 0xCE, which decodes to 988.
uint8_t G711_LinearToMuLaw(int16_t sample) {
  int32_t x = sample;
  int32_t v;
  uint8_t mask;
  if (x < 0) {
    v = 131 - x;
    mask = 0x7F;
  } else {
    v = 132 + x;
    mask = 0xFF;
  }
  int seg = G711_TopBit(static_cast<uint32_t>(v | 0xFF)) - 7;
  // Reached from a biased magnitude of 32768, such as sample 32636 and above; these share the
  // largest code.
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = (seg << 4) | ((v >> (seg + 3)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

int16_t G711_ALawToLinear(uint8_t byte) {
  int a = byte ^ 0x55;
  int i = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg != 0) {
    i = (i + 264) << (seg - 1);
  } else {
    // Adds half a step of 16 to hit the middle of the interval, so an encoded 0 decodes to 8, not
    // 0.
    i += 8;
  }
  return static_cast<int16_t>((a & 0x80) ? i : -i);
}

int16_t G711_MuLawToLinear(uint8_t byte) {
  int u = static_cast<uint8_t>(~byte);
  int t = (((u & 0x0F) << 3) + 132) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? 132 - t : t - 132);
}

int16_t G711_EncodeA(void*, const int16_t* in, int16_t count, uint8_t* out) {
  if (count < 0) return -1;
  for (int i = 0; i < count; ++i) out[i] = G711_LinearToALaw(in[i]);
  return count;
}

int16_t G711_EncodeU(void*, const int16_t* in, int16_t count, uint8_t* out) {
  if (count < 0) return -1;
  for (int i = 0; i < count; ++i) out[i] = G711_LinearToMuLaw(in[i]);
  return count;
}

int16_t G711_DecodeA(void*, const uint8_t* in, int16_t count, int16_t* out, int16_t* speech_type) {
  if (count < 0) return -1;
  for (int i = 0; i < count; ++i) out[i] = G711_ALawToLinear(in[i]);
  if (speech_type) *speech_type = 1;
  return count;
}

int16_t G711_DecodeU(void*, const uint8_t* in, int16_t count, int16_t* out, int16_t* speech_type) {
  if (count < 0) return -1;
  for (int i = 0; i < count; ++i) out[i] = G711_MuLawToLinear(in[i]);
  if (speech_type) *speech_type = 1;
  return count;
}

int16_t PCM16B_Encode(const int16_t* in, int16_t count, uint8_t* out) {
  // An empty or negative count yields 0 bytes, unlike the -1 of the companding encoders.
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    out[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(in[i]) >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(in[i] & 0xFF);
  }
  return static_cast<int16_t>(2 * count);
}

int16_t PCM16B_Decode(void*, const uint8_t* in, int16_t length, int16_t* out, int16_t* speech_type) {
  // The length is in bytes and an odd last byte is dropped: 5 bytes give 2 samples.
  int n = length >> 1;
  for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>((in[2 * i] << 8) | in[2 * i + 1]);
  if (speech_type) *speech_type = 1;
  return static_cast<int16_t>(n < 0 ? 0 : n);
}

bool SplitStereoPayload(uint8_t* payload, int32_t length, int unit) {
  // The length limit also bounds the stack copy below.
  if (length < 0 || length > kMaxStereoPayloadBytes || (unit != 1 && unit != 2)) return false;
  int32_t pairs = length / (2 * unit);
  // A single pair is already left then right.
  if (pairs <= 1) return true;
  // Same result as moving each right unit to the end in turn, in linear time and without
  // allocating on the receive path.
  uint8_t tmp[kMaxStereoPayloadBytes];
  std::memcpy(tmp, payload, pairs * 2 * unit);
  for (int32_t k = 0; k < pairs; ++k) {
    std::memcpy(payload + k * unit, tmp + 2 * k * unit, unit);
    std::memcpy(payload + (pairs + k) * unit, tmp + (2 * k + 1) * unit, unit);
  }
  return true;
}

}  // namespace engine
