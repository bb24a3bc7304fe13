// Packet-loss concealment of the iLBC residual: a lost frame repeats the last pitch cycle
// mixed with noise drawn from the previous residual, fading by 0.95 and 0.9 inside the block
// and settling at 0.9 after 40 ms of loss. Good frames are only recorded here.
#include <algorithm>
#include <cstring>

#include "engine/dsp/dsp.h"
#include "engine/speech/ilbc/ilbc_internal.h"
#include "engine/speech/ilbc/ilbc_tables.h"

namespace engine {

namespace {

// Cross-correlation of the last n samples with the n samples `lag` earlier, and the energy
// of the latter; an empty lagged segment gives correlation 0 and energy 1.
void IlbcLagCorrelation(const int16_t* residual, int length, int n, int lag, int shift,
                    int64_t* correlation, int64_t* energy) {
  // The caller must keep n + lag within length, or the lagged segment would start before the
  // buffer.
  const int16_t* recent = residual + length - n;
  const int16_t* lagged = recent - lag;
  *correlation = DotProductWithScale(recent, lagged, size_t(n), shift);
  *energy = DotProductWithScale(lagged, lagged, size_t(n), shift);
  // An energy of 1 keeps the cross-multiplied comparison and the later division meaningful when
  // the lagged segment is silent.
  if (*energy == 0) {
    *correlation = 0;
    *energy = 1;
  }
}

// Turns a squared correlation in Q15 into the pitch share of the mix, also Q15, by linear
// interpolation between grid points. At or below the first grid point the result is 0, which
// leaves only noise.
int16_t PitchFactor(int16_t periodicity) {
  if (periodicity > 7868) return 32767;
  if (periodicity <= kIlbcPeriodicityGrid[0]) return 0;
  int i = 5;
  while (i > 0 && kIlbcPeriodicityGrid[i] > periodicity) --i;
  int32_t factor = kIlbcPitchFactorAtGrid[i] +
                   ((int32_t{kIlbcPitchFactorSlope[i]} * (periodicity - kIlbcPeriodicityGrid[i])) >> 11);
  return int16_t(std::min<int32_t>(factor, 32767));
}

}  // namespace

// On a loss, residual and filter are not read and may be null. Both paths end by storing their
// output in the instance, so a later loss can start from a good block or from a concealed one.
void IlbcConcealFrame(int16_t* out_residual, int16_t* out_filter, int loss,
                      const int16_t* residual, const int16_t* filter, int lag,
                      IlbcDecoderInstance* instance) {
  const int B = instance->head.block_length;
  int16_t* previous = instance->previous_residual;
  if (!loss) {
    std::memcpy(out_residual, residual, sizeof(int16_t) * B);
    std::memcpy(out_filter, filter, sizeof(int16_t) * kIlbcFilterLength);
    instance->consecutive_concealed = 0;
  } else {
    instance->consecutive_concealed += 1;
    int use_lag;
    // Only the first lost block measures pitch. Later ones reuse the stored lag, periodicity and
    // scale, because previous_residual by then holds concealed signal.
    if (!instance->previous_loss) {
      const int16_t peak = MaxAbsValueW16(previous, size_t(B));
      instance->conceal_scale = int16_t(std::max(0, 2 * GetSizeInBits(uint32_t(peak)) - 25));
      const int shift = instance->conceal_scale;
      // Lags from 3 below to 3 above are tried, so the smallest is 1 and n + lag + 3 stays within
      // B. With B = 160 and lag = 100, n is 57 and lag 103 reaches back exactly to sample 0.
      lag = std::clamp(lag, 4, B - 8);
      const int n = std::max(1, std::min(60, B - lag - 3));
      int best_lag = lag - 3;
      int64_t best_corr = 0;
      int64_t best_energy = 1;
      IlbcLagCorrelation(previous, B, n, best_lag, shift, &best_corr, &best_energy);
      for (int j = lag - 2; j <= lag + 3; ++j) {
        int64_t corr, energy;
        IlbcLagCorrelation(previous, B, n, j, shift, &corr, &energy);
        // Compares corr² / energy between two lags without dividing; the products of three factors
        // need 128 bits.
        __int128 lhs = static_cast<__int128>(corr) * corr * best_energy;
        __int128 rhs = static_cast<__int128>(best_corr) * best_corr * energy;
        if (lhs > rhs) {
          best_lag = j;
          best_corr = corr;
          best_energy = energy;
        }
      }
      const int64_t recent_energy =
          DotProductWithScale(previous + B - n, previous + B - n, size_t(n), shift);
      int16_t periodicity = 0;
      if (recent_energy > 0) {
        // The squared normalised correlation in Q15. A correlation of 0.5 gives 8192, which is
        // above 7868, so PitchFactor already returns full pitch.
        __int128 numerator = static_cast<__int128>(best_corr) * best_corr * 32768;
        __int128 denominator = static_cast<__int128>(recent_energy) * best_energy;
        __int128 ratio = numerator / denominator;
        periodicity = int16_t(ratio > 32767 ? 32767 : ratio);
      }
      instance->periodicity = periodicity;
      instance->previous_conceal_lag = int16_t(best_lag);
    }
    use_lag = instance->previous_conceal_lag;

    const int concealed = instance->consecutive_concealed * B;
    // With B = 160 the first two lost blocks keep full gain and the third gets 0.9. Since each
    // block is built from the stored, already faded one, the fade still accumulates.
    const int32_t gain = concealed <= 320 ? 32767 : 29491;
    const int32_t factor = PitchFactor(instance->periodicity);
    // A short lag is doubled so that two cycles are repeated: 50 becomes 100. The clamp to B keeps
    // the reads from previous in range.
    int pitch_lag = use_lag < 80 ? 2 * use_lag : use_lag;
    pitch_lag = std::clamp(pitch_lag, 1, B);

    int16_t noise[kIlbcMaxBlock];
    int64_t energy = 0;
    const int shift = instance->conceal_scale + 1;
    for (int i = 0; i < B; ++i) {
      instance->seed = WrapW16(int32_t{instance->seed} * 31821 + 13849);
      // Noise is taken 53 to 116 samples back. A negative index wraps to the block's tail: at i =
      // 0 with 10 from the seed, -63 becomes 97 when B = 160.
      int noise_index = i - (53 + (instance->seed & 63));
      if (noise_index < 0) noise_index += B;
      noise[i] = previous[noise_index];
      const int16_t pitch = i >= pitch_lag ? out_residual[i - pitch_lag] : previous[B + i - pitch_lag];
      int32_t total_gain = gain;
      if (i >= 160) total_gain = (29491 * gain) >> 15;
      else if (i >= 80) total_gain = (31130 * gain) >> 15;
      // The two weights add up to 32767, so the mix cannot exceed its larger input, and 16384
      // rounds the Q15 shift.
      int32_t mixed = (factor * pitch + (32767 - factor) * int32_t{noise[i]} + 16384) >> 15;
      out_residual[i] = SatW32ToW16((total_gain * mixed) >> 15);
      energy += MulW16(out_residual[i], out_residual[i]) >> shift;
    }
    // 900 is 30 squared: a block with an RMS below 30 is replaced by the plain noise, which
    // carries no fade.
    if (energy < (int64_t{B} * 900) >> shift) std::memcpy(out_residual, noise, sizeof(int16_t) * B);
    std::memcpy(out_filter, instance->previous_lpc, sizeof(int16_t) * kIlbcFilterLength);
  }
  instance->previous_loss = int16_t(loss ? 1 : 0);
  std::memcpy(instance->previous_lpc, out_filter, sizeof(int16_t) * kIlbcFilterLength);
  // This copy has to come last, since the loss path reads previous as the earlier block
  // throughout.
  std::memcpy(previous, out_residual, sizeof(int16_t) * B);
}

}  // namespace engine
