// Range coder, logistic spectrum coder and CRC of the iSAC streams. All coder arithmetic is
// 32-bit unsigned with defined wrap-around; no division. Decoding never touches bytes
// outside the valid part of the stream.
#include "engine/speech/isac/isac_bitstream.h"

#include <algorithm>
#include <cstring>

#include "engine/speech/isac/isac_errors.h"

namespace engine {

namespace {

// A decoder may look at most this many bytes past the end of a well-formed stream (its
// four-byte window runs ahead of the last byte the encoder terminated with).
constexpr int kReadSlack = 4;

uint32_t Scale(uint32_t range, uint32_t entry) {
  return (range >> 16) * entry + (((range & 0xFFFF) * entry) >> 16);
}

void PropagateCarry(IsacBitstream* s) {
  for (int i = s->position - 1; i >= 0; --i) {
    if (i < kIsacStreamBufferBytes) {
      const uint8_t before = s->stream[i];
      s->stream[i] = static_cast<uint8_t>(before + 1);
      if (before != 0xFF) return;
    }
  }
}

void PutByte(IsacBitstream* s, uint8_t byte) {
  if (s->position >= 0 && s->position < kIsacStreamBufferBytes) s->stream[s->position] = byte;
  ++s->position;
}

// Adds lo to L with carry and narrows the range to width w; renormalises byte-wise.
void EncodeInterval(IsacBitstream* s, uint32_t lo, uint32_t hi) {
  const uint32_t before = s->streamval;
  s->streamval += lo;
  if (s->streamval < before) PropagateCarry(s);
  s->range = hi - lo;
  while (!(s->range & 0xFF000000)) {
    PutByte(s, static_cast<uint8_t>(s->streamval >> 24));
    s->streamval <<= 8;
    s->range <<= 8;
  }
}

uint8_t ReadByte(const IsacBitstream* s, int index) {
  if (index < 0 || index >= s->length || index >= kIsacStreamBufferBytes) return 0;
  return s->stream[index];
}

// Loads V on the first read of a stream. Returns false when there is nothing to read.
bool StartDecoding(IsacBitstream* s) {
  if (s->range == 0) return false;
  if (s->position == 0) {
    s->streamval = (uint32_t{ReadByte(s, 0)} << 24) | (uint32_t{ReadByte(s, 1)} << 16) |
                   (uint32_t{ReadByte(s, 2)} << 8) | ReadByte(s, 3);
    s->position = 3;
  }
  return true;
}

// Consumes the interval (lo, hi] of the decoded symbol. Returns false when the range
// collapses or the stream ran too far past its valid bytes.
bool DecodeInterval(IsacBitstream* s, uint32_t lo, uint32_t hi) {
  s->range = hi - lo - 1;
  s->streamval -= lo + 1;
  while (!(s->range & 0xFF000000)) {
    if (s->range == 0) return false;
    ++s->position;
    if (s->position >= s->length + kReadSlack) return false;
    s->streamval = (s->streamval << 8) | ReadByte(s, s->position);
    s->range <<= 8;
  }
  return s->range != 0;
}

int DecodedLength(const IsacBitstream* s) {
  return s->range > 0x1FFFFFF ? s->position - 2 : s->position - 1;
}

// The largest k with S(c[k]) < V, checked against S(c[k + 1]) >= V. -1 when none.
int FindSymbol(const uint16_t* cdf, int size, uint32_t range, uint32_t value, uint32_t* lo,
               uint32_t* hi) {
  int low = 0;
  int high = size - 1;  // invariant: answer in [low - 1, high - 1]
  if (size < 2 || Scale(range, cdf[0]) >= value) return -1;
  while (high - low > 1) {
    const int mid = (low + high) / 2;
    if (Scale(range, cdf[mid]) < value) low = mid; else high = mid;
  }
  // low has S < V; high is the first entry with S >= V (or the last entry).
  if (Scale(range, cdf[high]) < value) return -1;
  *lo = Scale(range, cdf[low]);
  *hi = Scale(range, cdf[high]);
  return low;
}

int DecodeTableSymbols(int* symbols, IsacBitstream* s, const uint16_t* const* cdfs,
                       const int16_t* sizes, int count) {
  if (!StartDecoding(s)) return -2;
  for (int i = 0; i < count; ++i) {
    uint32_t lo = 0;
    uint32_t hi = 0;
    const int k = FindSymbol(cdfs[i], sizes[i], s->range, s->streamval, &lo, &hi);
    if (k < 0) return -3;
    symbols[i] = k;
    if (!DecodeInterval(s, lo, hi)) return -2;
  }
  return DecodedLength(s);
}

// Logistic model tables: knots K[j] = floor((0.2 j - 5) * 65536), slopes D and offsets Q.
constexpr int32_t KnotOf(int j) {
  const int64_t num = 131072LL * j - 3276800LL;  // (0.2 j - 5) * 65536 * 10
  return static_cast<int32_t>(num >= 0 ? num / 10 : -((-num + 9) / 10));
}

constexpr int32_t kLogisticSlope[51] = {
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 13, 23, 47, 87, 154, 315, 700, 1088,
    2471, 6064, 14221, 21463, 36634, 36924, 19750, 13270, 5806, 2312, 1095, 660, 316, 145, 86, 41,
    32, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 2, 0};

constexpr int32_t kLogisticOffset[51] = {
    0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 29, 38, 57, 92, 153, 279, 559,
    994, 1983, 4408, 10097, 18682, 33336, 48105, 56005, 61313, 63636, 64560, 64998, 65262, 65389,
    65447, 65481, 65497, 65510, 65512, 65514, 65516, 65518, 65520, 65522, 65524, 65526, 65528,
    65530, 65532, 65534, 65535};

static_assert(KnotOf(1) == -314573 && KnotOf(49) == 314572 && KnotOf(50) == 327680);

int32_t ClampArgument(int64_t t) { return static_cast<int32_t>(std::clamp<int64_t>(t, -327680, 327680)); }

}  // namespace

uint32_t IsacLogisticCdf(int32_t t) {
  t = std::clamp<int32_t>(t, -327680, 327680);
  const int j = (5 * t + 1638400) >> 16;
  return static_cast<uint32_t>(((t - KnotOf(j)) * kLogisticSlope[j] >> 15) + kLogisticOffset[j]);
}

void InitBitstream(IsacBitstream* stream) {
  stream->range = 0xFFFFFFFF;
  stream->streamval = 0;
  stream->position = 0;
  stream->length = kIsacStreamBufferBytes;
}

void LoadBitstream(IsacBitstream* stream, const uint8_t* bytes, int count) {
  count = std::clamp(count, 0, kIsacStreamBufferBytes);
  if (count > 0) std::memcpy(stream->stream, bytes, static_cast<size_t>(count));
  InitBitstream(stream);
  stream->length = count;
}

void ArithEncode(IsacBitstream* stream, const int* symbols, const uint16_t* const* cdfs, int count) {
  for (int i = 0; i < count; ++i) {
    const uint16_t* cdf = cdfs[i];
    const uint32_t lo = Scale(stream->range, cdf[symbols[i]]) + 1;
    const uint32_t hi = Scale(stream->range, cdf[symbols[i] + 1]);
    EncodeInterval(stream, lo, hi);
  }
}

int ArithEncodeTerminate(IsacBitstream* s) {
  int length;
  if (s->range > 0x1FFFFFF) {
    const uint32_t before = s->streamval;
    s->streamval += 0x01000000;
    if (s->streamval < before) PropagateCarry(s);
    if (s->position < kIsacStreamBufferBytes) s->stream[s->position] = static_cast<uint8_t>(s->streamval >> 24);
    length = s->position + 1;
  } else {
    const uint32_t before = s->streamval;
    s->streamval += 0x00010000;
    if (s->streamval < before) PropagateCarry(s);
    if (s->position < kIsacStreamBufferBytes) s->stream[s->position] = static_cast<uint8_t>(s->streamval >> 24);
    if (s->position + 1 < kIsacStreamBufferBytes)
      s->stream[s->position + 1] = static_cast<uint8_t>(s->streamval >> 16);
    length = s->position + 2;
  }
  return length > kIsacStreamBufferBytes ? -1 : length;
}

int ArithDecodeBisect(int* symbols, IsacBitstream* stream, const uint16_t* const* cdfs,
                      const int16_t* sizes, int count) {
  return DecodeTableSymbols(symbols, stream, cdfs, sizes, count);
}

int ArithDecodeLinear(int* symbols, IsacBitstream* stream, const uint16_t* const* cdfs,
                      const int16_t* sizes, const int16_t* initial_index, int count) {
  // Any search for the unique symbol interval gives the same symbol; the initial index
  // is only where a linear scan would start.
  (void)initial_index;
  return DecodeTableSymbols(symbols, stream, cdfs, sizes, count);
}

int EncodeLogistic(IsacBitstream* stream, int16_t* values, const uint16_t* scales, int count,
                   bool two_per_scale) {
  const int group_mask = two_per_scale ? 1 : 3;
  const uint16_t* scale = scales;
  for (int i = 0; i < count; ++i) {
    int32_t x = values[i];
    const int64_t s = *scale;
    uint32_t lo = IsacLogisticCdf(ClampArgument(s * (x - 64)));
    uint32_t hi = IsacLogisticCdf(ClampArgument(s * (x + 64)));
    while (lo + 1 >= hi) {
      if (x <= 0) {
        x += 128;
        lo = hi;
        hi = IsacLogisticCdf(ClampArgument(s * (x + 64)));
      } else {
        x -= 128;
        hi = lo;
        lo = IsacLogisticCdf(ClampArgument(s * (x - 64)));
      }
    }
    values[i] = static_cast<int16_t>(x);
    const int before = stream->position;
    EncodeInterval(stream, Scale(stream->range, lo) + 1, Scale(stream->range, hi));
    if (stream->position != before && stream->position > 399) return -kIsacPayloadLargerThanLimit;
    if ((i & group_mask) == group_mask) ++scale;
  }
  return 0;
}

int DecodeLogistic(int16_t* values, IsacBitstream* stream, const uint16_t* scales,
                   const int16_t* dither, int count, bool two_per_scale) {
  if (!StartDecoding(stream)) return -2;
  const int group_mask = two_per_scale ? 1 : 3;
  const uint16_t* scale = scales;
  for (int i = 0; i < count; ++i) {
    const int64_t s = *scale;
    const uint32_t v = stream->streamval;
    const int32_t base = 64 - dither[i];
    // Boundary j is base + 128 j; find j with S(P(b_j)) < V <= S(P(b_{j+1})).
    auto scaled = [&](int j) {
      return Scale(stream->range, IsacLogisticCdf(ClampArgument(s * (base + 128LL * j))));
    };
    // Values span at most 2 x 32768 / 128 boundaries; a search beyond that is a corrupt stream.
    int j = 0;
    if (v > scaled(0)) {
      while (v > scaled(j + 1)) {
        if (++j > 260) return -1;
      }
    } else {
      do {
        if (--j < -260) return -1;
      } while (v <= scaled(j));
    }
    const uint32_t lo = scaled(j);
    const uint32_t hi = scaled(j + 1);
    const int32_t value = 128 * (j + 1) - dither[i];
    if (value < -32768 || value > 32767) return -1;
    values[i] = static_cast<int16_t>(value);
    if (!DecodeInterval(stream, lo, hi)) return -2;
    if ((i & group_mask) == group_mask) ++scale;
  }
  return DecodedLength(stream);
}

int IsacCrc(const uint8_t* data, int16_t length, uint32_t* crc) {
  if (data == nullptr || crc == nullptr) return -1;
  static const auto table = [] {
    struct T { uint32_t v[256]; } t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t.v[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFF;
  for (int i = 0; i < length; ++i) c = (c << 8) ^ table.v[((c >> 24) ^ data[i]) & 0xFF];
  *crc = ~c;
  return 0;
}

}  // namespace engine
