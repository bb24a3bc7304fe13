// The processor-level copies of the fixed-codebook primitives against their generic copies:
// the correlation matrix (and its kernel on unscaled responses, where the 32-bit sums wrap)
// and the codebook search (matrix preparation, pulse choice, code and index), over random,
// extreme and real inputs, plus the pointer checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"

using namespace g729;

namespace {

int32_t MachineLevel() {
    uint64_t mask = 0;
    return CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
}

using Toepliz = SpStatus (*)(const int16_t*, int32_t*);
using Search = SpStatus (*)(const int16_t*, int32_t*, int16_t*, int16_t*);
using Kernel = void (*)(const int16_t*, int32_t*);

Toepliz ToeplizAt(int level) { return reinterpret_cast<Toepliz>(PrimitiveDispatchTable[31].copies[level]); }
Search SearchAt(int level) { return reinterpret_cast<Search>(PrimitiveDispatchTable[70].copies[level]); }

const Kernel kMatrixKernels[kCpuLevels] = {
    kernImpulseCorrMatrix_G729_16s32s_ref,   kernImpulseCorrMatrix_G729_16s32s_sse2,
    kernImpulseCorrMatrix_G729_16s32s_sse3,  kernImpulseCorrMatrix_G729_16s32s_ssse3,
    kernImpulseCorrMatrix_G729_16s32s_sse41, kernImpulseCorrMatrix_G729_16s32s_avx};

// 40-sample vectors: random at several amplitudes, constant extremes, alternating extremes,
// a lone impulse, silence, and windows of real speech.
std::vector<std::vector<int16_t>> Vectors() {
    std::mt19937 rng(729);
    std::vector<std::vector<int16_t>> out;
    for (int amp : {32768, 4096, 300, 20, 2}) {
        for (int rep = 0; rep < 6; ++rep) {
            std::vector<int16_t> v(40);
            for (auto& s : v) s = int16_t(int(rng() % uint32_t(2 * amp)) - amp);
            out.push_back(v);
        }
    }
    out.push_back(std::vector<int16_t>(40, -32768));
    out.push_back(std::vector<int16_t>(40, 32767));
    std::vector<int16_t> alt(40), impulse(40, 0), decay(40);
    for (int i = 0; i < 40; ++i) alt[size_t(i)] = i % 2 ? int16_t(-32768) : int16_t(32767);
    impulse[0] = 4096;
    for (int i = 0; i < 40; ++i) decay[size_t(i)] = int16_t((i % 2 ? -1 : 1) * (8192 >> (i / 4)));
    out.push_back(alt);
    out.push_back(impulse);
    out.push_back(decay);
    out.push_back(std::vector<int16_t>(40, 0));
    FILE* f = std::fopen((std::string(VYR_TEST_DATA_DIR) + "/speech_en.pcm").c_str(), "rb");
    EXPECT_NE(f, nullptr) << "missing fixture speech_en.pcm";
    if (f) {
        std::vector<int16_t> pcm(40);
        for (int k = 0; k < 200 && std::fread(pcm.data(), 2, 40, f) == 40; ++k)
            if (k % 5 == 0) out.push_back(pcm);
        std::fclose(f);
    }
    return out;
}

}  // namespace

TEST(G729CodebookLevelCopies, CorrelationMatrixEqualsTheGenericCopy) {
    const auto vectors = Vectors();
    ASSERT_GT(vectors.size(), 40u);
    for (size_t v = 0; v < vectors.size(); ++v) {
        int32_t ref[616], got[616];
        std::memset(ref, 0x5A, sizeof ref);
        const SpStatus sRef = ToeplizAt(0)(vectors[v].data(), ref);
        kMatrixKernels[0](vectors[v].data(), got);
        int32_t kernRef[616];
        std::memcpy(kernRef, got, sizeof got);
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
            std::memset(got, 0x5A, sizeof got);
            ASSERT_EQ(ToeplizAt(level)(vectors[v].data(), got), sRef) << "level " << level;
            ASSERT_EQ(0, std::memcmp(ref, got, sizeof ref)) << "level " << level << " vector " << v;
            // The kernel alone on the unscaled vector: full-scale samples make the sums wrap.
            std::memset(got, 0x5A, sizeof got);
            kMatrixKernels[level](vectors[v].data(), got);
            ASSERT_EQ(0, std::memcmp(kernRef, got, sizeof got)) << "kernel level " << level << " vector " << v;
        }
    }
}

TEST(G729CodebookLevelCopies, CodebookSearchEqualsTheGenericCopy) {
    const auto vectors = Vectors();
    std::mt19937 rng(18);
    // Matrices: those of the correlation primitive for every vector, and raw random words whose
    // sign-weighted products wrap around 32 bits.
    std::vector<std::vector<int32_t>> matrices;
    for (const auto& h : vectors) {
        std::vector<int32_t> m(616);
        spToeplizMatrix_G729_16s32s_ref(h.data(), m.data());
        matrices.push_back(m);
    }
    for (int k = 0; k < 8; ++k) {
        std::vector<int32_t> m(616);
        for (auto& x : m) x = int32_t(rng());
        matrices.push_back(m);
    }
    std::vector<int32_t> extreme(616);
    for (size_t i = 0; i < extreme.size(); ++i) extreme[i] = i % 2 ? INT32_MIN : INT32_MAX;
    matrices.push_back(extreme);
    for (size_t mi = 0; mi < matrices.size(); ++mi)
        for (size_t di = mi % 3; di < vectors.size(); di += 3) {
            int32_t mRef[616], mGot[616];
            int16_t cRef[40], cGot[40], iRef[2] = {-1, -1}, iGot[2];
            std::memcpy(mRef, matrices[mi].data(), sizeof mRef);
            std::memset(cRef, 0x33, sizeof cRef);
            const SpStatus sRef = SearchAt(0)(vectors[di].data(), mRef, cRef, iRef);
            for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
                std::memcpy(mGot, matrices[mi].data(), sizeof mGot);
                std::memset(cGot, 0x33, sizeof cGot);
                iGot[0] = iGot[1] = -1;
                ASSERT_EQ(SearchAt(level)(vectors[di].data(), mGot, cGot, iGot), sRef);
                ASSERT_EQ(0, std::memcmp(mRef, mGot, sizeof mRef)) << "level " << level << " m " << mi << " d " << di;
                ASSERT_EQ(0, std::memcmp(cRef, cGot, sizeof cRef)) << "level " << level << " m " << mi << " d " << di;
                ASSERT_EQ(iRef[0], iGot[0]);
                ASSERT_EQ(iRef[1], iGot[1]);
            }
        }
}

TEST(G729CodebookLevelCopies, NullPointersGiveTheGenericStatusAndWriteNothing) {
    int16_t h[40] = {100}, code[40] = {7}, idx[2] = {7, 7};
    int32_t m[616] = {5};
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(ToeplizAt(level)(nullptr, m), kStsNullPtrErr);
        EXPECT_EQ(ToeplizAt(level)(h, nullptr), kStsNullPtrErr);
        EXPECT_EQ(SearchAt(level)(nullptr, m, code, idx), kStsNullPtrErr);
        EXPECT_EQ(SearchAt(level)(h, nullptr, code, idx), kStsNullPtrErr);
        EXPECT_EQ(SearchAt(level)(h, m, nullptr, idx), kStsNullPtrErr);
        EXPECT_EQ(SearchAt(level)(h, m, code, nullptr), kStsNullPtrErr);
        EXPECT_EQ(m[0], 5);
        EXPECT_EQ(code[0], 7);
        EXPECT_EQ(idx[0], 7);
    }
}

namespace {
using PairSearch = int32_t (*)(int16_t, int16_t, const int32_t*, const int32_t*, int32_t, const int32_t*,
                               const int32_t*, const int16_t*, int16_t*, int16_t*, int32_t*, int32_t*);
const PairSearch kPairs[kCpuLevels] = {kernPulsePairSearch_G729A_32s_ref,   kernPulsePairSearch_G729A_32s_sse2,
                                       kernPulsePairSearch_G729A_32s_sse3,  kernPulsePairSearch_G729A_32s_ssse3,
                                       kernPulsePairSearch_G729A_32s_sse41, kernPulsePairSearch_G729A_32s_avx};
struct PairResult {
    int32_t flag, outer, inner;
    int16_t qb, eb;
    bool operator==(const PairResult&) const = default;
};
// One stage on matrix m (616 entries): tracks 0/1 (stride 8) or 1/2 (stride 1), as the search calls it.
PairResult RunStage(PairSearch f, const int32_t* m, const int16_t* A, int32_t stride, int u, int w, int T,
                    int16_t Ca, int16_t Ea, int16_t qb, int16_t eb) {
    static const int kCross[5][5] = {{0, 40, 104, 168, 232}, {0, 0, 296, 360, 424}, {0, 0, 0, 488, 552}};
    PairResult r{0, -7, -7, qb, eb};
    if (stride == 8)
        r.flag = f(Ca, Ea, m + kCross[0][2] + u, m + kCross[0][T] + w, 8, m, m + 40, A, &r.qb, &r.eb, &r.outer,
                   &r.inner);
    else
        r.flag = f(Ca, Ea, m + kCross[1][T] + u, m + 40 + 8 * w, 1, m + 8, m + 296, A + 8, &r.qb, &r.eb, &r.outer,
                   &r.inner);
    return r;
}
}  // namespace

// The pulse-pair stage of every level against the generic stage: random and extreme matrices
// (energies far outside 16 bits, wrapping sums), magnitudes up to 32767, every first-stage
// winner and best so far, both stage forms and a matrix at each 4-byte offset of a 16-byte block.
TEST(G729CodebookLevelCopies, PulsePairStageEqualsTheGenericStageAtTheExtremes) {
    std::mt19937 rng(70);
    alignas(16) int32_t store[616 + 4];
    for (int rep = 0; rep < 4000; ++rep) {
        int32_t* m = store + rep % 4;
        for (int n = 0; n < 616; ++n)
            m[n] = rep % 3 == 0 ? int32_t(rng()) : rep % 3 == 1 ? int32_t(rng() % 65536) - 32768
                                                                 : (n % 2 ? INT32_MIN : INT32_MAX);
        int16_t A[40];
        for (auto& a : A) a = rep % 4 == 0 ? int16_t(32767 - int(rng() % 4)) : int16_t(rng() % 32768);
        const int16_t Ca = int16_t(rng()), Ea = int16_t(rng());
        const int16_t qb = rep % 5 ? int16_t(rng() % 2000) : int16_t(-1), eb = rep % 5 ? int16_t(rng()) : int16_t(1);
        const int u = int(rng() % 8), w = int(rng() % 8), T = 3 + rep % 2;
        for (int32_t stride : {8, 1}) {
            const PairResult want = RunStage(kPairs[0], m, A, stride, u, w, T, Ca, Ea, qb, eb);
            for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level)
                ASSERT_TRUE(RunStage(kPairs[level], m, A, stride, u, w, T, Ca, Ea, qb, eb) == want)
                    << "rep " << rep << " level " << level << " stride " << stride;
        }
    }
}

// Worked stages: every pair has energy 10 and the squared correlation of its magnitudes; of two
// inner positions with the same ratio the first wins, an improvement reports the last improving
// pair, and a stage that beats nothing reports 0 and writes nothing.
TEST(G729CodebookLevelCopies, PulsePairStageTakesTheFirstOfEqualPairs) {
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        SCOPED_TRACE(level);
        alignas(16) int32_t m[616] = {};
        for (int k = 0; k < 8; ++k) m[8 + k] = 160;  // inner diagonal: V = 160, E = (160 + 8) >> 4 = 10
        int16_t A[40] = {};
        for (int j = 0; j < 8; ++j) A[8 + j] = 100;
        A[8 + 2] = A[8 + 5] = 10000;  // Q = 10000^2 >> 15 = 3051 at inner 2 and 5
        const PairResult first = RunStage(kPairs[level], m, A, 8, 0, 0, 3, 0, 0, -1, 1);
        EXPECT_TRUE((first == PairResult{1, 0, 2, 3051, 10}))
            << first.flag << " " << first.outer << " " << first.inner << " " << first.qb << " " << first.eb;
        const PairResult none = RunStage(kPairs[level], m, A, 8, 0, 0, 3, 0, 0, 32767, 1);
        EXPECT_TRUE((none == PairResult{0, -7, -7, 32767, 1}));
        A[3] = 1000;  // outer position 3 adds 1000 to every correlation of its row
        const PairResult later = RunStage(kPairs[level], m, A, 8, 0, 0, 3, 0, 0, -1, 1);
        EXPECT_EQ(later.outer, 3);
        EXPECT_EQ(later.inner, 2);
        EXPECT_EQ(later.qb, int16_t((11000 * 11000) >> 15));
    }
    // The SSE2 and SSE3 scans answer 10 x outer + inner of the winner, or -1 with the best written
    // back unchanged.
    using Narrow = int32_t (*)(const int16_t*, int32_t, int16_t, const int32_t*, const int32_t*, const int32_t*,
                               const int32_t*, int32_t, int16_t*, int16_t*, const int32_t*);
    const Narrow narrow[2] = {kernPulsePairScan_G729A_16s_sse2, kernPulsePairScan_G729A_16s_sse3};
    for (int level = 1; level <= 2 && level <= MachineLevel(); ++level) {
        alignas(16) int32_t outer[16] = {}, diag[16] = {}, block[64] = {}, V[8];
        for (auto& v : V) v = 160;
        int16_t mags[16] = {};
        for (int j = 0; j < 8; ++j) mags[8 + j] = 100;
        mags[8 + 2] = mags[8 + 5] = 10000;
        mags[3] = 1000;
        int16_t qb = -1, eb = 1;
        EXPECT_EQ(narrow[level - 1](mags, 0, 0, outer, outer + 8, diag, block, 8, &qb, &eb, V), 32);
        EXPECT_EQ(qb, int16_t((11000 * 11000) >> 15));
        EXPECT_EQ(eb, 10);
        qb = 32767;
        eb = 1;
        EXPECT_EQ(narrow[level - 1](mags, 0, 0, outer, outer + 8, diag, block, 8, &qb, &eb, V), -1);
        EXPECT_EQ(qb, 32767);
        EXPECT_EQ(eb, 1);
    }
}
