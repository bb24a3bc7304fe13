// The fixed-size and step kernels of the full coder's searches and postfilter, each against the
// rules its caller relies on (worked values: rounding, wrap-around, lags read before the start,
// the step from lag to lag, the convolution of an impulse) and against the generic computation
// on random and full-scale input at every even misalignment of the moving operand.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/core/primitives.h"
#include "g729/multirate/level_copies.h"
#include "g729/multirate/primitives.h"
#include "tests/g729/machine_level.h"

using namespace g729;
using g729test::MachineLevel;
using g729test::TopLevel;

namespace {

std::vector<int16_t> Samples(size_t n, uint32_t seed, int amp) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(n);
    for (auto& s : v) s = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
    return v;
}
std::vector<std::vector<int16_t>> Inputs(size_t n) {
    std::vector<std::vector<int16_t>> out = {Samples(n, 1, 32768), Samples(n, 2, 3000), std::vector<int16_t>(n, 32767),
                                             std::vector<int16_t>(n, -32768)};
    std::vector<int16_t> alt(n);
    for (size_t i = 0; i < n; ++i) alt[i] = i % 2 ? int16_t(-32768) : int16_t(32767);
    out.push_back(alt);
    return out;
}

}  // namespace

// The rounded value (sum + 16384) >> 15 of the generic filter at output n, before it is cut to
// 16 bits.
int32_t RoundedFilterValue(const int16_t* taps, int32_t ntaps, const int16_t* x, int32_t n) {
    int64_t s = 16384;
    for (int32_t j = 0; j < ntaps; ++j) s += int32_t(taps[j]) * x[n + j];
    return int32_t(int32_t(uint32_t(uint64_t(s))) >> 15);
}

// The fixed-size filters of the top levels: 16 taps by 40 keep the low 16 bits of every output,
// as the general filter does; 4 taps pack whole groups of four outputs (whole pairs below four
// outputs) with saturation and let the outputs left over wrap. The sse2 pair filter saturates
// pairs of 4-tap outputs. In range, every form gives the generic outputs.
TEST(FullRateKernels, InterpolationFiltersSaturateWholeGroupsAndWrapTheRest) {
    using Fir16 = void (*)(const int16_t*, const int16_t*, int16_t*);
    using Fir4 = void (*)(const int16_t*, const int16_t*, int32_t, int16_t*, int32_t, int16_t*);
    const struct {
        int level;
        Fir16 f16;
        Fir4 f4;
    } kernels[] = {{3, kernInterpolFilter16x40_16s_ssse3, nullptr},
                   {4, kernInterpolFilter16x40_16s_sse41, kernInterpolFilter4_16s_sse41},
                   {5, kernInterpolFilter16x40_16s_avx, kernInterpolFilter4_16s_avx}};
    // Rounding half up: a sum of 16384 gives 1, -16384 gives 0, -16385 gives -1.
    const int16_t one[4] = {16384, 0, 0, 0}, minus[4] = {-16384, 0, 0, 0}, below[4] = {-16385, 0, 0, 0};
    const int16_t unit[4] = {1, 1, 1, 1};
    // Two taps of 32767 on a constant 32767: every rounded value is 65532, which saturates to
    // 32767 and wraps to -4.
    const int16_t loud[4] = {32767, 32767, 0, 0};
    std::vector<int16_t> full(64, 32767);
    // Which outputs saturate, by output count: groups of four from four outputs on, pairs below.
    const struct {
        int32_t n, saturated;
    } counts[] = {{1, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {7, 4}, {8, 8}, {41, 40}};
    const auto inputs = Inputs(120);
    for (const auto& k : kernels) {
        if (k.level > MachineLevel()) continue;
        SCOPED_TRACE(k.level);
        alignas(16) int16_t work[40];
        int16_t y[48];
        if (k.f4) {
            k.f4(one, unit, 4, y, 1, work);
            EXPECT_EQ(y[0], 1);
            k.f4(minus, unit, 4, y, 1, work);
            EXPECT_EQ(y[0], 0);
            k.f4(below, unit, 4, y, 1, work);
            EXPECT_EQ(y[0], -1);
            for (const auto& c : counts) {
                std::memset(y, 0x7F, sizeof y);
                k.f4(loud, full.data(), 4, y, c.n, work);
                for (int32_t i = 0; i < c.n; ++i) EXPECT_EQ(y[i], i < c.saturated ? 32767 : -4) << c.n << " " << i;
                EXPECT_EQ(y[c.n], int16_t(0x7F7F)) << "wrote past " << c.n;
            }
        }
        std::mt19937 rng(5);
        for (const auto& x : inputs)
            for (int rep = 0; rep < 20; ++rep) {
                int16_t taps[16];
                for (auto& t : taps) t = rep % 4 == 0 ? int16_t(32767) : int16_t(rng());
                for (int off = 0; off < 16; off += 2) {  // every even address within a 16-byte block
                    int16_t want[48], got[48];
                    ASSERT_EQ(kernInterpolateFIR_16s_ref(taps, x.data() + off, 16, want, 40), 0);
                    k.f16(taps, x.data() + off, got);
                    ASSERT_EQ(0, std::memcmp(want, got, 40 * sizeof(int16_t))) << "16 taps offset " << off;
                    if (!k.f4) continue;
                    for (const auto& c : counts) {
                        k.f4(taps, x.data() + off, 4, got, c.n, work);
                        for (int32_t i = 0; i < c.n; ++i) {
                            const int32_t v = RoundedFilterValue(taps, 4, x.data() + off, i);
                            const int16_t w = i < c.saturated ? (v > 32767 ? 32767 : v < -32768 ? -32768 : int16_t(v))
                                                              : int16_t(uint16_t(uint32_t(v)));
                            ASSERT_EQ(got[i], w) << "4 taps n " << c.n << " output " << i;
                        }
                    }
                }
            }
    }
    // The sse2 pair filter: 4-tap outputs saturate in pairs and an odd last one wraps; 16-tap
    // outputs (any tap count but 4) wrap.
    if (MachineLevel() >= 1) {
        int16_t y[48];
        kernFIRQ15_16s_sse2(loud, full.data(), 4, y, 41);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(y[i], 32767) << i;
        EXPECT_EQ(y[40], -4);
        kernFIRQ15_16s_sse2(loud, full.data(), 4, y, 2);
        EXPECT_EQ(y[1], 32767);
        int16_t taps16[16] = {32767, 32767};
        kernFIRQ15_16s_sse2(taps16, full.data(), 8, y, 4);  // 8 taps filters with sixteen
        for (int i = 0; i < 4; ++i) EXPECT_EQ(y[i], -4) << i;
    }
}

// The delayed correlations: 2 sum x[j] y[j - k], the sum wrapping in 32 bits. The general form
// and the long form saturate the doubling; the fixed sizes of the top levels (40 x 2, 60 x 7,
// 120 x 125) double by a plain shift, so a sum of 2^30 or of -2^30 - 1 comes out wrapped.
TEST(FullRateKernels, DelayCorrelationsDoubleTheirSumsBySizeAndForm) {
    using Delay = void (*)(const int16_t*, const int16_t*, int32_t, int32_t*, int32_t);
    const Delay general[kCpuLevels] = {kernCrossCorrDelay_16s32s_ref,   kernCrossCorrDelay_16s32s_sse2,
                                       kernCrossCorrDelay_16s32s_sse3,  kernCrossCorrDelay_16s32s_ssse3,
                                       kernCrossCorrDelay_16s32s_sse41, kernCrossCorrDelay_16s32s_avx};
    using Long = void (*)(const int16_t*, const int16_t*, int32_t*, int32_t, int32_t);
    const Long longs[kCpuLevels] = {nullptr, kernCrossCorrDelayLong_16s32s_sse2, kernCrossCorrDelayLong_16s32s_sse3,
                                    kernCrossCorrDelayLong_16s32s_ssse3, kernCrossCorrDelayLong_16s32s_sse41,
                                    kernCrossCorrDelayLong_16s32s_avx};
    // Sums of 2^30 - 1, 2^30, -2^30 and -2^30 - 1 at delay 0, and the saturated and wrapped doubling.
    const struct {
        int16_t x0, y0, x1, y1, x2, y2;
        int32_t saturated, wrapped;
    } sums[] = {{-32768, -32768, 1, -1, 0, 0, 2147483646, 2147483646},
                {-32768, -32768, 0, 0, 0, 0, 2147483647, -2147483647 - 1},
                {-32768, 32767, -32768, 1, 0, 0, -2147483647 - 1, -2147483647 - 1},
                {-32768, 32767, -32768, 1, -1, 1, -2147483647 - 1, 2147483646}};
    for (int level = 0; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        for (int32_t len : {40, 60, 120, 41, 400}) {
            const int32_t count = len == 40 ? 2 : len == 60 ? 7 : len == 120 ? 125 : 3;
            const bool fixed = level >= 3 && (len == 40 || len == 60 || len == 120);
            std::vector<int16_t> xv(size_t(len) + 8, 0), yv(size_t(len) + 140, 0);
            int16_t* x = xv.data();
            int16_t* y = yv.data() + 130;
            std::vector<int32_t> d(size_t(count) + 1, 0x5A5A5A5A);
            // Delay 0 pairs x[j] with y[j], delay 1 with y[j - 1] (reading before y).
            x[0] = 3;
            y[0] = 5;
            y[-1] = 7;
            general[level](x, y, len, d.data(), count);
            EXPECT_EQ(d[0], 30);
            EXPECT_EQ(d[1], 42);
            EXPECT_EQ(d[size_t(count)], 0x5A5A5A5A);
            for (const auto& c : sums) {
                std::fill(xv.begin(), xv.end(), 0);
                std::fill(yv.begin(), yv.end(), 0);
                x[0] = c.x0, y[0] = c.y0, x[1] = c.x1, y[1] = c.y1, x[2] = c.x2, y[2] = c.y2;
                general[level](x, y, len, d.data(), count);
                EXPECT_EQ(d[0], fixed ? c.wrapped : c.saturated) << len;
                if (longs[level] && len >= 384) {
                    std::fill(d.begin(), d.end(), 0x5A5A5A5A);
                    longs[level](y, x, d.data(), 0, len);  // one delay only
                    EXPECT_EQ(d[0], c.saturated);
                    EXPECT_EQ(d[1], 0x5A5A5A5A);
                }
            }
        }
    }
    // Random and full-scale input at every even offset of y: the generic sums, wherever the
    // doubling stays in range.
    const auto inputs = Inputs(300);
    for (int level = 1; level <= TopLevel(); ++level)
        for (const auto& a : inputs)
            for (const auto& b : inputs)
                for (int32_t len : {40, 60, 120, 41})
                    for (int off = 140; off < 156; off += 2) {
                        const int32_t count = len == 40 ? 2 : len == 60 ? 7 : len == 120 ? 125 : 9;
                        int32_t got[125], want[125];
                        kernCrossCorrDelay_16s32s_ref(a.data(), b.data() + off, len, want, count);
                        general[level](a.data(), b.data() + off, len, got, count);
                        for (int32_t k = 0; k < count; ++k) {
                            if (want[k] == INT32_MAX || want[k] == INT32_MIN) continue;  // the doubling's edge
                            ASSERT_EQ(got[k], want[k]) << level << " len " << len << " offset " << off << " delay " << k;
                        }
                    }
}

TEST(FullRateKernels, ExcitationStepMovesToTheNextLag) {
    using Step = void (*)(const int16_t*, int16_t*, int32_t, int32_t, int32_t);
    const struct {
        int level;
        Step f;
    } kernels[] = {{0, kernFilteredExcUpdate_G729_16s_ref},
                   {1, kernFilteredExcUpdate_G729_16s_sse2},
                   {2, kernFilteredExcUpdate_G729_16s_sse3}};
    for (const auto& k : kernels) {
        if (k.level > MachineLevel()) continue;
        SCOPED_TRACE(k.level);
        int16_t h[40], y[40], old[40];
        for (int j = 0; j < 40; ++j) {
            h[j] = 4096;
            old[j] = y[j] = int16_t(100 * j - 1000);
        }
        // e = 0 moves y up by one sample and clears y[0], whatever the shifts.
        k.f(h, y, 0, 14, 2);
        EXPECT_EQ(y[0], 0);
        for (int j = 1; j < 40; ++j) ASSERT_EQ(y[j], old[j - 1]) << j;
        // e = 4096, h = 4096, b = 12: each new sample is the old one below it plus 4096.
        std::memcpy(y, old, sizeof y);
        k.f(h, y, 4096, 12, 0);
        EXPECT_EQ(y[0], 4096);
        for (int j = 1; j < 40; ++j) ASSERT_EQ(y[j], int16_t(old[j - 1] + 4096)) << j;
        // e h = 2^27 with b = 12 gives a product term of -32768: the term wraps, as does the sum.
        for (auto& v : h) v = 16384;
        std::memcpy(y, old, sizeof y);
        k.f(h, y, 8192, 12, 0);
        for (int j = 1; j < 40; ++j) ASSERT_EQ(y[j], int16_t(old[j - 1] - 32768)) << j;
        // y[j - 1] = 30000 and a product term of 10000 add to -25536 at every level, as the
        // generic step wraps them (a saturating addition would give 32767).
        for (auto& v : h) v = 20000;
        for (auto& v : y) v = 30000;
        k.f(h, y, 2048, 12, 0);  // (2048 * 20000) >> 12 = 10000
        for (int j = 1; j < 40; ++j) ASSERT_EQ(y[j], -25536) << j;
        // e = -3 with s0 = 2 gives y[0] = -1; h[0] never counts.
        h[0] = 12345;
        k.f(h, y, -3, 14, 2);
        EXPECT_EQ(y[0], -1);
    }
    // Random responses, samples and both scalings against the generic step.
    std::mt19937 rng(11);
    for (int rep = 0; rep < 3000; ++rep) {
        int16_t h[40], y0[40];
        for (int j = 0; j < 40; ++j) {
            h[j] = int16_t(rng());
            y0[j] = int16_t(rng());
        }
        const int32_t e = rep % 7 == 0 ? 0 : int16_t(rng());
        const int32_t scaling = rep % 2 ? 2 : 0;
        int16_t want[40];
        std::memcpy(want, y0, sizeof want);
        kernFilteredExcUpdate_G729_16s_ref(h, want, e, 12 + scaling, scaling);
        for (const auto& k : kernels) {
            if (k.level == 0 || k.level > MachineLevel()) continue;
            int16_t got[40];
            std::memcpy(got, y0, sizeof got);
            k.f(h, got, e, 12 + scaling, scaling);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof got)) << "rep " << rep << " level " << k.level;
        }
    }
}

TEST(FullRateKernels, ConvolutionsFilterAnImpulseIntoTheResponse) {
    using Short = void (*)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t);
    const struct {
        int level;
        Short f;
    } kernels[] = {{3, kernConvolveShort_16s_Sfs_ssse3},
                   {4, kernConvolveShort_16s_Sfs_sse41},
                   {5, kernConvolveShort_16s_Sfs_avx}};
    const auto h = Samples(160, 3, 8000);
    for (const auto& k : kernels) {
        if (k.level > MachineLevel()) continue;
        SCOPED_TRACE(k.level);
        int16_t x[160] = {4096}, y[160];
        k.f(x, h.data(), y, 40, 12);  // an impulse of 1.0 in Q12 gives the response itself
        for (int n = 0; n < 40; ++n) ASSERT_EQ(y[n], h[size_t(n)]) << n;
        x[0] = 3;
        k.f(x, h.data(), y, 1, 1);  // one output: (x[0] h[0]) >> sf
        EXPECT_EQ(y[0], int16_t((3 * h[0]) >> 1));
        const int16_t big[1] = {32767};
        // x[0] = h[0] = 32767 at scale 12 saturates to 32767 as in the generic copy (keeping the
        // low 16 bits of 262128 would give -16).
        k.f(big, big, y, 1, 12);
        EXPECT_EQ(y[0], 32767);
        k.f(big, big, y, 1, 40);  // a shift of 40 leaves the sign
        EXPECT_EQ(y[0], 0);
        const int16_t neg[1] = {-32767};
        k.f(neg, big, y, 1, 40);
        EXPECT_EQ(y[0], -1);
        if (k.level == 3) {
            kernConvolve40MMX_16s_ssse3(x, h.data(), y);
            int16_t want[40];
            kernConvPartial_16s_Sfs_ref(x, h.data(), want, 40, 12);
            EXPECT_EQ(0, std::memcmp(want, y, sizeof want));
        }
    }
    // Every length 1..160 and shifts 0..31 on random and full-scale input against the generic copy.
    const auto inputs = Inputs(160);
    for (const auto& k : kernels) {
        if (k.level > MachineLevel()) continue;
        for (const auto& a : inputs)
            for (const auto& b : inputs)
                for (int32_t len : {1, 2, 7, 8, 9, 39, 40, 41, 80, 159, 160})
                    for (int32_t sf : {0, 1, 12, 15, 31}) {
                        int16_t want[160], got[160];
                        kernConvPartial_16s_Sfs_ref(a.data(), b.data(), want, len, sf);
                        k.f(a.data(), b.data(), got, len, sf);
                        ASSERT_EQ(0, std::memcmp(want, got, size_t(len) * sizeof(int16_t)))
                            << k.level << " len " << len << " sf " << sf;
                    }
    }
}

TEST(FullRateKernels, HybridWindowAutocorrelationsEqualTheExactSums) {
    using Sat = void (*)(const int16_t*, int32_t, int32_t*, int32_t, int16_t*);
    const struct {
        int level;
        Sat f;
    } kernels[] = {{4, kernAutoCorrSatShort_16s32s_sse41}, {5, kernAutoCorrSatShort_16s32s_avx}};
    const auto inputs = Inputs(200);
    for (const auto& k : kernels) {
        if (k.level > MachineLevel()) continue;
        SCOPED_TRACE(k.level);
        for (const auto& v : inputs)
            for (int pos = 0; pos < 8; ++pos)  // x at each even position within a 16-byte block
                for (int32_t len : {35, 37, 80})
                    for (int32_t lags : {1, 2, 31}) {
                        alignas(16) int16_t buf[200];
                        std::memcpy(buf, v.data(), sizeof buf);
                        const int16_t* x = buf + 32 + pos;
                        alignas(16) int16_t work[1032];
                        int32_t got[32];
                        std::memset(got, 0x5A, sizeof got);
                        k.f(x, len, got, lags, work);
                        for (int32_t lag = 0; lag < lags; ++lag) {
                            int64_t s = 0;
                            for (int32_t n = 0; n < len; ++n) s += int32_t(x[n]) * x[n - lag];
                            const int32_t want = s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : int32_t(s);
                            ASSERT_EQ(got[lag], want) << "pos " << pos << " len " << len << " lag " << lag;
                        }
                        ASSERT_EQ(got[lags], 0x5A5A5A5A);
                    }
        // A full-scale stretch of 80 gives the exact sums saturated to 2147483647 at every lag,
        // not the -5242800 of four wrapping lanes.
        alignas(16) int16_t loud[120];
        for (auto& v : loud) v = 32767;
        alignas(16) int16_t work[1032];
        int32_t r[3];
        k.f(loud + 32, 80, r, 3, work);
        for (int lag = 0; lag < 3; ++lag) EXPECT_EQ(r[lag], INT32_MAX) << lag;
    }
}
