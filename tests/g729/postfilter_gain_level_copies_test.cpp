// The processor-level copies of the gain quantiser and the Annex A postfilter stages against
// their generic copies: the energy, dot-product and lag-maximum kernels they run on (every
// length and offset, full-scale extremes), the pitch gain and the gain quantiser over random,
// extreme and speech-derived subframes with the predictor memory carried along, and the
// long-term postfilter, tilt compensation and gain control subframe after subframe with their
// memories, including the refused arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"
#include "g729/tables/tables.h"

using namespace g729;

namespace {

// Falls back to level 0, the generic copies, when the feature query returns anything but 0, so a
// failed query makes the loops from level 1 upwards run nothing instead of running an unsupported
// copy.
int32_t MachineLevel() {
    uint64_t mask = 0;
    return CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
}
// Caps the machine's level at the last table index. The loops go up to and including this value,
// so a higher result would read past arrays of kCpuLevels entries, and ignoring the machine's own
// level would run instructions the processor lacks.
int32_t TopLevel() { return MachineLevel() < kCpuLevels - 1 ? MachineLevel() : kCpuLevels - 1; }

// The table entry is cast to whatever Fn the caller names, with no check by the compiler, so Fn
// must match the signature of that row. The tests below use row 29 for the gain quantiser, 82 for
// gain control, 83 for tilt, 84 for the long-term filter and 85 for the gain decoder.
template <typename Fn>
Fn RowCopy(int row, int level) {
    return reinterpret_cast<Fn>(PrimitiveDispatchTable[row].copies[level]);
}

using Energy = SpStatus (*)(const int16_t*, int32_t, int32_t, int32_t*);
using Dot = void (*)(const int16_t*, const int16_t*, int32_t, int32_t*);
using LagMax = SpStatus (*)(const int16_t*, int32_t, int32_t, int32_t, int32_t*, int32_t*);
using PitchGain = void (*)(int32_t, const int16_t*, const int16_t*, int16_t*, int16_t*);
using GainQuant = SpStatus (*)(const int16_t*, const int16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*,
                               int16_t*, int16_t);
using LongTerm = SpStatus (*)(int32_t, const int16_t*, const int16_t*, int16_t*, int16_t*);
using Tilt = SpStatus (*)(const int16_t*, int16_t*);
using GainControl = SpStatus (*)(const int16_t*, int16_t*, int16_t*);

// The position in each of these arrays is the processor level, so the order must stay ref, sse2,
// sse3, ssse3, sse41, avx. Entry 0 supplies the expected result for the others.
const Energy kEnergy[kCpuLevels] = {kernEnergy_16s32s_ref,   kernEnergy_16s32s_sse2,  kernEnergy_16s32s_sse3,
                                    kernEnergy_16s32s_ssse3, kernEnergy_16s32s_sse41, kernEnergy_16s32s_avx};
const Dot kDot[kCpuLevels] = {kernDotProd_16s32s_ref,   kernDotProd_16s32s_sse2,  kernDotProd_16s32s_sse3,
                              kernDotProd_16s32s_ssse3, kernDotProd_16s32s_sse41, kernDotProd_16s32s_avx};
const LagMax kLagMax[kCpuLevels] = {spAutoCorrLagMax_16s32s_ref,   spAutoCorrLagMax_16s32s_sse2,
                                    spAutoCorrLagMax_16s32s_sse3,  spAutoCorrLagMax_16s32s_ssse3,
                                    spAutoCorrLagMax_16s32s_sse41, spAutoCorrLagMax_16s32s_avx};
const PitchGain kPitchGain[kCpuLevels] = {kernPitchGain_G729_16s_ref,   kernPitchGain_G729_16s_sse2,
                                          kernPitchGain_G729_16s_sse3,  kernPitchGain_G729_16s_ssse3,
                                          kernPitchGain_G729_16s_sse41, kernPitchGain_G729_16s_avx};

// A missing fixture is recorded as a failure but returns an empty vector, so the synthetic signals
// are still compared. EXPECT is used since a fatal ASSERT returns void and would not compile in a
// function with a result.
std::vector<int16_t> Speech() {
    std::vector<int16_t> pcm;
    FILE* f = std::fopen((std::string(VYR_TEST_DATA_DIR) + "/speech_en.pcm").c_str(), "rb");
    EXPECT_NE(f, nullptr) << "missing fixture speech_en.pcm";
    if (!f) return pcm;
    int16_t buf[512];
    size_t n;
    while ((n = std::fread(buf, 2, 512, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
    return pcm;
}

// Signals of n samples: random at several amplitudes, full-scale constants and alternations
// (sums that wrap or saturate), silence, and stretches of speech, plain and clipped loud.
std::vector<std::vector<int16_t>> Signals(size_t n, uint32_t seed) {
    std::vector<std::vector<int16_t>> out;
    std::mt19937 rng(seed);
    // Each draw lies in -amp..amp-1. With 32768 that is exactly the int16_t range; with 4 it is
    // -4..3, values that a right shift by 2 reduces to -1 or 0.
    for (int amp : {32768, 16000, 4000, 300, 4}) {
        for (int rep = 0; rep < 6; ++rep) {
            std::vector<int16_t> v(n);
            for (auto& s : v) s = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
            out.push_back(v);
        }
    }
    // Two squares of -32768 already sum to 2^31, one more than int32_t holds. The values 3 and -4
    // sit at the edge of a shift by 2: 3 becomes 0, while -4 becomes -1 and still has energy.
    for (int16_t c : {int16_t(-32768), int16_t(32767), int16_t(0), int16_t(3), int16_t(-4)})
        out.push_back(std::vector<int16_t>(n, c));
    std::vector<int16_t> alt(n);
    for (size_t i = 0; i < n; ++i) alt[i] = i % 2 ? int16_t(-32768) : int16_t(32767);
    out.push_back(alt);
    const auto speech = Speech();
    // The synthetic part holds 30 random signals, 5 constants and 1 alternation. Each pass here
    // adds two more, so twelve passes reach the limit of 60. With an empty recording the first
    // condition fails at once.
    for (size_t off = 1000; off + n <= speech.size() && out.size() < 60; off += 997) {
        std::vector<int16_t> v(speech.begin() + long(off), speech.begin() + long(off + n));
        out.push_back(v);
        // A gain of 8 with the limits placed where the product still fits: 4095 * 8 = 32760 and
        // -4096 * 8 = -32768. Anything beyond them goes to full scale, so the cast never wraps.
        for (auto& s : v) s = int16_t(s > 4095 ? 32767 : (s < -4096 ? -32768 : s * 8));
        out.push_back(v);
    }
    return out;
}

}  // namespace

TEST(G729GainLevelCopies, EnergyDotAndLagMaxKernelsEqualTheGenericCopy) {
    // 400 samples cover the furthest reads: offset 8 plus length 257 ends at 265, and the lag
    // search starts at 150 with 40 samples after it and lags up to 149 before it.
    const auto signals = Signals(400, 1);
    for (size_t a = 0; a < signals.size(); ++a) {
        const auto& x = signals[a];
        // Pairs each signal with a different one: 0 with 3, 1 with 10. The list has an even size
        // and 6a + 3 is odd, so the index never comes back to a itself.
        const auto& y = signals[(a * 7 + 3) % signals.size()];
        // Lengths on both sides of multiples of 8 samples, one 16-byte vector, exercise the
        // leftover samples after a vector loop, and 0 exercises the empty case. Offsets 1 and 3
        // move the start off its 16-byte phase; 8 returns to it.
        for (int32_t len : {0, 1, 7, 8, 9, 21, 22, 39, 40, 41, 80, 160, 240, 256, 257}) {
            for (int32_t off : {0, 1, 3, 8}) {
                for (int32_t shift : {0, 1, 2, 3, 15, 16}) {
                    // Expected and actual values start from the same 7, so a call that leaves its
                    // output alone compares equal only if the generic copy leaves it alone too.
                    int32_t want = 7;
                    const SpStatus sWant = kEnergy[0](x.data() + off, len, shift, &want);
                    for (int level = 1; level <= TopLevel(); ++level) {
                        int32_t got = 7;
                        ASSERT_EQ(kEnergy[level](x.data() + off, len, shift, &got), sWant);
                        ASSERT_EQ(got, want) << "energy level " << level << " signal " << a << " len " << len;
                    }
                }
                int32_t want = 7;
                kDot[0](x.data() + off, y.data() + 3, len, &want);
                for (int level = 1; level <= TopLevel(); ++level) {
                    int32_t got = 7;
                    kDot[level](x.data() + off, y.data() + 3, len, &got);
                    ASSERT_EQ(got, want) << "dot level " << level << " signal " << a << " len " << len;
                }
            }
        }
        // The postfilter's search: 40 samples, seven lags, history of 143 in front.
        for (int32_t lo : {18, 40, 137, 143}) {
            // The upper lag gives an empty range, a single lag and seven lags in turn.
            for (int32_t hi : {lo - 1, lo, lo + 6}) {
                int32_t wMax = 0, wLag = 0;
                const SpStatus sWant = kLagMax[0](x.data() + 150, 40, lo, hi, &wMax, &wLag);
                for (int level = 1; level <= TopLevel(); ++level) {
                    // These start at 1 where the generic run started at 0, so a copy that leaves
                    // its outputs unwritten, for instance on the empty range, does not match by
                    // chance of equal starting values.
                    int32_t gMax = 1, gLag = 1;
                    ASSERT_EQ(kLagMax[level](x.data() + 150, 40, lo, hi, &gMax, &gLag), sWant);
                    ASSERT_EQ(gMax, wMax) << "lag max level " << level << " signal " << a;
                    ASSERT_EQ(gLag, wLag);
                }
            }
        }
    }
    int32_t m = 0, t = 0;
    int16_t x[200] = {};
    for (int level = 1; level <= TopLevel(); ++level) {
        // For refused arguments the returned status is compared with the generic one rather than
        // with a fixed code: first a null signal, then a length of 0.
        EXPECT_EQ(kLagMax[level](nullptr, 40, 18, 20, &m, &t), kLagMax[0](nullptr, 40, 18, 20, &m, &t));
        EXPECT_EQ(kLagMax[level](x + 150, 0, 18, 20, &m, &t), kLagMax[0](x + 150, 0, 18, 20, &m, &t));
    }
}

TEST(G729GainLevelCopies, PitchGainAndGainQuantiserEqualTheGenericCopySubframeAfterSubframe) {
    const auto signals = Signals(40, 2);
    std::mt19937 rng(29);
    // The generic copy updates pastRef in place, and each level has its own history starting from
    // the same values. Sharing one history would hand the later levels a memory already advanced
    // by the current subframe.
    int16_t pastRef[4] = {-14336, -14336, -14336, -14336};
    int16_t past[kCpuLevels][4];
    for (auto& p : past) std::memcpy(p, pastRef, sizeof pastRef);
    int tamed = 0;
    for (int rep = 0; rep < 3000; ++rep) {
        const auto& x = signals[rng() % signals.size()];
        const auto& y1 = signals[rng() % signals.size()];
        const auto& y2 = signals[rng() % signals.size()];
        // A four-pulse code vector, sometimes sharpened by a short lag.
        int16_t code[40] = {};
        // Pulse k sits at 5 * (0..7) + k, so the four positions differ modulo 5 and cannot
        // coincide; the highest is 5 * 7 + 3 = 38.
        for (int k = 0; k < 4; ++k) code[5 * int(rng() % 8) + k] = rng() % 2 ? int16_t(8191) : int16_t(-8192);
        if (rep % 3 == 0) {
            const int lag = 20 + int(rng() % 20);
            // With a lag of at least 20, i - lag stays below 20 and reads samples this loop has
            // not changed, so the echo is added once. A pulse of 8191 adds 8191 * 13017 >> 14 =
            // 6507; even on top of another pulse the sum, 14698, fits 16 bits.
            for (int i = lag; i < 40; ++i) code[i] = int16_t(code[i] + ((code[i - lag] * 13017) >> 14));
        }
        if (rep % 97 == 0) std::memset(code, 0, sizeof code);
        for (int32_t start : {0, 1 << 20}) {
            int16_t cWant[4], gWant;
            kPitchGain[0](start, y1.data(), x.data(), cWant, &gWant);
            for (int level = 1; level <= TopLevel(); ++level) {
                int16_t c[4], g;
                kPitchGain[level](start, y1.data(), x.data(), c, &g);
                ASSERT_EQ(0, std::memcmp(c, cWant, sizeof c)) << "pitch gain level " << level << " rep " << rep;
                ASSERT_EQ(g, gWant);
            }
        }
        const int16_t taming = rep % 5 == 0 ? 1 : 0;
        tamed += taming;
        int16_t gWant[2] = {7, 7}, rWant[2] = {7, 7};
        const SpStatus sWant =
            RowCopy<GainQuant>(29, 0)(x.data(), y1.data(), code, y2.data(), pastRef, gWant, rWant, taming);
        for (int level = 1; level <= TopLevel(); ++level) {
            int16_t g[2] = {7, 7}, r[2] = {7, 7};
            ASSERT_EQ(RowCopy<GainQuant>(29, level)(x.data(), y1.data(), code, y2.data(), past[level], g, r, taming),
                      sWant);
            ASSERT_EQ(0, std::memcmp(g, gWant, sizeof g)) << "gain level " << level << " rep " << rep;
            ASSERT_EQ(0, std::memcmp(r, rWant, sizeof r));
            // Comparing the history after each subframe stops the test where a level first
            // departs, not at some later subframe whose gains happen to show it.
            ASSERT_EQ(0, std::memcmp(past[level], pastRef, sizeof pastRef));
        }
    }
    // Guards the schedule above: if no subframe were tamed, the comparison would pass without
    // having run that case.
    EXPECT_GT(tamed, 0);
    int16_t v[40] = {}, g[2] = {7, 7}, r[2] = {7, 7};
    for (int level = 0; level <= TopLevel(); ++level) {
        // Starts at level 0, so the generic copy has to refuse as well. The gains and rows keep
        // their 7, which shows that a refusal leaves the first entry of each untouched.
        EXPECT_EQ(RowCopy<GainQuant>(29, level)(nullptr, v, v, v, pastRef, g, r, 0), kStsNullPtrErr);
        EXPECT_EQ(RowCopy<GainQuant>(29, level)(v, v, v, v, pastRef, g, r, 2), kStsRangeErr);
        EXPECT_EQ(g[0], 7);
        EXPECT_EQ(r[0], 7);
    }
}

// The power of two and the gain prediction over every fraction, exponent, energy and history,
// and the gain decoder of each level over codes, energies and erasures with its memory and
// gains carried along.
TEST(G729GainLevelCopies, PowerPredictionAndGainDecoderEqualTheGenericCopy) {
    using Pow2 = int32_t (*)(int16_t, int16_t);
    using Predict = void (*)(const int16_t*, int32_t, int16_t*, int16_t*);
    const Pow2 pow2[kCpuLevels] = {kernPow2_16s32s_ref, kernPow2_16s32s_sse2, kernPow2_16s32s_sse3,
                                   kernPow2_16s32s_ssse3, kernPow2_16s32s_sse41, kernPow2_16s32s_avx};
    const Predict predict[kCpuLevels] = {kernGainPredict_G729_16s_ref, kernGainPredict_G729_16s_sse2,
                                         kernGainPredict_G729_16s_sse3, kernGainPredict_G729_16s_ssse3,
                                         kernGainPredict_G729_16s_sse41, kernGainPredict_G729_16s_avx};
    for (int level = 1; level <= TopLevel(); ++level) {
        // The fraction counter is wider than 16 bits because the step after 32767 must exceed the
        // limit to end the loop. Steps of 7 land exactly on 32767 = 7 * 4681, so both ends of the
        // range are covered.
        for (int16_t e = 0; e <= 30; ++e)
            for (int32_t f = 0; f <= 32767; f += 7)
                ASSERT_EQ(pow2[level](e, int16_t(f)), pow2[0](e, int16_t(f))) << level << " " << e << " " << f;
        // Seeded anew inside the level loop, so each level meets the same 20000 histories and
        // energies.
        std::mt19937 rng(20);
        for (int rep = 0; rep < 20000; ++rep) {
            int16_t past[4];
            for (auto& p : past) p = int16_t(int(rng() % 49320) - 24660);
            // Every fiftieth energy is tiny: repetition 0 gives 0, 50 gives 2 and 100 gives 1.
            // These are the smallest inputs, which the random draw would hardly reach.
            const int32_t energy = rep % 50 == 0 ? int32_t(rep % 3) : int32_t(rng() % 1000000000u);
            int16_t m0, x0, m, x;
            predict[0](past, energy, &m0, &x0);
            predict[level](past, energy, &m, &x);
            ASSERT_EQ(m, m0) << level << " " << energy;
            ASSERT_EQ(x, x0) << level << " " << energy;
        }
    }
    using Decode = SpStatus (*)(int32_t, int16_t*, const int16_t*, int16_t*);
    std::mt19937 rng(85);
    // The gains are carried as well as the history, because an erased subframe, passed as null
    // codes, derives its gains from the previous ones.
    int16_t pastWant[4] = {-14336, -14336, -14336, -14336}, gainsWant[2] = {0, 0};
    int16_t past[kCpuLevels][4], gains[kCpuLevels][2];
    for (int level = 0; level < kCpuLevels; ++level) {
        std::memcpy(past[level], pastWant, sizeof pastWant);
        std::memcpy(gains[level], gainsWant, sizeof gainsWant);
    }
    for (int rep = 0; rep < 5000; ++rep) {
        const int16_t codes[2] = {int16_t(rng() % 16), int16_t(rng() % 32)};  // high bits are ignored
        // The first erasure comes at repetition 5, after five decoded subframes, and then one in
        // thirteen, so each is followed by twelve decoded subframes that depend on the history it
        // left.
        const bool erased = rep % 13 == 5;
        const int32_t energy = int32_t(rng() % 900000000u);
        const SpStatus sWant = RowCopy<Decode>(85, 0)(energy, pastWant, erased ? nullptr : codes, gainsWant);
        for (int level = 1; level <= TopLevel(); ++level) {
            ASSERT_EQ(RowCopy<Decode>(85, level)(energy, past[level], erased ? nullptr : codes, gains[level]), sWant);
            ASSERT_EQ(0, std::memcmp(past[level], pastWant, sizeof pastWant)) << "level " << level << " rep " << rep;
            ASSERT_EQ(0, std::memcmp(gains[level], gainsWant, sizeof gainsWant)) << "level " << level << " rep " << rep;
        }
    }
    for (int level = 0; level <= TopLevel(); ++level) {
        int16_t p[4] = {1, 2, 3, 4};
        // Null codes alone mean an erasure, so the refusal here is due to the null gains. The
        // history entry still being 1 shows that the check comes before the update.
        EXPECT_EQ(RowCopy<Decode>(85, level)(0, p, nullptr, nullptr), kStsNullPtrErr);
        EXPECT_EQ(p[0], 1);
    }
}

TEST(G729PostfilterLevelCopies, StagesEqualTheGenericCopySubframeAfterSubframe) {
    const auto signals = Signals(250, 3);
    std::mt19937 rng(84);
    // Weighted coefficient pairs: A(z/0.55) then A(z/0.7) of real-looking and random filters.
    auto coefficients = [&rng](int kind, int16_t* c) {
        static const int16_t kReal[11] = {4096, -6900, 4500, -1900, 900, -600, 400, -300, 200, -100, 50};
        for (int i = 0; i < 11; ++i) {
            // Kind 0 takes the fixed filter, kind 1 draws from -4096..4095 and kind 2 from the
            // full 16-bit range.
            const uint32_t span = kind == 1 ? 8192u : 65536u;
            const int16_t a = kind == 0 ? kReal[i] : int16_t(int(rng() % span) - int(span / 2));
            // Adding 16384 before the shift by 15 rounds to nearest. A product of two 16-bit
            // values is at most 2^30 in size, so the sum stays within 32 bits.
            c[i] = int16_t((int32_t(a) * kPow055[i] + 16384) >> 15);
            c[11 + i] = int16_t((int32_t(a) * kPow070[i] + 16384) >> 15);
        }
        // Set after the loop, since the random kinds would otherwise leave an arbitrary leading
        // coefficient in both filters.
        c[0] = c[11] = 4096;
    };
    // The current subframe occupies the last 40 samples, from index 154, with the history in
    // front. Each level keeps its own buffer since the filter writes the new residual into it.
    int16_t resRef[194] = {}, res[kCpuLevels][194] = {};
    int16_t gainRef = 4096, gain[kCpuLevels];
    for (auto& g : gain) g = gainRef;
    for (int rep = 0; rep < 1500; ++rep) {
        const auto& sig = signals[rng() % signals.size()];
        const int16_t* speech = sig.data() + 20;  // reads speech[-10..39]
        int16_t c[22];
        coefficients(rep % 3, c);
        // Ordinary lags span 18..145. Every fiftieth repetition draws from -20..179 instead,
        // reaching refused values on both sides; status, output and residual must then still
        // agree.
        const int32_t lag = rep % 50 == 0 ? int32_t(rng() % 200) - 20 : 18 + int32_t(rng() % 128);
        int16_t outRef[41] = {};
        const SpStatus sRef = RowCopy<LongTerm>(84, 0)(lag, speech, c, resRef, outRef + 1);
        // Tilt on the long-term output (its memory one sample in front), then the gain control.
        int16_t tiltRef[41];
        std::memcpy(tiltRef, outRef, sizeof tiltRef);
        const int16_t tiltMemory = int16_t(rng());
        tiltRef[0] = tiltMemory;
        const SpStatus tRef = RowCopy<Tilt>(83, 0)(c, tiltRef + 1);
        int16_t gcRef[40];
        std::memcpy(gcRef, tiltRef + 1, sizeof gcRef);
        if (rep % 40 == 0) std::memset(gcRef, 0, sizeof gcRef);
        const int16_t* ref = rep % 17 == 0 ? signals[4].data() + 60 : speech;  // quiet or silent references too
        const SpStatus cRef = RowCopy<GainControl>(82, 0)(ref, gcRef, &gainRef);
        // Each stage gets the generic output of the stage before, so a mismatch points to one
        // stage. Only the residual and the gain are carried from the level's own results.
        for (int level = 1; level <= TopLevel(); ++level) {
            SCOPED_TRACE(testing::Message() << "level " << level << " rep " << rep << " lag " << lag);
            int16_t out[41] = {};
            ASSERT_EQ(RowCopy<LongTerm>(84, level)(lag, speech, c, res[level], out + 1), sRef);
            ASSERT_EQ(0, std::memcmp(out, outRef, sizeof out));
            ASSERT_EQ(0, std::memcmp(res[level], resRef, sizeof resRef));
            int16_t tilt[41];
            std::memcpy(tilt, outRef, sizeof tilt);
            tilt[0] = tiltMemory;
            ASSERT_EQ(RowCopy<Tilt>(83, level)(c, tilt + 1), tRef);
            // All 41 samples are compared, so the memory slot in front, which the tilt stage
            // updates, is checked along with the output.
            ASSERT_EQ(0, std::memcmp(tilt, tiltRef, sizeof tilt));
            int16_t gc[40];
            std::memcpy(gc, tiltRef + 1, sizeof gc);
            if (rep % 40 == 0) std::memset(gc, 0, sizeof gc);
            ASSERT_EQ(RowCopy<GainControl>(82, level)(ref, gc, &gain[level]), cRef);
            ASSERT_EQ(0, std::memcmp(gc, gcRef, sizeof gc));
            ASSERT_EQ(gain[level], gainRef);
        }
        // The residual history moves on by one subframe, as the decoder does.
        std::memmove(resRef + 11, resRef + 51, 143 * sizeof(int16_t));
        // Samples 51..193 move to 11..153, which frees 154..193 for the next subframe. The ranges
        // overlap, so memmove is required. This has to follow the comparisons, which need the
        // buffer as the filter left it.
        for (int level = 1; level <= TopLevel(); ++level) std::memmove(res[level] + 11, res[level] + 51, 143 * 2);
    }
    int16_t c[22] = {4096}, v[60] = {}, r[194] = {}, g = 5;
    for (int level = 0; level <= TopLevel(); ++level) {
        // The lag of 40 is valid, so the null speech pointer is the cause of this refusal; the
        // next call has valid pointers and a lag of 146, one past the accepted range.
        EXPECT_EQ(RowCopy<LongTerm>(84, level)(40, nullptr, c, r, v), kStsNullPtrErr);
        EXPECT_EQ(RowCopy<LongTerm>(84, level)(146, v + 10, c, r, v + 20), kStsRangeErr);
        EXPECT_EQ(RowCopy<Tilt>(83, level)(nullptr, v + 1), kStsNullPtrErr);
        EXPECT_EQ(RowCopy<GainControl>(82, level)(v, v, nullptr), kStsNullPtrErr);
        EXPECT_EQ(g, 5);
    }
}
