// Switched-MA LSP quantiser and the LSF decoders. The quantiser advances its predictor memory
// through the speech decoder, so the encoder's memory follows the decoder's exactly.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"
#include "g729/lpc/lsf_steps.h"
#include "g729/tables/tables.h"

namespace g729 {

// Walks upward and pushes a pair apart when it is closer than gap, half the shortfall each way:
// 100 and 104 with gap 10 give t = 3, hence 97 and 107. An odd shortfall is rounded down, so 100
// and 105 end 9 apart. Each step reads the value the previous one moved, and lowering buf[j - 1]
// can narrow the pair below it again, which this pass does not revisit. first must be at least 1,
// because buf[j - 1] is read.
void kernLSFExpand_G729_16s(int16_t* buf, int16_t gap, int32_t first, int32_t end) {
    for (int32_t j = first; j < end; ++j) {
        int32_t t = (int32_t(buf[j - 1]) - buf[j] + gap) >> 1;
        if (t > 0) {
            buf[j - 1] = Wrap16(int32_t(buf[j - 1]) - t);
            buf[j] = Wrap16(int32_t(buf[j]) + t);
        }
    }
}

// Gives more weight to an LSF whose neighbours lie close together. d[j] is the distance between
// the two neighbours less a threshold, with fixed limits standing in for the missing neighbour at
// both ends. The weights are relative only, since the last step rescales all ten together.
void kernLSFWeights_G729_16s_ref(const int16_t* l, int16_t* w) {
    int16_t d[10];
    d[0] = Wrap16(int32_t(l[1]) - 9221);
    for (int j = 1; j <= 8; ++j) d[j] = Wrap16(int32_t(l[j + 1]) - l[j - 1] - 8192);
    d[9] = Wrap16(15485 - int32_t(l[8]));
    for (int j = 0; j < 10; ++j) {
        // A wide spacing gets the floor of 2048, and a narrow one grows with the square of the
        // shortfall: l[1] = 5125 gives d[0] = -4096, then 2048 after the shift, 5120 after the
        // factor 2.5, and w[0] = 7168.
        if (d[j] > 0) w[j] = 2048;
        else w[j] = Wrap16(((((int32_t(d[j]) * d[j]) >> 13) * 5) >> 1) + 2048);
    }
    // 19661 / 16384 is 1.2, so the two middle coefficients count a fifth more. This must come
    // before the maximum is taken, or the normalising shift could overflow them.
    w[4] = Wrap16((int32_t(w[4]) * 19661) >> 14);
    w[5] = Wrap16((int32_t(w[5]) * 19661) >> 14);
    int16_t mx;
    spMax_16s_ref(w, 10, &mx);
    int n = Norm16(mx);
    // One common power of two brings the largest weight near the top of the 16-bit range and keeps
    // the ratios: a largest weight of 7168 is shifted by 2, to 28672.
    spMulC_16s_ISfs_ref(int16_t(1 << n), w, 10, 0);
}

// Runs LsfCompose backwards: takes the contribution of the four remembered vectors off the target
// LSFs and divides by the predictor's sum through its inverse, leaving the vector the codebooks
// have to match. mem holds four rows of ten, newest first. fg and inv must belong to the same
// mode.
void kernLSFPredResidual_G729_16s_ref(const int16_t* lsf, int16_t* r, const int16_t (*fg)[10], const int16_t* mem,
                                      const int16_t* inv) {
    for (int j = 0; j < 10; ++j) {
        // The shift goes through uint32_t because the LSF may be negative; a 16-bit value shifted
        // by 15 still fits in 32 bits.
        int32_t s = int32_t(uint32_t(int32_t(lsf[j])) << 15);
        for (int k = 0; k < 4; ++k) s = SubW(s, int32_t(fg[k][j]) * mem[10 * k + j]);
        // inv carries 12 fractional bits and the sum 15, so their product stands for one at 2^27.
        // The result saturates, whereas the subtractions above wrap.
        r[j] = Sat16((int64_t(inv[j]) * (s >> 15)) >> 12);
    }
}


// Decodes the indices {mode, L1, L2, L3}. Only the mode is range-checked here; the others index
// the codebooks directly, so the caller must keep L1 within 0..127 and L2 and L3 within 0..31.
SpStatus spLSFDecode_G729_16s_ref(const int16_t* pIdx, int16_t* pPrevFreq, int16_t* pLsf) {
    if (!pIdx || !pPrevFreq || !pLsf) return kStsNullPtrErr;
    int m = pIdx[0];
    if (m < 0 || m > 1) return kStsBadArgErr;
    int16_t buf[10];
    LsfRebuildSpeech(pIdx, buf);
    // Composition has to precede the memory shift, because it needs the four older vectors and the
    // shift drops the oldest. The memory receives the expanded codebook vector, not the LSFs, so
    // the repair in LsfStabilise never feeds back into the prediction.
    LsfCompose(kFgSum[m], kFg[m], buf, pPrevFreq, pLsf);
    LsfShiftMemory(pPrevFreq, buf);
    // A status other than kStsNoErr here only tells which limit acted; pLsf and the memory have
    // been written all the same.
    return LsfStabilise(pLsf);
}

// Keeps the predictor memory moving when a frame's indices are lost: it works out which codebook
// vector would have produced pPrevLsf under this mode's predictor and stores that as the newest
// entry. It outputs no LSFs.
SpStatus spLSFDecodeErased_G729_16s_ref(int32_t mode, int16_t* pPrevFreq, const int16_t* pPrevLsf) {
    if (!pPrevFreq || !pPrevLsf) return kStsNullPtrErr;
    // Only the low 16 bits of mode count: 65537 is taken as mode 1, while 65535 becomes -1 and is
    // rejected.
    int16_t m = int16_t(uint16_t(uint32_t(mode) & 0xFFFF));
    if (m < 0 || m > 1) return kStsBadArgErr;
    int16_t r[10];
    kernLSFPredResidual_G729_16s_ref(pPrevLsf, r, kFg[m], pPrevFreq, kFgSumInv[m]);
    LsfShiftMemory(pPrevFreq, r);
    return kStsNoErr;
}

// Rows of the speech codebooks that the SID codebooks use.
const int16_t kSidFirstStage[32] = {96, 52, 20, 54, 86, 114, 82, 68, 36, 121, 48, 92, 18, 120, 94, 124,
                                    50, 125, 4, 100, 28, 76, 12, 117, 81, 22, 90, 116, 127, 21, 108, 66};
// One second-stage index selects a row for each half: index 3 takes coefficients 0 to 4 from row 3
// of the second codebook and coefficients 5 to 9 from row 0. The two tables must therefore stay
// paired entry by entry.
const int16_t kSidSecondLower[16] = {31, 21, 9, 3, 10, 2, 19, 26, 4, 3, 11, 29, 15, 27, 21, 12};
const int16_t kSidSecondUpper[16] = {16, 1, 0, 0, 8, 25, 22, 20, 19, 23, 20, 31, 4, 31, 20, 31};

// The noise predictor: mode 0 is the speech predictor's mode 0, mode 1 is 0.6 of mode 0 plus
// 0.4 of mode 1 (each coefficient the rounded-down high half of the Q31 sum, which gives the
// published 8145, 8617, 8779, 8648). Its sum table's mode 1 is 0.6 and 0.4 of the speech sum
// tables, rounded, plus one, which reproduces the published 10514, 12402, 12833, 11914.
const LsfNoisePredictor& LsfNoise() {
    // Built on the first call and constant afterwards; the language makes the initialisation of a
    // local static happen once even with several threads.
    static const LsfNoisePredictor predictor = [] {
        LsfNoisePredictor p{};
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 10; ++j) {
                p.fg[0][k][j] = kFg[0][k][j];
                // 19660 and 13107 are 0.6 and 0.4 in Q15 and add up to 32767, so the doubled sum
                // of two 16-bit coefficients stays within 32 bits.
                p.fg[1][k][j] =
                    int16_t((2 * int32_t(kFg[0][k][j]) * 19660 + 2 * int32_t(kFg[1][k][j]) * 13107) >> 16);
            }
        for (int j = 0; j < 10; ++j) {
            p.sum[0][j] = kFgSum[0][j];
            // Adding 5 before the division by 10 rounds a positive sum to the nearest integer.
            p.sum[1][j] = int16_t((int32_t(kFgSum[0][j]) * 6 + int32_t(kFgSum[1][j]) * 4 + 5) / 10 + 1);
        }
        return p;
    }();
    return predictor;
}

// The SID counterpart of spLSFDecode_G729_16s_ref, with the same memory layout but the noise
// predictor. kernLSFQuant_G729B_16s ends by calling it, so a change here changes the encoder's
// memory too.
SpStatus spLSFDecode_G729B_16s_ref(const int16_t* pIdx, int16_t* pPrevFreq, int16_t* pLsf) {
    if (!pIdx || !pPrevFreq || !pLsf) return kStsNullPtrErr;
    // Out-of-range indices are reduced to the table sizes rather than rejected, so a mode of 2
    // decodes as mode 0.
    const int m = pIdx[0] & 1, i1 = pIdx[1] & 31, i2 = pIdx[2] & 15;
    int16_t buf[10];
    LsfRebuildSid(i1, i2, buf);
    // LsfRebuildSid leaves out the expansion that LsfRebuildSpeech includes, so both passes run
    // here, the wider gap first.
    kernLSFExpand_G729_16s(buf, 10, 1, 10);
    kernLSFExpand_G729_16s(buf, 5, 1, 10);
    const LsfNoisePredictor& np = LsfNoise();
    LsfCompose(np.sum[m], np.fg[m], buf, pPrevFreq, pLsf);
    LsfShiftMemory(pPrevFreq, buf);
    return LsfStabilise(pLsf);
}

// The strict comparison keeps the first position among equal minima, and the level copies must do
// the same for the quantiser's indices to agree. pIndex may be null when only the value is wanted.
SpStatus spMinIndx_16s_ref(const int16_t* pSrc, int32_t len, int16_t* pMin, int32_t* pIndex) {
    if (!pSrc || !pMin) return kStsNullPtrErr;
    if (len < 1) return kStsSizeErr;
    int16_t m = pSrc[0];
    int32_t at = 0;
    for (int32_t i = 1; i < len; ++i)
        if (pSrc[i] < m) {
            m = pSrc[i];
            at = i;
        }
    *pMin = m;
    if (pIndex) *pIndex = at;
    return kStsNoErr;
}

// Gathers the scattered codebook rows into contiguous vectors of ten, so that the distance kernels
// can read a row straight through. Like the noise predictor, they are built once on first use.
const SidCodebookRows& SidRows() {
    static const SidCodebookRows rows = [] {
        SidCodebookRows r{};
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 10; ++i) r.first[j][i] = kLspCb1[kSidFirstStage[j]][i];
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 10; ++i) r.second[j][i] = kLspCb2[i < 5 ? kSidSecondLower[j] : kSidSecondUpper[j]][i];
        // Each second-stage row now holds both halves already joined: the first five entries come
        // from the lower map's row and the last five from the upper map's.
        return r;
    }();
    return rows;
}

// Writes one weighted squared distance per first-stage row. The sum is held at 2^30 - 1, which the
// shift by 15 turns into 32767. With the weights of kernLSFQuant_G729B_16s the result then stays
// below 32767 (at most 8643 and 16571), which leaves that value free as the mark of a used entry.
void kernLSFQuantFirstStage_G729B_16s_ref(const int16_t* e, int16_t weight, int16_t* d1) {
    const SidCodebookRows& cb = SidRows();
    for (int j = 0; j < 32; ++j) {
        int64_t S = 0;
        for (int i = 0; i < 10; ++i) {
            // The difference wraps to 16 bits instead of saturating, as a packed 16-bit
            // subtraction does, so its square is at most 2^30.
            const int32_t t = Wrap16(int32_t(e[i]) - cb.first[j][i]);
            S += t * t;
            // The terms are never negative, so limiting inside the loop gives the same result as
            // limiting once at the end.
            if (S > 0x3FFFFFFF) S = 0x3FFFFFFF;
        }
        d1[j] = int16_t((((S > 0x3FFFFFFF ? 0x3FFFFFFF : int32_t(S)) >> 15) * weight) >> 15);
    }
}

// Weighted distance of the first-stage remainder from each of the 16 joined rows. The weight is
// applied to one factor and saturated, then multiplied by the unweighted difference.
void kernLSFQuantSecondStage_G729B_16s_ref(const int16_t* r, const int16_t* v, int16_t* d2) {
    const SidCodebookRows& cb = SidRows();
    for (int j = 0; j < 16; ++j) {
        int64_t S = 0;
        for (int i = 0; i < 10; ++i) {
            // The limit is tested once, between the halves. Testing after every term could change
            // the result when a negative weight makes later terms lower the sum, and would part
            // from the level copies, which test at the same place.
            if (i == 5 && S >= 0x3FFFFFFF) break;
            const int32_t delta = Wrap16(int32_t(r[i]) - cb.second[j][i]);
            const int32_t t = Sat16((v[i] * delta) >> 12);
            S += int64_t(t) * delta;
        }
        d2[j] = int16_t((S > 0x3FFFFFFF ? 0x3FFFFFFF : int32_t(S)) >> 15);
    }
}

// Body shared by all processor levels, which differ only in the kernels passed in k. It computes
// the residual for both noise modes, keeps the four best first-stage candidates over both, runs
// the second stage on each, and lets the decoder turn the winning indices into LSFs. The memory is
// only read until that last call, since both residuals depend on it.
SpStatus kernLSFQuant_G729B_16s(const int16_t* lsf, int16_t* pPrevFreq, int16_t* pLsfq, int16_t* pIdx,
                                const SidQuantKernels& k) {
    if (!lsf || !pPrevFreq || !pLsfq || !pIdx) return kStsNullPtrErr;
    static constexpr int16_t kModeWeight[2] = {8644, 16572};
    const LsfNoisePredictor& np = LsfNoise();
    int16_t w[10];
    kernLSFWeights_G729_16s_ref(lsf, w);
    int16_t e[2][10];
    for (int m = 0; m < 2; ++m) {
        // Inverse of the noise sum table: mode 0 is the speech predictor's; mode 1 is 2^27 / sum.
        int16_t inv[10];
        // For a sum of 10514 the division gives 12765 and the stored inverse is 12764. The
        // quotient less one fits in 16 bits as long as the sum is at least 4096.
        for (int j = 0; j < 10; ++j) inv[j] = m == 0 ? kFgSumInv[0][j] : int16_t((int32_t(1) << 27) / np.sum[1][j] - 1);
        kernLSFPredResidual_G729_16s_ref(lsf, e[m], np.fg[m], pPrevFreq, inv);
    }
    int16_t d1[2][32];
    // Each mode's distances carry that mode's own weight, which puts both modes on one scale for
    // the comparison below.
    for (int m = 0; m < 2; ++m) k.firstStage(e[m], kModeWeight[m], d1[m]);
    int16_t mq[4], jq[4], r[4][10];
    // Four rounds pick the four smallest of the 64 distances. A tie between the modes goes to mode
    // 0 and a tie within a mode to the lower row.
    for (int q = 0; q < 4; ++q) {
        int16_t min0, min1;
        int32_t i0, i1;
        k.minIndx(d1[0], 32, &min0, &i0);
        k.minIndx(d1[1], 32, &min1, &i1);
        int m = 0;
        int32_t j = 0;
        if (min0 < 32767) j = i0;
        if (min1 < min0 && min1 < 32767) {
            m = 1;
            j = i1;
        }
        if (min0 >= 32767 && min1 >= 32767) j = 0;
        mq[q] = int16_t(m);
        jq[q] = int16_t(j);
        // Marks the pair as used, so the next round finds the next smallest. 32767 cannot be a
        // real distance with these weights.
        d1[m][j] = 32767;
        k.sub(kLspCb1[kSidFirstStage[j]], e[m], r[q], 10);
    }
    int16_t bestQ = 0, bestJ = 0, bestD = 32767;
    for (int q = 0; q < 4; ++q) {
        int16_t v[10];
        for (int i = 0; i < 10; ++i) {
            // An error in the codebook vector reaches the LSFs multiplied by the predictor sum, so
            // its square counts by the square of that sum: 10514 gives f = 13494, which then
            // scales the LSF weight.
            const int32_t f = Wrap16((int32_t(np.sum[mq[q]][i]) * np.sum[mq[q]][i]) >> 13);
            v[i] = Wrap16((f * w[i]) >> 15);
        }
        int16_t d2[16];
        k.secondStage(r[q], v, d2);
        int16_t m;
        int32_t at;
        k.minIndx(d2, 16, &m, &at);
        // Strict, so the earlier candidate wins a tie. If every distance is at 32767, the starting
        // values stand: candidate 0 with second-stage row 0.
        if (m < bestD) {
            bestD = m;
            bestQ = int16_t(q);
            bestJ = int16_t(at);
        }
    }
    pIdx[0] = mq[bestQ];
    pIdx[1] = jq[bestQ];
    pIdx[2] = bestJ;
    // Decoding the chosen indices writes pLsfq and advances the memory exactly once, by the same
    // steps a decoder takes. The returned status is therefore the stability repair's.
    return spLSFDecode_G729B_16s_ref(pIdx, pPrevFreq, pLsfq);
}

// Supplies the generic kernels to the shared body.
SpStatus spLSFQuant_G729B_16s_ref(const int16_t* lsf, int16_t* pPrevFreq, int16_t* pLsfq, int16_t* pIdx) {
    static const SidQuantKernels kRef = {kernLSFQuantFirstStage_G729B_16s_ref, kernLSFQuantSecondStage_G729B_16s_ref,
                                         spMinIndx_16s_ref, spSub_16s_ref};
    return kernLSFQuant_G729B_16s(lsf, pPrevFreq, pLsfq, pIdx, kRef);
}

// Exhaustive unweighted search of the first codebook. Ten squared differences can exceed 32 bits,
// so the sum is 64-bit and is limited to INT32_MAX afterwards. Ties go to the lowest row, and if
// every distance reaches the limit the answer is row 0; a replacement search has to keep both
// results.
int32_t kernLSPFirstStage_G729_16s_ref(const int16_t* r) {
    int32_t best = INT32_MAX;
    int c = 0;
    for (int i = 0; i < 128; ++i) {
        int64_t D = 0;
        for (int j = 0; j < 10; ++j) {
            int64_t t = int64_t(r[j]) - kLspCb1[i][j];
            D += t * t;
        }
        int32_t d32 = D > INT32_MAX ? INT32_MAX : int32_t(D);
        if (d32 < best) {
            best = d32;
            c = i;
        }
    }
    return c;
}

SpStatus spLSPQuant_G729_16s_ref(const int16_t* pLsp, int16_t* pPrevFreq, int16_t* pLspQ, int16_t* pIndices) {
    return kernLSPQuant_G729_16s(pLsp, pPrevFreq, pLspQ, pIndices, kernLSPFirstStage_G729_16s_ref);
}

// Quantises for both predictor modes in full and keeps the better one. firstStage must return the
// same row as the generic search. The memory is only read while the modes are tried, and moves
// once when the winner is decoded.
SpStatus kernLSPQuant_G729_16s(const int16_t* pLsp, int16_t* pPrevFreq, int16_t* pLspQ, int16_t* pIndices,
                               int32_t (*firstStage)(const int16_t* r)) {
    if (!pLsp || !pPrevFreq || !pLspQ || !pIndices) return kStsNullPtrErr;
    int16_t lsf[10], w[10];
    spLSPToLSF_G729_16s_ref(pLsp, lsf);
    kernLSFWeights_G729_16s_ref(lsf, w);
    int16_t cand[2][4];
    int32_t dist[2];
    for (int m = 0; m < 2; ++m) {
        int16_t r[10];
        kernLSFPredResidual_G729_16s_ref(lsf, r, kFg[m], pPrevFreq, kFgSumInv[m]);
        // First stage.
        const int c = firstStage(r);
        // Second stage, both halves in one pass.
        int16_t e[10];
        // What the first-stage vector leaves over becomes the target of both second-stage halves.
        for (int j = 0; j < 10; ++j) e[j] = Wrap16(int32_t(r[j]) - kLspCb1[c][j]);
        int32_t bestLo = INT32_MAX, bestHi = INT32_MAX;
        int i1 = 0, i2 = 0;
        for (int k = 0; k < 32; ++k) {
            int32_t lo = 0, hi = 0;
            for (int j = 0; j < 10; ++j) {
                int32_t t = int32_t(e[j]) - kLspCb2[k][j];
                // The weight is applied to one factor before the second multiplication, giving t *
                // (t * w >> 15). Products and sums wrap in 32 bits.
                int32_t term = MulW(t, (MulW(t, w[j])) >> 15);
                // The halves share no coefficient, so each can take its own best row: 32 passes
                // cover all 1024 combinations.
                if (j < 5) lo = AddW(lo, term);
                else hi = AddW(hi, term);
            }
            if (lo < bestLo) {
                bestLo = lo;
                i1 = k;
            }
            if (hi < bestHi) {
                bestHi = hi;
                i2 = k;
            }
        }
        int16_t idx[4] = {int16_t(m), int16_t(c), int16_t(i1), int16_t(i2)};
        int16_t buf[10];
        // The modes are compared on the vector after expansion, since the two passes can move it
        // away from the plain codebook sum and the decoder will use the moved one.
        LsfRebuildSpeech(idx, buf);
        int32_t D = 0;
        for (int j = 0; j < 10; ++j) {
            int32_t ee = int32_t(buf[j]) - r[j];
            // Scaling by the predictor sum turns the codebook error into an LSF error. Without it,
            // the two modes' distances could not be compared, because their sums differ.
            int32_t v = (int32_t(kFgSum[m][j]) * ee) >> 15;
            int32_t u = Sat16((int32_t(w[j]) * v) >> 11);
            D = AddW(D, MulW(v, u));
        }
        dist[m] = D;
        cand[m][0] = int16_t(m);
        cand[m][1] = int16_t(c);
        cand[m][2] = int16_t(i1);
        cand[m][3] = int16_t(i2);
    }
    // Mode 0 wins a tie.
    int mode = dist[1] < dist[0] ? 1 : 0;
    int16_t lsfq[10];
    spLSFDecode_G729_16s_ref(cand[mode], pPrevFreq, lsfq);
    // The first word holds the mode in bit 7 above the 7-bit row, the second word the two 5-bit
    // rows: mode 1 with row 5 gives 133, and rows 3 and 7 give 103. spLSFDecode_G729_16s_ref takes
    // the four values unpacked, as in cand.
    pIndices[0] = int16_t((mode << 7) | cand[mode][1]);
    pIndices[1] = int16_t((cand[mode][2] << 5) | cand[mode][3]);
    return spLSFToLSP_G729_16s_ref(lsfq, pLspQ);
}

}  // namespace g729
