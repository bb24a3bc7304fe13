// Synthesis through a 30-sample filter memory with an order switch k (0: order 30, 20: order
// 10, which uses the memory's last 10 samples), shared by the multi-rate encoder and decoder.
#pragma once

#include <cstdint>

#include "g729/core/dispatch.h"

namespace g729 {

inline void SynthesizeInPlace_G729E(const int16_t* a, int16_t* x, int32_t n, int16_t* mem, int32_t k) {
    if (k == 0) spSynthesisFilter_G729E_16s_I(a, 30, x, n, mem);
    else spSynthesisFilterLow_NR_16s_ISfs(a, x, n, 12, mem + 20);
    spCopy_16s(x + n - 30, mem, 30);
}

inline SpStatus Synthesize_G729E(const int16_t* a, const int16_t* x, int16_t* y, int32_t n, int16_t* mem, int32_t k) {
    SpStatus st;
    if (k == 0) {
        st = spSynthesisFilter_G729E_16s(a, 30, x, y, n, mem);
    } else {
        st = spSynthesisFilter_NR_16s_Sfs(a, x, y, n, 12, mem + 20);
        if (st == kStsOverflow) return st;  // an order-10 overflow leaves the memory as it was
    }
    spCopy_16s(y + n - 30, mem, 30);
    return st;
}

inline SpStatus SynthesizeCond_G729E(const int16_t* a, const int16_t* x, int16_t* y, int32_t n, int16_t* mem,
                                     int32_t k, int32_t update) {
    SpStatus st;
    if (k == 0) {
        st = spSynthesisFilter_G729E_16s(a, 30, x, y, n, mem);
    } else {
        st = spSynthesisFilter_NR_16s_Sfs(a, x, y, n, 12, mem + 20);
        if (st == kStsOverflow) return st;
    }
    if (update == 1) spCopy_16s(y + n - 30, mem, 30);
    return st;
}

inline void SynthesizeKeep_G729E(const int16_t* a, const int16_t* x, int16_t* y, int32_t n, int16_t* mem, int32_t k) {
    if (k == 0) spSynthesisFilter_G729E_16s(a, 30, x, y, n, mem);
    else spSynthesisFilter_NR_16s_Sfs(a, x, y, n, 12, mem + 20);
    spCopy_16s(y + n - 30, mem, 30);
}

}  // namespace g729
