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
    FILE* f = std::fopen(VYR_TEST_DATA_DIR "/speech_en.pcm", "rb");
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

TEST(G729CodebookLevelCopies, SecondStageRowEqualsTheGenericCopyAtTheExtremes) {
    using Row = void (*)(const int32_t*, int32_t, const int32_t*, const int16_t*, int32_t, int32_t*, int32_t*);
    const Row rows[kCpuLevels] = {kernACELPRow_G729A_32s_ref,   kernACELPRow_G729A_32s_sse2,
                                  kernACELPRow_G729A_32s_sse3,  kernACELPRow_G729A_32s_ssse3,
                                  kernACELPRow_G729A_32s_sse41, kernACELPRow_G729A_32s_avx};
    std::mt19937 rng(70);
    for (int rep = 0; rep < 4000; ++rep) {
        int32_t V[8], R[8];
        int16_t amp[8];
        for (int k = 0; k < 8; ++k) {
            V[k] = rep % 3 ? int32_t(rng()) : int32_t(rng() % 4096);
            R[k] = rep % 5 ? int32_t(rng()) : (k % 2 ? INT32_MIN : INT32_MAX);
            amp[k] = rep % 4 == 0 ? int16_t(32767 - k) : int16_t(rng() % 32768);  // magnitudes, >= 0
        }
        const int32_t F = rep % 7 ? int32_t(rng()) : INT32_MAX;
        const int32_t C1 = rep % 2 ? int32_t(int(rng() % 65536) - 32768) : (rep % 4 == 1 ? -32768 : 32767);
        int32_t eRef[8], qRef[8];
        rows[0](V, F, R, amp, C1, eRef, qRef);
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
            int32_t e[8], q[8];
            rows[level](V, F, R, amp, C1, e, q);
            ASSERT_EQ(0, std::memcmp(e, eRef, sizeof e)) << "rep " << rep << " level " << level;
            ASSERT_EQ(0, std::memcmp(q, qRef, sizeof q)) << "rep " << rep << " level " << level;
        }
    }
}
