// The full-complexity algebraic codebook search of the 8 kbit/s coder: four signed pulses, a
// threshold on the first three, and a budget of fourth-pulse passes carried between subframes.
#include "g729/core/fixed.h"
#include "g729/multirate/primitives.h"

namespace g729 {

namespace {
// Offsets of the cross blocks (a, b) in the 616-entry matrix.
int CrossBlock(int a, int b) {
    static const int kIndex[5][5] = {{-1, 0, 1, 2, 3}, {-1, -1, 4, 5, 6}, {-1, -1, -1, 7, 8},
                                     {-1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1}};
    return 40 + 64 * kIndex[a][b];
}
}  // namespace

void kernFourthPulseTerms_G729_ref(int16_t ps2, int32_t alp2, const int16_t* mag34, const int32_t* diag3,
                                   const int32_t* diag4, const int32_t* const* rows3, const int32_t* const* rows4,
                                   int16_t* sq, int16_t* E3, int16_t* E4) {
    for (int k = 0; k < 8; ++k) {
        for (int c = 0; c < 2; ++c) {
            const int16_t ps3 = Wrap16(int32_t(ps2) + mag34[2 * k + c]);
            sq[2 * k + c] = Wrap16((int32_t(ps3) * ps3) >> 15);
        }
        const int32_t c3 = AddW(AddW(rows3[0][k], rows3[1][k]), rows3[2][k]);
        const int32_t c4 = AddW(AddW(rows4[0][k], rows4[1][k]), rows4[2][k]);
        E3[k] = Wrap16(AddW(AddW(alp2, diag3[k]), MulW(2, c3)) >> 4);
        E4[k] = Wrap16(AddW(AddW(alp2, diag4[k]), MulW(2, c4)) >> 4);
    }
}

SpStatus spFixedCodebookSearch_G729_32s16s_ref(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,
                                               int16_t* pIndexPair, int16_t* pBudget, int16_t subframe) {
    return kernFixedCodebookSearch_G729_32s16s(pD, pMatrix, pCode, pIndexPair, pBudget, subframe,
                                               kernFourthPulseTerms_G729_ref, spRShiftC_32s_I_ref);
}

SpStatus kernFixedCodebookSearch_G729_32s16s(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,
                                             int16_t* pIndexPair, int16_t* pBudget, int16_t subframe,
                                             FourthPulseTermsFn terms,
                                             SpStatus (*rshift32)(int32_t, int32_t*, int32_t)) {
    if (!pD || !pMatrix || !pCode || !pIndexPair || !pBudget) return kStsNullPtrErr;
    if (subframe < 0) return kStsRangeErr;
    rshift32(15, pMatrix, 616);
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
    const int16_t thres = Wrap16(int32_t(avg) + ((int32_t(spread) * 13107) >> 15));

    // Sign adjustment of the cross blocks.
    static const int kPairs[9][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}};
    for (const auto& p : kPairs) {
        int32_t* blk = pMatrix + CrossBlock(p[0], p[1]);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const bool si = positive[5 * i + p[0]], sj = positive[5 * j + p[1]];
                const int32_t P = si && sj ? 32766 : (!si && !sj ? 32767 : -32767);
                blk[8 * i + j] = int32_t((int64_t(blk[8 * i + j]) * P) >> 15);
            }
    }
    const int32_t* diag = pMatrix;
    auto cross = [pMatrix](int a, int b, int i, int j) { return pMatrix[CrossBlock(a, b) + 8 * i + j]; };

    int16_t mag34[16];
    for (int k = 0; k < 8; ++k) {
        mag34[2 * k] = mag[5 * k + 3];
        mag34[2 * k + 1] = mag[5 * k + 4];
    }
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
                if (!(ps2 > thres)) continue;
                const int32_t alp2 = AddW(AddW(AddW(alp1, diag[16 + i2]), MulW(2, cross(0, 2, i0, i2))),
                                          MulW(2, cross(1, 2, i1, i2)));
                const int32_t* rows3[3] = {pMatrix + CrossBlock(0, 3) + 8 * i0, pMatrix + CrossBlock(1, 3) + 8 * i1,
                                           pMatrix + CrossBlock(2, 3) + 8 * i2};
                const int32_t* rows4[3] = {pMatrix + CrossBlock(0, 4) + 8 * i0, pMatrix + CrossBlock(1, 4) + 8 * i1,
                                           pMatrix + CrossBlock(2, 4) + 8 * i2};
                int16_t sq[16], E3[8], E4[8];
                terms(ps2, alp2, mag34, diag + 24, diag + 32, rows3, rows4, sq, E3, E4);
                for (int j = 0; j < 16; ++j) {
                    const int16_t E = (j & 1) ? E4[j >> 1] : E3[j >> 1];
                    if (int64_t(sq[j]) * alpha - int64_t(psc) * E > 0) {
                        psc = sq[j];
                        alpha = E;
                        bi0 = i0;
                        bi1 = i1;
                        bi2 = i2;
                        bj3 = j;
                    }
                }
                budget = int16_t(budget - 1);
                *pBudget = budget;
                if (budget <= 0) done = true;
            }
        }
    }
    const int pos[4] = {5 * bi0, 5 * bi1 + 1, 5 * bi2 + 2, 5 * (bj3 >> 1) + (bj3 & 1) + 3};
    for (int n = 0; n < 40; ++n) pCode[n] = 0;
    int16_t signs = 0;
    for (int k = 0; k < 4; ++k) {
        pCode[pos[k]] = positive[pos[k]] ? int16_t(8191) : int16_t(-8192);
        if (pCode[pos[k]] > 0) signs = int16_t(signs + (1 << k));
    }
    pIndexPair[0] = signs;
    pIndexPair[1] = int16_t(bi0 + 8 * bi1 + 64 * bi2 + 512 * bj3);
    return kStsNoErr;
}

}  // namespace g729
