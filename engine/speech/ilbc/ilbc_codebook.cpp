// The adaptive codebook of the iLBC codec: vector construction from the codebook memory,
// gain (de)quantisation, reconstruction, and the encoder's three-stage search. Index values
// come from the frame and are clamped to the codebook before use, so no index reads outside
// the memory.
#include <algorithm>
#include <cstring>

#include "engine/dsp/dsp.h"
#include "engine/speech/ilbc/ilbc_internal.h"
#include "engine/speech/ilbc/ilbc_tables.h"

namespace engine {

namespace {
// Predicts a block of samples as the sum of three scaled vectors taken from recent signal memory.
// The decoder builds them from indices, and the encoder searches for them in a perceptually
// weighted copy of the memory. Both rely on one index layout: plain vectors, then augmented ones
// for 40-sample blocks, then the same section again over filtered memory. Each stage's gain is
// coded relative to the previous stage's, so stages run in order. The memory helpers place the
// samples nearest the block at the end of the buffer, from where vectors are counted backwards.
constexpr int kAugmented = 20;

// A 147-sample memory and 40-sample vectors give 108 plain vectors. The 20 augmented ones bring
// the section to 128 and the whole codebook to 256 indices.
int PlainVectors(int memory_length, int length) { return memory_length - length + 1; }
int SectionSize(int memory_length, int length) {
  return PlainVectors(memory_length, length) + (length == kIlbcSubBlock ? kAugmented : 0);
}
}  // namespace

// Builds a 40-sample vector from a lag shorter than 40 by repeating the last lag samples. The lag
// must be at least 20, or the repeat would read past memory_end, and lag + 4 samples must exist
// before it.
void IlbcAugmentedVector(int16_t* vector, int lag, const int16_t* memory_end) {
  for (int i = 0; i < lag; ++i) vector[i] = memory_end[i - lag];
  // Cross-fades the four samples before the joint from the memory's end towards the samples that
  // precede the repeated part, which smooths the step into the repeat.
  for (int k = 0; k < 4; ++k) {
    int32_t a = (int32_t{memory_end[-lag - 4 + k]} * kIlbcAugmentAlpha[k]) >> 15;
    int32_t b = (int32_t{memory_end[-4 + k]} * kIlbcAugmentAlpha[3 - k]) >> 15;
    vector[lag - 4 + k] = SatW32ToW16(a + b);
  }
  for (int k = 0; k < kIlbcSubBlock - lag; ++k) vector[lag + k] = memory_end[-lag + k];
}

// Output p draws on inputs p - 3 to p + 4, with zeros beyond either end. The two buffers must not
// overlap, since earlier inputs are still needed after their output is written.
void IlbcFilterCodebookMemory(int16_t* filtered, const int16_t* memory, int memory_length) {
  for (int p = 0; p < memory_length; ++p) {
    int64_t sum = 0;
    for (int t = 0; t < 8; ++t) {
      int q = p + 4 - t;
      if (q >= 0 && q < memory_length) sum += MulW16(kIlbcCodebookFilter[t], memory[q]);
    }
    filtered[p] = SatW64ToW16((int64_t{SatW64ToW32(sum)} + 2048) >> 12);
  }
}

void IlbcCodebookVector(int16_t* vector, int index, const int16_t* memory, int memory_length,
                        int length) {
  const int plain = PlainVectors(memory_length, length);
  const int section = SectionSize(memory_length, length);
  // With 147 samples and length 40, index 110 is the augmented vector with lag 22. Index 130
  // becomes plain vector 2 of the filtered memory, starting at 147 - 40 - 2 = 105.
  index = std::clamp(index, 0, 2 * section - 1);
  int16_t filtered[kIlbcMemoryLong];
  const int16_t* source = memory;
  if (index >= section) {
    IlbcFilterCodebookMemory(filtered, memory, memory_length);
    source = filtered;
    index -= section;
  }
  if (index < plain) {
    std::memcpy(vector, source + memory_length - length - index, sizeof(int16_t) * length);
  } else {
    IlbcAugmentedVector(vector, kAugmented + (index - plain), source + memory_length);
  }
}

int16_t IlbcGainDequantize(int index, int16_t scale, int stage) {
  // The sign is dropped and the magnitude floored at 1638, about 0.1 in Q14, so a tiny previous
  // gain does not crush the following ones. Widening first makes negating -32768 valid.
  int32_t s = std::max<int32_t>(scale < 0 ? -int32_t{scale} : scale, 1638);
  index = std::clamp(index, 0, kIlbcGainTableSizes[stage] - 1);
  return SatW32ToW16((s * kIlbcGainTables[stage][index] + 8192) >> 14);
}

void IlbcCodebookDecode(int16_t* out, const int16_t* memory, int memory_length,
                        const int16_t* indices, const int16_t* gain_indices, int length) {
  int16_t gains[3];
  // 16384 is 1.0 in Q14, so the first gain is the table value itself. The next two need the gain
  // before them.
  gains[0] = IlbcGainDequantize(gain_indices[0], 16384, 0);
  gains[1] = IlbcGainDequantize(gain_indices[1], gains[0], 1);
  gains[2] = IlbcGainDequantize(gain_indices[2], gains[1], 2);
  int16_t vectors[3][kIlbcSubBlock];
  for (int stage = 0; stage < 3; ++stage)
    IlbcCodebookVector(vectors[stage], indices[stage], memory, memory_length, length);
  for (int j = 0; j < length; ++j) {
    // Three full-scale products can exceed 32 bits, hence the 64-bit sum. Adding 8192 rounds the
    // Q14 shift.
    int64_t sum = int64_t{MulW16(gains[0], vectors[0][j])} + MulW16(gains[1], vectors[1][j]) +
                  MulW16(gains[2], vectors[2][j]) + 8192;
    out[j] = SatW64ToW16(sum >> 14);
  }
}

// region must hold two sub-blocks. They fill the end of the memory and everything older is zero.
void IlbcForwardMemory(int16_t* memory, const int16_t* region) {
  constexpr int kRegion = 2 * kIlbcSubBlock;
  std::fill(memory, memory + kIlbcMemoryLong - kRegion, int16_t{0});
  std::memcpy(memory + kIlbcMemoryLong - kRegion, region, sizeof(int16_t) * kRegion);
}

// Stores the region time-reversed, so region[0] lands in the last slot and backward prediction can
// use the same code as forward. available must not exceed kIlbcMemoryLong.
void IlbcBackwardMemory(int16_t* memory, const int16_t* region, int available) {
  std::fill(memory, memory + kIlbcMemoryLong - available, int16_t{0});
  for (int j = 0; j < available; ++j) memory[kIlbcMemoryLong - available + j] = region[available - 1 - j];
}

void IlbcPushSubBlock(int16_t* memory, const int16_t* sub_block) {
  // The source and destination overlap, which memmove allows and memcpy does not.
  std::memmove(memory, memory + kIlbcSubBlock, sizeof(int16_t) * (kIlbcMemoryLong - kIlbcSubBlock));
  std::memcpy(memory + kIlbcMemoryLong - kIlbcSubBlock, sub_block, sizeof(int16_t) * kIlbcSubBlock);
}

int16_t IlbcGainQuantize(int16_t gain, int16_t previous, int stage, int16_t* index) {
  const int16_t* table = kIlbcGainTables[stage];
  const int size = kIlbcGainTableSizes[stage];
  const int64_t scale = std::max<int32_t>(previous < 0 ? -int32_t{previous} : previous, 1638);
  // Comparing scale * table with gain * 16384 avoids a division for each table entry.
  const int64_t target = int64_t{gain} * 16384;
  int position = size >> 1;
  // The halving steps rely on an ascending table. With 32 entries the search starts at 16 and
  // moves by 8, 4, 2 and 1.
  for (int step = size >> 2; step >= 1; step >>= 1)
    position += (scale * table[position] < target) ? step : -step;
  auto distance = [&](int p) {
    int64_t d = scale * table[p] - target;
    return d < 0 ? -d : d;
  };
  // The search can stop on either side of the target, so the neighbour across it is compared too.
  // A tie goes to the lower index.
  if (scale * table[position] < target) {
    if (distance(position + 1) < distance(position)) ++position;
  } else if (position > 0 && distance(position - 1) <= distance(position)) {
    --position;
  }
  position = std::min(position, size - 1);
  *index = int16_t(position);
  // Rounds as IlbcGainDequantize does, so the same index and scale give the same gain on both
  // sides.
  return SatW64ToW16((scale * table[position] + 8192) >> 14);
}

namespace {

using Wide = __int128;

// position counts in search order and needs DecoderIndex before it can be sent. valid stays false
// until a first candidate has been taken.
struct Candidate {
  int position = 0;
  int64_t correlation = 0;
  int64_t energy = 0;
  bool valid = false;
};

// True when corr_a^2 / energy_a > corr_b^2 / energy_b (energies > 0).
bool Better(int64_t corr_a, int64_t energy_a, int64_t corr_b, int64_t energy_b) {
  // Cross-multiplying avoids a division, and the triple products need more than 64 bits.
  Wide lhs = static_cast<Wide>(corr_a) * corr_a * energy_b;
  Wide rhs = static_cast<Wide>(corr_b) * corr_b * energy_a;
  return lhs > rhs;
}

// One codebook section in the weighted domain: its T-sample vectors in search order
// (augmented first when T = 40, then plain vector 0, 1, ...).
class Section {
 public:
  Section(const int16_t* memory, int memory_length, int length)
      : memory_(memory), memory_length_(memory_length), length_(length),
        augmented_(length == kIlbcSubBlock ? kAugmented : 0) {}

  void Vector(int position, int16_t* out) const {
    if (position < augmented_) {
      IlbcAugmentedVector(out, kAugmented + position, memory_ + memory_length_);
    } else {
      int k = position - augmented_;
      std::memcpy(out, memory_ + memory_length_ - length_ - k, sizeof(int16_t) * length_);
    }
  }
  // The search puts augmented vectors first, the coded index puts them last. For 147 samples and
  // length 40, position 0 maps to 108 and position 20 to 0.
  int DecoderIndex(int position) const {
    if (position < augmented_) return PlainVectors(memory_length_, length_) + position;
    return position - augmented_;
  }
  int augmented() const { return augmented_; }

 private:
  const int16_t* memory_;
  int memory_length_;
  int length_;
  int augmented_;
};

}  // namespace

// Each stage picks the best vector for what the earlier stages left over, quantises its gain and
// subtracts the result. The first gain is adjusted at the end.
void IlbcCodebookSearch(int16_t* indices, int16_t* gain_indices, const int16_t* target_in,
                        int target_length, const int16_t* memory, int memory_length,
                        const int16_t* weighting_filter, int block_number) {
  const int T = target_length;
  const int M = memory_length;
  const int filter_range = std::min<int>(kIlbcMemoryFilterRange[block_number], M);

  // Weighted memory: only its last filter_range samples are filtered, from a zero state.
  int16_t weighted[kIlbcOrder + kIlbcMemoryLong + kIlbcSubBlock] = {};
  int16_t* wmem = weighted + kIlbcOrder;
  // The leading zeros of weighted provide the zero filter state even when the whole memory is
  // filtered. This must run before the target is filtered, which picks up its state from these
  // outputs.
  FilterArQ12(memory + M - filter_range, wmem + M - filter_range, weighting_filter,
              kIlbcFilterLength, filter_range);
  int16_t* wtarget = wmem + M;  // continues from the weighted memory's last samples
  FilterArQ12(target_in, wtarget, weighting_filter, kIlbcFilterLength, T);
  int16_t target[kIlbcSubBlock];
  std::memcpy(target, wtarget, sizeof(int16_t) * T);

  int16_t expanded[kIlbcMemoryLong];
  IlbcFilterCodebookMemory(expanded, wmem, M);

  int16_t max_memory = MaxAbsValueW16(wmem, M);
  int16_t max_target = MaxAbsValueW16(target, T);
  int scale = 5;
  if (max_memory >= 1 && max_target >= 1) {
    int16_t m = std::max(max_memory, max_target);
    // Shifts products down to 25 bits, so that summing up to 40 of them, under 6 bits more, stays
    // within 31. A peak of 8000 squares to 26 bits and gives a scale of 1.
    scale = std::max(0, GetSizeInBits(uint32_t(MulW16(m, m))) - 25);
  }

  const Section sections[2] = {Section(wmem, M, T), Section(expanded, M, T)};
  const int plain_count = PlainVectors(M, T);
  const int section_size = SectionSize(M, T);

  int16_t initial_target[kIlbcSubBlock];
  std::memcpy(initial_target, target, sizeof(int16_t) * T);
  int16_t quantised_gain[3] = {0, 0, 0};
  int16_t previous_gain = 16384;

  for (int stage = 0; stage < 3; ++stage) {
    const int range = std::min<int>(kIlbcSearchRange[block_number][stage], plain_count) +
                      sections[0].augmented();
    Candidate best;
    int best_section = 0;
    int16_t vector[kIlbcSubBlock];
    auto consider = [&](int section, int position) {
      sections[section].Vector(position, vector);
      int64_t corr = DotProductWithScale(target, vector, T, scale);
      int64_t energy = DotProductWithScale(vector, vector, T, scale);
      // Keeps the first-stage gain from being negative. Later stages may subtract.
      if (stage == 0 && corr < 0) corr = 0;
      if (energy <= 0) energy = 0;
      Candidate c{position, corr, energy, true};
      bool take = false;
      // The first candidate is taken whatever its energy, so best is defined for silent memory
      // too. Any candidate with energy and correlation then replaces an unusable one.
      if (!best.valid) {
        take = true;
      } else if (c.energy > 0 && c.correlation != 0) {
        if (best.energy <= 0 || best.correlation == 0) take = true;
        else take = Better(c.correlation, c.energy, best.correlation, best.energy);
      }
      if (take) {
        best = c;
        best_section = section;
      }
    };
    for (int position = 0; position < range; ++position) consider(0, position);
    // Copied before the filtered section is searched, because consider can change best while the
    // window must stay put.
    const int centre = best.position;
    // Searches up to 35 filtered positions around the unfiltered winner, shifting the window at
    // the edges. With range 128, centre 40 gives 23 to 57 and centre 125 gives 93 to 127.
    int low = std::max(0, centre - 17);
    int high = std::min(range - 1, low + 34);
    low = std::max(0, high - 34);
    for (int position = low; position <= high; ++position) consider(1, position);

    // Gain = correlation / energy in Q14, limited to +-1.3.
    int32_t gain = 0;
    if (best.energy > 0) {
      // A correlation of 3 over an energy of 4 gives 12288, or 0.75. Both carry the same scale
      // shift, so it cancels.
      int64_t g = (best.correlation * 16384) / best.energy;
      gain = int32_t(std::clamp<int64_t>(g, -21299, 21299));
    }
    int16_t index = 0;
    quantised_gain[stage] = IlbcGainQuantize(int16_t(gain), previous_gain, stage, &index);
    // The quantised gain is passed on, not the exact one, because that is what the index stands
    // for.
    previous_gain = quantised_gain[stage];
    gain_indices[stage] = index;
    indices[stage] = int16_t(sections[best_section].DecoderIndex(best.position) +
                             best_section * section_size);
    // vector still holds the last candidate tried, so the winner has to be built again.
    sections[best_section].Vector(best.position, vector);
    for (int j = 0; j < T; ++j)
      target[j] = SatW32ToW16(target[j] - ((MulW16(vector[j], quantised_gain[stage]) + 8192) >> 14));
  }

  // Energy matching: raise the first-stage gain while the reconstruction stays below the
  // target's energy and the gain below twice the searched one.
  int16_t reconstructed[kIlbcSubBlock];
  // What the stages removed from the target is their combined contribution.
  for (int j = 0; j < T; ++j) reconstructed[j] = SubSatW16(initial_target[j], target[j]);
  const int64_t c = DotProductWithScale(reconstructed, reconstructed, T, scale);
  const int64_t t = DotProductWithScale(initial_target, initial_target, T, scale);
  const int64_t g = quantised_gain[0];
  const int64_t g_squared = (g * g) >> 14;
  int chosen = gain_indices[0];
  // Tests c * (new / old)^2 < t without dividing, where old is the searched gain and new the table
  // entry. If the searched gain is 0 the right side is 0, so the index stays as it was.
  for (int i = gain_indices[0]; i < 32; ++i) {
    if (static_cast<Wide>(c) * kIlbcGainStage1Squared[i] < static_cast<Wide>(t) * g_squared &&
        kIlbcGainStage1[chosen] < 2 * (g - 1))
      chosen = i;
  }
  gain_indices[0] = int16_t(chosen);
}

}  // namespace engine
