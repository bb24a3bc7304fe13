// Case tables for the Annex A postfilter, the correlation matrix, the backward-filtered
// target, the four-pulse search and the gain quantiser and decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/tables/tables.h"

using namespace g729;

TEST(G729PostFilter, LongTermPostFilterChecksAndSwitchesOff) {
    std::vector<int16_t> speech(50, 0), residual(194, 0), out(40, 5);
    int16_t a[11] = {4096};
    EXPECT_EQ(spLongTermPostFilter_G729A_16s(17, speech.data() + 10, a, residual.data(), out.data()), kStsRangeErr);
    EXPECT_EQ(spLongTermPostFilter_G729A_16s(146, speech.data() + 10, a, residual.data(), out.data()), kStsRangeErr);
    EXPECT_EQ(out[0], 5);
    ASSERT_EQ(spLongTermPostFilter_G729A_16s(60, speech.data() + 10, a, residual.data(), out.data()), 0);
    EXPECT_EQ(out, std::vector<int16_t>(40, 0));
    // A residual repeating with period 50 is filtered towards its delayed copy: weights of
    // about 2/3 and 1/3, each output within 2 below the input.
    for (int i = 0; i < 194; ++i) residual[i] = int16_t((i % 50) < 5 ? 4000 : -200);
    for (int i = 0; i < 50; ++i) speech[i] = int16_t(((i - 10 + 154) % 50) < 5 ? 4000 : -200);
    ASSERT_EQ(spLongTermPostFilter_G729A_16s(52, speech.data() + 10, a, residual.data(), out.data()), 0);
    for (int n = 0; n < 40; ++n) {
        EXPECT_LE(out[n], residual[154 + n]);
        EXPECT_GE(out[n], residual[154 + n] - 2);
    }
}

TEST(G729PostFilter, TiltCompensation) {
    int16_t coeff[22] = {4096};
    coeff[11] = 4096;
    int16_t sig[41];
    for (int i = 0; i < 41; ++i) sig[i] = int16_t(100 * i);
    int16_t copy[41];
    std::memcpy(copy, sig, sizeof sig);
    ASSERT_EQ(spTiltCompensation_G729A_16s(coeff, sig + 1), 0);  // equal filters: r1 = 0
    EXPECT_EQ(0, std::memcmp(sig + 1, copy + 1, 80));
    EXPECT_EQ(sig[0], copy[40]);
    EXPECT_EQ(spTiltCompensation_G729A_16s(nullptr, sig + 1), kStsNullPtrErr);
    int16_t x[2] = {-32768, 32767}, mem = 0;
    kernPreemphasize_16s_I_ref(26214, x, 2, &mem);
    EXPECT_EQ(x[1], 32767);
    EXPECT_EQ(mem, 32767);
}

// Constant subframes from a stored gain of 4096: the step g0 (409 at equal energies, 1638 for a
// signal a quarter of its reference, 0 for a silent reference, held at 3275 for a ratio above 64)
// and the smoothing g = 0.9 g + g0 give these first and last samples and final gains. Equal
// energies settle at 4089, just under 1.0.
TEST(G729PostFilter, GainControlTrajectories) {
    struct Case {
        int16_t ref, sig;
        int16_t out0, out39, gain;
    } cases[] = {{4000, 4000, 3999, 3993, 4089}, {4000, 1000, 1299, 3953, 16192}, {0, 1000, 899, 13, 56},
                 {10000, 100, 169, 789, 32320}};
    for (const auto& c : cases) {
        std::vector<int16_t> ref(40, c.ref), sig(40, c.sig);
        int16_t gain = 4096;
        ASSERT_EQ(spGainControl_G729A_16s_I(ref.data(), sig.data(), &gain), 0);
        EXPECT_EQ(sig[0], c.out0) << c.ref << "/" << c.sig;
        EXPECT_EQ(sig[39], c.out39) << c.ref << "/" << c.sig;
        EXPECT_EQ(gain, c.gain) << c.ref << "/" << c.sig;
    }
    std::vector<int16_t> ref(40, 10000);
    std::vector<int16_t> quiet(40, 3);
    int16_t gain = 4096;
    spGainControl_G729A_16s_I(ref.data(), quiet.data(), &gain);
    EXPECT_EQ(gain, 0);
    EXPECT_EQ(quiet, std::vector<int16_t>(40, 3));
}

// The energies are taken of the samples shifted right by 2: samples of 0..3 are silent, so such
// a subframe passes unscaled and sets the gain to 0, while a sample of -1 stays -1 after the
// shift and makes the subframe audible (equal energies then: the gain runs to 4089).
TEST(G729PostFilter, GainControlCountsOnlySamplesOfZeroToThreeAsSilence) {
    std::vector<int16_t> ref(40, 0), sig(40, 0);
    const int16_t lead[7] = {1, 3, 2, 0, 3, 1, 2};
    for (int n = 0; n < 7; ++n) ref[n] = sig[n] = lead[n];
    const std::vector<int16_t> before = sig;
    int16_t gain = 4096;
    ASSERT_EQ(spGainControl_G729A_16s_I(ref.data(), sig.data(), &gain), 0);
    EXPECT_EQ(sig, before);
    EXPECT_EQ(gain, 0);

    sig[20] = ref[20] = -1;
    gain = 4096;
    ASSERT_EQ(spGainControl_G729A_16s_I(ref.data(), sig.data(), &gain), 0);
    EXPECT_EQ(gain, 4089);
    EXPECT_EQ(sig[20], -1);
    EXPECT_EQ(sig[1], 2);  // 3 * 4095 >> 12

    int16_t g = 4096;
    EXPECT_EQ(spGainControl_G729A_16s_I(ref.data(), sig.data(), nullptr), kStsNullPtrErr);
    EXPECT_EQ(spGainControl_G729A_16s_I(nullptr, sig.data(), &g), kStsNullPtrErr);
    EXPECT_EQ(g, 4096);
}

TEST(G729Codebook, CorrelationMatrixEntries) {
    std::vector<int32_t> m(616);
    std::vector<int16_t> h(40, 0);
    h[0] = 4096;
    kernImpulseCorrMatrix_G729_16s32s_ref(h.data(), m.data());
    for (int i = 0; i < 40; ++i) EXPECT_EQ(m[i], 16777216);
    for (int i = 40; i < 616; ++i) ASSERT_EQ(m[i], 0);
    const int32_t c = 3;
    std::fill(h.begin(), h.end(), c);
    kernImpulseCorrMatrix_G729_16s32s_ref(h.data(), m.data());
    EXPECT_EQ(m[0], 40 * c * c);
    EXPECT_EQ(m[7], 5 * c * c);
    EXPECT_EQ(m[39], c * c);
    EXPECT_EQ(m[40], 39 * c * c);
    EXPECT_EQ(m[47], 4 * c * c);
    std::fill(h.begin(), h.end(), 32767);
    kernImpulseCorrMatrix_G729_16s32s_ref(h.data(), m.data());
    EXPECT_EQ(m[0], -2621400);  // the running sum wraps modulo 2^32
    std::mt19937 rng(4);
    for (auto& v : h) v = int16_t(int(rng() % 2001) - 1000);
    kernImpulseCorrMatrix_G729_16s32s_ref(h.data(), m.data());
    EXPECT_EQ(m[40 + 8 * 7 + 0], h[34] * h[0] + h[35] * h[1] + h[36] * h[2] + h[37] * h[3] + h[38] * h[4]);
    EXPECT_EQ(m[551], h[0] * h[1] + h[1] * h[2]);

    // Energy below 2^15 gives an all-zero matrix.
    std::vector<int16_t> weak(40, 0);
    weak[0] = 181;
    std::fill(m.begin(), m.end(), 9);
    spToeplizMatrix_G729_16s32s(weak.data(), m.data());
    for (int32_t v : m) ASSERT_EQ(v, 0);
}

TEST(G729Codebook, BackwardFilteredTargetNormalisation) {
    std::vector<int16_t> h(40, 0), x(40, 0), d(40, 99);
    EXPECT_EQ(spCrossCorr_NormM_16s(h.data(), x.data(), 0, d.data()), kStsSizeErr);
    EXPECT_EQ(spCrossCorr_NormM_16s(h.data(), x.data(), 0, nullptr), kStsNullPtrErr);
    h[0] = 4096;
    ASSERT_EQ(spCrossCorr_NormM_16s(h.data(), x.data(), 40, d.data()), 0);
    EXPECT_EQ(d, std::vector<int16_t>(40, 0));
    h[0] = 1;
    x[5] = 1000;  // 2C = 2000, limited to s = 16: d = 2C >> 2
    spCrossCorr_NormM_16s(h.data(), x.data(), 40, d.data());
    EXPECT_EQ(d[5], 500);
    h[0] = 4096;
    x[5] = 20000;
    spCrossCorr_NormM_16s(h.data(), x.data(), 40, d.data());
    EXPECT_GE(d[5], 4096);
    EXPECT_LE(d[5], 8191);
}

TEST(G729Codebook, SearchOfAZeroTargetAndIndexConsistency) {
    std::vector<int16_t> h(40, 0), d(40, 0), code(40);
    h[0] = 4096;
    h[1] = 1000;
    std::vector<int32_t> m(616);
    int16_t idx[2];
    spToeplizMatrix_G729_16s32s(h.data(), m.data());
    ASSERT_EQ(spFixedCodebookSearch_G729A_32s16s(d.data(), m.data(), code.data(), idx), 0);
    EXPECT_EQ(idx[0], 15);
    EXPECT_EQ(idx[1], 0);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(code[p], 8191);

    std::mt19937 rng(8);
    for (int trial = 0; trial < 200; ++trial) {
        for (auto& v : h) v = int16_t(int(rng() % 4001) - 2000);
        h[0] = 4096;
        for (auto& v : d) v = int16_t(int(rng() % 16384) - 8192);
        const std::vector<int16_t> dBefore = d;
        spToeplizMatrix_G729_16s32s(h.data(), m.data());
        std::vector<int32_t> diag(m.begin(), m.begin() + 40);
        spFixedCodebookSearch_G729A_32s16s(d.data(), m.data(), code.data(), idx);
        ASSERT_EQ(d, dBefore);
        const int pos[4] = {5 * (idx[1] & 7), 5 * ((idx[1] >> 3) & 7) + 1, 5 * ((idx[1] >> 6) & 7) + 2,
                            5 * ((idx[1] >> 10) & 7) + ((idx[1] >> 9) & 1) + 3};
        int nonzero = 0;
        for (int n = 0; n < 40; ++n) nonzero += code[n] != 0;
        ASSERT_EQ(nonzero, 4);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(code[pos[k]], ((idx[0] >> k) & 1) ? 8191 : -8192);
            ASSERT_EQ(code[pos[k]] > 0, d[pos[k]] >= 0);
        }
        for (int i = 0; i < 40; ++i) ASSERT_EQ(m[i], diag[i] >> 15);
    }
}

TEST(G729Gain, QuantiserChecksAndMemoryShift) {
    std::vector<int16_t> x(40, 300), y1(40, 200), c(40, 0), y2(40, 0);
    c[3] = 8191;
    y2[3] = 4000;
    int16_t past[4] = {-14336, -14336, -14336, -14336}, gains[2] = {1, 2}, rows[2] = {3, 4};
    EXPECT_EQ(spGainQuant_G729_16s(x.data(), y1.data(), c.data(), y2.data(), past, gains, rows, 2), kStsRangeErr);
    EXPECT_EQ(spGainQuant_G729_16s(x.data(), y1.data(), nullptr, y2.data(), past, gains, rows, 0), kStsNullPtrErr);
    EXPECT_EQ(gains[0], 1);
    EXPECT_EQ(past[0], -14336);
    for (int taming = 0; taming <= 1; ++taming) {
        int16_t p[4] = {100, 200, 300, 400};
        std::vector<int16_t> loud(40, 3000);
        ASSERT_EQ(spGainQuant_G729_16s(loud.data(), loud.data(), c.data(), y2.data(), p, gains, rows, int16_t(taming)), 0);
        EXPECT_EQ(p[1], 100);
        EXPECT_EQ(p[3], 300);
        EXPECT_EQ(gains[0], kGbk1[rows[0]][0] + kGbk2[rows[1]][0]);
        if (taming) EXPECT_LT(gains[0], 16383);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kGainImap1[kGainMap1[i]], i);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(kGainImap2[kGainMap2[i]], i);
}

TEST(G729Gain, DecoderCodesMasksAndErasures) {
    int16_t past[4] = {-14336, -14336, -14336, -14336}, gains[2] = {0, 0};
    int16_t codes[2] = {0, 0};
    ASSERT_EQ(spDecodeGain_G729_16s(268369924, past, codes, gains), 0);
    EXPECT_EQ(gains[0], 8384);
    int16_t pastL[4] = {-14336, -14336, -14336, -14336};
    kernGainUpdate_G729_16s(pastL, 10541);
    EXPECT_EQ(past[0], pastL[0]);

    int16_t a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0}, ga[2], gb[2];
    int16_t wide[2] = {15, 31}, narrow[2] = {7, 15};
    spDecodeGain_G729_16s(100000, a, wide, ga);
    spDecodeGain_G729_16s(100000, b, narrow, gb);
    EXPECT_EQ(0, std::memcmp(ga, gb, sizeof ga));

    int16_t g[2] = {16000, 10000};
    int16_t mem[4] = {0, 0, 0, 0};
    for (int i = 0; i < 60; ++i) ASSERT_EQ(spDecodeGain_G729_16s(0, mem, nullptr, g), 0);
    EXPECT_LT(g[0], 16000 / 100);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(mem[k], -14336);
    EXPECT_EQ(spDecodeGain_G729_16s(0, mem, nullptr, nullptr), kStsNullPtrErr);
}

// The code gain is ((L >> 1) g0) >> (x0 + 11), truncated: codes (0, 0) give L = 10541, and with a
// history of four zeros and four full pulses (E = 268369924) the prediction is 25523 * 2^-8, so
// the gain is 5270 * 25523 / 2^19 = 256.55, decoded as 256 (Q1). From the initial history the
// prediction is 22853 * 2^-12 and the gain 14.36, decoded as 14.
TEST(G729Gain, CodeGainTruncates) {
    struct Case {
        int16_t past;
        int16_t code;
    } cases[] = {{0, 256}, {-14336, 14}};
    for (const Case& c : cases) {
        int16_t past[4] = {c.past, c.past, c.past, c.past}, gains[2] = {0, 0};
        const int16_t codes[2] = {0, 0};
        ASSERT_EQ(spDecodeGain_G729_16s(268369924, past, codes, gains), 0);
        EXPECT_EQ(gains[0], 8384) << c.past;
        EXPECT_EQ(gains[1], c.code) << c.past;
    }
}
