// The iLBC decoder core: start-state and codebook reconstruction of the residual, hand-over
// to concealment and the enhancer, LPC synthesis and the output high-pass filter. A frame
// whose header is out of range is concealed like a lost one; nothing here fails.
#include <algorithm>
#include <cstring>

#include "engine/dsp/dsp.h"
#include "engine/speech/ilbc/ilbc_internal.h"
#include "engine/speech/ilbc/ilbc_tables.h"

namespace engine {

// Dequantises the samples in reversed time, runs them through an all-pass filter and folds the
// ringing tail back onto the block, which makes the convolution circular. The final loop turns
// time round again.
void IlbcStartStateDecode(int16_t max_amplitude, const int16_t* indices, int length,
                          const int16_t* synthesis_filter, int16_t* out) {
  const int index = std::clamp<int>(max_amplitude, 0, 63);
  const int32_t level = kIlbcStateDequantLevels[index];
  // The level table changes its scaling with the index, so the shift must follow it: index 36 uses
  // 22, index 37 uses 19 and index 59 uses 17.
  const int shift = index < 37 ? 22 : (index < 59 ? 19 : 17);
  const int32_t round = int32_t{1} << (shift - 1);

  int16_t input[kIlbcOrder + 2 * kIlbcMaxStateLength] = {};
  int16_t* reversed = input + kIlbcOrder;
  for (int k = 0; k < length; ++k) {
    int q = std::clamp<int>(indices[length - 1 - k], 0, 7);
    reversed[k] = SatW32ToW16((level * kIlbcStateLevels[q] + round) >> shift);
  }
  int16_t numerator[kIlbcFilterLength];
  // The numerator is the synthesis filter with its coefficients in reverse order. Together with
  // the same filter as denominator this changes phase but not magnitude.
  for (int i = 0; i < kIlbcFilterLength; ++i) numerator[i] = synthesis_filter[kIlbcOrder - i];
  // The leading kIlbcOrder zeros are the filter's past, and the zeros after the input let the
  // response ring out over a second length.
  int16_t filtered[kIlbcOrder + 2 * kIlbcMaxStateLength] = {};
  int16_t* y = filtered + kIlbcOrder;
  // The moving-average part rings for kIlbcOrder samples beyond the input, hence the longer run;
  // the recursive part then covers both lengths.
  FilterMaQ12(reversed, y, numerator, kIlbcFilterLength, size_t(length) + kIlbcOrder);
  FilterArQ12(y, y, synthesis_filter, kIlbcFilterLength, size_t(2 * length));
  for (int k = 0; k < length; ++k)
    out[k] = AddSatW16(y[length - 1 - k], y[2 * length - 1 - k]);
}

// Rebuilds the residual outwards from the start state: first the short segment beside it, then the
// later sub-blocks, then the earlier ones in reversed time. Each step predicts from samples
// already decoded, so the order is fixed and must match IlbcEncodeFrame.
void IlbcDecodeResidual(const IlbcModeHead& head, const IlbcFrameParams& params,
                        const int16_t* synthesis_filters, int16_t* residual) {
  const int B = head.block_length;
  const int L = head.state_length;
  const int short_length = 2 * kIlbcSubBlock - L;
  const int start = params.start_sub_block;
  // start counts from 1 and the region covers two sub-blocks, start - 1 and start when counted
  // from 0. The state fills one end of it and the short segment the other.
  const int region = kIlbcSubBlock * (start - 1);
  const int state_position = params.state_first ? region : region + short_length;

  std::fill(residual, residual + B, int16_t{0});
  IlbcStartStateDecode(params.max_amplitude, params.state, L,
                       synthesis_filters + (start - 1) * kIlbcFilterLength,
                       residual + state_position);

  int16_t memory[kIlbcMemoryLong] = {};
  int16_t out[kIlbcSubBlock];
  // The short memory is the tail of the long one. The state goes at its very end, next to the
  // segment to be predicted, and the rest stays zero.
  int16_t* short_memory = memory + kIlbcMemoryLong - kIlbcMemoryShort;
  if (params.state_first) {
    std::memcpy(short_memory + kIlbcMemoryShort - L, residual + state_position, sizeof(int16_t) * L);
    IlbcCodebookDecode(residual + state_position + L, short_memory, kIlbcMemoryShort,
                       params.codebook, params.gain, short_length);
  } else {
    // Here the segment lies before the state, so both are handled in reversed time. The state's
    // first sample lands at the end of the memory, right beside the segment.
    ReverseCopyW16(short_memory + kIlbcMemoryShort - L, residual + state_position, size_t(L));
    IlbcCodebookDecode(out, short_memory, kIlbcMemoryShort, params.codebook, params.gain,
                       short_length);
    ReverseCopyW16(residual + region, out, size_t(short_length));
  }

  // Block 0 was the short segment. The numbering runs on through both loops: with 6 sub-blocks and
  // start 2, sub-blocks 3, 4 and 5 are blocks 1 to 3 and sub-block 0 is block 4.
  int block_number = 1;
  if (head.sub_blocks - start - 1 > 0) {
    IlbcForwardMemory(memory, residual + region);
    for (int sb = start + 1; sb < head.sub_blocks; ++sb, ++block_number) {
      IlbcCodebookDecode(residual + sb * kIlbcSubBlock, memory, kIlbcMemoryLong,
                         params.codebook + 3 * block_number, params.gain + 3 * block_number,
                         kIlbcSubBlock);
      IlbcPushSubBlock(memory, residual + sb * kIlbcSubBlock);
    }
  }

  if (start > 1) {
    // Everything from the region to the end of the block is decoded by now, but near the end that
    // can be less than a full memory.
    const int available = std::min(kIlbcMemoryLong, B - region);
    IlbcBackwardMemory(memory, residual + region, available);
    int16_t reversed[kIlbcMaxBlock];
    int produced = 0;
    for (int sb = start - 2; sb >= 0; --sb, ++block_number) {
      IlbcCodebookDecode(reversed + produced, memory, kIlbcMemoryLong,
                         params.codebook + 3 * block_number, params.gain + 3 * block_number,
                         kIlbcSubBlock);
      IlbcPushSubBlock(memory, reversed + produced);
      produced += kIlbcSubBlock;
    }
    // Sub-blocks were produced from the latest to the earliest, each reversed, so one reversal of
    // the whole run puts every sample in place.
    ReverseCopyW16(residual, reversed, size_t(produced));
  }
}

// Picks the lag with the largest corr² / energy among positive correlations. The lags - 1 samples
// before regressor must be readable.
int IlbcBestLag(const int16_t* target, const int16_t* regressor, int length, int lags, int offset) {
  // The regressor window for lag l starts l samples before `regressor`.
  const int16_t* span_start = regressor - (lags - 1);
  const int span = length + lags - 1;
  // The peak is taken over all windows together, so one shift serves every lag and their energies
  // stay comparable.
  const int shift = MaxAbsValueW16(span_start, size_t(span)) > 5000 ? 2 : 0;
  int64_t energy = DotProductWithScale(regressor, regressor, size_t(length), shift);
  int best = 0;
  int64_t best_corr = 0;
  int64_t best_energy = 1;
  bool have = false;
  for (int l = 0; l < lags; ++l) {
    const int16_t* r = regressor - l;
    if (l > 0) {
      // Window moved one sample back: r[0] enters, the old last sample leaves.
      energy += (MulW16(r[0], r[0]) >> shift) - (MulW16(r[length], r[length]) >> shift);
    }
    int64_t corr = DotProductWithScale(target, r, size_t(length), shift);
    if (energy > 0 && corr > 0) {
      __int128 lhs = static_cast<__int128>(corr) * corr * best_energy;
      __int128 rhs = static_cast<__int128>(best_corr) * best_corr * energy;
      if (!have || lhs > rhs) {
        best = l;
        best_corr = corr;
        best_energy = energy;
        have = true;
      }
    }
  }
  // If no lag has a positive correlation, best is still 0 and the result is simply offset.
  return best + offset;
}

// Takes one block from packed bits, or from nothing, to output samples. The lag found here is kept
// in last_lag, where concealment picks it up if the next block is lost.
void IlbcDecodeFrame(int16_t* block, const uint8_t* frame, IlbcDecoderInstance* instance,
                     int frame_present) {
  const IlbcModeHead& head = instance->head;
  const int B = head.block_length;
  const int sub_blocks = head.sub_blocks;
  IlbcFrameParams params{};
  int lost = frame_present ? 0 : 1;
  if (frame_present) {
    int empty = IlbcUnpackFrame(frame, &params, head.mode);
    // The start region needs two sub-blocks, so the highest start is one less than their number: 3
    // of 4, or 5 of 6. A start of 0 would place the region before the buffer.
    const int highest_start = head.mode == 20 ? 3 : 5;
    if (empty || params.start_sub_block < 1 || params.start_sub_block > highest_start) lost = 1;
  }

  int16_t filters[kIlbcMaxSubBlocks * kIlbcFilterLength];
  int16_t residual[kIlbcMaxBlock];
  if (lost) {
    int16_t filter[kIlbcFilterLength];
    IlbcConcealFrame(residual, filter, 1, nullptr, nullptr, instance->last_lag, instance);
    for (int s = 0; s < sub_blocks; ++s)
      std::memcpy(filters + s * kIlbcFilterLength, filter, sizeof(filter));
  } else {
    // The encoder compacts the indices just before packing, so they have to be expanded before any
    // codebook vector is decoded.
    IlbcExpandIndices(params.codebook);
    int16_t lsf[kIlbcMaxLpcSets * kIlbcOrder];
    IlbcLsfDequantize(params.lsf, lsf, head.lpc_sets);
    IlbcLsfStabilize(lsf, kIlbcOrder, head.lpc_sets);
    IlbcInterpolateLsfDecoder(instance, lsf, filters);
    int16_t decoded[kIlbcMaxBlock];
    IlbcDecodeResidual(head, params, filters, decoded);
    int16_t filter[kIlbcFilterLength];
    // The last sub-block's filter is the one recorded, as it lies nearest to a block that may be
    // lost next.
    IlbcConcealFrame(residual, filter, 0, decoded, filters + (sub_blocks - 1) * kIlbcFilterLength,
                     instance->last_lag, instance);
  }

  int16_t synth[kIlbcOrder + kIlbcMaxBlock];
  std::memcpy(synth, instance->synthesis_memory, sizeof(instance->synthesis_memory));
  int16_t* out = synth + kIlbcOrder;
  const int16_t* per_block[kIlbcMaxSubBlocks];
  if (instance->enhancer_on) {
    // This function stores only 0 or 1 in this field, so 2 means no block has been decoded since
    // it was set. The delayed sub-blocks then borrow this block's first filter.
    if (instance->previous_enhancer_state == 2) {
      for (int s = 0; s < kIlbcMaxSubBlocks; ++s)
        std::memcpy(instance->previous_filters + s * kIlbcFilterLength, filters,
                    sizeof(int16_t) * kIlbcFilterLength);
    }
    int16_t enhanced[kIlbcMaxBlock];
    instance->last_lag = IlbcEnhance(enhanced, residual, instance);
    std::memcpy(residual, enhanced, sizeof(int16_t) * B);
    // The enhanced residual lags by one (20 ms) or two (30 ms) sub-blocks.
    const int delayed = head.mode == 20 ? 1 : 2;
    const int16_t* previous = instance->previous_filters;
    for (int s = 0; s < sub_blocks; ++s) {
      // Filters are delayed along with the residual. In 20 ms mode sub-block 0 uses the previous
      // block's filter 3, and sub-blocks 1 to 3 use the current filters 0 to 2.
      if (s < delayed) per_block[s] = previous + (sub_blocks - delayed + s) * kIlbcFilterLength;
      else per_block[s] = filters + (s - delayed) * kIlbcFilterLength;
    }
  } else {
    // The regressor begins 20 samples before the target, which is why 20 is added to the lag. For
    // B = 160 the search covers lags 20 to 99.
    if (head.mode == 20)
      instance->last_lag = IlbcBestLag(residual + B - 60, residual + B - 80, 60, 80, 20);
    else
      instance->last_lag = IlbcBestLag(residual + B - 80, residual + B - 100, 80, 100, 20);
    for (int s = 0; s < sub_blocks; ++s) per_block[s] = filters + s * kIlbcFilterLength;
  }

  std::memcpy(out, residual, sizeof(int16_t) * B);
  for (int s = 0; s < sub_blocks; ++s)
    FilterArQ12(out + s * kIlbcSubBlock, out + s * kIlbcSubBlock, per_block[s], kIlbcFilterLength,
                kIlbcSubBlock);
  // Saved before the high-pass filter runs, because the next block's synthesis must continue from
  // the unfiltered output.
  std::memcpy(instance->synthesis_memory, out + B - kIlbcOrder, sizeof(instance->synthesis_memory));
  std::memcpy(block, out, sizeof(int16_t) * B);
  IlbcHighPassOut(block, B, instance->high_pass_input, instance->high_pass_output);

  // Stored only now, since the enhancer path above still needed the filters of the previous block.
  std::memcpy(instance->previous_filters, filters, sizeof(int16_t) * sub_blocks * kIlbcFilterLength);
  instance->previous_enhancer_state = lost ? 1 : 0;
}

}  // namespace engine
