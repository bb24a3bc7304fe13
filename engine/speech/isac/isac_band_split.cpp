// The 32 kHz two-band split and merge: a polyphase pair of first-order all-pass chains, so
// that split followed by merge is an all-pass (flat magnitude) with the aliasing of the two
// half-rate bands cancelled. The upper band comes out spectrally mirrored; the decoder's
// merge undoes that.
#include <algorithm>
#include <cmath>

#include "engine/speech/isac/isac_internal.h"

namespace engine {

namespace {
constexpr float kOddBranch[2] = {0.0347f, 0.3826f};
constexpr float kEvenBranch[2] = {0.1544f, 0.744f};
constexpr int kMaxHalf = 480;
}  // namespace

int16_t IsacToInt16(double v) {
  if (!(v == v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(std::nearbyint(v));
}

void IsacSplitBands(const int16_t* input, int count, float* lower, float* upper, IsacBandSplitState* state) {
  const int half = std::min(count / 2, kMaxHalf);
  float odd[kMaxHalf];
  float even[kMaxHalf];
  for (int k = 0; k < half; ++k) {
    odd[k] = input[2 * k + 1];
    even[k] = input[2 * k];
  }
  IsacAllpassChainFloat(state->lower_states, 2, odd, kOddBranch, half);
  IsacAllpassChainFloat(state->upper_states, 2, even, kEvenBranch, half);
  for (int k = 0; k < half; ++k) {
    lower[k] = 0.5f * (odd[k] + even[k]);
    upper[k] = 0.5f * (odd[k] - even[k]);
  }
}

void IsacMergeBands(const int16_t* lower, const int16_t* upper, int half_count, int16_t* output,
                    IsacBandSplitState* state) {
  const int half = std::min(half_count, kMaxHalf);
  float sum[kMaxHalf];
  float diff[kMaxHalf];
  for (int k = 0; k < half; ++k) {
    sum[k] = static_cast<float>(lower[k]) + upper[k];
    diff[k] = static_cast<float>(lower[k]) - upper[k];
  }
  IsacAllpassChainFloat(state->upper_states, 2, sum, kEvenBranch, half);
  IsacAllpassChainFloat(state->lower_states, 2, diff, kOddBranch, half);
  for (int k = 0; k < half; ++k) {
    output[2 * k] = IsacToInt16(diff[k]);
    output[2 * k + 1] = IsacToInt16(sum[k]);
  }
}

}  // namespace engine
