// Bit layout of iLBC frames: three classes of decreasing importance, many parameters split
// across classes, most significant bit first, bytes in network order. Unpacking reads
// exactly one frame's bytes and accepts any bit pattern (validity is the decoder's business).
#include <cstring>

#include "engine/speech/ilbc/ilbc_internal.h"

namespace engine {

namespace {

enum class Field : uint8_t { kLsf, kCodebook, kGain, kMaxAmplitude, kStateFirst, kStartSubBlock,
                             kStateBit2, kStateBits10, kEmpty };

// A run of consecutive bits of one parameter. Spans of the same parameter together cover its bits
// once, so C(0, 6, 1) early in the layout is completed by C(0, 0, 0) later.
struct Span {
  Field field;
  uint8_t index;
  uint8_t high;  // highest bit of the field carried by this span
  uint8_t low;
};

constexpr Span L(int i, int bits) { return {Field::kLsf, uint8_t(i), uint8_t(bits - 1), 0}; }
constexpr Span C(int i, int hi, int lo) { return {Field::kCodebook, uint8_t(i), uint8_t(hi), uint8_t(lo)}; }
constexpr Span G(int i, int hi, int lo) { return {Field::kGain, uint8_t(i), uint8_t(hi), uint8_t(lo)}; }

// The spans add up to 304 bits, exactly 38 bytes: 48 in the first class, 64 in the second and 192
// in the third, with 57 state samples taking 57 and 114 bits. Any change of order or width breaks
// the format for both directions, as Pack and Unpack walk this same table.
constexpr Span kLayout20[] = {
    L(0, 6), L(1, 7), L(2, 7),
    {Field::kStartSubBlock, 0, 1, 0}, {Field::kStateFirst, 0, 0, 0}, {Field::kMaxAmplitude, 0, 5, 0},
    C(0, 6, 1), G(0, 4, 3), G(1, 3, 3), C(3, 7, 1), G(3, 4, 4), G(4, 3, 3), G(6, 4, 4),
    {Field::kStateBit2, 0, 0, 0},
    G(1, 2, 2), G(3, 3, 2), G(4, 2, 2), G(6, 3, 3), G(7, 3, 2),
    {Field::kStateBits10, 0, 0, 0},
    C(0, 0, 0), C(1, 6, 0), C(2, 6, 0), G(0, 2, 0), G(1, 1, 0), G(2, 2, 0), C(3, 0, 0),
    C(4, 6, 0), C(5, 6, 0), C(6, 7, 0), C(7, 7, 0), C(8, 7, 0),
    G(3, 1, 0), G(4, 1, 0), G(5, 2, 0), G(6, 2, 0), G(7, 1, 0), G(8, 2, 0),
    {Field::kEmpty, 0, 0, 0},
};

// Adds up to 400 bits, exactly 50 bytes: 64, 96 and 240 in the three classes, with 58 state
// samples.
constexpr Span kLayout30[] = {
    L(0, 6), L(1, 7), L(2, 7), L(3, 6), L(4, 7), L(5, 7),
    {Field::kStartSubBlock, 0, 2, 0}, {Field::kStateFirst, 0, 0, 0}, {Field::kMaxAmplitude, 0, 5, 0},
    C(0, 6, 3), G(0, 4, 4), G(1, 3, 3), C(3, 7, 2), G(3, 4, 4), G(4, 3, 3),
    {Field::kStateBit2, 0, 0, 0},
    C(0, 2, 1), G(0, 3, 3), G(1, 2, 2), C(3, 1, 1), C(6, 7, 1), C(9, 7, 1), C(12, 7, 1),
    G(3, 3, 2), G(4, 2, 1), G(6, 4, 3), G(7, 3, 2), G(9, 4, 4), G(10, 3, 3), G(12, 4, 4), G(13, 3, 3),
    {Field::kStateBits10, 0, 0, 0},
    C(0, 0, 0), C(1, 6, 0), C(2, 6, 0), G(0, 2, 0), G(1, 1, 0), G(2, 2, 0), C(3, 0, 0),
    C(4, 6, 0), C(5, 6, 0), C(6, 0, 0), C(7, 7, 0), C(8, 7, 0), C(9, 0, 0), C(10, 7, 0),
    C(11, 7, 0), C(12, 0, 0), C(13, 7, 0), C(14, 7, 0),
    G(3, 1, 0), G(4, 0, 0), G(5, 2, 0), G(6, 2, 0), G(7, 1, 0), G(8, 2, 0), G(9, 3, 0),
    G(10, 2, 0), G(11, 2, 0), G(12, 3, 0), G(13, 2, 0), G(14, 2, 0),
    {Field::kEmpty, 0, 0, 0},
};

// Appends bits from the top of each byte down. It only sets ones, so the buffer must be zeroed
// first, and it does not check the length; the layout totals bound it.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  void Put(uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      // Position 10 is byte 1 with mask 0x80 >> 2 = 0x20.
      if ((value >> b) & 1u) out_[position_ >> 3] |= uint8_t(0x80u >> (position_ & 7));
      ++position_;
    }
  }
 private:
  uint8_t* out_;
  size_t position_ = 0;
};

// Mirror of BitWriter: the first bit read becomes the highest bit of the value. The caller must
// supply a whole frame.
class BitReader {
 public:
  explicit BitReader(const uint8_t* in) : in_(in) {}
  uint32_t Get(int bits) {
    uint32_t value = 0;
    for (int b = 0; b < bits; ++b) {
      value = (value << 1) | ((in_[position_ >> 3] >> (7 - (position_ & 7))) & 1u);
      ++position_;
    }
    return value;
  }
 private:
  const uint8_t* in_;
  size_t position_ = 0;
};

// One template serves both directions: the return type follows the constness of Params, so Pack
// gets a pointer to const and Unpack a writable one. State and empty spans have no single field
// and yield null, so callers must handle them first.
template <typename Params>
auto FieldOf(Params* p, const Span& s) -> decltype(&p->max_amplitude) {
  switch (s.field) {
    case Field::kLsf: return &p->lsf[s.index];
    case Field::kCodebook: return &p->codebook[s.index];
    case Field::kGain: return &p->gain[s.index];
    case Field::kMaxAmplitude: return &p->max_amplitude;
    case Field::kStateFirst: return &p->state_first;
    case Field::kStartSubBlock: return &p->start_sub_block;
    default: return nullptr;
  }
}

template <size_t N>
void Pack(const Span (&layout)[N], const IlbcFrameParams& params, int state_length, uint8_t* frame) {
  BitWriter writer(frame);
  const IlbcFrameParams& p = params;
  for (const Span& s : layout) {
    if (s.field == Field::kStateBit2) {
      // Sends bit 2 of every state sample together, well ahead of the low two bits. A sample of 6
      // (binary 110) sends 1 here and 2 in the later span.
      for (int i = 0; i < state_length; ++i) writer.Put((uint32_t(p.state[i]) >> 2) & 1u, 1);
    } else if (s.field == Field::kStateBits10) {
      for (int i = 0; i < state_length; ++i) writer.Put(uint32_t(p.state[i]) & 3u, 2);
    } else if (s.field == Field::kEmpty) {
      writer.Put(0, 1);
    } else {
      int bits = s.high - s.low + 1;
      // The cast to uint16_t stops sign extension before the shift. Codebook value 91 in C(0, 6,
      // 1) sends 91 >> 1 = 45 in 6 bits, and C(0, 0, 0) later sends the remaining 1.
      uint32_t value = (uint32_t(uint16_t(*FieldOf(&p, s))) >> s.low) & ((1u << bits) - 1u);
      writer.Put(value, bits);
    }
  }
}

template <size_t N>
int Unpack(const Span (&layout)[N], const uint8_t* frame, IlbcFrameParams* params, int state_length) {
  // Needed because split fields are built up with OR, and because entries a mode does not carry
  // must read as 0.
  std::memset(params, 0, sizeof(*params));
  BitReader reader(frame);
  int empty = 0;
  for (const Span& s : layout) {
    if (s.field == Field::kStateBit2) {
      for (int i = 0; i < state_length; ++i) params->state[i] = int16_t(reader.Get(1) << 2);
    } else if (s.field == Field::kStateBits10) {
      for (int i = 0; i < state_length; ++i) params->state[i] = int16_t(params->state[i] | reader.Get(2));
    } else if (s.field == Field::kEmpty) {
      // The flag is the very last bit of the frame; Pack writes it as 0.
      empty = int(reader.Get(1));
    } else {
      int bits = s.high - s.low + 1;
      int16_t* field = FieldOf(params, s);
      *field = int16_t(*field | (reader.Get(bits) << s.low));
    }
  }
  return empty;
}

}  // namespace

// The frame must hold 38 bytes for mode 20 and 50 otherwise; any mode other than 20 is packed as
// 30.
void IlbcPackFrame(const IlbcFrameParams& params, int16_t mode, uint8_t* frame) {
  if (mode == 20) {
    std::memset(frame, 0, 38);
    Pack(kLayout20, params, 57, frame);
  } else {
    std::memset(frame, 0, 50);
    Pack(kLayout30, params, 58, frame);
  }
}

int IlbcUnpackFrame(const uint8_t* frame, IlbcFrameParams* params, int16_t mode) {
  return mode == 20 ? Unpack(kLayout20, frame, params, 57) : Unpack(kLayout30, frame, params, 58);
}

// Entries 4 and 5 search only 44 plain and 20 augmented vectors per section, so their
// indices fit 7 bits once the unused gaps of the numbering are squeezed out.
void IlbcCompactIndices(int16_t* codebook) {
  for (int i = 4; i <= 5; ++i) {
    if (codebook[i] >= 108 && codebook[i] < 172) codebook[i] = int16_t(codebook[i] - 64);
    else if (codebook[i] >= 236) codebook[i] = int16_t(codebook[i] - 128);
  }
}

// Exact inverse for the 7-bit values read from a frame, also to be applied once: 44 becomes 108
// and 127 becomes 255.
void IlbcExpandIndices(int16_t* codebook) {
  for (int i = 4; i <= 5; ++i) {
    if (codebook[i] >= 44 && codebook[i] < 108) codebook[i] = int16_t(codebook[i] + 64);
    else if (codebook[i] >= 108 && codebook[i] < 128) codebook[i] = int16_t(codebook[i] + 128);
  }
}

}  // namespace engine
