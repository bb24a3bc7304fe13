// Polyphase filtering for rate conversion by a ratio phases:step. Output j = phases * m + p of
// a block applies the taps of phase p to the input from index m * step + first[p] on. The input
// is first dealt into `step` streams (stream r holds input r, r + step, r + 2 * step, ...), so
// the outputs of one phase read each stream contiguously; eight outputs of a phase are then
// summed side by side, one tap at a time, and no sum ever has to be gathered across lanes.
#pragma once

#include <cstdint>

namespace engine {

class PolyphaseFilter {
 public:
  static constexpr int kMaxTaps = 16;
  static constexpr int kMaxPhases = 6;
  static constexpr int kMaxStep = 6;
  static constexpr int kMaxInput = 16 + 5760;  // history plus 120 ms at 48 kHz

  // taps[p * n_taps + t]; first[p] is phase p's first input index for m = 0. Fails (false)
  // outside the limits above.
  bool Configure(const float* taps, int n_taps, int phases, int step, const int* first);

  // Filters the input made of `history` (n_history samples) followed by every block_stride-th
  // sample of `block` (n_block of them), which must reach far enough for m_count outputs of
  // every phase, into out[(phases * m + p) * stride] for m < m_count, rounded and saturated
  // to 16 bits.
  void Run(const int16_t* history, int n_history, const int16_t* block, int n_block, int block_stride, int m_count,
           int16_t* out, int stride) const;

  int phases() const { return phases_; }

 private:
  int phases_ = 0, step_ = 1;
  // Taps below a ten-millionth of the largest are left out: an output that falls on an input
  // instant of an up-sampler is that input sample alone.
  int n_taps_[kMaxPhases] = {};
  alignas(32) float taps_[kMaxPhases][kMaxTaps] = {};
  // For phase p and tap t: the stream that tap reads and its offset in that stream.
  uint8_t stream_[kMaxPhases][kMaxTaps] = {};
  uint16_t offset_[kMaxPhases][kMaxTaps] = {};
};

}  // namespace engine
