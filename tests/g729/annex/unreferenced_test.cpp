// The kernels that no primitive calls, on their hand-worked cases: the normalised
// autocorrelation against the library's primitive, the 4- and 16-tap interpolation subfilter,
// the fixed-length doubled correlations, and the eight-candidate pulse-pair kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fixtures.h"
#include "g729/annex/annex.h"
#include "tests/g729/machine_level.h"

using namespace g729;

// The normalised autocorrelation on its worked values, at every level this machine runs: the
// energy's two wrapping lanes are tested after each block of 16 samples and as their total, so
// 32 samples of -32768 (an energy of 2^35, which wraps to 0) pass as silence; a block whose lane
// exceeds 2^30 is reported even where the wrapped total would pass; a total of -1 normalises by 31.
TEST(G729UnreferencedKernels, NormalisedAutocorrelation) {
    using Auto = int32_t (*)(const int16_t*, int32_t, int32_t*, int32_t, int32_t*);
    const Auto autos[] = {kernAutoCorrNormEMMX_16s32s_ref, kernAutoCorrNormEMMX_16s32s_sse2,
                          kernAutoCorrNormEMMX_16s32s_sse3, kernAutoCorrNormEMMX_16s32s_ssse3,
                          kernAutoCorrNormEMMX_16s32s_sse41, kernAutoCorrNormEMMX_16s32s_avx};
    // Block 1 puts five squares of 2^28 in lane 0 (above 2^30), block 2 eight more: the wrapped
    // total reads as negative and would pass the final test.
    std::vector<int16_t> caught(32, 0);
    for (int j : {0, 1, 4, 5, 8}) caught[size_t(j)] = 16384;
    for (int j : {0, 1, 4, 5, 8, 9, 12, 13}) caught[size_t(16 + j)] = 16384;
    // Block 1 leaves lane 0 at exactly 2^30 (not above it), block 2 adds 2^31: the lane and the
    // total read as -2^30, so the energy passes, d = 2E + 1 = -2^31 + 1 and 30 doublings bring it
    // to 2^30.
    std::vector<int16_t> boundary(32, 0);
    for (int j : {0, 1, 4, 5}) boundary[size_t(j)] = 16384;
    for (int j : {0, 1, 4, 5, 8, 9, 12, 13}) boundary[size_t(16 + j)] = 16384;
    // Squares 3 x 2^30 + (2^30 - 1): a total of 2^32 - 1, read as -1.
    const std::vector<int16_t> minusOne = {-32768, -32768, -32768, 32767, 255, 22, 5};
    const struct Case {
        std::vector<int16_t> x;
        int32_t count, status, scale, dst0;
    } cases[] = {
        {std::vector<int16_t>(240, 0), 11, kStsNoErr, 30, 1 << 30},
        {{16384, 0, 16384, 0, 16384, 0, 16384, 0}, 3, kStsOverflow, -5, 0x33333333},  // exactly 2^30
        {std::vector<int16_t>(32, -32768), 3, kStsNoErr, 30, 1 << 30},
        {caught, 3, kStsOverflow, -5, 0x33333333},
        {boundary, 3, kStsNoErr, 30, 1 << 30},
        {minusOne, 4, kStsNoErr, 31, INT32_MIN},
    };
    for (int level = 0; level <= g729test::MachineLevel() && level < 6; ++level)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "level " << level << " case of " << c.x.size() << " samples");
            int32_t dst[12], scale = -5;
            std::memset(dst, 0x33, sizeof dst);
            EXPECT_EQ(autos[level](c.x.data(), int32_t(c.x.size()), dst, c.count, &scale), c.status);
            EXPECT_EQ(scale, c.scale);
            EXPECT_EQ(dst[0], c.dst0);
            for (int k = 1; k < 12; ++k) EXPECT_EQ(dst[k], k < c.count && c.status == 0 ? 0 : 0x33333333) << k;
        }
    // Below 2^30 it agrees with the autocorrelation primitive, on speech windows.
    const auto pcm = annex_test::SpeechFixture();
    ASSERT_GT(pcm.size(), 4000u);
    for (size_t start = 0; start + 240 <= pcm.size(); start += 480) {
        std::vector<int16_t> w(pcm.begin() + long(start), pcm.begin() + long(start) + 240);
        for (auto& v : w) v = int16_t(v >> 3);
        int32_t a[11], b[11], sa = 0, sb = 0;
        const SpStatus stRef = spAutoCorr_NormE_16s32s_ref(w.data(), 240, a, 11, &sa);
        const int32_t stKern = kernAutoCorrNormEMMX_16s32s_ref(w.data(), 240, b, 11, &sb);
        ASSERT_EQ(stKern, stRef);
        if (stRef == 0) {
            EXPECT_EQ(sa, sb);
            EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << start;
        }
    }
}

TEST(G729UnreferencedKernels, InterpolationSubfilter) {
    const int16_t taps4[4] = {32767, 32767, 0, 0};
    std::vector<int16_t> src(60, 32767);
    int16_t out[41];
    kernInterpolFilter4or16MMX_16s_ref(taps4, src.data(), 4, out, 41);
    for (int n = 0; n < 40; ++n) EXPECT_EQ(out[n], 32767) << n;
    EXPECT_EQ(out[40], -4);
    // Any tap count other than 4 filters with sixteen taps, wrapping every output.
    int16_t taps16[16];
    for (int j = 0; j < 16; ++j) taps16[j] = int16_t(1000 * (j - 8));
    std::mt19937 rng(4);
    for (auto& v : src) v = int16_t(rng());
    int16_t a[20], b[20];
    kernInterpolFilter4or16MMX_16s_ref(taps16, src.data(), 8, a, 20);
    kernInterpolFilter4or16MMX_16s_ref(taps16, src.data(), 16, b, 20);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    for (int n = 0; n < 20; ++n) {
        uint32_t acc = 0x4000;
        for (int j = 0; j < 16; ++j) acc += uint32_t(int32_t(taps16[j]) * src[size_t(n + j)]);
        EXPECT_EQ(a[n], int16_t(uint16_t(uint32_t(int32_t(acc) >> 15))));
    }
}

TEST(G729UnreferencedKernels, FixedLengthCorrelations) {
    alignas(16) int16_t a[160];
    std::vector<int16_t> s(200);
    for (int j = 0; j < 160; ++j) a[j] = int16_t(j * 13 - 900);
    for (size_t j = 0; j < s.size(); ++j) s[j] = int16_t(int(j % 17) * 50 - 400);
    int32_t dst[8];
    std::memset(dst, 0x44, sizeof dst);
    kernCrossCorr80_16s32s_ref(a, s.data(), dst, 5);  // count 5 writes four outputs
    EXPECT_EQ(dst[4], 0x44444444);
    for (int n = 0; n < 4; ++n) {
        uint32_t c = 0;
        for (int j = 0; j < 80; ++j) c += uint32_t(int32_t(a[j]) * s[size_t(n + j)]);
        EXPECT_EQ(dst[n], int32_t(c << 1));
    }
    kernCrossCorr160_16s32s_ref(a, s.data(), dst, 2);
    uint32_t c = 0;
    for (int j = 0; j < 160; ++j) c += uint32_t(int32_t(a[j]) * s[size_t(1 + j)]);
    EXPECT_EQ(dst[1], int32_t(c << 1));
}

TEST(G729UnreferencedKernels, EightCandidatePairKernels) {
    int16_t dn[40];
    int32_t rrFirst[8], rrSecond[8], rrCross[64];
    for (auto& v : dn) v = 0;
    for (int i = 0; i < 8; ++i) rrFirst[i] = rrSecond[i] = 4000;
    for (auto& v : rrCross) v = 100;
    // Entry best (0, 32767): the first pair with a positive square wins.
    dn[1 + 5 * 2] = 2000;
    int16_t posS = -1, posF = -1, sq = 0, alp = 32767;
    EXPECT_EQ(kernPulsePairSearchWide_G729D_16s_ref(dn, rrFirst, rrCross, rrSecond, 1, 3, &posS, &posF, &sq, &alp), 1);
    EXPECT_EQ(posF, 11);
    EXPECT_EQ(posS, 3);
    EXPECT_EQ(alp, (2 * 100 + 4000 + 4000) >> 4);
    // Nothing beats it again: 0, nothing written.
    int16_t keepS = posS, keepF = posF;
    EXPECT_EQ(kernPulsePairSearchWide_G729D_16s_ref(dn, rrFirst, rrCross, rrSecond, 1, 3, &posS, &posF, &sq, &alp), 0);
    EXPECT_EQ(posS, keepS);
    EXPECT_EQ(posF, keepF);
    // E form with every dn zero and positive energies: the first pair, its energy written back.
    int16_t zero[40] = {}, rrA[8], rrB[8], rrAB[64];
    for (int i = 0; i < 8; ++i) rrA[i] = rrB[i] = 200;
    for (auto& v : rrAB) v = 7;
    const int16_t ipos[2] = {2, 3}, ps0 = 0;
    int16_t alpE = 50, pa = -1, pb = -1;
    kernPulsePairSearchWide_G729E_16s_ref(ipos, &ps0, &alpE, &pa, &pb, zero, rrA, rrB, rrAB);
    EXPECT_EQ(pa, 2);
    EXPECT_EQ(pb, 3);
    EXPECT_EQ(alpE, 50 + 200 + 200 + 7);
}
