// Pitch-based signal operations of the jitter buffer: 4 kHz analysis, peak search, the
// concealment lag choice, time-stretching (accelerate / preemptive expand) and cross-fades.
// Pure functions over caller buffers: they never allocate and never read outside the given
// lengths (plus the look-back a caller explicitly guarantees).
#pragma once

#include <cstdint>

namespace engine {

// Shared by a master and a slave jitter buffer so that both channels cut and conceal alike.
struct MasterSlaveInfo {
  enum Role : int32_t { kNone = 0, kMaster = 1, kSlave = 2 };
  enum Outcome : int32_t { kNothing = 0, kKeptSignal = 1, kPreemptiveRefused = 2 };
  int32_t outcome = kNothing;
  int16_t expand_lags[2] = {0, 0};  // distortion lag, correlation lag
  int16_t best_lag = 0;             // time-stretch lag
  bool best_lag_valid = false;
  uint32_t end_timestamp = 0;  // master's timestamp after its sync buffer
  int16_t samples_left = 0;    // master's unplayed samples at its report
  bool timing_valid = false;
};

struct StretchContext {
  int rate = 8000;
  int overlap = 5;
  int32_t background_energy = 75000;  // per-sample energy of the noise model
  bool background_only = false;
  int role = MasterSlaveInfo::kNone;
  MasterSlaveInfo* ms = nullptr;
};

struct StretchResult {
  int mode = 0;       // last-mode value of the output call
  int changed = 0;    // samples removed or inserted
  int out_len = 0;
};

// Low-pass and decimation to 4 kHz (taps for 8, 16, 32 kHz). With the delay flag the filter's
// group delay is compensated and nothing before in[0] is read; without it taps-1 samples before
// in[0] are read and must exist. Returns 0 or -1 (rate not supported, input too short).
int DownsampleTo4k(const int16_t* in, int in_len, int rate, int16_t* out, int out_len,
                   bool with_delay);

// Finds up to `peaks` maxima in data[0..count) (the neighbourhood +-2 of each is excluded from
// the next search) and refines each to full-rate lag units of rate multiple k.
void FindPeaks(const int16_t* data, int count, int peaks, int k, int16_t* lags, int16_t* values);

// Lag in [min_lag, max_lag] with the least sum |x[i] - x[i - lag]| over the `len` samples
// ending at `end` (exclusive); end - len - max_lag must be readable. dist gets the sum.
int MinDistortion(const int16_t* end, int min_lag, int max_lag, int len, int32_t* dist);

// out[i] = (a[i] * w + b[i] * (16384 - w) + 8192) >> 14 with w -= step after each sample.
void CrossFade(int16_t* out, const int16_t* a, const int16_t* b, int16_t* w, int16_t step, int n);

// out[i] = (in[i] * g + 8192) >> 14; the Q20 gain (g * 64 + 32) grows by slope per sample.
void MuteRamp(const int16_t* in, int16_t* g, int16_t* out, int16_t slope, int n);

// Concealment lag choice over the history ending at `end` (256 * k samples readable before it,
// plus look-back of the down-sampling filter): distortion lag D and correlation lag C.
void ExpandLags(const int16_t* end, int k, int16_t* distortion_lag, int16_t* correlation_lag);

// Normalised correlation in Q14 (0..16384) between the `len` samples ending at `end` and the
// best of the lags lo..hi; 0 when an energy is 0.
int16_t Periodicity(const int16_t* end, int len, int lo, int hi);

// Q14 share of the periodic part a concealment fades to, from the periodicity P (Q14).
int16_t VoiceMixTarget(int16_t periodicity);

// LPC shape (order 6, Q12, ar[0] = 4096) of the 160 * k samples ending at `end` and the rms
// of their prediction residual over the last 128 samples: the unvoiced part of a concealment.
// Look-back of 6 samples before the window must be readable.
void UnvoicedModel(const int16_t* end, int k, int16_t* ar, int16_t* residual_rms);

// Where the new speech joins the concealment: the lag into `w` (202 * k samples: unplayed
// audio followed by its continuation) at which the first decoded samples fit best, searched
// from `start` over max_lag / 2k + 1 lags at 4 kHz. Returns -1 for unsupported rates.
int MergeLag(const int16_t* w, const int16_t* decoded, int len, int rate, int max_lag, int start);

// Removes one pitch period around 15 ms into `in` (at least 240 * k samples wanted).
// Returns 0, or -1000 when the input is too short or the rate is not supported (out = in).
int Accelerate(const StretchContext& ctx, const int16_t* in, int len, int16_t* out,
               StretchResult* res);

// Inserts one pitch period; old_len leading samples of `in` were already played.
int PreemptiveExpand(const StretchContext& ctx, const int16_t* in, int len, int old_len,
                     int16_t* out, StretchResult* res);

// Weight of the first new sample in a fade of `overlap` samples (5461, 2979, 1560 at 8, 16,
// 32 kHz); -1 for other rates.
int16_t FadeStartWeight(int rate);

}  // namespace engine
