// The multi-rate frame coders.
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/coder.h"

namespace g729 {

// The first failed test decides the status, so their order matters to callers; st itself must not
// be null.
SpStatus EncodeFrame_G729I(G729EncoderState* st, const int16_t* src, uint8_t* dst, int32_t rateIndex,
                           int32_t* frameType) {
    if (!src || !dst) return -3;
    if (!st->hpfState) return -4;
    // Index 1 is refused although it lies inside the 0..3 range.
    if (rateIndex != 0 && rateIndex != 2 && rateIndex != 3) return -5;
    if (st->size <= 0) return -4;
    if (st->magic != kEncoderMagic) return -5;
    (void)frameType;
    return -1;
}

SpStatus DecodeFrame_G729I(G729DecoderState* st, const uint8_t* bits, int32_t frameType, int16_t* out) {
    if (!bits || !out) return -3;
    // Tested before size and magic, so a state failing several tests reports -5 from here.
    if (st->dispatch != 0 && st->dispatch != 2 && st->dispatch != 3 && st->dispatch != 4) return -5;
    if (st->size <= 0) return -4;
    if (st->magic != kDecoderMagic) return -5;
    // These four types share the DecodeFrame_G729 path; other types return -1 with out untouched.
    if (frameType == kFrame8k || frameType == kFrameNone || frameType == kFrameSid || frameType == kFrameErased)
        return DecodeFrame_G729(st, bits, frameType, out);
    return -1;
}

}  // namespace g729
