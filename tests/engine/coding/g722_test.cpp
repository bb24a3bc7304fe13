/*
 * Tests G.722 at two levels: the bare codec, which packs two 16 kHz samples into each byte, and
 * the ACMG722 wrapper, which adds buffering, timestamps and stereo. The bare tests measure the
 * error of a tone round trip and try silence, bit-rate modes and extreme input. The wrapper test
 * uses bare mono encoders as its reference, so the stereo payload can be checked byte by byte and
 * then split back into its channels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/coding/acm_generic_codec.h"
#include "engine/coding/g722.h"

namespace engine {
namespace {

// The two amplitudes add up to at most 10000, well inside the 16-bit range.
std::vector<int16_t> Tones(int n, double f1, double f2) {
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * f1 * i / 16000) +
                                3000 * std::sin(2 * M_PI * f2 * i / 16000));
  return s;
}

// Best signal-to-error ratio over small delays (the filter banks delay the signal).
double BestSnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int* delay) {
  double best = -100;
  for (int d = 0; d < 64; ++d) {
    double sig = 0, err = 0;
    // Skipping the first 4000 samples, 250 ms, keeps the codec's adaptation from the start out of
    // the ratio. The bound on i + d keeps the shifted read inside the output.
    for (size_t i = 4000; i + d < out.size(); ++i) {
      sig += double(ref[i]) * ref[i];
      const double e = double(out[i + d]) - ref[i];
      err += e * e;
    }
    // The floor of 1.0 avoids dividing by zero when the output matches exactly.
    const double snr = 10 * std::log10(sig / std::max(err, 1.0));
    if (snr > best) {
      best = snr;
      *delay = d;
    }
  }
  return best;
}

TEST(G722, RoundTripWithinTheCodecsError) {
  // G.722 codes the bands below and above 4 kHz separately. The first pair stays in the lower
  // band; 5500 Hz in the second exercises the upper one.
  for (auto [f1, f2] : {std::pair{440.0, 1800.0}, std::pair{700.0, 5500.0}}) {
    std::vector<int16_t> in = Tones(16000, f1, f2);
    G722State enc, dec;
    G722_Init(&enc);
    G722_Init(&dec);
    std::vector<uint8_t> bytes(8000);
    std::vector<int16_t> out(16000);
    // Fifty blocks of 320 samples share one encoder and one decoder state. Both adapt from block
    // to block, so blocks must be decoded in the order they were encoded.
    for (int k = 0; k < 50; ++k) {
      ASSERT_EQ(G722_Encode(&enc, in.data() + 320 * k, 320, bytes.data() + 160 * k), 160);
      int16_t type = 0;
      ASSERT_EQ(G722_Decode(&dec, bytes.data() + 160 * k, 160, out.data() + 320 * k, &type), 320);
      EXPECT_EQ(type, 1);
    }
    int delay = -1;
    const double snr = BestSnrDb(in, out, &delay);
    EXPECT_GT(snr, 20.0) << f1 << "+" << f2;
    EXPECT_EQ(delay, 22);  // the two 24-tap QMF banks together
  }
}

TEST(G722, SilenceAndModes) {
  G722State enc, dec;
  G722_Init(&enc);
  G722_Init(&dec);
  std::vector<int16_t> zeros(320, 0), out(320, 1);
  uint8_t bytes[160];
  ASSERT_EQ(G722_Encode(&enc, zeros.data(), 320, bytes), 160);
  int16_t type;
  ASSERT_EQ(G722_Decode(&dec, bytes, 160, out.data(), &type), 320);
  for (int16_t v : out) EXPECT_LE(std::abs(v), 8);  // ADPCM idle noise only
  G722State s;
  G722_InitState(&s, 56000, 2);
  EXPECT_EQ(s.bits_per_sample, 7);
  EXPECT_EQ(s.packed, 1);
  // Packing is requested in both calls but takes effect only for 7-bit codes; at 64000 each code
  // already fills a byte.
  G722_InitState(&s, 64000, 2);
  EXPECT_EQ(s.bits_per_sample, 8);
  EXPECT_EQ(s.packed, 0);
  // Full-scale square wave: saturation paths, no overflow.
  std::vector<int16_t> square(320);
  // The sign flips every 8 samples, giving a 1 kHz wave that jumps between the two 16-bit
  // extremes.
  for (int i = 0; i < 320; ++i) square[i] = (i / 8) % 2 ? 32767 : -32768;
  ASSERT_EQ(G722_Encode(&enc, square.data(), 320, bytes), 160);
  ASSERT_EQ(G722_Decode(&dec, bytes, 160, out.data(), &type), 320);
}

CodecInst G722Inst(int channels) {
  CodecInst c;
  // EXPECT is used because a gtest ASSERT returns without a value and so cannot stand in a
  // function that returns one.
  EXPECT_EQ(ACMCodecDB::Codec(channels == 1 ? ACMCodecDB::kG722 : ACMCodecDB::kG722_2ch, c), 0);
  return c;
}

TEST(G722Wrapper, EightKilohertzClockAndStereoNibbleLayout) {
  ACMG722 mono(ACMCodecDB::kG722);
  ACMEncoderParams p;
  p.codec = G722Inst(1);
  ASSERT_EQ(mono.InitEncoder(p, true), 0);
  std::vector<int16_t> left = Tones(320, 440, 3000), right = Tones(320, 900, 6000);
  ASSERT_EQ(mono.Add10MsData(32000, left.data(), 160, 1), 0);
  ASSERT_EQ(mono.Add10MsData(32320, left.data() + 160, 160, 1), 0);
  uint8_t payload[640];
  int16_t len;
  uint32_t ts;
  EncodingType type;
  ASSERT_EQ(mono.Encode(payload, &len, &ts, &type), 160);
  // The RTP clock for G.722 runs at 8 kHz although the audio is 16 kHz, so the first block's 32000
  // comes out halved.
  EXPECT_EQ(ts, 16000u);

  // Stereo: each channel's codes equal a mono encoder's, interleaved by nibbles.
  ACMG722 stereo(ACMCodecDB::kG722_2ch);
  p.codec = G722Inst(2);
  ASSERT_EQ(stereo.InitEncoder(p, true), 0);
  std::vector<int16_t> inter(640);
  for (int i = 0; i < 320; ++i) {
    inter[2 * i] = left[i];
    inter[2 * i + 1] = right[i];
  }
  ASSERT_EQ(stereo.Add10MsData(0, inter.data(), 160, 2), 0);
  ASSERT_EQ(stereo.Add10MsData(320, inter.data() + 320, 160, 2), 0);
  ASSERT_EQ(stereo.Encode(payload, &len, &ts, &type), 320);
  // The reference encoders start fresh, like the stereo one, because the codes depend on all
  // earlier input.
  G722State el, er;
  G722_Init(&el);
  G722_Init(&er);
  uint8_t lc[160], rc[160];
  G722_Encode(&el, left.data(), 320, lc);
  G722_Encode(&er, right.data(), 320, rc);
  for (int i = 0; i < 160; ++i) {
    ASSERT_EQ(payload[2 * i], (lc[i] & 0xF0) | (rc[i] >> 4)) << i;
    // The shift promotes to int, and the cast drops the left code's high nibble, which already
    // went into the byte before.
    ASSERT_EQ(payload[2 * i + 1], static_cast<uint8_t>((lc[i] << 4) | (rc[i] & 0x0F))) << i;
  }
  // The split works in place: 160 left bytes, then 160 right bytes.
  ASSERT_TRUE(stereo.SplitStereoPacket(payload, 320));
  EXPECT_EQ(0, memcmp(payload, lc, 160));
  EXPECT_EQ(0, memcmp(payload + 160, rc, 160));

  // The high nibbles A and B join into the left code 0xAB, the low nibbles C and D into the right
  // code 0xCD.
  uint8_t pair[2] = {0xAC, 0xBD};
  ASSERT_TRUE(stereo.SplitStereoPacket(pair, 2));
  EXPECT_EQ(pair[0], 0xAB);
  EXPECT_EQ(pair[1], 0xCD);
}

}  // namespace
}  // namespace engine
