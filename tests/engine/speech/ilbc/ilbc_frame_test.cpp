// Frame format: every field survives packing, each field lands on the bits the wire format
// gives it, and frames with a damaged header are concealed rather than decoded.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "ilbc_test_support.h"

namespace engine {
namespace {

using ilbc_test::Decoder;
using ilbc_test::EncodeAll;
using ilbc_test::LoadSpeech;

// Draws fields over their full width on the wire and leaves entries the mode does not use at zero.
// This includes values that a decoder would conceal, such as start sub-block 0.
IlbcFrameParams RandomParams(int16_t mode, std::mt19937& rng) {
  auto pick = [&](int high) { return int16_t(std::uniform_int_distribution<int>(0, high)(rng)); };
  IlbcFrameParams p{};
  const int sets = mode == 20 ? 1 : 2;
  for (int s = 0; s < sets; ++s) {
    // An LSF set is three indices of 6, 7 and 7 bits; a 30 ms frame carries two sets.
    p.lsf[3 * s] = pick(63);
    p.lsf[3 * s + 1] = pick(127);
    p.lsf[3 * s + 2] = pick(127);
  }
  const int entries = mode == 20 ? 9 : 15;
  for (int i = 0; i < entries; ++i) {
    // Entries come in groups of three stages, whose gains take 5, 4 and 3 bits: 9 entries make
    // three groups, 15 make five.
    int stage = i % 3;
    p.gain[i] = pick(stage == 0 ? 31 : (stage == 1 ? 15 : 7));
    if (i < 3) p.codebook[i] = pick(127);
    else if (i == 4 || i == 5) p.codebook[i] = pick(127);  // already narrowed to 7 bits
    else p.codebook[i] = pick(255);
  }
  p.max_amplitude = pick(63);
  p.state_first = pick(1);
  const int state_length = mode == 20 ? 57 : 58;
  for (int i = 0; i < state_length; ++i) p.state[i] = pick(7);
  p.start_sub_block = pick(mode == 20 ? 3 : 7);
  return p;
}

TEST(IlbcFrame, PackThenUnpackReproducesEveryField) {
  std::mt19937 rng(7);
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    for (int trial = 0; trial < 200; ++trial) {
      IlbcFrameParams in = RandomParams(mode, rng);
      uint8_t frame[50];
      IlbcPackFrame(in, mode, frame);
      IlbcFrameParams out;
      // Unpacking must succeed even for start sub-block 0, so a range check cannot sit behind this
      // return value. The memcmp below spans the whole struct, so unused entries must come back as
      // zero too.
      EXPECT_EQ(IlbcUnpackFrame(frame, &out, mode), 0);
      ASSERT_EQ(std::memcmp(&in, &out, sizeof(in)), 0) << "mode " << mode << " trial " << trial;
    }
  }
}

// The standard's bit order, written out independently of the packer: each entry puts bits
// hi..lo of one field next in the frame, most significant bit first. 'T' stands for that bit
// range of every start-state sample in turn.
struct WireBits { char field; int index; int hi, lo; };

// Fields are split by bit importance into runs of 48, 64 and 192 bits, 304 in all or 38 bytes.
// Codebook entry 0 sends bits 6..1 in the first run and bit 0 in the third.
const WireBits kWire20[] = {
    {'L', 0, 5, 0}, {'L', 1, 6, 0}, {'L', 2, 6, 0},
    {'S', 0, 1, 0}, {'F', 0, 0, 0}, {'A', 0, 5, 0},
    {'C', 0, 6, 1}, {'G', 0, 4, 3}, {'G', 1, 3, 3}, {'C', 3, 7, 1}, {'G', 3, 4, 4}, {'G', 4, 3, 3},
    {'G', 6, 4, 4},
    {'T', 0, 2, 2},
    {'G', 1, 2, 2}, {'G', 3, 3, 2}, {'G', 4, 2, 2}, {'G', 6, 3, 3}, {'G', 7, 3, 2},
    {'T', 0, 1, 0},
    {'C', 0, 0, 0}, {'C', 1, 6, 0}, {'C', 2, 6, 0}, {'G', 0, 2, 0}, {'G', 1, 1, 0}, {'G', 2, 2, 0},
    {'C', 3, 0, 0}, {'C', 4, 6, 0}, {'C', 5, 6, 0}, {'C', 6, 7, 0}, {'C', 7, 7, 0}, {'C', 8, 7, 0},
    {'G', 3, 1, 0}, {'G', 4, 1, 0}, {'G', 5, 2, 0}, {'G', 6, 2, 0}, {'G', 7, 1, 0}, {'G', 8, 2, 0},
    {'E', 0, 0, 0},
};

// The runs here are 64, 96 and 240 bits, 400 in all or 50 bytes. Codebook entry 0 is cut in three:
// bits 6..3, 2..1 and 0.
const WireBits kWire30[] = {
    {'L', 0, 5, 0}, {'L', 1, 6, 0}, {'L', 2, 6, 0}, {'L', 3, 5, 0}, {'L', 4, 6, 0}, {'L', 5, 6, 0},
    {'S', 0, 2, 0}, {'F', 0, 0, 0}, {'A', 0, 5, 0},
    {'C', 0, 6, 3}, {'G', 0, 4, 4}, {'G', 1, 3, 3}, {'C', 3, 7, 2}, {'G', 3, 4, 4}, {'G', 4, 3, 3},
    {'T', 0, 2, 2},
    {'C', 0, 2, 1}, {'G', 0, 3, 3}, {'G', 1, 2, 2}, {'C', 3, 1, 1}, {'C', 6, 7, 1}, {'C', 9, 7, 1},
    {'C', 12, 7, 1}, {'G', 3, 3, 2}, {'G', 4, 2, 1}, {'G', 6, 4, 3}, {'G', 7, 3, 2}, {'G', 9, 4, 4},
    {'G', 10, 3, 3}, {'G', 12, 4, 4}, {'G', 13, 3, 3},
    {'T', 0, 1, 0},
    {'C', 0, 0, 0}, {'C', 1, 6, 0}, {'C', 2, 6, 0}, {'G', 0, 2, 0}, {'G', 1, 1, 0}, {'G', 2, 2, 0},
    {'C', 3, 0, 0}, {'C', 4, 6, 0}, {'C', 5, 6, 0}, {'C', 6, 0, 0}, {'C', 7, 7, 0}, {'C', 8, 7, 0},
    {'C', 9, 0, 0}, {'C', 10, 7, 0}, {'C', 11, 7, 0}, {'C', 12, 0, 0}, {'C', 13, 7, 0}, {'C', 14, 7, 0},
    {'G', 3, 1, 0}, {'G', 4, 0, 0}, {'G', 5, 2, 0}, {'G', 6, 2, 0}, {'G', 7, 1, 0}, {'G', 8, 2, 0},
    {'G', 9, 3, 0}, {'G', 10, 2, 0}, {'G', 11, 2, 0}, {'G', 12, 3, 0}, {'G', 13, 2, 0}, {'G', 14, 2, 0},
    {'E', 0, 0, 0},
};

std::vector<uint8_t> WriteStandardFrame(const IlbcFrameParams& p, int16_t mode) {
  // Must start zeroed, because put only ever sets bits.
  std::vector<uint8_t> frame(mode == 20 ? 38 : 50, 0);
  size_t bit = 0;
  // Position n lands in byte n / 8 under the mask 0x80 >> (n % 8), so position 20 is 0x08 of byte
  // 2. The position runs on across calls, which makes the row order matter.
  auto put = [&](int value, int hi, int lo) {
    for (int b = hi; b >= lo; --b, ++bit)
      if ((value >> b) & 1) frame[bit / 8] |= uint8_t(0x80 >> (bit % 8));
  };
  const int state_length = mode == 20 ? 57 : 58;
  for (const WireBits& w : mode == 20 ? std::span<const WireBits>(kWire20) : std::span<const WireBits>(kWire30)) {
    switch (w.field) {
      case 'L': put(p.lsf[w.index], w.hi, w.lo); break;
      case 'S': put(p.start_sub_block, w.hi, w.lo); break;
      case 'F': put(p.state_first, w.hi, w.lo); break;
      case 'A': put(p.max_amplitude, w.hi, w.lo); break;
      case 'C': put(p.codebook[w.index], w.hi, w.lo); break;
      case 'G': put(p.gain[w.index], w.hi, w.lo); break;
      // One row covers all samples before the next row starts, so bit 2 of the whole state
      // precedes its bits 1..0.
      case 'T': for (int i = 0; i < state_length; ++i) put(p.state[i], w.hi, w.lo); break;
      // The closing bit is 0 in a good frame; the damage test below sets it to force concealment.
      case 'E': put(0, 0, 0); break;
    }
  }
  EXPECT_EQ(bit, frame.size() * 8) << "the standard's list covers the whole frame";
  return frame;
}

TEST(IlbcFrame, PackedFramesAreTheStandardsBitsByteForByte) {
  std::mt19937 rng(11);
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    for (int trial = 0; trial < 100; ++trial) {
      IlbcFrameParams params = RandomParams(mode, rng);
      // Replaces the random value with one from the valid range, 1..3 for 20 ms or 1..5 for 30 ms,
      // stepping through it trial by trial.
      params.start_sub_block = int16_t(1 + trial % (mode == 20 ? 3 : 5));
      uint8_t frame[50];
      IlbcPackFrame(params, mode, frame);
      const std::vector<uint8_t> expected = WriteStandardFrame(params, mode);
      ASSERT_EQ(std::vector<uint8_t>(frame, frame + expected.size()), expected)
          << "mode " << mode << " trial " << trial;
    }
  }
}

TEST(IlbcFrame, EncoderWritesTheStandardFrameSizes) {
  // 160 samples -> 38 bytes (15.2 kbit/s), 240 -> 50 bytes (13.33 kbit/s); the encoded
  // LSF indices stay inside their splits.
  const std::vector<int16_t> speech = LoadSpeech();
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    const auto frames = EncodeAll(mode, speech);
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) {
      ASSERT_EQ(f.size(), mode == 20 ? 38u : 50u);
      IlbcFrameParams params;
      ASSERT_EQ(IlbcUnpackFrame(f.data(), &params, mode), 0);
      // The decoder conceals frames outside these limits, so an encoder that left them would lose
      // its own frames.
      EXPECT_GE(params.start_sub_block, 1);
      EXPECT_LE(params.start_sub_block, mode == 20 ? 3 : 5);
    }
  }
}

TEST(IlbcFrame, NarrowedCodebookEntriesTravelInSevenBits) {
  struct Case { int16_t wide, narrow; };
  // The cases sit in three runs that together fill 0..127: 0..43 stay as they are, 108..171 drop
  // by 64 (150 becomes 86) and 236..255 drop by 128 (236 becomes 108).
  const Case cases[] = {{0, 0}, {43, 43}, {108, 44}, {150, 86}, {171, 107},
                        {236, 108}, {240, 112}, {255, 127}};
  for (const Case& c : cases) {
    int16_t codebook[15] = {};
    codebook[4] = c.wide;
    codebook[5] = c.wide;
    IlbcCompactIndices(codebook);
    EXPECT_EQ(codebook[4], c.narrow) << c.wide;
    EXPECT_EQ(codebook[5], c.narrow) << c.wide;
    IlbcExpandIndices(codebook);
    EXPECT_EQ(codebook[4], c.wide) << c.narrow;
    // If entry 3 were narrowed like its neighbours, 150 would turn into 86.
    codebook[3] = 150;  // other entries are never touched
    IlbcCompactIndices(codebook);
    EXPECT_EQ(codebook[3], 150);
  }
}

TEST(IlbcFrame, FieldsLandOnTheirWireBits) {
  struct Case {
    const char* name;
    int16_t mode;
    void (*set)(IlbcFrameParams*);
    int byte;
    uint8_t value;
  };
  // The expected bytes follow from bit positions. In a 20 ms frame the LSF indices fill bits
  // 0..19, so the start sub-block is bits 20 and 21, or 0x0C of byte 2. Gain 8 ends one bit before
  // the end of the frame, so 7 gives 0x0E. At 30 ms the start sub-block begins at bit 40, and 5
  // (101) gives 0xA0.
  const Case cases[] = {
      {"20 ms LSF 0", 20, [](IlbcFrameParams* p) { p->lsf[0] = 63; }, 0, 0xFC},
      {"20 ms LSF 2 low bit", 20, [](IlbcFrameParams* p) { p->lsf[2] = 1; }, 2, 0x10},
      {"20 ms start sub-block", 20, [](IlbcFrameParams* p) { p->start_sub_block = 3; }, 2, 0x0C},
      {"20 ms state first", 20, [](IlbcFrameParams* p) { p->state_first = 1; }, 2, 0x02},
      {"20 ms amplitude high bit", 20, [](IlbcFrameParams* p) { p->max_amplitude = 32; }, 2, 0x01},
      {"20 ms sample 0 bit 2", 20, [](IlbcFrameParams* p) { p->state[0] = 4; }, 6, 0x80},
      {"20 ms sample 0 bits 1..0", 20, [](IlbcFrameParams* p) { p->state[0] = 3; }, 14, 0xC0},
      {"20 ms gain 8 last", 20, [](IlbcFrameParams* p) { p->gain[8] = 7; }, 37, 0x0E},
      {"30 ms start sub-block", 30, [](IlbcFrameParams* p) { p->start_sub_block = 5; }, 5, 0xA0},
      {"30 ms gain 14 last", 30, [](IlbcFrameParams* p) { p->gain[14] = 7; }, 49, 0x0E},
  };
  for (const Case& c : cases) {
    // All other fields are zero, so a bit written to the wrong place shows up as an unexpected
    // nonzero byte.
    IlbcFrameParams params{};
    c.set(&params);
    uint8_t frame[50];
    IlbcPackFrame(params, c.mode, frame);
    const int bytes = c.mode == 20 ? 38 : 50;
    for (int i = 0; i < bytes; ++i)
      EXPECT_EQ(frame[i], i == c.byte ? c.value : 0) << c.name << " byte " << i;
  }
}

TEST(IlbcFrame, ThirtyMsStateBitsFollowTheFirstClass) {
  // Class 1 of a 30 ms frame is 64 bits: bit 2 of sample 0 is the first bit of byte 8.
  IlbcFrameParams params{};
  params.state[0] = 4;
  // The last of the 58 samples: 64 + 57 = 121 is bit 1, counted from the top, of byte 15.
  params.state[57] = 4;
  uint8_t frame[50];
  IlbcPackFrame(params, 30, frame);
  EXPECT_EQ(frame[8], 0x80);
  EXPECT_EQ(frame[15], 0x40);  // sample 57's bit 2 is bit 121
}

// Two decoders take the same 30 good frames so that their states agree. One then gets the damaged
// frame while the other is told to conceal, and equal samples show that nothing from the damaged
// frame reached the output.
TEST(IlbcFrame, DamagedHeadersAreConcealedNotDecoded) {
  const std::vector<int16_t> speech = LoadSpeech();
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    const auto frames = EncodeAll(mode, speech);
    const size_t bytes = mode == 20 ? 38 : 50;
    struct Case { const char* name; void (*damage)(uint8_t*, size_t, int16_t); };
    // An all-zero frame has its closing bit clear, but its start sub-block reads 0, which is out
    // of range. The third case writes 0 or 6, just outside 1..3 and 1..5.
    const Case cases[] = {
        {"all zero", [](uint8_t* f, size_t n, int16_t) { std::memset(f, 0, n); }},
        {"last bit set", [](uint8_t* f, size_t n, int16_t) { f[n - 1] |= 1; }},
        {"start sub-block out of range", [](uint8_t* f, size_t, int16_t m) {
           if (m == 20) f[2] &= 0xF3;                          // start sub-block 0
           else f[5] = uint8_t((f[5] & 0x1F) | 0xC0);          // start sub-block 6
         }},
    };
    for (const Case& c : cases) {
      Decoder damaged(mode), concealed(mode);
      int16_t a[240], b[240], type;
      for (size_t f = 0; f < 30; ++f) {
        IlbcDecode(damaged.instance, reinterpret_cast<const int16_t*>(frames[f].data()), int16_t(bytes), a, &type);
        IlbcDecode(concealed.instance, reinterpret_cast<const int16_t*>(frames[f].data()), int16_t(bytes), b, &type);
      }
      std::vector<uint8_t> bad = frames[30];
      c.damage(bad.data(), bytes, mode);
      // Two-byte aligned copy: the interface takes 16-bit words.
      int16_t words[25];
      std::memcpy(words, bad.data(), bytes);
      // A damaged frame still has to yield a full block of samples, not an error code.
      ASSERT_EQ(IlbcDecode(damaged.instance, words, int16_t(bytes), a, &type), mode == 20 ? 160 : 240);
      ASSERT_EQ(IlbcDecodePlc(concealed.instance, b), mode == 20 ? 160 : 240);
      EXPECT_EQ(std::memcmp(a, b, sizeof(int16_t) * (mode == 20 ? 160 : 240)), 0) << c.name << " mode " << mode;
    }
  }
}

}  // namespace
}  // namespace engine
