// The codec interface: accepted sample and byte counts, mode set-up, the decoder's mode
// switch by payload size, and the jitter buffer's concealment notice.
#include <gtest/gtest.h>

#include <cstring>

#include "ilbc_test_support.h"

namespace engine {
namespace {

using ilbc_test::Decoder;
using ilbc_test::EncodeAll;
using ilbc_test::Encoder;
using ilbc_test::LoadSpeech;

// Drives the iLBC encoder and decoder through their calls and checks return codes, decoder state
// and samples. The tests share no state: handles are created inside each test, or inside the loop
// where a table of cases runs, and free themselves at scope end. Speech payloads for the decoder
// come from EncodeAll, so those tests rest on a working encoder. A refused call returns -1, which
// the tests pair with a prefilled buffer or a byte copy of the instance to show that nothing was
// touched.
TEST(IlbcInterface, EncodeAcceptsOneToThreeBlocks) {
  struct Case { int16_t mode; int16_t samples; int expected; };
  // A block is 160 samples and 38 bytes in 20 ms mode, 240 samples and 50 bytes in 30 ms mode. So
  // 480 samples are valid in both: 3 x 38 = 114 bytes or 2 x 50 = 100. Four blocks (640 or 960)
  // are already too many.
  const Case cases[] = {{20, 160, 38}, {20, 320, 76}, {20, 480, 114}, {20, 200, -1}, {20, 0, -1},
                        {20, 640, -1}, {20, -160, -1}, {30, 240, 50}, {30, 480, 100},
                        {30, 720, 150}, {30, 160, -1}, {30, 960, -1}};
  const std::vector<int16_t> speech = LoadSpeech();
  for (const Case& c : cases) {
    Encoder encoder(c.mode);
    // 80 words are 160 bytes, enough for the largest accepted result of 150.
    int16_t out[80];
    std::memset(out, 0x5A, sizeof(out));
    EXPECT_EQ(IlbcEncode(encoder.instance, speech.data() + 8000, c.samples, out), c.expected)
        << c.mode << " ms, " << c.samples << " samples";
    if (c.expected < 0) {
      for (int16_t w : out) ASSERT_EQ(uint16_t(w), 0x5A5A);  // nothing written
    }
  }
}

TEST(IlbcInterface, InitAcceptsOnlyTwentyAndThirty) {
  struct Case { int16_t mode; int expected; };
  const Case cases[] = {{20, 0}, {30, 0}, {0, -1}, {25, -1}, {40, -1}, {-20, -1}, {60, -1}};
  for (const Case& c : cases) {
    Encoder encoder(20);
    Decoder decoder(20);
    // Copied before the init call, so a refused mode can be shown to leave all bytes of both
    // instances as they were.
    IlbcEncoderInstance encoder_before = *encoder.instance;
    IlbcDecoderInstance decoder_before = *decoder.instance;
    EXPECT_EQ(IlbcEncoderInit(encoder.instance, c.mode), c.expected) << c.mode;
    EXPECT_EQ(IlbcDecoderInit(decoder.instance, c.mode), c.expected) << c.mode;
    if (c.expected < 0) {
      EXPECT_EQ(std::memcmp(&encoder_before, encoder.instance, sizeof(encoder_before)), 0);
      EXPECT_EQ(std::memcmp(&decoder_before, decoder.instance, sizeof(decoder_before)), 0);
    } else {
      EXPECT_EQ(IlbcDecoderMode(decoder.instance), c.mode);
    }
  }
}

TEST(IlbcInterface, InitDefaultIsThirtyMsWithEnhancer) {
  // Starts at 20 ms so that the 30 read back can only come from the default init.
  Decoder decoder(20);
  EXPECT_EQ(IlbcDecoderInitDefault(decoder.instance), 0);
  EXPECT_EQ(IlbcDecoderMode(decoder.instance), 30);
  EXPECT_EQ(decoder.instance->enhancer_on, 1);
}

TEST(IlbcInterface, DecoderSwitchesModeByPayloadSizeAndResetsHistory) {
  const std::vector<int16_t> speech = LoadSpeech();
  const auto frames20 = EncodeAll(20, speech);
  const auto frames30 = EncodeAll(30, speech);
  int16_t payload[75];
  // Packs 30 ms frames 20 and 21 back to back, at bytes 0 and 50, into an int16_t array because
  // the decoder takes its payload as words.
  for (int i = 0; i < 2; ++i) std::memcpy(reinterpret_cast<uint8_t*>(payload) + 50 * i, frames30[20 + i].data(), 50);

  Decoder switching(20);
  int16_t out[720], type = 0;
  // Ten 20 ms frames fill the decoder's memories, so anything left over after the switch would
  // show up in the comparison with the fresh decoder.
  for (int f = 0; f < 10; ++f)
    IlbcDecode(switching.instance, reinterpret_cast<const int16_t*>(frames20[f].data()), 38, out, &type);
  // 100 is no multiple of 38 but is two 50-byte frames, hence 2 x 240 = 480 samples.
  ASSERT_EQ(IlbcDecode(switching.instance, payload, 100, out, &type), 480);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(IlbcDecoderMode(switching.instance), 30);

  // The switched decoder must sound exactly like a fresh 30 ms decoder.
  Decoder fresh(30);
  int16_t expected[720];
  ASSERT_EQ(IlbcDecode(fresh.instance, payload, 100, expected, &type), 480);
  EXPECT_EQ(std::memcmp(out, expected, sizeof(int16_t) * 480), 0);

  // And back: 38 bytes on a 30 ms decoder.
  ASSERT_EQ(IlbcDecode(switching.instance, reinterpret_cast<const int16_t*>(frames20[11].data()), 38, out, &type), 160);
  EXPECT_EQ(IlbcDecoderMode(switching.instance), 20);
}

TEST(IlbcInterface, PayloadOfNeitherModeIsRefusedAndChangesNothing) {
  // 88 is one frame of each mode (38 + 50), which may not be mixed; 152 and 200 are four frames of
  // one mode, one above the limit.
  const int16_t sizes[] = {0, 1, 37, 39, 60, 88, 152, 200, -38};
  for (int16_t size : sizes) {
    Decoder decoder(20);
    IlbcDecoderInstance before = *decoder.instance;
    int16_t payload[128] = {};
    int16_t out[720];
    std::memset(out, 0x33, sizeof(out));
    int16_t type = 9;
    EXPECT_EQ(IlbcDecode(decoder.instance, payload, size, out, &type), -1) << size;
    EXPECT_EQ(std::memcmp(&before, decoder.instance, sizeof(before)), 0) << size;
    EXPECT_EQ(uint16_t(out[0]), 0x3333);
  }
}

TEST(IlbcInterface, ConcealmentNoticeProducesNothingAndBlendsTheNextFrame) {
  const std::vector<int16_t> speech = LoadSpeech();
  const auto frames = EncodeAll(20, speech);
  Decoder decoder(20);
  int16_t out[160], type;
  for (int f = 0; f < 40; ++f)
    IlbcDecode(decoder.instance, reinterpret_cast<const int16_t*>(frames[f].data()), 38, out, &type);
  int16_t untouched[160];
  std::memset(untouched, 0x11, sizeof(untouched));
  EXPECT_EQ(IlbcMarkNetEqConcealment(decoder.instance, untouched, 1), 0);
  for (int16_t s : untouched) ASSERT_EQ(uint16_t(s), 0x1111);
  // State 2 marks the concealment and has to last until the next decoded frame, which sets it to 0
  // below.
  EXPECT_EQ(decoder.instance->previous_enhancer_state, 2);
  for (int i = 0; i < kIlbcEnhancerHistory; ++i) ASSERT_EQ(decoder.instance->enhancer_history[i], 0);

  // The next frame's leading stretch is the backward prediction, not silence, and the
  // memories restart from it.
  ASSERT_EQ(IlbcDecode(decoder.instance, reinterpret_cast<const int16_t*>(frames[41].data()), 38, out, &type), 160);
  EXPECT_EQ(decoder.instance->previous_enhancer_state, 0);
  int16_t peak = 0;
  // 40 samples are 5 ms at 8 kHz. The history was just zeroed, so a blend from it alone would
  // leave this stretch silent.
  for (int i = 0; i < 40; ++i) peak = std::max<int16_t>(peak, int16_t(std::abs(out[i])));
  EXPECT_GT(peak, 0);
}

}  // namespace
}  // namespace engine
