// Polyphase filter for conversion between any two sample rates.
//
// The transition band runs from 0.85 to 1.15 of the lower rate's Nyquist frequency. Below 0.85
// the gain stays within a quarter of a decibel of unity; from 1.15 up everything (what would
// alias when down-sampling, the images when up-sampling) is about 62 dB down. The kernel is the
// equiripple prototype of resampling_prototype.h, 16 samples of the lower rate long, sampled
// once per output phase when the rates are set.
//
// Output j lies at input instant j * in_rate / out_rate. With phases:step the reduced ratio
// out_rate:in_rate, output j reads `taps()` consecutive inputs from index floor(j * step /
// phases) with the taps of phase (j * step) mod phases. Ratios with more than kMaxPhases phases
// use the nearest lower of kMaxPhases evenly spaced phases (a timing error under a thousandth
// of an input sample); positions are still counted exactly, so the output never drifts.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

class ResamplingKernel {
 public:
  static constexpr int kMinRate = 1000, kMaxRate = 384000;
  static constexpr int kMaxRatio = 16;  // between the higher and the lower rate
  static constexpr int kMaxPhases = 1024;

  // Designs the filter; false (and the kernel unusable) for rates outside the limits above.
  bool Configure(int in_rate, int out_rate);

  int taps() const { return n_taps_; }  // a multiple of 8
  int64_t phases() const { return phases_; }
  int64_t step() const { return step_; }
  // Input samples between an input instant and the output instant that reflects it, when
  // the input is preceded by taps() - 1 zeros.
  int delay() const { return n_taps_ / 2; }

  // Where an output stands: output j = cycles * phases() + r reads from input index
  // base + floor(r * step() / phases()), where base = cycles * step() (less what the caller
  // has dropped from the front of its input).
  struct Cursor {
    int64_t base = 0;
    int64_t r = 0;
  };
  int64_t First(const Cursor& at) const { return at.base + at.r * step_ / phases_; }
  void Advance(Cursor* at, int64_t n) const {
    at->r += n;
    at->base += at->r / phases_ * step_;
    at->r %= phases_;
  }
  // How many outputs from `at` on can be computed from inputs 0 .. have - 1.
  int64_t Available(const Cursor& at, int64_t have) const {
    const int64_t room = (have - n_taps_ + 1 - at.base) * phases_ - at.r * step_;
    return room > 0 ? (room + step_ - 1) / step_ : 0;
  }

  // Computes the n outputs from `at` on (at most Available(at, length of x)) to out[k * stride],
  // rounded and saturated.
  void Run(const int16_t* x, Cursor at, int n, int16_t* out, int stride) const;
  // The same for two channels at once, written interleaved to out[2 * k] and out[2 * k + 1].
  void RunStereo(const int16_t* left, const int16_t* right, Cursor at, int n, int16_t* out) const;

 private:
  int n_taps_ = 0;
  int64_t phases_ = 1, step_ = 1;
  int table_phases_ = 1;
  // For ratios within the table, per r < phases: the first input from the cycle's base and the
  // start of the row of taps.
  struct Place {
    int32_t first;
    int32_t tap;
  };
  std::vector<Place> cycle_;
  // row * n_taps_ + t, in units of 2^-15; each row sums to 1 (2^15) but for a tap of 1 alone,
  // which is kept at 32767.
  std::vector<int16_t> taps_;
};

}  // namespace engine
