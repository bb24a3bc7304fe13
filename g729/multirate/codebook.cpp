// The full-complexity algebraic codebook search of the 8 kbit/s coder: four signed pulses, a
// threshold on the first three, and a budget of fourth-pulse passes carried between subframes.
#include "g729/core/fixed.h"
#include "g729/multirate/primitives.h"

namespace g729 {

namespace {
// Offsets of the cross blocks (a, b) in the 616-entry matrix.
int CrossBlock(int a, int b) {
    // Tracks 3 and 4 have no block together because the fourth pulse sits on one or the other. The
    // -1 entries are not valid offsets, so a must be below b and at most 2.
    static const int kIndex[5][5] = {{-1, 0, 1, 2, 3}, {-1, -1, 4, 5, 6}, {-1, -1, -1, 7, 8},
                                     {-1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1}};
    // The first 40 entries are the diagonal, eight per track. Pair (1, 3) has index 5 and starts
    // at 40 + 64 * 5 = 360; the ninth block ends at 616.
    return 40 + 64 * kIndex[a][b];
}
}  // namespace

// The generic search's own sign folding and fourth-pulse step: the whole 32-bit entry is weighted,
// the fourth pulse's energy keeps its low 16 bits and the ratios are compared as exact products.
// The level kernels fold the entry's low half and saturate the energy; both agree on the matrices
// and targets of the coder, and the level searches take these steps for any other input.
void kernCorrMatrixSign_G729_32s_I_ref(const int32_t* sign, int32_t* blocks) {
    // The pairs are in the same order as the block numbers in CrossBlock, and the two tables must
    // change together.
    static const int kPairs[9][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}};
    for (int b = 0; b < 9; ++b)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const bool si = int16_t(sign[8 * kPairs[b][0] + i]) >= 0, sj = int16_t(sign[8 * kPairs[b][1] + j]) >= 0;
                // These are the Q15 products of the sign halves 32767 and -32768: two positives
                // give 32766, two negatives saturate to 32767, and mixed signs give -32767. An
                // entry of 1000 therefore becomes 999 for two positives and -1000 for mixed signs.
                const int32_t P = si && sj ? 32766 : (!si && !sj ? 32767 : -32767);
                int32_t& e = blocks[64 * b + 8 * i + j];
                e = int32_t((int64_t(e) * P) >> 15);
            }
}

int32_t kernLastPulseSearch_G729_16s_ref(const int16_t* absd, const int32_t* diag, const int32_t* row0,
                                         const int32_t* row1, const int32_t* row2, int16_t* alpBest,
                                         int16_t* sqBest, int32_t ps, int32_t alp) {
    int16_t sqB = *sqBest, alpB = *alpBest;
    int32_t result = -1;
    for (int c = 0; c < 16; ++c) {
        // Even candidates lie on track 3 and odd ones on track 4. In the matrix the (a, 4) block
        // directly follows (a, 3), so one offset of 64 serves the three rows.
        const int k = c >> 1, o = (c & 1) ? 64 : 0;
        const int16_t p = Wrap16(int32_t(int16_t(ps)) + absd[c]);
        const int16_t sq = Wrap16((int32_t(p) * p) >> 15);
        const int32_t rows = AddW(AddW(row0[o + k], row1[o + k]), row2[o + k]);
        // The energy of four pulses is the three-pulse energy, the new diagonal term and twice the
        // three cross terms.
        const int16_t E = Wrap16(AddW(AddW(alp, diag[8 * (c & 1) + k]), MulW(2, rows)) >> 4);
        // Comparing sq / E with the best ratio by cross multiplication avoids a division. The test
        // is strict, so a tie keeps the earlier candidate, and -1 tells the caller that nothing
        // beat the best passed in.
        if (int64_t(sq) * alpB - int64_t(sqB) * E > 0) {
            sqB = sq;
            alpB = E;
            result = c;
        }
    }
    *sqBest = sqB;
    *alpBest = alpB;
    return result;
}

SpStatus spFixedCodebookSearch_G729_32s16s_ref(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,
                                               int16_t* pIndexPair, int16_t* pBudget, int16_t subframe) {
    return kernFixedCodebookSearch_G729_32s16s(pD, pMatrix, pCode, pIndexPair, pBudget, subframe,
                                               kernCorrMatrixSign_G729_32s_I_ref, kernLastPulseSearch_G729_16s_ref,
                                               spRShiftC_32s_I_ref);
}

SpStatus kernFixedCodebookSearch_G729_32s16s(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,
                                             int16_t* pIndexPair, int16_t* pBudget, int16_t subframe,
                                             CorrMatrixSignFn sign, LastPulseFn lastPulse,
                                             SpStatus (*rshift32)(int32_t, int32_t*, int32_t)) {
    if (!pD || !pMatrix || !pCode || !pIndexPair || !pBudget) return kStsNullPtrErr;
    if (subframe < 0) return kStsRangeErr;
    // The matrix is scaled and later sign-folded in place, so the caller must build it afresh for
    // each search.
    rshift32(15, pMatrix, 616);
    // Subframe 0 starts with 30 + 75 = 105 passes. Another subframe adds 75 to what was left, so
    // 20 unused passes give 95.
    int16_t budget = Wrap16(int32_t(subframe == 0 ? 30 : *pBudget) + 75);
    *pBudget = budget;

    bool positive[40];
    int16_t mag[40];
    for (int n = 0; n < 40; ++n) {
        positive[n] = pD[n] >= 0;
        mag[n] = Abs16(pD[n]);
    }
    int16_t m[3] = {0, 0, 0};
    int16_t sum = 0;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 8; ++i) {
            const int16_t v = mag[5 * i + c];
            if (v > m[c]) m[c] = v;
            sum = Wrap16(int32_t(sum) + v);
        }
    const int16_t avg = int16_t(sum >> 3);
    const int16_t spread = Wrap16(int32_t(m[0]) + m[1] + m[2] - avg);
    // The threshold lies 0.4 of the way from the average three-pulse sum to the largest one.
    // Maxima of 300, 200 and 100 with a total of 1600 give avg 200, spread 400 and a threshold of
    // 200 + 159 = 359.
    const int16_t thres = Wrap16(int32_t(avg) + ((int32_t(spread) * 13107) >> 15));

    // Sign folding of the cross blocks.
    alignas(16) int32_t foldSigns[40];
    for (int t = 0; t < 5; ++t)
        for (int i = 0; i < 8; ++i)
            foldSigns[8 * t + i] = positive[5 * i + t] ? int32_t(0x00017FFF) : int32_t(0xFFFF8000u);
    // Once the signs are folded into the matrix, the search can add magnitudes and cross terms as
    // if the pulses were positive.
    sign(foldSigns, pMatrix + 40);
    const int32_t* diag = pMatrix;
    auto cross = [pMatrix](int a, int b, int i, int j) { return pMatrix[CrossBlock(a, b) + 8 * i + j]; };

    alignas(16) int16_t mag34[16];
    for (int k = 0; k < 8; ++k) {
        // Interleaving the two tracks lets the low bit of the candidate number select the track,
        // as the last-pulse step expects.
        mag34[2 * k] = mag[5 * k + 3];
        mag34[2 * k + 1] = mag[5 * k + 4];
    }
    // A best square of 0 over 32767 lets the first candidate with a nonzero square and a positive
    // product win.
    int16_t psc = 0, alpha = 32767;
    int bi0 = 0, bi1 = 0, bi2 = 0, bj3 = 0;
    bool done = false;
    for (int i0 = 0; i0 < 8 && !done; ++i0) {
        const int16_t ps0 = mag[5 * i0];
        const int32_t alp0 = diag[i0];
        for (int i1 = 0; i1 < 8 && !done; ++i1) {
            const int16_t ps1 = Wrap16(int32_t(ps0) + mag[5 * i1 + 1]);
            const int32_t alp1 = AddW(AddW(alp0, diag[8 + i1]), MulW(2, cross(0, 1, i0, i1)));
            for (int i2 = 0; i2 < 8 && !done; ++i2) {
                const int16_t ps2 = Wrap16(int32_t(ps1) + mag[5 * i2 + 2]);
                // Combinations at or below the threshold cost no budget. If none passes, the
                // indices stay zero and the pulses go to positions 0, 1, 2 and 3.
                if (!(ps2 > thres)) continue;
                const int32_t alp2 = AddW(AddW(AddW(alp1, diag[16 + i2]), MulW(2, cross(0, 2, i0, i2))),
                                          MulW(2, cross(1, 2, i1, i2)));
                const int32_t c = lastPulse(mag34, diag + 24, pMatrix + CrossBlock(0, 3) + 8 * i0,
                                            pMatrix + CrossBlock(1, 3) + 8 * i1, pMatrix + CrossBlock(2, 3) + 8 * i2,
                                            &alpha, &psc, ps2, alp2);
                // The four indices are replaced together, so they describe one combination even
                // when later passes find nothing better.
                if (c >= 0) {
                    bi0 = i0;
                    bi1 = i1;
                    bi2 = i2;
                    bj3 = c;
                }
                // The remainder is written back after each pass, which is how the next subframe
                // inherits it. At zero, done ends the three loops.
                budget = int16_t(budget - 1);
                *pBudget = budget;
                if (budget <= 0) done = true;
            }
        }
    }
    // The fourth index holds the track in its low bit: bj3 = 5 means place 2 on track 4, position
    // 5 * 2 + 1 + 3 = 14.
    const int pos[4] = {5 * bi0, 5 * bi1 + 1, 5 * bi2 + 2, 5 * (bj3 >> 1) + (bj3 & 1) + 3};
    for (int n = 0; n < 40; ++n) pCode[n] = 0;
    int16_t signs = 0;
    for (int k = 0; k < 4; ++k) {
        // The pulse takes the target's own sign, and a set bit k means pulse k is positive.
        // DecodeFrame_G729 reads the bits the same way.
        pCode[pos[k]] = positive[pos[k]] ? int16_t(8191) : int16_t(-8192);
        if (pCode[pos[k]] > 0) signs = int16_t(signs + (1 << k));
    }
    pIndexPair[0] = signs;
    // The indices fill 3, 3, 3 and 4 bits. Values 2, 3, 1 and 5 give 2 + 24 + 64 + 2560 = 2650,
    // and the largest index is 8191.
    pIndexPair[1] = int16_t(bi0 + 8 * bi1 + 64 * bi2 + 512 * bj3);
    return kStsNoErr;
}

}  // namespace g729
