// Case tables for the LPC analysis, the order-10 filters and the LSP/LSF conversions and
// quantiser, from the documented examples and stability rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <cstring>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/tables/tables.h"

using namespace g729;

// Filters the same 80 random samples once in a single call and once as 40 + 40. The states are
// compared byte for byte as well as the output, so the history kept between calls has to match,
// not just the samples.
TEST(G729Lpc, HighPassFilterSplitsFreelyAndSaturatesInsteadOfWrapping) {
    std::mt19937 rng(3);
    std::vector<int16_t> in(80);
    for (auto& s : in) s = int16_t(rng());
    HighPassFilterState_G729 a, b;
    spHighPassFilterInit_G729(kHpf140, &a);
    spHighPassFilterInit_G729(kHpf140, &b);
    std::vector<int16_t> one = in, two = in;
    spHighPassFilter_G729_16s_ISfs(one.data(), 80, 12, &a);
    spHighPassFilter_G729_16s_ISfs(two.data(), 40, 12, &b);
    spHighPassFilter_G729_16s_ISfs(two.data() + 40, 40, 12, &b);
    EXPECT_EQ(one, two);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    // An empty block and an unsupported scale must be refused before the state changes. b has not
    // been used since the last comparison, so it serves as the snapshot of a.
    EXPECT_EQ(spHighPassFilter_G729_16s_ISfs(one.data(), 0, 12, &a), kStsSizeErr);
    EXPECT_EQ(spHighPassFilter_G729_16s_ISfs(one.data(), 80, 14, &a), kStsScaleErr);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));

    // A full-scale step through the post-processing filter doubles and clamps, never wraps.
    HighPassFilterState_G729 post;
    spHighPassFilterInit_G729(kHpf100, &post);
    std::vector<int16_t> step(80, 32767);
    spHighPassFilter_G729_16s_ISfs(step.data(), 80, 13, &post);
    EXPECT_EQ(step[0], 32767);
    std::vector<int16_t> neg(80, -32768);
    // The filter has to be initialised again, because post still carries the history of the
    // positive step and neg[0] would depend on it.
    spHighPassFilterInit_G729(kHpf100, &post);
    spHighPassFilter_G729_16s_ISfs(neg.data(), 80, 13, &post);
    EXPECT_EQ(neg[0], -32768);
    std::vector<int16_t> zeros(80, 0);
    spHighPassFilterInit_G729(kHpf140, &post);
    spHighPassFilter_G729_16s_ISfs(zeros.data(), 80, 12, &post);
    EXPECT_EQ(zeros, std::vector<int16_t>(80, 0));
}

TEST(G729Lpc, AutocorrelationNormalisesAndRefusesOverflowWithoutWriting) {
    std::vector<int16_t> zeros(240, 0);
    int32_t r[13];
    int32_t norm = -1;
    // Silence is reported as if its energy were 1: 1 shifted left by the norm of 30 gives 1 << 30,
    // so r[0] is normalised even for zero input.
    ASSERT_EQ(spAutoCorr_NormE_16s32s(zeros.data(), 240, r, 11, &norm), 0);
    EXPECT_EQ(r[0], 1 << 30);
    EXPECT_EQ(norm, 30);
    for (int k = 1; k < 11; ++k) EXPECT_EQ(r[k], 0);

    std::vector<int16_t> loud(256, 2048);  // energy exactly 2^30
    int32_t untouched[11];
    // Sentinel values, here and in norm, show that a refused call writes none of the outputs
    // checked.
    for (auto& v : untouched) v = 12345;
    norm = 7;
    EXPECT_EQ(spAutoCorr_NormE_16s32s(loud.data(), 256, untouched, 11, &norm), kStsOverflow);
    EXPECT_EQ(untouched[0], 12345);
    EXPECT_EQ(norm, 7);
    // Dividing the samples by 4 turns 2048 into 512, so the energy falls to 256 * 2^18 = 2^26 and
    // the same call is accepted.
    spRShiftC_16s_I(2, loud.data(), 256);
    EXPECT_EQ(spAutoCorr_NormE_16s32s(loud.data(), 256, untouched, 11, &norm), 0);
    // Lags from len on are zero.
    int16_t tiny[3] = {100, 200, 300};
    // Six lags of a three-sample signal: from lag 3 on no two samples overlap, so those sums are
    // empty.
    int32_t rr[6];
    spAutoCorr_NormE_16s32s(tiny, 3, rr, 6, &norm);
    EXPECT_EQ(rr[3], 0);
    EXPECT_EQ(rr[5], 0);

    int16_t r16[4];
    // Silence differs in the 16-bit variant: it gives r16[0] = 0 with norm 0, not a normalised
    // energy of 1.
    ASSERT_EQ(spAutoCorr_NormE_NR_16s(zeros.data(), 240, r16, 4, &norm), 0);
    EXPECT_EQ(r16[0], 0);
    EXPECT_EQ(norm, 0);
    // The energy is 256 * 2^24 = 2^32, beyond 32 bits. This variant is expected to saturate to
    // 32767 with norm 0, where the 32-bit one refuses from 2^30.
    std::vector<int16_t> big(256, 4096);
    spAutoCorr_NormE_NR_16s(big.data(), 256, r16, 4, &norm);
    EXPECT_EQ(norm, 0);
    EXPECT_EQ(r16[0], 32767);
}

TEST(G729Lpc, LagWindowLevinsonAndInverseSquareRoot) {
    int32_t r[13];
    for (auto& v : r) v = 1 << 30;
    // Lag 0 is not windowed, so the caller passes r + 1; twelve lags are the most accepted and
    // thirteen are refused.
    EXPECT_EQ(spLagWindow_G729_32s_I(r + 1, 12), 0);
    EXPECT_EQ(spLagWindow_G729_32s_I(r, 13), kStsRangeErr);

    // An energy of 65535 leaves the upper 16 bits of r[0] zero. The recursion must report overflow
    // and leave the coefficients, reflection coefficients and energy at their sentinels.
    int32_t ac[11] = {65535, 1000};
    int16_t lpc[11], rc[2] = {11, 22}, energy = 33;
    for (auto& v : lpc) v = 44;
    EXPECT_EQ(spLevinsonDurbin_G729_32s16s(ac, lpc, rc, &energy), kStsOverflow);
    EXPECT_EQ(lpc[0], 44);
    EXPECT_EQ(rc[0], 11);
    EXPECT_EQ(energy, 33);
    EXPECT_EQ(spLevinsonDurbin_G729_32s16s(ac, lpc, nullptr, &energy), kStsNullPtrErr);

    // A white autocorrelation (lags 1.. zero) gives the trivial predictor.
    int32_t white[11] = {1 << 30};
    ASSERT_EQ(spLevinsonDurbin_G729_32s16s(white, lpc, rc, &energy), 0);
    EXPECT_EQ(lpc[0], 4096);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(lpc[k], 0);
    // A strongly correlated first lag gives a negative first reflection coefficient.
    int32_t corr[11] = {1 << 30, (1 << 30) / 2};
    ASSERT_EQ(spLevinsonDurbin_G729_32s16s(corr, lpc, rc, &energy), 0);
    // The ratio r[1] / r[0] is 0.5, so the first reflection coefficient is -0.5, or -16384 in Q15;
    // the tolerance of 2 allows for rounding.
    EXPECT_NEAR(rc[0], -16384, 2);

    // The results follow 2^30 / sqrt(in), slightly low at powers of four: 65536 has root 256, so
    // its result is that of 1 shifted right by 8. INT32_MAX gives 2^14.5, about 23170. Zero and
    // negative inputs return the ceiling 0x3FFFFFFF instead of failing.
    struct Inv {
        int32_t in, out;
    } inv[] = {{0, 0x3FFFFFFF}, {-9, 0x3FFFFFFF}, {1, 0x3FFF8000}, {65536, 0x3FFF80}, {1 << 30, 32767}, {INT32_MAX, 23170}};
    for (const auto& c : inv) {
        int32_t v = c.in;
        spInvSqrt_32s_I(&v, 1);
        EXPECT_EQ(v, c.out) << c.in;
    }
    int16_t a = 3, b = 5;
    int32_t dp, scale;
    spDotProdAutoScale_16s32s_Sfs(&a, &b, 1, &dp, &scale);
    EXPECT_EQ(dp, 15);
    EXPECT_EQ(scale, 0);
    std::vector<int16_t> m(2, 32767);
    // The exact sum, 2 * 32767^2 = 2147352578, would still fit in 32 bits, yet a scale of 1 is
    // expected: scaling starts before the limit of the type is reached.
    spDotProdAutoScale_16s32s_Sfs(m.data(), m.data(), 2, &dp, &scale);
    EXPECT_EQ(scale, 1);  // the second operand is halved first
}

TEST(G729Filters, SynthesisClampsWithMemoryAndWrapsWithout) {
    int16_t a[11] = {4096};
    int16_t x = 1000, y = 0;
    EXPECT_EQ(spSynthesisFilter_NR_16s_Sfs(a, &x, &y, 1, 12, nullptr), 0);
    EXPECT_EQ(y, 1000);
    int16_t mem[10] = {};
    int16_t loud = 16384;  // 2 * 16384 = 32768 after the shift
    // With a shift of 12 this is a gain of 2. The other coefficients are zero, so whatever mem
    // holds cannot affect the results below, and only the overflow handling differs between the
    // calls.
    a[0] = 8192;
    EXPECT_EQ(spSynthesisFilter_NR_16s_Sfs(a, &loud, &y, 1, 12, mem), kStsOverflow);
    EXPECT_EQ(y, 32767);
    EXPECT_EQ(spSynthesisFilter_NR_16s_Sfs(a, &loud, &y, 1, 12, nullptr), 0);
    EXPECT_EQ(y, -32768);
    int16_t inPlace = 16384;
    // This variant wraps and returns 0 even though it is given a memory, unlike the call above
    // that clamps and reports overflow.
    EXPECT_EQ(spSynthesisFilterLow_NR_16s_ISfs(a, &inPlace, 1, 12, mem), 0);
    EXPECT_EQ(inPlace, -32768);
    EXPECT_EQ(spSynthesisFilter_NR_16s_Sfs(a, &loud, &y, 1, 11, mem), kStsScaleErr);
    EXPECT_EQ(spSynthesisFilter_NR_16s_Sfs(a, &loud, &y, 1, 14, mem), kStsScaleErr);

    // With memory: y[0] = (a0 x - sum a[k] mem[10-k]) rounded.
    int16_t b[11] = {4096, -4096};
    // The newest output is stored last, so a[1] pairs with mem[9]: 100 - (-1.0 * 500) = 600.
    int16_t m2[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 500};
    int16_t in2 = 100, out2;
    spSynthesisFilter_NR_16s_Sfs(b, &in2, &out2, 1, 12, m2);
    EXPECT_EQ(out2, 600);
}

TEST(G729Filters, ResidualPreemphasisAndImpulseResponse) {
    std::vector<int16_t> buf(50);
    for (int i = 0; i < 50; ++i) buf[i] = int16_t(i * 613 - 9000);
    int16_t a[11] = {4096}, res[40];
    // The filter reads ten samples before its input, so the pointer starts at buf + 10. With a[0]
    // = 4096 (1.0) and no other taps the residual equals the input.
    spResidualFilter_G729_16s(buf.data() + 10, a, res);
    EXPECT_EQ(0, std::memcmp(res, buf.data() + 10, sizeof res));

    int16_t coeff[11] = {4096, -3000, 2000, 100, -1, 7, 8, 9, 10, 11, 12}, out[11], mem = 0;
    spPreemphasize_G729A_16s(22938, coeff, out, 11, &mem);
    EXPECT_EQ(out[0], 4096);
    for (int n = 1; n < 11; ++n) EXPECT_EQ(out[n], int16_t(coeff[n] - ((22938 * coeff[n - 1]) >> 15)));
    // The product -22938 >> 15 is -1, so out[5] = 7 - (-1) = 8; rounding towards zero would give
    // 7.
    EXPECT_EQ(out[5], 7 + 1);  // -1 times 0.7 rounds towards minus infinity
    // The memory keeps the last input coefficient, not the last output, so that a following call
    // can continue from it.
    EXPECT_EQ(mem, 12);
    mem = 5;
    EXPECT_EQ(spPreemphasize_G729A_16s(22938, coeff, out, 0, &mem), kStsSizeErr);
    EXPECT_EQ(mem, 5);

    int16_t h[40];
    int16_t ap[11] = {1234, 0};
    EXPECT_EQ(spImpulseResponse_G729A_16s_Sfs(ap, h, 1, 12), 0);
    EXPECT_EQ(h[0], 1234);
    EXPECT_EQ(spImpulseResponse_G729A_16s_Sfs(ap, h, 40, 14), kStsScaleErr);
}

// The LSP of an LSF is read from the 64-point cosine table with its slopes: over every LSF the
// decoders deliver (0..25681) it stays within 12 Q15 steps of the cosine (the straight segments
// stray furthest just above 0).
TEST(G729Lsp, LsfToLspFollowsTheCosineTable) {
    // Ten consecutive values per step of 10 cover each LSF in the range; the clamp only repeats
    // 25681 in the last vector.
    for (int32_t base = 0; base <= 25681; base += 10) {
        int16_t lsf[10], lsp[10];
        for (int i = 0; i < 10; ++i) lsf[i] = int16_t(std::min(base + i, 25681));
        ASSERT_EQ(spLSFToLSP_G729_16s(lsf, lsp), 0);
        for (int i = 0; i < 10; ++i) {
            // LSFs are radians in Q13 and LSPs are Q15, where cos(0) = 32768 does not fit and is
            // capped at 32767.
            const double exact = std::min(32767.0, std::cos(lsf[i] / 8192.0) * 32768.0);
            ASSERT_LE(std::fabs(lsp[i] - exact), 12.0) << lsf[i];
        }
    }
}

TEST(G729Lsp, ConversionsRoundTripAndHonourTheirLimits) {
    int16_t lsf[10], lsp[10], back[10];
    spLSFToLSP_G729_16s(kLsfReset, lsp);
    spLSPToLSF_G729_16s(lsp, back);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(back[i], kLsfReset[i], 8) << i;

    int16_t edge[10] = {0, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 25681};
    spLSFToLSP_G729_16s(edge, lsp);
    EXPECT_EQ(lsp[0], 32767);
    EXPECT_EQ(lsp[9], -32764);
    // One negative entry fails the call, and the output at that position must stay unwritten.
    edge[3] = -1;
    for (auto& v : back) v = 7;
    EXPECT_EQ(spLSFToLSP_G729_16s(edge, back), kStsNegLsfErr);
    EXPECT_EQ(back[3], 7);
    int16_t top[10] = {32767, 32000, 30000, 20000, 10000, 0, -10000, -20000, -30000, -32000};
    spLSPToLSF_G729_16s(top, lsf);
    EXPECT_EQ(lsf[0], 0);

    // The interpolated LSP is the sum of the two halves, each rounded towards minus infinity:
    // -3 and -3 give -4, and two full-scale values stay inside 16 bits.
    const int16_t first[5] = {-3, 3, -3, -32768, 32767}, second[5] = {-3, 5, 4, -32767, 32767};
    // Halving before adding loses the low bits: 3 and 5 give 1 + 2 = 3, not 4, and 32767 twice
    // gives 16383 + 16383 = 32766.
    const int16_t mean[5] = {-4, 3, 0, -32768, 32766};
    int16_t avg[5];
    EXPECT_EQ(spInterpolate_G729_16s(first, second, avg, 5), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(avg[i], mean[i]) << i;
    EXPECT_EQ(spInterpolate_G729_16s(first, first, avg, 0), kStsSizeErr);

    // LPC -> LSP -> LPC keeps the filter; a degenerate filter returns the previous LSPs.
    int16_t lpcIn[11];
    spLSPToLPC_G729_16s(kLspReset, lpcIn);
    EXPECT_EQ(lpcIn[0], 4096);
    int16_t lspA[10], lspFull[10];
    spLPCToLSP_G729A_16s(lpcIn, kLspReset, lspA);
    spLPCToLSP_G729_16s(lpcIn, kLspReset, lspFull);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(lspA[i], kLspReset[i], 60) << i;
        EXPECT_NEAR(lspFull[i], kLspReset[i], 60) << i;
    }
    int16_t flat[11] = {4096, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
    // Rising values cannot be mistaken for computed LSPs, which fall from first to last, so a
    // match proves the fallback was taken.
    int16_t prev[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, got[10];
    spLPCToLSP_G729A_16s(flat, prev, got);
    EXPECT_EQ(0, std::memcmp(prev, got, sizeof got));
}

TEST(G729Lsp, DecoderStabilityWarningsAndModeChecks) {
    int16_t mem[40], lsf[10];
    // The first index selects one of two predictors, so 2 is out of range. The memory holds
    // distinct values, so even a partial shift by the rejected calls would show.
    int16_t idx[4] = {2, 0, 0, 0};
    for (int i = 0; i < 40; ++i) mem[i] = int16_t(i);
    int16_t before[40];
    std::memcpy(before, mem, sizeof mem);
    EXPECT_EQ(spLSFDecode_G729_16s(idx, mem, lsf), kStsBadArgErr);
    EXPECT_EQ(spLSFDecodeErased_G729_16s(-1, mem, kLsfReset), kStsBadArgErr);
    EXPECT_EQ(0, std::memcmp(before, mem, sizeof mem));

    struct Case {
        int16_t low, high;
        SpStatus status;
    } cases[] = {{-30000, 0, kStsLsfLow}, {0, 30000, kStsLsfHigh}, {-30000, 30000, kStsLsfBoth}};
    for (const auto& c : cases) {
        // The memory is four rows of ten past residuals. Extreme first and last entries in each
        // row drag the predicted LSF past its lower limit of 40, its upper limit of 25681, or
        // both. Each case needs a new memory because decoding advances it.
        int16_t m[40] = {};
        for (int k = 0; k < 4; ++k) {
            m[10 * k] = c.low;
            m[10 * k + 9] = c.high;
        }
        int16_t id[4] = {0, 5, 3, 7};
        EXPECT_EQ(spLSFDecode_G729_16s(id, m, lsf), c.status);
        if (c.status != kStsLsfHigh) EXPECT_EQ(lsf[0], 40);
        if (c.status != kStsLsfLow) EXPECT_EQ(lsf[9], 25681);
        // Neighbours stay at least 321 apart. The gap up to lsf[9] is not checked here; that entry
        // can sit at the ceiling.
        for (int j = 0; j < 8; ++j) EXPECT_GE(lsf[j + 1] - lsf[j], 321);
    }
    int16_t gap[10] = {1000, 1004, 5000, 9000, 13000, 15000, 17000, 19000, 21000, 23000};
    kernLSFExpand_G729_16s(gap, 10, 1, 2);
    // The first pair is 4 apart and is spread to 10: (10 - 4) / 2 = 3 is taken from the lower and
    // added to the upper, keeping the midpoint at 1002.
    EXPECT_EQ(gap[0], 997);
    EXPECT_EQ(gap[1], 1007);
}

// Quantises 50 jittered frames and decodes each from its indices alone. Both sides predict from
// their own memory, so one differing bit would carry into later frames; memories and LSPs are
// therefore compared exactly after each frame.
TEST(G729Lsp, QuantiserMemoryFollowsTheDecoderFedTheSameIndices) {
    std::mt19937 rng(11);
    int16_t encMem[40], decMem[40];
    for (int k = 0; k < 4; ++k) {
        std::memcpy(encMem + 10 * k, kLsfReset, sizeof kLsfReset);
        std::memcpy(decMem + 10 * k, kLsfReset, sizeof kLsfReset);
    }
    for (int frame = 0; frame < 50; ++frame) {
        int16_t lsf[10], lsp[10];
        for (int i = 0; i < 10; ++i) lsf[i] = int16_t(kLsfReset[i] + int(rng() % 1200) - 600);
        spLSFToLSP_G729_16s(lsf, lsp);
        int16_t lspQ[10], words[2];
        ASSERT_EQ(spLSPQuant_G729_16s(lsp, encMem, lspQ, words), 0);
        ASSERT_LT(uint16_t(words[0]), 256);
        ASSERT_LT(uint16_t(words[1]), 1024);
        // Unpacks the words as 1 + 7 and 5 + 5 bits: words[0] = 200 gives predictor 1 and index
        // 72, words[1] = 100 gives 3 and 4.
        int16_t idx[4] = {int16_t(words[0] >> 7), int16_t(words[0] & 127), int16_t(words[1] >> 5), int16_t(words[1] & 31)};
        int16_t lsfq[10], lspD[10];
        spLSFDecode_G729_16s(idx, decMem, lsfq);
        spLSFToLSP_G729_16s(lsfq, lspD);
        ASSERT_EQ(0, std::memcmp(encMem, decMem, sizeof encMem)) << "frame " << frame;
        ASSERT_EQ(0, std::memcmp(lspQ, lspD, sizeof lspQ)) << "frame " << frame;
        // LSFs rise, and the cosine falls over their range, so stable LSPs must strictly decrease.
        for (int j = 0; j < 9; ++j) ASSERT_GT(lspQ[j], lspQ[j + 1]);
    }
}
