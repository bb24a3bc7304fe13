// MD5 message digest (the published algorithm: standard chaining values, sine-derived
// constants, four rounds of sixteen steps) and its lower-case hex text form.
// Works only on the caller's context and buffers.
#include <cstring>

#include "core/runtime/crypto.h"

namespace {

// The step loop in Transform indexes this by its step number, 0 to 63, so the order of the entries
// is part of the algorithm.
constexpr uint32_t kSineTable[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Each row serves one round and its four amounts repeat through the sixteen steps: step 21 is in
// round 1 with 21 % 4 = 1, so it rotates by 9.
constexpr uint8_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must stay within 1 to 31, because a shift by 0 would make the right shift 32 bits wide, which
// is undefined; kShift holds 4 to 23.
inline uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Folds one 64-byte block into the chaining state. The words are assembled byte by byte, lowest
// byte first, so the result depends on neither the host's byte order nor the block's alignment.
void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
           (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    // Each formula for k visits all sixteen message words once per round, in a different order;
    // round 1 starts with words 1, 6, 11, 0.
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = i; break;
      case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
    }
    // The sum must be taken before the variables move along, since it needs the old a; likewise b
    // is written last because c takes its old value.
    const uint32_t sum = a + f + kSineTable[i] + x[k];
    a = d;
    d = c;
    c = b;
    b = b + RotateLeft(sum, kShift[round][i % 4]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
  context->count[0] = context->count[1] = 0;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

// Buffers input until 64 bytes are together, so a message may arrive in pieces of any size. The
// count is kept in bits, low word first: after 70 bytes it is 560, and 560 >> 3 & 0x3F gives the 6
// bytes waiting in the buffer.
void MD5Update(MD5Context* context, const void* data, size_t length) {
  const uint8_t* input = static_cast<const uint8_t*>(data);
  size_t used = (context->count[0] >> 3) & 0x3F;
  const uint64_t bits = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) +
                        (static_cast<uint64_t>(length) << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);
  while (length > 0) {
    const size_t take = length < 64 - used ? length : 64 - used;
    std::memcpy(context->buffer + used, input, take);
    used += take;
    input += take;
    length -= take;
    if (used == 64) {
      Transform(context->state, context->buffer);
      used = 0;
    }
  }
}

// Pads to 56 bytes modulo 64 and appends the 8-byte bit count, which completes the last block.
// With 3 bytes waiting, 53 are added; with 60 waiting, 60 are added and the padding runs into a
// second block.
void MD5Final(uint8_t digest[kMD5DigestSize], MD5Context* context) {
  // The count is saved before padding, because MD5Update also counts the padding bytes.
  uint8_t lengthBytes[8];
  for (int i = 0; i < 4; ++i) {
    lengthBytes[i] = static_cast<uint8_t>(context->count[0] >> (8 * i));
    lengthBytes[i + 4] = static_cast<uint8_t>(context->count[1] >> (8 * i));
  }
  static const uint8_t kPadding[64] = {0x80};
  const size_t used = (context->count[0] >> 3) & 0x3F;
  MD5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  MD5Update(context, lengthBytes, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<uint8_t>(context->state[i] >> (8 * j));
  }
  // The wipe clears the chaining values too, so the context needs MD5Init before it is used again.
  std::memset(context, 0, sizeof *context);
}

// The caller's text needs room for 33 characters, the terminator included.
char* MD5DigestToHex(const uint8_t digest[kMD5DigestSize], char* text) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < kMD5DigestSize; ++i) {
    text[i * 2] = kHex[digest[i] >> 4];
    text[i * 2 + 1] = kHex[digest[i] & 0xF];
  }
  text[32] = '\0';
  return text;
}

// A null text is accepted and the digest is then dropped; the result is 1 either way.
int MD5BufferToHex(DWORD length, const void* data, char* text) {
  MD5Context context;
  MD5Init(&context);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Fed in the same 32 KB steps as files are, so both paths stay interchangeable.
  while (length > 0) {
    const DWORD step = length < 32768 ? length : 32768;
    MD5Update(&context, p, step);
    p += step;
    length -= step;
  }
  uint8_t digest[kMD5DigestSize];
  MD5Final(digest, &context);
  if (text) MD5DigestToHex(digest, text);
  return 1;
}
