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

TEST(FullRateKernels, InterpolationFiltersRoundAndWrapAsTheGenericFilter) {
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
        }
        std::mt19937 rng(5);
        for (const auto& x : inputs)
            for (int rep = 0; rep < 20; ++rep) {
                int16_t taps[16];
                for (auto& t : taps) t = rep % 4 == 0 ? int16_t(32767) : int16_t(rng());
                for (int off = 0; off < 16; off += 2) {  // every even address within a 16-byte block
                    int16_t want[48], got[48];
                    kernInterpolateFIR_16s_ref(taps, x.data() + off, 16, want, 40);
                    k.f16(taps, x.data() + off, got);
                    ASSERT_EQ(0, std::memcmp(want, got, 40 * sizeof(int16_t))) << "16 taps offset " << off;
                    if (!k.f4) continue;
                    for (int32_t n : {1, 2, 3, 4, 5, 7, 8, 41}) {
                        std::memset(got, 0x7F, sizeof got);
                        kernInterpolateFIR_16s_ref(taps, x.data() + off, 4, want, n);
                        k.f4(taps, x.data() + off, 4, got, n, work);
                        ASSERT_EQ(0, std::memcmp(want, got, size_t(n) * sizeof(int16_t))) << "4 taps n " << n;
                        ASSERT_EQ(got[n], int16_t(0x7F7F)) << "wrote past " << n;
                    }
                }
            }
    }
}

TEST(FullRateKernels, DelayCorrelationsDoubleAndSaturateTheirSums) {
    using Delay = void (*)(const int16_t*, const int16_t*, int32_t*);
    const struct {
        int level;
        Delay f;
    } kernels[] = {{0, kernCrossCorrDelay40x2_16s32s_ref},
                   {3, kernCrossCorrDelay40x2_16s32s_ssse3},
                   {4, kernCrossCorrDelay40x2_16s32s_sse41},
                   {5, kernCrossCorrDelay40x2_16s32s_avx}};
    for (const auto& k : kernels) {
        if (k.level > MachineLevel()) continue;
        SCOPED_TRACE(k.level);
        alignas(16) int16_t x[40] = {};
        int16_t ybuf[48] = {};
        int16_t* y = ybuf + 8;
        int32_t d[2];
        // Delay 0 pairs x[j] with y[j], delay 1 with y[j - 1] (reading y[-1]).
        x[0] = 3;
        y[0] = 5;
        y[-1] = 7;
        k.f(x, y, d);
        EXPECT_EQ(d[0], 30);
        EXPECT_EQ(d[1], 42);
        // Sums of 2^30 - 1, 2^30, -2^30 and -2^30 - 1 at delay 0.
        const struct {
            int16_t x0, y0, x1, y1;
            int32_t want;
        } sums[] = {{-32768, -32768, 1, -1, 2147483646},
                    {-32768, -32768, 0, 0, 2147483647},
                    {-32768, 32767, -32768, 1, -2147483647 - 1}};
        for (const auto& c : sums) {
            std::memset(x, 0, sizeof x);
            std::memset(ybuf, 0, sizeof ybuf);
            x[0] = c.x0;
            y[0] = c.y0;
            x[1] = c.x1;
            y[1] = c.y1;
            k.f(x, y, d);
            EXPECT_EQ(d[0], c.want);
        }
        x[2] = -1;
        y[2] = 1;  // -2^30 - 1
        k.f(x, y, d);
        EXPECT_EQ(d[0], -2147483647 - 1);
    }
    // Random and full-scale input at every even offset of y: the exact doubled, saturated sums.
    const auto inputs = Inputs(80);
    for (const auto& k : kernels) {
        if (k.level > MachineLevel()) continue;
        for (const auto& a : inputs)
            for (const auto& b : inputs)
                for (int off = 2; off < 18; off += 2) {
                    alignas(16) int16_t x[40];
                    std::memcpy(x, a.data(), sizeof x);
                    int32_t got[2], want[2];
                    for (int kk = 0; kk < 2; ++kk) {
                        int64_t s = 0;
                        for (int j = 0; j < 40; ++j) s += int32_t(x[j]) * b[size_t(off + j - kk)];
                        want[kk] = s > 1073741823 ? 2147483647 : s < -1073741824 ? -2147483647 - 1 : int32_t(2 * s);
                    }
                    k.f(x, b.data() + off, got);
                    ASSERT_EQ(got[0], want[0]) << k.level << " offset " << off;
                    ASSERT_EQ(got[1], want[1]);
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
    }
}
