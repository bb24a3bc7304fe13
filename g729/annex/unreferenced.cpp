// Kernels of the primitive library that no primitive calls: a normalised autocorrelation, the
// 4- and 16-tap interpolation subfilter, the fixed-length doubled correlations, and the
// pulse-pair kernels in their eight-candidate form. The generic copies here are the
// reference of their level copies.
#include <initializer_list>

#include "g729/annex/annex.h"
#include "g729/core/fixed.h"

namespace g729 {

// The energy runs in two wrapping 32-bit lanes (lane 0 the samples whose index is 0 or 1 modulo
// 4, lane 1 those at 2 or 3, single samples at the end in lane 0), tested against 2^30 after each
// block of 16 samples and once more as their wrapped total. A lane that passes 2^31 within a block
// reads as negative, so an energy of 2^30 or more can escape both tests: 32 samples of -32768 wrap
// to an energy of 0, status 0 and exponent 30. The normalisation counts doublings modulo 2^32,
// which ends within 31 steps for every odd d (d = 2E + 1; d = -1 is given 31).
int32_t kernAutoCorrNormEMMX_16s32s_ref(const int16_t* src, int32_t len, int32_t* dst, int32_t count,
                                        int32_t* pScale) {
    constexpr int32_t kLimit = int32_t(1) << 30;
    uint32_t lane[2] = {0, 0};
    auto square = [src](int32_t i) { return uint32_t(int32_t(src[i]) * src[i]); };
    int32_t i = 0;
    for (; len - i >= 16; i += 16) {
        for (int32_t j = 0; j < 16; ++j) lane[(j >> 1) & 1] += square(i + j);
        if (int32_t(lane[0]) > kLimit || int32_t(lane[1]) > kLimit) return kStsOverflow;
    }
    for (int32_t block : {8, 4})
        if (len - i >= block) {
            for (int32_t j = 0; j < block; ++j) lane[(j >> 1) & 1] += square(i + j);
            i += block;
        }
    for (; i < len; ++i) lane[0] += square(i);
    const int32_t E = int32_t(lane[0] + lane[1]);
    if (E >= kLimit) return kStsOverflow;
    const int32_t d = int32_t(2u * uint32_t(E) + 1u);
    int32_t e = 0;
    if (d == -1) {
        e = 31;
    } else {
        while (e < 31 && int32_t(uint32_t(d) << e) < kLimit) ++e;
    }
    *pScale = e;
    dst[0] = int32_t(uint32_t(d) << e);
    for (int32_t k = 1; k < count; ++k) {
        uint32_t c = 0;
        for (int32_t n = 0; n < len - k; ++n) c += uint32_t(int32_t(src[n]) * src[n + k]);
        dst[k] = int32_t((c << 1) << e);
    }
    return kStsNoErr;
}

void kernInterpolFilter4or16MMX_16s_ref(const int16_t* taps, const int16_t* src, int32_t nTaps, int16_t* dst,
                                        int32_t count) {
    const int T = nTaps == 4 ? 4 : 16;
    for (int32_t n = 0; n < count; ++n) {
        uint32_t acc = 0x4000;
        for (int j = 0; j < T; ++j) acc += uint32_t(int32_t(taps[j]) * src[n + j]);
        const int32_t v = int32_t(acc) >> 15;
        const bool pairOutput = T == 4 && (n + 1 < count || (count % 2) == 0);
        dst[n] = pairOutput ? Sat16(v) : Wrap16(v);
    }
}

namespace {
void CrossCorrFixed(int N, const int16_t* a, const int16_t* s, int32_t* dst, int32_t count) {
    int32_t pairs = count >> 1;
    if (pairs < 1) pairs = 1;
    for (int32_t n = 0; n < 2 * pairs; ++n) {
        uint32_t c = 0;
        for (int j = 0; j < N; ++j) c += uint32_t(int32_t(a[j]) * s[n + j]);
        dst[n] = int32_t(c << 1);
    }
}
// Candidate test of the eight-candidate kernels: sq * alpBest - sqBest * alp > 0 in 32 bits, the
// test of the searches these kernels serve. (Negating the best's square in 16 bits would decide
// otherwise only for a best square of -32768; the searches' own test is kept.)
bool Beats(int32_t sq, int32_t alp, int32_t sqBest, int32_t alpBest) {
    return SubW(MulW(sq, alpBest), MulW(sqBest, alp)) > 0;
}
}  // namespace

void kernCrossCorr80_16s32s_ref(const int16_t* a, const int16_t* s, int32_t* dst, int32_t count) {
    CrossCorrFixed(80, a, s, dst, count);
}
void kernCrossCorr160_16s32s_ref(const int16_t* a, const int16_t* s, int32_t* dst, int32_t count) {
    CrossCorrFixed(160, a, s, dst, count);
}

int32_t kernPulsePairSearchWide_G729D_16s_ref(const int16_t* dn, const int32_t* rrFirst, const int32_t* rrCross,
                                              const int32_t* rrSecond, int32_t first, int32_t second,
                                              int16_t* pPosSecond, int16_t* pPosFirst, int16_t* pSq, int16_t* pAlp) {
    int32_t sqBest = *pSq, alpBest = *pAlp;
    int32_t won = 0, bj = 0, bk = 0;
    for (int j = 0; j < 8; ++j) {
        bool wonRow = false;
        for (int k = 0; k < 8; ++k) {
            const int32_t ps = Sat16(int32_t(dn[first + 5 * j]) + dn[second + 5 * k]);
            const int32_t sq = Wrap16((ps * ps) >> 15);
            const int32_t alp = Sat16(AddW(AddW(MulW(2, rrCross[8 * j + k]), rrSecond[k]), rrFirst[j]) >> 4);
            if (Beats(sq, alp, sqBest, alpBest)) {
                sqBest = sq;
                alpBest = alp;
                bj = j;
                bk = k;
                wonRow = true;
                won = 1;
            }
        }
        if (wonRow) {
            *pSq = int16_t(sqBest);
            *pAlp = int16_t(alpBest);
        }
    }
    if (won) {
        *pPosSecond = Wrap16(second + 5 * bk);
        *pPosFirst = Wrap16(first + 5 * bj);
    }
    return won;
}

void kernPulsePairSearchWide_G729E_16s_ref(const int16_t* ipos, const int16_t* pPs0, int16_t* pAlp, int16_t* pPosA,
                                           int16_t* pPosB, const int16_t* dn, const int16_t* rrA, const int16_t* rrB,
                                           const int16_t* rrAB) {
    const int32_t A0 = ipos[0], B0 = ipos[1];
    int32_t sqBest = -1, alpBest = 1;
    int32_t bk = 0, bm = 0;  // no winner (no positive energy): the first pair
    for (int k = 0; k < 8; ++k) {
        const int32_t ps1 = Sat16(int32_t(*pPs0) + dn[A0 + 5 * k]);
        const int32_t alp1 = Sat16(int32_t(*pAlp) + rrA[k]);
        for (int m = 0; m < 8; ++m) {
            const int32_t ps2 = Sat16(ps1 + dn[B0 + 5 * m]);
            const int32_t sq = Wrap16((ps2 * ps2) >> 15);
            const int32_t alp2 = Sat16(Sat16(int32_t(rrAB[8 * k + m]) + rrB[m]) + alp1);
            if (Beats(sq, alp2, sqBest, alpBest)) {
                sqBest = sq;
                alpBest = alp2;
                bk = k;
                bm = m;
            }
        }
    }
    *pPosA = Wrap16(A0 + 5 * bk);
    *pPosB = Wrap16(B0 + 5 * bm);
    *pAlp = int16_t(alpBest);
}

}  // namespace g729
