// Linear prediction for the iLBC codec: windowed analysis, LPC <-> LSF conversion, split
// vector quantisation of LSF, the stability correction and per-sub-block interpolation.
// Every filter produced here starts with 4096 and every LSF set stays inside (0, pi).
#include <algorithm>
#include <cstring>

#include "engine/dsp/dsp.h"
#include "engine/speech/ilbc/ilbc_internal.h"
#include "engine/speech/ilbc/ilbc_tables.h"

namespace engine {

namespace {

// Chebyshev evaluation of a fifth-order sum/difference polynomial (Q10) at x (Q15),
// saturated to 16 bits. Only the sign and rough size matter to the root search.
int16_t Chebyshev(int16_t x, const int32_t* f) {
  // Clenshaw recurrence: b1 and b2 carry the last two partial sums, so f[0] to f[4] end up
  // weighting cos(5w) down to cos(w) with x = cos(w) as the sole cosine needed.
  int64_t b2 = f[0];
  int64_t b1 = ((2 * int64_t{x} * b2) >> 15) + f[1];
  for (int i = 2; i < 5; ++i) {
    int64_t b0 = ((2 * int64_t{x} * b1) >> 15) - b2 + f[i];
    b2 = b1;
    b1 = b0;
  }
  // The middle coefficient of a mirrored polynomial occurs once and the others twice, so after
  // halving the whole sum f[5] enters at half weight. Saturation keeps the sign, which the root
  // search depends on.
  int64_t value = ((int64_t{x} * b1) >> 15) - b2 + (f[5] >> 1);
  return SatW64ToW16(value);
}

// Takes a Q12 filter and writes ten LSPs as Q15 cosines in falling order, which IlbcPolyToLsf
// relies on. The order comes from scanning the root grid downwards from its largest cosine.
void PolyToLsp(const int16_t* a, int16_t* lsp) {
  int32_t f[2][6];
  f[0][0] = 1024;
  f[1][0] = 1024;
  // Forms the sum and difference polynomials in Q10 and divides out their fixed roots at z = -1
  // and z = 1 on the way, hence the running subtraction and addition. A flat filter (4096, then
  // zeros) gives 1024, -1024, 1024, ... for the sum and 1024 throughout for the difference.
  for (int i = 0; i < 5; ++i) {
    f[0][i + 1] = ((int32_t{a[i + 1]} + a[10 - i]) >> 2) - f[0][i];
    f[1][i + 1] = ((int32_t{a[i + 1]} - a[10 - i]) >> 2) + f[1][i];
  }
  int found = 0;
  int which = 0;
  int16_t x_low = kIlbcRootGrid[0];
  int16_t y_low = Chebyshev(x_low, f[which]);
  int j = 1;
  while (found < kIlbcOrder && j < 61) {
    int16_t x_high = x_low;
    int16_t y_high = y_low;
    x_low = kIlbcRootGrid[j];
    y_low = Chebyshev(x_low, f[which]);
    // A zero product counts as a crossing, so a root lying exactly on a grid point is not missed.
    if (int32_t{y_low} * y_high <= 0) {
      for (int bisect = 0; bisect < 4; ++bisect) {
        int16_t x_mid = int16_t((int32_t{x_low} + x_high) >> 1);
        int16_t y_mid = Chebyshev(x_mid, f[which]);
        if (int32_t{y_low} * y_mid <= 0) {
          y_high = y_mid;
          x_high = x_mid;
        } else {
          y_low = y_mid;
          x_low = x_mid;
        }
      }
      // Linear interpolation between the bracketing points.
      int32_t x_root = x_low;
      // With x from 1000 to 1016 and y from -20 to 60, dy is 80 and the root lands at 1000 + 320 /
      // 80 = 1004. If dy is 0 the lower point is kept.
      int32_t dy = int32_t{y_high} - y_low;
      if (dy != 0) x_root = x_low - int32_t((int64_t{y_low} * (int32_t{x_high} - x_low)) / dy);
      x_root = std::clamp<int32_t>(x_root, x_low, x_high);
      lsp[found++] = int16_t(x_root);
      // Roots of the two polynomials interlace, so after each hit the search switches to the other
      // one and must re-evaluate y_low with it; the old value belongs to the wrong polynomial.
      which ^= 1;
      x_low = int16_t(x_root);
      y_low = Chebyshev(x_low, f[which]);
      continue;  // the next interval runs from the root to the same grid point
    }
    ++j;
  }
  // Fewer than ten roots means the filter has no usable LSP set. The partial result is overwritten
  // as a whole, since mixing found roots with mean values could break the ordering.
  if (found < kIlbcOrder) std::memcpy(lsp, kIlbcMeanLsp, sizeof(kIlbcMeanLsp));
}

}  // namespace

// Scaling coefficient i by the i-th power of a factor below one pulls the poles towards the origin
// and widens the resonances. Coefficient 0 is copied untouched, which keeps the leading 4096.
void IlbcBandwidthExpand(int16_t* out, const int16_t* in, const int16_t* chirp) {
  out[0] = in[0];
  for (int i = 1; i < kIlbcFilterLength; ++i) out[i] = SatW32ToW16((MulW16(in[i], chirp[i]) + 16384) >> 15);
}

void IlbcPolyToLsf(const int16_t* filter, int16_t* lsf) {
  int16_t lsp[kIlbcOrder];
  PolyToLsp(filter, lsp);
  // k is not reset between coefficients: walking from the smallest cosine to the largest lets one
  // downward pass over the table serve all ten.
  int k = 63;
  for (int i = kIlbcOrder - 1; i >= 0; --i) {
    while (k > 0 && kIlbcCosine[k] < lsp[i]) --k;
    int32_t diff = int32_t{lsp[i]} - kIlbcCosine[k];
    // Position counts 512 steps per table entry, so 32768 would be pi. Multiplying by 25736 /
    // 32768 turns that into Q13 radians: entry 32 with no remainder gives 16384, then 12868, which
    // is pi / 2.
    int32_t position = k * 512 + ((int32_t{kIlbcAcosDerivative[k]} * diff) >> 11);
    lsf[i] = int16_t((int32_t{WrapW16(position)} * 25736) >> 15);
  }
}

void IlbcLsfToPoly(const int16_t* lsf, int16_t* filter) {
  int16_t lsp[kIlbcOrder];
  for (int i = 0; i < kIlbcOrder; ++i) {
    // 20861 / 32768 is 2 / pi, mapping 0..pi onto 0..16384: the upper bits pick one of 64 entries
    // and the low 8 bits interpolate. An LSF of 12868 gives 8192, so entry 32 with fraction 0.
    int32_t x = (int32_t{lsf[i]} * 20861) >> 15;
    int k = lsf[i] >= 25736 ? 63 : std::clamp(x >> 8, 0, 63);
    lsp[i] = SatW32ToW16(kIlbcCosine[k] + ((int32_t{kIlbcCosineDerivative[k]} * (x & 255)) >> 12));
  }
  int64_t poly[2][6];
  for (int set = 0; set < 2; ++set) {
    int64_t* p = poly[set];
    const int16_t* c = lsp + set;  // even-numbered LSP for the sum, odd for the difference
    p[0] = int64_t{1} << 24;
    // In Q24, -2 * cos(w) is -1024 times the Q15 cosine.
    p[1] = -1024 * int64_t{c[0]};
    for (int i = 2; i <= 5; ++i) {
      int64_t ci = c[2 * (i - 1)];
      // Each pass multiplies by 1 - 2 * cos(w) * z^-1 + z^-2. The product is symmetric, so only
      // its first half is stored and the new middle term is seeded from its mirror p[i - 2].
      p[i] = p[i - 2];
      // Runs downwards so that p[j - 1] and p[j - 2] are still the values from before this factor;
      // p[1] is updated last for the same reason.
      for (int j = i; j >= 2; --j) p[j] += p[j - 2] - ((ci * p[j - 1]) >> 14);
      p[1] -= 1024 * ci;
    }
  }
  // Puts back the factors 1 + z^-1 and 1 - z^-1 that PolyToLsp divided out, again from the top
  // down.
  for (int i = 5; i >= 1; --i) {
    poly[0][i] += poly[0][i - 1];
    poly[1][i] -= poly[1][i - 1];
  }
  filter[0] = 4096;
  for (int i = 1; i <= 5; ++i) {
    // The filter is half of sum plus difference. Since the sum is symmetric and the difference
    // antisymmetric, five stored terms yield all ten coefficients; the shift of 13 is Q24 to Q12
    // plus the halving.
    filter[i] = SatW64ToW16((poly[0][i] + poly[1][i] + 4096) >> 13);
    filter[11 - i] = SatW64ToW16((poly[0][i] - poly[1][i] + 4096) >> 13);
  }
}

// Call once per block, in order: the new block goes to the end of lpc_buffer, behind history left
// by the previous call.
void IlbcLpcAnalysis(IlbcEncoderInstance* instance, const int16_t* block, int16_t* lsf) {
  const int block_length = instance->head.block_length;
  const int sets = instance->head.lpc_sets;
  int16_t* buffer = instance->lpc_buffer;
  std::memcpy(buffer + kIlbcAnalysisBuffer - block_length, block, sizeof(int16_t) * block_length);
  for (int k = 0; k < sets; ++k) {
    int16_t windowed[240];
    // The last set uses the asymmetric window placed 60 samples later, nearer the newest speech.
    // With a single set, only that window is used.
    if (k < sets - 1) ElementwiseMultiply(windowed, buffer, kIlbcLpcWindowSymmetric, 240, 15);
    else ElementwiseMultiply(windowed, buffer + 60, kIlbcLpcWindowAsymmetric, 240, 15);
    int32_t r[kIlbcFilterLength];
    int scale = 0;
    AutoCorrelation(windowed, 240, kIlbcOrder, r, &scale);
    // Lag window on normalised values: the products keep 31 significant bits.
    int norm = NormW32(r[0]);
    for (int i = 0; i < kIlbcFilterLength; ++i) {
      int64_t v = static_cast<int64_t>(r[i]) * (int64_t{1} << norm);
      r[i] = SatW64ToW32((v * kIlbcLagWindow[i]) >> 31);
    }
    int16_t a[kIlbcFilterLength];
    // When the recursion fails, a flat filter stands in, so the LSF conversion still gets valid
    // input.
    if (!LevinsonDurbin(r, a, nullptr, kIlbcOrder)) {
      a[0] = 4096;
      std::fill(a + 1, a + kIlbcFilterLength, int16_t{0});
    }
    int16_t expanded[kIlbcFilterLength];
    IlbcBandwidthExpand(expanded, a, kIlbcChirpAnalysis);
    IlbcPolyToLsf(expanded, lsf + k * kIlbcOrder);
  }
  std::memmove(buffer, buffer + block_length, sizeof(int16_t) * (kIlbcAnalysisBuffer - block_length));
}

// Exhaustive search per split, with ties going to the lowest index. The splits cover 3, 3 and 4
// values and start at codebook offsets 0, 192 and 576.
void IlbcLsfQuantize(const int16_t* lsf, int16_t* quantised, int16_t* indices, int sets) {
  for (int set = 0; set < sets; ++set) {
    const int16_t* codebook = kIlbcLsfCodebook;
    int position = 0;
    for (int split = 0; split < 3; ++split) {
      const int dim = kIlbcLsfSplitDimension[split];
      const int size = kIlbcLsfSplitSize[split];
      const int16_t* target = lsf + set * kIlbcOrder + position;
      int best = 0;
      int64_t best_error = INT64_MAX;
      for (int v = 0; v < size; ++v) {
        int64_t error = 0;
        for (int d = 0; d < dim; ++d) {
          int32_t diff = int32_t{target[d]} - codebook[v * dim + d];
          error += int64_t{diff} * diff;
        }
        if (error < best_error) {
          best_error = error;
          best = v;
        }
      }
      indices[set * 3 + split] = int16_t(best);
      std::memcpy(quantised + set * kIlbcOrder + position, codebook + best * dim, sizeof(int16_t) * dim);
      codebook += size * dim;
      position += dim;
    }
  }
}

void IlbcLsfDequantize(const int16_t* indices, int16_t* lsf, int sets) {
  for (int set = 0; set < sets; ++set) {
    const int16_t* codebook = kIlbcLsfCodebook;
    int position = 0;
    for (int split = 0; split < 3; ++split) {
      const int dim = kIlbcLsfSplitDimension[split];
      const int size = kIlbcLsfSplitSize[split];
      // Clamping keeps an out-of-range index from a damaged packet inside its own split.
      int index = std::clamp<int>(indices[set * 3 + split], 0, size - 1);
      std::memcpy(lsf + set * kIlbcOrder + position, codebook + index * dim, sizeof(int16_t) * dim);
      codebook += size * dim;
      position += dim;
    }
  }
}

int IlbcLsfStabilize(int16_t* lsf, int dimension, int sets) {
  constexpr int16_t kMinGap = 319;
  constexpr int16_t kPush = 160;
  constexpr int16_t kLowest = 82;
  constexpr int16_t kHighest = 25723;
  int changed = 0;
  for (int set = 0; set < sets; ++set) {
    int16_t* f = lsf + set * dimension;
    // Pushing f[k] down can narrow its gap to f[k - 1], already visited, so a second pass follows.
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < dimension - 1; ++k) {
        if (int32_t{f[k + 1]} - f[k] < kMinGap) {
          changed = 1;
          // A crossed pair is reordered by moving only the upper value: 1000, 900 becomes 1000,
          // 1160. A pair that is merely close is spread both ways: 1000, 1100 becomes 840, 1260.
          if (f[k + 1] < f[k]) {
            f[k + 1] = SatW32ToW16(int32_t{f[k]} + kPush);
          } else {
            f[k] = SatW32ToW16(int32_t{f[k]} - kPush);
            f[k + 1] = SatW32ToW16(int32_t{f[k + 1]} + kPush);
          }
        }
        int16_t clamped = std::clamp(f[k], kLowest, kHighest);
        if (clamped != f[k]) changed = 1;
        f[k] = clamped;
      }
    }
  }
  return changed;
}

namespace {
void InterpolateSet(int16_t* out, const int16_t* x, const int16_t* y, int16_t w) {
  for (int i = 0; i < kIlbcOrder; ++i)
    out[i] = SatW32ToW16((int32_t{x[i]} * (16384 - w) + int32_t{y[i]} * w + 8192) >> 14);
}

// Per-sub-block LSF sets from the previous frame's last set and this frame's sets.
void InterpolatedSets(const IlbcModeHead& head, const int16_t* previous, const int16_t* sets,
                      int16_t* out) {
  // The weight belongs to the older set. A 20 ms frame blends its one set with the previous frame;
  // a 30 ms frame does so for sub-block 0 only, then blends its own two sets.
  if (head.mode == 20) {
    for (int s = 0; s < 4; ++s) InterpolateSet(out + s * kIlbcOrder, sets, previous, kIlbcLsfWeights20ms[s]);
  } else {
    InterpolateSet(out, sets, previous, kIlbcLsfWeights30ms[0]);
    for (int s = 1; s < 6; ++s)
      InterpolateSet(out + s * kIlbcOrder, sets + kIlbcOrder, sets, kIlbcLsfWeights30ms[s]);
  }
}
}  // namespace

void IlbcInterpolateLsfEncoder(IlbcEncoderInstance* instance, const int16_t* lsf,
                               const int16_t* quantised, int16_t* synthesis_filters,
                               int16_t* weighting_filters) {
  const IlbcModeHead& head = instance->head;
  int16_t sets[kIlbcMaxSubBlocks * kIlbcOrder];
  // Synthesis filters come from quantised values, the only ones the decoder can also have; the
  // weighting filters below use the unquantised LSF.
  InterpolatedSets(head, instance->previous_quantised_lsf, quantised, sets);
  for (int s = 0; s < head.sub_blocks; ++s)
    IlbcLsfToPoly(sets + s * kIlbcOrder, synthesis_filters + s * kIlbcFilterLength);
  InterpolatedSets(head, instance->previous_lsf, lsf, sets);
  for (int s = 0; s < head.sub_blocks; ++s) {
    int16_t filter[kIlbcFilterLength];
    IlbcLsfToPoly(sets + s * kIlbcOrder, filter);
    IlbcBandwidthExpand(weighting_filters + s * kIlbcFilterLength, filter, kIlbcChirpWeighting);
  }
  // History moves on only after both interpolations have read it, and takes the frame's last set.
  const int last = (head.lpc_sets - 1) * kIlbcOrder;
  std::memcpy(instance->previous_quantised_lsf, quantised + last, sizeof(int16_t) * kIlbcOrder);
  std::memcpy(instance->previous_lsf, lsf + last, sizeof(int16_t) * kIlbcOrder);
}

void IlbcInterpolateLsfDecoder(IlbcDecoderInstance* instance, const int16_t* quantised,
                               int16_t* synthesis_filters) {
  const IlbcModeHead& head = instance->head;
  int16_t sets[kIlbcMaxSubBlocks * kIlbcOrder];
  InterpolatedSets(head, instance->previous_quantised_lsf, quantised, sets);
  for (int s = 0; s < head.sub_blocks; ++s)
    IlbcLsfToPoly(sets + s * kIlbcOrder, synthesis_filters + s * kIlbcFilterLength);
  const int last = (head.lpc_sets - 1) * kIlbcOrder;
  std::memcpy(instance->previous_quantised_lsf, quantised + last, sizeof(int16_t) * kIlbcOrder);
}

void IlbcLpcEncode(IlbcEncoderInstance* instance, const int16_t* block, IlbcFrameParams* params,
                   int16_t* synthesis_filters, int16_t* weighting_filters) {
  const int sets = instance->head.lpc_sets;
  int16_t lsf[kIlbcMaxLpcSets * kIlbcOrder];
  int16_t quantised[kIlbcMaxLpcSets * kIlbcOrder];
  IlbcLpcAnalysis(instance, block, lsf);
  // Indices are chosen before stabilisation and so name raw codebook vectors. A decoder has to
  // stabilise its dequantised sets in the same way to arrive at the same filters.
  IlbcLsfQuantize(lsf, quantised, params->lsf, sets);
  IlbcLsfStabilize(quantised, kIlbcOrder, sets);
  IlbcInterpolateLsfEncoder(instance, lsf, quantised, synthesis_filters, weighting_filters);
}

}  // namespace engine
