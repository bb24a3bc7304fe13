// The primitives of the full-rate and multi-rate coders on the cases their contracts single
// out: rounding and overflow rules, window limits, tie rules and switch-off conditions.
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "g729/core/fixed.h"
#include "tests/g729/multirate/multirate_harness.h"

namespace g729mr {
namespace {

// The interpolation filters the full-rate pitch search and the full postfilter run on are the
// Recommendation's published tables, read from the published table file itself.
TEST(MultiRatePrimitives, InterpolationTablesAreThePublishedOnes) {
    std::ifstream in(std::string(VYR_SOURCE_DIR) + "/tests/g729/data/g729_multirate_tables.txt");
    ASSERT_TRUE(in.good());
    std::map<std::string, std::vector<int16_t>> published;
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            if (line.empty()) current.clear();
            continue;
        }
        std::istringstream words(line);
        if (line.rfind("table ", 0) == 0) {
            words >> current >> current;
            continue;
        }
        for (int v; words >> v;) published[current].push_back(int16_t(v));
    }
    ASSERT_EQ(published["inter_3"].size(), 13u);
    ASSERT_EQ(published["tab_hup_s"].size(), 28u);
    ASSERT_EQ(published["tab_hup_l"].size(), 112u);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(kInter3[i], published["inter_3"][size_t(i)]) << "inter_3 " << i;
    for (int r = 0; r < 7; ++r) {
        for (int j = 0; j < 4; ++j) EXPECT_EQ(kTabHupS[r][j], published["tab_hup_s"][size_t(4 * r + j)]) << r << "," << j;
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(kTabHupL[r][j], published["tab_hup_l"][size_t(16 * r + j)]) << r << "," << j;
    }
}

TEST(MultiRatePrimitives, PowerWeightingRoundsWrapsOrSaturatesByScaleFactor) {
    struct Case {
        int16_t src[3];
        int32_t factor, len, sf;
        int16_t want[3];
        SpStatus status;
    } cases[] = {
        {{100, 200, 300}, 16384, 1, 15, {100, 0, 0}, 0},         // length 1 copies
        {{100, 201, 0}, 16384, 2, 15, {100, 101, 0}, 0},         // R(201 * 0.5) rounds up
        {{-32768, -32768, -32768}, -32768, 3, 15, {-32768, -32768, -32768}, 0},  // wraps, power stays
        {{7, 300, 300}, 200, 3, 0, {7, 32767, 32767}, 0},        // plain products, saturated
        {{1, 32767, 32767}, 32767, 3, 14, {1, 32767, 32767}, 0}, // saturates instead of wrapping
        {{1, 1, 1}, 1, 0, -1, {0, 0, 0}, kStsScaleErr},          // scale checked before length
        {{1, 1, 1}, 1, 0, 15, {0, 0, 0}, kStsSizeErr},
    };
    for (const Case& c : cases) {
        int16_t out[3] = {0, 0, 0};
        EXPECT_EQ(spMulPowerC_NR_16s_Sfs(c.src, c.factor, out, c.len, c.sf), c.status);
        EXPECT_EQ(std::vector<int16_t>(out, out + 3), std::vector<int16_t>(c.want, c.want + 3));
    }
    int16_t v[11] = {4096, 1000, -2000, 3000, 4000, -5000, 6000, 7000, -8000, 9000, 10000}, w[11];
    spMulPowerC_NR_16s_Sfs(v, 29491, w, 11, 15);
    spMulPowerC_NR_16s_Sfs(v, 29491, v, 11, 15);  // in place gives the same
    EXPECT_EQ(std::memcmp(v, w, sizeof v), 0);
}

TEST(MultiRatePrimitives, WeightingFilterWithUnitFiltersPassesTheSubframe) {
    int16_t coeffs[22] = {};
    coeffs[0] = coeffs[11] = 4096;
    int16_t in[50], out[40], mem[10] = {};
    for (int i = 0; i < 50; ++i) in[i] = int16_t(i * 37 - 800);
    ASSERT_EQ(spWeightingFilter_G729_16s(coeffs, in, out, mem), 0);
    EXPECT_EQ(std::memcmp(out, in + 10, sizeof out), 0);
    EXPECT_EQ(std::memcmp(mem, in + 40, sizeof mem), 0);
    EXPECT_EQ(spWeightingFilter_G729_16s(coeffs, in, out, nullptr), kStsNullPtrErr);
    // Two subframes with the memory carried equal one pass over 80 samples.
    int16_t A[22] = {4096, -3000, 1200, 300, -200, 100, 50, -25, 10, 5, 1,
                     4096, -2000, 800, 100, -100, 60, 20, -10, 5, 2, 1};
    int16_t x[90];
    for (int i = 0; i < 90; ++i) x[i] = int16_t((i * 7919) % 4001 - 2000);
    int16_t m1[10] = {}, m2[10] = {}, a1[40], a2[40], b[40], tail[10];
    spWeightingFilter_G729_16s(A, x, a1, m1);
    spWeightingFilter_G729_16s(A, x + 40, a2, m1);
    spWeightingFilter_G729_16s(A, x, b, m2);
    EXPECT_EQ(std::memcmp(a1, b, sizeof b), 0);
    std::memcpy(tail, m1, sizeof tail);
    EXPECT_EQ(std::memcmp(tail, a2 + 30, sizeof tail), 0);
}

TEST(MultiRatePrimitives, AnyOrderFiltersAgreeWithOrderTenAndFollowTheirRules) {
    int16_t a[31] = {4096, -2500, 900, -300, 200, -100, 80, -40, 20, -10, 5};
    int16_t buf[120], r1[80], r2[80];
    for (int i = 0; i < 120; ++i) buf[i] = int16_t((i * 1237) % 3001 - 1500);
    // Order 10, length 80 equals two calls of 40.
    ASSERT_EQ(spResidualFilter_G729E_16s(a, 10, buf + 40, r1, 80), 0);
    spResidualFilter_G729_16s(buf + 40, a, r2);
    spResidualFilter_G729_16s(buf + 80, a, r2 + 40);
    EXPECT_EQ(std::memcmp(r1, r2, sizeof r1), 0);
    EXPECT_EQ(spResidualFilter_G729E_16s(a, 30, buf + 40, r1, 20), kStsSizeErr);
    EXPECT_EQ(spResidualFilter_G729E_16s(a, 30, buf + 40, r1, 30), 0);
    // Synthesis: clamps with a warning when it has a memory, wraps without one.
    int16_t one[31] = {4096};
    int16_t x[2] = {20000, 0}, y[2], mem[30] = {};
    one[1] = -4096;
    EXPECT_EQ(spSynthesisFilter_G729E_16s(one, 30, x, y, 1, mem), 0);
    int16_t big[1] = {int16_t(40000 / 2)};
    int16_t dbl[31] = {8192};
    EXPECT_EQ(spSynthesisFilter_G729E_16s(dbl, 30, big, y, 1, mem), kStsOverflow);
    EXPECT_EQ(y[0], 32767);
    EXPECT_EQ(spSynthesisFilter_G729E_16s(dbl, 30, big, y, 1, nullptr), 0);
    EXPECT_EQ(y[0], int16_t(40000 - 65536));
    // In place and apart give the same; order 10 hands over to the order-10 filter.
    int16_t s1[40], s2[40], s3[40];
    for (int i = 0; i < 40; ++i) s1[i] = s3[i] = int16_t(i * 100 - 2000);
    int16_t m30[30];
    for (int i = 0; i < 30; ++i) m30[i] = int16_t(i * 11);
    spSynthesisFilter_G729E_16s(a, 30, s1, s2, 40, m30);
    spSynthesisFilter_G729E_16s_I(a, 30, s1, 40, m30);
    EXPECT_EQ(std::memcmp(s1, s2, sizeof s1), 0);
    spSynthesisFilter_G729E_16s(a, 10, s3, s2, 40, m30 + 20);
    spSynthesisFilter_NR_16s_Sfs(a, s3, s1, 40, 12, m30 + 20);
    EXPECT_EQ(std::memcmp(s1, s2, sizeof s1), 0);
}

TEST(MultiRatePrimitives, OpenLoopSearchOfTheFullRateSet) {
    int16_t buf[223];
    int16_t lag = 0;
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(spOpenLoopPitchSearch_G729_16s(buf + 143, &lag), 0);
    EXPECT_EQ(lag, 80);  // nothing correlates: the high section's first lag
    EXPECT_EQ(spOpenLoopPitchSearch_G729_16s(buf + 143, nullptr), kStsNullPtrErr);
    struct Case {
        int run;
        int16_t amp, want;
    } cases[] = {{25, 1000, 50}, {25, 32767, 50}, {32, 32767, 64}, {50, 32767, 100}, {70, 32767, 140}};
    for (const Case& c : cases) {
        for (int i = 0; i < 223; ++i) buf[i] = (i / c.run) % 2 ? c.amp : int16_t(-c.amp);
        ASSERT_EQ(spOpenLoopPitchSearch_G729_16s(buf + 143, &lag), 0);
        EXPECT_EQ(lag, c.want) << c.run << " " << c.amp;
    }
    for (int i = 0; i < 223; ++i) buf[i] = 32767;
    spOpenLoopPitchSearch_G729_16s(buf + 143, &lag);
    EXPECT_EQ(lag, 20);
}

TEST(MultiRatePrimitives, ClosedLoopSearchWindowsTiesAndFractions) {
    int16_t x[40] = {}, h[40] = {4096}, exc[194], pair[2] = {-9, -9}, adapt[40];
    for (int i = 0; i < 194; ++i) exc[i] = int16_t((i * 2311) % 2001 - 1000);
    EXPECT_EQ(spAdaptiveCodebookSearch_G729_16s(17, x, h, exc, pair, adapt, 0), kStsRangeErr);
    EXPECT_EQ(spAdaptiveCodebookSearch_G729_16s(146, x, h, exc, pair, adapt, 0), kStsRangeErr);
    EXPECT_EQ(spAdaptiveCodebookSearch_G729_16s(60, x, h, exc, pair, adapt, 2), kStsRangeErr);
    EXPECT_EQ(spAdaptiveCodebookSearch_G729_16s(300, x, h, nullptr, pair, adapt, 0), kStsNullPtrErr);
    EXPECT_EQ(pair[0], -9);
    // An all-zero target: every score 0, the largest lag wins and f = -2 is kept: (tmax - 1, +1).
    ASSERT_EQ(spAdaptiveCodebookSearch_G729_16s(60, x, h, exc, pair, adapt, 0), 0);
    EXPECT_EQ(pair[0], 62);
    EXPECT_EQ(pair[1], 1);
    EXPECT_EQ(std::memcmp(exc + 154, adapt, sizeof adapt), 0);
    // Above lag 84 in the first subframe no fraction is tried.
    ASSERT_EQ(spAdaptiveCodebookSearch_G729_16s(120, x, h, exc, pair, adapt, 0), 0);
    EXPECT_EQ(pair[0], 123);
    EXPECT_EQ(pair[1], 0);
    // Low-rate second subframe: the window's last lag has fraction 0, the buffer is not written.
    int16_t before[194];
    std::memcpy(before, exc, sizeof exc);
    ASSERT_EQ(spAdaptiveCodebookSearch_G729D_16s(60, x, h, exc, 1, pair), 0);
    EXPECT_EQ(pair[0], 64);  // window 55..64
    EXPECT_EQ(pair[1], 0);
    EXPECT_EQ(std::memcmp(before, exc, sizeof exc), 0);
}

TEST(MultiRatePrimitives, FourPulseSearchOfAZeroTargetAndItsBudget) {
    int16_t d[40] = {}, code[40], idx[2], budget = -5;
    int32_t matrix[616];
    for (int i = 0; i < 616; ++i) matrix[i] = (i % 7) << 15;
    ASSERT_EQ(spFixedCodebookSearch_G729_32s16s(d, matrix, code, idx, &budget, 0), 0);
    EXPECT_EQ(idx[0], 15);  // four positive pulses
    EXPECT_EQ(idx[1], 0);   // at 0, 1, 2, 3
    EXPECT_EQ(budget, 105); // first subframe starts from 30 + 75; no pass ran
    EXPECT_EQ(code[0], 8191);
    EXPECT_EQ(code[3], 8191);
    EXPECT_EQ(spFixedCodebookSearch_G729_32s16s(d, matrix, code, idx, &budget, -1), kStsRangeErr);
    EXPECT_EQ(spFixedCodebookSearch_G729_32s16s(d, matrix, code, idx, nullptr, 0), kStsNullPtrErr);
    // A later subframe continues from the budget it is given, and a pass that runs on an
    // exhausted budget ends the search one lower.
    for (int i = 0; i < 40; ++i) d[i] = int16_t((i * 977) % 1601 - 800);
    for (int i = 0; i < 616; ++i) matrix[i] = ((i * 31) % 200) << 15;
    budget = -80;
    ASSERT_EQ(spFixedCodebookSearch_G729_32s16s(d, matrix, code, idx, &budget, 40), 0);
    EXPECT_EQ(budget, -6);
    int nonzero = 0;
    for (int i = 0; i < 40; ++i) nonzero += code[i] != 0;
    EXPECT_EQ(nonzero, 4);
}

TEST(MultiRatePrimitives, TiltCompensationAndGainControlCases) {
    int16_t src[41], dst[40];
    for (int i = 0; i < 41; ++i) src[i] = 1000;
    spTiltCompensation_G729E_16s(0, src, dst);
    EXPECT_EQ(dst[5], 1000);
    spTiltCompensation_G729E_16s(-32768, src, dst);
    EXPECT_EQ(dst[5], 1000);
    spTiltCompensation_G729E_16s(32767, src, dst);
    EXPECT_EQ(dst[5], 1500);
    EXPECT_EQ(spTiltCompensation_G729E_16s(0, nullptr, dst), kStsNullPtrErr);
    int16_t h[20] = {4096}, sig[41];
    for (int i = 0; i < 41; ++i) sig[i] = int16_t(i * 50 - 900);
    int16_t keep[41];
    std::memcpy(keep, sig, sizeof sig);
    spTiltCompensation_G729_16s(h, sig + 1);
    EXPECT_EQ(std::memcmp(keep, sig, sizeof sig), 0);  // k1 = 0 passes the subframe
    // Gain control: equal signals keep gain 1.0; a silent signal sets the gain to 0.
    int16_t ref[40], s[40], gain = 16384;
    for (int i = 0; i < 40; ++i) ref[i] = s[i] = int16_t(i * 30 - 600);
    spGainControl_G729_16s_I(ref, s, &gain);
    EXPECT_EQ(std::memcmp(ref, s, sizeof s), 0);
    EXPECT_EQ(gain, 16384);
    int16_t zero[40] = {};
    spGainControl_G729_16s_I(ref, zero, &gain);
    EXPECT_EQ(gain, 0);
}

TEST(MultiRatePrimitives, ShortTermPostfilterOfAUnitFilterPassesItsInput) {
    int16_t a[11] = {4096}, buf[50] = {}, in[40], h[20];
    for (int i = 0; i < 40; ++i) in[i] = int16_t(i * 17 - 300);
    ASSERT_EQ(spShortTermPostFilter_G729_16s(a, in, buf + 10, h), 0);
    EXPECT_EQ(std::memcmp(buf + 10, in, sizeof in), 0);
    EXPECT_EQ(h[0], 4096);
    EXPECT_EQ(h[1], 0);
}

TEST(MultiRatePrimitives, LongTermPostfilterSwitchesOffOnSilenceAndChecksItsArguments) {
    int16_t res[192] = {}, dst[40], voicing = -1;
    ASSERT_EQ(spLongTermPostFilter_G729_16s(16384, 60, res + 152, dst, &voicing), 0);
    EXPECT_EQ(voicing, 0);
    EXPECT_EQ(spLongTermPostFilter_G729_16s(16384, 17, res + 152, dst, &voicing), kStsRangeErr);
    EXPECT_EQ(spLongTermPostFilter_G729_16s(16385, 60, res + 152, dst, &voicing), kStsRangeErr);
    EXPECT_EQ(spLongTermPostFilter_G729_16s(16384, 17, res + 152, nullptr, &voicing), kStsNullPtrErr);
    // A residual periodic with the decoded lag: the filter stays on and reports a delay near it.
    for (int i = 0; i < 192; ++i) res[i] = int16_t(i % 50 < 3 ? 4000 : -100);
    ASSERT_EQ(spLongTermPostFilter_G729_16s(16384, 50, res + 152, dst, &voicing), 0);
    EXPECT_GE(voicing, 49);
    EXPECT_LE(voicing, 51);
}

TEST(MultiRatePrimitives, BackwardAnalysisOfSilenceAndTheRecursionLimits) {
    WinHybridState_G729E state;
    ASSERT_EQ(spWinHybridInit_G729E_16s(&state), 0);
    int32_t size = 0;
    spWinHybridGetStateSize_G729E_16s(&size);
    EXPECT_EQ(size, 124);
    int16_t hist[145] = {};
    int32_t r[31], rw[31];
    ASSERT_EQ(spWinHybrid_G729E_16s32s(hist, r, &state), 0);
    for (int k = 0; k <= 30; ++k) EXPECT_EQ(r[k], 0);
    BackwardLagWindow_G729E(r, rw);
    for (int k = 0; k <= 30; ++k) EXPECT_EQ(rw[k], 0x40000000) << k;
    int16_t lpc[31], rc[30], e;
    ASSERT_EQ(spLevinsonDurbin_G729E_32s16s(rw, 30, lpc, rc, &e), 0);
    EXPECT_EQ(lpc[0], 4096);
    EXPECT_EQ(lpc[1], -4096);
    EXPECT_EQ(rc[0], -32768);
    // A loud history never gives more than 0x3FFFFFFF.
    for (int i = 0; i < 145; ++i) hist[i] = i % 2 ? 32767 : -32768;
    for (int f = 0; f < 5; ++f) {
        spWinHybrid_G729E_16s32s(hist, r, &state);
        for (int k = 0; k <= 30; ++k) EXPECT_LE(r[k], 0x3FFFFFFF);
    }
    EXPECT_EQ(spWinHybrid_G729E_16s32s(hist, nullptr, &state), kStsNullPtrErr);
}

TEST(MultiRatePrimitives, HigherRateLspQuantiserLeavesTheMemoryToItsCaller) {
    // Quantising with the E form and updating the memory by hand reproduces the speech form.
    int16_t memA[40], memB[40];
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 10; ++i) memA[10 * k + i] = memB[10 * k + i] = int16_t(2339 * (i + 1) - 300 * k);
    const int16_t lsp[10] = {30000, 26000, 21000, 14000, 6000, -3000, -12000, -20000, -26000, -30500};
    int16_t qa[10], qb[10], ia[2], ib[2], residual[10], before[40];
    std::memcpy(before, memB, sizeof memB);
    spLSPQuant_G729_16s(lsp, memA, qa, ia);
    ASSERT_EQ(spLSPQuant_G729E_16s(lsp, memB, residual, qb, ib), 0);
    EXPECT_EQ(std::memcmp(before, memB, sizeof memB), 0);
    EXPECT_EQ(std::memcmp(qa, qb, sizeof qa), 0);
    EXPECT_EQ(std::memcmp(ia, ib, sizeof ia), 0);
    std::memmove(memB + 10, memB, 30 * 2);
    std::memcpy(memB, residual, sizeof residual);
    EXPECT_EQ(std::memcmp(memA, memB, sizeof memA), 0);
}

}  // namespace
}  // namespace g729mr

namespace g729mr {
namespace {

TEST(MultiRateHelpers, PitchTrackingDominanceAndFrameEnergy) {
    // A lag twice the tracked one is taken back to the saved lag while the track is trusted.
    int16_t lag = 120, frac = 0, track = 60, count = 3, savedLag = 61, savedFrac = 1;
    TrackPitchLag_G729E(&lag, &frac, &track, &count, &savedLag, &savedFrac);
    EXPECT_EQ(lag, 61);
    EXPECT_EQ(frac, 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(track, 61);
    lag = 120, frac = 0, track = 60, count = 0;
    TrackPitchLag_G729E(&lag, &frac, &track, &count, &savedLag, &savedFrac);
    EXPECT_EQ(lag, 120);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(track, 120);
    int16_t bwd = 80, fwd = 19, flag = 0;
    BackwardDominance_G729E(&bwd, &fwd, &flag, 1);
    EXPECT_EQ(bwd, 40);
    EXPECT_EQ(fwd, 9);
    EXPECT_EQ(flag, 1);
    int16_t zeros[80] = {};
    EXPECT_EQ(FrameEnergyLog_G729E(zeros, 80), 1);
    int16_t x[80] = {};
    for (int i = 0; i < 32; ++i) x[i] = 1;  // squares sum to 32
    EXPECT_EQ(FrameEnergyLog_G729E(x, 80), 617 + 3083);
    // The statistic of the backward filter's advantage stays in 0..32000.
    int16_t run = 0, credit = 0, stat = 31900;
    for (int i = 0; i < 40; ++i) BackwardStatUpdate_G729E(1, 3000, 0, 1, &run, &credit, &stat);
    EXPECT_EQ(stat, 32000);
    for (int i = 0; i < 40; ++i) BackwardStatUpdate_G729E(0, 0, 3000, 0, &run, &credit, &stat);
    EXPECT_EQ(stat, 0);
}

}  // namespace
}  // namespace g729mr
