// The iLBC encoder core: high-pass input filter, LPC residual, start-state placement and
// scalar quantisation, then the adaptive-codebook coding of the rest of the block forwards
// and backwards in time. The encoder reconstructs exactly what the decoder will, so both
// codebook memories stay in step. All buffers are fixed-size locals.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/dsp/dsp.h"
#include "engine/speech/ilbc/ilbc_internal.h"
#include "engine/speech/ilbc/ilbc_tables.h"

namespace engine {

namespace {

// Second-order section shared by the input and output high-pass filters; the output keeps
// its state as a high word and a 15-bit low word.
void HighPass(int16_t* signal, int length, const int16_t* coef, int16_t* x, int16_t* y,
              int output_shift, int32_t clamp_limit) {
  for (int n = 0; n < length; ++n) {
    // y[0] and y[1] hold the last output as high and low word, y[2] and y[3] the one before. The
    // low-word products are shifted by 15 to line up with the high-word products.
    int64_t sum = ((int64_t{coef[4]} * y[3] + int64_t{coef[3]} * y[1]) >> 15);
    sum += int64_t{coef[3]} * y[0] + int64_t{coef[4]} * y[2];
    sum *= 2;
    sum += int64_t{coef[0]} * signal[n] + int64_t{coef[1]} * x[0] + int64_t{coef[2]} * x[1];
    // Adds half a step for rounding. Both callers pass a limit of 2 to the power output_shift +
    // 15, so the shifted value just spans int16: 2^28 - 1 shifted by 13 is 32767.
    int64_t rounded = std::clamp<int64_t>(sum + (int64_t{1} << (output_shift - 1)),
                                          -int64_t{clamp_limit}, int64_t{clamp_limit} - 1);
    int16_t out = static_cast<int16_t>(rounded >> output_shift);
    y[2] = y[0];
    y[3] = y[1];
    int32_t state;
    // Multiplying by 8 would overflow 32 bits from 2^28 on, so the state saturates there.
    if (sum >= (int64_t{1} << 28)) state = INT32_MAX;
    else if (sum < -(int64_t{1} << 28)) state = INT32_MIN;
    else state = static_cast<int32_t>(sum * 8);
    y[0] = static_cast<int16_t>(state >> 16);
    // Dropping the lowest bit keeps this word non-negative in int16. A sum of 100000 gives state
    // 800000, high word 12 and low word 6784, which is 12.207 or 100000 / 8192.
    y[1] = static_cast<int16_t>((static_cast<uint32_t>(state) & 0xFFFFu) >> 1);
    x[1] = x[0];
    // The filter works in place, so the raw input must be saved before the output replaces it.
    x[0] = signal[n];
    signal[n] = out;
  }
}

}  // namespace

void IlbcHighPassIn(int16_t* signal, int length, int16_t* input_memory, int16_t* output_memory) {
  HighPass(signal, length, kIlbcHighPassIn, input_memory, output_memory, 13, 1 << 28);
}

void IlbcHighPassOut(int16_t* signal, int length, int16_t* input_memory, int16_t* output_memory) {
  HighPass(signal, length, kIlbcHighPassOut, input_memory, output_memory, 11, 1 << 26);
}

// Measures the energy of each pair of neighbouring sub-blocks, weights it by position and returns
// the strongest pair, counted from 1.
int IlbcStartSubframeSelect(const int16_t* residual, int sub_blocks) {
  const int16_t m = MaxAbsValueW16(residual, size_t(sub_blocks) * kIlbcSubBlock);
  // Limits each product to 24 bits so that 76 of them fit in 32 bits. A peak of 32767 has a 30-bit
  // square and gives a shift of 6.
  const int shift = std::max(0, GetSizeInBits(uint32_t(MulW16(m, m))) - 24);
  int32_t energy[kIlbcMaxSubBlocks];
  const int regions = sub_blocks - 1;
  for (int n = 0; n < regions; ++n)
    energy[n] = DotProductWithScale(residual + 40 * n + 2, residual + 40 * n + 2, 76, shift);
  const int32_t largest = MaxValueW32(energy, size_t(regions));
  const int shift2 = std::max(0, GetSizeInBits(uint32_t(std::max(largest, 0))) - 20);
  // Four sub-blocks have three regions, which take window entries 1 to 3; six have five regions
  // and take entries 0 to 4.
  const int16_t* window = sub_blocks == 4 ? kIlbcStartEnergyWindow + 1 : kIlbcStartEnergyWindow;
  int best = 0;
  int64_t best_value = -1;
  for (int n = 0; n < regions; ++n) {
    int64_t value = int64_t{energy[n] >> shift2} * window[n];
    // A tie keeps the earlier region. Starting from -1 lets a silent block select the first one.
    if (value > best_value) {
      best_value = value;
      best = n;
    }
  }
  return best + 1;
}

// Finds the first level not below the value and decides at the rounded midpoint with the level
// before it. Between levels 10 and 21 the boundary would be 16, and 16 itself goes to the lower
// level.
int IlbcNearestLevel(int16_t value) {
  if (value <= kIlbcStateLevels[0]) return 0;
  int i = 1;
  while (i < 7 && kIlbcStateLevels[i] < value) ++i;
  return value > ((int32_t{kIlbcStateLevels[i - 1]} + kIlbcStateLevels[i] + 1) >> 1) ? i : i - 1;
}

// Quantises in the weighted domain, one sample at a time. Each decoded value feeds the filter's
// prediction for the next, so later indices make up for earlier errors and the samples cannot be
// handled independently.
void IlbcStartStateQuantize(const int16_t* values, int length, int state_first,
                            const int16_t* weighting_filters, int16_t* indices) {
  // The state crosses a sub-block boundary, where the weighting filter changes. If it ends the
  // region with length 58 and sub-blocks of 40, only its first 18 samples lie in the first
  // sub-block.
  const int first_length = state_first ? kIlbcSubBlock : length - kIlbcSubBlock;
  const int16_t* w1 = weighting_filters;
  const int16_t* w2 = weighting_filters + kIlbcFilterLength;

  // Weighted targets, zero state continuing across the two parts.
  int16_t target_buffer[kIlbcOrder + kIlbcMaxStateLength] = {};
  int16_t* target = target_buffer + kIlbcOrder;
  FilterArQ12(values, target, w1, kIlbcFilterLength, first_length);
  FilterArQ12(values + first_length, target + first_length, w2, kIlbcFilterLength,
              length - first_length);

  int16_t decoded_buffer[kIlbcOrder + kIlbcMaxStateLength] = {};
  int16_t* decoded = decoded_buffer + kIlbcOrder;
  const int16_t zero = 0;
  for (int n = 0; n < length; ++n) {
    const int16_t* w = n < first_length ? w1 : w2;
    // The zero-input response of the weighting filter over the values decoded so far.
    FilterArQ12(&zero, decoded + n, w, kIlbcFilterLength, 1);
    // decoded[n] holds just the prediction at this point; the reconstructed value overwrites it
    // below, before the next sample is filtered.
    const int16_t prediction = decoded[n];
    int32_t d = int32_t{target[n]} - prediction;
    int index;
    // The limits catch the outer levels early and keep d * 4 within int16: -7577 becomes -30308
    // and 8151 becomes 32604.
    if (d < -7577) index = 0;
    else if (d > 8151) index = 7;
    else index = IlbcNearestLevel(SatW32ToW16(d * 4));
    indices[n] = int16_t(index);
    // Levels are stored at four times the scale of the target, so they are divided by 4 with
    // rounding.
    decoded[n] = SatW32ToW16(prediction + ((kIlbcStateLevels[index] + 2) >> 2));
  }
}

// Runs the state through an all-pass filter, picks an amplitude class from the peak of the result,
// normalises by that class and quantises. IlbcStartStateDecode filters in reversed time to undo
// the phase change.
void IlbcStartStateEncode(const int16_t* residual, int length, int state_first,
                          const int16_t* synthesis_filter, const int16_t* weighting_filters,
                          int16_t* max_amplitude, int16_t* indices) {
  const int16_t peak = MaxAbsValueW16(residual, size_t(length));
  // Headroom for the filter: a peak of 16383 has 14 bits and gives a scale of 2. The largest
  // possible value is 3.
  const int scale = std::max(0, GetSizeInBits(uint32_t(peak)) - 12);

  // All-pass filtering by circular convolution with the reversed, scaled numerator.
  int16_t numerator[kIlbcFilterLength];
  for (int i = 0; i < kIlbcFilterLength; ++i)
    numerator[i] = int16_t(synthesis_filter[kIlbcOrder - i] >> scale);
  int16_t input[kIlbcOrder + 2 * kIlbcMaxStateLength] = {};
  std::memcpy(input + kIlbcOrder, residual, sizeof(int16_t) * length);
  int16_t filtered[kIlbcOrder + 2 * kIlbcMaxStateLength] = {};
  int16_t* y = filtered + kIlbcOrder;
  FilterMaQ12(input + kIlbcOrder, y, numerator, kIlbcFilterLength, size_t(length) + kIlbcOrder);
  FilterArQ12(y, y, synthesis_filter, kIlbcFilterLength, size_t(2 * length));
  // Adding the second half, where the response rings out, to the first makes the convolution
  // circular and brings the result back to length samples.
  for (int k = 0; k < length; ++k) y[k] = AddSatW16(y[k], y[k + length]);

  const int16_t m = MaxAbsValueW16(y, size_t(length));
  int32_t squared;
  // squared is the square of twice the true peak, with the numerator scaling undone. With m = 1000
  // and scale 2 it is 1000000 << 6, or 8000 squared. Above 23169 the result is taken as saturated,
  // close to where it would leave 32 bits.
  if ((int32_t{m} << scale) > 23169) squared = INT32_MAX;
  else squared = SatW64ToW32(int64_t{MulW16(m, m)} << (2 * scale + 2));
  // Selects the first class whose threshold lies above squared, or the last class, 63, if none
  // does.
  int index = 0;
  while (index < 63 && kIlbcMaxAmplitudeThresholds[index] <= squared) ++index;
  *max_amplitude = int16_t(index);

  // The base shift depends on the part of the scale table in use, and subtracting scale restores
  // what was taken from the numerator. As scale is at most 3, the shift stays at 1 or more.
  const int shift = (index < 27 ? 4 : 9) - scale;
  int16_t normalised[kIlbcMaxStateLength];
  for (int k = 0; k < length; ++k)
    normalised[k] = SatW64ToW16(ShiftW64(int64_t{MulW16(y[k], kIlbcStateScale[index])}, shift));
  IlbcStartStateQuantize(normalised, length, state_first, weighting_filters, indices);
}

// Targets for the codebook search come from the true residual, while the memories are filled from
// decoded alone. Using the residual in a memory would make the encoder predict from samples the
// decoder does not have.
void IlbcEncodeFrame(uint8_t* frame, const int16_t* block_in, IlbcEncoderInstance* instance) {
  const IlbcModeHead& head = instance->head;
  const int B = head.block_length;
  const int L = head.state_length;
  const int short_length = 2 * kIlbcSubBlock - L;
  IlbcFrameParams params{};

  int16_t data[kIlbcOrder + kIlbcMaxBlock];
  // The kIlbcOrder samples in front of the block are the analysis filter's past. They are filled
  // in from the instance before the residual is computed.
  int16_t* block = data + kIlbcOrder;
  std::memcpy(block, block_in, sizeof(int16_t) * B);
  IlbcHighPassIn(block, B, instance->high_pass_input, instance->high_pass_output);

  int16_t synthesis[kIlbcMaxSubBlocks * kIlbcFilterLength];
  int16_t weighting[kIlbcMaxSubBlocks * kIlbcFilterLength];
  IlbcLpcEncode(instance, block, &params, synthesis, weighting);

  // LPC residual, the filter state carried from the previous block.
  std::memcpy(data, instance->analysis_memory, sizeof(instance->analysis_memory));
  int16_t residual[kIlbcMaxBlock];
  for (int s = 0; s < head.sub_blocks; ++s)
    FilterMaQ12(block + s * kIlbcSubBlock, residual + s * kIlbcSubBlock,
                synthesis + s * kIlbcFilterLength, kIlbcFilterLength, kIlbcSubBlock);
  // Keeps the last high-passed input samples, so the next block's residual continues without a
  // break.
  std::memcpy(instance->analysis_memory, block + B - kIlbcOrder, sizeof(instance->analysis_memory));

  // Start state.
  const int start = IlbcStartSubframeSelect(residual, head.sub_blocks);
  params.start_sub_block = int16_t(start);
  const int region = kIlbcSubBlock * (start - 1);
  {
    const int16_t m = MaxAbsValueW16(residual + region, 2 * kIlbcSubBlock);
    // Limits each product to 25 bits, so that the sum over the state's length fits in 32 bits; a
    // peak of 32767 gives a shift of 5.
    const int shift = std::max(0, GetSizeInBits(uint32_t(MulW16(m, m))) - 25);
    int32_t first = DotProductWithScale(residual + region, residual + region, size_t(L), shift);
    int32_t last = DotProductWithScale(residual + region + short_length,
                                       residual + region + short_length, size_t(L), shift);
    // The state goes to the end of the region with more energy. On a tie it goes to the later one.
    params.state_first = first > last ? 1 : 0;
  }
  const int state_position = params.state_first ? region : region + short_length;
  IlbcStartStateEncode(residual + state_position, L, params.state_first,
                       synthesis + (start - 1) * kIlbcFilterLength,
                       weighting + (start - 1) * kIlbcFilterLength, &params.max_amplitude,
                       params.state);
  int16_t decoded[kIlbcMaxBlock] = {};
  // Runs the decoder's own routine on the chosen indices, so everything predicted from the state
  // includes its quantisation error.
  IlbcStartStateDecode(params.max_amplitude, params.state, L,
                       synthesis + (start - 1) * kIlbcFilterLength, decoded + state_position);

  int16_t memory[kIlbcMemoryLong];
  int16_t target[kIlbcSubBlock];
  int16_t out[kIlbcSubBlock];

  // Short segment next to the start state (block 0).
  std::fill(memory, memory + kIlbcMemoryLong, int16_t{0});
  int16_t* short_memory = memory + kIlbcMemoryLong - kIlbcMemoryShort;
  if (params.state_first) {
    std::memcpy(short_memory + kIlbcMemoryShort - L, decoded + state_position, sizeof(int16_t) * L);
    // The segment after the state lies in the region's second sub-block and is weighted with
    // filter start. In the other branch it lies in the first sub-block and uses filter start - 1.
    IlbcCodebookSearch(params.codebook, params.gain, residual + state_position + L, short_length,
                       short_memory, kIlbcMemoryShort, weighting + start * kIlbcFilterLength, 0);
    IlbcCodebookDecode(decoded + state_position + L, short_memory, kIlbcMemoryShort,
                       params.codebook, params.gain, short_length);
  } else {
    ReverseCopyW16(short_memory + kIlbcMemoryShort - L, decoded + state_position, size_t(L));
    // The target is reversed as well as the memory, so the search runs backwards in time just as
    // the decoder will.
    ReverseCopyW16(target, residual + region, size_t(short_length));
    IlbcCodebookSearch(params.codebook, params.gain, target, short_length, short_memory,
                       kIlbcMemoryShort, weighting + (start - 1) * kIlbcFilterLength, 0);
    IlbcCodebookDecode(out, short_memory, kIlbcMemoryShort, params.codebook, params.gain,
                       short_length);
    ReverseCopyW16(decoded + region, out, size_t(short_length));
  }

  // Forward sub-blocks after the start region.
  int block_number = 1;
  const int forward = head.sub_blocks - start - 1;
  if (forward > 0) {
    IlbcForwardMemory(memory, decoded + region);
    for (int sb = start + 1; sb < head.sub_blocks; ++sb, ++block_number) {
      int16_t* indices = params.codebook + 3 * block_number;
      int16_t* gains = params.gain + 3 * block_number;
      IlbcCodebookSearch(indices, gains, residual + sb * kIlbcSubBlock, kIlbcSubBlock, memory,
                         kIlbcMemoryLong, weighting + sb * kIlbcFilterLength, block_number);
      IlbcCodebookDecode(decoded + sb * kIlbcSubBlock, memory, kIlbcMemoryLong, indices, gains,
                         kIlbcSubBlock);
      // The decoded sub-block enters the memory before the next search, which can then predict
      // from it.
      IlbcPushSubBlock(memory, decoded + sb * kIlbcSubBlock);
    }
  }

  // Backward sub-blocks before the start region, coded time-reversed.
  if (start > 1) {
    // The memory is filled from the region onwards, so the forward loop must have finished. With B
    // = 240 and start 5 the region begins at 160 and only 80 samples are available.
    const int available = std::min(kIlbcMemoryLong, B - region);
    IlbcBackwardMemory(memory, decoded + region, available);
    int16_t reversed[kIlbcMaxBlock];
    int produced = 0;
    for (int sb = start - 2; sb >= 0; --sb, ++block_number) {
      int16_t* indices = params.codebook + 3 * block_number;
      int16_t* gains = params.gain + 3 * block_number;
      // Each target is reversed on its own, and as sb counts down the targets join into one
      // continuous signal running backwards.
      ReverseCopyW16(target, residual + sb * kIlbcSubBlock, kIlbcSubBlock);
      IlbcCodebookSearch(indices, gains, target, kIlbcSubBlock, memory, kIlbcMemoryLong,
                         weighting + sb * kIlbcFilterLength, block_number);
      IlbcCodebookDecode(reversed + produced, memory, kIlbcMemoryLong, indices, gains, kIlbcSubBlock);
      IlbcPushSubBlock(memory, reversed + produced);
      produced += kIlbcSubBlock;
    }
    ReverseCopyW16(decoded, reversed, size_t(produced));
  }

  // Has to wait until all blocks are coded, because the searches and decodes above work with the
  // uncompacted indices.
  IlbcCompactIndices(params.codebook);
  // The search ranges of the first sub-block keep its two later stages within 7 bits.
  assert(params.codebook[4] < 128 && params.codebook[5] < 128);
  IlbcPackFrame(params, head.mode, frame);
}

}  // namespace engine
