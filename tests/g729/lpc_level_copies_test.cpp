// The processor-level copies of the LSP quantiser against the generic copy: the first-stage
// search on residuals inside and outside the range the vector search handles itself, and the
// whole quantiser (indices, quantised LSPs, predictor memory) over random and real-looking
// frames fed frame after frame.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"
#include "g729/tables/tables.h"

using namespace g729;

namespace {

int32_t MachineLevel() {
    uint64_t mask = 0;
    return CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
}

using FirstStage = int32_t (*)(const int16_t*);
const FirstStage kFirstStages[kCpuLevels] = {kernLSPFirstStage_G729_16s_ref,   kernLSPFirstStage_G729_16s_sse2,
                                             kernLSPFirstStage_G729_16s_sse3,  kernLSPFirstStage_G729_16s_ssse3,
                                             kernLSPFirstStage_G729_16s_sse41, kernLSPFirstStage_G729_16s_avx};
using Quant = SpStatus (*)(const int16_t*, int16_t*, int16_t*, int16_t*);
Quant QuantAt(int level) { return reinterpret_cast<Quant>(PrimitiveDispatchTable[42].copies[level]); }

}  // namespace

TEST(G729LpcLevelCopies, FirstStageSearchEqualsTheGenericCopy) {
    std::mt19937 rng(42);
    for (int rep = 0; rep < 3000; ++rep) {
        int16_t r[10];
        const int spread = rep < 1000 ? 2000 : (rep < 2000 ? 16000 : 65536);
        for (int j = 0; j < 10; ++j) {
            const int centre = rep % 7 == 0 ? 0 : kLspCb1[rep % 128][j];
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
    int16_t memRef[40];
    int16_t memGot[kCpuLevels][40];
    for (int k = 0; k < 4; ++k) std::memcpy(memRef + 10 * k, kLsfReset, sizeof kLsfReset);
    for (auto& m : memGot) std::memcpy(m, memRef, sizeof memRef);
    for (int frame = 0; frame < 400; ++frame) {
        int16_t lsf[10], lsp[10];
        const int spread = frame < 200 ? 1200 : 6000;
        for (int i = 0; i < 10; ++i) lsf[i] = int16_t(kLsfReset[i] + int(rng() % uint32_t(spread)) - spread / 2);
        if (frame % 50 == 49)  // a wild, unordered vector
            for (auto& v : lsf) v = int16_t(rng() % 25000 + 40);
        spLSFToLSP_G729_16s_ref(lsf, lsp);
        int16_t qRef[10], wRef[2];
        const SpStatus sRef = QuantAt(0)(lsp, memRef, qRef, wRef);
        for (int level = 1; level <= MachineLevel() && level < kCpuLevels; ++level) {
            int16_t q[10], w[2];
            ASSERT_EQ(QuantAt(level)(lsp, memGot[level], q, w), sRef);
            ASSERT_EQ(0, std::memcmp(q, qRef, sizeof q)) << "level " << level << " frame " << frame;
            ASSERT_EQ(0, std::memcmp(w, wRef, sizeof w)) << "level " << level << " frame " << frame;
            ASSERT_EQ(0, std::memcmp(memGot[level], memRef, sizeof memRef)) << "level " << level;
        }
    }
    int16_t lsp[10] = {}, q[10] = {7}, w[2] = {7, 7};
    for (int level = 0; level <= MachineLevel() && level < kCpuLevels; ++level) {
        EXPECT_EQ(QuantAt(level)(nullptr, memRef, q, w), kStsNullPtrErr);
        EXPECT_EQ(QuantAt(level)(lsp, memRef, q, nullptr), kStsNullPtrErr);
        EXPECT_EQ(q[0], 7);
    }
}
