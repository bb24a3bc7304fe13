// The 6.4 kbit/s tools on hand-worked and property cases: the gain quantiser and its decoder
// (maps, argument checks, the zero-correction pair, encoder/decoder agreement on speech), the
// phase dispersion (state rules, filters, wrap-around) and the two-pulse search with its
// correlation matrix (zero target, shared position, energy rules, index/code agreement).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "g729/annex/annex.h"
#include "model_frames.h"
#include "g729/core/dispatch.h"

using namespace g729;

namespace {

struct GainInputs {
    int16_t x[40], y1[40], c[40], y2[40];
};

GainInputs SpeechLikeGains(const annex_test::Subframe& s) {
    GainInputs g{};
    for (int n = 0; n < 40; ++n) {
        g.x[n] = s.target[size_t(n)];
        g.y1[n] = int16_t((s.target[size_t(n)] * 3) >> 2);
        g.c[n] = 0;
    }
    g.c[3] = 8191;
    g.c[21] = -8192;
    for (int n = 0; n < 40; ++n) {
        int32_t acc = 0;
        for (int k : {3, 21})
            if (n >= k) acc += (int32_t(g.c[k]) * s.h[size_t(n - k)]) >> 13;
        g.y2[n] = int16_t(acc > 32767 ? 32767 : acc < -32768 ? -32768 : acc);
    }
    return g;
}

}  // namespace

TEST(G729LowerRateGains, MapsAreInversesOfEachOther) {
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(GainIndexMap1_G729D[GainCodeMap1_G729D[row]], row);
        EXPECT_EQ(GainIndexMap2_G729D[GainCodeMap2_G729D[row]], row);
    }
}

TEST(G729LowerRateGains, QuantiserChecksArgumentsBeforeWriting) {
    int16_t x[40] = {}, y[40] = {}, mem[4] = {-14336, -14336, -14336, -14336}, gains[2] = {7, 7}, rows[2] = {9, 9};
    const struct {
        int16_t taming;
        bool nullCode;
        SpStatus want;
    } cases[] = {{2, false, kStsRangeErr}, {-1, false, kStsRangeErr}, {0, true, kStsNullPtrErr}, {2, true, kStsNullPtrErr}};
    for (const auto& c : cases) {
        EXPECT_EQ(spGainQuant_G729D_16s(x, y, c.nullCode ? nullptr : y, y, mem, gains, rows, c.taming), c.want);
        EXPECT_EQ(gains[0], 7);
        EXPECT_EQ(rows[0], 9);
        EXPECT_EQ(mem[0], -14336);
    }
}

TEST(G729LowerRateGains, DecoderRowsCodesAndErasures) {
    struct Case {
        int16_t codes[2];
        int16_t wantPitch;  // Q14, sum of the two rows' pitch parts
        bool zeroCodeGain;
    };
    const Case cases[] = {
        {{0, 0}, 5849, false},             // rows 0 and 0: corrections 0 and 4175
        {{0, 1}, 5849 + 10828, false},     // rows 0 and 5
        {{0, 4}, 5849 + 3988, true},       // rows 0 and 1: correction factor 0
        {{8 + 1, 8 + 4}, 3171 + 3988, false},  // codes above 7 are read by their low bits: rows 5 and 1
    };
    for (const auto& c : cases) {
        int16_t mem[4] = {-14336, -14336, -14336, -14336}, gains[2] = {0, 0};
        ASSERT_EQ(spDecodeGain_G729D_16s(1 << 20, 1, mem, c.codes, gains), kStsNoErr);
        EXPECT_EQ(gains[0], c.wantPitch);
        EXPECT_EQ(gains[1] == 0, c.zeroCodeGain);
        if (c.zeroCodeGain) EXPECT_EQ(mem[0], -24660);
        EXPECT_EQ(mem[1], -14336);
    }
    // Erased frames: the caller's attenuation on both gains, memory aged towards -14 dB.
    int16_t mem[4] = {0, 0, 0, 0};
    int16_t gains[2] = {16000, 3000};
    ASSERT_EQ(spDecodeGain_G729D_16s(0, 32767, mem, nullptr, gains), kStsNoErr);
    EXPECT_EQ(gains[0], 15999);
    EXPECT_EQ(gains[1], 2999);
    EXPECT_EQ(mem[0], -4096);
    EXPECT_EQ(mem[1], 0);
    ASSERT_EQ(spDecodeGain_G729D_16s(0, 0, mem, nullptr, gains), kStsNoErr);
    EXPECT_EQ(gains[0], 0);
    EXPECT_EQ(gains[1], 0);
    EXPECT_EQ(spDecodeGain_G729D_16s(0, 1, mem, nullptr, nullptr), kStsNullPtrErr);
}

// The decoder given the transmitted codes of the quantiser's rows reproduces its gains and its
// predictor memory, subframe after subframe, on speech; with taming no pitch sum reaches 16383.
TEST(G729LowerRateGains, DecoderFollowsQuantiserOnSpeech) {
    const auto subframes = annex_test::SpeechSubframes(3, 120);
    ASSERT_GT(subframes.size(), 50u);
    int16_t memEnc[4] = {-14336, -14336, -14336, -14336}, memDec[4] = {-14336, -14336, -14336, -14336};
    int rowsSeen = 0, windowStarts[3] = {};
    for (size_t i = 0; i < subframes.size(); ++i) {
        GainInputs g = SpeechLikeGains(subframes[i]);
        const int16_t taming = int16_t(i % 4 == 0);
        int16_t gains[2], rows[2];
        ASSERT_EQ(spGainQuant_G729D_16s(g.x, g.y1, g.c, g.y2, memEnc, gains, rows, taming), kStsNoErr);
        ASSERT_GE(rows[0], 0);
        ASSERT_LE(rows[0], 7);
        ASSERT_GE(rows[1], 0);
        ASSERT_LE(rows[1], 7);
        if (taming) EXPECT_LT(gains[0], 16383);
        rowsSeen |= 1 << rows[0];
        ++windowStarts[rows[0] < 3 ? rows[0] : 2];
        const int16_t codes[2] = {GainCodeMap1_G729D[rows[0]], GainCodeMap2_G729D[rows[1]]};
        int32_t energy = 0;
        for (int16_t v : g.c) energy += int32_t(v) * v;
        int16_t dec[2];
        ASSERT_EQ(spDecodeGain_G729D_16s(energy, 1, memDec, codes, dec), kStsNoErr);
        EXPECT_EQ(dec[0], gains[0]) << "subframe " << i;
        EXPECT_EQ(dec[1], gains[1]) << "subframe " << i;
        ASSERT_EQ(0, std::memcmp(memEnc, memDec, sizeof memEnc)) << "subframe " << i;
    }
    EXPECT_GT(__builtin_popcount(unsigned(rowsSeen)), 2) << "the speech should reach several first-stage rows";
}

TEST(G729LowerRateDispersion, SizeInitAndChecks) {
    int32_t size = 0;
    ASSERT_EQ(spPhaseDispersionGetStateSize_G729D_16s(&size), kStsNoErr);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(spPhaseDispersionGetStateSize_G729D_16s(nullptr), kStsNullPtrErr);
    PhaseDispersionState_G729D st;
    std::memset(&st, 0x55, sizeof st);
    ASSERT_EQ(spPhaseDispersionInit_G729D_16s(&st), kStsNoErr);
    for (int16_t g : st.pitchGainHistory) EXPECT_EQ(g, 0);
    EXPECT_EQ(st.prevDispState, 0);
    EXPECT_EQ(st.prevCodeGain, 0);
    EXPECT_EQ(st.onsetCount, 0);
    int16_t exc[40] = {}, out[40], code[40] = {};
    const PhaseDispersionState_G729D before = st;
    EXPECT_EQ(spPhaseDispersion_G729D_16s(exc, out, 10, 0, code, nullptr), kStsNullPtrErr);
    EXPECT_EQ(spPhaseDispersion_G729D_16s(exc, nullptr, 10, 0, code, &st), kStsNullPtrErr);
    EXPECT_EQ(0, std::memcmp(&before, &st, sizeof st));
    EXPECT_EQ(spPhaseDispersionUpdate_G729D_16s(0, 0, nullptr), kStsNullPtrErr);
}

// The state chosen for one subframe after a given history: the raw state from the pitch
// gain, the onset rule on codeGain >> 1, the count of low gains and the one-step rise limit.
TEST(G729LowerRateDispersion, StateRules) {
    struct Case {
        const char* name;
        int16_t history[6];
        int16_t prevState, prevCodeGain, onset;
        int16_t pitchGain, codeGain;
        int16_t wantState, wantOnset;
    };
    const Case cases[] = {
        {"fresh, onset raises strong", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 16000, 2, 2, 2},
        {"fresh, no onset: low history forces strong", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 16000, 1, 0, 0},
        {"fresh, raw medium with onset", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 9831, 2, 2, 2},
        {"14745 is none", {16000, 16000, 16000, 16000, 16000, 16000}, 2, 100, 0, 14745, 100, 2, 0},
        {"14744 is medium", {16000, 16000, 16000, 16000, 16000, 16000}, 2, 100, 0, 14744, 100, 1, 0},
        {"9831 is medium", {16000, 16000, 16000, 16000, 16000, 16000}, 2, 100, 0, 9831, 100, 1, 0},
        {"9830 is strong", {16000, 16000, 16000, 16000, 16000, 16000}, 2, 100, 0, 9830, 100, 0, 0},
        {"rise limited to one step", {16000, 16000, 16000, 16000, 16000, 16000}, 0, 100, 0, 16000, 100, 1, 0},
        {"2 x prev + 1 is no onset", {16000, 16000, 16000, 16000, 16000, 16000}, 2, 100, 0, 16000, 201, 2, 0},
        {"2 x prev + 2 is an onset", {16000, 16000, 16000, 16000, 16000, 16000}, 0, 100, 0, 5000, 202, 1, 2},
        {"onset holds one more subframe", {16000, 16000, 16000, 16000, 16000, 16000}, 1, 100, 2, 5000, 100, 1, 1},
        {"three low gains force strong", {5000, 5000, 16000, 16000, 16000, 16000}, 2, 100, 0, 16000, 100, 2, 0},
        {"three low after shift", {5000, 5000, 5000, 16000, 16000, 16000}, 2, 100, 0, 16000, 100, 0, 0},
    };
    for (const auto& c : cases) {
        PhaseDispersionState_G729D st{};
        std::memcpy(st.pitchGainHistory, c.history, sizeof c.history);
        st.prevDispState = c.prevState;
        st.prevCodeGain = c.prevCodeGain;
        st.onsetCount = c.onset;
        int16_t exc[40] = {}, out[40], code[40] = {};
        ASSERT_EQ(spPhaseDispersion_G729D_16s(exc, out, c.codeGain, c.pitchGain, code, &st), kStsNoErr);
        EXPECT_EQ(st.prevDispState, c.wantState) << c.name;
        EXPECT_EQ(st.onsetCount, c.wantOnset) << c.name;
        EXPECT_EQ(st.prevCodeGain, c.codeGain) << c.name;
        EXPECT_EQ(st.pitchGainHistory[0], c.pitchGain) << c.name;
        EXPECT_EQ(st.pitchGainHistory[1], c.history[0]) << c.name;
    }
}

TEST(G729LowerRateDispersion, FiltersAndWrapAround) {
    // State 2 (no dispersion): +8191 becomes +8190, -8192 stays; the excitation follows.
    PhaseDispersionState_G729D st{};
    for (auto& g : st.pitchGainHistory) g = 16000;
    st.prevDispState = 2;
    st.prevCodeGain = 1000;
    int16_t exc[40], out[40], code[40] = {};
    for (int n = 0; n < 40; ++n) exc[n] = int16_t(100 * n - 2000);
    code[5] = 8191;
    code[30] = -8192;
    ASSERT_EQ(spPhaseDispersion_G729D_16s(exc, out, 1000, 16000, code, &st), kStsNoErr);
    EXPECT_EQ(st.prevDispState, 2);
    EXPECT_EQ(code[5], 8190);
    EXPECT_EQ(code[30], -8192);
    for (int n = 0; n < 40; ++n)
        if (n != 5 && n != 30) EXPECT_EQ(code[n], 0);
    EXPECT_EQ(out[30], exc[30]);
    EXPECT_NE(out[5], exc[5] + 100);  // the unit response loses one step of the pulse
    // A zero code vector leaves the excitation as it is; the state still moves.
    int16_t zero[40] = {};
    ASSERT_EQ(spPhaseDispersion_G729D_16s(exc, out, 1000, 5000, zero, &st), kStsNoErr);
    EXPECT_EQ(0, std::memcmp(exc, out, sizeof exc));
    EXPECT_EQ(st.pitchGainHistory[0], 5000);
    // Strong dispersion of a pulse at 39: h[0] at 39, h[1..39] wrapped to 0..38.
    PhaseDispersionState_G729D fresh{};
    int16_t c39[40] = {};
    c39[39] = 8191;
    int16_t e0[40] = {};
    ASSERT_EQ(spPhaseDispersion_G729D_16s(e0, out, 0, 0, c39, &fresh), kStsNoErr);
    EXPECT_EQ(fresh.prevDispState, 0);
    EXPECT_EQ(c39[39], (8191 * PhaseDispersionFilters_G729D[0][0]) >> 15);
    for (int n = 0; n < 39; ++n) EXPECT_EQ(c39[n], (8191 * PhaseDispersionFilters_G729D[0][n + 1]) >> 15) << n;
    // The update: history shifted, no dispersion next, onset cleared.
    ASSERT_EQ(spPhaseDispersionUpdate_G729D_16s(12000, 77, &fresh), kStsNoErr);
    EXPECT_EQ(fresh.pitchGainHistory[0], 12000);
    EXPECT_EQ(fresh.prevDispState, 2);
    EXPECT_EQ(fresh.prevCodeGain, 77);
    EXPECT_EQ(fresh.onsetCount, 0);
}

TEST(G729LowerRateMatrix, HandWorkedEntries) {
    int32_t rr[552];
    std::vector<int16_t> h(40, 32767);
    kernToeplizMatrix_G729D_16s32s_ref(h.data(), rr);
    EXPECT_EQ(rr[0], -2621400);
    EXPECT_EQ(rr[39], 1073676289);
    std::fill(h.begin(), h.end(), int16_t(-32768));
    kernToeplizMatrix_G729D_16s32s_ref(h.data(), rr);
    EXPECT_EQ(rr[0], 0);
    std::fill(h.begin(), h.end(), int16_t(0));
    h[0] = 300;
    kernToeplizMatrix_G729D_16s32s_ref(h.data(), rr);
    for (int n = 0; n < 40; ++n) EXPECT_EQ(rr[n], 90000);
    for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const bool samePosition = b == 1 && i == j;  // track 1 with itself
                EXPECT_EQ(rr[40 + 64 * b + 8 * i + j], samePosition ? 90000 : 0) << b << " " << i << " " << j;
            }
}

TEST(G729LowerRateSearch, HandWorkedCases) {
    int16_t h[40], d[40] = {}, c[40], y[40], sign = -1, pos = -1;
    for (int n = 0; n < 40; ++n) h[n] = int16_t(n == 0 ? 4096 : (n % 3 == 0 ? -900 : 1200) >> (n / 8));
    // Zero target: the initial pair (pulse 0 at 1, pulse 1 at 0), both positive.
    ASSERT_EQ(spFixedCodebookSearch_G729D_16s(d, h, c, y, &sign, &pos), kStsNoErr);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(sign, 3);
    EXPECT_EQ(c[0], 8191);
    EXPECT_EQ(c[1], 8191);
    EXPECT_EQ(y[0], h[0]);
    for (int n = 1; n < 40; ++n) EXPECT_EQ(y[n], h[n] + h[n - 1]);
    // A lone strong negative target at position 6 takes both pulses there.
    d[6] = -6000;
    ASSERT_EQ(spFixedCodebookSearch_G729D_16s(d, h, c, y, &sign, &pos), kStsNoErr);
    EXPECT_EQ(pos, 339);
    EXPECT_EQ(sign, 0);
    EXPECT_EQ(c[6], -16384);
    for (int n = 6; n < 40; ++n) EXPECT_EQ(y[n], std::max(-32768, -2 * h[n - 6]));
    // Null pointers: -8 and nothing written.
    std::memset(c, 0x11, sizeof c);
    EXPECT_EQ(spFixedCodebookSearch_G729D_16s(d, h, c, y, nullptr, &pos), kStsNullPtrErr);
    EXPECT_EQ(c[0], 0x1111);
    // A response of energy below 32768: the matrix is zero and the first pair with a positive
    // square wins (pulse 0 at 1, pulse 1 at 0 when their magnitudes add to 182 or more).
    int16_t weak[40] = {};
    weak[0] = 100;
    int16_t dd[40];
    for (int n = 0; n < 40; ++n) dd[n] = int16_t(100 + n);
    ASSERT_EQ(spFixedCodebookSearch_G729D_16s(dd, weak, c, y, &sign, &pos), kStsNoErr);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(sign, 3);
}

// On speech subframes the indices decode to the returned code vector, the filtered vector is
// the pulses' response, and no pair of the codebook scores better than the chosen one.
TEST(G729LowerRateSearch, IndicesCodeAndOptimalityOnSpeech) {
    const auto subframes = annex_test::SpeechSubframes(5, 60);
    ASSERT_GT(subframes.size(), 30u);
    for (const auto& s : subframes) {
        int16_t c[40], y[40], sign, pos, decoded[40];
        ASSERT_EQ(spFixedCodebookSearch_G729D_16s(s.d.data(), s.h.data(), c, y, &sign, &pos), kStsNoErr);
        ASSERT_GE(pos, 0);
        ASSERT_LT(pos, 512);
        ASSERT_GE(sign, 0);
        ASSERT_LT(sign, 4);
        DecodeCodeVector_G729D(pos, sign, decoded);
        ASSERT_EQ(0, std::memcmp(c, decoded, sizeof c));
        int32_t want[40] = {};
        for (int p = 0; p < 40; ++p)
            if (c[p])
                for (int n = p; n < 40; ++n) want[n] += (c[p] == 16382 ? 2 : c[p] == -16384 ? -2 : c[p] > 0 ? 1 : -1) * s.h[size_t(n - p)];
        for (int n = 0; n < 40; ++n) EXPECT_EQ(y[n], std::max(-32768, std::min(32767, want[n])));
        // Optimality in floating point: the chosen pair's ratio is within rounding of the best.
        auto ratio = [&s](int p0, int s0, int p1, int s1) {
            double corr = 0, energy = 0;
            std::vector<double> yy(40, 0.0);
            for (int n = p0; n < 40; ++n) yy[size_t(n)] += s0 * s.h[size_t(n - p0)];
            for (int n = p1; n < 40; ++n) yy[size_t(n)] += s1 * s.h[size_t(n - p1)];
            corr = s0 * s.d[size_t(p0)] + s1 * s.d[size_t(p1)];
            for (double v : yy) energy += v * v;
            return energy > 0 ? corr * corr / energy : 0.0;
        };
        double best = 0;
        for (int p0 : PulsePositions0_G729D)
            for (int p1 : PulsePositions1_G729D) {
                const int s0 = s.d[size_t(p0)] >= 0 ? 1 : -1, s1 = s.d[size_t(p1)] >= 0 ? 1 : -1;
                best = std::max(best, ratio(p0, s0, p1, s1));
            }
        std::vector<int> at;
        for (int p = 0; p < 40; ++p)
            if (c[p]) at.push_back(p);
        if (at.size() == 1) at.push_back(at[0]);
        ASSERT_EQ(at.size(), 2u);
        const double got = ratio(at[0], s.d[size_t(at[0])] >= 0 ? 1 : -1, at[1], s.d[size_t(at[1])] >= 0 ? 1 : -1);
        EXPECT_GE(got, 0.97 * best);
    }
}

// The search's position tables, read through the Gray code of the transmitted index, are the
// decoder's position tables of the transmitted index.
TEST(G729LowerRateSearch, GrayCodedPositionsMatchTheDecoderTables) {
    const int16_t decoderFirst[16] = {1, 3, 8, 6, 18, 16, 11, 13, 38, 36, 31, 33, 21, 23, 28, 26};
    const int16_t decoderSecond[32] = {0,  2,  5,  4,  12, 10, 7,  9,  25, 24, 20, 22, 14, 15, 19, 17,
                                       36, 31, 21, 26, 1,  6,  16, 11, 27, 29, 32, 30, 39, 37, 34, 35};
    for (int j = 0; j < 16; ++j) EXPECT_EQ(decoderFirst[j ^ (j >> 1)], PulsePositions0_G729D[j]) << j;
    for (int j = 0; j < 32; ++j) EXPECT_EQ(decoderSecond[j ^ (j >> 1)], PulsePositions1_G729D[j]) << j;
}
