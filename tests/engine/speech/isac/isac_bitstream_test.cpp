// Range coder, logistic coder and CRC of the iSAC streams: bytes, carries, limits and
// round trips, and decoders that stay inside the stream's bytes.
#include "engine/speech/isac/isac_bitstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace engine {
namespace {

// Checks the entropy coding under the iSAC payloads by comparing exact bytes, lengths and decoded
// values. A stream is built in a fixed order: InitBitstream, one or more encode calls, then
// ArithEncodeTerminate, whose return value is the length that LoadBitstream needs to set up a
// decoder. Decoders return the bytes used, or a negative number on failure. This table gives four
// equally likely symbols: symbol k owns the span from entry k to entry k + 1, so four symbols take
// five entries.
const uint16_t kUniform4[5] = {0, 16384, 32768, 49152, 65535};

TEST(IsacRangeCoder, TerminatingAnEmptyStreamWritesOneByte) {
  IsacBitstream s;
  InitBitstream(&s);
  EXPECT_EQ(ArithEncodeTerminate(&s), 1);
  EXPECT_EQ(s.stream[0], 0x01);
}

TEST(IsacRangeCoder, CarryRunsThroughBytesOfAllOnes) {
  IsacBitstream s;
  InitBitstream(&s);
  // The coder state is set by hand as if three bytes were already written, since reaching a carry
  // through 0xFF bytes by normal encoding would take a carefully chosen input.
  s.stream[0] = 0x12;
  s.stream[1] = 0xFF;
  s.stream[2] = 0xFF;
  s.position = 3;
  s.streamval = 0xFFFFFFF0u;
  s.range = 0x10000000u;
  // The top symbol of a table whose last interval starts near the end of the range adds
  // more than the 16 units left in L: the addition wraps and carries into the bytes.
  const uint16_t cdf[3] = {0, 1, 65535};
  // Symbol 1 starts at 1/65536 of the range, about 0x1000, and 0xFFFFFFF0 + 0x1000 overflows 32
  // bits.
  const uint16_t* cdfs[1] = {cdf};
  const int symbol = 1;
  ArithEncode(&s, &symbol, cdfs, 1);
  // The carry acts like adding one to 0x12FFFF, which gives 0x130000.
  EXPECT_EQ(s.stream[0], 0x13);
  EXPECT_EQ(s.stream[1], 0x00);
  EXPECT_EQ(s.stream[2], 0x00);
}

TEST(IsacRangeCoder, SymbolsRoundTripThroughBothSearches) {
  // A fixed seed gives the same symbols on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<int> symbols(300);
  for (auto& v : symbols) v = static_cast<int>(rng() % 4);
  std::vector<const uint16_t*> cdfs(symbols.size(), kUniform4);
  std::vector<int16_t> sizes(symbols.size(), 5);
  // Only the linear search takes a start index. Entry 2 is the middle of the table, so the symbols
  // make it step both ways.
  std::vector<int16_t> initial(symbols.size(), 2);
  IsacBitstream enc;
  InitBitstream(&enc);
  ArithEncode(&enc, symbols.data(), cdfs.data(), static_cast<int>(symbols.size()));
  const int length = ArithEncodeTerminate(&enc);
  ASSERT_GT(length, 0);

  for (bool bisect : {true, false}) {
    // Decoding advances the stream state, so each search gets a freshly loaded copy.
    IsacBitstream dec;
    LoadBitstream(&dec, enc.stream, length);
    std::vector<int> out(symbols.size(), -1);
    const int got = bisect ? ArithDecodeBisect(out.data(), &dec, cdfs.data(), sizes.data(), 300)
                           : ArithDecodeLinear(out.data(), &dec, cdfs.data(), sizes.data(), initial.data(), 300);
    EXPECT_EQ(got, length);
    EXPECT_EQ(out, symbols);
  }
}

TEST(IsacRangeCoder, DecoderOfATruncatedStreamFailsInsteadOfReadingOn) {
  // 2000 symbols of two bits would need about 500 bytes, while the stream has three.
  std::vector<int> symbols(2000, 3);
  std::vector<const uint16_t*> cdfs(symbols.size(), kUniform4);
  std::vector<int16_t> sizes(symbols.size(), 5);
  IsacBitstream dec;
  const uint8_t bytes[3] = {0xC0, 0x00, 0x00};
  LoadBitstream(&dec, bytes, 3);
  std::vector<int> out(symbols.size());
  EXPECT_LT(ArithDecodeBisect(out.data(), &dec, cdfs.data(), sizes.data(), 2000), 0);
  // The position may run at most four bytes past the end before the decoder gives up.
  EXPECT_LE(dec.position, 3 + 4);
}

TEST(IsacLogisticCoder, ValuesRoundTripWithDither) {
  std::mt19937 rng(11);
  int16_t values[480];
  int16_t dither[480];
  uint16_t scales[120];
  for (int i = 0; i < 480; ++i) {
    dither[i] = static_cast<int16_t>(static_cast<int>(rng() % 129) - 64);
    // Value plus dither is a multiple of 128, since the decoder takes the dither off again: with
    // dither 10 and step 2 the value is 246, and 256 - 10 restores it. The encoder is not given
    // the dither.
    values[i] = static_cast<int16_t>(128 * (static_cast<int>(rng() % 9) - 4) - dither[i]);
  }
  for (auto& s : scales) s = static_cast<uint16_t>(50 + rng() % 50);
  IsacBitstream enc;
  InitBitstream(&enc);
  ASSERT_EQ(EncodeLogistic(&enc, values, scales, 480, false), 0);
  const int length = ArithEncodeTerminate(&enc);
  IsacBitstream dec;
  LoadBitstream(&dec, enc.stream, length);
  int16_t out[480];
  EXPECT_EQ(DecodeLogistic(out, &dec, scales, dither, 480, false), length);
  EXPECT_EQ(0, std::memcmp(out, values, sizeof(out)));
}

TEST(IsacLogisticCoder, ValueInTheEmptyTailMovesTowardsZero) {
  int16_t values[2] = {128 * 200, -128 * 200};
  const uint16_t scales[1] = {4000};
  IsacBitstream enc;
  InitBitstream(&enc);
  // The encoder rewrites the array in place when it has to pull a value in, so the caller's data
  // changes.
  ASSERT_EQ(EncodeLogistic(&enc, values, scales, 2, true), 0);
  EXPECT_LT(values[0], 128 * 200);
  EXPECT_GT(values[1], -128 * 200);
  EXPECT_EQ(values[0] % 128, 0);
  const int length = ArithEncodeTerminate(&enc);
  IsacBitstream dec;
  LoadBitstream(&dec, enc.stream, length);
  const int16_t dither[2] = {0, 0};
  int16_t out[2];
  ASSERT_GT(DecodeLogistic(out, &dec, scales, dither, 2, true), 0);
  // The decoder must match the adjusted values, not the original 25600 and -25600.
  EXPECT_EQ(out[0], values[0]);
  EXPECT_EQ(out[1], values[1]);
}

TEST(IsacLogisticCoder, StopsOnceTheFourHundredthByteIsWritten) {
  std::mt19937 rng(3);
  int16_t values[480];
  for (auto& v : values) v = static_cast<int16_t>(128 * (static_cast<int>(rng() % 41) - 20));
  uint16_t scales[120];
  for (auto& s : scales) s = 2;  // wide model: every value costs many bits
  IsacBitstream enc;
  InitBitstream(&enc);
  // 400 bytes spread over 480 values allow about 6.7 bits each, which this model exceeds, so
  // encoding ends early with the error code.
  EXPECT_EQ(EncodeLogistic(&enc, values, scales, 480, false), -6440);
  EXPECT_GE(enc.position, 400);
  EXPECT_LE(enc.position, 401);
}

TEST(IsacCrc, CheckValueOfTheDigits) {
  const char* text = "123456789";
  // The checksum comes back through the pointer; the return value is only a status, -1 for null
  // data.
  uint32_t crc = 0;
  ASSERT_EQ(IsacCrc(reinterpret_cast<const uint8_t*>(text), 9, &crc), 0);
  EXPECT_EQ(crc, 0xFC891918u);
  EXPECT_EQ(IsacCrc(nullptr, 9, &crc), -1);
}

}  // namespace
}  // namespace engine
