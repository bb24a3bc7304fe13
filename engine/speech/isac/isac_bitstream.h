// The range coder of every iSAC stream: symbols against 16-bit cumulative tables, spectrum
// values against the logistic model, stream termination, and the CRC of the upper-band
// block. The decoders never read outside the stream's valid bytes: bytes past `length`
// read as zero and a stream that would need more than a few of them fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

constexpr int kIsacStreamBufferBytes = 600;

struct IsacBitstream {
  uint8_t stream[kIsacStreamBufferBytes];
  uint32_t range;       // W
  uint32_t streamval;   // L while encoding, V while decoding
  int32_t position;     // next byte to write, or last byte read
  // Decoding only: number of valid bytes in `stream` (bytes at and after it read as 0).
  int32_t length;
};

// W = 0xFFFFFFFF, L = 0, P = 0; the valid length becomes the whole buffer.
void InitBitstream(IsacBitstream* stream);
// Copies `bytes` (at most the buffer size) into the stream, sets the valid length and
// resets the coder for decoding.
void LoadBitstream(IsacBitstream* stream, const uint8_t* bytes, int count);

// Codes count symbols, symbol i against cdfs[i]. The encoder never fails; callers keep the
// streams inside the buffer with their byte budgets (writes past the buffer are dropped and
// flagged by returning -1 at termination).
void ArithEncode(IsacBitstream* stream, const int* symbols, const uint16_t* const* cdfs, int count);
// Writes the last one or two bytes; returns the stream length in bytes, or -1 when the
// stream outgrew the buffer.
int ArithEncodeTerminate(IsacBitstream* stream);

// Decoders: return the stream length so far (> 0), -2 when the range collapsed or the
// stream ran out of bytes, -3 when the value lies outside the table. `sizes` is the number
// of entries of each table (its searches never leave it).
int ArithDecodeBisect(int* symbols, IsacBitstream* stream, const uint16_t* const* cdfs,
                      const int16_t* sizes, int count);
int ArithDecodeLinear(int* symbols, IsacBitstream* stream, const uint16_t* const* cdfs,
                      const int16_t* sizes, const int16_t* initial_index, int count);

// The logistic model in Q16 (argument limited to +-5.0); result 0..65535.
uint32_t IsacLogisticCdf(int32_t t);

// Codes `count` spectrum values (multiples of 128 minus a dither); one scale serves two
// values when `two_per_scale`, else four. Values in the model's empty tail are moved
// towards 0 in place. Returns 0, or -6440 once the 400th stream byte has been written.
int EncodeLogistic(IsacBitstream* stream, int16_t* values, const uint16_t* scales, int count,
                   bool two_per_scale);
// Decodes `count` values with their dithers; returns the stream length so far, or a
// negative value on failure.
int DecodeLogistic(int16_t* values, IsacBitstream* stream, const uint16_t* scales,
                   const int16_t* dither, int count, bool two_per_scale);

// CRC-32 (polynomial 0x04C11DB7, most significant bit first, initial 0xFFFFFFFF, final
// inversion). Returns 0, or -1 for a null pointer.
int IsacCrc(const uint8_t* data, int16_t length, uint32_t* crc);

}  // namespace engine
