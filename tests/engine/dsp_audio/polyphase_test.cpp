// The polyphase filter against the sums it stands for, worked out directly in double precision
// for every output: output phases * m + p is the sum over taps t of taps[p][t] times input
// m * step + first[p] + t, where the input is the history followed by every block_stride-th
// sample of the block. Full-scale random input makes any sample dealt to the wrong stream or
// written to the wrong place show by thousands; the filter itself may differ by one step of
// rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include "engine/dsp_audio/polyphase.h"

namespace engine {
namespace {

struct Shape {
  int phases, step, n_taps;
  int n_history, n_block, block_stride, stride;
  int m_count;
};

// Shapes of the engine's conversions (8/16/32/48 kHz, mono and stereo, 10 ms blocks with a
// 16-sample history; 48-to-32 kHz packets of 2.5 to 120 ms with a 7-sample history) and a few
// odd ones: partial last blocks, a block shorter than the history, and outputs that reach
// into the zeros past the input.
const Shape kShapes[] = {
    {3, 2, 16, 16, 320, 1, 1, 160},  {2, 3, 16, 16, 480, 1, 1, 160},  {3, 1, 16, 16, 160, 1, 1, 160},
    {1, 3, 16, 16, 480, 1, 1, 160},  {6, 1, 16, 16, 80, 1, 1, 80},    {1, 6, 16, 16, 480, 1, 1, 80},
    {2, 1, 16, 16, 160, 1, 1, 160},  {1, 2, 16, 16, 640, 1, 1, 320},  {4, 1, 16, 16, 80, 1, 1, 80},
    {3, 2, 16, 16, 320, 2, 2, 160},  {2, 3, 16, 16, 480, 2, 2, 160},  {3, 1, 16, 16, 160, 2, 2, 160},
    {1, 3, 16, 16, 480, 2, 2, 160},  {2, 3, 8, 7, 960, 1, 1, 320},    {2, 3, 8, 7, 5760, 1, 1, 1920},
    {2, 3, 16, 15, 480, 1, 1, 160},  {2, 3, 8, 17, 960, 1, 1, 320},   {3, 2, 16, 17, 320, 1, 1, 160},
    {1, 4, 16, 16, 320, 1, 1, 80},   {1, 4, 16, 15, 320, 1, 1, 80},   {1, 4, 16, 14, 320, 1, 1, 80},
    {1, 4, 16, 13, 320, 1, 1, 80},
    {2, 3, 8, 7, 120, 1, 1, 40},     {2, 3, 8, 7, 3, 1, 1, 1},        {2, 3, 8, 7, 0, 1, 1, 0},
    {3, 2, 5, 3, 47, 1, 1, 25},      {2, 3, 7, 16, 100, 1, 3, 40},    {5, 4, 9, 11, 203, 1, 1, 55},
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.phases << " phases, step " << s.step << ", " << s.n_taps << " taps, " << s.n_history << "+" << s.n_block
      << " input (stride " << s.block_stride << "), " << s.m_count << " per phase (stride " << s.stride << ")";
}

class PolyphaseAgainstDirectSums : public ::testing::TestWithParam<Shape> {};

TEST_P(PolyphaseAgainstDirectSums, EveryOutputIsItsSum) {
  const Shape s = GetParam();
  std::mt19937 random(s.phases * 1000 + s.step * 100 + s.n_block);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::uniform_real_distribution<float> tap(-0.12f, 0.12f);
  std::vector<float> taps(s.phases * s.n_taps);
  for (float& t : taps) t = tap(random);
  std::vector<int> first(s.phases);
  for (int p = 0; p < s.phases; ++p) first[p] = (p * s.step) / s.phases + (p % 2);
  PolyphaseFilter filter;
  ASSERT_TRUE(filter.Configure(taps.data(), s.n_taps, s.phases, s.step, first.data()));

  std::vector<int16_t> history(s.n_history), block(std::max(1, s.n_block * s.block_stride));
  for (int16_t& v : history) v = static_cast<int16_t>(sample(random));
  for (int16_t& v : block) v = static_cast<int16_t>(sample(random));
  const int n_out = s.phases * s.m_count;
  // A guard of untouched samples around and between the outputs shows stray writes.
  std::vector<int16_t> out(n_out * s.stride + 64, 12345);
  filter.Run(history.data(), s.n_history, block.data(), s.n_block, s.block_stride, s.m_count, out.data(), s.stride);

  auto input = [&](int i) -> double {
    if (i < s.n_history) return history[i];
    i -= s.n_history;
    return i < s.n_block ? block[i * s.block_stride] : 0.0;
  };
  int wrong = 0;
  for (int m = 0; m < s.m_count; ++m) {
    for (int p = 0; p < s.phases; ++p) {
      double sum = 0;
      for (int t = 0; t < s.n_taps; ++t) sum += taps[p * s.n_taps + t] * input(m * s.step + first[p] + t);
      const double expected = std::clamp(std::round(sum), -32768.0, 32767.0);
      const int at = (s.phases * m + p) * s.stride;
      if (std::abs(out[at] - expected) > 1 && ++wrong <= 5)
        ADD_FAILURE() << "output " << s.phases * m + p << " is " << out[at] << ", its sum " << sum;
    }
  }
  EXPECT_EQ(wrong, 0);
  for (size_t i = 0; i < out.size(); ++i)
    if (i >= static_cast<size_t>(n_out * s.stride) || i % s.stride != 0) ASSERT_EQ(out[i], 12345) << "written at " << i;
}

INSTANTIATE_TEST_SUITE_P(Shapes, PolyphaseAgainstDirectSums, ::testing::ValuesIn(kShapes));

}  // namespace
}  // namespace engine
