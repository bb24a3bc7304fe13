// Case tables for the vector primitives: status order, rounding, saturation and wrap-around,
// taken from the documented edge cases. Every family is called through its dispatch entry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "g729/core/dispatch.h"

using namespace g729;

// Most calls here pass more than one bad argument, so the returned status shows which check runs
// first: null pointers, then length, then shift count.
TEST(G729Vector, StatusOrderNullBeforeLengthAndNothingWrittenOnFailure) {
    int16_t v[4] = {1, 2, 3, 4};
    const int16_t before[4] = {1, 2, 3, 4};
    EXPECT_EQ(spZero_16s(nullptr, -1), kStsNullPtrErr);
    EXPECT_EQ(spZero_16s(v, 0), kStsSizeErr);
    EXPECT_EQ(spAdd_16s(v, nullptr, v, 0), kStsNullPtrErr);
    EXPECT_EQ(spSub_16s_I(v, v, -3), kStsSizeErr);
    EXPECT_EQ(spRShiftC_16s_I(-1, nullptr, 0), kStsNullPtrErr);
    EXPECT_EQ(spRShiftC_16s_I(-1, v, 0), kStsSizeErr);
    EXPECT_EQ(spRShiftC_16s_I(-1, v, 4), kStsShiftErr);
    EXPECT_EQ(spLShiftC_16s_I(-2, v, 4), kStsShiftErr);
    int32_t dp = 77;
    EXPECT_EQ(spDotProd_16s32s_Sfs(v, nullptr, 0, &dp, 0), kStsNullPtrErr);
    EXPECT_EQ(spDotProd_16s32s_Sfs(v, v, 0, &dp, 0), kStsSizeErr);
    EXPECT_EQ(dp, 77);
    // Products test the length before the scale; interpolations the scale before the length.
    EXPECT_EQ(spMul_NR_16s_Sfs(v, v, v, 0, -1), kStsSizeErr);
    EXPECT_EQ(spMul_NR_16s_Sfs(v, v, v, 4, -1), kStsScaleErr);
    EXPECT_EQ(spInterpolateC_NR_G729_16s_Sfs(v, 1, v, 1, v, 0, -1), kStsScaleErr);
    EXPECT_EQ(spInterpolateC_G729_16s_Sfs(v, 1, v, 1, v, 0, 0), kStsSizeErr);
    // v is also the destination of most calls above, so an element written before the arguments
    // were checked would show up here.
    EXPECT_EQ(0, std::memcmp(v, before, sizeof v));
}

TEST(G729Vector, SaturatingAddSubtractAndAbs) {
    struct Case {
        int16_t a, b;
        // Results clamp to the 16-bit range: for a = 32767, b = -32768 the difference is -65535
        // and becomes -32768, while -1 - (-32768) = 32767 just fits.
        int16_t add, sub;  // sub = b - a
    } cases[] = {{1, 5, 6, 4}, {32767, -32768, -1, -32768}, {32767, 1, 32767, -32766}, {-32768, -1, -32768, 32767}};
    for (const auto& c : cases) {
        int16_t r;
        spAdd_16s(&c.a, &c.b, &r, 1);
        EXPECT_EQ(r, c.add);
        spSub_16s(&c.a, &c.b, &r, 1);
        EXPECT_EQ(r, c.sub);
    }
    int16_t v[2] = {32767, 0};
    EXPECT_EQ(spAddC_16s_I(0, v, 2), 0);
    EXPECT_EQ(spAddC_16s_I(1, v, 2), 0);
    EXPECT_EQ(v[0], 32767);
    EXPECT_EQ(v[1], 1);
    // The magnitude of -32768 is 32768, which 16 bits cannot hold, so it becomes 32767. The 32-bit
    // maximum below treats INT32_MIN the same way.
    int16_t a[4] = {-32768, -1, 0, 32767};
    spAbs_16s_I(a, 4);
    EXPECT_EQ(std::vector<int16_t>(a, a + 4), (std::vector<int16_t>{32767, 1, 0, 32767}));
    int32_t big[2] = {5, INT32_MIN}, m = 0;
    spMaxAbs_32s_ref(big, 2, &m);
    EXPECT_EQ(m, INT32_MAX);
}

TEST(G729Vector, AddWithScaleRoundsHalfToEven) {
    // The sum is divided by 2^sf, and a negative sf multiplies. Clamping comes last: 32767 + 32767
    // = 65534 halves to 32767, where a sum clamped first would give 16384. Ties show at sf 2: 6/4
    // = 1.5 gives 2, 10/4 = 2.5 gives 2 and 14/4 = 3.5 gives 4.
    struct Case {
        int16_t src, dst;
        int32_t sf;
        int16_t out;
    } cases[] = {
        {1, 2, 1, 2},   {-1, -2, 1, -2}, {2, 3, 1, 2},       {-2, -3, 1, -2},    {32767, 32767, 1, 32767},
        {-32768, -32768, 1, -32768},     {3, 4, 17, 0},       {10000, 10000, -1, 32767}, {1, 0, -16, 32767},
        {0, 0, -16, 0}, {-1, 0, -16, -32768}, {6, 0, 2, 2},   {10, 0, 2, 2},      {14, 0, 2, 4},
    };
    for (const auto& c : cases) {
        int16_t d = c.dst;
        EXPECT_EQ(spAdd_16s_ISfs(&c.src, &d, 1, c.sf), 0);
        EXPECT_EQ(d, c.out) << c.src << "+" << c.dst << " sf " << c.sf;
    }
}

TEST(G729Vector, MoveHandlesOverlapInBothDirections) {
    std::vector<int16_t> v(101);
    for (int i = 0; i < 101; ++i) v[i] = int16_t(i);
    // The destination lies one element above the source, so a plain ascending copy would spread
    // v[0] over the whole vector. The move back below has the opposite overlap, which a descending
    // copy would spoil.
    spMove_16s(v.data(), v.data() + 1, 100);
    for (int i = 1; i <= 100; ++i) ASSERT_EQ(v[i], i - 1);
    spMove_16s(v.data() + 1, v.data(), 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(v[i], i);
}

TEST(G729Vector, DotProductAndSumScaling) {
    // Sixteen products of 2^30 sum to 2^34. At sf 3 that is 2^31, one more than INT32_MAX, so it
    // still saturates; sf 4 gives 2^30.
    std::vector<int16_t> m(16, -32768);
    struct Case {
        int32_t sf, out;
    } dots[] = {{0, INT32_MAX}, {3, INT32_MAX}, {4, 1073741824}};
    for (const auto& c : dots) {
        int32_t r;
        spDotProd_16s32s_Sfs(m.data(), m.data(), 16, &r, c.sf);
        EXPECT_EQ(r, c.out) << c.sf;
    }
    // S = 3, 5, -3, -1 at sf 1: ties go to the even neighbour.
    struct Tie {
        int16_t a, b;
        int32_t out;
    } ties[] = {{3, 1, 2}, {5, 1, 2}, {-3, 1, -2}, {-1, 1, 0}};
    for (const auto& t : ties) {
        int32_t r;
        spDotProd_16s32s_Sfs(&t.a, &t.b, 1, &r, 1);
        EXPECT_EQ(r, t.out);
    }
    int16_t one = 1, big = 30000, minus = -1;
    int32_t r31, r40, s40;
    // Scales of 31 and more must still divide rather than wrap the shift count: 900000000 / 2^31
    // is about 0.42, so both results round to 0.
    spDotProd_16s32s_Sfs(&big, &big, 1, &r31, 31);
    spDotProd_16s32s_Sfs(&big, &big, 1, &r40, 40);
    EXPECT_EQ(r31, r40);
    std::vector<int16_t> ones(1 << 10, 32767);
    spSum_16s32s_Sfs(ones.data(), int32_t(ones.size()), &s40, 40);
    EXPECT_EQ(s40, 0);
    int32_t r;
    // Scaling by 2^31 separates the two limits: -2^31 is exactly INT32_MIN, but +2^31 is one too
    // large and clamps to INT32_MAX.
    spDotProd_16s32s_Sfs(&minus, &one, 1, &r, -31);
    EXPECT_EQ(r, INT32_MIN);
    spDotProd_16s32s_Sfs(&one, &one, 1, &r, -31);
    EXPECT_EQ(r, INT32_MAX);
    // S is 2147516413, just above INT32_MAX, so the running sum needs more than 32 bits: it clamps
    // at sf 0 but must still be exact at sf 1 and 2.
    std::vector<int16_t> many(65539, 32767);
    int64_t S = 65539LL * 32767;
    spSum_16s32s_Sfs(many.data(), int32_t(many.size()), &r, 0);
    EXPECT_EQ(r, INT32_MAX);
    spSum_16s32s_Sfs(many.data(), int32_t(many.size()), &r, 1);
    EXPECT_EQ(r, int32_t((S - 1) / 2));  // S / 2 ends in one half and goes to the even neighbour
    spSum_16s32s_Sfs(many.data(), int32_t(many.size()), &r, 2);
    // Adding 1 plus the quotient's lowest bit before the shift rounds half to even: a remainder of
    // 2 carries only when the quotient is odd. Here the remainder is 1, so the result is
    // 536879103.
    EXPECT_EQ(r, int32_t((S + 1 + ((S >> 2) & 1)) >> 2));
}

TEST(G729Vector, ShiftsSignFillBeyondTheWidthAndLeftShiftsWrap) {
    int16_t v[3] = {-5, 5, 32767};
    spRShiftC_16s_I(20, v, 3);
    EXPECT_EQ(v[0], -1);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
    int16_t w[2] = {32767, 16384}, out[2];
    // Left shifts keep the low 16 bits and do not saturate: 32767 becomes 65534, read as -2, and
    // 16384 becomes 32768, read as -32768.
    spLShiftC_16s(w, 1, out, 2);
    EXPECT_EQ(out[0], -2);
    EXPECT_EQ(out[1], -32768);
    spLShiftC_16s_I(16, w, 2);
    EXPECT_EQ(w[0], 0);
    int32_t x[2] = {-7, INT32_MIN};
    spRShiftC_32s_I_ref(40, x, 2);
    EXPECT_EQ(x[0], -1);
    EXPECT_EQ(x[1], -1);
}

// The NR forms round a half upwards, not to even: 0.5 gives 1, -0.5 gives 0 and -1.5 gives -1.
// Swapping in the rounding of the ISfs forms would break these cases.
TEST(G729Vector, RoundedProductsAndInterpolations) {
    struct Case {
        int16_t a, b;
        int32_t sf;
        int16_t out;
    } cases[] = {{1, 16384, 15, 1},    {-1, 16384, 15, 0},      {3, 16384, 15, 2},     {-3, 16384, 15, -1},
                 {-32768, -32768, 15, 32767}, {-32768, 32767, 15, -32767}, {300, 300, 0, 32767}, {-32768, 1, 0, -32768}};
    for (const auto& c : cases) {
        int16_t r;
        spMul_NR_16s_Sfs(&c.a, &c.b, &r, 1, c.sf);
        EXPECT_EQ(r, c.out) << c.a << "*" << c.b;
        spMulC_NR_16s_Sfs(&c.a, c.b, &r, 1, c.sf);
        EXPECT_EQ(r, c.out);
    }
    int16_t one = 1, r;
    // The plain form scales each product before adding, so 1/2 + 1/2 truncates to 0 + 0. The NR
    // form adds first and rounds once, giving 1.
    spInterpolateC_G729_16s_Sfs(&one, 1, &one, 1, &r, 1, 1);
    EXPECT_EQ(r, 0);
    spInterpolateC_NR_G729_16s_Sfs(&one, 1, &one, 1, &r, 1, 1);
    EXPECT_EQ(r, 1);
    int16_t m = -32768;
    // The two products of 2^30 add up to 2^31, so a sum wrapped to 32 bits would turn negative and
    // end at -32768.
    spInterpolateC_NR_G729_16s_Sfs(&m, -32768, &m, -32768, &r, 1, 14);
    EXPECT_EQ(r, 32767);
    // spMulC_16s_ISfs: ties to even and the saturation by sign.
    struct Mc {
        int16_t val, x;
        int32_t sf;
        int16_t out;
    } mc[] = {{3, 1, 1, 2}, {3, -1, 1, -2}, {5, 1, 1, 2}, {0, 123, 5, 0}, {7, 9, 31, 0}, {2, -3, -16, -32768},
              {1, 1234, 0, 1234}};
    for (const auto& c : mc) {
        int16_t x = c.x;
        spMulC_16s_ISfs_ref(c.val, &x, 1, c.sf);
        EXPECT_EQ(x, c.out) << c.val << "*" << c.x << " sf " << c.sf;
    }
}

TEST(G729Vector, LogarithmPowerAndDotProductKernels) {
    // e is the whole part of log2(x) and f its fraction times 32768; zero and negative inputs give
    // 0, 0, as does 1. The fractions pin the kernel's own approximation: for 3 the exact value is
    // about 19168.05 but 19167 is expected, so a more accurate logarithm would not pass.
    struct Log {
        int32_t x;
        int16_t e, f;
    } logs[] = {{0, 0, 0},     {-5, 0, 0},         {INT32_MIN, 0, 0},    {1, 0, 0},       {2, 1, 0},
                {3, 1, 19167}, {1000, 9, 31644},   {65535, 15, 32766},   {65536, 16, 0},  {1 << 30, 30, 0},
                {INT32_MAX, 30, 32766}};
    for (const auto& c : logs) {
        int16_t e, f;
        kernLog2_32s16s(c.x, &e, &f);
        EXPECT_EQ(e, c.e) << c.x;
        EXPECT_EQ(f, c.f) << c.x;
    }
    // The result is 2^(e + f/32768), again as the kernel approximates it: 14, 32767 is about
    // 32767.3 exactly, yet 32766 is expected.
    struct Pow {
        int16_t e, f;
        int32_t out;
    } pows[] = {{14, 0, 16384}, {14, 1, 16384}, {14, 16384, 23170}, {14, 32767, 32766},
                {0, 0, 1},      {30, 0, 1073741824}, {30, 32767, 2147373248}};
    for (const auto& c : pows) EXPECT_EQ(kernPow2_16s32s_ref(c.e, c.f), c.out) << c.e << "," << c.f;

    std::vector<int16_t> k(40, 1000), full(40, 32767), mins(2, -32768);
    int32_t s;
    kernDotProd_16s32s_ref(k.data(), k.data(), 40, &s);
    EXPECT_EQ(s, 40000000);
    kernDotProd_16s32s_ref(full.data(), full.data(), 40, &s);
    EXPECT_EQ(s, -2621400);  // the exact sum wraps modulo 2^32
    kernDotProd_16s32s_ref(mins.data(), mins.data(), 2, &s);
    EXPECT_EQ(s, INT32_MIN);
    // An empty vector writes 0 instead of leaving the earlier sum in place.
    kernDotProd_16s32s_ref(k.data(), k.data(), 0, &s);
    EXPECT_EQ(s, 0);
    std::vector<int16_t> loud(40, -32768), mid(40, 7000);
    // Unlike the dot-product kernel, the energy saturates and reports it. The loud sum is 40 *
    // 2^30, still too large after division by 4, while 40 * 7000 * 7000 = 1960000000 just fits.
    EXPECT_EQ(kernEnergy_16s32s_ref(loud.data(), 40, 0, &s), kStsOverflow);
    EXPECT_EQ(s, INT32_MAX);
    EXPECT_EQ(kernEnergy_16s32s_ref(loud.data(), 40, 2, &s), kStsOverflow);
    EXPECT_EQ(kernEnergy_16s32s_ref(mid.data(), 40, 0, &s), kStsNoErr);
    EXPECT_EQ(s, 40 * 7000 * 7000);
    int32_t a[2] = {1 << 30, 65536}, b[2] = {1 << 30, 65536};
    int16_t r[2];
    // The output is the low 16 bits of the product shifted right by 31, without saturation: 2^32
    // gives 2, and 2^60 gives 2^29, whose low 16 bits are 0.
    kernMpy32_32s16s(a, b, r, 2);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 2);
}

// The new front entry is 4096 below the four equal old ones but not below -14336: 0 gives -4096,
// and -14336 stays where it is. The older entries move back unclamped, so the last case keeps
// three values of -32768.
TEST(G729Vector, ErasedFrameGainMemoryUpdate) {
    struct Case {
        int16_t in[4], out[4];
    } cases[] = {{{-14336, -14336, -14336, -14336}, {-14336, -14336, -14336, -14336}},
                 {{0, 0, 0, 0}, {-4096, 0, 0, 0}},
                 {{-32768, -32768, -32768, -32768}, {-14336, -32768, -32768, -32768}}};
    // Each case is copied because the kernel updates the memory in place.
    for (auto c : cases) {
        kernGainUpdateErasure_G729_16s_ref(c.in);
        EXPECT_EQ(0, std::memcmp(c.in, c.out, sizeof c.in));
    }
}
