// Case tables for the pitch search, the adaptive codebook, the gain predictor and the
// target and sharpening filters (where the arithmetic wraps instead of saturating, the
// tables say so).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "g729/core/dispatch.h"

using namespace g729;

namespace {
// Holds 143 samples of past followed by an 80-sample frame. The sign flips every run samples,
// starting negative, so the period is 2 * run: a run of 25 repeats every 50.
std::vector<int16_t> SquareHistory(int run, int16_t amplitude) {
    std::vector<int16_t> v(223);
    for (int i = 0; i < 223; ++i) v[i] = (i / run) % 2 ? amplitude : int16_t(-amplitude);
    return v;
}
}  // namespace

TEST(G729Pitch, OpenLoopSearchFindsSquareWavePeriods) {
    // The expected lag is twice the run. With a run of 25 the wave also repeats at 100, which fits
    // in the history, so the row requires the shorter period to win over its multiple.
    struct Case {
        int run;
        int16_t amplitude;
        int16_t lag;
    } cases[] = {{25, 1000, 50}, {25, 32767, 50}, {32, 1000, 64}, {50, 1000, 100}, {70, 1000, 140}};
    for (const auto& c : cases) {
        std::vector<int16_t> v = SquareHistory(c.run, c.amplitude);
        int16_t lag = 0;
        ASSERT_EQ(spOpenLoopPitchSearch_G729A_16s(v.data() + 143, &lag), 0);
        EXPECT_EQ(lag, c.lag) << "run " << c.run << " amplitude " << c.amplitude;
    }
    // Silence and a constant level favour no lag, and the tie must resolve to 20.
    std::vector<int16_t> zeros(223, 0), constant(223, 1000);
    int16_t lag = 0;
    spOpenLoopPitchSearch_G729A_16s(zeros.data() + 143, &lag);
    EXPECT_EQ(lag, 20);
    spOpenLoopPitchSearch_G729A_16s(constant.data() + 143, &lag);
    EXPECT_EQ(lag, 20);
    lag = 99;
    EXPECT_EQ(spOpenLoopPitchSearch_G729A_16s(nullptr, &lag), kStsNullPtrErr);
    EXPECT_EQ(lag, 99);
}

TEST(G729Pitch, ClosedLoopWindowAndArgumentChecks) {
    std::vector<int16_t> exc(194, 0), x(40, 0), h(40, 0), adapt(40, 0);
    h[0] = 4096;
    int16_t pair[2] = {7, 7};
    // Centre lags 17 and 146 lie just outside the accepted ends, 18 and 145, both used
    // successfully below; a subframe index of 2 is refused too. The pair must keep its 7.
    EXPECT_EQ(spAdaptiveCodebookSearch_G729A_16s(17, x.data(), h.data(), exc.data(), pair, adapt.data(), 0), kStsRangeErr);
    EXPECT_EQ(spAdaptiveCodebookSearch_G729A_16s(146, x.data(), h.data(), exc.data(), pair, adapt.data(), 0), kStsRangeErr);
    EXPECT_EQ(spAdaptiveCodebookSearch_G729A_16s(60, x.data(), h.data(), exc.data(), pair, adapt.data(), 2), kStsRangeErr);
    EXPECT_EQ(pair[0], 7);
    // A zero target correlates equally everywhere: the smallest lag of the window, fraction 0.
    struct Case {
        // The window starts three below the centre in subframe 0 (60 gives 57) and five below in
        // subframe 1, kept within 20 to 143. So 18 is raised to 20, 145 drops to 137 to keep seven
        // lags, and 140 drops from 135 to 134 to keep ten.
        int16_t T, sub, t0;
    } cases[] = {{145, 0, 137}, {18, 1, 20}, {60, 0, 57}, {140, 1, 134}};
    for (const auto& c : cases) {
        ASSERT_EQ(spAdaptiveCodebookSearch_G729A_16s(c.T, x.data(), h.data(), exc.data(), pair, adapt.data(), c.sub), 0);
        EXPECT_EQ(pair[0], c.t0) << c.T;
        EXPECT_EQ(pair[1], 0);
    }
    // A periodic history is found at its period, and the buffer holds the chosen vector.
    for (int i = 0; i < 154; ++i) exc[i] = int16_t((i % 37) < 3 ? 8000 : -300);
    // The target continues the history's 37-sample pattern in phase from index 154, so a copy
    // taken 37 samples back matches it exactly.
    for (int i = 0; i < 40; ++i) x[i] = int16_t((i + 154) % 37 < 3 ? 8000 : -300);
    ASSERT_EQ(spAdaptiveCodebookSearch_G729A_16s(38, x.data(), h.data(), exc.data(), pair, adapt.data(), 0), 0);
    EXPECT_EQ(pair[0], 37);
    // 80 bytes are the 40 samples of the subframe.
    EXPECT_EQ(0, std::memcmp(adapt.data(), exc.data() + 154, 80));
}

TEST(G729Pitch, AdaptiveVectorInterpolation) {
    std::vector<int16_t> exc(194);
    // The pair is lag, then fraction. Each is made invalid in turn while the other stays valid.
    int16_t bad[2] = {17, 0};
    EXPECT_EQ(spDecodeAdaptiveVector_G729_16s_I(bad, exc.data()), kStsBadArgErr);
    bad[0] = 60;
    bad[1] = 2;
    EXPECT_EQ(spDecodeAdaptiveVector_G729_16s_I(bad, exc.data()), kStsBadArgErr);
    // A constant history gives the same result for fractions -1 and 1. The loud rows do not scale
    // from the quiet ones: 32767 * 32723 / 32768 would be about 32722, yet 29762 is expected.
    struct Case {
        int16_t history, frac, out;
    } cases[] = {{1000, 0, 999}, {1000, -1, 1000}, {1000, 1, 1000}, {32767, 0, 29762}, {32767, -1, 25642}, {32767, 1, 25642}};
    for (const auto& c : cases) {
        // The previous case overwrote the last 40 samples, so the whole buffer is refilled.
        std::fill(exc.begin(), exc.end(), c.history);
        int16_t pair[2] = {60, c.frac};
        ASSERT_EQ(spDecodeAdaptiveVector_G729_16s_I(pair, exc.data()), 0);
        for (int n = 0; n < 40; ++n) ASSERT_EQ(exc[154 + n], c.out) << "history " << c.history << " frac " << c.frac;
    }
    std::fill(exc.begin(), exc.end(), 0);
    int16_t pair[2] = {144, 1};
    spDecodeAdaptiveVector_G729_16s_I(pair, exc.data());
    for (int n = 0; n < 40; ++n) EXPECT_EQ(exc[154 + n], 0);
}

TEST(G729Pitch, PitchGainExamples) {
    // The gain is x over y with 16384 as one: equal signals give 16383, half gives 8191, a ratio
    // of 2 is held at 19661 (about 1.2), and a negative correlation gives 0. In the second row,
    // 19531 * 2^11 = 39999488 approximates the sum 40 * 1000 * 1000.
    struct Case {
        int16_t x, y;
        int16_t gain;
        int16_t coeff[4];
        bool checkCoeff;
    } cases[] = {
        {0, 0, 0, {16384, -15, 0, 15}, true},
        {1000, 1000, 16383, {19531, 11, 19531, 11}, true},
        {2000, 1000, 19661, {}, false},
        {1000, 2000, 8191, {}, false},
        {-1000, 1000, 0, {}, false},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> x(40, c.x), y(40, c.y);
        // Starts at -1 so that an expected gain of 0 has to be written by the kernel.
        int16_t coeff[4], gain = -1;
        kernPitchGain_G729_16s_ref(0, y.data(), x.data(), coeff, &gain);
        EXPECT_EQ(gain, c.gain) << c.x << "/" << c.y;
        if (c.checkCoeff) EXPECT_EQ(0, std::memcmp(coeff, c.coeff, sizeof coeff)) << c.x << "/" << c.y;
    }
}

TEST(G729Pitch, GainPredictionAndEnergyUpdate) {
    // The output is 20 * log10(gamma / 8192) scaled by 1024: doubling to 16384 gives 6.02 * 1024 =
    // 6165, and a sixteenth, 512, gives -24660. Zero and negative inputs, which have no logarithm,
    // take that same -24660.
    struct Update {
        int32_t gamma;
        int16_t out;
    } updates[] = {{8192, 0}, {16384, 6165}, {512, -24660}, {0, -24660}, {-5, -24660}, {131071, 24659}};
    for (const auto& c : updates) {
        // Distinct values reveal the shift: the new entry goes in front, 1 to 3 move back one
        // place, and 4 drops out.
        int16_t past[4] = {1, 2, 3, 4};
        kernGainUpdate_G729_16s(past, c.gamma);
        EXPECT_EQ(past[0], c.out) << c.gamma;
        EXPECT_EQ(past[1], 1);
        EXPECT_EQ(past[3], 3);
    }
    // The prediction through the base-2 logarithm and power kernels: four full pulses from the
    // initial history and from a history of zeros, and a zero energy (its logarithm taken as 0).
    struct Predict {
        int16_t past;
        // The nonzero energy is 4 * 8191 * 8191. The result reads as mantissa / 2^exponent: 22853
        // / 2^12 is about 5.6 and 25523 / 2^8 about 99.7, so a higher past raises the prediction.
        int32_t energy;
        int16_t mantissa, exponent;
    } predicts[] = {{-14336, 268369924, 22853, 12}, {0, 268369924, 25523, 8}, {-14336, 0, 32080, -2}};
    for (const auto& c : predicts) {
        int16_t past[4] = {c.past, c.past, c.past, c.past}, m, e;
        kernGainPredict_G729_16s_ref(past, c.energy, &m, &e);
        EXPECT_EQ(m, c.mantissa);
        EXPECT_EQ(e, c.exponent);
    }
}

TEST(G729Pitch, TargetUpdateWrapsInsteadOfSaturating) {
    struct Case {
        // The result is x minus gain * y, with 16384 as one, and the product is rounded down: gain
        // 1 with y = -1 gives -1, hence 11, while y = 1 gives 0. Just the low 16 bits of the gain
        // count, so 81920 acts as 16384 and 49152 as -16384.
        int32_t gain;
        int16_t x, y, out;
    } cases[] = {{0, 123, 5000, 123}, {16384, 500, 200, 300}, {1, 10, -1, 11}, {1, 10, 1, 10},
                 {16384, -30000, 10000, 25536},  // wraps: the saturated value would be -32768
                 {-32768, 77, -32768, 77},        // 65536 keeps its low 16 bits, 0
                 {81920, 500, 200, 300},          {49152, 500, 200, 700}};
    for (const auto& c : cases) {
        std::vector<int16_t> x(40, c.x), y(40, c.y), d(40);
        ASSERT_EQ(spAdaptiveCodebookContribution_G729_16s(c.gain, y.data(), x.data(), d.data()), 0);
        EXPECT_EQ(d[0], c.out) << c.gain << " " << c.x << " " << c.y;
    }
}

TEST(G729Pitch, HarmonicFilterIsRecursiveAndWraps) {
    // Here 16384 means one half. The first two samples are the past: 100 + 8 / 2 = 104 and 200 + 4
    // / 2 = 202. From then on the filter reads its own output: 50 + 104 / 2 = 102.
    int16_t v[7] = {8, 4, 100, 200, 50, 60, 70};
    ASSERT_EQ(spHarmonicFilter_16s_I(16384, 2, v + 2, 5), 0);
    EXPECT_EQ(std::vector<int16_t>(v + 2, v + 7), (std::vector<int16_t>{104, 202, 102, 161, 121}));
    // Half of -3 is rounded down to -2, not towards zero.
    int16_t neg[2] = {-3, 0};
    spHarmonicFilter_16s_I(16384, 1, neg + 1, 1);
    EXPECT_EQ(neg[1], -2);
    // With a delay of 0 the sample feeds itself: 1000 * 32767 / 32768 is cut to 999, giving 1999.
    int16_t one = 1000;
    spHarmonicFilter_16s_I(32767, 0, &one, 1);
    EXPECT_EQ(one, 1999);
    int16_t over[2] = {20000, 30000};
    spHarmonicFilter_16s_I(16384, 1, over + 1, 1);
    EXPECT_EQ(over[1], -25536);  // the sum keeps its low 16 bits
    // Both arguments are bad here, so this also fixes the order of the checks: the null pointer is
    // reported before the size.
    EXPECT_EQ(spHarmonicFilter_16s_I(1, 1, nullptr, 0), kStsNullPtrErr);
    EXPECT_EQ(spHarmonicFilter_16s_I(1, 1, over, 0), kStsSizeErr);
}

TEST(G729Pitch, LagMaximisingAutocorrelation) {
    std::vector<int16_t> v(80);
    // Two-sample pulses every 20 samples. At lag 20 all four pulse samples of the frame line up,
    // giving 4000000; at 19 or 21 just two do.
    for (int i = 0; i < 80; ++i) v[i] = int16_t((i % 20) < 2 ? 1000 : 0);
    int32_t mx, lag;
    ASSERT_EQ(spAutoCorrLagMax_16s32s_ref(v.data() + 40, 40, 15, 21, &mx, &lag), 0);
    EXPECT_EQ(lag, 20);
    // An empty lag range still succeeds: no lag is tried, so the maximum is INT32_MIN and the lag
    // 0.
    ASSERT_EQ(spAutoCorrLagMax_16s32s_ref(v.data() + 40, 40, 5, 4, &mx, &lag), 0);
    EXPECT_EQ(lag, 0);
    EXPECT_EQ(mx, INT32_MIN);
}
