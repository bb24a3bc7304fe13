// Pitch-synchronous enhancer of the iLBC decoder: keeps 640 samples of residual history,
// smooths each 80-sample block against pitch-aligned segments before and after it, and
// joins a good frame to concealed audio that preceded it. Every history access is bounded
// to the 640 samples plus the 3-sample zero overhang.
#include <algorithm>
#include <cstring>

#include "engine/dsp/dsp.h"
#include "engine/speech/ilbc/ilbc_internal.h"
#include "engine/speech/ilbc/ilbc_tables.h"

namespace engine {

namespace {

using Wide = __int128;
constexpr int kHistory = kIlbcEnhancerHistory;
constexpr int kBlock = 80;

// True when a^2 / ea > b^2 / eb, compared by cross-multiplication (energies > 0).
bool RatioGreater(int64_t a, int64_t ea, int64_t b, int64_t eb) {
  return static_cast<Wide>(a) * a * eb > static_cast<Wide>(b) * b * ea;
}

// Returns the index of the centre closest to a Q2 position; on a tie the lower index stays because
// the comparison is strict. With minus_period each centre is first moved back by its own period,
// so the forward walk finds the block whose period would carry the current segment onto it.
int NearestCentre(const int16_t* periods, int32_t position, bool minus_period) {
  int best = 0;
  int64_t best_distance = INT64_MAX;
  for (int k = 0; k < 8; ++k) {
    int32_t centre = kIlbcEnhancerCentres[k] - (minus_period ? periods[k] : 0);
    int64_t d = int64_t{centre} - position;
    d *= d;
    if (d < best_distance) {
      best_distance = d;
      best = k;
    }
  }
  return best;
}

}  // namespace

// out[4n + j] = sum over t = 1..5 of polyphase[j][t] * c[n + 3 - t], c outside 0..4 is 0.
void IlbcUpsampleBy4(int32_t* out, const int16_t* c) {
  for (int n = 0; n < 5; ++n) {
    for (int j = 0; j < 4; ++j) {
      int32_t sum = 0;
      for (int t = 1; t <= 5; ++t) {
        // Tap t = 3 falls on c[n] itself. Near the ends some taps fall outside the five values, so
        // n = 0 uses c[2], c[1] and c[0].
        int k = n + 3 - t;
        if (k >= 0 && k < 5) sum += int32_t{kIlbcEnhancerPolyphase[j][t]} * c[k];
      }
      out[4 * n + j] = sum;
    }
  }
}

namespace {

// Refines the Q2 estimate of a segment's position against the block at `centre`, adds the
// interpolated segment to the surround with `weight`, and returns the refined position.
int32_t IlbcRefineSegment(const int16_t* history, int centre, int32_t estimate, int16_t weight,
                      int32_t* surround) {
  const int r = (estimate - 2) >> 2;
  // Searches two whole samples either side of the rounded estimate. The upper bound of 559 keeps
  // an 80-sample read inside the 640, and a range cut short at either end leaves the tail of
  // corr16 at zero.
  const int low = std::max(r - 2, 0);
  const int high = std::min(r + 2, kHistory - kBlock - 1);
  int16_t corr16[5] = {};
  if (high >= low) {
    const int count = high - low + 1;
    int16_t peak = std::max(MaxAbsValueW16(history + centre, kBlock),
                            MaxAbsValueW16(history + low, size_t(count - 1 + kBlock)));
    const int shift = std::max(0, 2 * GetSizeInBits(uint32_t(peak)) - 26);
    int32_t corr[5];
    CrossCorrelation(corr, history + centre, history + low, kBlock, size_t(count), shift, 1);
    const int32_t max_corr = MaxAbsValueW32(corr, size_t(count));
    // One common shift brings the largest correlation down to 15 bits while keeping the values
    // comparable: a peak of 2^20 has 21 bits, is shifted by 6 and becomes 16384.
    const int down = std::max(0, GetSizeInBits(uint32_t(max_corr)) - 15);
    for (int i = 0; i < count; ++i) corr16[i] = SatW32ToW16(corr[i] >> down);
  }
  int32_t upsampled[20];
  IlbcUpsampleBy4(upsampled, corr16);
  int t = int(MaxIndexW32(upsampled, 20));
  const int32_t refined = 4 * low + t + 4;

  // Splits t quarter samples into a whole sample and a step back: t = 9 gives whole 3 and row 3,
  // which is 3 - 3/4 = 2.25 samples past low. The taps run forward here but backward in
  // IlbcUpsampleBy4, so the same row shifts the other way.
  const int whole = (t + 3) >> 2;
  const int row = 4 * whole - t;
  const int first = low + whole - 3;
  int16_t segment[kBlock + 6];
  for (int i = 0; i < kBlock + 6; ++i) {
    // The 7-tap filter needs 6 samples more than the block. first can be as low as -3, and the
    // last index can pass 639, so zeros stand in there.
    int p = first + i;
    segment[i] = (p >= 0 && p < kHistory) ? history[p] : int16_t{0};
  }
  for (int i = 0; i < kBlock; ++i) {
    int64_t sum = 0;
    for (int m = 0; m < 7; ++m) sum += MulW16(kIlbcEnhancerPolyphase[row][m], segment[i + m]);
    int16_t sample = SatW64ToW16((int64_t{SatW64ToW32(sum)} + 2048) >> 12);
    surround[i] += (int32_t{weight} * sample + 32768) >> 16;
  }
  return refined;
}

// Walks from the block one pitch period at a time, three steps back (2 to 0) and three forward (4
// to 6). Positions and periods are both in quarter samples. Each segment that fits is refined and
// added to surround, which the caller must have zeroed. The block itself, entry 3, is not added;
// IlbcSmoothBlock brings it in later.
void IlbcPitchSyncSequence(const int16_t* history, const int16_t* periods, int centre,
                       int32_t* surround) {
  int32_t position[7];
  // This is 4 * centre + 158, the middle of the 80-sample block in Q2.
  int nearest = NearestCentre(periods, 2 * (2 * centre + 79), false);
  position[3] = 4 * centre;
  int period = periods[nearest];
  for (int q = 2; q >= 0; --q) {
    position[q] = position[q + 1] - period;
    // The period for the next older step is looked up around the place that step should reach,
    // before this position is refined. The step itself then starts from the refined position.
    nearest = NearestCentre(periods, position[q] + 160 - period, false);
    period = periods[nearest];
    if (position[q] >= 8)
      position[q] = IlbcRefineSegment(history, centre, position[q], kIlbcEnhancerWeights[q], surround);
  }
  for (int q = 4; q <= 6; ++q) {
    nearest = NearestCentre(periods, position[q - 1] + 160, true);
    position[q] = position[q - 1] + periods[nearest];
    // 328 is 4 * 82: the block plus the two-sample search margin must end inside the history. In
    // 20 ms mode the last block starts at 520, so with period 160 the first forward position is
    // 2080 + 160 = 2240 and is already skipped.
    if (position[q] + 328 < 4 * kHistory)
      position[q] = IlbcRefineSegment(history, centre, position[q], kIlbcEnhancerWeights[6 - q], surround);
  }
}

}  // namespace

// First tries y scaled to the energy of x and keeps that if it stays close to x; otherwise mixes x
// and y under a power constraint. The last loop reads x and y after out has been written, so out
// must not overlap either of them.
void IlbcSmoothBlock(int16_t* out, const int16_t* x, const int16_t* y) {
  const int16_t peak = std::max(MaxAbsValueW16(x, kBlock), MaxAbsValueW16(y, kBlock));
  const int shift = std::max(0, 2 * GetSizeInBits(uint32_t(peak)) - 26);
  int64_t w00 = DotProductWithScale(x, x, kBlock, shift);
  int64_t w11 = DotProductWithScale(y, y, kBlock, shift);
  const int64_t w10 = DotProductWithScale(y, x, kBlock, shift);
  // A negative energy can only be a wrapped sum, so it is replaced by the largest value.
  if (w00 < 0) w00 = INT32_MAX;
  if (w11 < 0) w11 = INT32_MAX;

  int s1 = 31 - GetSizeInBits(uint32_t(w00));
  int s2 = 15 - GetSizeInBits(uint32_t(w11));
  // Ties the two shifts so that s1 is exactly s2 + 16. The quotient below is then w00 / w11 in
  // Q16, and equal energies give 65536 * 64 = 2^22, whose root is 2048, or 1.0 in Q11.
  if (s2 > s1 - 16) s2 = s1 - 16;
  else s1 = s2 + 16;
  const int64_t w00_shifted = ShiftW64(w00, -s1);
  const int64_t w11_shifted = ShiftW64(w11, -s2);
  int64_t c = 1;
  if (w11_shifted > 64) {
    int64_t ratio = (w00_shifted / w11_shifted) * 64;  // Q22
    c = std::min<int64_t>(SqrtFloor64(ratio), 32767);  // Q11
  }
  int64_t error = 0;
  for (int i = 0; i < kBlock; ++i) {
    out[i] = SatW64ToW16((c * y[i] + 1024) >> 11);
    // The difference loses 3 bits before squaring, so error is scaled down by 64; the 6 in
    // limit_shift accounts for that.
    int64_t d = (int32_t{x[i]} - out[i]) >> 3;
    error += d * d;
  }
  int64_t limit = 0;
  const int limit_shift = 6 - shift + s1;
  // The limit is 819 / 16384, about 5 percent, of the energy of x, brought to the scale of error
  // by undoing shift and s1.
  if (limit_shift <= 31) limit = ShiftW64(819 * ShiftW64(w00_shifted, 14), limit_shift);
  if (error <= limit) return;

  // Power-constrained mix of the block and its surround.
  int64_t a = 0;
  int64_t b = 16384;
  if (w00 >= 1) {
    const Wide w00sq = static_cast<Wide>(w00) * w00;
    Wide numerator = static_cast<Wide>(w11) * w00 - static_cast<Wide>(w10) * w10;
    if (numerator < 0) numerator = 0;
    // d is (w11 * w00 - w10^2) / w00^2 in Q16, and measures the part of y that is not a scaled
    // copy of x. The initial 65536 stands for 1.0 when w00 is too small to divide by.
    int64_t d = 65536;
    if ((w00sq >> 16) > 0 && w00sq > 65536) {
      Wide q = numerator / (w00sq >> 16);
      d = q > INT32_MAX ? INT32_MAX : static_cast<int64_t>(q);
    }
    // A tiny d means y is silent or almost parallel to x. Then a stays 0 and b stays 16384, which
    // is 1.0 in Q14, so the mix returns x.
    if (d > 7) {
      a = SqrtFloor64(int64_t{848256041} / d);  // Q9
      if (w10 > 0) {
        const int64_t q21 = (w10 * (int64_t{1} << 21)) / w00;
        if (GetSizeInBits(uint32_t(std::min<int64_t>(q21, UINT32_MAX))) + GetSizeInBits(uint32_t(a)) > 31) {
          b = 0;
        } else {
          // Q9 times Q21 gives Q30, and the shift by 16 leaves Q14. With w00 65536, w11 81920 and
          // w10 32768, d is 65536, a is 113, q21 is 1048576 and b is 14166.
          b = (int64_t{1046898278} - a * q21) >> 16;
        }
      } else {
        a = 0;
        b = 16384;
      }
    }
  }
  for (int i = 0; i < kBlock; ++i)
    out[i] = SatW64ToW16(((a * y[i]) >> 9) + ((b * x[i]) >> 14));
}

namespace {

void IlbcEnhanceBlock(int16_t* out, const int16_t* history, const int16_t* periods, int centre) {
  int32_t surround[kBlock] = {};
  IlbcPitchSyncSequence(history, periods, centre, surround);
  int16_t y[kBlock];
  for (int i = 0; i < kBlock; ++i) y[i] = SatW32ToW16(surround[i]);
  IlbcSmoothBlock(out, history + centre, y);
}

}  // namespace

// Shifts in the new residual, estimates its pitch, repairs the samples before it if the last frame
// was concealed, then enhances. Output starts `blend` samples before the new frame (640 - 240 - 80
// = 320, or 640 - 160 - 40 = 440), so it lags the input and leaves later samples for the forward
// segments. Returns the lag in full-rate samples.
int IlbcEnhance(int16_t* out, const int16_t* residual, IlbcDecoderInstance* instance) {
  const int B = instance->head.block_length;
  const bool short_mode = instance->head.mode == 20;
  const int new_blocks = short_mode ? 2 : 3;
  const int start = short_mode ? 440 : 320;
  const int blend = short_mode ? 40 : 80;
  int16_t* history = instance->enhancer_history;
  int16_t* periods = instance->enhancer_periods;

  std::memmove(history, history + B, sizeof(int16_t) * (kHistory - B));
  std::memcpy(history + kHistory - B, residual, sizeof(int16_t) * B);
  std::memmove(periods, periods + new_blocks, sizeof(int16_t) * (8 - new_blocks));

  // Pitch of each new block on the 2:1 decimated residual.
  const int in_length = B + 120;
  int16_t down[180];
  DownsampleFir(history + kHistory - in_length, size_t(in_length) + kIlbcEnhancerOverhang, down,
                size_t(in_length / 2), kIlbcDownsampleFilter, 7, 2, 3);
  int lags[3] = {20, 20, 20};
  for (int b = 0; b < new_blocks; ++b) {
    const int16_t m = MaxAbsValueW16(down + 40 * b, std::min<size_t>(89, size_t(in_length / 2 - 40 * b)));
    const int shift = std::max(0, GetSizeInBits(uint32_t(MulW16(m, m))) - 25);
    const int16_t* segment = down + 60 + 40 * b;
    int32_t corr[50];
    for (int l = 0; l < 50; ++l) corr[l] = DotProductWithScale(segment, segment - 10 - l, 40, shift);
    int candidates[3];
    int32_t work[50];
    std::memcpy(work, corr, sizeof(corr));
    for (int c = 0; c < 3; ++c) {
      int best = int(MaxIndexW32(work, 50));
      candidates[c] = best;
      // Clears the peak and two neighbours on each side, so the next candidate comes from a
      // different peak.
      for (int k = std::max(0, best - 2); k <= std::min(49, best + 2); ++k) work[k] = 0;
    }
    int chosen = candidates[0];
    int64_t chosen_corr = 0;
    int64_t chosen_energy = 1;
    bool have = false;
    for (int c = 0; c < 3; ++c) {
      const int l = candidates[c];
      int64_t energy = DotProductWithScale(segment - 10 - l, segment - 10 - l, 40, shift);
      if (energy <= 0) energy = 1;
      // Compares squared correlation over energy, so a loud stretch of history does not win by
      // level alone: 90 over energy 30 gives 270 and beats 100 over energy 50, which gives 200.
      if (!have || RatioGreater(corr[l], energy, chosen_corr, chosen_energy)) {
        chosen = l;
        chosen_corr = corr[l];
        chosen_energy = energy;
        have = true;
      }
    }
    lags[b] = 10 + chosen;
    // A decimated lag is two samples and Q2 has four steps per sample, hence 8: lag 20 is 40
    // samples, stored as 160.
    periods[8 - new_blocks + b] = int16_t(lags[b] * 8);
  }
  int lag = 2 * (instance->previous_enhancer_state == 1 ? lags[0] : lags[1]);

  if (instance->previous_enhancer_state == 1 || instance->previous_enhancer_state == 2) {
    // Refine the lag on the new residual itself.
    const int16_t peak = MaxAbsValueW16(residual, size_t(std::min(B, blend + lag + 2)));
    const int shift = peak > 5000 ? 2 : 0;
    int best_lag = lag;
    int64_t best_corr = INT64_MIN;
    for (int l = lag - 1; l <= lag + 1; ++l) {
      if (l < 1 || blend + l > B) continue;
      int64_t corr = DotProductWithScale(residual, residual + l, size_t(blend), shift);
      if (corr > best_corr) {
        best_corr = corr;
        best_lag = l;
      }
    }
    lag = std::clamp(best_lag, 1, B - blend);

    int16_t prediction[80];
    int16_t* before = history + kHistory - B - blend;  // the blend samples before the new frame
    if (instance->previous_enhancer_state == 1) {
      // Extends the new frame backward by one pitch period. With blend 80 and lag 50, the last 50
      // values are residual[0..49] and the first 30 are before[50..79].
      if (lag > blend) {
        std::memcpy(prediction, residual + lag - blend, sizeof(int16_t) * blend);
      } else {
        std::memcpy(prediction + blend - lag, residual, sizeof(int16_t) * lag);
        std::memcpy(prediction, before + lag, sizeof(int16_t) * (blend - lag));
      }
      const int16_t peak_both = std::max(MaxAbsValueW16(before, size_t(blend)),
                                         MaxAbsValueW16(prediction, size_t(blend)));
      const int energy_shift = std::max(0, 22 - NormW32(peak_both));
      const int64_t concealed_energy = DotProductWithScale(before, before, size_t(blend), energy_shift);
      const int64_t prediction_energy =
          DotProductWithScale(prediction, prediction, size_t(blend), energy_shift);
      if (prediction_energy > 0 && concealed_energy < (prediction_energy >> 2)) {
        // Applies when the concealed part has under a quarter of the prediction's energy. Shifting
        // Q15 by 14 doubles the gain, which stays at or below 1: a ratio of 1/16 gives s = 8192
        // and gain 0.5. The last 16 samples ramp towards 1.0 so the level meets the new frame.
        const int64_t s = SqrtFloor64((concealed_energy << 30) / prediction_energy);  // Q15
        for (int i = 0; i < blend - 16; ++i) prediction[i] = SatW64ToW16((s * prediction[i]) >> 14);
        int64_t w = 0;
        for (int i = blend - 16; i < blend; ++i) {
          prediction[i] = SatW64ToW16(((s + (w >> 1)) * prediction[i]) >> 14);
          w += 2048 - (s >> 3);
        }
      }
      const int step = blend == 40 ? 400 : 202;
      int32_t w = 0;
      // Runs back from the frame edge: the newest sample is pure prediction, and the concealed
      // audio gains weight with distance.
      for (int i = blend - 1; i >= 0; --i) {
        before[i] = SatW32ToW16((int32_t{before[i]} * w + int32_t{prediction[i]} * (16384 - w)) >> 14);
        w = std::min(w + step, 16384);
      }
    } else {
      // State 2 has no usable concealed audio in the history, so the gap is filled by repeating
      // the first lag samples of the residual backward, without a cross-fade.
      for (int k = 0; k < blend; ++k) prediction[blend - 1 - k] = residual[lag - 1 - (k % lag)];
      std::memcpy(before, prediction, sizeof(int16_t) * blend);
      // Restart the synthesis and high-pass memories from the prediction.
      std::fill(instance->synthesis_memory, instance->synthesis_memory + kIlbcOrder, int16_t{0});
      std::fill(instance->high_pass_input, instance->high_pass_input + 2, int16_t{0});
      std::fill(instance->high_pass_output, instance->high_pass_output + 4, int16_t{0});
      const int warm = std::min(lag, blend);
      const int16_t* filter = instance->previous_filters + (instance->head.sub_blocks - 1) * kIlbcFilterLength;
      // Filters the last pitch period twice so the cleared memories settle; the audio is
      // discarded. The synthesis memory is saved before the high-pass runs on the same buffer.
      for (int pass = 0; pass < 2; ++pass) {
        int16_t buffer[kIlbcOrder + 80];
        std::memcpy(buffer, instance->synthesis_memory, sizeof(int16_t) * kIlbcOrder);
        FilterArQ12(prediction + blend - warm, buffer + kIlbcOrder, filter, kIlbcFilterLength, size_t(warm));
        std::memcpy(instance->synthesis_memory, buffer + warm, sizeof(int16_t) * kIlbcOrder);
        IlbcHighPassOut(buffer + kIlbcOrder, warm, instance->high_pass_input, instance->high_pass_output);
      }
    }
  }

  // Must follow the repair above, since the first block covers the repaired samples. The history
  // is not changed here, so later blocks still see unenhanced residual.
  for (int b = 0; b < new_blocks; ++b) IlbcEnhanceBlock(out + kBlock * b, history, periods, start + kBlock * b);
  return lag;
}

}  // namespace engine
