// The processor-level copies of the adaptive-codebook primitives against their generic copies:
// the interpolated adaptive vector for every lag and fraction over random, near-full-scale and
// real excitation (both summation modes, outputs reading outputs), and the closed-loop search
// for every centre lag of both subframes, with the argument checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"

using namespace g729;

namespace {

// A failed feature query gives 0, so the loops that start at level 1 make no pass and just the
// generic copy at index 0 runs. Callers also bound the level by kCpuLevels because it indexes the
// copies array.
int32_t MachineLevel() {
    uint64_t mask = 0;
    return CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
}

using Decode = SpStatus (*)(const int16_t*, int16_t*);
using Search = SpStatus (*)(int16_t, const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*, int16_t);

// The table entry is cast back to a typed pointer, so the index and the signature must stay
// paired: a call through a mismatched function type is undefined. Copy 0 is the reference in the
// comparisons below.
Decode DecodeAt(int level) { return reinterpret_cast<Decode>(PrimitiveDispatchTable[53].copies[level]); }
Search SearchAt(int level) { return reinterpret_cast<Search>(PrimitiveDispatchTable[72].copies[level]); }

// A missing fixture records a non-fatal failure and gives an empty vector, so a caller that
// indexes the samples has to check the size first.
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

// 194-sample excitation buffers (154 of history, 40 to be written).
std::vector<std::vector<int16_t>> Excitations() {
    std::mt19937 rng(20);
    std::vector<std::vector<int16_t>> out;
    for (int amp : {32768, 12000, 5000, 300}) {
        std::vector<int16_t> v(194);
        // The remainder becomes an int before the subtraction, which would otherwise be unsigned.
        // The range is -amp to amp - 1, so 32768 spans all 16 bits.
        for (auto& s : v) s = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
        out.push_back(v);
    }
    out.push_back(std::vector<int16_t>(194, 32767));
    out.push_back(std::vector<int16_t>(194, -32768));
    out.push_back(std::vector<int16_t>(194, 1000));
    std::vector<int16_t> alt(194), zero(194, 0);
    // The sign flips every three samples: 0 to 2 are 32767, 3 to 5 are -32767.
    for (size_t i = 0; i < alt.size(); ++i) alt[i] = (i / 3) % 2 ? int16_t(-32767) : int16_t(32767);
    out.push_back(alt);
    out.push_back(zero);
    const auto speech = Speech();
    // Nine synthetic buffers come before this loop and a pass adds two, so with enough speech the
    // count runs 9, 11, 13, 15, 17 and stops there.
    for (size_t off = 3000; off + 194 <= speech.size() && out.size() < 16; off += 2917) {
        std::vector<int16_t> v(speech.begin() + long(off), speech.begin() + long(off) + 194);
        out.push_back(v);
        // 8191 * 4 is 32764 and -8192 * 4 is -32768, so both still fit; larger magnitudes are
        // clipped first, or the cast would wrap them.
        for (auto& s : v) s = int16_t(s > 8191 ? 32767 : (s < -8192 ? -32768 : s * 4));  // loud, clipped
        out.push_back(v);
    }
    return out;
}

}  // namespace

TEST(G729PitchLevelCopies, AdaptiveVectorEqualsTheGenericCopyForEveryLagAndFraction) {
    const auto excs = Excitations();
    // One speech window gives 9 + 2 = 11 buffers and fails here; two give 13 and pass.
    ASSERT_GE(excs.size(), 12u);
    for (size_t e = 0; e < excs.size(); ++e)
        for (int16_t lag = 17; lag <= 145; ++lag)
            for (int16_t frac = -2; frac <= 2; ++frac) {
                const int16_t pair[2] = {lag, frac};
                // Decoding works in place, so each call needs a fresh copy. Comparing all 194
                // samples also exposes a change to the history.
                std::vector<int16_t> ref = excs[e];
                // The status need not be success. Lag 17 and fraction 2, which pitch_test.cpp
                // expects the public entry to refuse, are compared by status and buffer like the
                // rest.
                const SpStatus sRef = DecodeAt(0)(pair, ref.data());
                for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                    std::vector<int16_t> got = excs[e];
                    ASSERT_EQ(DecodeAt(level)(pair, got.data()), sRef) << "lag " << lag << " frac " << frac;
                    ASSERT_EQ(ref, got) << "level " << level << " exc " << e << " lag " << lag << " frac " << frac;
                }
            }
}

TEST(G729PitchLevelCopies, ClosedLoopSearchEqualsTheGenericCopy) {
    const auto excs = Excitations();
    const auto speech = Speech();
    // With at most 17 excitations, the last target sample read is 1000 + 337 * 16 + 39 = 6431,
    // inside this bound.
    ASSERT_GE(speech.size(), 8000u);
    std::mt19937 rng(72);
    int cases = 0;
    for (size_t e = 0; e < excs.size(); ++e) {
        // Target from speech; impulse response either a decaying real-looking one or random.
        int16_t target[40], impulse[40];
        for (int i = 0; i < 40; ++i) target[i] = speech[1000 + 337 * e + size_t(i)];
        // Even buffers get a linear decay, negated at multiples of three: 3993, 3891, -3788 for i
        // = 1, 2, 3. Odd ones get random values over the full 16-bit range.
        for (int i = 0; i < 40; ++i)
            impulse[i] = e % 2 ? int16_t(int(rng() % 65536) - 32768) : int16_t((4096 * (40 - i)) / 40 * (i % 3 ? 1 : -1));
        // Replaces the first tap in both variants; the decaying formula alone would give -4096.
        impulse[0] = 4096;
        // The step is 1, 2 or 3 depending on the buffer, so every third buffer visits each lag and
        // the others sample them.
        for (int16_t lag = 17; lag <= 146; lag = int16_t(lag + (e % 3) + 1))
            for (int16_t sub : {int16_t(0), int16_t(1), int16_t(2)}) {
                std::vector<int16_t> excRef = excs[e];
                // Both sides start from the same marker values, so a copy that leaves an output
                // unwritten differs from a reference that wrote it, and refused calls still
                // compare equal.
                int16_t lfRef[2] = {-7, -7}, vRef[40] = {};
                const SpStatus sRef = SearchAt(0)(lag, target, impulse, excRef.data(), lfRef, vRef, sub);
                for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                    std::vector<int16_t> excGot = excs[e];
                    int16_t lfGot[2] = {-7, -7}, vGot[40] = {};
                    ASSERT_EQ(SearchAt(level)(lag, target, impulse, excGot.data(), lfGot, vGot, sub), sRef);
                    // The search also writes the excitation buffer, so it is compared along with
                    // the lag pair and the vector.
                    ASSERT_EQ(excRef, excGot) << "level " << level << " exc " << e << " lag " << lag;
                    ASSERT_EQ(0, std::memcmp(lfRef, lfGot, sizeof lfRef));
                    ASSERT_EQ(0, std::memcmp(vRef, vGot, sizeof vRef));
                }
                ++cases;
            }
    }
    // Guards against loops that silently shrink: the first three buffers alone give (130 + 65 +
    // 44) * 3 = 717 cases, counted even when there is no level above 0.
    EXPECT_GT(cases, 500);
}

TEST(G729PitchLevelCopies, NullPointersGiveTheGenericStatusAndWriteNothing) {
    // Initialisers set the leading elements and zero the rest, so exc[154], the first output
    // sample, starts at 0 while lf and v start at 7.
    int16_t exc[194] = {5}, pair[2] = {60, 0}, t[40] = {1}, h[40] = {4096}, lf[2] = {7, 7}, v[40] = {7};
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(DecodeAt(level)(nullptr, exc), kStsNullPtrErr);
        EXPECT_EQ(DecodeAt(level)(pair, nullptr), kStsNullPtrErr);
        EXPECT_EQ(SearchAt(level)(60, nullptr, h, exc, lf, v, 0), kStsNullPtrErr);
        EXPECT_EQ(SearchAt(level)(60, t, h, exc, lf, nullptr, 0), kStsNullPtrErr);
        EXPECT_EQ(exc[154], 0);
        EXPECT_EQ(lf[0], 7);
        EXPECT_EQ(v[0], 7);
    }
}

// The sixth-sample interpolation of the past excitation: a constant past of 1000 at lag 40 comes
// out as 999 (whole lag: the phase-0 taps sum to 32723), 1000 (a third further) and 1001 (half a
// sample, in sixths); one output only when asked for one; and at whole and third lags on a
// moderate excitation it gives the 1/3-sample decoding of the adaptive vector, lags shorter than
// the subframe included.
TEST(G729PitchLevelCopies, SixthSampleInterpolationFollowsTheWorkedExamples) {
    using Interp = void (*)(int16_t*, int16_t, int16_t, int16_t, int32_t);
    const struct {
        int level;
        Interp f;
    } copies[] = {{3, kernAdaptiveVectorInterp_16s_ssse3},
                  {4, kernAdaptiveVectorInterp_16s_sse41},
                  {5, kernAdaptiveVectorInterp_16s_avx}};
    uint64_t mask = 0;
    const int32_t machine = CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
    const struct {
        int16_t frac, flag, want;
    } cases[] = {{0, 1, 999}, {1, 1, 1000}, {3, 0, 1001}};
    std::mt19937 rng(165);
    for (const auto& k : copies) {
        // These kernels are called directly, not through the dispatch table, so a level above the
        // machine's must be skipped or it could execute unsupported instructions.
        if (k.level > machine) continue;
        SCOPED_TRACE(k.level);
        for (const auto& c : cases) {
            int16_t buf[240];
            for (auto& v : buf) v = 1000;
            // The flag selects the unit of the fraction: thirds when 1, sixths when 0. For the
            // whole lag, 1000 * 32723 / 32768 is 998.6, which rounds to 999.
            k.f(buf + 200, 40, c.frac, c.flag, 40);
            for (int j = 0; j < 40; ++j) ASSERT_EQ(buf[200 + j], c.want) << c.frac << "/" << c.flag << " at " << j;
        }
        int16_t buf[240];
        for (auto& v : buf) v = 1000;
        // A marker just past the single requested output; it must survive the call.
        buf[201] = 7;
        k.f(buf + 200, 40, 0, 1, 1);
        EXPECT_EQ(buf[200], 999);
        EXPECT_EQ(buf[201], 7);
        for (int rep = 0; rep < 300; ++rep) {
            // Ten extra samples follow the 40 outputs, so the full comparison also catches a write
            // past the end.
            int16_t want[154 + 40 + 10], got[154 + 40 + 10];
            for (auto& v : want) v = int16_t(int(rng() % 8001) - 4000);
            std::memcpy(got, want, sizeof got);
            // Lags run from 20 to 143 and fractions from -1 to 1. A lag returns after 124 rounds
            // with another fraction: lag 20 has -1 at round 0 and 0 at round 124.
            const int16_t lagFrac[2] = {int16_t(20 + rep % 124), int16_t(rep % 3 - 1)};
            ASSERT_EQ(spDecodeAdaptiveVector_G729_16s_I_ref(lagFrac, want), kStsNoErr);
            k.f(got + 154, lagFrac[0], lagFrac[1], 1, 40);
            ASSERT_EQ(0, std::memcmp(want, got, sizeof got)) << "lag " << lagFrac[0] << " frac " << lagFrac[1];
        }
    }
}
