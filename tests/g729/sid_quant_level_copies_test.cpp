// The SID LSF quantiser and its minimum search at every processor level against the generic
// copies: indices, quantised LSFs, predictor memory and status over random, ordered, extreme
// and repeated inputs with the memory carried from call to call; the minimum's first occurrence
// at every length and alignment, and the refused arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"
#include "g729/tables/tables.h"
#include "tests/g729/machine_level.h"

using namespace g729;
using g729test::MachineLevel;
using g729test::TopLevel;

namespace {

using MinIndx = SpStatus (*)(const int16_t*, int32_t, int16_t*, int32_t*);
using Quant = SpStatus (*)(const int16_t*, int16_t*, int16_t*, int16_t*);
const MinIndx kMin[kCpuLevels] = {spMinIndx_16s_ref,   spMinIndx_16s_sse2,  spMinIndx_16s_sse3,
                                  spMinIndx_16s_ssse3, spMinIndx_16s_sse41, spMinIndx_16s_avx};
const Quant kQuant[kCpuLevels] = {spLSFQuant_G729B_16s_ref,   spLSFQuant_G729B_16s_sse2,
                                  spLSFQuant_G729B_16s_sse3,  spLSFQuant_G729B_16s_ssse3,
                                  spLSFQuant_G729B_16s_sse41, spLSFQuant_G729B_16s_avx};

}  // namespace

TEST(G729SidQuantLevelCopies, MinimumTakesTheFirstOccurrence) {
    const int16_t three[3] = {5, 3, 3};
    for (int level = 0; level <= TopLevel(); ++level) {
        SCOPED_TRACE(level);
        int16_t m = 7;
        int32_t at = 7;
        EXPECT_EQ(kMin[level](three, 3, &m, &at), kStsNoErr);
        EXPECT_EQ(m, 3);
        EXPECT_EQ(at, 1);
        m = 7;
        at = 7;
        EXPECT_EQ(kMin[level](three, 0, &m, &at), kStsSizeErr);
        EXPECT_EQ(kMin[level](nullptr, 3, &m, &at), kStsNullPtrErr);
        EXPECT_EQ(kMin[level](three, 3, nullptr, &at), kStsNullPtrErr);
        EXPECT_EQ(m, 7);
        EXPECT_EQ(at, 7);
        EXPECT_EQ(kMin[level](three, 3, &m, nullptr), kStsNoErr);  // the minimum alone
        EXPECT_EQ(m, 3);
    }
    // Every length up to 300 (across the block limit of 16 samples and the scan of 31), every
    // start within a 16-byte block, random values and a few values with many repeats.
    std::mt19937 rng(119);
    alignas(16) int16_t buf[5000 + 16];
    for (int range : {65536, 7}) {
        for (auto& v : buf) v = int16_t(int(rng() % uint32_t(range)) - range / 2);
        for (int32_t len = 1; len <= 300; ++len)
            for (int off = 0; off < 8; ++off) {
                int16_t wm;
                int32_t wi;
                kMin[0](buf + off, len, &wm, &wi);
                for (int level = 1; level <= TopLevel(); ++level) {
                    int16_t gm = 1;
                    int32_t gi = -1;
                    ASSERT_EQ(kMin[level](buf + off, len, &gm, &gi), kStsNoErr);
                    ASSERT_EQ(gm, wm) << "level " << level << " len " << len << " off " << off;
                    ASSERT_EQ(gi, wi) << "level " << level << " len " << len << " off " << off;
                }
            }
        // Longer than one block of 4096.
        int16_t wm, gm;
        int32_t wi, gi;
        kMin[0](buf + 3, 5000, &wm, &wi);
        for (int level = 1; level <= TopLevel(); ++level) {
            kMin[level](buf + 3, 5000, &gm, &gi);
            EXPECT_EQ(gm, wm);
            EXPECT_EQ(gi, wi);
        }
    }
}

TEST(G729SidQuantLevelCopies, QuantiserEqualsTheGenericCopyWithItsMemoryCarried) {
    // Position 0 of the first stage stands for codebook row 96.
    EXPECT_EQ(0, std::memcmp(SidRows().first[0], kLspCb1[96], sizeof SidRows().first[0]));
    std::mt19937 rng(17);
    int16_t memRef[40], mem[kCpuLevels][40];
    for (auto& v : memRef) v = int16_t(int(rng() % 2000) - 1000);
    for (auto& m : mem) std::memcpy(m, memRef, sizeof memRef);
    for (int rep = 0; rep < 1500; ++rep) {
        int16_t lsf[10];
        if (rep % 5 == 0) {
            for (auto& v : lsf) v = int16_t(rng());  // anything, unordered and extreme
        } else if (rep % 5 == 1) {
            for (auto& v : lsf) v = int16_t(rep % 2 ? 32767 : -32768);
        } else {
            int32_t at = 0;  // ordered LSFs in 0..pi with random gaps
            for (auto& v : lsf) v = int16_t(at += 500 + int(rng() % 2400));
        }
        if (rep % 97 == 0) {  // an extreme memory, the same at every level
            for (auto& v : memRef) v = int16_t(rng());
            for (auto& m : mem) std::memcpy(m, memRef, sizeof memRef);
        }
        int16_t qRef[10], idxRef[3] = {-1, -1, -1};
        const SpStatus sRef = kQuant[0](lsf, memRef, qRef, idxRef);
        for (int level = 1; level <= TopLevel(); ++level) {
            int16_t q[10], idx[3] = {-1, -1, -1};
            ASSERT_EQ(kQuant[level](lsf, mem[level], q, idx), sRef) << "rep " << rep << " level " << level;
            ASSERT_EQ(0, std::memcmp(idx, idxRef, sizeof idx)) << "rep " << rep << " level " << level;
            ASSERT_EQ(0, std::memcmp(q, qRef, sizeof q)) << "rep " << rep << " level " << level;
            ASSERT_EQ(0, std::memcmp(mem[level], memRef, sizeof memRef)) << "rep " << rep << " level " << level;
        }
    }
    int16_t q[10] = {7}, idx[3] = {7, 7, 7}, lsf[10] = {};
    for (int level = 0; level <= TopLevel(); ++level) {
        EXPECT_EQ(kQuant[level](nullptr, memRef, q, idx), kStsNullPtrErr);
        EXPECT_EQ(kQuant[level](lsf, nullptr, q, idx), kStsNullPtrErr);
        EXPECT_EQ(kQuant[level](lsf, memRef, nullptr, idx), kStsNullPtrErr);
        EXPECT_EQ(kQuant[level](lsf, memRef, q, nullptr), kStsNullPtrErr);
        EXPECT_EQ(q[0], 7);
        EXPECT_EQ(idx[0], 7);
    }
}
