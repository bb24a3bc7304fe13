// Q12 FIR and all-pole filters and the decimating FIR: rounding, saturation, use of the
// history before the first sample, and refusal of arguments that would read out of bounds.
#include <gtest/gtest.h>

#include <vector>

#include "engine/dsp/filters.h"

namespace engine {
namespace {

// Tables of small cases drive each filter, with coefficients in Q12, where 4096 is 1.0. The FIR
// and the plain all-pole filter find their history in memory just before the pointer they are
// given, so the tests lay out history and samples in one buffer. The all-pole variant with a low
// part keeps its state in two separate arrays instead. The decimating FIR reports bad arguments by
// its return value.
TEST(Filters, MovingAverageQ12) {
  struct Case {
    const char* name;
    std::vector<int16_t> coef;
    std::vector<int16_t> input;  // history (taps-1 samples) then the filtered samples
    std::vector<int16_t> expected;
  };
  // Half a unit, 2048, is added before the shift by 12: -3 * 2048 + 2048 = -4096 gives -1. In the
  // last row 2 * 32767 + 2 * 32767 clamps to 32767, then 8192 * (32767 - 32768) = -8192 is -2
  // exactly.
  const Case cases[] = {
      {"identity", {4096, 0}, {9, 1, -2, 3}, {1, -2, 3}},
      {"two-tap average uses history", {2048, 2048}, {10, 20, 30}, {15, 25}},
      {"rounding half up", {2048}, {1, 3, -1, -3}, {1, 2, 0, -1}},
      {"saturates, then floors", {8192, 8192}, {32767, 32767, -32768}, {32767, -2}},
  };
  for (const Case& c : cases) {
    // The first output needs taps - 1 earlier samples, so filtering starts that far into the
    // input.
    const size_t history = c.coef.size() - 1;
    std::vector<int16_t> out(c.expected.size());
    FilterMaQ12(c.input.data() + history, out.data(), c.coef.data(), c.coef.size(), out.size());
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(Filters, AllPoleQ12) {
  struct Case {
    const char* name;
    std::vector<int16_t> coef;
    std::vector<int16_t> state;  // past outputs, oldest first
    std::vector<int16_t> input;
    std::vector<int16_t> expected;
  };
  // Feedback coefficients are subtracted, so -2048 adds half of the previous output. In the last
  // row 10000 + 30000 clamps to 32767, and the clamped value is what feeds back, giving 32767
  // again.
  const Case cases[] = {
      {"identity", {4096}, {}, {5, -6}, {5, -6}},
      {"one pole at one half", {4096, -2048}, {0}, {1000, 0, 0, 0}, {1000, 500, 250, 125}},
      {"state feeds back", {4096, -4096}, {7}, {0, 1}, {7, 8}},
      {"saturates", {4096, -4096}, {30000}, {10000, 0}, {32767, 32767}},
  };
  for (const Case& c : cases) {
    // The state sits directly before the output, where the filter reads its past outputs.
    std::vector<int16_t> buffer(c.state);
    buffer.resize(c.state.size() + c.input.size());
    FilterArQ12(c.input.data(), buffer.data() + c.state.size(), c.coef.data(), c.coef.size(), c.input.size());
    std::vector<int16_t> out(buffer.begin() + long(c.state.size()), buffer.end());
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // In place: the input buffer may be the output buffer.
  int16_t in_place[] = {0, 1000, 0, 0};
  const int16_t pole[] = {4096, -2048};
  // Element 0 is the zero history; the pulse then decays 1000, 500, 250.
  FilterArQ12(in_place + 1, in_place + 1, pole, 2, 3);
  EXPECT_EQ(in_place[3], 250);
}

TEST(Filters, AllPoleWithLowPartKeepsTheFraction) {
  struct Case {
    const char* name;
    std::vector<int16_t> coef;
    std::vector<int16_t> input;
    std::vector<int16_t> expected;
  };
  // In the third row the exact values are 100, 98.99, 98.01, 97.03, 96.06. Feeding back the
  // floored outputs instead would give 98, 97, 96, 95 after the first.
  const Case cases[] = {
      {"identity", {4096}, {5, -6}, {5, -6}},
      // y = x + 0.5 y[-1]: the fractions 0.5, 0.25 ... keep feeding back instead of rounding away.
      {"one pole at one half", {4096, -2048}, {3, 0, 0, 0}, {3, 1, 0, 0}},
      {"output floors, fraction carried", {4096, -4055}, {100, 0, 0, 0, 0}, {100, 98, 98, 97, 96}},
      {"saturates", {4096, -4096}, {30000, 30000}, {30000, 32767}},
  };
  for (const Case& c : cases) {
    // A lone coefficient needs no state, but the vectors still get one element so that data()
    // points at something.
    std::vector<int16_t> high(c.coef.size() - 1 + (c.coef.size() == 1), 0);
    std::vector<int16_t> low(high.size(), 0);
    std::vector<int16_t> out(c.input.size());
    FilterArQ12WithLowPart(c.input.data(), out.data(), out.size(), c.coef.data(), c.coef.size(),
                           high.data(), low.data());
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // The state carries over between calls exactly as within one call.
  const int16_t coef[] = {4096, -5000, 2000};
  const int16_t in[] = {1000, -300, 20, 0, 0, 7};
  int16_t high1[2] = {}, low1[2] = {}, high2[2] = {}, low2[2] = {};
  int16_t whole[6], split[6];
  FilterArQ12WithLowPart(in, whole, 6, coef, 3, high1, low1);
  // Two samples, then four, through the same state arrays; both the high and the low parts must
  // survive the break.
  FilterArQ12WithLowPart(in, split, 2, coef, 3, high2, low2);
  FilterArQ12WithLowPart(in + 2, split + 2, 4, coef, 3, high2, low2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(whole[i], split[i]) << i;
}

TEST(Filters, DownsampleFir) {
  // Two-tap average, factor 2, delay 1: out[i] = (in[2i+1] + in[2i]) / 2.
  const int16_t coef[] = {2048, 2048};
  const int16_t in[] = {2, 4, 6, 8, 10, 12};
  int16_t out[3] = {};
  // The last output reads up to in[1 + 2 * 2] = in[5], so six input samples are just enough.
  ASSERT_EQ(DownsampleFir(in, 6, out, 3, coef, 2, 2, 1), 0);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[2], 11);

  struct Refusal { const char* name; size_t in_length, out_length; int factor; size_t delay; };
  // Each row breaks one rule. With five samples in[5] is missing; in the delay row the last index
  // is 2 + 2 = 4, inside the input, so the delay alone causes the refusal.
  const Refusal refusals[] = {{"needs a sample past the end", 5, 3, 2, 1},
                              {"factor zero", 6, 3, 0, 1},
                              {"delay beyond the filter", 6, 2, 2, 2},
                              {"nothing to write", 6, 0, 2, 1}};
  for (const Refusal& r : refusals) {
    // The marker value shows that a refused call returned before writing its first output.
    int16_t untouched[3] = {99, 99, 99};
    EXPECT_EQ(DownsampleFir(in, r.in_length, untouched, r.out_length, coef, 2, r.factor, r.delay), -1) << r.name;
    EXPECT_EQ(untouched[0], 99) << r.name;
  }
}

}  // namespace
}  // namespace engine
