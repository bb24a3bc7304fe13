// The processor-level copies of the encoder's analysis primitives against their generic copies:
// the LPC -> LSP root search of both grids over the LP filters of real speech, stable filters
// from random LSPs, random (mostly unstable) coefficient sets and full-scale extremes, and the
// open-loop pitch search over real, random, periodic, quiet and full-scale weighted speech,
// with the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"
#include "g729/tables/tables.h"

using namespace g729;

namespace {

// A nonzero answer from CpuFeaturesGet counts as level 0, so the loops that start at level 1 then
// run nothing and only the argument checks, which start at level 0, still run on the generic copy.
int32_t MachineLevel() {
    uint64_t mask = 0;
    return CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
}

using LpcToLsp = SpStatus (*)(const int16_t*, const int16_t*, int16_t*);
using OpenLoop = SpStatus (*)(const int16_t*, int16_t*);
// Level 0 of a row is the generic copy that every comparison here takes as its reference. The cast
// is unchecked: Fn must be the exact signature of the primitive in that row, and a wrong row
// number still compiles and calls through the wrong type.
template <typename Fn>
Fn RowCopy(int row, int level) {
    return reinterpret_cast<Fn>(PrimitiveDispatchTable[row].copies[level]);
}

// A missing fixture is a non-fatal failure and gives an empty vector, so callers carry on with
// their synthetic inputs alone. The speech loops test off plus length against the size, which
// cannot wrap for an empty vector.
std::vector<int16_t> Speech() {
    std::vector<int16_t> pcm;
    FILE* f = std::fopen((std::string(VYR_TEST_DATA_DIR) + "/speech_en.pcm").c_str(), "rb");
    EXPECT_NE(f, nullptr) << "missing fixture speech_en.pcm";
    if (!f) return pcm;
    int16_t buf[512];
    // Counts whole 2-byte samples, not bytes, so an odd last byte is dropped; the samples are
    // taken in the machine's own byte order.
    size_t n;
    while ((n = std::fread(buf, 2, 512, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
    return pcm;
}

// The LP filter of a 240-sample window as the encoder's analysis makes it.
bool LpcOf(const int16_t* x, int16_t* a) {
    int16_t w[240];
    // Q15 product with rounding: 16384 is half of the divisor 32768. A sample of 3 under a weight
    // of 16384 gives 49152 + 16384 = 65536, shifted to 2, where plain truncation would give 1.
    for (int i = 0; i < 240; ++i) w[i] = int16_t((int32_t(x[i]) * kLpcWindow[i] + 16384) >> 15);
    int32_t r[11], norm = 0;
    // A window that this step or the recursion below refuses yields no filter, and a must then not
    // be used; Filters leaves such windows out.
    if (spAutoCorr_NormE_16s32s_ref(w, 240, r, 11, &norm) != kStsNoErr) return false;
    spLagWindow_G729_32s_I_ref(r, 11);
    int16_t rc[2], err = 0;
    return spLevinsonDurbin_G729_32s16s_ref(r, a, rc, &err) == kStsNoErr;
}

// Gathers four families in a fixed order: speech filters, 300 stable ones, 400 random sets and 5
// extremes. The 705 synthetic sets do not depend on the fixture, and the fixed seed makes them the
// same on every run, so a reported filter index can be found again.
std::vector<std::vector<int16_t>> Filters() {
    std::vector<std::vector<int16_t>> out;
    const auto speech = Speech();
    // Windows of 240 samples advance by 80, so neighbours share 160 samples.
    for (size_t off = 0; off + 240 <= speech.size(); off += 80) {
        std::vector<int16_t> a(11);
        if (LpcOf(speech.data() + off, a.data())) out.push_back(a);
    }
    std::mt19937 rng(43);
    for (int rep = 0; rep < 300; ++rep) {  // stable filters from ordered LSPs
        int16_t lsf[10], lsp[10];
        std::vector<int32_t> v(10);
        for (auto& x : v) x = int32_t(rng() % 25000) + 100;
        std::sort(v.begin(), v.end());
        // Sorted draws can be equal, so the growing offset keeps neighbours at least 30 apart: two
        // draws of 5000 at places 3 and 4 become 5090 and 5120. The largest possible value is
        // 25099 + 270 = 25369, which still fits 16 bits.
        for (int i = 0; i < 10; ++i) lsf[i] = int16_t(v[i] + 30 * i);
        spLSFToLSP_G729_16s_ref(lsf, lsp);
        std::vector<int16_t> a(11);
        spLSPToLPC_G729_16s_ref(lsp, a.data());
        out.push_back(a);
    }
    for (int amp : {32768, 16384, 4096, 600}) {
        for (int rep = 0; rep < 100; ++rep) {
            std::vector<int16_t> a(11);
            // Draws from -amp to amp - 1; for 600 the remainder is 0 to 1199 and the value -600 to
            // 599. The subtraction must be done in int, after the unsigned remainder, or negative
            // values would wrap.
            for (auto& x : a) x = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
            // The leading coefficient of a normal filter, 1.0 in Q12. The extremes below
            // deliberately do without it.
            a[0] = 4096;
            out.push_back(a);
        }
    }
    std::vector<int16_t> pos(11, 32767), neg(11, -32768), alt(11), zero(11, 0), q10(11, 0);
    for (size_t i = 0; i < alt.size(); ++i) alt[i] = i % 2 ? int16_t(-32768) : int16_t(32767);
    q10[1] = 32767;  // the Q11 sum polynomial overflows: both polynomials go to Q10
    q10[10] = 32767;
    for (auto* a : {&pos, &neg, &alt, &zero, &q10}) out.push_back(*a);
    return out;
}

// 223-sample buffers: 143 of history and the 80 samples of the frame.
std::vector<std::vector<int16_t>> WeightedSpeech() {
    // Each speech window gives three inputs; the random, square, constant and alternating signals
    // add 160 + 18 + 5 + 1 = 184 that need no fixture.
    std::vector<std::vector<int16_t>> out;
    const auto speech = Speech();
    for (size_t off = 0; off + 223 <= speech.size(); off += 240) {
        std::vector<int16_t> v(speech.begin() + long(off), speech.begin() + long(off) + 223);
        out.push_back(v);
        // The limits are the last values whose fourfold still fits: 8191 gives 32764 and -8192
        // gives exactly -32768. Anything beyond is clipped.
        for (auto& s : v) s = int16_t(s > 8191 ? 32767 : (s < -8192 ? -32768 : s * 4));  // loud, clipped
        out.push_back(v);
        // Works on the loud version left in v by the loop above, not on the original, so the order
        // of the two loops matters: a sample of 1000 became 4000 and is now 15, and full scale
        // ends at 127 or -128.
        for (auto& s : v) s = int16_t(s / 256);  // quiet: the search scales it up
        out.push_back(v);
    }
    std::mt19937 rng(74);
    for (int amp : {32768, 9000, 700, 40}) {
        for (int rep = 0; rep < 40; ++rep) {
            std::vector<int16_t> v(223);
            for (auto& s : v) s = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
            out.push_back(v);
        }
    }
    for (int period : {20, 25, 32, 40, 50, 70, 100, 142, 143}) {
        for (int amp : {32767, 3000}) {
            std::vector<int16_t> v(223);
            // Square wave with the low half one sample longer for odd periods: 25 gives 12 high
            // and 13 low. The periods run from 20 up to 143, the whole length of the history.
            for (int i = 0; i < 223; ++i) v[size_t(i)] = int16_t((i % period) < period / 2 ? amp : -amp);
            out.push_back(v);
        }
    }
    for (int16_t c : {int16_t(32767), int16_t(-32768), int16_t(1000), int16_t(0), int16_t(1)})
        out.push_back(std::vector<int16_t>(223, c));
    std::vector<int16_t> alt(223);
    // Changes sign every two samples, giving a full-scale signal with a period of four.
    for (size_t i = 0; i < alt.size(); ++i) alt[i] = (i / 2) % 2 ? int16_t(-32768) : int16_t(32767);
    out.push_back(alt);
    return out;
}

}  // namespace

// Rows 57 and 43 hold the root search for the two grids. For each filter the generic copy is run
// first, then every level the machine supports must return the same status and the same ten
// values.
TEST(G729AnalysisLevelCopies, LpcToLspEqualsTheGenericCopyOnBothGrids) {
    const auto filters = Filters();
    // With 705 synthetic sets, at least 296 filters must come from speech, so a missing or very
    // short fixture stops the test here.
    ASSERT_GT(filters.size(), 1000u);
    std::mt19937 rng(57);
    int fallbacks = 0;
    for (int row : {57, 43}) {
        for (size_t f = 0; f < filters.size(); ++f) {
            int16_t prev[10];
            // When fewer than ten roots are found the previous LSPs are the output. Random ones
            // make that case recognisable, since a real result would hardly match them by chance.
            for (auto& v : prev) v = int16_t(rng());
            int16_t want[10];
            // Both outputs start from the same pattern, so an element that only one of the copies
            // writes shows up as a difference.
            std::fill(want, want + 10, int16_t(0x5a5a));
            const SpStatus sWant = RowCopy<LpcToLsp>(row, 0)(filters[f].data(), prev, want);
            fallbacks += std::memcmp(want, prev, sizeof prev) == 0 ? 1 : 0;
            // Both limits are needed: a copy above the machine's level may use instructions the
            // processor lacks, and kCpuLevels bounds the index into the row.
            for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                int16_t got[10];
                std::fill(got, got + 10, int16_t(0x5a5a));
                ASSERT_EQ(RowCopy<LpcToLsp>(row, level)(filters[f].data(), prev, got), sWant);
                ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "row " << row << " level " << level << " filter " << f;
            }
        }
    }
    EXPECT_GT(fallbacks, 50);  // the sets with fewer than ten roots were exercised
    int16_t a[11] = {4096}, prev[10] = {}, out[10] = {7};
    for (int row : {57, 43})
        for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
            // Each pointer is tested alone as null, with the others valid, and the 7 in out must
            // survive, so a refused call may not touch its output.
            EXPECT_EQ(RowCopy<LpcToLsp>(row, level)(nullptr, prev, out), kStsNullPtrErr);
            EXPECT_EQ(RowCopy<LpcToLsp>(row, level)(a, nullptr, out), kStsNullPtrErr);
            EXPECT_EQ(RowCopy<LpcToLsp>(row, level)(a, prev, nullptr), kStsNullPtrErr);
            EXPECT_EQ(out[0], 7);
        }
}

TEST(G729AnalysisLevelCopies, OpenLoopPitchEqualsTheGenericCopy) {
    const auto inputs = WeightedSpeech();
    // The 184 synthetic signals leave at least 117 to speech, which is 39 windows of three
    // versions each.
    ASSERT_GT(inputs.size(), 300u);
    std::vector<int> lags(144, 0);
    for (size_t k = 0; k < inputs.size(); ++k) {
        // Every start offset within a 16-byte line for the frame.
        for (int shift = 0; shift < 8; ++shift) {
            // The eight spare samples make room for the largest shift. Eight successive shifts of
            // 2 bytes meet each even offset within 16 bytes, wherever the buffer itself begins.
            std::vector<int16_t> buf(223 + 8);
            std::copy(inputs[k].begin(), inputs[k].end(), buf.begin() + shift);
            // The frame pointer stands after 143 samples of history, which the search reads at
            // negative indices.
            const int16_t* frame = buf.data() + shift + 143;
            int16_t want = -1;
            const SpStatus sWant = RowCopy<OpenLoop>(74, 0)(frame, &want);
            ++lags[size_t(want)];
            for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                int16_t got = -1;
                ASSERT_EQ(RowCopy<OpenLoop>(74, level)(frame, &got), sWant);
                ASSERT_EQ(got, want) << "level " << level << " input " << k << " shift " << shift;
            }
        }
    }
    // Counts distinct lags, not hits: more than 40 different answers must occur, otherwise equal
    // results would say little about the search over its range.
    EXPECT_GT(std::count_if(lags.begin(), lags.end(), [](int n) { return n > 0; }), 40);
    int16_t x[223] = {}, lag = 7;
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        EXPECT_EQ(RowCopy<OpenLoop>(74, level)(nullptr, &lag), kStsNullPtrErr);
        EXPECT_EQ(RowCopy<OpenLoop>(74, level)(x + 143, nullptr), kStsNullPtrErr);
        EXPECT_EQ(lag, 7);
    }
}

namespace {

using Contribution = SpStatus (*)(int32_t, const int16_t*, const int16_t*, int16_t*);
using Harmonic = SpStatus (*)(int16_t, int32_t, int16_t*, int32_t);
using Interpolate = SpStatus (*)(const int16_t*, const int16_t*, int16_t*, int32_t);
using PitchGainA = SpStatus (*)(const int16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*);

// 300-sample signals: random at several amplitudes, full-scale extremes and speech.
std::vector<std::vector<int16_t>> Signals300() {
    // There are 19 synthetic signals, and speech fills up to 30 in all; without the fixture the
    // tests still run on the 19.
    std::vector<std::vector<int16_t>> out;
    std::mt19937 rng(33);
    for (int amp : {32768, 8000, 500}) {
        for (int rep = 0; rep < 5; ++rep) {
            std::vector<int16_t> v(300);
            for (auto& s : v) s = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
            out.push_back(v);
        }
    }
    for (int16_t c : {int16_t(-32768), int16_t(32767), int16_t(0)}) out.push_back(std::vector<int16_t>(300, c));
    std::vector<int16_t> alt(300);
    for (size_t i = 0; i < alt.size(); ++i) alt[i] = i % 2 ? int16_t(-32768) : int16_t(32767);
    out.push_back(alt);
    const auto speech = Speech();
    for (size_t off = 500; off + 300 <= speech.size() && out.size() < 30; off += 1999)
        out.emplace_back(speech.begin() + long(off), speech.begin() + long(off + 300));
    return out;
}

}  // namespace

TEST(G729AnalysisLevelCopies, SubframeStepsEqualTheGenericCopy) {
    const auto signals = Signals300();
    std::mt19937 rng(71);
    const int16_t gains[] = {0, 1, 16384, 19661, 32767, -32768, -1, 13017, 3277};
    for (size_t a = 0; a < signals.size(); ++a) {
        const auto& x = signals[a];
        // Pairs each signal with another by a fixed rule, so failures repeat: among 30 signals,
        // number 2 goes with number 11.
        const auto& y = signals[(a * 5 + 1) % signals.size()];
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
            SCOPED_TRACE(testing::Message() << "level " << level << " signal " << a);
            for (int16_t g : gains) {
                // Target update: separate output, in place on x, and a shifted overlap.
                for (int layout = 0; layout < 3; ++layout) {
                    // Whole 300-sample vectors are compared later, so a copy that writes outside
                    // its output range is caught too, not just one with wrong results.
                    std::vector<int16_t> want(x), got(x);
                    const int16_t* yw = y.data();
                    // Layout 0 writes 100 samples after the source, layout 1 onto it, and layout 2
                    // writes 3 samples before it, so the output overwrites source samples already
                    // used.
                    int16_t* dWant = layout == 0 ? want.data() + 100 : want.data();
                    int16_t* dGot = layout == 0 ? got.data() + 100 : got.data();
                    const int16_t* xWant = layout == 2 ? want.data() + 3 : want.data();
                    const int16_t* xGot = layout == 2 ? got.data() + 3 : got.data();
                    // For a gain of -1 this passes 65535, whose low half is again -1.
                    const int32_t gain = layout == 1 ? int32_t(g) + 65536 : g;  // only the low 16 bits count
                    ASSERT_EQ(RowCopy<Contribution>(33, level)(gain, yw, xGot, dGot),
                              RowCopy<Contribution>(33, 0)(gain, yw, xWant, dWant));
                    ASSERT_EQ(got, want) << "target update gain " << g << " layout " << layout;
                }
                // Harmonic filter over every lag that reads its own output, and beyond.
                for (int32_t lag : {1, 2, 7, 8, 9, 17, 20, 39, 40, 60, 143}) {
                    for (int32_t len : {1, 7, 8, 39, 40, 41}) {
                        // The block starts at 150, so the longest lag of 143 reaches back to index
                        // 7 and the longest block of 41 ends at index 190, both inside the vector.
                        // With lag 2, the third output already depends on the first, which a copy
                        // working on several samples at once must respect.
                        std::vector<int16_t> want(x), got(x);
                        ASSERT_EQ(RowCopy<Harmonic>(34, level)(g, lag, got.data() + 150, len),
                                  RowCopy<Harmonic>(34, 0)(g, lag, want.data() + 150, len));
                        ASSERT_EQ(got, want) << "harmonic gain " << g << " lag " << lag << " len " << len;
                    }
                }
            }
            for (int32_t len : {1, 7, 8, 10, 17, 40, 300}) {
                std::vector<int16_t> want(300, 7), got(300, 7);
                ASSERT_EQ(RowCopy<Interpolate>(41, level)(x.data(), y.data(), got.data(), len),
                          RowCopy<Interpolate>(41, 0)(x.data(), y.data(), want.data(), len));
                ASSERT_EQ(got, want) << "interpolation len " << len;
                std::vector<int16_t> inWant(x), inGot(x);  // in place and shifted by one
                // The source starts at index 1, so the length is held to 299 to end at the last of
                // the 300 samples.
                RowCopy<Interpolate>(41, 0)(inWant.data() + 1, y.data(), inWant.data(), len < 299 ? len : 299);
                RowCopy<Interpolate>(41, level)(inGot.data() + 1, y.data(), inGot.data(), len < 299 ? len : 299);
                ASSERT_EQ(inGot, inWant);
            }
            // Pitch gain of the adaptive vector through a filter.
            int16_t lpc[11];
            // New coefficients are drawn for each level, which is sound because the generic copy
            // is run again beside it on the same set.
            for (int i = 0; i < 11; ++i) lpc[i] = int16_t(int(rng() % 8192) - 4096);
            lpc[0] = 4096;
            int16_t fWant[40], fGot[40], gWant = -1, gGot = -1;
            ASSERT_EQ(RowCopy<PitchGainA>(71, level)(x.data(), lpc, y.data() + 40, fGot, &gGot),
                      RowCopy<PitchGainA>(71, 0)(x.data(), lpc, y.data() + 40, fWant, &gWant));
            ASSERT_EQ(0, std::memcmp(fGot, fWant, sizeof fGot));
            ASSERT_EQ(gGot, gWant);
        }
    }
    int16_t v[40] = {}, g = 3;
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        EXPECT_EQ(RowCopy<Contribution>(33, level)(1, nullptr, v, v), kStsNullPtrErr);
        // A length of zero must be refused with a size error, by the generic copy as well as the
        // others.
        EXPECT_EQ(RowCopy<Harmonic>(34, level)(1, 20, v, 0), kStsSizeErr);
        EXPECT_EQ(RowCopy<Interpolate>(41, level)(v, v, v, 0), kStsSizeErr);
        EXPECT_EQ(RowCopy<PitchGainA>(71, level)(v, nullptr, v, v, &g), kStsNullPtrErr);
        EXPECT_EQ(g, 3);
    }
}

TEST(G729AnalysisLevelCopies, PreemphasisEqualsTheGenericCopyInPlaceAndApart) {
    using Preemphasis = SpStatus (*)(int32_t, const int16_t*, int16_t*, int32_t, int16_t*);
    const auto signals = Signals300();
    // The last two gains do not fit in 16 bits; every copy must treat the upper bits as the
    // generic one does.
    const int32_t gains[] = {0, 22938, 32767, -32768, -1, 65536 + 4000, 1 << 20};
    for (size_t a = 0; a < signals.size(); ++a) {
        const auto& x = signals[a];
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
            for (int32_t g : gains) {
                // The lengths lie on and around multiples of 8 and 16, where block loops hand over
                // to their remainders. 299 is the most that the shifted layout can write from
                // index 1.
                for (int32_t len : {1, 8, 9, 15, 16, 17, 40, 80, 299}) {
                    for (int layout = 0; layout < 3; ++layout) {  // apart, in place, shifted by one
                        SCOPED_TRACE(testing::Message() << "level " << level << " signal " << a << " gain " << g
                                                        << " len " << len << " layout " << layout);
                        std::vector<int16_t> want(x), got(x);
                        int16_t memWant = x[299], memGot = x[299];
                        // Runs one copy on its own vector and memory, so the order in which the
                        // assertion evaluates its two calls does not matter. For separate output
                        // the result replaces v, letting one comparison serve all layouts,
                        // including the tail of sevens that must stay unwritten.
                        auto run = [&](std::vector<int16_t>& v, int16_t* mem, int copy) {
                            std::vector<int16_t> out(300, 7);
                            // In the shifted layout the first output lands on the second input
                            // sample, so the result depends on when each sample is read; the
                            // levels must reproduce the generic outcome even here.
                            int16_t* dst = layout == 0 ? out.data() : (layout == 1 ? v.data() : v.data() + 1);
                            const SpStatus st = RowCopy<Preemphasis>(23, copy)(g, v.data(), dst, len, mem);
                            if (layout == 0) v = out;
                            return st;
                        };
                        ASSERT_EQ(run(got, &memGot, level), run(want, &memWant, 0));
                        ASSERT_EQ(got, want);
                        // The memory is an output as well, so its final value must agree, not only
                        // the samples.
                        ASSERT_EQ(memGot, memWant);
                    }
                }
            }
        }
    }
    int16_t v[40] = {}, mem = 5;
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        // Neither a zero length nor a null memory pointer may alter the memory value, which stays
        // 5 throughout.
        EXPECT_EQ(RowCopy<Preemphasis>(23, level)(1, v, v, 0, &mem), kStsSizeErr);
        EXPECT_EQ(RowCopy<Preemphasis>(23, level)(1, v, v, 40, nullptr), kStsNullPtrErr);
        EXPECT_EQ(mem, 5);
    }
}
