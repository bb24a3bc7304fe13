// The processor-level copies of the LSP quantiser against the generic copy: the first-stage
// search on residuals inside and outside the range the vector search handles itself, and the
// whole quantiser (indices, quantised LSPs, predictor memory) over random and real-looking
// frames fed frame after frame.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"
#include "g729/tables/tables.h"

using namespace g729;

namespace {

// Every loop below that runs a copy is bounded by this, since executing an instruction set the
// processor lacks would end the whole test program.
int32_t MachineLevel() {
    uint64_t mask = 0;
    return CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
}

using FirstStage = int32_t (*)(const int16_t*);
// Indexed by level, so the order must follow the level numbers. These kernels are called by name
// and not through the dispatch table.
const FirstStage kFirstStages[kCpuLevels] = {kernLSPFirstStage_G729_16s_ref,   kernLSPFirstStage_G729_16s_sse2,
                                             kernLSPFirstStage_G729_16s_sse3,  kernLSPFirstStage_G729_16s_ssse3,
                                             kernLSPFirstStage_G729_16s_sse41, kernLSPFirstStage_G729_16s_avx};
using Quant = SpStatus (*)(const int16_t*, int16_t*, int16_t*, int16_t*);
// The row is a fixed number with no check of the family's name. If the rows of the table move,
// this number must move too, because the cast hides a mismatch.
Quant QuantAt(int level) { return reinterpret_cast<Quant>(PrimitiveDispatchTable[42].copies[level]); }

}  // namespace

TEST(G729LpcLevelCopies, FirstStageSearchEqualsTheGenericCopy) {
    std::mt19937 rng(42);
    for (int rep = 0; rep < 3000; ++rep) {
        int16_t r[10];
        // The first thousand residuals stay within about 1000 of their centre, the next within
        // 8000, and the last spread over the full 16-bit range, so that both small and very large
        // distances are reached.
        const int spread = rep < 1000 ? 2000 : (rep < 2000 ? 16000 : 65536);
        for (int j = 0; j < 10; ++j) {
            // Most residuals lie around a codebook vector, going through 128 of them in turn;
            // every seventh lies around zero instead.
            const int centre = rep % 7 == 0 ? 0 : kLspCb1[rep % 128][j];
            // The sum is kept as an int and limited afterwards. A centre of 3000 with an offset of
            // 32767 gives 35767, which is stored as 32767 and not wrapped to a negative value.
            const int v = centre + int(rng() % uint32_t(spread)) - spread / 2;
            r[j] = int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
        if (rep == 5) std::memcpy(r, kLspCb1[77], sizeof r);                   // an exact codebook vector
        if (rep == 6) for (auto& v : r) v = -32768;                            // every distance clamps
        const int32_t ref = kFirstStages[0](r);
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level)
            ASSERT_EQ(kFirstStages[level](r), ref) << "level " << level << " rep " << rep;
    }
}

TEST(G729LpcLevelCopies, QuantiserEqualsTheGenericCopyFrameAfterFrame) {
    std::mt19937 rng(19);
    // The quantiser carries its predictor memory from frame to frame, so the generic copy and each
    // level own a separate one. A slip in one frame is then not hidden by a shared memory.
    int16_t memRef[40];
    int16_t memGot[kCpuLevels][40];
    // The memory is four sets of ten values, each started from the reset vector, and every level
    // begins with the same contents.
    for (int k = 0; k < 4; ++k) std::memcpy(memRef + 10 * k, kLsfReset, sizeof kLsfReset);
    for (auto& m : memGot) std::memcpy(m, memRef, sizeof memRef);
    for (int frame = 0; frame < 400; ++frame) {
        int16_t lsf[10], lsp[10];
        const int spread = frame < 200 ? 1200 : 6000;
        for (int i = 0; i < 10; ++i) lsf[i] = int16_t(kLsfReset[i] + int(rng() % uint32_t(spread)) - spread / 2);
        // Eight of the 400 frames, 49, 99 and so on to 399, use independent values from 40 to
        // 25039 in no order. The frames after them also test how the copies go on from the memory
        // these leave.
        if (frame % 50 == 49)  // a wild, unordered vector
            for (auto& v : lsf) v = int16_t(rng() % 25000 + 40);
        // The conversion uses the generic copy for everyone, so a difference found below can come
        // only from the quantiser.
        spLSFToLSP_G729_16s_ref(lsf, lsp);
        int16_t qRef[10], wRef[2];
        // The generic copy runs once per frame and moves memRef on by one frame. Each level must
        // likewise run exactly once on its own memory, or the two would be a frame apart when they
        // are compared.
        const SpStatus sRef = QuantAt(0)(lsp, memRef, qRef, wRef);
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
            int16_t q[10], w[2];
            ASSERT_EQ(QuantAt(level)(lsp, memGot[level], q, w), sRef);
            ASSERT_EQ(0, std::memcmp(q, qRef, sizeof q)) << "level " << level << " frame " << frame;
            ASSERT_EQ(0, std::memcmp(w, wRef, sizeof w)) << "level " << level << " frame " << frame;
            ASSERT_EQ(0, std::memcmp(memGot[level], memRef, sizeof memRef)) << "level " << level;
        }
    }
    // The 7s are markers: a call refused for a null pointer must leave q as it was. Level 0 is
    // included, so the generic status itself is checked.
    int16_t lsp[10] = {}, q[10] = {7}, w[2] = {7, 7};
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        EXPECT_EQ(QuantAt(level)(nullptr, memRef, q, w), kStsNullPtrErr);
        EXPECT_EQ(QuantAt(level)(lsp, memRef, q, nullptr), kStsNullPtrErr);
        EXPECT_EQ(q[0], 7);
    }
}

namespace {

using SynthSfs = SpStatus (*)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t, const int16_t*);
using SynthISfs = SpStatus (*)(const int16_t*, int16_t*, int32_t, int32_t, const int16_t*);
using Impulse = SpStatus (*)(const int16_t*, int16_t*, int32_t, int32_t);
// Row numbers are written out in the tests below, and Fn must match the prototype of that row,
// since the cast accepts any function type.
template <typename Fn>
Fn RowCopy(int row, int level) {
    return reinterpret_cast<Fn>(PrimitiveDispatchTable[row].copies[level]);
}

// Coefficient sets: a stable real-looking filter, random ones (often unstable, so the outputs
// wrap or clamp), full-scale extremes including -32768 taps, and a zero filter.
std::vector<std::vector<int16_t>> Filters() {
    // With a fixed seed each call returns the same 18 sets in the same order: three written out,
    // three at full scale and twelve random. The filter number in a failure message therefore
    // identifies the coefficients.
    std::mt19937 rng(1010);
    std::vector<std::vector<int16_t>> out = {{4096, -6900, 4500, -1900, 900, -600, 400, -300, 200, -100, 50},
                                             {4096, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    std::vector<int16_t> neg(11, -32768), pos(11, 32767), alt(11);
    for (size_t i = 0; i < alt.size(); ++i) alt[i] = i % 2 ? int16_t(-32768) : int16_t(32767);
    out.push_back(neg);
    out.push_back(pos);
    out.push_back(alt);
    for (int amp : {32768, 8192, 1024}) {
        for (int rep = 0; rep < 4; ++rep) {
            std::vector<int16_t> a(11);
            // 2 * amp values shifted down by amp give -amp to amp - 1, which for 32768 is exactly
            // the 16-bit range.
            for (auto& v : a) v = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
            // Odd repetitions lead with 4096, which is 1.0 with 12 fractional bits, as a normal
            // filter does; even ones keep a random first coefficient, so a copy may not assume
            // that it is 4096.
            a[0] = rep % 2 ? int16_t(4096) : a[0];
            out.push_back(a);
        }
    }
    return out;
}

}  // namespace

TEST(G729LpcLevelCopies, SynthesisFiltersEqualTheGenericCopy) {
    const auto filters = Filters();
    std::mt19937 rng(25);
    // src is longer than the longest run of 100, and the spare samples show writes past the end.
    // mem holds the ten past outputs that a filter of eleven coefficients needs. Lengths under ten
    // keep part of that memory in use up to the last sample.
    std::vector<int16_t> src(120), mem(10);
    for (size_t f = 0; f < filters.size(); ++f)
        for (int32_t len : {1, 2, 3, 5, 9, 10, 11, 12, 22, 40, 64, 65, 100})
            for (int32_t sf : {11, 12, 13, 14})
                for (int variant = 0; variant < 4; ++variant) {
                    // Only variant 3 uses full-scale samples. Variant 0 passes no memory, and 1
                    // and 2 differ just in their random values.
                    const int amp = variant == 3 ? 32768 : 2000;
                    for (auto& v : src) v = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
                    for (auto& v : mem) v = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
                    const int16_t* m = variant == 0 ? nullptr : mem.data();
                    const int16_t* a = filters[f].data();
                    SCOPED_TRACE(testing::Message() << "filter " << f << " len " << len << " sf " << sf << " variant "
                                                    << variant);
                    // Separate output; in place (with and without the clamp); memory in front of the output.
                    std::vector<int16_t> r1(120, 7), r2(src), r3(src), r4(130, 0);
                    std::copy(mem.begin(), mem.end(), r4.begin());
                    // The first ten samples of r4 are the memory and the input follows directly,
                    // 110 samples of it; the last ten stay zero. With len at most 100 the filter
                    // writes no further than sample 109.
                    std::copy(src.begin(), src.end() - 10, r4.begin() + 10);
                    const SpStatus s1 = RowCopy<SynthSfs>(21, 0)(a, src.data(), r1.data(), len, sf, m);
                    // Scale factor 14 is one that row 25 refuses, as the argument checks below
                    // show, so the loop also compares the error status and an untouched buffer.
                    const SpStatus s2 = RowCopy<SynthISfs>(25, 0)(a, r2.data(), len, sf, m);
                    const SpStatus s3 = RowCopy<SynthISfs>(20, 0)(a, r3.data(), len, sf, m);
                    // Input and output are the same samples and the memory pointer is the ten
                    // samples in front of them, so past outputs and past memory form one
                    // continuous run.
                    const SpStatus s4 = RowCopy<SynthSfs>(21, 0)(a, r4.data() + 10, r4.data() + 10, len, sf, r4.data());
                    for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                        // Three of the four calls overwrite their input, so each level needs new
                        // buffers built just as the reference ones were.
                        std::vector<int16_t> g1(120, 7), g2(src), g3(src), g4(130, 0);
                        std::copy(mem.begin(), mem.end(), g4.begin());
                        std::copy(src.begin(), src.end() - 10, g4.begin() + 10);
                        ASSERT_EQ(RowCopy<SynthSfs>(21, level)(a, src.data(), g1.data(), len, sf, m), s1);
                        ASSERT_EQ(RowCopy<SynthISfs>(25, level)(a, g2.data(), len, sf, m), s2);
                        ASSERT_EQ(RowCopy<SynthISfs>(20, level)(a, g3.data(), len, sf, m), s3);
                        ASSERT_EQ(RowCopy<SynthSfs>(21, level)(a, g4.data() + 10, g4.data() + 10, len, sf, g4.data()),
                                  s4);
                        ASSERT_EQ(g1, r1) << "level " << level;
                        ASSERT_EQ(g2, r2) << "level " << level;
                        ASSERT_EQ(g3, r3) << "level " << level;
                        // The vectors are compared whole, which covers the samples past len and,
                        // here, the memory in front of the output.
                        ASSERT_EQ(g4, r4) << "level " << level;
                    }
                }
}

TEST(G729LpcLevelCopies, ImpulseResponseAndArgumentChecksEqualTheGenericCopy) {
    const auto filters = Filters();
    for (size_t f = 0; f < filters.size(); ++f)
        for (int32_t len : {0, 1, 2, 10, 11, 22, 40, 64, 100})
            for (int32_t sf : {11, 12, 13, 14}) {
                std::vector<int16_t> ref(100, 9), got(100, 9);
                const SpStatus s = RowCopy<Impulse>(73, 0)(filters[f].data(), ref.data(), len, sf);
                for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                    // The fill is renewed for each level; otherwise a copy that failed to write a
                    // sample would pass on the result left by the level before.
                    std::fill(got.begin(), got.end(), int16_t(9));
                    ASSERT_EQ(RowCopy<Impulse>(73, level)(filters[f].data(), got.data(), len, sf), s);
                    ASSERT_EQ(got, ref) << "filter " << f << " len " << len << " sf " << sf << " level " << level;
                }
            }
    // y[0] = 5 is the marker for all calls below, in some of which y is the output and in others
    // the in-place buffer.
    int16_t a[11] = {4096}, x[40] = {1}, y[40] = {5};
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(RowCopy<SynthSfs>(21, level)(nullptr, x, y, 40, 12, nullptr), kStsNullPtrErr);
        EXPECT_EQ(RowCopy<SynthSfs>(21, level)(a, x, y, 0, 12, nullptr), kStsSizeErr);
        EXPECT_EQ(RowCopy<SynthISfs>(25, level)(a, y, 40, 14, nullptr), kStsScaleErr);
        EXPECT_EQ(RowCopy<SynthISfs>(20, level)(a, nullptr, 40, 12, nullptr), kStsNullPtrErr);
        EXPECT_EQ(RowCopy<Impulse>(73, level)(nullptr, y, 40, 12), kStsNullPtrErr);
        EXPECT_EQ(y[0], 5);
    }
}

TEST(G729LpcLevelCopies, ResidualFilterEqualsTheGenericCopy) {
    using Residual = SpStatus (*)(const int16_t*, const int16_t*, int16_t*);
    const auto filters = Filters();
    std::mt19937 rng(22);
    // Ten samples of history and forty of input. The calls pass src + 10, because the filter looks
    // back ten samples before the pointer it is given.
    std::vector<int16_t> src(50);
    for (size_t f = 0; f < filters.size(); ++f)
        for (int amp : {32768, 3000, 40}) {
            for (auto& v : src) v = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
            // The quiet case jumps to full scale at src[25], the sixteenth input sample, so the
            // filter meets small and extreme samples within one window.
            if (amp == 40) std::fill(src.begin() + 25, src.end(), int16_t(-32768));
            int16_t ref[40], got[40];
            // Both outputs get the same non-zero pattern, so a sample written by only one of the
            // copies makes the comparison fail.
            std::memset(ref, 0x11, sizeof ref);
            const SpStatus s = RowCopy<Residual>(22, 0)(src.data() + 10, filters[f].data(), ref);
            for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                std::memset(got, 0x11, sizeof got);
                ASSERT_EQ(RowCopy<Residual>(22, level)(src.data() + 10, filters[f].data(), got), s);
                ASSERT_EQ(0, std::memcmp(ref, got, sizeof ref)) << "filter " << f << " amp " << amp << " level " << level;
            }
        }
    int16_t a[11] = {4096}, y[40] = {3};
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        EXPECT_EQ(RowCopy<Residual>(22, level)(src.data() + 10, nullptr, y), kStsNullPtrErr);
        EXPECT_EQ(RowCopy<Residual>(22, level)(nullptr, a, y), kStsNullPtrErr);
        EXPECT_EQ(y[0], 3);
    }
}

TEST(G729LpcLevelCopies, ResidualFilterInPlaceFollowsTheGenericOrder) {
    using Residual = SpStatus (*)(const int16_t*, const int16_t*, int16_t*);
    const int16_t a[11] = {4096, -6900, 4500, -1900, 900, -600, 400, -300, 200, -100, 50};
    std::mt19937 rng(23);
    std::vector<int16_t> base(60);
    for (auto& v : base) v = int16_t(int(rng() % 8000) - 4000);
    // The output starts 5 samples before the input, on it, or 3 after it, so it overwrites samples
    // that are still to be read. The result then depends on the order of loads and stores, and a
    // copy that reads further ahead than the generic one must notice the overlap. The ranges used,
    // samples 5 to 52, fit in the 60.
    for (int shift : {-5, 0, 3}) {
        std::vector<int16_t> ref = base;
        RowCopy<Residual>(22, 0)(ref.data() + 10, a, ref.data() + 10 + shift);
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
            std::vector<int16_t> got = base;
            RowCopy<Residual>(22, level)(got.data() + 10, a, got.data() + 10 + shift);
            ASSERT_EQ(got, ref) << "shift " << shift << " level " << level;
        }
    }
}

TEST(G729LpcLevelCopies, HighPassFilterEqualsTheGenericCopyCallAfterCall) {
    using Hpf = SpStatus (*)(int16_t*, int32_t, int32_t, HighPassFilterState_G729*);
    const int16_t coeffSets[3][6] = {{4096, 7807, -3733, 1899, -3798, 1899},     // pre-processing
                                     {4096, 15836, -7667, 7699, -15398, 7699},   // post-processing
                                     {4096, -32768, 32767, -32768, 32767, -32768}};
    std::mt19937 rng(47);
    for (const auto& coeffs : coeffSets)
        for (int32_t sf : {11, 12, 13}) {
            HighPassFilterState_G729 ref{}, got[kCpuLevels]{};
            spHighPassFilterInit_G729_ref(coeffs, &ref);
            // All levels start from the state the generic initialiser made, so what is compared is
            // the filter alone.
            for (auto& g : got) g = ref;
            for (int call = 0; call < 40; ++call) {
                // Every fifth call has a random length of 1 to 150 and the others 80, while every
                // seventh call is at full scale. Call 34 is both, and the calls after it run on
                // the state it leaves.
                const int32_t len = call % 5 == 4 ? 1 + int32_t(rng() % 150) : 80;
                const int amp = call % 7 == 6 ? 32768 : 4000;
                // The extra sample lies just past len and must come back unchanged.
                std::vector<int16_t> x(size_t(len) + 1);
                for (auto& v : x) v = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
                std::vector<int16_t> r = x;
                const SpStatus s = RowCopy<Hpf>(47, 0)(r.data(), len, sf, &ref);
                for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                    std::vector<int16_t> g = x;
                    ASSERT_EQ(RowCopy<Hpf>(47, level)(g.data(), len, sf, &got[level]), s);
                    ASSERT_EQ(g, r) << "call " << call << " level " << level;
                    // The state is compared after every call and not only at the end, so the
                    // report names the first call at which a level departs.
                    ASSERT_EQ(0, std::memcmp(&got[level], &ref, sizeof ref)) << "call " << call << " level " << level;
                }
            }
        }
    // A zeroed state is enough here, since each call must be refused for its buffer or length
    // before any filtering takes place.
    HighPassFilterState_G729 st{};
    int16_t x[4] = {9};
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        EXPECT_EQ(RowCopy<Hpf>(47, level)(nullptr, 4, 12, &st), kStsNullPtrErr);
        EXPECT_EQ(RowCopy<Hpf>(47, level)(x, 0, 12, &st), kStsSizeErr);
        EXPECT_EQ(x[0], 9);
    }
}
