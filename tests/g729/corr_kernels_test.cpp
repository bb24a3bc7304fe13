// The correlation kernels of the lag maximum, the normalised autocorrelation and the normalised
// cross-correlation: their own rules (worked cases of ties, saturation, wrap-around, lags past
// the end, every even misalignment of the moving operand) and the generic copies on random
// input; and the level copies that run on them, across the lengths where they leave the kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"
#include "tests/g729/machine_level.h"

using namespace g729;
using g729test::MachineLevel;
using g729test::TopLevel;

namespace {

std::vector<int16_t> Random(size_t n, uint32_t seed, int range = 65536) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(n);
    for (auto& s : v) s = int16_t(int(rng() % uint32_t(range)) - range / 2);
    return v;
}

using NormM = void (*)(const int16_t*, const int16_t*, int16_t*, int32_t);
void WideSse41(const int16_t* h, const int16_t* x, int16_t* d, int32_t len) {
    alignas(16) int32_t scratch[(6 * 80 + 16) / 4];
    kernCrossCorrNormMBuffered_16s_sse41(h, x, d, len, scratch);
}
void WideAvx(const int16_t* h, const int16_t* x, int16_t* d, int32_t len) {
    alignas(16) int32_t scratch[(6 * 80 + 16) / 4];
    kernCrossCorrNormMBuffered_16s_avx(h, x, d, len, scratch);
}
struct NormMKernel {
    const char* name;
    int level;
    int32_t maxLen;
    NormM fn;
};
const NormMKernel kNormM[] = {{"narrow sse2", 1, 60, kernCrossCorrNormMBufferedMMX_16s_sse2},
                              {"narrow sse3", 2, 60, kernCrossCorrNormMBufferedMMX_16s_sse3},
                              {"narrow ssse3", 3, 60, kernCrossCorrNormMBufferedMMX_16s_ssse3},
                              {"wide sse41", 4, 80, WideSse41},
                              {"wide avx", 5, 80, WideAvx}};

}  // namespace

TEST(G729CorrelationKernels, LagMaximumFollowsItsRules) {
    if (MachineLevel() < 3) GTEST_SKIP() << "no SSSE3";
    alignas(16) int16_t x[128] = {};
    int16_t ybuf[256] = {};
    int32_t mx = 0;
    // count 1: index 0; x = y = 1 over 40 samples gives 40, doubled.
    for (int i = 0; i < 40; ++i) x[i] = ybuf[100 + i] = 1;
    EXPECT_EQ(kernCrossCorrLagMax_16s32s_ssse3(x, 40, ybuf + 100, 1, &mx), 0);
    EXPECT_EQ(mx, 80);
    // Equal sums at every lag (a constant operand long enough): the lowest index wins.
    for (int i = 0; i < 256; ++i) ybuf[i] = 3;
    EXPECT_EQ(kernCrossCorrLagMax_16s32s_ssse3(x, 40, ybuf + 100, 7, &mx), 0);
    EXPECT_EQ(mx, 240);
    // A strictly larger later lag wins: y[-3 .. 36] larger than elsewhere.
    for (int i = 0; i < 256; ++i) ybuf[i] = 0;
    for (int i = 0; i < 40; ++i) ybuf[97 + i] = 5;
    EXPECT_EQ(kernCrossCorrLagMax_16s32s_ssse3(x, 40, ybuf + 100, 7, &mx), 3);
    EXPECT_EQ(mx, 400);
    // A maximum of 2^30 doubles to 2147483647; -2^30 to -2147483648; every sum below that too.
    std::memset(x, 0, sizeof x);
    std::memset(ybuf, 0, sizeof ybuf);
    x[0] = -32768;
    ybuf[100] = -32768;
    EXPECT_EQ(kernCrossCorrLagMax_16s32s_ssse3(x, 1, ybuf + 100, 1, &mx), 0);
    EXPECT_EQ(mx, 2147483647);
    ybuf[100] = 32767;
    x[0] = -32768;
    x[1] = -32768;
    ybuf[101] = 1;  // -32768 * 32767 - 32768 = -2^30 exactly
    EXPECT_EQ(kernCrossCorrLagMax_16s32s_ssse3(x, 2, ybuf + 100, 1, &mx), 0);
    EXPECT_EQ(mx, int32_t(-2147483647 - 1));
    ybuf[101] = 0;  // -2^30 + 32768: doubled exactly
    EXPECT_EQ(kernCrossCorrLagMax_16s32s_ssse3(x, 2, ybuf + 100, 1, &mx), 0);
    EXPECT_EQ(mx, -2147418112);
    // Two products (-32768)(-32768) wrap to -2^31; a run in which every sum is -2^31 gives index 0.
    x[0] = x[1] = -32768;
    for (int i = 90; i < 110; ++i) ybuf[i] = -32768;
    EXPECT_EQ(kernCrossCorrLagMax_16s32s_ssse3(x, 2, ybuf + 100, 5, &mx), 0);
    EXPECT_EQ(mx, int32_t(-2147483647 - 1));
}

// The lag maximum against the generic copy on random input: every even misalignment of y and
// every length 0..120, as the level copy calls it (y = input - lagMin).
TEST(G729CorrelationKernels, LagMaximumEqualsTheGenericCopyAtEveryMisalignment) {
    if (MachineLevel() < 3) GTEST_SKIP() << "no SSSE3";
    const auto sig = Random(400, 21);
    for (int32_t n = 1; n <= 120; ++n)
        for (int mis = 0; mis < 8; ++mis)
            for (int32_t count : {1, 7, 20}) {
                alignas(16) int16_t x[128];
                const int16_t* src = sig.data() + 160 + mis;
                std::memcpy(x, src, size_t(n) * 2);
                const int32_t lo = 18 + mis;
                int32_t wMax, wLag, gMax;
                ASSERT_EQ(spAutoCorrLagMax_16s32s_ref(src, n, lo, lo + count - 1, &wMax, &wLag), kStsNoErr);
                const int32_t k = kernCrossCorrLagMax_16s32s_ssse3(x, n, src - lo, count, &gMax);
                ASSERT_EQ(lo + k, wLag) << n << " " << mis << " " << count;
                ASSERT_EQ(gMax, wMax);
            }
}

// The lag kernels of the SSSE3, SSE4.1 and AVX levels.
TEST(G729CorrelationKernels, AutocorrelationLagsFollowTheirRules) {
    using Lags = void (*)(const int16_t*, int32_t, int32_t*, int32_t, uint32_t);
    const struct {
        int level;
        Lags f;
    } kernels[] = {{3, kernAutoCorrLags_16s32s_ssse3}, {4, kernAutoCorrLags_16s32s_sse41}, {5, kernAutoCorrLags_16s32s_avx}};
    for (const auto& k : kernels) {
        if (MachineLevel() < k.level) continue;
        SCOPED_TRACE(k.level);
        alignas(16) int16_t x[400] = {1, 2, 3, 4, 5, 6};
        int32_t d[16];
        // Lags past the end are 0: n = 5 products at lag 1 reach x[5].
        k.f(x, 5, d, 8, 0);
        const int32_t want[8] = {1 * 2 + 2 * 3 + 3 * 4 + 4 * 5 + 5 * 6, 1 * 3 + 2 * 4 + 3 * 5 + 4 * 6,
                                 1 * 4 + 2 * 5 + 3 * 6, 1 * 5 + 2 * 6, 1 * 6, 0, 0, 0};
        for (int j = 0; j < 8; ++j) EXPECT_EQ(d[j], want[j]) << j;
        k.f(x, 5, d, 3, 0);  // an odd count: the last lag alone
        EXPECT_EQ(d[2], want[2]);
        // The shift wraps and a shift of 32 or more gives 0.
        k.f(x, 5, d, 2, 28);
        EXPECT_EQ(d[0], int32_t(uint32_t(70) << 28));
        EXPECT_EQ(d[1], int32_t(uint32_t(50) << 28));
        k.f(x, 5, d, 2, 32);
        EXPECT_EQ(d[0], 0);
        // The encoder's case against the generic normalised autocorrelation: n = 239, 10 lags, norm + 1.
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            const auto w = Random(240, seed, seed % 2 ? 8000 : 65536);
            int32_t r[11], norm;
            if (spAutoCorr_NormE_16s32s_ref(w.data(), 240, r, 11, &norm) != kStsNoErr) continue;
            std::memcpy(x, w.data(), 480);
            k.f(x, 239, d, 10, uint32_t(norm + 1));
            for (int j = 0; j < 10; ++j) ASSERT_EQ(d[j], r[j + 1]) << seed << " lag " << j + 1;
        }
    }
}

// The normalised target against the generic copy for every length each form takes, random and
// extreme input, and the form's own ranges: 4096..8191 at the top once the largest doubled
// correlation reaches 2^14, a plain shift by 2 below it, zeros for zeros.
TEST(G729CorrelationKernels, NormalisedTargetsEqualTheGenericCopy) {
    const auto h = Random(200, 3), x = Random(200, 4), quiet = Random(200, 5, 16);
    std::vector<int16_t> low(200, -32768);
    const std::vector<int16_t>* inputs[] = {&h, &x, &quiet, &low};
    for (const auto& k : kNormM) {
        if (k.level > MachineLevel()) continue;
        SCOPED_TRACE(k.name);
        for (int32_t len = 1; len <= k.maxLen; ++len)
            for (const auto* a : inputs)
                for (const auto* b : inputs)
                    for (int off : {0, 1, 3}) {
                        int16_t want[81], got[81];
                        std::memset(want, 0x55, sizeof want);
                        std::memcpy(got, want, sizeof got);
                        ASSERT_EQ(spCrossCorr_NormM_16s_ref(a->data() + off, b->data(), len, want), kStsNoErr);
                        k.fn(a->data() + off, b->data(), got, len);
                        ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "len " << len;
                    }
        int16_t d[80];
        k.fn(h.data(), x.data(), d, 40);
        int top = 0;
        for (int i = 0; i < 40; ++i) top = std::max(top, std::abs(int(d[i])));
        EXPECT_GE(top, 4096);
        EXPECT_LE(top, 8191);
        const int16_t one[2] = {1, 0}, small[2] = {3, -5};
        k.fn(one, small, d, 2);  // doubled correlations 6 and -10, below 2^14: shifted by 2
        EXPECT_EQ(d[0], 1);
        EXPECT_EQ(d[1], -3);
        const int16_t zero[4] = {};
        k.fn(zero, small, d, 2);
        EXPECT_EQ(d[0], 0);
        EXPECT_EQ(d[1], 0);
        // h[0] = x[i] = -32768 alone: the doubled correlation is -2^31, which counts as 2^31 and
        // sets the largest shift.
        const int16_t hm[3] = {-32768, 0, 0}, xm[3] = {0, -32768, 0};
        k.fn(hm, xm, d, 3);
        EXPECT_EQ(d[1], -8192);
        EXPECT_EQ(d[0], 0);
        // h[0] = x[5] = -32768, every other h 0 and every other x 3 (len 40): the doubled
        // correlation at 5 is -2^31. The generic copy counts it as the largest magnitude (shift
        // 18), and every form keeps that: d[5] = -8192 and -1 elsewhere, not the 0 or -32768 at 5
        // and -6144 elsewhere that leaving it out of the largest magnitude would give.
        int16_t hw[40] = {-32768}, xw[40];
        for (auto& v : xw) v = 3;
        xw[5] = -32768;
        k.fn(hw, xw, d, 40);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(d[i], i == 5 ? -8192 : -1) << i;
    }
}

// The level copies on the kernels, over the lengths where each leaves its kernel (the aligned
// copies of 256 and 384 samples, the narrow and wide targets of 60 and 80).
TEST(G729CorrelationKernels, LevelCopiesEqualTheGenericCopyAcrossTheKernelLimits) {
    using LagMax = SpStatus (*)(const int16_t*, int32_t, int32_t, int32_t, int32_t*, int32_t*);
    using AutoCorr = SpStatus (*)(const int16_t*, int32_t, int32_t*, int32_t, int32_t*);
    using CrossCorr = SpStatus (*)(const int16_t*, const int16_t*, int32_t, int16_t*);
    const LagMax lagMax[kCpuLevels] = {spAutoCorrLagMax_16s32s_ref,   spAutoCorrLagMax_16s32s_sse2,
                                       spAutoCorrLagMax_16s32s_sse3,  spAutoCorrLagMax_16s32s_ssse3,
                                       spAutoCorrLagMax_16s32s_sse41, spAutoCorrLagMax_16s32s_avx};
    const AutoCorr autoCorr[kCpuLevels] = {spAutoCorr_NormE_16s32s_ref,   spAutoCorr_NormE_16s32s_sse2,
                                           spAutoCorr_NormE_16s32s_sse3,  spAutoCorr_NormE_16s32s_ssse3,
                                           spAutoCorr_NormE_16s32s_sse41, spAutoCorr_NormE_16s32s_avx};
    const CrossCorr crossCorr[kCpuLevels] = {spCrossCorr_NormM_16s_ref,   spCrossCorr_NormM_16s_sse2,
                                             spCrossCorr_NormM_16s_sse3,  spCrossCorr_NormM_16s_ssse3,
                                             spCrossCorr_NormM_16s_sse41, spCrossCorr_NormM_16s_avx};
    const auto sig = Random(800, 9), quiet = Random(800, 10, 256);
    for (const auto* s : {&sig, &quiet}) {
        for (int32_t len : {40, 80, 143, 255, 256, 257, 300}) {
            for (int32_t lo : {18, 143}) {
                int32_t wMax, wLag;
                const SpStatus sw = lagMax[0](s->data() + 200, len, lo, lo + 6, &wMax, &wLag);
                for (int level = 1; level <= TopLevel(); ++level) {
                    int32_t gMax = 1, gLag = 1;
                    ASSERT_EQ(lagMax[level](s->data() + 200, len, lo, lo + 6, &gMax, &gLag), sw);
                    ASSERT_EQ(gMax, wMax) << "lag max level " << level << " len " << len;
                    ASSERT_EQ(gLag, wLag);
                }
            }
        }
        for (int32_t len : {11, 240, 383, 384, 385, 500}) {
            for (int32_t lags : {1, 11, 13}) {
                int32_t want[13] = {}, got[13] = {}, nw = -9, ng = -9;
                const SpStatus sw = autoCorr[0](quiet.data() + 1, len, want, lags, &nw);
                for (int level = 1; level <= TopLevel(); ++level) {
                    std::memset(got, 0, sizeof got);
                    ng = -9;
                    ASSERT_EQ(autoCorr[level](quiet.data() + 1, len, got, lags, &ng), sw);
                    ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "autocorr level " << level << " " << len;
                    ASSERT_EQ(ng, nw);
                }
            }
        }
        for (int32_t len : {40, 59, 60, 61, 79, 80, 81, 120}) {
            int16_t want[121], got[121];
            std::memset(want, 0x33, sizeof want);
            const SpStatus sw = crossCorr[0](s->data() + 5, sig.data() + 300, len, want);
            for (int level = 1; level <= TopLevel(); ++level) {
                std::memset(got, 0x33, sizeof got);
                ASSERT_EQ(crossCorr[level](s->data() + 5, sig.data() + 300, len, got), sw);
                ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "target level " << level << " len " << len;
            }
        }
    }
}
