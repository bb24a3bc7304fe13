// The steps of the LSP, LPC and LSF conversions that every processor level's copy runs: the two
// product polynomials of the LSP -> LPC conversion and their combination, the arc-cosine search
// of the LSP -> LSF conversions and the cosine lookup of the LSF -> LSP conversion.
#pragma once

#include "g729/core/fixed.h"
#include "g729/core/primitives.h"
#include "g729/tables/tables.h"

namespace g729 {

#define G729_STEP __attribute__((always_inline)) inline

// The product of (1 - 2 q z^-1 + z^-2) over the five LSPs at lsp[0], lsp[2], .. lsp[8], as
// p[0..5] in Q24, in plain 32-bit arithmetic.
G729_STEP void LspProductPolynomial(const int16_t* lsp, int32_t* p) {
    p[0] = 1 << 24;
    p[1] = -(int32_t(lsp[0]) << 10);
    for (int m = 2; m <= 5; ++m) {
        const int16_t q = lsp[2 * (m - 1)];
        p[m] = p[m - 2];
        for (int j = m; j >= 2; --j) {
            const int32_t hi = p[j - 1] >> 16, lo = (p[j - 1] >> 1) & 0x7FFF;
            const int32_t t = AddW(MulW(hi, q), (lo * q) >> 15);
            p[j] = SubW(AddW(p[j], p[j - 2]), MulW(4, t));
        }
        p[1] = SubW(p[1], int32_t(uint32_t(int32_t(q)) << 10));
    }
}

// The sum and difference polynomials into the 11 LPC coefficients (Q12, a[0] = 4096).
G729_STEP void LspPolynomialsToLpc(int32_t* p1, int32_t* p2, int16_t* a) {
    for (int i = 5; i >= 1; --i) {
        p1[i] = AddW(p1[i], p1[i - 1]);
        p2[i] = SubW(p2[i], p2[i - 1]);
    }
    a[0] = 4096;
    for (int i = 1; i <= 5; ++i) {
        a[i] = Sat16((int64_t(p1[i]) + p2[i] + 4096) >> 13);
        a[11 - i] = Sat16((int64_t(p1[i]) - p2[i] + 4096) >> 13);
    }
}

// LSPs to LSFs (radians, Q13) or to normalised frequencies (Q15), one pass from the highest
// index down with a table index that only decreases.
G729_STEP void LspToLsf(bool normalised, const int16_t* lsp, int16_t* out) {
    int ind = 63;
    for (int i = 9; i >= 0; --i) {
        while (ind > 0 && kCosTable[ind] < lsp[i]) --ind;
        const int32_t d = int32_t(lsp[i]) - kCosTable[ind];
        if (normalised) {
            out[i] = Wrap16((ind << 8) + ((d * kAcosSlope[ind] + 2048) >> 12));
        } else {
            const int32_t freq = Wrap16(int32_t(Wrap16(ind << 9)) + Wrap16((d * kAcosSlope[ind]) >> 11));
            out[i] = Wrap16((freq * 3217) >> 12);
        }
    }
}

// LSFs (Q13 radians) to Q15 fractions of the sampling rate.
G729_STEP void LsfToFrequency(const int16_t* lsf, int16_t* freq) {
    for (int i = 0; i < 10; ++i) freq[i] = Wrap16((int32_t(lsf[i]) * 20861) >> 15);
}

// The cosine of one frequency by its 64-segment table: the segment from the top bits, the
// offset within it from the low 8 bits; -12 for a negative frequency.
G729_STEP SpStatus LspFromFrequency(int16_t freq, int16_t* lsp) {
    int32_t ind = freq >> 8;
    if (ind < 0) return kStsNegLsfErr;
    if (ind > 63) ind = 63;
    const int32_t offset = freq & 0xFF;
    *lsp = Wrap16(int32_t(kCosTable[ind]) + ((offset * kCosSlope[ind]) >> 12));
    return kStsNoErr;
}

#undef G729_STEP

}  // namespace g729
