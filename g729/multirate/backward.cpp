// Backward-adaptive LPC analysis of the 11.8 kbit/s rate: the hybrid window over the last 145
// synthesised samples (half of the autocorrelation carried recursively), the lag window, the
// order-30 recursion with its two fall-backs and the bandwidth expansion; and the LSP quantiser
// that leaves the predictor memory to its caller.
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/backward.h"
#include "g729/multirate/primitives.h"

namespace g729 {

namespace {
// Turns a 145-sample synthesis history into a 31-coefficient backward filter.
// BackwardAnalysis_G729E runs the chain: windowed autocorrelation, lag window with normalisation,
// recursion, fall-backs and expansion. The autocorrelation state is shared from frame to frame and
// must be zeroed before the first one. Its decay matches a history that moves on by 80 samples per
// call, so calls belong in frame order, one per frame. The LSP quantiser at the end is separate
// and keeps no state of its own.
const int16_t kHybridWindow[145] = {
    14795, 14902, 15009, 15118, 15227, 15337, 15447, 15559, 15671, 15784, 15898, 16013, 16129, 16245, 16362,
    16480, 16599, 16719, 16840, 16961, 17084, 17207, 17331, 17456, 17582, 17709, 17837, 17966, 18096, 18226,
    18358, 18490, 18624, 18758, 18894, 19030, 19167, 19306, 19445, 19585, 19727, 19869, 20013, 20157, 20303,
    20449, 20597, 20745, 20895, 21046, 21198, 21351, 21505, 21660, 21817, 21974, 22133, 22292, 22453, 22615,
    22779, 22943, 23109, 23275, 23443, 23613, 23783, 23955, 24128, 24302, 24477, 24654, 24832, 25011, 25192,
    25373, 25557, 25741, 25927, 26114, 26303, 26492, 26684, 26876, 27070, 27266, 27462, 27661, 27860, 28061,
    28264, 28468, 28673, 28880, 29089, 29299, 29510, 29723, 29938, 30154, 30372, 30591, 30812, 31034, 31258,
    31484, 31711, 31940, 32170, 32403, 32599, 32721, 32767, 32739, 32637, 32460, 32208, 31884, 31486, 31016,
    30476, 29866, 29188, 28444, 27634, 26761, 25828, 24835, 23786, 22682, 21526, 20322, 19071, 17776, 16441,
    15068, 13661, 12223, 10757, 9266, 7755, 6225, 4681, 3127, 1565};

// (high, low) of the 5 Hz Gaussian lag window for lags 1..30: value = high * 65536 + low * 2.
const int16_t kBackwardLagWindow[30][2] = {
    {32764, 15424}, {32763, 23360}, {32762, 14784}, {32760, 22336}, {32758, 13376}, {32755, 20672},
    {32752, 11328}, {32748, 18304}, {32744, 8704},  {32739, 15424}, {32734, 5504},  {32728, 11904},
    {32722, 1856},  {32715, 8000},  {32707, 30464}, {32700, 3712},  {32691, 25984}, {32682, 31872},
    {32673, 21248}, {32663, 27072}, {32653, 16384}, {32642, 22144}, {32631, 11456}, {32619, 17280},
    {32607, 6784},  {32594, 12608}, {32581, 2240},  {32567, 8320},  {32552, 30912}, {32538, 4480}};
}  // namespace

SpStatus spWinHybridGetStateSize_G729E_16s_ref(int32_t* pSize) {
    if (!pSize) return kStsNullPtrErr;
    *pSize = 124;
    return kStsNoErr;
}

SpStatus spWinHybridInit_G729E_16s_ref(WinHybridState_G729E* pState) {
    if (!pState) return kStsNullPtrErr;
    // The clear works in 16-bit units, so 62 of them cover the 31 accumulators, or 124 bytes.
    // Starting from zero means the first frame has no past to decay.
    spZero_16s_ref(reinterpret_cast<int16_t*>(pState->r), 62);
    return kStsNoErr;
}

void kernHybridWindowProduct_G729E_16s(const int16_t* src, int16_t* x) {
    // The window stays below 32768, so the product fits 16 bits. The shift rounds down: 1000 at n
    // = 0 gives 14795000 >> 15 = 451, and a small negative sample ends at -1, not 0.
    for (int n = 0; n < 145; ++n) x[n] = int16_t((int32_t(src[n]) * kHybridWindow[n]) >> 15);
}

void kernHybridUpdate_G729E(int64_t r1, int64_t r2, int32_t* state, int32_t* dst) {
    // The factor 10368 / 32768 = 0.3164 is the square of the window's decay over 80 samples: 14795
    // / 26303 = 0.5625 between entries 0 and 80. Changing the window or the frame step without
    // this factor would weight old samples wrongly.
    const int32_t s = Sat32(int64_t(Sat32(r1)) + Mpy32by16(*state, 10368));
    *state = s;
    // The newest samples are added after the state is stored. They reach the recursive part in the
    // next frame, so storing them here would count them twice.
    int32_t r = Sat32(int64_t(s) + Sat32(r2));
    // The ceiling leaves room for the 1 that BackwardLagWindow_G729E adds: 0x3FFFFFFF becomes
    // 0x40000000, which is already normalised.
    if (r > 0x3FFFFFFF) r = 0x3FFFFFFF;
    *dst = r;
}

SpStatus spWinHybrid_G729E_16s32s_ref(const int16_t* pSrc, int32_t* pDst, WinHybridState_G729E* pState) {
    if (!pSrc || !pDst || !pState) return kStsNullPtrErr;
    int16_t x[145];
    kernHybridWindowProduct_G729E_16s(pSrc, x);
    for (int k = 0; k <= 30; ++k) {
        int64_t r1 = 0, r2 = 0;
        // The 80 samples of the recursive part start at 30, so x[n - k] stays inside the array at
        // lag 30. After an 80-sample move, the next frame's range begins exactly where this one
        // ended.
        for (int n = 30; n <= 109; ++n) r1 += int32_t(x[n]) * x[n - k];
        for (int n = 110; n <= 144; ++n) r2 += int32_t(x[n]) * x[n - k];
        kernHybridUpdate_G729E(r1, r2, &pState->r[k], &pDst[k]);
    }
    return kStsNoErr;
}

void BackwardLagWindow_G729E(int32_t* r, int32_t* dst) {
    // Lag 0 keeps its full value while the others shrink slightly, which damps sharp spectral
    // peaks. The caller's r is overwritten.
    for (int k = 1; k <= 30; ++k) {
        const int32_t w = int32_t(uint32_t(int32_t(kBackwardLagWindow[k - 1][0])) << 16) + 2 * kBackwardLagWindow[k - 1][1];
        r[k] = Mpy32(r[k], w);
    }
    int32_t v = AddW(r[0], 1);
    int c = 0;
    // Zero has to be skipped, since doubling it would never end the loop. A lag-0 value of
    // 0x0FFFFFFF becomes 0x10000000 and needs c = 2 to reach 0x40000000.
    if (v != 0) {
        if (v > 0)
            while (v < 0x40000000) {
                v = ShlW(v, 1);
                ++c;
            }
        else
            while (v >= -0x40000000) {
                v = ShlW(v, 1);
                ++c;
            }
    }
    dst[0] = v;
    // One shift serves the whole set, because the recursion depends on the ratios between the
    // lags.
    for (int k = 1; k <= 30; ++k) dst[k] = ShlW(AddW(r[k], 1), c);
}

void BackwardAnalysis_G729E(const int16_t* synthHist, WinHybridState_G729E* hybrid, int16_t* stable,
                            int16_t* unsat, int16_t* rcSaved, int16_t* filter, int16_t* rc2) {
    int32_t r[31], rw[31];
    spWinHybrid_G729E_16s32s(synthHist, r, hybrid);
    BackwardLagWindow_G729E(r, rw);
    int16_t rc[30], energy;
    // If the recursion overflows, the last filter that came through it is used again with its two
    // reflection coefficients. Otherwise both saved copies are refreshed.
    if (spLevinsonDurbin_G729E_32s16s(rw, 30, filter, rc, &energy) == kStsOverflow) {
        spCopy_16s(stable, filter, 31);
        rc[0] = rcSaved[0];
        rc[1] = rcSaved[1];
    } else {
        spCopy_16s(filter, stable, 31);
        rcSaved[0] = rc[0];
        rcSaved[1] = rc[1];
    }
    bool saturated = false;
    // A second test catches a coefficient at the positive limit. The stable copy may hold such a
    // filter, so this test also has to run after the first fall-back.
    for (int i = 0; i <= 30; ++i) saturated |= filter[i] == 32767;
    if (saturated) spCopy_16s(unsat, filter, 31);
    else spCopy_16s(filter, unsat, 31);
    // Expansion comes after both saves, so the saved filters stay unexpanded. Saving afterwards
    // would widen a reused filter a second time. The base is 32113 / 32768 = 0.98.
    spMulPowerC_NR_16s_Sfs(filter, 32113, filter, 31, 15);
    if (rc2) {
        rc2[0] = rc[0];
        rc2[1] = rc[1];
    }
}

SpStatus spLSPQuant_G729E_16s_ref(const int16_t* pLsp, const int16_t* pPrevFreq, int16_t* pResidual,
                                  int16_t* pLspQ, int16_t* pIndices) {
    if (!pLsp || !pPrevFreq || !pResidual || !pLspQ || !pIndices) return kStsNullPtrErr;
    // The speech quantiser on a copy of the memory: it moves the rows and stores the frame's
    // quantised residual as the newest row, exactly the update the caller may make later.
    int16_t mem[40];
    spCopy_16s_ref(pPrevFreq, mem, 40);
    const SpStatus st = spLSPQuant_G729_16s(pLsp, mem, pLspQ, pIndices);
    // The first 10 of the 40 values are the newest row. They are copied out whatever status the
    // quantiser returned.
    spCopy_16s_ref(mem, pResidual, 10);
    return st;
}

}  // namespace g729
