#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/coding/g711.h"

namespace engine {
namespace {

// Independent model of the G.711 quantisers: segment boundaries and step sizes in 16-bit
// units, with reconstruction at the middle of each step.
int ALawMagnitudeModel(int mag) {  // mag = 0..32767 (already one's-complemented if negative)
  int seg_start[8] = {0, 256, 512, 1024, 2048, 4096, 8192, 16384};
  int step[8] = {16, 16, 32, 64, 128, 256, 512, 1024};
  int seg = 7;
  while (seg > 0 && mag < seg_start[seg]) --seg;
  int q = (mag - seg_start[seg]) / step[seg];
  if (q > 15) q = 15;
  return seg_start[seg] + q * step[seg] + step[seg] / 2;
}

// mu-law from the standard's table of the positive half on the 14-bit scale: the segment end
// points (8 segments of 16 equal intervals; segment 0 holds the lone interval {0} and then 15
// intervals of 2 from 1 to 31). Each interval's output is its midpoint, codes count down
// from 0xFF (positive) and 0x7F (negative). Built from the table alone, not from the
// encoder's bias arithmetic.
struct MuLawTable {
  int lower[128];   // first 14-bit magnitude of each interval
  int output[128];  // reconstruction value, 14-bit scale
  MuLawTable() {
    const int ends[9] = {1, 31, 95, 223, 479, 991, 2015, 4063, 8159};
    lower[0] = 0;
    output[0] = 0;
    int n = 1;
    for (int seg = 0; seg < 8; ++seg) {
      const int intervals = seg == 0 ? 15 : 16;
      const int width = (ends[seg + 1] - ends[seg]) / intervals;
      for (int i = 0; i < intervals; ++i, ++n) {
        lower[n] = ends[seg] + i * width;
        output[n] = lower[n] + width / 2;
      }
    }
  }
  // Interval index of a 14-bit magnitude; magnitudes past the last decision value clip.
  int Interval(int magnitude) const {
    int n = 127;
    while (n > 0 && magnitude < lower[n]) --n;
    return n;
  }
};

TEST(G711, EdgesFromTheStandard) {
  EXPECT_EQ(G711_LinearToALaw(0), 0xD5);
  EXPECT_EQ(G711_LinearToALaw(-1), 0x55);
  EXPECT_EQ(G711_LinearToALaw(32767), 0xAA);
  EXPECT_EQ(G711_LinearToALaw(-32768), 0x2A);
  EXPECT_EQ(G711_LinearToMuLaw(0), 0xFF);
  EXPECT_EQ(G711_LinearToMuLaw(-1), 0x7F);
  EXPECT_EQ(G711_LinearToMuLaw(32767), 0x80);
  EXPECT_EQ(G711_LinearToMuLaw(-32768), 0x00);
  EXPECT_EQ(G711_ALawToLinear(0xD5), 8);
  EXPECT_EQ(G711_ALawToLinear(0x55), -8);
  EXPECT_EQ(G711_MuLawToLinear(0xFF), 0);
  EXPECT_EQ(G711_MuLawToLinear(0x7F), 0);
  EXPECT_EQ(G711_TopBit(0), -1);
  EXPECT_EQ(G711_TopBit(1), 0);
  EXPECT_EQ(G711_TopBit(0x80000000u), 31);
}

TEST(G711, ALawEveryInputLandsInItsQuantiserStep) {
  for (int x = -32768; x <= 32767; ++x) {
    const uint8_t code = G711_LinearToALaw(static_cast<int16_t>(x));
    const int mag = x >= 0 ? x : ~x;
    const int expected = ALawMagnitudeModel(mag);
    const int decoded = G711_ALawToLinear(code);
    ASSERT_EQ(x >= 0 ? expected : -expected, decoded) << x;
  }
}

TEST(G711, MuLawEncodesEveryInputToTheStandardsInterval) {
  const MuLawTable table;
  for (int x = -32768; x <= 32767; ++x) {
    // 16-bit samples carry the 14-bit scale in their top bits; the negative half mirrors the
    // positive one about -1/2 (so -1 is negative zero, 0x7F).
    const int magnitude = (x >= 0 ? x : ~x) >> 2;
    const int expected = (x >= 0 ? 0xFF : 0x7F) - table.Interval(magnitude);
    ASSERT_EQ(G711_LinearToMuLaw(static_cast<int16_t>(x)), expected) << x;
  }
}

TEST(G711, MuLawDecodesEveryCodeToTheStandardsOutputAndToSoxsValues) {
  const MuLawTable table;
  std::ifstream file(std::string(VYR_TEST_DATA_DIR) + "/mulaw_codes_decoded_by_sox.raw", std::ios::binary);
  uint8_t bytes[512];
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(bytes), sizeof(bytes))) << "fixture missing";
  for (int code = 0; code < 256; ++code) {
    const int n = (code >= 0x80 ? 0xFF : 0x7F) - code;
    const int expected = (code >= 0x80 ? 4 : -4) * table.output[n];
    const int16_t sox = static_cast<int16_t>(bytes[2 * code] | (bytes[2 * code + 1] << 8));
    EXPECT_EQ(G711_MuLawToLinear(static_cast<uint8_t>(code)), expected) << code;
    EXPECT_EQ(G711_MuLawToLinear(static_cast<uint8_t>(code)), sox) << code;
  }
}

TEST(G711, EveryCodeSurvivesDecodeThenEncode) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(G711_LinearToALaw(G711_ALawToLinear(static_cast<uint8_t>(c))), c) << c;
    const uint8_t mu = G711_LinearToMuLaw(G711_MuLawToLinear(static_cast<uint8_t>(c)));
    if (c == 0x7F) EXPECT_EQ(mu, 0xFF);  // negative zero decodes to 0, which encodes as +0
    else EXPECT_EQ(mu, c) << c;
  }
}

TEST(G711, BlockFunctionsRefuseNegativeCountsAndWriteNothing) {
  int16_t in[4] = {0, 1, -1, 1000};
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(G711_EncodeU(nullptr, in, static_cast<int16_t>(0x8000), out), -1);
  EXPECT_EQ(G711_EncodeA(nullptr, in, -1, out), -1);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(G711_EncodeU(nullptr, in, 4, out), 4);
  int16_t dec[4];
  int16_t type = 0;
  EXPECT_EQ(G711_DecodeU(nullptr, out, 4, dec, &type), 4);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(G711_DecodeA(nullptr, out, -5, dec, &type), -1);
}

TEST(LinearPcm, NetworkByteOrder) {
  int16_t in[2] = {0x1234, -2};
  uint8_t out[4];
  EXPECT_EQ(PCM16B_Encode(in, 2, out), 4);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x34);
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(out[3], 0xFE);
  int16_t back[3] = {};
  int16_t type;
  EXPECT_EQ(PCM16B_Decode(nullptr, out, 4, back, &type), 2);
  EXPECT_EQ(back[0], 0x1234);
  EXPECT_EQ(back[1], -2);
  const uint8_t five[5] = {0, 1, 0, 2, 9};
  EXPECT_EQ(PCM16B_Decode(nullptr, five, 5, back, &type), 2);
  EXPECT_EQ(PCM16B_Encode(in, 0, out), 0);
}

TEST(StereoPayload, SplitsIntoLeftThenRight) {
  uint8_t g711[6] = {'L', 'R', 'l', 'r', 'M', 'S'};
  ASSERT_TRUE(SplitStereoPayload(g711, 6, 1));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g711), 6), "LlMRrS");
  uint8_t l16[8] = {0xA0, 0xA1, 0xB0, 0xB1, 0xA2, 0xA3, 0xB2, 0xB3};
  ASSERT_TRUE(SplitStereoPayload(l16, 8, 2));
  const uint8_t expected[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3};
  EXPECT_EQ(0, memcmp(l16, expected, 8));
  // Longer than the working buffer: refused, nothing copied.
  std::vector<uint8_t> big(kMaxStereoPayloadBytes + 2, 7);
  EXPECT_FALSE(SplitStereoPayload(big.data(), static_cast<int32_t>(big.size()), 1));
  EXPECT_FALSE(SplitStereoPayload(big.data(), -1, 1));
}

}  // namespace
}  // namespace engine
