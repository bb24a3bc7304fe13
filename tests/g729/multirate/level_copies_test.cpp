// Equality harness of the full-rate and multi-rate processor-level copies: every copy of every
// family with level copies against its generic copy (level 0 of the dispatch table) over random,
// extreme and speech inputs, outputs, state changes and statuses alike; and the whole coder at
// every rate giving the same frames and samples at every level.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tests/g729/multirate/multirate_harness.h"

namespace g729mr {
namespace {

// The level comes from the processor's feature mask. If the features can't be read (a non-zero
// status) the result is 0, so the loops that start at level 1 compare nothing and the check in
// ThisMachineRunsTheSimdLevels is what fails.
int32_t MachineLevel() {
    uint64_t mask = 0;
    return CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
}

// Fetches one copy of a primitive by its row in the dispatch table and its level. The cast is
// unchecked: Fn must be the exact signature of that row's function, and the row numbers in the
// tests are positions in the table, so moving a row there would call a different function with
// these arguments and no compile error.
template <typename Fn>
Fn At(int row, int level) {
    return reinterpret_cast<Fn>(PrimitiveDispatchTable[row].copies[level]);
}

// Signals of `n` samples: random at several amplitudes, full-scale patterns, zeros, speech.
std::vector<std::vector<int16_t>> Signals(size_t n) {
    // The fixed seed gives the same signals on each run, so a failure can be repeated.
    std::mt19937 rng(729);
    std::vector<std::vector<int16_t>> out;
    for (int amp : {32768, 8000, 1200, 40}) {
        std::vector<int16_t> v(n);
        // Values run from -amp to amp - 1. For amp 32768 the remainder is 0..65535 and the result
        // -32768..32767, the whole 16-bit range.
        for (auto& s : v) s = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
        out.push_back(v);
    }
    out.push_back(std::vector<int16_t>(n, 32767));
    out.push_back(std::vector<int16_t>(n, -32768));
    out.push_back(std::vector<int16_t>(n, 0));
    std::vector<int16_t> alt(n);
    // The sign changes after seven samples (0..6 at 32767, 7..13 at -32768), so the changes fall
    // at varying places within steps of eight samples.
    for (size_t i = 0; i < n; ++i) alt[i] = (i / 7) % 2 ? int16_t(-32768) : int16_t(32767);
    out.push_back(alt);
    const std::vector<int16_t> speech = LoadPcm("speech_8k_s16le.raw");
    // Eight made-up signals are in the list by now, so at most six speech excerpts follow,
    // starting at samples 4000, 13001, 22002 and so on. A shorter recording gives fewer excerpts,
    // not an error.
    for (size_t off = 4000; off + n <= speech.size() && out.size() < 14; off += 9001)
        out.emplace_back(speech.begin() + long(off), speech.begin() + long(off) + long(n));
    return out;
}

// Stable LPC-like coefficient sets of order 30 (Q12), and extreme ones.
std::vector<std::vector<int16_t>> Filters() {
    std::mt19937 rng(17);
    std::vector<std::vector<int16_t>> out;
    for (int amp : {4000, 1500, 300}) {
        std::vector<int16_t> a(31);
        a[0] = 4096;
        // Coefficients 11 to 30 are a quarter the size of the first ten: with amp 4000 the first
        // reach 4000 and the later ones 1000.
        for (int k = 1; k <= 30; ++k) a[k] = int16_t(int(rng() % uint32_t(2 * amp + 1)) - amp) / (k > 10 ? 4 : 1);
        out.push_back(a);
    }
    // Full-scale coefficients drive the sums far out of range, where the copies agree only if they
    // saturate or wrap at the same steps.
    std::vector<int16_t> ext(31, -32768);
    ext[0] = 32767;
    out.push_back(ext);
    return out;
}

TEST(MultiRateLevelCopies, ThisMachineRunsTheSimdLevels) {
    // The harness below compares the levels this machine runs; it is only meaningful with some.
    EXPECT_GE(MachineLevel(), 1);
}

// Compares the residual filter (row 64), synthesis from one buffer to another (66) and in place
// (65), and the weighting filter (38) over orders and lengths that are not all multiples of a
// vector's width.
TEST(MultiRateLevelCopies, FiltersEqualTheGenericCopies) {
    const auto sig = Signals(200);
    const auto filt = Filters();
    // Level 0 is the reference, so the comparison starts at 1. The second bound keeps the index
    // inside the table's kCpuLevels copies.
    for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
        for (const auto& x : sig)
            for (const auto& a : filt) {
                for (int32_t order : {1, 7, 10, 16, 30})
                    for (int32_t len : {1, 8, 30, 40, 41, 80, 150}) {
                        using Res = SpStatus (*)(const int16_t*, int32_t, const int16_t*, int16_t*, int32_t);
                        // The outputs are zeroed and compared over all 160 samples although len is
                        // at most 150, so a copy that writes past len differently also fails.
                        int16_t r0[160] = {}, r1[160] = {};
                        // Input starts at sample 40, which leaves more than the largest order, 30,
                        // in front of it for a filter that reads earlier samples.
                        const SpStatus s0 = At<Res>(64, 0)(a.data(), order, x.data() + 40, r0, len);
                        const SpStatus s1 = At<Res>(64, level)(a.data(), order, x.data() + 40, r1, len);
                        ASSERT_EQ(s0, s1) << level << " " << order << " " << len;
                        ASSERT_EQ(std::memcmp(r0, r1, sizeof r0), 0) << level << " " << order << " " << len;
                        using Syn = SpStatus (*)(const int16_t*, int32_t, const int16_t*, int16_t*, int32_t,
                                                 const int16_t*);
                        using SynI = SpStatus (*)(const int16_t*, int32_t, int16_t*, int32_t, const int16_t*);
                        // Synthesis runs once with a filter memory and once with a null one. Both
                        // must give the same status and samples as the generic copy.
                        for (const int16_t* mem : {x.data(), static_cast<const int16_t*>(nullptr)}) {
                            int16_t y0[160] = {}, y1[160] = {};
                            ASSERT_EQ(At<Syn>(66, 0)(a.data(), order, x.data() + 40, y0, len, mem),
                                      At<Syn>(66, level)(a.data(), order, x.data() + 40, y1, len, mem));
                            ASSERT_EQ(std::memcmp(y0, y1, sizeof y0), 0);
                            // The in-place form reads its input from the output buffer, so both
                            // buffers are refilled first. 160 samples from offset 40 end exactly
                            // at the signal's 200, and those past len must come out alike too.
                            std::memcpy(y0, x.data() + 40, 160 * 2);
                            std::memcpy(y1, x.data() + 40, 160 * 2);
                            ASSERT_EQ(At<SynI>(65, 0)(a.data(), order, y0, len, mem),
                                      At<SynI>(65, level)(a.data(), order, y1, len, mem));
                            ASSERT_EQ(std::memcmp(y0, y1, sizeof y0), 0);
                        }
                    }
                using W = SpStatus (*)(const int16_t*, const int16_t*, int16_t*, int16_t*);
                // Two sets of eleven coefficients lie back to back. The second is cut from the
                // middle of a, where a[11] is an ordinary coefficient, so its first entry is
                // replaced by the leading a[0].
                int16_t coeffs[22];
                std::memcpy(coeffs, a.data(), 11 * 2);
                std::memcpy(coeffs + 11, a.data() + 11, 11 * 2);
                coeffs[11] = a[0];
                int16_t m0[10], m1[10], w0[40], w1[40];
                // The filter updates its ten-sample memory, so each copy gets its own and the
                // memories are compared after the call as well as the outputs.
                std::memcpy(m0, x.data() + 150, 20);
                std::memcpy(m1, x.data() + 150, 20);
                ASSERT_EQ(At<W>(38, 0)(coeffs, x.data(), w0, m0), At<W>(38, level)(coeffs, x.data(), w1, m1));
                ASSERT_EQ(std::memcmp(w0, w1, sizeof w0), 0);
                ASSERT_EQ(std::memcmp(m0, m1, sizeof m0), 0);
            }
        using Res = SpStatus (*)(const int16_t*, int32_t, const int16_t*, int16_t*, int32_t);
        int16_t d[40];
        // The loop above shows only that the statuses agree. These two calls fix the codes
        // themselves: a null coefficient pointer, and an order of 30 on a length of 20.
        EXPECT_EQ(At<Res>(64, level)(nullptr, 10, sig[0].data() + 40, d, 40), kStsNullPtrErr);
        EXPECT_EQ(At<Res>(64, level)(filt[0].data(), 30, sig[0].data() + 40, d, 20), kStsSizeErr);
    }
}

// For each signal this compares the open-loop pitch search (row 37), the two adaptive codebook
// searches (36 and 63), the long-term postfilter (79) and the short-term postfilter (81), with
// lags and impulse responses drawn afresh in each trial.
TEST(MultiRateLevelCopies, SearchesAndPostfiltersEqualTheGenericCopies) {
    const auto sig = Signals(260);
    std::mt19937 rng(5);
    for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
        for (const auto& x : sig) {
            using Ol = SpStatus (*)(const int16_t*, int16_t*);
            // Both lags start at the same value, so a call that writes nothing still compares
            // equal. The input pointer leaves 143 samples of past signal before it.
            int16_t l0 = -1, l1 = -1;
            ASSERT_EQ(At<Ol>(37, 0)(x.data() + 143, &l0), At<Ol>(37, level)(x.data() + 143, &l1));
            ASSERT_EQ(l0, l1) << level;
            for (int trial = 0; trial < 6; ++trial) {
                int16_t target[40], h[40];
                for (int n = 0; n < 40; ++n) {
                    target[n] = x[200 + n];
                    // The response starts at 4096 and its random tail shrinks as 1 / (n + 1): up
                    // to 1000 in size at n = 1 and 50 at n = 39.
                    h[n] = int16_t(n == 0 ? 4096 : int(rng() % 4001) - 2000) / (n + 1);
                }
                // Lags every one of these searches and filters takes; refusals are checked below.
                const int16_t lag = int16_t(18 + rng() % 126);
                const int16_t sub = int16_t(trial % 2);
                using Acs = SpStatus (*)(int16_t, const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*, int16_t);
                // The search takes the excitation through a writable pointer. Each copy therefore
                // works on its own 194 samples, and comparing e0 with e1 afterwards covers
                // whatever was written back.
                std::vector<int16_t> e0(x.begin(), x.begin() + 194), e1 = e0;
                int16_t p0[2] = {}, p1[2] = {}, v0[40] = {}, v1[40] = {};
                ASSERT_EQ(At<Acs>(36, 0)(lag, target, h, e0.data(), p0, v0, sub),
                          At<Acs>(36, level)(lag, target, h, e1.data(), p1, v1, sub));
                ASSERT_EQ(std::memcmp(p0, p1, sizeof p0), 0) << level << " " << lag;
                ASSERT_EQ(e0, e1);
                ASSERT_EQ(std::memcmp(v0, v1, sizeof v0), 0);
                using AcsD = SpStatus (*)(int16_t, const int16_t*, const int16_t*, const int16_t*, int16_t, int16_t*);
                ASSERT_EQ(At<AcsD>(63, 0)(lag, target, h, x.data(), sub, p0),
                          At<AcsD>(63, level)(lag, target, h, x.data(), sub, p1));
                ASSERT_EQ(std::memcmp(p0, p1, sizeof p0), 0);
                using Ltp = SpStatus (*)(int32_t, int32_t, const int16_t*, int16_t*, int16_t*);
                // The first two trials use the factor 16384 and the rest draw one from 0..16384,
                // both ends included.
                const int32_t gamma = trial < 2 ? 16384 : int32_t(rng() % 16385);
                int16_t o0[40] = {}, o1[40] = {}, vo0 = -1, vo1 = -1;
                // The 40-sample subframe starts at 152, which leaves room for the largest lag,
                // 143, and a few samples beyond it. History and subframe together make 192
                // samples.
                ASSERT_EQ(At<Ltp>(79, 0)(gamma, lag, x.data() + 152, o0, &vo0),
                          At<Ltp>(79, level)(gamma, lag, x.data() + 152, o1, &vo1));
                ASSERT_EQ(vo0, vo1);
                ASSERT_EQ(std::memcmp(o0, o1, sizeof o0), 0);
            }
            using St = SpStatus (*)(const int16_t*, const int16_t*, int16_t*, int16_t*);
            // The first coefficients follow the signal but stay bounded: dividing by 8, 16 and 32
            // limits them to 4096, 2048 and 1024 in size.
            const int16_t a[11] = {4096, int16_t(x[3] / 8), int16_t(x[5] / 16), int16_t(x[7] / 32), 100, -50, 30, -20, 10, -5, 2};
            int16_t b0[50], b1[50], h0[20] = {}, h1[20] = {};
            // Output goes to b + 10, so the ten samples before it are past output the filter may
            // use. They must start alike in both buffers, and all 50 are compared afterwards.
            std::memcpy(b0, x.data(), sizeof b0);
            std::memcpy(b1, x.data(), sizeof b1);
            ASSERT_EQ(At<St>(81, 0)(a, x.data() + 60, b0 + 10, h0), At<St>(81, level)(a, x.data() + 60, b1 + 10, h1));
            ASSERT_EQ(std::memcmp(b0, b1, sizeof b0), 0);
            ASSERT_EQ(std::memcmp(h0, h1, sizeof h0), 0);
        }
    }
}

// The long-term postfilter's kernels of every level: its scale (3 - norm of the largest
// magnitude of the 192 samples, -32768 counted as 32767), the three-lag maximum of its integer
// delay (the first of the largest 32-bit correlations, doubled and saturated: the lag maximum over
// lag - 1 .. lag + 1), and the delay search against the generic one, the filter switched off on
// silence with its shifts and offset left unwritten.
TEST(MultiRateLevelCopies, LongTermPostfilterKernelsFollowTheirExamples) {
    using Scale = void (*)(const int16_t*, int32_t*);
    using LagMax3 = int32_t (*)(const int16_t*, const int16_t*, int32_t*);
    using Search = void (*)(int32_t, const int16_t*, int16_t*, int16_t*, int16_t*, int16_t*, int16_t*, int16_t*,
                            int16_t*, int16_t*);
    const Scale scales[kCpuLevels] = {nullptr, kernLongTermScale_G729_16s_sse2, kernLongTermScale_G729_16s_sse3,
                                      kernLongTermScale_G729_16s_ssse3, kernLongTermScale_G729_16s_sse41,
                                      kernLongTermScale_G729_16s_avx};
    // The three-lag maximum has kernels from level 3 up. The lower entries are null, which is why
    // its loop below starts at 3.
    const LagMax3 lagMax3[kCpuLevels] = {nullptr, nullptr, nullptr, kernCrossCorrLagMax3_16s32s_ssse3,
                                         kernCrossCorrLagMax3_16s32s_sse41, kernCrossCorrLagMax3_16s32s_avx};
    const Search searches[kCpuLevels] = {kernLongTermSearch_G729_16s_ref,   kernLongTermSearch_G729_16s_sse2,
                                         kernLongTermSearch_G729_16s_sse3,  kernLongTermSearch_G729_16s_ssse3,
                                         kernLongTermSearch_G729_16s_sse41, kernLongTermSearch_G729_16s_avx};
    // The scale: norm of a positive 16-bit m is the shift that brings it to 16384..32767.
    auto expectedScale = [](const std::vector<int16_t>& x) {
        int32_t m = 0;
        // Counting -32768 as 32767 keeps m within 15 bits. Taken as 32768 it would have no leading
        // zero, a norm of -1 and a scale of 4.
        for (int16_t v : x) m = std::max<int32_t>(m, v == -32768 ? 32767 : std::abs(int32_t(v)));
        return m == 0 ? 3 : 3 - (std::countl_zero(uint16_t(m)) - 1);
    };
    std::vector<std::vector<int16_t>> blocks = Signals(192);
    // The peaks lie around steps of the norm: 4095 gives scale 0 and 4096 gives 1. A single peak
    // at either end of the block shows that the first and last samples are both looked at.
    for (int16_t peak : {int16_t(1), int16_t(4095), int16_t(4096), int16_t(-4096), int16_t(-32768), int16_t(16383)}) {
        std::vector<int16_t> b(192, 0);
        b[191] = peak;  // the last sample, past the whole eight-sample steps' start
        blocks.push_back(b);
        b[191] = 0;
        b[0] = peak;
        blocks.push_back(b);
    }
    for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
        SCOPED_TRACE(level);
        for (const auto& b : blocks) {
            int32_t sc = 99;
            scales[level](b.data(), &sc);
            ASSERT_EQ(sc, expectedScale(b));
        }
        const std::vector<int16_t> ones(192, 1), peakZero(192, 0);
        int32_t sc = 99;
        scales[level](ones.data(), &sc);
        EXPECT_EQ(sc, -11);
        scales[level](peakZero.data(), &sc);
        EXPECT_EQ(sc, 3);
    }
    // Three-lag maxima on scaled signals (every sample in -4096..4095, as the entry leaves them) and
    // on full-scale ones, whose sums wrap in 32 bits.
    std::mt19937 rng(107);
    for (int level = 3; level <= MachineLevel() && level < kCpuLevels; ++level) {
        SCOPED_TRACE(level);
        for (const auto& x : Signals(260))
            for (int rep = 0; rep < 8; ++rep) {
                const int32_t lag = 18 + int32_t(rng() % 126);
                std::vector<int16_t> scaled(x);
                // Odd repetitions shift by 3, which brings 32767 to 4095 and -32768 to -4096. Even
                // ones keep the full scale.
                if (rep % 2) for (auto& v : scaled) v = int16_t(v >> 3);
                const int16_t* s = scaled.data() + 152;
                int32_t c[3];
                for (int k = 0; k < 3; ++k) {
                    // The sum is unsigned so that it wraps modulo 2^32 as a defined operation;
                    // overflow in a signed sum would be undefined. One product is at most 2^30 and
                    // fits 32 bits.
                    uint32_t sum = 0;
                    // k = 0 is the delay lag - 1 and k = 2 is lag + 1. With lag 143 the oldest
                    // sample read is s[-144], still inside the 152 before s.
                    for (int n = 0; n < 40; ++n) sum += uint32_t(int32_t(s[n]) * s[n - (lag - 1) - k]);
                    c[k] = int32_t(sum);
                }
                // The comparisons are strict, so the earlier delay wins a tie: sums 5, 7, 7 give 1
                // and sums 7, 5, 7 give 0.
                const int32_t best = c[1] > c[0] ? (c[2] > c[1] ? 2 : 1) : (c[2] > c[0] ? 2 : 0);
                int32_t max = 0;
                ASSERT_EQ(lagMax3[level](s, s - (lag - 1), &max), best) << lag;
                // The winner is chosen on the wrapped 32-bit sums and doubled only afterwards, in
                // 64 bits, then cut to the 32-bit range.
                ASSERT_EQ(max, int32_t(std::clamp<int64_t>(2 * int64_t(c[best]), INT32_MIN, INT32_MAX)));
                int32_t refMax = 0, refLag = 0;
                // The general lag maximum over the same three delays must agree. It reports the
                // delay itself, where the kernel reports an index from 0 to 2.
                spAutoCorrLagMax_16s32s_ref(s, 40, lag - 1, lag + 1, &refMax, &refLag);
                ASSERT_EQ(refLag, lag - 1 + best);
                ASSERT_EQ(refMax, max);
            }
        // A constant subframe correlates equally at the three delays: the first is taken, and a sum
        // of 40 x 5200^2 (above 2^30) saturates once doubled.
        const std::vector<int16_t> flat(200, 5200);
        int32_t max = 0;
        EXPECT_EQ(lagMax3[level](flat.data() + 160, flat.data() + 100, &max), 0);
        EXPECT_EQ(max, INT32_MAX);
    }
    // The delay search: every output and the seven interpolated signals as the generic search
    // gives them; on silence the filter is off and the shifts and the offset stay unwritten.
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        SCOPED_TRACE(level);
        std::vector<int16_t> silence(192, 0);
        // The mark -5 differs from the expected 0 and 1, so it tells a written output from one
        // left alone.
        int16_t d = -5, p = -5, num = -5, den = -5, shN = -5, shD = -5, off = -5, interp[287];
        searches[level](60, silence.data() + 152, &d, &p, &num, &den, &shN, &shD, interp, &off);
        EXPECT_EQ(d, 0);
        EXPECT_EQ(p, 0);
        EXPECT_EQ(num, 0);
        EXPECT_EQ(den, 1);
        EXPECT_EQ(shN, -5);
        EXPECT_EQ(shD, -5);
        EXPECT_EQ(off, -5);
        // The generic search is the reference below, so level 0 needs only the silence check.
        if (level == 0) continue;
        for (const auto& x : Signals(192))
            for (int rep = 0; rep < 10; ++rep) {
                // The first two repetitions take the ends of the lag range, 18 and 143; the rest
                // are random within it.
                const int32_t lag = rep == 0 ? 18 : rep == 1 ? 143 : 18 + int32_t(rng() % 126);
                // Scaled as the entry scales (every sample then in -4096..4095), then quieter.
                std::vector<int16_t> scaled(x);
                const int32_t sc = expectedScale(x);
                // A negative scale is a left shift, done here as a multiplication: a peak of 1 has
                // scale -11 and becomes 2048. The further shift by 0 to 3 makes quieter versions
                // of the same signal.
                for (auto& v : scaled) v = int16_t((sc >= 0 ? v >> sc : v * (1 << -sc)) >> (rep % 4));
                // Seven of the eight places receive outputs. The last keeps its mark, so a stray
                // write after the offset in one of the two searches makes the comparison fail.
                int16_t out[2][8], in0[2][287];
                for (int k = 0; k < 2; ++k) {
                    std::fill(out[k], out[k] + 8, int16_t(-5));
                    std::fill(in0[k], in0[k] + 287, int16_t(-5));
                    searches[k ? level : 0](lag, scaled.data() + 152, &out[k][0], &out[k][1], &out[k][2], &out[k][3],
                                            &out[k][4], &out[k][5], in0[k], &out[k][6]);
                }
                ASSERT_EQ(0, std::memcmp(out[0], out[1], sizeof out[0])) << lag;
                ASSERT_EQ(0, std::memcmp(in0[0], in0[1], sizeof in0[0])) << lag;
            }
    }
}

TEST(MultiRateLevelCopies, SearchesAndPostfiltersRefuseLagsOutsideTheirRangeAtEveryLevel) {
    // The pitch searches take 18..145 and the long-term postfilter 18..143; a refused call leaves
    // every output as it was.
    const auto sig = Signals(260);
    // Entry 4 is the constant 32767 signal, which follows the four random ones. No sample equals
    // the mark -7.
    const std::vector<int16_t>& x = sig[4];
    int16_t target[40], h[40];
    for (int n = 0; n < 40; ++n) {
        target[n] = x[200 + n];
        h[n] = int16_t(n == 0 ? 4096 : 100 - 2 * n);
    }
    using Acs = SpStatus (*)(int16_t, const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*, int16_t);
    using AcsD = SpStatus (*)(int16_t, const int16_t*, const int16_t*, const int16_t*, int16_t, int16_t*);
    using Ltp = SpStatus (*)(int32_t, int32_t, const int16_t*, int16_t*, int16_t*);
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level)
        for (int16_t sub : {int16_t(0), int16_t(1)}) {
            // 17 and 146 are the nearest lags outside the range on either side; the others are far
            // outside, zero or negative.
            for (int16_t lag : {int16_t(-1), int16_t(0), int16_t(17), int16_t(146), int16_t(147), int16_t(32767)}) {
                std::vector<int16_t> e(x.begin(), x.begin() + 194);
                const std::vector<int16_t> eBefore = e;
                int16_t p[2] = {-7, -7}, v[40];
                std::fill(std::begin(v), std::end(v), int16_t(-7));
                EXPECT_EQ(At<Acs>(36, level)(lag, target, h, e.data(), p, v, sub), kStsRangeErr) << level << " " << lag;
                EXPECT_EQ(e, eBefore);
                EXPECT_EQ(p[0], -7);
                EXPECT_EQ(p[1], -7);
                EXPECT_TRUE(std::all_of(std::begin(v), std::end(v), [](int16_t s) { return s == -7; }));
                EXPECT_EQ(At<AcsD>(63, level)(lag, target, h, x.data(), sub, p), kStsRangeErr) << level << " " << lag;
                EXPECT_EQ(p[0], -7);
                EXPECT_EQ(p[1], -7);
            }
            // 144 and 145 are good lags for the pitch searches but must be refused here, so the
            // postfilter has a list of its own.
            for (int32_t lag : {17, 144, 145, -1}) {
                int16_t o[40], voicing = -7;
                std::fill(std::begin(o), std::end(o), int16_t(-7));
                EXPECT_EQ(At<Ltp>(79, level)(16384, lag, x.data() + 152, o, &voicing), kStsRangeErr) << level << " " << lag;
                EXPECT_EQ(voicing, -7);
                EXPECT_TRUE(std::all_of(std::begin(o), std::end(o), [](int16_t s) { return s == -7; }));
            }
        }
}

TEST(MultiRateLevelCopies, FourPulseSearchEqualsTheGenericCopy) {
    // Targets and impulse responses as the coder makes them: the correlation matrix of a real
    // impulse response (the search's precondition) and a target scaled to |d| <= 8192.
    std::mt19937 rng(40);
    using Fcb = SpStatus (*)(const int16_t*, int32_t*, int16_t*, int16_t*, int16_t*, int16_t);
    for (int trial = 0; trial < 300; ++trial) {
        int16_t h[40], x[40], d[40];
        const int amp = trial % 3 == 0 ? 4096 : (trial % 3 == 1 ? 20000 : 600);
        h[0] = 4096;
        // The divisor grows by one every four samples, from 1 to 10, so the response decays. The
        // amplitudes 4096, 20000 and 600 give ordinary, loud and weak tails.
        for (int n = 1; n < 40; ++n) h[n] = int16_t((int(rng() % uint32_t(2 * amp)) - amp) / (1 + n / 4));
        for (int n = 0; n < 40; ++n) x[n] = int16_t(int(rng() % 16001) - 8000);
        // A zero target makes all correlations zero, so no pulse position stands out and the
        // copies must still settle on the same ones.
        if (trial % 17 == 0) std::memset(x, 0, sizeof x);
        spCrossCorr_NormM_16s(h, x, 40, d);
        int32_t m[616];
        // The matrix is built from the same h as the correlations in d; the search needs the two
        // to belong together.
        spToeplizMatrix_G729_16s32s(h, m);
        const int16_t sub = int16_t(trial % 2 ? 40 : 0);
        // The budget is read and updated through a pointer. Starting values from -100 to 99 cover
        // negative, zero and positive ones, and the value left behind is compared too.
        const int16_t startBudget = int16_t(int(rng() % 200) - 100);
        int16_t c0[40], i0[2], b0 = startBudget;
        // The search changes the matrix it is given, so each call gets a fresh copy of m, and the
        // changed matrices must also be equal.
        std::vector<int32_t> m0(m, m + 616);
        const SpStatus s0 = At<Fcb>(30, 0)(d, m0.data(), c0, i0, &b0, sub);
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
            int16_t c1[40], i1[2], b1 = startBudget;
            std::vector<int32_t> m1(m, m + 616);
            ASSERT_EQ(s0, At<Fcb>(30, level)(d, m1.data(), c1, i1, &b1, sub));
            ASSERT_EQ(std::memcmp(c0, c1, sizeof c0), 0) << trial << " level " << level;
            ASSERT_EQ(std::memcmp(i0, i1, sizeof i0), 0) << trial;
            ASSERT_EQ(b0, b1);
            ASSERT_EQ(m0, m1);
        }
    }
}

// Matrices and targets no coder makes: entries that leave 16 bits after the search's shift, and
// targets whose four largest track magnitudes sum to 32768 or more (so a correlation sum wraps).
// The level kernels fold and compare otherwise there; every level still gives the generic search.
TEST(MultiRateLevelCopies, FourPulseSearchEqualsTheGenericCopyBeyondTheCodersRange) {
    std::mt19937 rng(41);
    using Fcb = SpStatus (*)(const int16_t*, int32_t*, int16_t*, int16_t*, int16_t*, int16_t);
    // Trials -2 and -1 are the two hand-built cases described below; the random ones start at 0.
    for (int trial = -2; trial < 200; ++trial) {
        int16_t d[40];
        int32_t m[616];
        for (auto& v : d) v = int16_t(trial % 4 == 3 ? int(rng() % 16385) - 8192 : int(rng()));
        if (trial < 0) {
            // Equal energies (1000 on the diagonal after the shift, no cross terms) and magnitudes of
            // 8192 at positions 35, 36, 37 and 39 only: the pulses 0, 36, 37 and 39 sum to 24576 and
            // are the first best; the last triple's last candidate (35, 36, 37, 39) sums to 32768,
            // which wraps to -32768 and squares to -32768, and must not replace them. Or, with
            // trial -1, one cross entry of exactly 2^30, which the shift leaves at 32768.
            std::fill(std::begin(d), std::end(d), int16_t(0));
            if (trial == -2)
                for (int n : {35, 36, 37, 39}) d[n] = 8192;
            std::fill(std::begin(m), std::end(m), 0);
            for (int n = 0; n < 40; ++n) m[n] = 1000 << 15;
            if (trial == -1) m[40] = 1 << 30;
        } else if (trial % 4 == 3) {
            // In-range matrix, but four magnitudes of 8192 (a sum of 32768) on the chosen tracks.
            for (int n = 0; n < 616; ++n) m[n] = int32_t(rng() % (1u << 31)) - (1 << 30);
            for (int n : {0, 1, 2, 3}) d[n] = -8192;
        } else {
            // Without the extra shift (every third trial) entries reach -65536..65535 once shifted
            // by 15 and leave 16 bits; with a shift of 1 or 2 they still fit.
            for (auto& v : m) v = int32_t(rng()) >> (trial % 3);
        }
        const int16_t sub = int16_t(trial % 2 ? 40 : 0);
        int16_t c0[40], i0[2], b0 = 1000;
        std::vector<int32_t> m0(m, m + 616);
        const SpStatus s0 = At<Fcb>(30, 0)(d, m0.data(), c0, i0, &b0, sub);
        // Pulses at 0 and 39 and none at 35 show that the generic search kept the first best set,
        // so the other levels are measured against the intended outcome.
        if (trial == -2) {
            EXPECT_EQ(c0[0], 8191);
            EXPECT_EQ(c0[35], 0);
            EXPECT_EQ(c0[39], 8191);
        }
        if (trial == -1) EXPECT_EQ(m0[40], 32766);  // (32768 x 32766) >> 15, the whole entry weighted
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
            int16_t c1[40], i1[2], b1 = 1000;
            std::vector<int32_t> m1(m, m + 616);
            ASSERT_EQ(s0, At<Fcb>(30, level)(d, m1.data(), c1, i1, &b1, sub));
            ASSERT_EQ(std::memcmp(c0, c1, sizeof c0), 0) << trial << " level " << level;
            ASSERT_EQ(std::memcmp(i0, i1, sizeof i0), 0) << trial << " level " << level;
            ASSERT_EQ(b0, b1);
            ASSERT_EQ(m0, m1) << trial << " level " << level;
        }
    }
}

// Each level keeps one state and the generic copy another, both carried without a reset through
// three rounds of all the signals. A small difference in the state would thus show in later frames
// too.
TEST(MultiRateLevelCopies, HybridWindowEqualsTheGenericCopyFrameAfterFrame) {
    using Hyb = SpStatus (*)(const int16_t*, int32_t*, WinHybridState_G729E*);
    const auto sig = Signals(145);
    for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
        WinHybridState_G729E s0{}, s1{};
        for (int round = 0; round < 3; ++round)
            for (const auto& x : sig) {
                int32_t r0[31], r1[31];
                ASSERT_EQ(At<Hyb>(68, 0)(x.data(), r0, &s0), At<Hyb>(68, level)(x.data(), r1, &s1));
                ASSERT_EQ(std::memcmp(r0, r1, sizeof r0), 0) << level;
                // The recursive part of the state is compared after each frame, so a fault is
                // reported in the frame where it arises and not only when it reaches the output.
                ASSERT_EQ(std::memcmp(s0.r, s1.r, sizeof s0.r), 0) << level;
            }
        int32_t r[31];
        EXPECT_EQ(At<Hyb>(68, level)(sig[0].data(), r, nullptr), kStsNullPtrErr);
    }
}

TEST(MultiRateLevelCopies, TiltCompensationEqualsTheGenericCopy) {
    using TiltE = SpStatus (*)(int32_t, const int16_t*, int16_t*);
    using Tilt = SpStatus (*)(const int16_t*, int16_t*);
    const auto sig = Signals(41);
    std::mt19937 rng(77);
    // The last listed factor does not fit 16 bits, so the copies must also treat its upper half
    // alike.
    std::vector<int32_t> ks = {0, -32768, 32767, 1, -1, 16384, -16384, 0x12345678};
    for (int i = 0; i < 40; ++i) ks.push_back(int32_t(rng() % 65536) - 32768);
    for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level)
        for (const auto& x : sig) {
            for (int32_t k : ks) {
                int16_t o0[40], o1[40];
                ASSERT_EQ(At<TiltE>(77, 0)(k, x.data(), o0), At<TiltE>(77, level)(k, x.data(), o1));
                ASSERT_EQ(std::memcmp(o0, o1, sizeof o0), 0) << level << " k1 " << k;
            }
            for (const auto& hsrc : sig) {
                // This form works in place on 40 samples starting at index 1. Index 0 holds the
                // sample before them, and comparing whole vectors covers it as well.
                std::vector<int16_t> a = x, b = x;
                ASSERT_EQ(At<Tilt>(80, 0)(hsrc.data(), a.data() + 1), At<Tilt>(80, level)(hsrc.data(), b.data() + 1));
                ASSERT_EQ(a, b) << level;
            }
        }
}

// Pairs every signal with every other as reference and as the signal to be scaled, silence and
// full scale included, so the gain is computed at its extremes.
TEST(MultiRateLevelCopies, GainControlEqualsTheGenericCopy) {
    using Gc = SpStatus (*)(const int16_t*, int16_t*, int16_t*);
    const auto sig = Signals(40);
    for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level)
        for (const auto& ref : sig)
            for (const auto& x : sig)
                for (int16_t g : {int16_t(16384), int16_t(0), int16_t(32767), int16_t(-5), int16_t(4000)}) {
                    std::vector<int16_t> a = x, b = x;
                    // The gain is carried from call to call through this pointer. Its final value
                    // must match, or the next subframe would start from a different gain.
                    int16_t ga = g, gb = g;
                    ASSERT_EQ(At<Gc>(76, 0)(ref.data(), a.data(), &ga), At<Gc>(76, level)(ref.data(), b.data(), &gb));
                    ASSERT_EQ(a, b) << level;
                    ASSERT_EQ(ga, gb) << level;
                }
}

// Factors beyond 16 bits (0x18000), a length of 0 and a shift of -1 are included so that the
// levels agree on unusual arguments as well as on ordinary ones.
TEST(MultiRateLevelCopies, PowerWeightingEqualsTheGenericCopy) {
    using Mp = SpStatus (*)(const int16_t*, int32_t, int16_t*, int32_t, int32_t);
    const auto sig = Signals(80);
    for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level)
        for (const auto& x : sig)
            for (int32_t factor : {32113, 29491, 13107, -32768, 32767, 0, 1, 0x18000})
                for (int32_t len : {1, 2, 11, 31, 64, 65, 0})
                    for (int32_t sf : {15, 0, 14, -1}) {
                        int16_t a[80], b[80];
                        // Both outputs get the same filling, so the samples past len, or all of
                        // them when a call writes nothing, can be compared.
                        std::memset(a, 0x5A, sizeof a);
                        std::memset(b, 0x5A, sizeof b);
                        ASSERT_EQ(At<Mp>(26, 0)(x.data(), factor, a, len, sf),
                                  At<Mp>(26, level)(x.data(), factor, b, len, sf));
                        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << level << " " << factor << " " << len;
                        std::vector<int16_t> ia = x, ib = x;  // in place
                        // Source and destination are now the same buffer. A copy that stored
                        // results before loading all the samples it still needs would differ here.
                        At<Mp>(26, 0)(ia.data(), factor, ia.data(), len, sf);
                        At<Mp>(26, level)(ib.data(), factor, ib.data(), len, sf);
                        ASSERT_EQ(ia, ib);
                    }
}

TEST(MultiRateLevelCopies, EveryRateCodesAndDecodesAlikeAtEveryLevel) {
    const std::vector<int16_t> pcm = LoadPcm("speech_8k_s16le.raw");
    // 200 frames of 80 samples are 16000 samples, two seconds of speech at 8 kHz.
    const size_t frames = 200;
    ASSERT_GE(pcm.size(), 80 * frames);
    // The code that selects each level, indexed by the level.
    static const int32_t kCodes[kCpuLevels] = {0, 6, 8, 33, 35, 70};
    for (int32_t rate : {6400, 8000, 11800}) {
        std::vector<uint8_t> refBits;
        std::vector<int16_t> refPcm;
        for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
            // The level is set before the coder and decoder are made, so their creation and their
            // work both run at it. New instances for each level keep state from passing between
            // runs.
            CpuLevelSetByCode(kCodes[level]);
            Instance enc(0, rate, 1), dec(1, rate);
            std::vector<uint8_t> bits;
            std::vector<int16_t> out(80 * frames);
            for (size_t f = 0; f < frames; ++f) {
                // All 16 bytes are kept, though a frame at 11800 bit/s has 118 bits and fills only
                // 15. Zeroing them first makes the unused bytes equal at all levels.
                uint8_t frame[16] = {};
                int32_t type, bytes;
                ASSERT_EQ(enc.Encode(pcm.data() + 80 * f, rate, frame, &type, &bytes), 0);
                bits.insert(bits.end(), frame, frame + 16);
                ASSERT_EQ(dec.Decode(frame, type, bytes, rate, out.data() + 80 * f), 0);
            }
            // Level 0 runs first in the loop, so the reference is filled before another level is
            // compared with it.
            if (level == 0) {
                refBits = bits;
                refPcm = out;
            } else {
                EXPECT_EQ(bits, refBits) << rate << " level " << level;
                EXPECT_EQ(out, refPcm) << rate << " level " << level;
            }
        }
    }
    // The chosen level outlives the test, so it is set back to the machine's own for whatever runs
    // next in this process.
    CpuLevelSetByCode(kCodes[MachineLevel() < kCpuLevels ? MachineLevel() : 0]);
}

}  // namespace
}  // namespace g729mr
