// Test model: bit layouts of the 6.4 kbit/s (64 bits, 8 bytes) and 11.8 kbit/s (118 bits, 15 bytes) frames:
// parameter after parameter, each from its most significant bit, byte 0 filled from its most
// significant bit; the unused low bits of the last byte are 0.
#include <cstring>

#include "model_frames.h"

#include "g729/core/fixed.h"

namespace g729 {

namespace {

// Packs parameter words into frame bytes, unpacks them again, and expands received codebook words
// into 40-sample pulse vectors. One width table per layout drives both directions, so packer and
// unpacker walk the same fields in the same order. The widths must add up to the frame: 64 bits
// for this table, 116 after the two mode bits for each of the others.
constexpr int kBitsD[kParams_G729D] = {8, 10, 8, 9, 2, 6, 4, 9, 2, 6};
constexpr int kBitsForward[kParamsForward_G729E] = {8, 10, 8, 1, 7, 7, 7, 7, 7, 7, 5, 7, 7, 7, 7, 7, 7};
constexpr int kBitsBackward[kParamsBackward_G729E] = {8, 1, 13, 10, 7, 7, 7, 7, 5, 13, 10, 7, 7, 7, 7};

struct BitWriter {
    uint8_t* out;
    int pos = 0;
    // Bits are only ORed in, so the caller must zero the buffer first. At pos 10 a set bit goes to
    // byte 1 with mask 0x20.
    void Put(uint32_t value, int bits) {
        for (int b = bits - 1; b >= 0; --b, ++pos)
            if ((value >> b) & 1u) out[pos >> 3] |= uint8_t(0x80u >> (pos & 7));
    }
};
struct BitReader {
    const uint8_t* in;
    int pos = 0;
    int16_t Get(int bits) {
        uint32_t v = 0;
        for (int b = 0; b < bits; ++b, ++pos) v = (v << 1) | ((in[pos >> 3] >> (7 - (pos & 7))) & 1u);
        return int16_t(v);
    }
};

// Only the low bits of each word are sent: a word wider than its field is cut to the field.
uint32_t Field(int16_t v, int bits) { return uint32_t(uint16_t(v)) & ((1u << bits) - 1u); }

}  // namespace

void PackFrame_G729D(const int16_t* params, uint8_t* frame) {
    std::memset(frame, 0, kFrameBytes_G729D);
    BitWriter w{frame};
    for (int i = 0; i < kParams_G729D; ++i) w.Put(Field(params[i], kBitsD[i]), kBitsD[i]);
}

void UnpackFrame_G729D(const uint8_t* frame, int16_t* params) {
    BitReader r{frame};
    for (int i = 0; i < kParams_G729D; ++i) params[i] = r.Get(kBitsD[i]);
}

void PackFrame_G729E(const int16_t* params, uint8_t* frame) {
    std::memset(frame, 0, kFrameBytes_G729E);
    BitWriter w{frame};
    const bool backward = params[0] != 0;
    w.Put(backward ? 3u : 0u, 2);
    const int* bits = backward ? kBitsBackward : kBitsForward;
    const int n = backward ? kParamsBackward_G729E : kParamsForward_G729E;
    for (int i = 0; i < n; ++i) w.Put(Field(params[1 + i], bits[i]), bits[i]);
}

int32_t UnpackFrame_G729E(const uint8_t* frame, int16_t* params) {
    BitReader r{frame};
    const int16_t modeBits = r.Get(2);
    const bool backward = modeBits != 0;  // only 00 is a forward frame
    params[0] = backward ? 1 : 0;
    const int* bits = backward ? kBitsBackward : kBitsForward;
    const int n = backward ? kParamsBackward_G729E : kParamsForward_G729E;
    for (int i = 0; i < n; ++i) params[1 + i] = r.Get(bits[i]);
    return (modeBits == 1 || modeBits == 2) ? 1 : 0;
}

void DecodeCodeVector_G729D(int16_t positionIndex, int16_t signIndex, int16_t* code) {
    // Position tables by transmitted (Gray-coded) index.
    int16_t first[16], second[32];
    // The Gray mapping is a permutation, so every slot is filled. Entry j = 2 lands in slot 2 ^ 1
    // = 3, so a received 3 picks entry 2.
    for (int j = 0; j < 16; ++j) first[j ^ (j >> 1)] = PulsePositions0_G729D[j];
    for (int j = 0; j < 32; ++j) second[j ^ (j >> 1)] = PulsePositions1_G729D[j];
    for (int n = 0; n < 40; ++n) code[n] = 0;
    const int p0 = first[positionIndex & 15], p1 = second[(positionIndex >> 4) & 31];
    code[p0] = (signIndex & 1) ? 8191 : -8192;
    // Added, not assigned, so a pulse landing on the first combines with it: two positive ones
    // give 16382.
    code[p1] = Wrap16(int32_t(code[p1]) + ((signIndex & 2) ? 8191 : -8192));
}

void DecodeCodeVector_G729E(int16_t mode, const int16_t* words, int16_t* code) {
    for (int n = 0; n < 40; ++n) code[n] = 0;
    // The order of the two positions carries the second sign: it flips only when q > p. With t =
    // 1, word 0x3A gives -4096 at 11 and +4096 at 16, while 0x2B gives -4096 at both 16 and 11.
    auto two = [code](int w, int t) {
        const int p = 5 * (w & 7) + t, q = 5 * ((w >> 4) & 7) + t;
        const int amp = (w & 8) ? -4096 : 4096;
        code[p] = Wrap16(int32_t(code[p]) + amp);
        code[q] = Wrap16(int32_t(code[q]) + (q > p ? -amp : amp));
    };
    if (mode == 0) {
        for (int t = 0; t < 5; ++t) two(words[t], t);
        return;
    }
    // The top three bits of the 13-bit first word name the starting track; 5 to 7 are held at 4 to
    // stay inside the 40 samples.
    int t = (words[0] >> 10) & 7;
    if (t > 4) t = 4;
    for (int i = 0; i < 5; ++i) {
        const int w = words[i];
        if (i < 2) {
            const int p1 = 5 * (w & 7) + t, p2 = 5 * ((w >> 4) & 7) + t, p3 = 5 * ((w >> 7) & 7) + t;
            int amp = (w & 8) ? -4096 : 4096;
            code[p1] = Wrap16(int32_t(code[p1]) + amp);
            if (p2 > p1) amp = -amp;
            code[p2] = Wrap16(int32_t(code[p2]) + amp);
            // Compared with p2, not p1: positions 10, 20, 5 with the sign bit clear get +, -, -.
            if (p3 > p2) amp = -amp;
            code[p3] = Wrap16(int32_t(code[p3]) + amp);
        } else {
            two(w, t);
        }
        // A start of 3 visits tracks 3, 4, 0, 1, 2.
        t = (t + 1) % 5;
    }
}

}  // namespace g729
