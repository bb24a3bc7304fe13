// Bit layouts of the coded frames of the second codec table: 6.4 kbit/s (64 bits), 8 kbit/s
// (80 bits), 11.8 kbit/s (118 bits and two zero bits, forward or backward LPC, told apart by
// the leading mode bits 00 or 11) and the 15-bit SID frame. Most significant bit first.
#include <cstring>

#include "g729/multirate/coder.h"

namespace g729 {

namespace {
const FrameLayout_G729I kSid = {4, {1, 5, 4, 5}};
const FrameLayout_G729I k6k4 = {10, {8, 10, 8, 9, 2, 6, 4, 9, 2, 6}};
const FrameLayout_G729I k8k = {11, {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7}};
// The field order must match the order in which the encoder appends its parameters. The backward
// layout has no LSP fields, and its two codebook groups use the freed bits.
const FrameLayout_G729I k11k8Fwd = {18, {2, 8, 10, 8, 1, 7, 7, 7, 7, 7, 7, 5, 7, 7, 7, 7, 7, 7}};
const FrameLayout_G729I k11k8Bwd = {16, {2, 8, 1, 13, 10, 7, 7, 7, 7, 5, 13, 10, 7, 7, 7, 7}};
const FrameLayout_G729I kEmpty = {0, {}};
}  // namespace

// An unknown type gets the empty layout, so packing then writes no bytes.
const FrameLayout_G729I& FrameLayout_G729(int32_t frameType, int32_t lpcMode) {
    switch (frameType) {
        case kFrameSid: return kSid;
        case kFrame6k4: return k6k4;
        case kFrame8k: return k8k;
        case kFrame11k8: return lpcMode ? k11k8Bwd : k11k8Fwd;
        default: return kEmpty;
    }
}

// Returns the number of bytes written. For 11.8 kbit/s params[0] is the LPC mode and selects the
// layout.
int32_t PackFrame_G729I(int32_t frameType, const int16_t* params, uint8_t* dst) {
    const int32_t mode = frameType == kFrame11k8 ? (params[0] != 0 ? 1 : 0) : 0;
    const FrameLayout_G729I& layout = FrameLayout_G729(frameType, mode);
    int32_t bits = 0;
    for (int32_t p = 0; p < layout.count; ++p) bits += layout.bits[p];
    const int32_t total = frameType == kFrameSid ? 2 : (bits + 7) / 8;
    // The buffer is cleared first because the loop only sets bits; this also gives the two zero
    // bits after the 118.
    std::memset(dst, 0, size_t(total));
    int32_t bit = 0;
    for (int32_t p = 0; p < layout.count; ++p) {
        // The mode is 0 or 1 in params but takes both leading bits, so 1 is written as 3.
        const int32_t v = (frameType == kFrame11k8 && p == 0) ? (mode ? 3 : 0) : params[p];
        for (int32_t b = layout.bits[p] - 1; b >= 0; --b, ++bit)
            if ((v >> b) & 1) dst[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
    }
    return total;
}

int32_t UnpackFrame_G729I(int32_t frameType, const uint8_t* src, int16_t* params) {
    auto read = [src](int32_t* bit, int32_t n) {
        int32_t v = 0;
        for (int32_t b = 0; b < n; ++b, ++*bit) v = (v << 1) | ((src[*bit >> 3] >> (7 - (*bit & 7))) & 1);
        return int16_t(v);
    };
    int32_t bit = 0;
    int32_t mode = 0;
    if (frameType == kFrame11k8) {
        // Looks at the mode bits to choose a layout, then rewinds so the loop reads them again as
        // the first field. Any nonzero pair counts as backward.
        const int32_t field = read(&bit, 2);
        mode = field == 0 ? 0 : 1;
        bit = 0;
    }
    const FrameLayout_G729I& layout = FrameLayout_G729(frameType, mode);
    for (int32_t p = 0; p < layout.count; ++p) params[p] = read(&bit, layout.bits[p]);
    // Turns the two-bit field back into 0 or 1, the form PackFrame_G729I accepts.
    if (frameType == kFrame11k8) params[0] = int16_t(mode);
    if (frameType == kFrameSid) return 2;
    return (bit + 7) / 8;
}

}  // namespace g729
