// Pitch analysis and time-stretching of the jitter buffer in fixed point. Every routine works
// on caller buffers of stated length; none allocates, and a cut or insertion only ever happens
// where the signal repeats itself (or is too quiet for the seam to be heard).
#include "engine/coding/neteq_signal_ops.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/dsp/dsp.h"

namespace engine {
namespace {

// Finds the pitch period of a signal and uses it to shorten, lengthen, extend or join audio. The
// searches share one path: DownsampleTo4k reduces the input to 4 kHz, a cross-correlation scores
// the lags, and FindPeaks turns the best index back into a lag in full-rate samples. Accelerate
// and PreemptiveExpand take that lag, check with MeasureSeam that the two periods around the cut
// match, and blend them with CrossFade. For linked channels the master has to run first, since it
// leaves its lag and refusal in the shared ctx.ms for the slave.
constexpr int16_t kTaps8k[] = {1229, 1638, 1229};
// The three filters have nearly equal sums (4096, 4095 and 4109), so the 4 kHz signal has about
// the same level whatever the input rate.
constexpr int16_t kTaps16k[] = {614, 819, 1229, 819, 614};
constexpr int16_t kTaps32k[] = {584, 512, 625, 667, 625, 512, 584};

// Fractional vertex grid f in [1/2, 3/2]: 240 f, round(128 f^2), round(128 f).
constexpr int16_t kGrid240[17] = {120, 140, 150, 160, 180, 200, 210, 220, 240,
                                  260, 270, 280, 300, 320, 330, 340, 360};
// Both tables are indexed by the same row as kGrid240, so a change to one needs the others: row 4
// is f = 0.75, giving 180, 72 and 96.
constexpr int16_t kGridF2[17] = {32, 44, 50, 57, 72, 89, 98, 108, 128,
                                 150, 162, 174, 200, 228, 242, 257, 288};
constexpr int16_t kGridF[17] = {64, 75, 80, 85, 96, 107, 112, 117, 128,
                                139, 144, 149, 160, 171, 176, 181, 192};

constexpr int32_t kCorrelationThreshold = 14747;  // 0.9 in Q14

// The result k is the number of samples per 1/8 ms, and lengths in this code are written as
// multiples of it. Zero marks an unsupported rate, 48000 included, and must be checked before
// dividing by k.
int RateMultiple(int rate) {
  return rate == 8000 ? 1 : rate == 16000 ? 2 : rate == 32000 ? 4 : 0;
}

// Shift that brings the largest magnitude of v into 16 bits.
int ShiftTo16(const int32_t* v, int n) {
  // A peak of 1000000 can be shifted left 11 times before overflowing, so the result is 5, and
  // 1000000 >> 5 = 31250 fits.
  return std::max(0, 16 - NormW32(MaxAbsValueW32(v, static_cast<size_t>(n))));
}

// Correlation values at 4 kHz lags 10..59 of the 50 samples ds[60..110), scaled to 16 bits.
void StretchCorrelation(const int16_t* ds, int16_t* c16) {
  const int16_t peak = MaxAbsValueW16(ds, 110);
  // Fifty products need up to 6 spare bits, and NormW32 tells how many the largest product has. A
  // peak of 4000 gives 16000000 with 7 spare bits, so no shift; a peak of 32767 has 1, so the
  // shift is 5.
  const int shift = std::max(0, 6 - NormW32(int32_t{peak} * peak));
  int32_t corr[50];
  // Step -1 moves the second window back one sample per value, so entry i is lag 10 + i and the
  // earliest sample read is ds[1].
  CrossCorrelation(corr, ds + 60, ds + 50, 50, 50, shift, -1);
  VectorShiftW32(corr, corr, 50, ShiftTo16(corr, 50));
  for (int i = 0; i < 50; ++i) c16[i] = static_cast<int16_t>(corr[i]);
}

struct SeamEnergy {
  bool active = false;
  int32_t correlation = 0;  // Q14
};

// Energy of the lag samples on both sides of `pos` against the background, and the normalised
// correlation of the two periods.
SeamEnergy MeasureSeam(const int16_t* in, int pos, int lag, int32_t background_energy) {
  // Reads in[pos - lag] up to in[pos + lag - 1], so callers must clamp the lag to both ends of the
  // input first.
  int64_t e1 = 0, e2 = 0, x = 0;
  for (int i = 0; i < lag; ++i) {
    const int32_t a = in[pos - lag + i], b = in[pos + i];
    e1 += a * a;
    e2 += b * b;
    x += a * b;
  }
  SeamEnergy s;
  // True when the mean energy per sample over both periods is more than 8 times the background:
  // with lag 80 and background 1000, e1 + e2 must exceed 1280000, that is 8000 per sample.
  s.active = int64_t{background_energy} * lag < (e1 + e2) / 16;
  const int64_t den = SqrtFloor64(e1) * SqrtFloor64(e2);
  // The rounded-down roots can make den slightly too small, hence the cap at 16384. A negative or
  // undefined correlation stays 0 and so counts as no match.
  if (x > 0 && den > 0) s.correlation = static_cast<int32_t>(std::min<int64_t>(x * 16384 / den, 16384));
  return s;
}

void KeepInput(const int16_t* in, int len, int16_t* out, int mode, StretchResult* res) {
  // memmove, because the output may overlap the input.
  if (out != in) std::memmove(out, in, static_cast<size_t>(len) * sizeof(int16_t));
  res->mode = mode;
  res->changed = 0;
  res->out_len = len;
}

}  // namespace

int DownsampleTo4k(const int16_t* in, int in_len, int rate, int16_t* out, int out_len,
                   bool with_delay) {
  const int16_t* taps;
  int ntaps, delay;
  switch (rate) {
    case 8000: taps = kTaps8k; ntaps = 3; delay = 2; break;
    case 16000: taps = kTaps16k; ntaps = 5; delay = 3; break;
    case 32000: taps = kTaps32k; ntaps = 7; delay = 4; break;
    default: return -1;
  }
  const int factor = rate / 4000;
  if (out_len <= 0 || in_len <= 0) return -1;
  // Without the delay the filter reaches ntaps - 1 samples back from in[0], so the caller must
  // pass a pointer into a longer signal.
  if (!with_delay) {
    return DownsampleFir(in, static_cast<size_t>(in_len), out, static_cast<size_t>(out_len), taps,
                         static_cast<size_t>(ntaps), factor, 0);
  }
  // Compensated delay: the few samples the filter needs before in[0] count as zero.
  constexpr int kMaxIn = 2048;
  const int lead = ntaps - 1 - delay;
  // Last input sample needed, plus one. For 110 outputs this is 221, 440 and 877 samples at 8, 16
  // and 32 kHz, within the 239k samples the stretch functions insist on.
  const int need = (out_len - 1) * factor + delay + 1;
  if (need > in_len || need > kMaxIn) return -1;
  int16_t padded[8 + kMaxIn] = {};
  std::memcpy(padded + lead, in, static_cast<size_t>(need) * sizeof(int16_t));
  return DownsampleFir(padded + lead, static_cast<size_t>(need), out, static_cast<size_t>(out_len),
                       taps, static_cast<size_t>(ntaps), factor, static_cast<size_t>(delay));
}

void FindPeaks(const int16_t* data, int count, int peaks, int k, int16_t* lags, int16_t* values) {
  constexpr int kMaxCount = 128;
  count = std::min(count, kMaxCount);
  if (count <= 0) return;
  // Peaks are searched in this copy, where found ones get blanked, while values and neighbours are
  // read from `data`, so blanking one peak does not distort the interpolation of the next.
  int16_t work[kMaxCount];
  std::memcpy(work, data, static_cast<size_t>(count) * sizeof(int16_t));
  // With several peaks the last value is left out of the search, so that a maximum at the edge
  // still has a right neighbour to compare with.
  const int searched = peaks == 1 ? count : std::max(count - 1, 1);
  // Picks the grid rows that fall on whole full-rate samples: offsets -1, 0, 1 for k = 1, -2 to 2
  // for k = 2 and -4 to 4 for k = 4.
  const int row_step = k == 1 ? 8 : k == 2 ? 4 : 2;
  for (int p = 0; p < peaks; ++p) {
    const int idx = static_cast<int>(MaxIndexW16(work, static_cast<size_t>(searched)));
    if (idx == 0) {
      values[p] = data[0];
      lags[p] = 0;
    } else if (idx == searched - 1) {
      if (idx + 1 < count && data[idx + 1] > data[idx]) {
        values[p] = static_cast<int16_t>((data[idx] + data[idx + 1]) >> 1);
        lags[p] = static_cast<int16_t>((2 * idx + 1) * k);
      } else {
        values[p] = data[idx];
        lags[p] = static_cast<int16_t>(2 * k * idx);
      }
    } else {
      // Parabola through the neighbours, sampled on a grid of one full-rate sample.
      const int32_t c = data[idx - 1], b = data[idx], a = data[idx + 1];
      // The curve passes through c at f = 0, b at f = 1 and a at f = 2. For c = 100, b = 200, a =
      // 180, h is 320 and m is -120; the rows f = 0.5, 1 and 1.5 give 165, 200 and 205. With k = 1
      // and idx 10 the peak is therefore 205 at lag 21.
      const int32_t h = 4 * b - 3 * c - a, m = c + a - 2 * b;
      int32_t best = std::numeric_limits<int32_t>::min();
      int best_row = 8;
      for (int r = 0; r < 17; r += row_step) {
        const int32_t v = c + ((h * kGridF[r] + m * kGridF2[r]) >> 8);
        if (v > best) {
          best = v;
          best_row = r;
        }
      }
      values[p] = SatW32ToW16(best);
      lags[p] = static_cast<int16_t>(2 * k * idx + k * (kGrid240[best_row] - 240) / 120);
    }
    // Blanks two values on each side too, so the next round finds a separate peak and not the
    // shoulder of this one.
    for (int i = std::max(0, idx - 2); i <= std::min(count - 1, idx + 2); ++i)
      work[i] = std::numeric_limits<int16_t>::min();
  }
}

// Compares the last `len` samples with those `lag` earlier by summed absolute difference, so len +
// max_lag samples must exist before `end`. On a tie the shorter lag stays.
int MinDistortion(const int16_t* end, int min_lag, int max_lag, int len, int32_t* dist) {
  int best = min_lag;
  int32_t best_d = std::numeric_limits<int32_t>::max();
  const int16_t* x = end - len;
  for (int lag = min_lag; lag <= max_lag; ++lag) {
    int32_t d = 0;
    for (int i = 0; i < len; ++i) d += std::abs(int32_t{x[i]} - x[i - lag]);
    if (d < best_d) {
      best_d = d;
      best = lag;
    }
  }
  *dist = best_d;
  return best;
}

// Blends from a to b with a Q14 weight on a, and writes the weight back so a following call can
// carry on the same fade. The stretch functions start one step below 16384: for 80 samples the
// step is 202 and the weight runs from 16182 down to 22, never below zero.
void CrossFade(int16_t* out, const int16_t* a, const int16_t* b, int16_t* w, int16_t step, int n) {
  int32_t wt = *w;
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<int16_t>((a[i] * wt + b[i] * (16384 - wt) + 8192) >> 14);
    wt -= step;
  }
  *w = static_cast<int16_t>(wt);
}

void MuteRamp(const int16_t* in, int16_t* g, int16_t* out, int16_t slope, int n) {
  int32_t gain = *g;
  // The gain is tracked with 6 extra bits so that slopes too small for Q14 still add up. From full
  // gain a slope of -1049 reaches zero after 1000 samples; the floor at 0 keeps the gain from
  // turning negative.
  int32_t q20 = gain * 64 + 32;
  for (int i = 0; i < n; ++i) {
    out[i] = SatW32ToW16((in[i] * gain + 8192) >> 14);
    q20 = std::max(q20 + slope, 0);
    gain = std::min(q20 >> 6, 16384);
  }
  *g = static_cast<int16_t>(gain);
}

// In the Q14 scale of CrossFade these are about 0.33, 0.18 and 0.095, lower for higher rates. The
// -1 for other rates is no weight and has to be tested for.
int16_t FadeStartWeight(int rate) {
  return rate == 8000 ? 5461 : rate == 16000 ? 2979 : rate == 32000 ? 1560 : -1;
}

// Picks three candidate lags by correlation at 4 kHz, refines each at full rate by least
// distortion, and keeps the one with the best ratio of the two. It returns both the refined lag
// and the unrefined one. `end` needs at least 248k samples of history plus the filter's reach.
void ExpandLags(const int16_t* end, int k, int16_t* distortion_lag, int16_t* correlation_lag) {
  int16_t ds[124];
  if (DownsampleTo4k(end - 124 * 2 * k, 124 * 2 * k, 8000 * k, ds, 124, false) < 0) {
    *distortion_lag = *correlation_lag = static_cast<int16_t>(20 * k);
    return;
  }
  const int norm = NormW16(MaxAbsValueW16(ds, 124));
  // Scaling up to full 16 bits first keeps precision for quiet signals. The fixed shift of 6 below
  // then suffices, as 60 products of at most 2^30 >> 6 stay under 2^30.
  if (norm > 0 && norm < 16) VectorShiftW16(ds, ds, 124, -norm);
  int32_t corr[54];
  CrossCorrelation(corr, ds + 64, ds + 54, 60, 54, 6, -1);
  VectorShiftW32(corr, corr, 54, ShiftTo16(corr, 54));
  int16_t c16[54];
  for (int i = 0; i < 54; ++i) c16[i] = static_cast<int16_t>(corr[i]);
  int16_t lags[3], values[3];
  FindPeaks(c16, 50, 3, k, lags, values);
  int best = -1;
  int32_t best_dist = 1;
  int16_t best_d = 0, best_c = 0;
  for (int p = 0; p < 3; ++p) {
    const int lag = lags[p] + 20 * k;
    // Searches 4k samples either way, two 4 kHz steps, but never outside 20k to 120k - 1.
    const int lo = std::max(lag - 4 * k, 20 * k), hi = std::min(lag + 4 * k, 120 * k - 1);
    int32_t dist;
    const int d = MinDistortion(end, lo, hi, 20 * k, &dist);
    // A distortion of zero would cancel one side of the comparison below, whatever the
    // correlations are.
    dist = std::max(dist, 1);
    // Highest correlation per distortion; later candidates only win when strictly better.
    if (best < 0 || int64_t{values[p]} * best_dist > int64_t{values[best]} * dist) {
      best = p;
      best_dist = dist;
      best_d = static_cast<int16_t>(d);
      best_c = static_cast<int16_t>(lag);
    }
  }
  *distortion_lag = best_d;
  *correlation_lag = best_c;
}

// Returns the highest normalised correlation over the lags as Q14, 16384 for an exact repeat and 0
// when no lag correlates positively. It reads len + hi samples back from `end`.
int16_t Periodicity(const int16_t* end, int len, int lo, int hi) {
  int32_t best = 0;
  const int16_t* x = end - len;
  for (int lag = lo; lag <= hi; ++lag) {
    int64_t c = 0, e1 = 0, e2 = 0;
    for (int i = 0; i < len; ++i) {
      c += int32_t{x[i]} * x[i - lag];
      e1 += int32_t{x[i]} * x[i];
      e2 += int32_t{x[i - lag]} * x[i - lag];
    }
    const int64_t den = SqrtFloor64(e1) * SqrtFloor64(e2);
    if (c > 0 && den > 0) best = std::max<int32_t>(best, static_cast<int32_t>(std::min<int64_t>(c * 16384 / den, 16384)));
  }
  return static_cast<int16_t>(best);
}

int16_t VoiceMixTarget(int16_t periodicity) {
  // Below about 0.48 in Q14 nothing voiced is mixed in. At the threshold the polynomial already
  // gives 4994, so the target jumps there; at 16384 it gives 16424, which the clamp brings back to
  // full weight.
  if (periodicity < 7876) return 0;
  const int64_t p = periodicity, p2 = (p * p) >> 14;
  const int64_t t = (((p2 * p) >> 14) * 5776 - p2 * 16422 + p * 19931 - 84852736) >> 12;
  return static_cast<int16_t>(std::clamp<int64_t>(t, 0, 16384));
}

void UnvoicedModel(const int16_t* end, int k, int16_t* ar, int16_t* residual_rms) {
  constexpr int kOrder = 6, kResidual = 128;
  const int len = 160 * k;
  const int16_t* x = end - len;
  const int32_t peak = MaxAbsValueW16(x, static_cast<size_t>(len));
  const int norm = NormW32(peak);
  // Each bit of headroom in the peak saves two in its square. A full-scale peak gives a shift of
  // 7, a peak of 4000 a shift of 1. All values of r share the shift, so their ratios, which the
  // predictor depends on, are kept.
  const int shift = std::max(0, 7 - 2 * (norm - 16));
  int32_t r[kOrder + 1];
  for (int j = 0; j <= kOrder; ++j) {
    int64_t sum = 0;
    for (int i = j; i < len; ++i) sum += int32_t{x[i]} * x[i - j];
    // Needed for long windows: 640 full-scale squares shifted by 7 still exceed 32 bits.
    r[j] = static_cast<int32_t>(std::min<int64_t>(sum >> shift, INT32_MAX));
  }
  // Preset to a filter that passes the signal through, so silence or a failed recursion makes the
  // residual equal to the signal itself.
  for (int j = 0; j <= kOrder; ++j) ar[j] = j == 0 ? 4096 : 0;
  if (r[0] > 0) LevinsonDurbin(r, ar, nullptr, kOrder);  // failure leaves 4096 and zeros
  int16_t res[kResidual];
  // The filter also reads the 6 samples before end - 128, which the longer analysis window covers.
  FilterMaQ12(end - kResidual, res, ar, kOrder + 1, kResidual);
  int64_t e = 0;
  for (int i = 0; i < kResidual; ++i) e += int32_t{res[i]} * res[i];
  *residual_rms = static_cast<int16_t>(std::min<int64_t>(SqrtFloor64(e / kResidual), 32767));
}

// Slides the start of the newly decoded signal forward along w and returns the offset where they
// correlate best, in full-rate samples, or -1 when the rate is unsupported.
int MergeLag(const int16_t* w, const int16_t* decoded, int len, int rate, int max_lag, int start) {
  const int k = RateMultiple(rate);
  if (k == 0) return -1;
  int16_t wds[100], dds[40];
  if (DownsampleTo4k(w, 202 * k, rate, wds, 100, true) < 0) return -1;
  // Short decodes are zero-padded to the 80k samples the 40 values need.
  int16_t padded[320 + 8] = {};
  std::memcpy(padded, decoded, static_cast<size_t>(std::min(len, 80 * k + 8)) * sizeof(int16_t));
  if (DownsampleTo4k(padded, 80 * k + 8, rate, dds, 40, true) < 0) return -1;
  // At most 60 offsets, because the last one plus the 40 compared values must end within the 100
  // values of wds.
  const int lags = std::min(max_lag / (2 * k) + 1, 60);
  const int32_t mw = MaxAbsValueW16(wds, 100), md = MaxAbsValueW16(dds, 40);
  const int shift = int64_t{mw} * md >= 26843547 ? 3 : 0;
  int32_t corr[60];
  CrossCorrelation(corr, dds, wds, 40, static_cast<size_t>(lags), shift, 1);
  VectorShiftW32(corr, corr, static_cast<size_t>(lags), ShiftTo16(corr, lags));
  int16_t c16[60];
  for (int i = 0; i < lags; ++i) c16[i] = static_cast<int16_t>(corr[i]);
  // Rounds `start` down to a 4 kHz step, so the result may lie slightly below it: with k = 2 and
  // start 50, the search begins at index 12, which is offset 48.
  const int first = std::min(start / (2 * k), lags - 1);
  int16_t lag, value;
  FindPeaks(c16 + first, lags - first, 1, k, &lag, &value);
  return lag + 2 * k * first;
}

namespace {

// Stretch lag in full-rate samples from the 4 kHz correlation; searched values <= 50.
int StretchLag(const int16_t* in, int len, int rate, int searched) {
  const int k = RateMultiple(rate);
  int16_t ds[110];
  if (DownsampleTo4k(in, len, rate, ds, 110, true) < 0) return -1;
  int16_t c16[50];
  StretchCorrelation(ds, c16);
  int16_t lag, value;
  FindPeaks(c16, searched, 1, k, &lag, &value);
  // Index 0 of the correlation is lag 10 at 4 kHz, hence the 20k; with 50 values searched the
  // result lies between 20k and 118k.
  return lag + 20 * k;
}

}  // namespace

int Accelerate(const StretchContext& ctx, const int16_t* in, int len, int16_t* out,
               StretchResult* res) {
  constexpr int kRefused = 4, kDone = 3, kQuiet = 6;
  const int k = RateMultiple(ctx.rate);
  if (k == 0 || len < 239 * k) {
    KeepInput(in, len, out, kRefused, res);
    return -1000;
  }
  if (ctx.role != MasterSlaveInfo::kNone && ctx.ms == nullptr) {
    KeepInput(in, len, out, kRefused, res);
    return -1007;
  }
  if (ctx.background_only) {
    if (len < 64 * k) {
      KeepInput(in, len, out, kRefused, res);
      return -1000;
    }
    // Pure background noise has no period to respect, so the last 64k samples are simply dropped.
    KeepInput(in, len - 64 * k, out, kQuiet, res);
    res->changed = 64 * k;
    return 0;
  }
  const int pos = 120 * k;
  int lag;
  if (ctx.role == MasterSlaveInfo::kSlave) {
    // A slave takes the master's lag so that both channels lose the same samples; lag 0 means the
    // master refused, and the slave then refuses too.
    lag = ctx.ms->outcome == MasterSlaveInfo::kKeptSignal || !ctx.ms->best_lag_valid ? 0 : ctx.ms->best_lag;
  } else {
    lag = StretchLag(in, len, ctx.rate, 50);
    if (lag < 0) {
      KeepInput(in, len, out, kRefused, res);
      return -1000;
    }
    if (ctx.role == MasterSlaveInfo::kMaster) {
      ctx.ms->best_lag = static_cast<int16_t>(lag);
      ctx.ms->best_lag_valid = true;
    }
  }
  // Keeps both periods inside the input. A lag searched here already fits, but one taken from the
  // master may not.
  lag = std::min(lag, std::min(pos, len - pos));
  const SeamEnergy seam = MeasureSeam(in, pos, std::max(lag, 1), ctx.background_energy);
  // A slave skips the correlation test, since refusing alone would pull the channels apart. Quiet
  // signals pass at any correlation.
  const bool refuse = lag <= 0 || (ctx.role != MasterSlaveInfo::kSlave && seam.active &&
                                   seam.correlation < kCorrelationThreshold);
  if (refuse) {
    if (ctx.role == MasterSlaveInfo::kMaster) ctx.ms->outcome = MasterSlaveInfo::kKeptSignal;
    KeepInput(in, len, out, kRefused, res);
    return 0;
  }
  // out may alias in: everything written lies at or before what is still to be read.
  if (out != in) std::memmove(out, in, static_cast<size_t>(pos - lag) * sizeof(int16_t));
  const int16_t step = static_cast<int16_t>(16384 / (lag + 1));
  int16_t w = static_cast<int16_t>(16384 - step);
  // Fades the period before pos into the one after it, leaving one in place of two. At 8 kHz with
  // len 240 and lag 80, out[0..40) is copied, out[40..120) blends in[40..120) into in[120..200),
  // and in[200..240) follows, 160 samples in all.
  CrossFade(out + pos - lag, in + pos - lag, in + pos, &w, step, lag);
  std::memmove(out + pos, in + pos + lag, static_cast<size_t>(len - pos - lag) * sizeof(int16_t));
  res->mode = seam.active ? kDone : kQuiet;
  res->changed = lag;
  res->out_len = len - lag;
  return 0;
}

int PreemptiveExpand(const StretchContext& ctx, const int16_t* in, int len, int old_len,
                     int16_t* out, StretchResult* res) {
  constexpr int kDone = 10, kRefused = 11, kQuiet = 12, kMaxOut = 4320;
  const int k = RateMultiple(ctx.rate);
  if (k == 0 || len < 239 * k || len - ctx.overlap <= old_len) {
    KeepInput(in, len, out, kRefused, res);
    return -1000;
  }
  if (ctx.role != MasterSlaveInfo::kNone && ctx.ms == nullptr) {
    KeepInput(in, len, out, kRefused, res);
    return -1007;
  }
  if (ctx.background_only) {
    if (len < 64 * k) {
      KeepInput(in, len, out, kRefused, res);
      return -1000;
    }
    KeepInput(in, len, out, kQuiet, res);
    // Noise is lengthened by repeating the first 64k samples at the end, so `out` needs room for
    // len + 64k.
    std::memmove(out + len, in, static_cast<size_t>(64 * k) * sizeof(int16_t));
    res->changed = 64 * k;
    res->out_len = len + 64 * k;
    return 0;
  }
  const int pos = 120 * k;
  int lag;
  if (ctx.role == MasterSlaveInfo::kSlave) {
    lag = ctx.ms->outcome == MasterSlaveInfo::kPreemptiveRefused || !ctx.ms->best_lag_valid ? 0 : ctx.ms->best_lag;
  } else {
    // The search range keeps the output within the decode buffer.
    const int searched = std::min(50, (kMaxOut - len) / (2 * k) - 10);
    lag = searched > 0 ? StretchLag(in, len, ctx.rate, searched) : 0;
    if (lag < 0) {
      KeepInput(in, len, out, kRefused, res);
      return -1000;
    }
    if (ctx.role == MasterSlaveInfo::kMaster) {
      ctx.ms->best_lag = static_cast<int16_t>(lag);
      ctx.ms->best_lag_valid = true;
    }
  }
  lag = std::min(lag, pos);
  bool refuse = lag <= 0;
  bool active = false;
  if (!refuse) {
    const SeamEnergy seam = MeasureSeam(in, pos, lag, ctx.background_energy);
    active = seam.active;
    // An active signal may only be stretched at pos, where the match was measured, so it is
    // refused if old_len reaches past that point. A quiet one can be stretched later, and its lag
    // is cut to the samples after old_len.
    if (ctx.role != MasterSlaveInfo::kSlave && active)
      refuse = seam.correlation < kCorrelationThreshold || pos < old_len;
    else if (!active)
      lag = std::min(lag, len - old_len);
  }
  if (refuse) {
    if (ctx.role == MasterSlaveInfo::kMaster) ctx.ms->outcome = MasterSlaveInfo::kPreemptiveRefused;
    KeepInput(in, len, out, kRefused, res);
    return 0;
  }
  // Nothing before `start` changes, so the first old_len samples keep both value and place.
  const int start = std::max(pos, old_len);
  // The tail moves first so that out may alias in; then the faded period is written.
  std::memmove(out + start + lag, in + start, static_cast<size_t>(len - start) * sizeof(int16_t));
  // Large enough for k = 4, as the lag was limited to pos = 120k. The tail move wrote only from
  // start + lag onward, so both periods read by the fade are still intact when out is in.
  int16_t faded[4 * 120];
  const int16_t step = static_cast<int16_t>(16384 / (lag + 1));
  int16_t w = static_cast<int16_t>(16384 - step);
  // The inserted period begins like the samples after `start` and ends like those before it, so
  // both joins are smooth. With len 240, start 120 and lag 80, it fills out[120..200), the old
  // tail follows at 200, and the output has 320 samples.
  CrossFade(faded, in + start, in + start - lag, &w, step, lag);
  if (out != in) std::memmove(out, in, static_cast<size_t>(start) * sizeof(int16_t));
  std::memcpy(out + start, faded, static_cast<size_t>(lag) * sizeof(int16_t));
  res->mode = active ? kDone : kQuiet;
  res->changed = lag;
  res->out_len = len + lag;
  return 0;
}

}  // namespace engine
