// The kernels on 32-bit, float, double and complex vectors, at every level this machine runs:
// magnitudes and extremes against their definitions, the complex dot products and sums against
// exact integer arithmetic, the scaling of complex sums by the real one's rounding, and the float
// and double sums on worked values that show their single-precision blocks and their lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "g729/core/level_copies.h"
#include "tests/g729/machine_level.h"

using namespace g729;
using g729test::TopLevel;

namespace {

#define SIMD_LEVELS(f) {nullptr, f##_sse2, f##_sse3, f##_ssse3, f##_sse41, f##_avx}

// Lengths that take the whole vector steps, their tails and the vectors shorter than one step.
constexpr int32_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 100};

}  // namespace

TEST(G729WideKernels, MagnitudesClearTheSignAndSaturateTheMostNegativeInteger) {
    using AbsF = void (*)(const float*, float*, int32_t);
    using AbsD = void (*)(const double*, double*, int32_t);
    using AbsI = void (*)(const int32_t*, int32_t*, int32_t);
    const AbsF absF[kCpuLevels] = SIMD_LEVELS(kernAbs_32f);
    const AbsD absD[kCpuLevels] = SIMD_LEVELS(kernAbs_64f);
    const AbsI absI[kCpuLevels] = SIMD_LEVELS(kernAbs_32s);
    const float nanF = std::bit_cast<float>(0xFFC00001u);  // a NaN with its sign bit set
    const double nanD = std::bit_cast<double>(0xFFF8000000000001ull);
    const std::vector<float> floats = {-0.0f, -1.5f, 2.25f, -std::numeric_limits<float>::infinity(), nanF,
                                       -std::numeric_limits<float>::denorm_min(), 0.0f, -3e38f, 7.0f};
    const std::vector<double> doubles = {-0.0, -1.5, 2.25, -std::numeric_limits<double>::infinity(), nanD,
                                         -std::numeric_limits<double>::denorm_min(), 0.0, -1e308, 7.0};
    const std::vector<int32_t> ints = {INT32_MIN, -1, 0, 1, INT32_MAX, -123456789, INT32_MIN + 1, 42, -42};
    for (int level = 1; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        for (int32_t len : kLengths) {
            std::vector<float> f(size_t(len) + 1), fo(size_t(len) + 1, 9.0f);
            std::vector<double> d(size_t(len) + 1), dOut(size_t(len) + 1, 9.0);
            std::vector<int32_t> i(size_t(len) + 1), io(size_t(len) + 1, 9);
            for (int32_t k = 0; k < len; ++k) {
                f[size_t(k)] = floats[size_t(k) % floats.size()];
                d[size_t(k)] = doubles[size_t(k) % doubles.size()];
                i[size_t(k)] = ints[size_t(k) % ints.size()];
            }
            absF[level](f.data(), fo.data(), len);
            absD[level](d.data(), dOut.data(), len);
            absI[level](i.data(), io.data(), len);
            for (int32_t k = 0; k < len; ++k) {
                const size_t s = size_t(k);
                EXPECT_EQ(std::bit_cast<uint32_t>(fo[s]), std::bit_cast<uint32_t>(f[s]) & 0x7FFFFFFFu) << len << " " << k;
                EXPECT_EQ(std::bit_cast<uint64_t>(dOut[s]), std::bit_cast<uint64_t>(d[s]) & 0x7FFFFFFFFFFFFFFFull);
                EXPECT_EQ(io[s], i[s] == INT32_MIN ? INT32_MAX : std::abs(i[s])) << len << " " << k;
            }
            EXPECT_EQ(fo.back(), 9.0f);  // nothing past the vector
            EXPECT_EQ(dOut.back(), 9.0);
            EXPECT_EQ(io.back(), 9);
            if (level == 2) {
                std::vector<float> in(f);
                kernAbs_32f_I_sse3(in.data(), len);
                EXPECT_EQ(0, std::memcmp(in.data(), fo.data(), sizeof(float) * size_t(len)));
            }
        }
    }
}

TEST(G729WideKernels, ExtremesFindTheSmallestAndLargestElementAnywhere) {
    using ExtF = void (*)(const float*, int32_t, float*);
    using ExtD = void (*)(const double*, int32_t, double*);
    const ExtF minF[kCpuLevels] = SIMD_LEVELS(kernMin_32f), maxF[kCpuLevels] = SIMD_LEVELS(kernMax_32f);
    const ExtD minD[kCpuLevels] = SIMD_LEVELS(kernMin_64f), maxD[kCpuLevels] = SIMD_LEVELS(kernMax_64f);
    std::mt19937 rng(101);
    for (int level = 1; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        for (int32_t len : kLengths)
            for (int32_t where = 0; where < len; where += (len > 9 ? 7 : 1)) {
                // Values in -1000..1000, with the extreme planted at each position in turn.
                std::vector<float> f(static_cast<size_t>(len));
                std::vector<double> d(static_cast<size_t>(len));
                for (int32_t k = 0; k < len; ++k) d[size_t(k)] = f[size_t(k)] = float(int(rng() % 2001) - 1000) / 8;
                f[size_t(where)] = -5000.5f;
                d[size_t(where)] = -5000.5;
                float rf = 0;
                double rd = 0;
                minF[level](f.data(), len, &rf);
                minD[level](d.data(), len, &rd);
                EXPECT_EQ(rf, -5000.5f) << len << " " << where;
                EXPECT_EQ(rd, -5000.5) << len << " " << where;
                f[size_t(where)] = 7777.25f;
                d[size_t(where)] = 7777.25;
                maxF[level](f.data(), len, &rf);
                maxD[level](d.data(), len, &rd);
                EXPECT_EQ(rf, 7777.25f) << len << " " << where;
                EXPECT_EQ(rd, 7777.25) << len << " " << where;
            }
        float untouchedF = 3.0f;
        double untouchedD = 3.0;
        const float oneF = 1.0f;
        const double oneD = 1.0;
        minF[level](&oneF, 0, &untouchedF);
        maxD[level](&oneD, 0, &untouchedD);
        EXPECT_EQ(untouchedF, 3.0f);
        EXPECT_EQ(untouchedD, 3.0);
    }
}

// Dot products of real and complex 16-bit vectors and sums of complex ones are exact: checked
// against 64-bit integer arithmetic on full-scale values (a product of two -32768 is 2^30 and a
// complex one reaches 2^31), over lengths that run past 32768.
TEST(G729WideKernels, ComplexProductsAndSumsAreExact) {
    using DotRc = void (*)(const int16_t*, const Complex16s*, int32_t, Complex64s*);
    using DotCc = void (*)(const Complex16s*, const Complex16s*, int32_t, Complex64s*);
    using SumC = Complex64f (*)(const Complex16s*, int32_t);
    using ScaleC = void (*)(double, double, int32_t, Complex32s*);
    const DotRc dotRc[kCpuLevels] = SIMD_LEVELS(kernDotProd_16s16sc64sc);
    const DotCc dotCc[kCpuLevels] = SIMD_LEVELS(kernDotProd_16sc64sc);
    const SumC sumC[kCpuLevels] = SIMD_LEVELS(kernSum_16sc64fc);
    const ScaleC scaleC[kCpuLevels] = SIMD_LEVELS(kernScale_64fc32sc_Sfs);
    std::mt19937 rng(102);
    for (int level = 1; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        // (1 + 2i)(3 + 4i) = -5 + 10i: no conjugation. 2 (3 + 4i) = 6 + 8i.
        const Complex16s a{1, 2}, b{3, 4};
        const int16_t two = 2;
        Complex64s r{};
        dotCc[level](&a, &b, 1, &r);
        EXPECT_EQ(r.re, -5);
        EXPECT_EQ(r.im, 10);
        dotRc[level](&two, &b, 1, &r);
        EXPECT_EQ(r.re, 6);
        EXPECT_EQ(r.im, 8);
        for (int32_t len : {1, 3, 4, 5, 31, 100, 70001}) {
            std::vector<Complex16s> x(static_cast<size_t>(len)), y(static_cast<size_t>(len));
            std::vector<int16_t> re(static_cast<size_t>(len));
            const bool loud = len == 70001 || len == 31;
            for (int32_t k = 0; k < len; ++k) {
                const size_t s = size_t(k);
                x[s] = loud ? Complex16s{-32768, -32768} : Complex16s{int16_t(rng()), int16_t(rng())};
                y[s] = loud ? Complex16s{int16_t(k % 2 ? -32768 : 32767), -32768} : Complex16s{int16_t(rng()), int16_t(rng())};
                re[s] = loud ? int16_t(-32768) : int16_t(rng());
            }
            int64_t cre = 0, cim = 0, rre = 0, rim = 0, sre = 0, sim = 0;
            for (size_t s = 0; s < size_t(len); ++s) {
                cre += int64_t(x[s].re) * y[s].re - int64_t(x[s].im) * y[s].im;
                cim += int64_t(x[s].re) * y[s].im + int64_t(x[s].im) * y[s].re;
                rre += int64_t(re[s]) * y[s].re;
                rim += int64_t(re[s]) * y[s].im;
                sre += x[s].re;
                sim += x[s].im;
            }
            dotCc[level](x.data(), y.data(), len, &r);
            EXPECT_EQ(r.re, cre) << len;
            EXPECT_EQ(r.im, cim) << len;
            dotRc[level](re.data(), y.data(), len, &r);
            EXPECT_EQ(r.re, rre) << len;
            EXPECT_EQ(r.im, rim) << len;
            const Complex64f sum = sumC[level](x.data(), len);
            EXPECT_EQ(sum.re, double(sre)) << len;
            EXPECT_EQ(sum.im, double(sim)) << len;
        }
        // Each part scaled as the real sums are: ties to the even neighbour, then clamped.
        const struct {
            double re, im;
            int32_t sf, wantRe, wantIm;
        } scaled[] = {{3, -3, 1, 2, -2},        {5, -5, 1, 2, -2},       {-1, 1, 1, 0, 0},
                      {1e12, -1e12, 0, INT32_MAX, INT32_MIN}, {1, -1, -31, INT32_MAX, INT32_MIN},
                      {7, 6, 2, 2, 2}};
        for (const auto& c : scaled) {
            Complex32s out{};
            scaleC[level](c.re, c.im, c.sf, &out);
            EXPECT_EQ(out.re, c.wantRe) << c.re << " sf " << c.sf;
            EXPECT_EQ(out.im, c.wantIm) << c.im << " sf " << c.sf;
        }
    }
}

// The float sums add blocks of 16 samples in four single-precision lanes (lane k the samples whose
// index is k modulo 4) and the rest in extended precision: 2^24 followed in its lane by three
// ones stays 2^24 in single precision, where a seventeenth sample of 1 outside the blocks adds
// exactly. The double sums keep even and odd samples in two lanes: 2^53, 1, 1, 1 sums to 2^53 + 2
// there, where one running sum would stay at 2^53. Integer-valued samples whose sums fit the
// lanes' precision sum exactly at any length.
TEST(G729WideKernels, FloatAndDoubleSumsAddTheirBlocksAndLanesInOrder) {
    using SumF = long double (*)(const float*, int32_t);
    using SumFc = void (*)(const Complex32f*, int32_t, Complex64f*);
    using SumD = double (*)(const double*, int32_t);
    using SumDc = void (*)(const Complex64f*, int32_t, Complex64f*);
    using Block = void (*)(const float*, int32_t, float*);
    const SumF sumF[kCpuLevels] = SIMD_LEVELS(kernSum_32f);
    const SumFc sumFc[kCpuLevels] = SIMD_LEVELS(kernSum_32fc);
    const SumD sumD[kCpuLevels] = SIMD_LEVELS(kernSum_64f);
    const SumDc sumDc[kCpuLevels] = SIMD_LEVELS(kernSum_64fc);
    const Block block[kCpuLevels] = SIMD_LEVELS(kernSumBlock_32f);
    const Block blockAligned[kCpuLevels] = SIMD_LEVELS(kernSumBlockAligned_32f);
    std::mt19937 rng(103);
    for (int level = 1; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        alignas(16) float f[20] = {};
        f[0] = 16777216.0f;
        f[4] = f[8] = f[12] = 1.0f;
        f[16] = 1.0f;
        EXPECT_EQ(sumF[level](f, 16), 16777216.0L);
        EXPECT_EQ(sumF[level](f, 17), 16777217.0L);
        EXPECT_EQ(sumF[level](f + 1, 16), 4.0L);  // an unaligned block whose ones share lane 3
        // The lane adds its samples one at a time: 2^24, then 1 and 1 in the next step, stays 2^24
        // (adding the two ones first would give 2^24 + 2).
        alignas(16) float g[32] = {};
        g[0] = 16777216.0f;
        g[16] = g[20] = 1.0f;
        EXPECT_EQ(sumF[level](g, 32), 16777216.0L);
        float partial[4] = {-1, -1, -1, -1};
        blockAligned[level](f, 16, partial);
        EXPECT_EQ(partial[0], 16777216.0f);
        EXPECT_EQ(partial[1] + partial[2] + partial[3], 0.0f);
        std::vector<Complex32f> c(17, Complex32f{0, 0});
        for (int k = 0; k < 17; ++k) c[size_t(k)] = {f[k], -f[k]};
        Complex64f cs{};
        sumFc[level](c.data(), 16, &cs);
        EXPECT_EQ(cs.re, 16777216.0);
        EXPECT_EQ(cs.im, -16777216.0);
        sumFc[level](c.data(), 17, &cs);
        EXPECT_EQ(cs.re, 16777217.0);
        const double d[4] = {9007199254740992.0, 1.0, 1.0, 1.0};
        EXPECT_EQ(sumD[level](d, 4), 9007199254740994.0);
        EXPECT_EQ(sumD[level](d, 3), 9007199254740992.0);  // the odd last sample joins lane 0
        const Complex64f dc[3] = {{9007199254740992.0, 1.0}, {1.0, 2.0}, {1.0, 3.0}};
        sumDc[level](dc, 3, &cs);
        EXPECT_EQ(cs.re, 9007199254740992.0);
        EXPECT_EQ(cs.im, 6.0);
        // Integer-valued samples: lane sums stay below 2^24 (single) and 2^53 (double), so every
        // sum is exact, past one block of 32768 samples too.
        for (int32_t len : {1, 15, 16, 17, 100, 32768, 32769, 70000}) {
            std::vector<float> x(size_t(len) + 1);
            std::vector<double> y(static_cast<size_t>(len));
            std::vector<Complex32f> z(static_cast<size_t>(len));
            int64_t exact = 0, exactIm = 0;
            for (int32_t k = 0; k < len; ++k) {
                const int v = int(rng() % 41) - 20, w = int(rng() % 41) - 20;
                x[size_t(k) + 1] = float(v);
                y[size_t(k)] = double(v) * 1e6;
                z[size_t(k)] = {float(v), float(w)};
                exact += v;
                exactIm += w;
            }
            EXPECT_EQ(sumF[level](x.data() + 1, len), (long double)exact) << len;
            EXPECT_EQ(sumD[level](y.data(), len), double(exact) * 1e6) << len;
            sumFc[level](z.data(), len, &cs);
            EXPECT_EQ(cs.re, double(exact)) << len;
            EXPECT_EQ(cs.im, double(exactIm)) << len;
            if (len % 16 == 0 && len <= 32768) {
                float p[4], q[4];
                block[level](x.data() + 1, len, p);
                std::vector<float> store(size_t(len) + 4);
                float* aligned = store.data();
                while (reinterpret_cast<uintptr_t>(aligned) % 16 != 0) ++aligned;
                std::copy(x.begin() + 1, x.end(), aligned);
                blockAligned[level](aligned, len, q);
                EXPECT_EQ(0, std::memcmp(p, q, sizeof p));
                EXPECT_EQ((long double)p[0] + p[1] + p[2] + p[3], (long double)exact);
            }
        }
    }
}
