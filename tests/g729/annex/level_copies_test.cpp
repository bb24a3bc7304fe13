// Equality harness of the processor-level copies: every copy of every lower- and higher-rate
// family (dispatch rows and internal kernels alike) against its generic copy, over random
// vectors at several amplitudes, extremes and subframes of the speech fixture, comparing every
// output, in/out state and status bit for bit; the copies run at each level this processor has.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <random>
#include <vector>

#include "fixtures.h"
#include "g729/annex/annex.h"
#include "g729/annex/annex_internal.h"
#include "g729/core/dispatch.h"

using namespace g729;

namespace {

// Highest level index the tests may call, since a copy above it could use instructions the
// processor lacks. If the feature query fails the result is 0: loops that start at level 1 then
// compare nothing, and loops that start at 0 run the generic copy alone.
int32_t MachineLevel() {
    uint64_t mask = 0;
    return CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
}

// Fetches one copy from the dispatch table and gives it back its type. The cast hides the real
// signature from the compiler, so Fn has to match the primitive in that row exactly; a wrong alias
// still compiles and then calls the function with the wrong arguments.
template <typename Fn>
Fn Row(int row, int level) {
    return reinterpret_cast<Fn>(PrimitiveDispatchTable[row].copies[level]);
}

// The order of the names is the level index used everywhere below: 0 generic, 1 sse2, 2 sse3, 3
// ssse3, 4 sse41, 5 avx. It fits only a family that has all six names; a family with gaps writes
// its list by hand with nullptr in the empty places.
#define LEVELS(f) {f##_ref, f##_sse2, f##_sse3, f##_ssse3, f##_sse41, f##_avx}

// Builds the pool of vectors the tests draw from: random ones first, then target, h, d and
// residual of each speech subframe. The seed reaches only the random part. Tests take neighbouring
// entries as their different arguments, so the sliding index also pairs vectors of different
// kinds, such as a residual used as a response. Changing the push order changes these
// combinations.
std::vector<std::vector<int16_t>> Inputs(uint32_t seed) {
    auto v = annex_test::RandomVectors(seed);
    for (const auto& s : annex_test::SpeechSubframes(9, 40)) {
        v.push_back(s.target);
        v.push_back(s.h);
        v.push_back(s.d);
        v.push_back(s.residual);
    }
    return v;
}

}  // namespace

// Guards the tests below, which call through these rows without looking at the pointer: an empty
// entry is reported here by row instead of ending in a call through null.
TEST(G729AnnexLevelCopies, DispatchRowsHoldEveryLevel) {
    for (int row : {60, 61, 62, 89, 90, 91})
        for (int level = 0; level < kCpuLevels; ++level) EXPECT_NE(PrimitiveDispatchTable[row].copies[level], nullptr);
    // For these two rows only the generic entry is required.
    for (int row : {75, 92}) EXPECT_NE(PrimitiveDispatchTable[row].copies[0], nullptr);
}

// Compares the gain quantiser (row 60), the gain decoder (row 91) and the codebook search kernel
// that has no row. In each case the generic copy runs first and fixes the expected status and
// outputs, then every supported level repeats the call from the same starting state.
TEST(G729AnnexLevelCopies, LowerRateGains) {
    using Quant = SpStatus (*)(const int16_t*, const int16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*,
                               int16_t*, int16_t);
    using Decode = SpStatus (*)(int32_t, int16_t, int16_t*, const int16_t*, int16_t*);
    using Search = void (*)(int16_t, int32_t, int32_t, const int32_t*, const int32_t*, int16_t*, int16_t*, int16_t);
    const Search searches[kCpuLevels] = LEVELS(kernGainCodebookSearch_G729D_16s);
    const auto in = Inputs(60);
    std::mt19937 rng(61);
    // Each step uses four consecutive vectors, so the bound is written as i + 3 < size;
    // subtracting from the unsigned size instead would wrap for a pool of fewer than three
    // vectors.
    for (size_t i = 0; i + 3 < in.size(); ++i) {
        const int16_t* x = in[i].data();
        const int16_t* y1 = in[i + 1].data();
        const int16_t* c = in[i + 2].data();
        const int16_t* y2 = in[i + 3].data();
        for (int16_t taming : {int16_t(0), int16_t(1), int16_t(2)}) {
            int16_t memRef[4], gRef[2] = {}, rRef[2] = {};
            // Past energies are drawn from -14336 to 5663. The array is both input and output of
            // the quantiser, which is why a copy is set aside before the generic call: every level
            // must start from memStart, not from the already updated memRef.
            for (auto& m : memRef) m = int16_t(-14336 + int(rng() % 20000));
            int16_t memStart[4];
            std::memcpy(memStart, memRef, sizeof memRef);
            const SpStatus sRef = Row<Quant>(60, 0)(x, y1, c, y2, memRef, gRef, rRef, taming);
            for (int level = 1; level <= MachineLevel(); ++level) {
                int16_t mem[4], g[2] = {}, r[2] = {};
                std::memcpy(mem, memStart, sizeof mem);
                ASSERT_EQ(Row<Quant>(60, level)(x, y1, c, y2, mem, g, r, taming), sRef);
                ASSERT_EQ(0, std::memcmp(mem, memRef, sizeof mem)) << "level " << level << " input " << i;
                ASSERT_EQ(0, std::memcmp(g, gRef, sizeof g)) << "level " << level << " input " << i;
                ASSERT_EQ(0, std::memcmp(r, rRef, sizeof r)) << "level " << level << " input " << i;
            }
            // Decoder: received codes and erasures with random attenuations.
            const int16_t codes[2] = {int16_t(rng() % 16), int16_t(rng() % 16)};
            // Dropping one bit of the 32-bit draw leaves 0 to 2^31 - 1, so the energy is never
            // negative, while the attenuation on the next line covers the whole signed 16-bit
            // range.
            const int32_t energy = int32_t(rng() >> 1);
            const int16_t att = int16_t(rng());
            // The null pointer stands for an erased frame and makes the decoder work without
            // codes. Both list elements are cast to the same type because the loop's braced list
            // needs a single element type to be deduced.
            for (const int16_t* cp : {static_cast<const int16_t*>(codes), static_cast<const int16_t*>(nullptr)}) {
                // The gains are random on entry because the decoder receives them as in/out
                // values, and an erasure has no codes to build new ones from. gStart keeps the
                // entry values, since the generic call overwrites gdRef before the levels run.
                int16_t mRef[4], gdRef[2] = {int16_t(rng()), int16_t(rng())};
                std::memcpy(mRef, memStart, sizeof mRef);
                int16_t gStart[2] = {gdRef[0], gdRef[1]};
                const SpStatus dRef = Row<Decode>(91, 0)(energy, att, mRef, cp, gdRef);
                for (int level = 1; level <= MachineLevel(); ++level) {
                    int16_t m[4], gd[2] = {gStart[0], gStart[1]};
                    std::memcpy(m, memStart, sizeof m);
                    ASSERT_EQ(Row<Decode>(91, level)(energy, att, m, cp, gd), dRef);
                    ASSERT_EQ(0, std::memcmp(m, mRef, sizeof m));
                    ASSERT_EQ(0, std::memcmp(gd, gdRef, sizeof gd));
                }
            }
        }
    }
    // The codebook search kernel alone on random aligned coefficients, every window and g0.
    for (int rep = 0; rep < 400; ++rep) {
        // Only five of the eight entries are filled; the other three stay zero in both arrays. hi
        // holds a signed 16-bit value and lo a 15-bit one from 0 to 32767, each widened to its own
        // 32-bit slot.
        alignas(16) int32_t hi[8] = {}, lo[8] = {};
        for (int k = 0; k < 5; ++k) {
            hi[k] = int16_t(rng());
            lo[k] = int32_t(rng() & 0x7FFF);
        }
        // g0 lies between 16384 and 32767, the upper half of the positive 16-bit range. c1 and c2
        // each take 0, 1 or 2, so the 400 rounds draw from nine start pairs.
        const int16_t g0 = int16_t(16384 + rng() % 16384);
        const int32_t c1 = int32_t(rng() % 3), c2 = int32_t(rng() % 3);
        const int16_t taming = int16_t(rng() & 1);
        // Results start at the window corner on both sides, so if a search accepts no candidate
        // and leaves them alone, the comparison still works on defined and equal values.
        int16_t r1Ref = int16_t(c1), r2Ref = int16_t(c2);
        searches[0](g0, c1, c2, hi, lo, &r1Ref, &r2Ref, taming);
        for (int level = 1; level <= MachineLevel(); ++level) {
            int16_t r1 = int16_t(c1), r2 = int16_t(c2);
            searches[level](g0, c1, c2, hi, lo, &r1, &r2, taming);
            ASSERT_EQ(r1, r1Ref) << "level " << level;
            ASSERT_EQ(r2, r2Ref) << "level " << level;
        }
    }
}

// First checks the initialiser, then runs one long sequence of subframes through the dispersion
// step. Each level owns a state record that is carried from subframe to subframe, so a copy that
// stores a wrong gain or decision is caught at once by the state comparison, and would also
// disturb the output of later subframes.
TEST(G729AnnexLevelCopies, PhaseDispersion) {
    using Disp = SpStatus (*)(const int16_t*, int16_t*, int16_t, int16_t, int16_t*, PhaseDispersionState_G729D*);
    using Init = SpStatus (*)(PhaseDispersionState_G729D*);
    const auto in = Inputs(90);
    std::mt19937 rng(91);
    for (int level = 0; level <= MachineLevel(); ++level) {
        PhaseDispersionState_G729D a, b;
        // Two different fill patterns make a field that the initialiser forgets visible: it would
        // keep 0x7777 in one record and 0x1111 in the other. With equal fills such an omission
        // would pass the comparison of the two histories.
        std::memset(&a, 0x77, sizeof a);
        std::memset(&b, 0x11, sizeof b);
        ASSERT_EQ(Row<Init>(89, level)(&a), kStsNoErr);
        ASSERT_EQ(Row<Init>(89, 0)(&b), kStsNoErr);
        EXPECT_EQ(0, std::memcmp(a.pitchGainHistory, b.pitchGainHistory, sizeof a.pitchGainHistory));
        EXPECT_EQ(a.prevDispState, 0);
        EXPECT_EQ(a.prevCodeGain, 0);
        EXPECT_EQ(a.onsetCount, 0);
    }
    PhaseDispersionState_G729D stRef{};
    // One record per level, all zero at the start; st[0] belongs to the generic copy. Sharing a
    // record would feed a level the state already advanced by another one.
    std::vector<PhaseDispersionState_G729D> st(size_t(kCpuLevels), stRef);
    for (size_t i = 0; i + 1 < in.size(); ++i) {
        // Sparse code vectors (two pulses, as the lower rate makes them) and dense random ones.
        int16_t code[40] = {};
        if (i % 2) {
            for (int k = 0; k < 40; ++k) code[k] = in[i + 1][size_t(k)];
        } else {
            // The second pulse is added, not assigned, so both may fall on one position. The sum
            // is then 16382, -16384 or -1, all within 16 bits.
            code[rng() % 40] = rng() & 1 ? 8191 : -8192;
            code[rng() % 40] += rng() & 1 ? 8191 : -8192;
        }
        // About one draw in three is a full 16-bit value and may be negative; the others stay
        // below 4000 for the code gain and below 20000 for the pitch gain. The mix exercises the
        // decisions on moderate gains as well as the extremes of the arithmetic.
        const int16_t codeGain = int16_t(rng() % 3 == 0 ? rng() : rng() % 4000);
        const int16_t pitchGain = int16_t(rng() % 3 == 0 ? rng() : rng() % 20000);
        int16_t outRef[40], codeRef[40];
        // The code vector is passed through a non-const pointer, so the step may modify it. Each
        // call gets a fresh copy of code, and the copy is compared afterwards like any other
        // output.
        std::memcpy(codeRef, code, sizeof code);
        const SpStatus sRef = Row<Disp>(90, 0)(in[i].data(), outRef, codeGain, pitchGain, codeRef, &st[0]);
        for (int level = 1; level <= MachineLevel(); ++level) {
            int16_t out[40], c[40];
            std::memcpy(c, code, sizeof code);
            ASSERT_EQ(Row<Disp>(90, level)(in[i].data(), out, codeGain, pitchGain, c, &st[size_t(level)]), sRef);
            ASSERT_EQ(0, std::memcmp(out, outRef, sizeof out)) << "level " << level << " subframe " << i;
            ASSERT_EQ(0, std::memcmp(c, codeRef, sizeof c)) << "level " << level << " subframe " << i;
            // 18 bytes are the nine 16-bit words in use: six pitch gains, the dispersion state,
            // the code gain and the onset count. The reserved word that follows is left out of the
            // comparison.
            ASSERT_EQ(0, std::memcmp(&st[size_t(level)], &st[0], 18)) << "level " << level;
        }
    }
}

// The dispersion record's update through the dispatch row at every level (the sse2 level has a
// copy of its own): the pitch gains move one place older under the new one, the oldest drops out,
// the state becomes "no dispersion" with the new code gain and no onset, and the record's spare
// word after it is left alone; a null record is refused. The hybrid window's state is cleared
// whole and nothing around it.
TEST(G729AnnexLevelCopies, DispersionUpdateAndHybridWindowInitFollowTheirExamples) {
    using Update = SpStatus (*)(int16_t, int16_t, PhaseDispersionState_G729D*);
    using HybridInit = SpStatus (*)(WinHybridState_G729E*);
    std::mt19937 rng(92);
    for (int level = 0; level <= MachineLevel(); ++level) {
        SCOPED_TRACE(level);
        // The initialisers fill the six pitch gains, newest first, then prevDispState,
        // prevCodeGain, onsetCount and reserved. Every scalar differs from the value expected
        // after the update, except reserved, which must not change. The 600 is the oldest gain and
        // has to disappear.
        PhaseDispersionState_G729D st{{100, 200, 300, 400, 500, 600}, 0, 77, 2, -9};
        ASSERT_EQ(Row<Update>(92, level)(12000, -77, &st), kStsNoErr);
        const int16_t history[6] = {12000, 100, 200, 300, 400, 500};
        EXPECT_EQ(0, std::memcmp(st.pitchGainHistory, history, sizeof history));
        EXPECT_EQ(st.prevDispState, 2);
        EXPECT_EQ(st.prevCodeGain, -77);
        EXPECT_EQ(st.onsetCount, 0);
        EXPECT_EQ(st.reserved, -9);
        // The snapshot is taken after the good update, so the refused call is shown to leave the
        // last valid record as it was.
        const PhaseDispersionState_G729D before = st;
        EXPECT_EQ(Row<Update>(92, level)(1, 2, nullptr), kStsNullPtrErr);
        EXPECT_EQ(0, std::memcmp(&st, &before, sizeof st));
        for (int rep = 0; rep < 200; ++rep) {
            PhaseDispersionState_G729D a, b;
            // Fills the record word by word, reserved included, with arbitrary values. The update
            // must therefore give the generic result even from states that no decoder run would
            // produce, and the whole-record comparison below also covers the reserved word.
            for (size_t k = 0; k < sizeof a / 2; ++k) reinterpret_cast<int16_t*>(&a)[k] = int16_t(rng());
            b = a;
            const int16_t gp = int16_t(rng()), gc = int16_t(rng());
            ASSERT_EQ(Row<Update>(92, level)(gp, gc, &a), spPhaseDispersionUpdate_G729D_16s_ref(gp, gc, &b));
            ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << rep;
        }
        // The hybrid window state takes 31 words, placed between two guard words at indices 0 and
        // 32. A clear that is one word too long or starts one too early changes a guard, and one
        // that is too short leaves 0x5A5A5A5A inside.
        int32_t around[33];
        std::fill(std::begin(around), std::end(around), 0x5A5A5A5A);
        ASSERT_EQ(Row<HybridInit>(48, level)(reinterpret_cast<WinHybridState_G729E*>(around + 1)), kStsNoErr);
        EXPECT_EQ(around[0], 0x5A5A5A5A);
        EXPECT_EQ(around[32], 0x5A5A5A5A);
        for (int k = 1; k <= 31; ++k) EXPECT_EQ(around[k], 0) << k;
        EXPECT_EQ(Row<HybridInit>(48, level)(nullptr), kStsNullPtrErr);
    }
}

// Checks the codebook search of row 61 and two of its kernels, the correlation matrix and the
// split into signs and magnitudes. The kernels are also compared separately because the search
// returns only its final choice, which can hide a difference in a table entry that did not decide
// the winner.
TEST(G729AnnexLevelCopies, LowerRateSearchAndKernels) {
    using Search = SpStatus (*)(const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*, int16_t*);
    using Matrix = void (*)(const int32_t*, int32_t*);
    using SignAbs = void (*)(const int16_t*, int16_t*, int16_t*);
    // Entry 0 is null because the generic matrix kernel has another signature: it reads 16-bit
    // samples, while the level copies read one sample per 32-bit slot. The test calls the generic
    // one by name instead, so the loop over this table has to begin at level 1.
    const Matrix matrices[kCpuLevels] = {nullptr, kernToeplizMatrix_G729D_16s32s_sse2, kernToeplizMatrix_G729D_16s32s_sse3,
                                         kernToeplizMatrix_G729D_16s32s_ssse3, kernToeplizMatrix_G729D_16s32s_sse41,
                                         kernToeplizMatrix_G729D_16s32s_avx};
    const SignAbs signs[kCpuLevels] = LEVELS(kernSignAbs_G729D_16s);
    const auto in = Inputs(61);
    for (size_t i = 0; i + 1 < in.size(); ++i) {
        // Targets as the backward filtering normalises them (below 8192 in magnitude), where every
        // pair sum stays within 16 bits; full-range responses.
        int16_t d[40];
        // The shift maps the full range to -8192 to 8191, so two magnitudes add up to at most
        // 16384. Without it the level copies would saturate sums that the generic copy wraps, and
        // the results would rightly differ; the next test pins down that difference.
        for (int n = 0; n < 40; ++n) d[n] = int16_t(in[i][size_t(n)] >> 2);
        const int16_t* h = in[i + 1].data();
        int16_t cRef[40], yRef[40], sRefI, pRefI;
        const SpStatus sRef = Row<Search>(61, 0)(d, h, cRef, yRef, &sRefI, &pRefI);
        int32_t rrRef[552];
        kernToeplizMatrix_G729D_16s32s_ref(h, rrRef);
        alignas(32) int32_t slots[40];
        // The detour through uint16_t zero-extends the sample: -1 becomes 0x0000FFFF. Plain
        // widening would give 0xFFFFFFFF and put sign bits into the upper half of the slot, which
        // has to be zero.
        for (int n = 0; n < 40; ++n) slots[n] = int32_t(uint16_t(h[n]));
        int16_t sgRef[40], mgRef[40];
        signs[0](d, sgRef, mgRef);
        for (int level = 1; level <= MachineLevel(); ++level) {
            int16_t c[40], y[40], s, p;
            ASSERT_EQ(Row<Search>(61, level)(d, h, c, y, &s, &p), sRef);
            ASSERT_EQ(0, std::memcmp(c, cRef, sizeof c)) << "level " << level << " input " << i;
            ASSERT_EQ(0, std::memcmp(y, yRef, sizeof y)) << "level " << level << " input " << i;
            ASSERT_EQ(s, sRefI);
            ASSERT_EQ(p, pRefI);
            // The matrix kernel on unscaled full-range responses: sums wrap identically.
            alignas(32) int32_t rr[616];
            // The buffer has 616 entries although the matrix fills 552. The pattern fill makes a
            // stray write visible at the sampled entry 600, and it prevents results of the
            // previous level from standing in for entries that this level fails to write.
            std::memset(rr, 0x5A, sizeof rr);
            matrices[level](slots, rr);
            ASSERT_EQ(0, std::memcmp(rr, rrRef, sizeof rrRef)) << "matrix level " << level;
            ASSERT_EQ(rr[600], 0x5A5A5A5A) << "entries past 551 are the caller's";
            int16_t sg[40], mg[40];
            signs[level](d, sg, mg);
            ASSERT_EQ(0, std::memcmp(sg, sgRef, sizeof sg));
            ASSERT_EQ(0, std::memcmp(mg, mgRef, sizeof mg));
        }
    }
}

// The vector track-pair steps saturate the pair sums and energies where the generic search keeps
// their low 16 bits: with every magnitude 20000 a pair sums to 40000, which the vector steps hold
// at 32767 (square 32766) and the generic step wraps to -25536 (square 19900).
TEST(G729AnnexLevelCopies, VectorTrackPairStepsSaturateOutOfRangePairSums) {
    using Step = int32_t (*)(const int16_t*, const int32_t*, const int32_t*, const int32_t*, int32_t, int32_t, int16_t*,
                             int16_t*, int16_t*, int16_t*);
    const Step steps[kCpuLevels] = LEVELS(kernTrackPairSearch_G729D_16s);
    alignas(16) int16_t mag[40];
    alignas(16) int32_t rowE[8], colE[8], block[64];
    // The expected squares are the pair sum squared and shifted right by 15: 16000 * 16000 >> 15 =
    // 7812. The energies are row plus column, shifted right by 4: 16 + 16 gives 32 >> 4 = 2. The
    // last case gives 524272 >> 4 = 32767, the largest value that fits, so all levels agree there;
    // in the third case 37500 does not fit, and it wraps to 37500 - 65536 = -28036 in the generic
    // copy.
    struct Case {
        int16_t magnitude;
        int32_t energy;  // every row and column energy; the block is zero
        int16_t genericSq, vectorSq, genericAlpha, vectorAlpha;
    } cases[] = {{20000, 16, 19900, 32766, 2, 2},
                 {16383, 16, 32764, 32764, 2, 2},         // a pair sum of 32766 is in range for all
                 {8000, 300000, 7812, 7812, -28036, 32767},  // an energy of 600000 >> 4 = 37500
                 {8000, 262136, 7812, 7812, 32767, 32767}};
    for (const auto& c : cases) {
        for (auto& m : mag) m = c.magnitude;
        for (int k = 0; k < 8; ++k) rowE[k] = colE[k] = c.energy;
        std::fill(block, block + 64, 0);
        for (int level = 0; level <= MachineLevel(); ++level) {
            // sq = 0 with alpha = 32767 is the weakest possible best so far, so the first pair has
            // to beat it and the step has to return 1. All 64 pairs are equal, so row 1 and column
            // 0, the first positions of tracks 1 and 0, show that a later tie does not replace the
            // earlier pair.
            int16_t col = -1, row = -1, sq = 0, alpha = 32767;
            ASSERT_EQ(steps[level](mag, rowE, block, colE, 1, 0, &col, &row, &sq, &alpha), 1) << level;
            EXPECT_EQ(sq, level == 0 ? c.genericSq : c.vectorSq) << "level " << level << " magnitude " << c.magnitude;
            EXPECT_EQ(alpha, level == 0 ? c.genericAlpha : c.vectorAlpha) << "level " << level;
            EXPECT_EQ(row, 1);  // the first pair in scan order
            EXPECT_EQ(col, 0);
        }
    }
}

// Runs the whole search through row 62 in all modes, then the two pulse-search kernels on their
// own. The kernels receive the raw target in place of a computed correlation, which takes them to
// values the full search may not produce.
TEST(G729AnnexLevelCopies, HigherRateSearch) {
    using Search = SpStatus (*)(int16_t, const int16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*);
    using Pulses = void (*)(int16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*);
    const Pulses p35[kCpuLevels] = LEVELS(kernPulseSearch35_G729E_16s);
    const Pulses p44[kCpuLevels] = LEVELS(kernPulseSearch44_G729E_16s);
    const auto in = Inputs(62);
    const auto speech = annex_test::SpeechSubframes(2, 120);
    // A fatal assertion inside a lambda returns from the lambda only. After one mismatch the
    // remaining checks of the same level still run, so a single failure can report code, filtered
    // vector and indices together.
    auto check = [](const char* what, int level, const int16_t* a, const int16_t* b, size_t n) {
        ASSERT_EQ(0, std::memcmp(a, b, n * sizeof(int16_t))) << what << " level " << level;
    };
    for (int16_t mode : {int16_t(0), int16_t(1), int16_t(-1)}) {
        // One index covers two sources: first the speech subframes with matching target, residual
        // and response, then windows of three consecutive pool vectors. The - 2 in the bound keeps
        // k + 2 inside the pool.
        for (size_t i = 0; i < speech.size() + in.size() - 2; ++i) {
            const int16_t *x, *r, *h;
            if (i < speech.size()) {
                x = speech[i].target.data();
                r = speech[i].residual.data();
                h = speech[i].h.data();
            } else {
                const size_t k = i - speech.size();
                x = in[k].data();
                r = in[k + 1].data();
                h = in[k + 2].data();
            }
            int16_t cRef[40], yRef[40], idxRef[5];
            const SpStatus sRef = Row<Search>(62, 0)(mode, x, r, h, cRef, yRef, idxRef);
            for (int level = 1; level <= MachineLevel(); ++level) {
                int16_t c[40], y[40], idx[5];
                ASSERT_EQ(Row<Search>(62, level)(mode, x, r, h, c, y, idx), sRef);
                check("code", level, c, cRef, 40);
                check("filtered", level, y, yRef, 40);
                check("indices", level, idx, idxRef, 5);
            }
            // The pulse-search kernels on raw correlations (dn folded in place).
            if (mode != -1) {
                int16_t dnRef[40], c2Ref[40], y2Ref[40], i2Ref[5];
                // The kernel overwrites dn while folding signs into it, so each call works on its
                // own copy of x. The folded dn is an output too and is compared along with the
                // others.
                std::memcpy(dnRef, x, sizeof dnRef);
                (mode ? p44 : p35)[0](dnRef, r, h, c2Ref, y2Ref, i2Ref);
                for (int level = 1; level <= MachineLevel(); ++level) {
                    int16_t dn[40], c[40], y[40], idx[5];
                    std::memcpy(dn, x, sizeof dn);
                    (mode ? p44 : p35)[level](dn, r, h, c, y, idx);
                    check("dn", level, dn, dnRef, 40);
                    check("kernel code", level, c, c2Ref, 40);
                    check("kernel filtered", level, y, y2Ref, 40);
                    check("kernel indices", level, idx, i2Ref, 5);
                }
            }
        }
    }
}

// The narrowing shift on its worked values at every level: saturation at count 0, the arithmetic
// shift rounding down, a count of 31 leaving the sign, a negative count writing nothing; counts of
// 32 and more shift by the count modulo 32 in the generic copy (32 saturates the value itself, 33
// halves it) and shift every bit out in the level copies (0, or -1 for a negative value). Every
// destination phase modulo 8 bytes and every length to 20 write exactly their own samples.
TEST(G729AnnexLevelCopies, NarrowingShiftFollowsItsExamplesAtEveryLevel) {
    using Scale = void (*)(const int32_t*, int16_t*, int32_t, int32_t);
    // The generic copy is included in this table and in the loop below, so its own results for
    // counts of 32 and more are fixed as well, through a separate column of expected values.
    const Scale narrow[kCpuLevels] = LEVELS(kernRShiftSat_32s16s);
    struct Case {
        int32_t s;
        std::vector<int32_t> in;
        std::vector<int16_t> generic, levels;
    };
    const Case cases[] = {
        {0, {40000, -40000, 12345, 32768, -32769}, {32767, -32768, 12345, 32767, -32768},
         {32767, -32768, 12345, 32767, -32768}},
        {15, {98304, -1, 32768, -32769, INT32_MAX, INT32_MIN}, {3, -1, 1, -2, 32767, -32768},
         {3, -1, 1, -2, 32767, -32768}},
        {31, {0, 5, INT32_MAX, -1, -5, INT32_MIN}, {0, 0, 0, -1, -1, -1}, {0, 0, 0, -1, -1, -1}},
        {32, {7, -7, 40000, -40000, 0}, {7, -7, 32767, -32768, 0}, {0, -1, 0, -1, 0}},
        {33, {7, -7, 40000, -40000, 0}, {3, -4, 20000, -20000, 0}, {0, -1, 0, -1, 0}},
        {64, {123456, -1}, {32767, -1}, {0, -1}},
    };
    for (int level = 0; level <= MachineLevel(); ++level) {
        SCOPED_TRACE(level);
        for (const auto& c : cases)
            for (size_t rep = 0; rep < 3; ++rep) {
                // The values repeated to 6, 12 and 18 samples, so the block path takes them too.
                std::vector<int32_t> in;
                std::vector<int16_t> want;
                // The list is repeated one, three or five times: a case of five values gives 5, 15
                // and 25 samples, a case of six gives 6, 18 and 30. Lengths that are not a
                // multiple of eight also leave a remainder after full blocks of eight.
                for (size_t r = 0; r <= 2 * rep; ++r)
                    for (size_t k = 0; k < c.in.size(); ++k) {
                        in.push_back(c.in[k]);
                        want.push_back(level == 0 ? c.generic[k] : c.levels[k]);
                    }
                // One guard sample sits at each end, and the output begins at index 1. The guards
                // are checked apart from the values, so a write outside the range is told from a
                // wrong result.
                std::vector<int16_t> out(want.size() + 2, int16_t(0x5A5A));
                narrow[level](in.data(), out.data() + 1, int32_t(in.size()), c.s);
                EXPECT_EQ(std::vector<int16_t>(out.begin() + 1, out.end() - 1), want) << "s " << c.s;
                EXPECT_EQ(out.front(), 0x5A5A);
                EXPECT_EQ(out.back(), 0x5A5A);
            }
        std::vector<int32_t> v(24);
        std::mt19937 rng(122);
        for (auto& x : v) x = int32_t(rng());
        alignas(16) int16_t out[40];
        // A negative count has to return before the first store. The fill value 0x1234 must
        // survive in all 40 samples, although a length of 20 is passed.
        for (int32_t s : {-1, -40}) {
            std::fill(std::begin(out), std::end(out), int16_t(0x1234));
            narrow[level](v.data(), out + 3, 20, s);
            EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](int16_t x) { return x == 0x1234; }));
        }
        for (int phase : {1, 2, 3, 4})  // the destination 2, 4, 6 and 8 bytes past an 8-byte boundary
            for (int32_t len = 0; len <= 20; ++len)
                for (int32_t s : {0, 1, 9, 31}) {
                    int16_t want[40], got[40];
                    std::fill(std::begin(want), std::end(want), int16_t(0x1234));
                    std::fill(std::begin(got), std::end(got), int16_t(0x1234));
                    // The expectation comes from a plain shift and clamp instead of the generic
                    // copy, so level 0 is tested here too. At a count of 31 each value becomes 0
                    // or -1. Comparing all 40 samples also covers those before phase and after
                    // phase + len, which is 24 at most.
                    for (int32_t i = 0; i < len; ++i) want[phase + i] = int16_t(std::clamp(v[size_t(i)] >> s, -32768, 32767));
                    narrow[level](v.data(), got + phase, len, s);
                    ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << phase << " " << len << " " << s;
                }
    }
}

// Takes each building block of the higher-rate search separately against its generic copy: target
// correlation, scaling, narrowing, track correlation, track tables with their sums, code packing
// and the pulse-pair step. All levels share one random generator, so each level sees different
// data, but within a comparison both copies get the same input.
TEST(G729AnnexLevelCopies, HigherRateKernels) {
    using Cross = SpStatus (*)(const int16_t*, const int16_t*, int32_t, int32_t*, int32_t);
    using Scale = void (*)(const int32_t*, int16_t*, int32_t, int32_t);
    using Track = int32_t (*)(const int16_t*, const int16_t*, int32_t, int32_t, int16_t*, int32_t, int32_t);
    using Tables = void (*)(const int16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*, int16_t*);
    using Sums = void (*)(const int16_t*, int16_t*, int32_t*);
    using Build = void (*)(const int16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*);
    using Pair = void (*)(const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*, const int16_t*, const int16_t*,
                          const int16_t*, const int16_t*);
    const Cross cross[kCpuLevels] = LEVELS(spCrossCorrImpulse_16s32s_Sfs);
    const Scale scale[kCpuLevels] = LEVELS(kernScaleRoundSat_32s16s_Sfs);
    const Scale narrow[kCpuLevels] = LEVELS(kernRShiftSat_32s16s);
    const Track track[kCpuLevels] = LEVELS(kernTrackCrossCorr_16s_Sfs);
    const Tables tables[kCpuLevels] = LEVELS(kernTrackCorrMatrix_G729E_16s);
    const Sums sums[kCpuLevels] = LEVELS(kernTrackCorrSums_G729E_16s32s);
    // These additional versions of the sums start at ssse3; the null entries below that level are
    // tested before the call.
    const Sums sumsMmx[kCpuLevels] = {nullptr, nullptr, nullptr, kernTrackCorrSumsMMX_G729E_16s32s_ssse3,
                                      kernTrackCorrSumsMMX_G729E_16s32s_sse41, kernTrackCorrSumsMMX_G729E_16s32s_avx};
    const Build build[kCpuLevels] = LEVELS(kernBuildCode35_G729E_16s);
    const Pair pair[kCpuLevels] = LEVELS(kernPulsePairSearch_G729E_16s);
    const auto in = Inputs(63);
    std::mt19937 rng(64);
    // The lengths lie on both sides of multiples of eight, such as 7, 8, 9 and 80, 81. With the
    // largest offsets used below, the last read falls at 737 + 7 samples, within the 760
    // allocated.
    const int lengths[] = {1, 2, 3, 7, 8, 9, 17, 40, 80, 81, 150, 736, 737};
    std::vector<int16_t> longX(760), longH(760);
    for (auto& v : longX) v = int16_t(rng());
    for (auto& v : longH) v = int16_t(rng());
    for (int level = 1; level <= MachineLevel(); ++level) {
        // Target correlation: every length class (windowed, aligned and direct forms), scale
        // factors from -31 to 31, the response aligned or not and the target at every phase.
        for (int n : lengths)
            for (int sf = -31; sf <= 31; sf += (n > 100 ? 15 : 1)) {
                // Adding 31 keeps the sum non-negative, since sf starts at -31, so the remainder
                // is a valid offset from 0 to 7. Odd scale factors move the response by one
                // sample. Length and scale thus vary the alignment without further loops.
                const int phase = (n + sf + 31) % 8, hOff = (sf & 1) ? 1 : 0;
                std::vector<int32_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
                ASSERT_EQ(cross[level](longH.data() + hOff, longX.data() + phase, n, b.data(), sf),
                          cross[0](longH.data() + hOff, longX.data() + phase, n, a.data(), sf));
                ASSERT_EQ(a, b) << "cross n " << n << " sf " << sf << " level " << level;
            }
        // With both errors present the null pointer has to be reported first. The next call passes
        // real pointers with length 0 to reach the size error; longX merely supplies a destination
        // that is not null.
        EXPECT_EQ(cross[level](nullptr, longX.data(), 0, nullptr, 0), kStsNullPtrErr);
        EXPECT_EQ(cross[level](longH.data(), longX.data(), 0, reinterpret_cast<int32_t*>(longX.data()), 0), kStsSizeErr);
        // Rounded scaling and narrowing, every length to 21 and every shift.
        std::vector<int32_t> w(330);
        // Three values in four are shifted right by 0 to 30 bits, which spreads them over all
        // magnitudes. Without that, nearly every draw would be large and would saturate at small
        // shifts, leaving the rounding hardly tested.
        for (auto& v : w) v = rng() % 4 ? int32_t(rng()) >> (rng() % 31) : int32_t(rng());
        for (int n = 0; n <= 21; ++n)
            for (int sf = -40; sf <= 40; ++sf) {
                int16_t a[24], b[24];
                // Both buffers get the same fill and are compared whole. Output starts at index 1
                // and ends at 21 at the latest, so index 0 and the last two samples reveal a write
                // out of bounds. The narrowing below reuses the buffers, which are equal by then.
                std::memset(a, 0x3C, sizeof a);
                std::memset(b, 0x3C, sizeof b);
                scale[0](w.data() + 3, a + 1, n, sf);
                scale[level](w.data() + 3, b + 1, n, sf);
                ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "scale n " << n << " sf " << sf;
                if (sf > 31) continue;  // the level copies take larger counts whole (below)
                narrow[0](w.data() + 5, a + 1, n, sf);
                narrow[level](w.data() + 5, b + 1, n, sf);
                ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "narrow n " << n << " s " << sf;
            }
        int16_t big[330], bigRef[330];
        // One long run of 320 samples, the size of the R table, with the shift of 15 exercises the
        // block loop far beyond the short lengths above.
        narrow[0](w.data(), bigRef, 320, 15);
        narrow[level](w.data(), big, 320, 15);
        ASSERT_EQ(0, std::memcmp(big, bigRef, 640));
        // Track correlations in and around the callers' domain.
        for (int len = 30; len <= 40; ++len)
            for (int step : {1, 3, 5})
                for (int sf : {0, 1, 15, 31, 33}) {
                    // Eight results are asked for and the ninth element stays zero as a guard.
                    // With step 5 the lags run to 35, so at len 30 the last two have no
                    // overlapping samples, while at len 40 every lag has some.
                    int16_t a[9] = {}, b[9] = {};
                    track[0](longH.data(), longX.data() + 2, len, step, a, 8, sf);
                    track[level](longH.data(), longX.data() + 2, len, step, b, 8, sf);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << len << " " << step << " " << sf;
                }
        // Track tables and their sums, on every input vector as response.
        for (size_t i = 0; i + 1 < in.size(); ++i) {
            int16_t s[40], sInv[40];
            for (int n = 0; n < 40; ++n) {
                // The sign tables hold 32767 for a sample of zero or more and -32768 for a
                // negative one; sInv is the exact opposite. The signs come from the neighbouring
                // vector, so they do not follow the response itself.
                s[n] = in[i + 1][size_t(n)] >= 0 ? 32767 : -32768;
                sInv[n] = s[n] >= 0 ? -32768 : 32767;
            }
            alignas(32) int16_t hnA[40], nA[40], DA[40], RA[320], hnB[40], nB[40], DB[40], RB[320];
            tables[0](in[i].data(), s, sInv, hnA, nA, DA, RA);
            tables[level](in[i].data(), s, sInv, hnB, nB, DB, RB);
            ASSERT_EQ(0, std::memcmp(hnA, hnB, sizeof hnA)) << "hn input " << i;
            ASSERT_EQ(0, std::memcmp(nA, nB, sizeof nA));
            ASSERT_EQ(0, std::memcmp(DA, DB, sizeof DA));
            ASSERT_EQ(0, std::memcmp(RA, RB, sizeof RA)) << "R input " << i;
            // Pair sums of raw full-range pairs (both members set): wrapping sums agree.
            int16_t g[80];
            for (int n = 0; n < 40; ++n) {
                // g interleaves two vectors, so each pair holds sample n of both. With both
                // members set, a copy that ignores or misplaces the second one gives other sums
                // than the generic copy.
                g[2 * n] = in[i][size_t(n)];
                g[2 * n + 1] = in[i + 1][size_t(n)];
            }
            int16_t dA[40], dB[40];
            int32_t cA[320], cB[320];
            sums[0](g, dA, cA);
            sums[level](g, dB, cB);
            ASSERT_EQ(0, std::memcmp(dA, dB, sizeof dA));
            ASSERT_EQ(0, std::memcmp(cA, cB, sizeof cA));
            // The outputs dB and cB are overwritten and compared with the same reference again.
            // That works because the check above only read dA and cA.
            if (sumsMmx[level]) {
                sumsMmx[level](g, dB, cB);
                ASSERT_EQ(0, std::memcmp(cA, cB, sizeof cA));
                ASSERT_EQ(0, std::memcmp(dA, dB, sizeof dA));
            }
            // Levels 1 and 2 have a matrix kernel that takes a single response in 32-bit slots and
            // has no generic form with that input. The generic pair sums serve as reference: with
            // the second member of each pair set to zero, they reduce to the products of the one
            // response.
            if (level <= 2) {
                int32_t hw[40];
                for (int n = 0; n < 40; ++n) hw[n] = int32_t(uint16_t(in[i][size_t(n)]));
                int16_t g0[80];
                for (int n = 0; n < 40; ++n) {
                    g0[2 * n] = in[i][size_t(n)];
                    g0[2 * n + 1] = 0;
                }
                sums[0](g0, dA, cA);
                (level == 1 ? kernImpulseCorrMatrix_G729E_16s32s_sse2 : kernImpulseCorrMatrix_G729E_16s32s_sse3)(hw, dB, cB);
                ASSERT_EQ(0, std::memcmp(cA, cB, sizeof cA));
                ASSERT_EQ(0, std::memcmp(dA, dB, sizeof dA));
            }
        }
        // Code packing of random valid pulse lists, saturating responses included.
        for (int rep = 0; rep < 300; ++rep) {
            int16_t pos[10], sign[40], hh[40];
            for (int t = 0; t < 5; ++t) {
                // Every track t receives two pulses at t + 5 * k with k from 0 to 7, for example
                // track 2 and k = 6 give position 32. Both may coincide. A list that did not hold
                // two pulses per track would not be a valid input for the packing.
                pos[2 * t] = int16_t(t + 5 * int(rng() % 8));
                pos[2 * t + 1] = int16_t(t + 5 * int(rng() % 8));
            }
            // Shuffling breaks the link between slot and track, so the packing has to find the
            // track from the position itself. Swapping keeps the multiset of positions, and with
            // it the two pulses per track.
            for (int k = 0; k < 10; ++k) std::swap(pos[k], pos[rng() % 10]);
            for (auto& v : sign) v = rng() & 1 ? 32767 : -32768;
            // Every third round uses responses over the full 16-bit range, so that sums of several
            // pulses reach saturation; the others are reduced to -8192 to 8191.
            for (auto& v : hh) v = int16_t(rep % 3 ? int16_t(rng()) >> 2 : int16_t(rng()));
            int16_t cA[40], yA[40], wA[5], cB[40], yB[40], wB[5];
            build[0](pos, sign, hh, cA, yA, wA);
            build[level](pos, sign, hh, cB, yB, wB);
            ASSERT_EQ(0, std::memcmp(cA, cB, sizeof cA));
            ASSERT_EQ(0, std::memcmp(yA, yB, sizeof yA)) << "build rep " << rep;
            ASSERT_EQ(0, std::memcmp(wA, wB, sizeof wA));
        }
        // Pulse-pair step on random terms, including sums that saturate.
        for (int rep = 0; rep < 500; ++rep) {
            int16_t dn[40], cx[8], cy[8], rr[64];
            // Odd rounds use 30000, where two dn values can add up to nearly 60000 and leave the
            // 16-bit range. Even rounds use 1500, where cx and cy run from -375 to 2624 and the
            // choice is made by ordinary sums.
            const int amp = rep % 2 ? 30000 : 1500;
            for (auto& v : dn) v = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
            for (auto& v : cx) v = int16_t(int(rng() % uint32_t(2 * amp)) - amp / 4);
            for (auto& v : cy) v = int16_t(int(rng() % uint32_t(2 * amp)) - amp / 4);
            for (auto& v : rr) v = int16_t(int(rng() % 2000) - 1000);
            const int tx = int(rng() % 5);
            const int16_t tracks[2] = {int16_t(tx), int16_t((tx + 1) % 5)}, ps = int16_t(rng() % 4000);
            // The alp value goes in as the energy gathered so far and comes back with the terms of
            // the chosen pair added, so both copies need the same start and their own variable. ps
            // is only read and can be shared.
            int16_t alpA = int16_t(rng() % 3000), alpB = alpA, ixA, iyA, ixB, iyB;
            pair[0](tracks, &ps, &alpA, &ixA, &iyA, dn, cx, cy, rr);
            pair[level](tracks, &ps, &alpB, &ixB, &iyB, dn, cx, cy, rr);
            ASSERT_EQ(alpA, alpB);
            ASSERT_EQ(ixA, ixB);
            ASSERT_EQ(iyA, iyB);
        }
    }
}

// Covers kernels that the other tests in these comparisons do not reach. Several exist only from
// some level upward, so their tables have null entries and the calls are made only where a copy is
// present.
TEST(G729AnnexLevelCopies, UnreferencedKernels) {
    using Auto = int32_t (*)(const int16_t*, int32_t, int32_t*, int32_t, int32_t*);
    using Interp = void (*)(const int16_t*, const int16_t*, int32_t, int16_t*, int32_t);
    using WideD = int32_t (*)(const int16_t*, const int32_t*, const int32_t*, const int32_t*, int32_t, int32_t, int16_t*,
                              int16_t*, int16_t*, int16_t*);
    using WideE = void (*)(const int16_t*, const int16_t*, int16_t*, int16_t*, int16_t*, const int16_t*,
                           const int16_t*, const int16_t*, const int16_t*);
    using Fixed = void (*)(const int16_t*, const int16_t*, int32_t*, int32_t);
    const Auto autos[kCpuLevels] = LEVELS(kernAutoCorrNormEMMX_16s32s);
    const Interp interps[kCpuLevels] = LEVELS(kernInterpolFilter4or16MMX_16s);
    const WideD wideD[kCpuLevels] = {kernPulsePairSearchWide_G729D_16s_ref, nullptr, nullptr,
                                     kernPulsePairSearchWide_G729D_16s_ssse3, kernPulsePairSearchWide_G729D_16s_sse41,
                                     kernPulsePairSearchWide_G729D_16s_avx};
    const WideE wideE[kCpuLevels] = {kernPulsePairSearchWide_G729E_16s_ref, nullptr, nullptr,
                                     kernPulsePairSearchWide_G729E_16s_ssse3, kernPulsePairSearchWide_G729E_16s_sse41,
                                     kernPulsePairSearchWide_G729E_16s_avx};
    const Fixed f80[kCpuLevels] = {kernCrossCorr80_16s32s_ref, nullptr, nullptr, nullptr, kernCrossCorr80_16s32s_sse41,
                                   kernCrossCorr80_16s32s_avx};
    const Fixed f160[kCpuLevels] = {kernCrossCorr160_16s32s_ref, nullptr, nullptr, nullptr,
                                    kernCrossCorr160_16s32s_sse41, kernCrossCorr160_16s32s_avx};
    std::mt19937 rng(170);
    const auto pcm = annex_test::SpeechFixture();
    // Makes sure the speech reads below stay in bounds: the last even round starts at 97 * 58 =
    // 5626 and takes 240 samples, up to 5866.
    ASSERT_GT(pcm.size(), 8000u);
    std::vector<int16_t> noise(400);
    for (auto& v : noise) v = int16_t(rng());
    for (int level = 1; level <= MachineLevel(); ++level) {
        for (int rep = 0; rep < 60; ++rep) {
            const int16_t* src = rep % 2 ? noise.data() + rep : pcm.data() + 97 * rep;
            // Shifting by 0 to 4 bits changes the level of the signal from round to round, so the
            // normalisation has to arrive at different scale factors, which are compared as sa and
            // sb.
            const int shift = rep % 5;
            std::vector<int16_t> x(src, src + 240);
            for (auto& v : x) v = int16_t(v >> shift);
            // Lengths run from 8 to 185 in steps of 3, which reaches every remainder modulo 8 and
            // stays within the 240 samples copied.
            const int len = 8 + rep * 3;
            int32_t a[12], b[12], sa = -5, sb = -5;
            // Equal fills keep the comparison defined for an entry that neither copy writes, and
            // show an entry that only one of them writes.
            std::memset(a, 0x21, sizeof a);
            std::memset(b, 0x21, sizeof b);
            ASSERT_EQ(autos[level](x.data(), len, b, 11, &sb), autos[0](x.data(), len, a, 11, &sa));
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
            ASSERT_EQ(sa, sb);
            for (int taps : {4, 16, 8}) {
                for (int count : {1, 2, 7, 40, 41}) {
                    int16_t t[16], oa[48], ob[48];
                    for (auto& v : t) v = int16_t(rng());
                    interps[0](t, src, taps, oa, count);
                    interps[level](t, src, taps, ob, count);
                    // Only count samples are compared, because the rest of both buffers is
                    // uninitialised.
                    ASSERT_EQ(0, std::memcmp(oa, ob, sizeof(int16_t) * size_t(count))) << taps << " " << count;
                }
            }
            // Pair kernels: random dn, energies near and at the limits.
            int16_t dn[80];
            // Two rounds in three keep dn between -8000 and 7999, so pair sums stay in 16 bits;
            // the third uses the full range and checks that the wide copies treat sums beyond it
            // like their generic form.
            for (auto& v : dn) v = int16_t(rep % 3 ? int(rng() % 16000) - 8000 : int16_t(rng()));
            alignas(16) int32_t rf[8], rs[8], rc[64];
            for (auto& v : rf) v = int32_t(rng() % 200000);
            for (auto& v : rs) v = int32_t(rng() % 200000);
            for (auto& v : rc) v = int32_t(rng() % 200000) - 100000;
            const int first = int(rng() % 5), second = int(rng() % 5);
            // The best square and energy are random on entry, so some rounds begin with a best
            // that is hard to beat. If no pair wins, the positions must remain -1 on both sides.
            int16_t pSa = -1, pFa = -1, sqa = int16_t(rng() % 100), ala = int16_t(rng() % 30000);
            int16_t pSb = pSa, pFb = pFa, sqb = sqa, alb = ala;
            // Where a level has no wide copy, both sides become 0 and the generic copy is not run
            // either. The outputs then still hold their equal start values, so the four checks
            // below pass without testing anything.
            ASSERT_EQ(wideD[level] ? wideD[level](dn, rf, rc, rs, first, second, &pSb, &pFb, &sqb, &alb) : 0,
                      wideD[level] ? wideD[0](dn, rf, rc, rs, first, second, &pSa, &pFa, &sqa, &ala) : 0);
            ASSERT_EQ(pSa, pSb);
            ASSERT_EQ(pFa, pFb);
            ASSERT_EQ(sqa, sqb);
            ASSERT_EQ(ala, alb);
            if (wideE[level]) {
                alignas(16) int16_t rA[8], rB[8], rAB[64];
                for (auto& v : rA) v = int16_t(rng() % 20000);
                for (auto& v : rB) v = int16_t(rng() % 20000);
                for (auto& v : rAB) v = int16_t(rng());
                const int16_t ipos[2] = {int16_t(rng() % 5), int16_t(rng() % 5)}, ps0 = int16_t(rng());
                int16_t alA = int16_t(rng() % 1000), alB = alA, aA, bA, aB, bB;
                // As in the lower-rate case, the energy goes in and out through a pointer, so alA
                // and alB start equal and are kept apart. dn is read by both calls and needs no
                // copy.
                wideE[0](ipos, &ps0, &alA, &aA, &bA, dn, rA, rB, rAB);
                wideE[level](ipos, &ps0, &alB, &aB, &bB, dn, rA, rB, rAB);
                ASSERT_EQ(alA, alB);
                ASSERT_EQ(aA, aB);
                ASSERT_EQ(bA, bB);
            }
            if (f80[level]) {
                alignas(16) int16_t av[160];
                for (auto& v : av) v = int16_t(rng());
                // Results go to 22 slots while at most 20 are requested, so the equal fill in the
                // remaining ones exposes a write past the end. The second operand moves by rep % 8
                // samples to vary its alignment, while av stays aligned.
                for (int count : {1, 2, 5, 20}) {
                    int32_t oa[22], ob[22];
                    std::memset(oa, 0x19, sizeof oa);
                    std::memset(ob, 0x19, sizeof ob);
                    f80[0](av, noise.data() + rep % 8, oa, count);
                    f80[level](av, noise.data() + rep % 8, ob, count);
                    ASSERT_EQ(0, std::memcmp(oa, ob, sizeof oa));
                    // f160 has copies at the same levels as f80, so the one test above covers
                    // both. It reuses the buffers, which are equal after the first comparison.
                    f160[0](av, noise.data() + rep % 8, oa, count);
                    f160[level](av, noise.data() + rep % 8, ob, count);
                    ASSERT_EQ(0, std::memcmp(oa, ob, sizeof oa));
                }
            }
        }
    }
}
