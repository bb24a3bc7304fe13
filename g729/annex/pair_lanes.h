// The eight-lane pulse-pair searches of the lower- and higher-rate codebooks, one body for every
// processor level that runs them: the eight candidates of a row are formed in 16-bit lanes and
// then taken in the generic order. Each level's copy inlines them into its own code.
#pragma once

#include <immintrin.h>

#include "g729/core/fixed.h"

namespace g729 {

#define G729_LANES __attribute__((always_inline)) inline

// Bits 15..30 of the exact square of each 16-bit lane: (ps ps) >> 15 kept to 16 bits.
G729_LANES __m128i SquareQ15Lanes(__m128i ps) {
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(ps, ps), 1), _mm_srli_epi16(_mm_mullo_epi16(ps, ps), 15));
}

// A candidate beats the best when sq alpBest - sqBest alp > 0 in 32 bits. The two-lane
// multiply-add against the best's 16-bit negation differs from it only for a best square of
// -32768; the generic comparison is kept so that the search picks the generic pair.
G729_LANES bool PairBeats(int32_t sq, int32_t alp, int32_t sqBest, int32_t alpBest) {
    return SubW(MulW(sq, alpBest), MulW(sqBest, alp)) > 0;
}

// The lower-rate pair search over one pair of tracks: first-track positions first + 5j (rows),
// second-track positions second + 5k (columns). The pair sum and the energy saturate to 16 bits
// in the lanes (normalised targets stay below 8192, where that equals the generic wrap-around).
// Writes the best back after each row that improved it and the positions of the last winner;
// returns 1 when a pair beat the best given on entry.
G729_LANES int32_t PairSearchLanes_G729D(const int16_t* dn, const int32_t* rrFirst, const int32_t* rrCross,
                                         const int32_t* rrSecond, int32_t first, int32_t second, int16_t* pPosSecond,
                                         int16_t* pPosFirst, int16_t* pSq, int16_t* pAlp) {
    alignas(16) int16_t dnS[8];
    for (int k = 0; k < 8; ++k) dnS[k] = dn[second + 5 * k];
    const __m128i vdn = _mm_load_si128(reinterpret_cast<const __m128i*>(dnS));
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rrSecond));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rrSecond + 4));
    int32_t sqBest = *pSq, alpBest = *pAlp, won = 0, bj = 0, bk = 0;
    for (int j = 0; j < 8; ++j) {
        const __m128i ps = _mm_adds_epi16(_mm_set1_epi16(dn[first + 5 * j]), vdn);
        const __m128i f = _mm_set1_epi32(rrFirst[j]);
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rrCross + 8 * j));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rrCross + 8 * j + 4));
        const __m128i a0 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(c0, 1), s0), f), 4);
        const __m128i a1 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(c1, 1), s1), f), 4);
        alignas(16) int16_t sq[8], al[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(sq), SquareQ15Lanes(ps));
        _mm_store_si128(reinterpret_cast<__m128i*>(al), _mm_packs_epi32(a0, a1));
        bool wonRow = false;
        for (int k = 0; k < 8; ++k)
            if (PairBeats(sq[k], al[k], sqBest, alpBest)) {
                sqBest = sq[k];
                alpBest = al[k];
                bj = j;
                bk = k;
                wonRow = true;
                won = 1;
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

// The higher-rate pair search: track A positions A0 + 5k, track B positions B0 + 5m, sums with
// 16-bit saturation, the best starting at (-1, 1) on every call. Writes the positions of the last
// winner (the first pair when none won) and its energy (1 when none won).
G729_LANES void PairSearchLanes_G729E(const int16_t* ipos, const int16_t* pPs0, int16_t* pAlp, int16_t* pPosA,
                                      int16_t* pPosB, const int16_t* dn, const int16_t* rrA, const int16_t* rrB,
                                      const int16_t* rrAB) {
    const int32_t A0 = uint16_t(ipos[0]), B0 = uint16_t(ipos[1]);
    alignas(16) int16_t dnB[8];
    for (int m = 0; m < 8; ++m) dnB[m] = dn[B0 + 5 * m];
    const __m128i vdn = _mm_load_si128(reinterpret_cast<const __m128i*>(dnB));
    const __m128i vrrB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rrB));
    int32_t sqBest = -1, alpBest = 1, bk = 0, bm = 0;
    for (int k = 0; k < 8; ++k) {
        const int16_t ps1 = Sat16(int32_t(*pPs0) + dn[A0 + 5 * k]);
        const int16_t alp1 = Sat16(int32_t(*pAlp) + rrA[k]);
        const __m128i ps2 = _mm_adds_epi16(_mm_set1_epi16(ps1), vdn);
        const __m128i alp2 = _mm_adds_epi16(
            _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rrAB + 8 * k)), vrrB),
            _mm_set1_epi16(alp1));
        alignas(16) int16_t sq[8], al[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(sq), SquareQ15Lanes(ps2));
        _mm_store_si128(reinterpret_cast<__m128i*>(al), alp2);
        for (int m = 0; m < 8; ++m)
            if (PairBeats(sq[m], al[m], sqBest, alpBest)) {
                sqBest = sq[m];
                alpBest = al[m];
                bk = k;
                bm = m;
            }
    }
    *pPosA = Wrap16(A0 + 5 * bk);
    *pPosB = Wrap16(B0 + 5 * bm);
    *pAlp = int16_t(alpBest);
}

#undef G729_LANES

}  // namespace g729
