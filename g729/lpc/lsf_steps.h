// The steps the LSF decoders of every processor level share: the codebook vectors of speech and
// SID frames, the predictor memory shift, the stability repair, and the SID codebooks' maps and
// noise predictor. Each level's decoder inlines them into its own code.
#pragma once

#include "g729/core/fixed.h"
#include "g729/core/primitives.h"
#include "g729/tables/tables.h"

namespace g729 {

// Rows of the speech codebooks that the SID codebooks use.
extern const int16_t kSidFirstStage[32];
extern const int16_t kSidSecondLower[16];
extern const int16_t kSidSecondUpper[16];

// The predictor of SID frames and its sum table, per mode.
struct LsfNoisePredictor {
    int16_t fg[2][4][10];
    int16_t sum[2][10];
};
const LsfNoisePredictor& LsfNoise();

#define G729_STEP __attribute__((always_inline)) inline

// The codebook vector of a speech frame's indices {mode, L1, L2, L3}, before its expansion.
G729_STEP void LsfCodebookSpeech(const int16_t* idx, int16_t* buf) {
    for (int j = 0; j < 5; ++j) buf[j] = Wrap16(int32_t(kLspCb1[idx[1]][j]) + kLspCb2[idx[2]][j]);
    for (int j = 5; j < 10; ++j) buf[j] = Wrap16(int32_t(kLspCb1[idx[1]][j]) + kLspCb2[idx[3]][j]);
}

// The same with the two expansion passes (gaps 10 and 5).
G729_STEP void LsfRebuildSpeech(const int16_t* idx, int16_t* buf) {
    LsfCodebookSpeech(idx, buf);
    kernLSFExpand_G729_16s(buf, 10, 1, 10);
    kernLSFExpand_G729_16s(buf, 5, 1, 10);
}

// The codebook vector of a SID frame's first- and second-stage indices, before its expansion.
G729_STEP void LsfRebuildSid(int i1, int i2, int16_t* buf) {
    for (int j = 0; j < 5; ++j) buf[j] = Wrap16(int32_t(kLspCb1[kSidFirstStage[i1]][j]) + kLspCb2[kSidSecondLower[i2]][j]);
    for (int j = 5; j < 10; ++j)
        buf[j] = Wrap16(int32_t(kLspCb1[kSidFirstStage[i1]][j]) + kLspCb2[kSidSecondUpper[i2]][j]);
}

G729_STEP void LsfShiftMemory(int16_t* mem, const int16_t* newest) {
    for (int k = 3; k >= 1; --k)
        for (int j = 0; j < 10; ++j) mem[10 * k + j] = mem[10 * (k - 1) + j];
    for (int j = 0; j < 10; ++j) mem[j] = newest[j];
}

// One ordering pass, the lower limit 40, the minimum distance 321 and the upper limit 25681;
// 13, 14 or 15 when a limit acted.
G729_STEP SpStatus LsfStabilise(int16_t* lsf) {
    for (int j = 0; j < 9; ++j)
        if (lsf[j + 1] < lsf[j]) {
            const int16_t t = lsf[j];
            lsf[j] = lsf[j + 1];
            lsf[j + 1] = t;
        }
    SpStatus st = kStsNoErr;
    if (lsf[0] < 40) {
        lsf[0] = 40;
        st = kStsLsfLow;
    }
    for (int j = 0; j < 9; ++j) {
        const int16_t lim = Wrap16(int32_t(lsf[j]) + 321);
        if (lsf[j + 1] < lim) lsf[j + 1] = lim;
    }
    if (lsf[9] > 25681) {
        lsf[9] = 25681;
        st = st == kStsLsfLow ? kStsLsfBoth : kStsLsfHigh;
    }
    return st;
}

// lsf[j] = (sum[j] buf[j] + sum over k of fg[k][j] mem[k][j]) >> 15, the sum wrapping in 32 bits.
G729_STEP void LsfCompose(const int16_t* sum, const int16_t (*fg)[10], const int16_t* buf, const int16_t* mem,
                          int16_t* lsf) {
    for (int j = 0; j < 10; ++j) {
        int32_t s = int32_t(sum[j]) * buf[j];
        for (int k = 0; k < 4; ++k) s = AddW(s, int32_t(fg[k][j]) * mem[10 * k + j]);
        lsf[j] = Wrap16(s >> 15);
    }
}

#undef G729_STEP

}  // namespace g729
