/*
 * Drives the comfort noise code from both ends: an encoder turns PCM blocks into SID frames of one
 * level byte plus one byte per coefficient, and a decoder turns those frames back into noise. All
 * progress lives in caller-owned state structs, which must be initialised before use; failures
 * return -1 and leave a reason in the state. The tests cover limits, exact SID bytes, SID timing,
 * the loudness of the result and the coefficient conversion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/coding/cng.h"
#include "engine/dsp/random.h"

namespace engine {
namespace {

TEST(ComfortNoise, EncoderLimits) {
  CngEncoderState e;
  EXPECT_EQ(CNG_InitEnc(&e, 8000, 100, 0), -1);
  EXPECT_EQ(e.error, kCngErrOrder);
  EXPECT_EQ(CNG_InitEnc(&e, 8000, 100, 13), -1);
  EXPECT_EQ(e.error, kCngErrOrder);
  CngEncoderState uninit;
  // The array really holds 641 samples, one past the accepted block length, so the oversize call
  // has valid memory behind it.
  int16_t zeros[641] = {};
  uint8_t sid[16];
  int16_t len;
  EXPECT_EQ(CNG_Encode(&uninit, zeros, 80, sid, &len, true), -1);
  EXPECT_EQ(uninit.error, kCngErrEncoderNotInit);
  ASSERT_EQ(CNG_InitEnc(&e, 8000, 100, 8), 0);
  EXPECT_EQ(CNG_Encode(&e, zeros, 641, sid, &len, true), -1);
  EXPECT_EQ(e.error, kCngErrTooManySamples);
}

TEST(ComfortNoise, SilenceGivesTheLowestIndexAndNeutralCoefficients) {
  CngEncoderState e;
  ASSERT_EQ(CNG_InitEnc(&e, 8000, 100, 8), 0);
  int16_t zeros[80] = {};
  uint8_t sid[16];
  int16_t len;
  ASSERT_EQ(CNG_Encode(&e, zeros, 80, sid, &len, true), 9);
  EXPECT_EQ(len, 9);
  EXPECT_EQ(sid[0], 94);
  // At order 8 the coefficients are stored with an offset of 127, so 127 stands for zero; at order
  // 12 zero is simply 0.
  for (int i = 1; i < 9; ++i) EXPECT_EQ(sid[i], 127);
  // Order 12 writes plain signed bytes.
  ASSERT_EQ(CNG_InitEnc(&e, 8000, 100, 12), 0);
  ASSERT_EQ(CNG_Encode(&e, zeros, 80, sid, &len, true), 13);
  for (int i = 1; i < 13; ++i) EXPECT_EQ(sid[i], 0);
}

TEST(ComfortNoise, SidEveryHundredMilliseconds) {
  CngEncoderState e;
  ASSERT_EQ(CNG_InitEnc(&e, 8000, 100, 8), 0);
  int16_t block[80];
  uint32_t seed = 1;
  std::vector<int> sid_calls;
  // A block of 80 samples at 8000 Hz lasts 10 ms, so a 100 ms interval spans ten calls. Call 0 is
  // forced; calls 10 and 20 must come from the encoder's own timing, and the others return 0.
  for (int call = 0; call < 30; ++call) {
    for (int16_t& v : block) v = static_cast<int16_t>(RandN(&seed) >> 3);
    uint8_t sid[16];
    int16_t len;
    int r = CNG_Encode(&e, block, 80, sid, &len, call == 0);
    ASSERT_GE(r, 0);
    if (r > 0) sid_calls.push_back(call);
  }
  ASSERT_EQ(sid_calls.size(), 3u);
  EXPECT_EQ(sid_calls[0], 0);
  EXPECT_EQ(sid_calls[1], 10);
  EXPECT_EQ(sid_calls[2], 20);
}

TEST(ComfortNoise, DecoderChecksItsInput) {
  CngDecoderState d;
  uint8_t sid[20] = {94};
  EXPECT_EQ(CNG_UpdateSid(&d, sid, 1), -1);  // not initialised
  EXPECT_EQ(CNG_GetErrorCodeDec(&d), kCngErrDecoderNotInit);
  ASSERT_EQ(CNG_InitDec(&d), 0);
  EXPECT_EQ(CNG_UpdateSid(&d, sid, 0), -1);  // an empty SID is refused
  ASSERT_EQ(CNG_UpdateSid(&d, sid, 1), 0);
  // UpdateSid clamps the level inside the caller's buffer: 94 goes in and 93 is left for the calls
  // below.
  EXPECT_EQ(sid[0], 93);
  ASSERT_EQ(CNG_UpdateSid(&d, sid, 13), 0);
  EXPECT_EQ(d.order, 12);
  // Twenty bytes would mean order 19, but the order is capped at 12.
  ASSERT_EQ(CNG_UpdateSid(&d, sid, 20), 0);
  EXPECT_EQ(d.order, 12);
  int16_t out[641];
  EXPECT_EQ(CNG_Generate(&d, out, 641, true), -1);
  EXPECT_EQ(CNG_GetErrorCodeDec(&d), kCngErrTooManySamples);
}

double Rms(const int16_t* x, int n) {
  double e = 0;
  // The sum is kept in double because two full-scale squares already exceed a 32-bit int.
  for (int i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return std::sqrt(e / n);
}

TEST(ComfortNoise, GeneratedNoiseFollowsTheSidLevel) {
  // Louder input noise must give louder comfort noise, roughly in proportion.
  double rms_out[2];
  // Shifting the same random sequence by 2 instead of 6 makes it about 16 times larger; the final
  // check asks only for more than 4 times.
  const int shifts[2] = {6, 2};
  for (int t = 0; t < 2; ++t) {
    CngEncoderState e;
    CngDecoderState d;
    ASSERT_EQ(CNG_InitEnc(&e, 8000, 100, 8), 0);
    ASSERT_EQ(CNG_InitDec(&d), 0);
    uint32_t seed = 5;
    int16_t in[80];
    uint8_t sid[16];
    int16_t len;
    for (int16_t& v : in) v = static_cast<int16_t>(RandN(&seed) >> shifts[t]);
    ASSERT_EQ(CNG_Encode(&e, in, 80, sid, &len, true), 9);
    ASSERT_EQ(CNG_UpdateSid(&d, sid, len), 0);
    std::vector<int16_t> out(800);
    for (int k = 0; k < 10; ++k) ASSERT_EQ(CNG_Generate(&d, out.data() + 80 * k, 80, k == 0), 0);
    // Only the last 400 samples are measured, which keeps the start of the noise out of the level.
    rms_out[t] = Rms(out.data() + 400, 400);
  }
  EXPECT_GT(rms_out[0], 0.0);
  EXPECT_GT(rms_out[1], 4 * rms_out[0]);
}

TEST(ComfortNoise, ReflectionToPolynomial) {
  // 16384 is 0.5 in Q15. The polynomial is in Q12, so its leading 1.0 is 4096 and 0.5 is 2048; the
  // zero second coefficient changes nothing.
  int16_t k[2] = {16384, 0};
  int16_t a[3];
  CNG_ReflToPoly(k, 2, a);
  EXPECT_EQ(a[0], 4096);
  EXPECT_EQ(a[1], 2048);
  EXPECT_EQ(a[2], 0);
}

}  // namespace
}  // namespace engine
