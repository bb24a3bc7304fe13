// Fixed-codebook search of the reduced-complexity coder: backward-filtered target, the
// 616-entry impulse-response correlation matrix and the depth-first four-pulse search.
// The matrix is scratch for the caller after a search (its cross terms are sign-weighted).
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"

namespace g729 {

namespace {
// Block start of the cross block of tracks (a, b), a < b.
int CrossBlock(int a, int b) {
    // The 616 entries are 40 diagonal ones (8 per track) followed by nine 8 x 8 blocks, so each
    // start is 64 past the one before: 40, 104, up to 552. Tracks 3 and 4 share the fourth pulse
    // and never occur together, so that pair has no block and its -1 must not be used as an
    // offset.
    static const int kStart[5][5] = {{0, 40, 104, 168, 232},
                                     {0, 0, 296, 360, 424},
                                     {0, 0, 0, 488, 552},
                                     {0, 0, 0, 0, -1},
                                     {0, 0, 0, 0, 0}};
    return kStart[a][b];
}
}  // namespace

// Walks each diagonal of the matrix from its far end, so one running sum yields all its entries
// with one multiply each. For delta = 1, k = 1 the sum is h[0]h[1] + h[1]h[2] and belongs to
// positions 37 and 38, tracks 2 and 3, entry 488 + 8 * 7 + 7 = 551. Sums are unsigned so that
// overflow wraps instead of being undefined.
void kernImpulseCorrMatrix_G729_16s32s_ref(const int16_t* h, int32_t* m) {
    // Diagonal: running sum of h[0]^2 .. h[39]^2 stored at positions 39 .. 0.
    uint32_t sum = 0;
    for (int k = 0; k < 40; ++k) {
        sum += uint32_t(int32_t(h[k]) * h[k]);
        int p = 39 - k;
        m[8 * (p % 5) + p / 5] = int32_t(sum);
    }
    for (int delta = 1; delta < 40; ++delta) {
        // A distance that is a multiple of five puts both positions on the same track, and a track
        // holds one pulse, so no cross entry exists.
        if (delta % 5 == 0) continue;
        sum = 0;
        for (int k = 0; k + delta < 40; ++k) {
            sum += uint32_t(int32_t(h[k]) * h[k + delta]);
            int p = 39 - delta - k, q = p + delta;
            int tp = p % 5, tq = q % 5;
            // The skip comes after the product has been added, because later entries on this
            // diagonal still need it in their sums.
            if ((tp == 3 && tq == 4) || (tp == 4 && tq == 3)) continue;
            int a, b, ia, ib;
            if (tp < tq) {
                a = tp; b = tq; ia = p / 5; ib = q / 5;
            } else {
                // The row always belongs to the lower-numbered track, even when its position is
                // the larger one: positions 34 and 35 are tracks 4 and 0, so they land in block
                // (0, 4) at row 7, column 6.
                a = tq; b = tp; ia = q / 5; ib = p / 5;
            }
            m[CrossBlock(a, b) + 8 * ia + ib] = int32_t(sum);
        }
    }
}

SpStatus spToeplizMatrix_G729_16s32s_ref(const int16_t* pH, int32_t* pMatrix) {
    if (!pH || !pMatrix) return kStsNullPtrErr;
    int32_t E;
    spDotProd_16s32s_Sfs_ref(pH, pH, 40, &E, 0);
    int32_t t = E >> 15;
    int16_t hs[40];
    // An energy below 32768 is treated as silence: the matrix is cleared and the call still
    // succeeds.
    if (t <= 0) {
        for (int i = 0; i < 616; ++i) pMatrix[i] = 0;
        return kStsNoErr;
    }
    if (t > 32000) {
        spRShiftC_16s_ref(pH, 1, hs, 40);
    } else {
        // Shifting h left by k multiplies its energy by 4^k, hence the halving of the headroom. An
        // energy of 2^24 has Norm32 6, giving k = 2 and a scaled energy of 2^28. The 32000 limit
        // above keeps E below 2^30, so Norm32 is at least 1 and k cannot go negative.
        int k = (Norm32(E) - 1) >> 1;
        spLShiftC_16s_ref(pH, k, hs, 40);
    }
    kernImpulseCorrMatrix_G729_16s32s_ref(hs, pMatrix);
    return kStsNoErr;
}

// Works in two passes because all outputs share one shift, which depends on the largest magnitude.
// The first 80 correlations are kept from the first pass; any beyond that are computed again in
// the second.
SpStatus spCrossCorr_NormM_16s_ref(const int16_t* pH, const int16_t* pX, int32_t len, int16_t* pD) {
    if (!pH || !pX || !pD) return kStsNullPtrErr;
    if (len < 1) return kStsSizeErr;
    int32_t Y[80];
    int32_t* y = Y;
    uint32_t M = 0;
    for (int32_t n = 0; n < len; ++n) {
        uint32_t c = 0;
        for (int32_t j = 0; j + n < len; ++j) c += uint32_t(int32_t(pH[j]) * pX[n + j]);
        int32_t v = int32_t(c * 2u);
        if (n < 80) y[n] = v;
        uint32_t a = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
        if (a > M) M = a;
    }
    // The magnitude 0x80000000 does not fit a signed value, so it takes a norm of 0 directly. A
    // peak of 2^20 has norm 10, is shifted right by 8 and comes out as 4096; in general the
    // outputs stay within 8192 in magnitude.
    int s = M == 0 ? 0 : (M >= 0x80000000u ? 0 : Norm32(int32_t(M)));
    if (s > 16) s = 16;
    const int shift = 18 - s;
    for (int32_t n = 0; n < len; ++n) {
        int32_t v;
        if (n < 80) {
            v = y[n];
        } else {
            uint32_t c = 0;
            for (int32_t j = 0; j + n < len; ++j) c += uint32_t(int32_t(pH[j]) * pX[n + j]);
            v = int32_t(c * 2u);
        }
        pD[n] = Wrap16(v >> shift);
    }
    return kStsNoErr;
}

// Splits the target into sign and magnitude and reorders it from position order to track order:
// position 7 is track 2, index 1, so entry 17. A zero counts as positive.
void kernACELPSigns_G729A_16s(const int16_t* d, int32_t* S, int16_t* A) {
    for (int p = 0; p < 40; ++p) {
        int t = p % 5, i = p / 5, e = 8 * t + i;
        if (d[p] >= 0) {
            S[e] = 32767;
            A[e] = d[p];
        } else {
            S[e] = -32768;
            A[e] = Neg16(d[p]);
        }
    }
}

// Multiplies each cross term by the signs of its two positions, so the search can work with
// magnitudes alone. The factors are not exact units: 100 times 32767 shifted by 15 gives 99, while
// 100 times -32768 gives -100. Replacing this with a plain negation would change results.
void kernSignMatrix_G729A_32s_ref(const int32_t* S, const int32_t* Sinv, int32_t* offDiagonal) {
    int32_t* m = offDiagonal - 40;
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 5; ++b) {
            const int base = CrossBlock(a, b);
            for (int i = 0; i < 8; ++i) {
                const int32_t* mult = S[8 * a + i] == 32767 ? S : Sinv;
                for (int j = 0; j < 8; ++j) {
                    int32_t& x = m[base + 8 * i + j];
                    x = MulW(x, mult[8 * b + j]) >> 15;
                }
            }
        }
}

void kernACELPSearch_G729A_32s16s_ref(const int16_t* d, int32_t* m, int16_t* code, int16_t* indexPair) {
    int32_t S[40], Sinv[40];
    int16_t A[40];
    kernACELPSigns_G729A_16s(d, S, A);
    for (int e = 0; e < 40; ++e) Sinv[e] = S[e] == 32767 ? -32768 : 32767;
    kernSignMatrix_G729A_32s_ref(S, Sinv, m + 40);
    kernACELPPulseSearch_G729A_32s16s(S, A, m, code, indexPair, kernPulsePairSearch_G729A_32s_ref, spZero_16s_ref);
}

// Tries all 64 placements of two more pulses on top of a pair already chosen. The energy is split
// into F, which depends on the outer index, and V, which depends on the inner one, leaving one
// block lookup per placement. The best score passes in and out through pQb and pEb, which are
// written back just when a placement beats it.
int32_t kernPulsePairSearch_G729A_32s_ref(int16_t Ca, int16_t Ea, const int32_t* outer1, const int32_t* outer2,
                                          int32_t stride2, const int32_t* outerDiag, const int32_t* block,
                                          const int16_t* mags, int16_t* pQb, int16_t* pEb, int32_t* pOuter,
                                          int32_t* pInner) {
    // The offsets lead from the outer track's blocks to the matching inner ones. With stride 8,
    // the (0, 2) block at 104 plus 192 is (1, 2) at 296; with stride 1, (1, 3) at 360 plus 128 is
    // (2, 3) at 488, and (0, 1) at 40 plus 64 is (0, 2) at 104. They depend on the block order in
    // CrossBlock.
    const int32_t* inner1 = outer1 + (stride2 == 8 ? 192 : 128);
    const int32_t* inner2 = outer2 + (stride2 == 8 ? 192 : 64);
    int32_t V[8];
    for (int k = 0; k < 8; ++k)
        V[k] = AddW(AddW(outerDiag[8 + k], MulW(2, AddW(inner1[8 * k], inner2[stride2 * k]))), 4) & ~7;
    int32_t Qb = *pQb, Eb = *pEb;
    int32_t improved = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t C1 = Wrap16(mags[i] + Ca);
        // Ea was stored divided by four in the first stage, so it is multiplied by four here to
        // match the matrix entries before the final shift by 4.
        const int32_t F = AddW(AddW(outerDiag[i], MulW(2, AddW(outer1[8 * i], outer2[stride2 * i]))), MulW(4, Ea));
        for (int j = 0; j < 8; ++j) {
            const int32_t E = Wrap16(AddW(AddW(AddW(V[j], F), MulW(2, block[8 * i + j])), 8) >> 4);
            const int32_t C = mags[8 + j] + C1;
            const int32_t Q = Wrap16(int32_t(uint32_t(MulW(C, C)) >> 15));
            // Compares Q / E with Qb / Eb by cross-multiplying, which avoids a division. The
            // strict test keeps the earlier placement on a tie.
            if (MulW(Eb, Q) > MulW(Qb, E)) {
                Qb = Q;
                Eb = E;
                *pOuter = i;
                *pInner = j;
                improved = 1;
            }
        }
    }
    if (improved) {
        *pQb = int16_t(Qb);
        *pEb = int16_t(Eb);
    }
    return improved;
}

void kernACELPPulseSearch_G729A_32s16s(const int32_t* S, const int16_t* A, const int32_t* m, int16_t* code,
                                       int16_t* indexPair, PulsePairFn pairs, SpStatus (*zero)(int16_t*, int32_t)) {
    auto D = [&](int t, int i) { return m[8 * t + i]; };
    auto R = [&](int a, int b, int i, int j) { return m[CrossBlock(a, b) + 8 * i + j]; };
    auto Amp = [&](int t, int i) { return int32_t(A[8 * t + i]); };

    // Two candidates per leading track.
    int cand[5][2] = {};
    // Keeps the strongest and second strongest index of each track. Amplitudes 5, 9, 7 give
    // indices 1 and then 2: the 9 pushes the 5 down, and the 7 replaces it. Starting at -1 lets
    // zero amplitudes fill both slots with different indices.
    for (int t = 2; t <= 4; ++t) {
        int32_t v1 = -1, v2 = -1;
        int i1 = 0, i2 = 0;
        for (int i = 0; i < 8; ++i) {
            int32_t a = Amp(t, i);
            if (a > v1) {
                v2 = v1;
                i2 = i1;
                v1 = a;
                i1 = i;
            } else if (a > v2) {
                v2 = a;
                i2 = i;
            }
        }
        cand[t][0] = i1;
        cand[t][1] = i2;
    }
    auto beats = [](int32_t Q, int32_t E, int32_t Qx, int32_t Ex) { return MulW(Ex, Q) > MulW(Qx, E); };

    // With Qb = -1 and Eb = 1, any placement with a positive energy beats the start. The pair is
    // shared by all four second-stage calls, so each later one must improve on the best so far.
    int16_t Qb = -1, Eb = 1;
    // Start from a decodable choice (positions 0, 1, 2, 3) so that the code vector and the
    // index always agree, even if no candidate ever wins.
    int P0 = 0, P1 = 0, P2 = 0, P3 = 0, Tr = 3;
    int32_t Ca = 0, Ea = 1;
    int u = 0, w = 0;
    for (int T = 3; T <= 4; ++T) {
        // S3 first stage: tracks 2 and T.
        int32_t Qx = -1, Ex = 1;
        for (int c = 0; c < 2; ++c) {
            int k0 = cand[2][c];
            for (int k1 = 0; k1 < 8; ++k1) {
                int32_t C = Wrap16(Amp(2, k0) + Amp(T, k1));
                int32_t Q = Wrap16(MulW(C, C) >> 15);
                int32_t E = Wrap16(AddW(AddW(AddW(D(T, k1), D(2, k0)), MulW(2, R(2, T, k0, k1))), 2) >> 2);
                if (beats(Q, E, Qx, Ex)) {
                    Qx = Q;
                    Ex = E;
                    Ca = C;
                    Ea = E;
                    u = k0;
                    w = k1;
                }
            }
        }
        // S3 second stage: tracks 0 and 1.
        int32_t outer = 0, inner = 0;
        // Pulses u and w sit on the higher-numbered tracks, so they select columns of the (0, 2)
        // and (0, T) blocks and the stride of 8 steps down the rows of track 0.
        bool improved = pairs(int16_t(Ca), int16_t(Ea), m + CrossBlock(0, 2) + u, m + CrossBlock(0, T) + w, 8, m,
                              m + CrossBlock(0, 1), A, &Qb, &Eb, &outer, &inner) != 0;
        if (improved) {
            P0 = outer;
            P1 = inner;
        }
        if (improved) {
            P2 = u;
            P3 = w;
            Tr = T;
        }
        // S4 first stage: tracks T and 0.
        Qx = -1;
        Ex = 1;
        for (int c = 0; c < 2; ++c) {
            int k0 = cand[T][c];
            for (int k1 = 0; k1 < 8; ++k1) {
                int32_t C = Wrap16(Amp(0, k1) + Amp(T, k0));
                int32_t Q = Wrap16(MulW(C, C) >> 15);
                int32_t E = Wrap16(AddW(AddW(AddW(D(0, k1), D(T, k0)), MulW(2, R(0, T, k1, k0))), 2) >> 2);
                if (beats(Q, E, Qx, Ex)) {
                    Qx = Q;
                    Ex = E;
                    Ca = C;
                    Ea = E;
                    u = k0;
                    w = k1;
                }
            }
        }
        // S4 second stage: tracks 1 and 2.
        improved = pairs(int16_t(Ca), int16_t(Ea), m + CrossBlock(1, T) + u, m + CrossBlock(0, 1) + 8 * w, 1, m + 8,
                         m + CrossBlock(1, 2), A + 8, &Qb, &Eb, &outer, &inner) != 0;
        if (improved) {
            P1 = outer;
            P2 = inner;
        }
        if (improved) {
            P0 = w;
            P3 = u;
            Tr = T;
        }
    }
    zero(code, 40);
    const int pos[4] = {5 * P0, 5 * P1 + 1, 5 * P2 + 2, 5 * P3 + Tr};
    const int ent[4] = {P0, 8 + P1, 16 + P2, 8 * Tr + P3};
    int16_t signs = 0;
    for (int k = 0; k < 4; ++k) {
        code[pos[k]] = int16_t(S[ent[k]] >> 2);
        if (S[ent[k]] > 0) signs |= int16_t(1 << k);
    }
    indexPair[0] = signs;
    // Packs three bits per track position, then the track choice in bit 9 and the fourth index
    // above it. P0..P3 = 1, 2, 3, 4 with Tr = 4 give 1 + 16 + 192 + 512 * 9 = 4817; the largest
    // value is 8191.
    indexPair[1] = int16_t(P0 + 8 * P1 + 64 * P2 + 512 * (2 * P3 + Tr - 3));
}

SpStatus spFixedCodebookSearch_G729A_32s16s_ref(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,
                                                int16_t* pIndexPair) {
    if (!pD || !pMatrix || !pCode || !pIndexPair) return kStsNullPtrErr;
    // Reduces the whole matrix, diagonal included, to leave room for the 16-bit sign factors in
    // 32-bit products. As this is done in place, a second search needs a freshly built matrix.
    spRShiftC_32s_I_ref(15, pMatrix, 616);
    kernACELPSearch_G729A_32s16s_ref(pD, pMatrix, pCode, pIndexPair);
    return kStsNoErr;
}

}  // namespace g729
