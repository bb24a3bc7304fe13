// Two-branch polyphase all-pass filterbanks between 16 kHz blocks and two 8 kHz sub-bands.
// The analysis runs each branch of the coding path backwards through an extra all-pass chain
// (recomputing the last 24 samples next time, with a state correction for the part already
// filtered), so analysis followed by synthesis is a pure delay. Single precision storage;
// fixed sizes; never allocates.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/speech/isac/signal/filterbank.h"

namespace engine {
namespace {

constexpr float kBranchA[2] = {0.0347f, 0.3826f};
constexpr float kBranchB[2] = {0.1544f, 0.744f};
constexpr float kBackwardChain[4] = {0.0347f, 0.1544f, 0.3826f, 0.744f};

// Row i: forward state i; column j: backward-chain state j.
constexpr float kCorrectionOdd[2][4] = {
    {-0.0015867850743234158f, 0.0012715781340375543f, -0.0010480567580088973f,
     0.0008483724668622017f},
    {0.0013446798548102379f, -0.001077565480954945f, 0.0008881479152478278f,
     -0.0007189307361841202f}};
constexpr float kCorrectionEven[2][4] = {
    {-0.0017068603774532676f, 0.0013678011018782854f, -0.0011273652780801058f,
     0.0009125705691985786f},
    {0.0010309427743777633f, -0.0008261507609859109f, 0.0006809275364503264f,
     -0.0005511916824616492f}};

// Analysis high-pass, numerator (1 - z^-1)^2 (DC removed).
constexpr double kAnalysisHp[4] = {0.051018260419368744, 0.05015483871102333, -1.9489595890045166,
                                   0.9498451352119446};
// Synthesis high-passes, numerators (1 - 0.99 z^-1)^2.
constexpr double kSynthesisHp1[4] = {0.017010493203997612, 0.017042044550180435,
                                     -1.9970104694366455, 0.9971420168876648};
constexpr double kSynthesisHp2[4] = {0.006452945061028004, 0.00662435544654727,
                                     -1.9864529371261597, 0.9867243766784668};

constexpr int kHalf = kIsacBandSamples;
constexpr int kStored = kIsacLookahead;

// w[n] = x[n] - c2 w[n-1] - c3 w[n-2]; y[n] = x[n] + sign*(c0 w[n-1]) - sign*(c1 w[n-2]).
// The analysis form subtracts the c0 term, the synthesis form adds it.
void HighPass(const float* in, float* out, int count, float* state, const double* c, bool analysis) {
  for (int n = 0; n < count; ++n) {
    const double x = in[n];
    const double w1 = state[0];
    const double w2 = state[1];
    const double y = analysis ? x - c[0] * w1 + c[1] * w2 : x + c[0] * w1 - c[1] * w2;
    const double w = x - c[2] * w1 - c[3] * w2;
    state[1] = state[0];
    state[0] = static_cast<float>(w);
    out[n] = static_cast<float>(y);
  }
}

// One branch of the coding path: time-reversed backward chain, stored-sample recomputation,
// state correction, forward chain.
void CodingBranch(const float* h, int first, float* stored, float* forward_states,
                  const float (*correction)[4], const float* forward_coefficients, float* out) {
  float v[kHalf];
  for (int k = 0; k < kHalf; ++k) v[k] = h[first + 2 * (kHalf - 1 - k)];
  float backward[4] = {0, 0, 0, 0};
  IsacAllpassChainFloat(backward, 4, v, kBackwardChain, kHalf);
  const float s[4] = {backward[0], backward[1], backward[2], backward[3]};
  float g[kStored];
  std::memcpy(g, stored, sizeof(g));
  IsacAllpassChainFloat(backward, 4, g, kBackwardChain, kStored);
  // The raw inputs of the block's last 24 branch samples, newest first, for the next call.
  for (int k = 0; k < kStored; ++k) stored[k] = h[first + 2 * (kHalf - 1 - k)];
  for (int k = 0; k < kStored; ++k) out[k] = g[kStored - 1 - k];
  for (int k = kStored; k < kHalf; ++k) out[k] = v[kHalf - 1 - (k - kStored)];
  for (int i = 0; i < 2; ++i) {
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j) sum += correction[i][j] * s[j];
    forward_states[i] += sum;
  }
  IsacAllpassChainFloat(forward_states, 2, out, forward_coefficients, kHalf);
}

}  // namespace

void InitPreFilterbank(IsacFilterbankState* state) { std::memset(state, 0, sizeof(*state)); }
void InitPostFilterbank(IsacFilterbankState* state) { std::memset(state, 0, sizeof(*state)); }

void IsacAllpassChainFloat(float* states, int sections, float* samples, const float* coefficients,
                           int count) {
  for (int i = 0; i < sections; ++i) {
    const float c = coefficients[i];
    float s = states[i];
    for (int n = 0; n < count; ++n) {
      const float x = samples[n];
      const float y = c * x + s;
      s = x - c * y;
      samples[n] = y;
    }
    states[i] = s;
  }
}

void IsacAnalysisFilterbank(const float* input, float* lower, float* upper, double* lower_lookahead,
                            double* upper_lookahead, IsacFilterbankState* state) {
  float h[kIsacBlockSamples];
  HighPass(input, h, kIsacBlockSamples, state->highpass, kAnalysisHp, true);

  float odd[kHalf];
  float even[kHalf];
  CodingBranch(h, 1, state->stored_odd, state->coding_odd, kCorrectionOdd, kBranchA, odd);
  CodingBranch(h, 0, state->stored_even, state->coding_even, kCorrectionEven, kBranchB, even);
  for (int k = 0; k < kHalf; ++k) {
    lower[k] = 0.5f * (odd[k] + even[k]);
    upper[k] = 0.5f * (odd[k] - even[k]);
  }

  for (int k = 0; k < kHalf; ++k) {
    odd[k] = h[2 * k + 1];
    even[k] = h[2 * k];
  }
  IsacAllpassChainFloat(state->lookahead_odd, 2, odd, kBranchA, kHalf);
  IsacAllpassChainFloat(state->lookahead_even, 2, even, kBranchB, kHalf);
  for (int k = 0; k < kHalf; ++k) {
    lower_lookahead[k] = 0.5 * (static_cast<double>(odd[k]) + even[k]);
    upper_lookahead[k] = 0.5 * (static_cast<double>(odd[k]) - even[k]);
  }
}

void IsacSynthesisFilterbank(const float* lower, const float* upper, float* output,
                             IsacFilterbankState* state) {
  float sum[kHalf];
  float diff[kHalf];
  for (int k = 0; k < kHalf; ++k) {
    sum[k] = lower[k] + upper[k];
    diff[k] = lower[k] - upper[k];
  }
  IsacAllpassChainFloat(state->sum_states, 2, sum, kBranchB, kHalf);
  IsacAllpassChainFloat(state->diff_states, 2, diff, kBranchA, kHalf);
  float interleaved[kIsacBlockSamples];
  for (int k = 0; k < kHalf; ++k) {
    interleaved[2 * k] = diff[k];
    interleaved[2 * k + 1] = sum[k];
  }
  float stage1[kIsacBlockSamples];
  HighPass(interleaved, stage1, kIsacBlockSamples, state->highpass1, kSynthesisHp1, false);
  HighPass(stage1, output, kIsacBlockSamples, state->highpass2, kSynthesisHp2, false);

  // Bands decoded from a damaged payload can be large enough to overflow float in the
  // high-passes (poles near 1). The block then comes out silent and the filters restart from
  // rest, so one bad packet cannot leave every later block as NaN.
  const float* states[4] = {state->diff_states, state->sum_states, state->highpass1, state->highpass2};
  bool finite = true;
  for (const float* pair : states) finite = finite && std::isfinite(pair[0]) && std::isfinite(pair[1]);
  for (int n = 0; n < kIsacBlockSamples && finite; ++n) finite = std::isfinite(output[n]);
  if (!finite) {
    std::memset(output, 0, sizeof(float) * kIsacBlockSamples);
    for (float* pair : {state->diff_states, state->sum_states, state->highpass1, state->highpass2}) {
      pair[0] = pair[1] = 0.0f;
    }
  }
}

}  // namespace engine
