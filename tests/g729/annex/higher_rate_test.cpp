// The 11.8 kbit/s codebook search and its kernels on hand-worked and property cases: target
// correlation (wrap, scaling), round-half-up and narrowing shifts, track correlations, the
// normalised track tables, index packing of two and three pulses per track, the pulse-pair
// step, both search modes on the zero input and on speech (indices decode to the code vector).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "g729/annex/annex.h"
#include "model_frames.h"
#include "g729/core/dispatch.h"

using namespace g729;

TEST(G729HigherRateKernels, TargetCorrelation) {
    int32_t d[4];
    const int16_t h4[4] = {-32768, -32768, -32768, -32768};
    ASSERT_EQ(spCrossCorrImpulse_16s32s_Sfs_ref(h4, h4, 4, d, 0), kStsNoErr);
    const int32_t want[4] = {0, -1073741824, INT32_MIN, 1073741824};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d[i], want[i]) << i;
    const struct {
        int16_t x, h;
        int32_t sf, want;
    } single[] = {{-1, 1, 1, -1}, {-3, 1, 1, -2}, {3, 5, 0, 15}, {16384, 2, 0, 32768}, {16384, 2, -1, 65536}};
    for (const auto& c : single) {
        ASSERT_EQ(spCrossCorrImpulse_16s32s_Sfs_ref(&c.h, &c.x, 1, d, c.sf), kStsNoErr);
        EXPECT_EQ(d[0], c.want);
    }
    const int16_t low = -32768;  // a sum of 2^30 doubled wraps to -2^31
    ASSERT_EQ(spCrossCorrImpulse_16s32s_Sfs_ref(&low, &low, 1, d, -1), kStsNoErr);
    EXPECT_EQ(d[0], INT32_MIN);
    EXPECT_EQ(spCrossCorrImpulse_16s32s_Sfs_ref(nullptr, h4, 0, d, 0), kStsNullPtrErr);
    EXPECT_EQ(spCrossCorrImpulse_16s32s_Sfs_ref(h4, h4, 0, d, 0), kStsSizeErr);
    // Swapping the arrays changes the result: h is indexed by j alone.
    const int16_t a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    int32_t ab[3], ba[3];
    spCrossCorrImpulse_16s32s_Sfs_ref(a, b, 3, ab, 0);
    spCrossCorrImpulse_16s32s_Sfs_ref(b, a, 3, ba, 0);
    EXPECT_EQ(ab[1], 5 * 1 + 6 * 2);
    EXPECT_EQ(ba[1], 2 * 4 + 3 * 5);
}

TEST(G729HigherRateKernels, RoundedScalingAndNarrowingShift) {
    const struct {
        int32_t v, sf;
        int16_t want;
    } rounded[] = {{3, 1, 2},        {-3, 1, -1},         {1, 1, 1},        {1 << 20, 2, 32767}, {INT32_MIN, 1, -32768},
                   {40000, 0, 32767}, {-123, 0, -123},    {5, -11, 10240},  {16, -11, 32767},    {INT32_MAX, 4, -32768}};
    for (const auto& c : rounded) {
        int16_t out = 0x1234;
        kernScaleRoundSat_32s16s_Sfs_ref(&c.v, &out, 1, c.sf);
        EXPECT_EQ(out, c.want) << c.v << " sf " << c.sf;
    }
    int16_t untouched = 0x1234;
    kernScaleRoundSat_32s16s_Sfs_ref(nullptr, &untouched, 0, 3);
    EXPECT_EQ(untouched, 0x1234);

    const struct {
        int32_t v, s;
        int16_t want;
    } shifted[] = {{40000, 0, 32767}, {-40000, 0, -32768}, {12345, 0, 12345}, {32768, 0, 32767}, {-32769, 0, -32768},
                   {98304, 15, 3},    {-1, 15, -1},        {32768, 15, 1},    {-32769, 15, -2},  {INT32_MAX, 15, 32767},
                   {INT32_MIN, 15, -32768}, {5, 31, 0},    {-5, 31, -1}};
    for (const auto& c : shifted) {
        int16_t out = 0x1234;
        kernRShiftSat_32s16s_ref(&c.v, &out, 1, c.s);
        EXPECT_EQ(out, c.want) << c.v << " s " << c.s;
    }
    const int32_t v = 99;
    int16_t out = 0x1234;
    kernRShiftSat_32s16s_ref(&v, &out, 1, -1);
    EXPECT_EQ(out, 0x1234);
}

TEST(G729HigherRateKernels, TrackCrossCorrelation) {
    int16_t x[40] = {}, y[40];
    x[0] = 16384;
    for (int n = 0; n < 40; ++n) y[n] = int16_t(n * 37 - 700);
    int16_t dst[8];
    kernTrackCrossCorr_16s_Sfs_ref(x, y, 40, 5, dst, 8, 15);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(dst[k], (y[5 * k] * 16384 + 16384) >> 15) << k;
    // Overlap 1 at the last position of len 36, empty at len 35.
    for (int n = 0; n < 40; ++n) x[n] = int16_t(n + 1);
    kernTrackCrossCorr_16s_Sfs_ref(x, y, 36, 5, dst, 8, 15);
    EXPECT_EQ(dst[7], (x[0] * y[35] + 16384) >> 15);
    kernTrackCrossCorr_16s_Sfs_ref(x, y, 35, 5, dst, 8, 15);
    EXPECT_EQ(dst[7], 0);
    // sf 0: the low 16 bits of the plain sum; full-scale products wrap.
    std::vector<int16_t> m(40, -32768);
    kernTrackCrossCorr_16s_Sfs_ref(m.data(), m.data(), 40, 5, dst, 1, 15);
    EXPECT_EQ(dst[0], 0);
    kernTrackCrossCorr_16s_Sfs_ref(x, x, 2, 1, dst, 1, 0);
    EXPECT_EQ(dst[0], 1 * 1 + 2 * 2);
    dst[0] = 77;
    kernTrackCrossCorr_16s_Sfs_ref(x, x, 40, 5, dst, 0, 15);
    EXPECT_EQ(dst[0], 77);
}

TEST(G729HigherRateKernels, TrackTables) {
    int16_t s[40], sInv[40];
    for (int n = 0; n < 40; ++n) {
        s[n] = n % 3 ? 32767 : -32768;
        sInv[n] = n % 3 ? -32768 : 32767;
    }
    struct Case {
        const char* name;
        int at;
        int16_t value;
        int16_t hn0;     // hn at the impulse
        int dAt0;        // D entries: 512 up to the position 39 - at, 0 beyond
    };
    const Case cases[] = {{"unit impulse", 0, 1, 5792, 39}, {"4096 impulse", 0, 4096, 5792, 39}, {"late unit", 39, 1, 5792, 0}};
    for (const auto& c : cases) {
        int16_t h[40] = {}, hn[40], hnNeg[40], D[40];
        alignas(16) int16_t R[320];
        h[c.at] = c.value;
        kernTrackCorrMatrix_G729E_16s_ref(h, s, sInv, hn, hnNeg, D, R);
        EXPECT_EQ(hn[c.at], c.hn0) << c.name;
        EXPECT_EQ(hnNeg[c.at], -c.hn0) << c.name;
        for (int p = 0; p < 40; ++p) EXPECT_EQ(D[8 * (p % 5) + p / 5], p <= c.dAt0 ? 512 : 0) << c.name << " " << p;
        for (int i = 0; i < 320; ++i) EXPECT_EQ(R[i], 0) << c.name;
    }
    // Zero response: all zero. A response and its double give the same tables.
    int16_t h[40] = {}, hn[40], hnNeg[40], D[40], hn2[40], hnNeg2[40], D2[40];
    alignas(16) int16_t R[320], R2[320];
    kernTrackCorrMatrix_G729E_16s_ref(h, s, sInv, hn, hnNeg, D, R);
    for (int n = 0; n < 40; ++n) EXPECT_EQ(hn[n] | hnNeg[n] | D[n], 0);
    for (int16_t r : R) EXPECT_EQ(r, 0);
    const auto speech = annex_test::SpeechSubframes(11, 10);
    ASSERT_FALSE(speech.empty());
    for (const auto& sub : speech) {
        int16_t h1[40], h2[40];
        for (int n = 0; n < 40; ++n) {
            h1[n] = int16_t(sub.h[size_t(n)] / 4);
            h2[n] = int16_t(2 * h1[n]);
        }
        kernTrackCorrMatrix_G729E_16s_ref(h1, s, sInv, hn, hnNeg, D, R);
        kernTrackCorrMatrix_G729E_16s_ref(h2, s, sInv, hn2, hnNeg2, D2, R2);
        EXPECT_EQ(0, std::memcmp(hn, hn2, sizeof hn));
        EXPECT_EQ(0, std::memcmp(D, D2, sizeof D));
        EXPECT_EQ(0, std::memcmp(R, R2, sizeof R));
        // Different signs negate the rounded correlation exactly; equal signs multiply it by
        // 32767 >> 15, which takes one from a positive entry.
        kernTrackCorrMatrix_G729E_16s_ref(h1, s, sInv, hn, hnNeg, D, R);
        for (int t = 0; t < 5; ++t)
            for (int a = 0; a < 8; ++a)
                for (int b = 0; b < 8; ++b) {
                    const int x = 5 * a + t, y = 5 * b + (t + 1) % 5, lag = std::abs(x - y);
                    int32_t c = 16384;
                    for (int n = 0; n <= 39 - std::max(x, y); ++n) c += int32_t(hn[n]) * hn[n + lag];
                    const int32_t ru = c >> 15;
                    const bool same = (s[x] >= 0) == (s[y] >= 0);
                    EXPECT_EQ(R[64 * t + 8 * a + b], same ? (ru > 0 ? ru - 1 : ru) : -ru);
                }
        // A strong response (energy of 2^30 or more) still gives normalised tables.
        int16_t loud[40];
        for (int n = 0; n < 40; ++n) loud[n] = n < 8 ? int16_t(30000 - 1000 * n) : 0;
        kernTrackCorrMatrix_G729E_16s_ref(loud, s, sInv, hn, hnNeg, D, R);
        int64_t e = 0;
        for (int16_t v : hn) e += int64_t(v) * v;
        EXPECT_NEAR(double(e), double(1 << 25), 0.01 * double(1 << 25));
    }
}

TEST(G729HigherRateKernels, TwoAndThreePulseWords) {
    const std::vector<int16_t> plus(40, 32767);
    int16_t sign[40], hHalf[40] = {}, c[40], y[40], w[5];
    hHalf[0] = 2048;
    // Track 0: +1 at 10, -1 at 25 (either order) -> 82; track 2: -1 at 32 and 7 -> 30.
    for (int n = 0; n < 40; ++n) sign[n] = 32767;
    sign[25] = sign[32] = sign[7] = -32768;
    const int16_t pos[2][10] = {{10, 25, 1, 6, 32, 7, 3, 3, 4, 9}, {25, 10, 6, 1, 7, 32, 3, 3, 9, 4}};
    for (const auto& p : pos) {
        kernBuildCode35_G729E_16s_ref(p, sign, hHalf, c, y, w);
        EXPECT_EQ(w[0] & 0x7F, 82);
        EXPECT_EQ(w[2] & 0x7F, 30);
        EXPECT_EQ(c[3], 8192);                 // two +1 pulses on one position
        EXPECT_EQ((w[3] >> 4) & 7, w[3] & 7);  // equal fields
        EXPECT_EQ(y[3], 4096);
        EXPECT_EQ(c[25], -4096);
    }
    // Three-pulse words of a starting track, read by the decoder: 164 holds +1 at indices 1, 4
    // and 2 of the first track (3236 the same on track 3), 391 holds +1 at 0, -1 at 3, +1 at 7.
    const struct {
        int16_t word0;
        int track;
        int amp[8];
    } three[] = {{164, 0, {0, 1, 1, 0, 1, 0, 0, 0}}, {3236, 3, {0, 1, 1, 0, 1, 0, 0, 0}},
                 {391, 0, {1, 0, 0, -1, 0, 0, 0, 1}}};
    for (const auto& t : three) {
        const int16_t ws[5] = {t.word0, 0, 0, 0, 0};
        int16_t code[40];
        DecodeCodeVector_G729E(1, ws, code);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(code[5 * k + t.track], 4096 * t.amp[k]) << t.word0 << " " << k;
    }
    // Decoding the transmitted words gives the same code vector.
    int16_t words[5], decoded[40];
    for (int t = 0; t < 5; ++t) words[t] = int16_t(w[t] & 0x7F);
    DecodeCodeVector_G729E(0, words, decoded);
    EXPECT_EQ(0, std::memcmp(c, decoded, sizeof c));
}

// Both search modes on the zero input with the impulse 4096, 0, ...: every sign positive, the
// first start (track 0) wins, and each step keeps its first candidate.
TEST(G729HigherRateSearch, ZeroInputPatterns) {
    int16_t h[40] = {};
    h[0] = 4096;
    const int16_t zero[40] = {};
    int16_t c[40], y[40], idx[5];
    ASSERT_EQ(spFixedCodebookSearch_G729E_16s(0, zero, zero, h, c, y, idx), kStsNoErr);
    for (int n = 0; n < 40; ++n) {
        EXPECT_EQ(c[n], n < 5 ? 8192 : 0) << n;
        EXPECT_EQ(y[n], n < 5 ? 4096 : 0) << n;
    }
    for (int16_t v : idx) EXPECT_EQ(v, 0);
    for (int16_t mode : {int16_t(1), int16_t(-1)}) {
        ASSERT_EQ(spFixedCodebookSearch_G729E_16s(mode, zero, zero, h, c, y, idx), kStsNoErr);
        const int16_t wantC[5] = {12288, 12288, 8192, 8192, 8192}, wantY[5] = {6144, 6144, 4096, 4096, 4096};
        for (int n = 0; n < 40; ++n) {
            EXPECT_EQ(c[n], n < 5 ? wantC[n] : 0) << n;
            EXPECT_EQ(y[n], n < 5 ? wantY[n] : 0) << n;
        }
        for (int16_t v : idx) EXPECT_EQ(v, 0);
    }
    EXPECT_EQ(spFixedCodebookSearch_G729E_16s(0, zero, nullptr, h, c, y, idx), kStsNullPtrErr);
}

TEST(G729HigherRateSearch, PairStepTakesTheFirstOfEqualCandidates) {
    int16_t dn[40], corX[8], corY[8], rr[64];
    for (auto& v : dn) v = 300;
    for (int i = 0; i < 8; ++i) corX[i] = corY[i] = 100;
    for (auto& v : rr) v = 10;
    for (int tx = 0; tx < 5; ++tx) {
        const int16_t tracks[2] = {int16_t(tx), int16_t((tx + 1) % 5)}, ps = 500;
        int16_t alp = 400, ix = -1, iy = -1;
        kernPulsePairSearch_G729E_16s_ref(tracks, &ps, &alp, &ix, &iy, dn, corX, corY, rr);
        EXPECT_EQ(ix, tx);
        EXPECT_EQ(iy, (tx + 1) % 5);
        EXPECT_EQ(alp, 400 + 100 + 100 + 10);
        EXPECT_EQ(ps, 500);
    }
}

// On speech subframes: the words stay in their bounds and decode to the returned code vector,
// which holds 10 or 12 pulses of 4096; the filtered vector is the clamped sum of the halved
// responses; the searches change dn only by folding signs.
TEST(G729HigherRateSearch, SpeechIndicesDecodeToTheCodeVector) {
    const auto subframes = annex_test::SpeechSubframes(3, 100);
    ASSERT_GT(subframes.size(), 50u);
    for (int16_t mode : {int16_t(0), int16_t(1)}) {
        for (const auto& s : subframes) {
            int16_t c[40], y[40], idx[5], decoded[40];
            ASSERT_EQ(spFixedCodebookSearch_G729E_16s(mode, s.target.data(), s.residual.data(), s.h.data(), c, y, idx),
                      kStsNoErr);
            if (mode == 0) {
                for (int16_t v : idx) ASSERT_LE(v, 127);
            } else {
                ASSERT_LE(idx[0], 5119);
                ASSERT_LE(idx[1], 1023);
                for (int q = 2; q < 5; ++q) ASSERT_LE(idx[q], 127);
            }
            DecodeCodeVector_G729E(mode, idx, decoded);
            ASSERT_EQ(0, std::memcmp(c, decoded, sizeof c)) << "mode " << mode;
            int pulses = 0;
            int32_t want[40] = {};
            for (int p = 0; p < 40; ++p) {
                pulses += std::abs(c[p]) / 4096;
                for (int n = p; n < 40; ++n) want[n] += (c[p] / 4096) * (s.h[size_t(n - p)] >> 1);
            }
            // Pulses of opposite signs never share a position, so |c| counts them all.
            EXPECT_EQ(pulses, mode == 0 ? 10 : 12);
            for (int n = 0; n < 40; ++n)
                if (want[n] > -32768 && want[n] < 32767) EXPECT_EQ(y[n], want[n]) << n;
        }
    }
}
