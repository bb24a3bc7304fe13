// Processor level choice, the dispatch table and the aligned allocator.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "g729/core/cpu.h"
#include "g729/core/dispatch.h"
#include "g729/core/level_copies.h"

using namespace g729;

TEST(G729Dispatch, LevelFromProcessorIdentity) {
    constexpr uint32_t kSse2 = 1u << 26, kSse = 1u << 25, kMmx = 1u << 23;
    constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kOsxsave = 1u << 27, kAvx = 1u << 28;
    struct Case {
        uint32_t ecx, edx;
        uint64_t xcr0;
        int32_t level;
    } cases[] = {
        {0, 0, 0, 0},
        {0, kMmx | kSse, 0, 0},
        {0, kSse2, 0, 1},
        {kSse3, kSse2, 0, 2},
        {kSse3 | kSsse3, kSse2, 0, 3},
        {kSse41, 0, 0, 4},                                          // each rule looks at its own bit only
        {kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, kSse2, 0x1, 4},  // AVX state not saved by the OS
        {kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, kSse2, 0x7, 5},
        {kSse3 | kSsse3 | kSse41 | kAvx, kSse2, 0x7, 4},             // no OSXSAVE
    };
    for (const auto& c : cases) {
        CpuIdentity id{true, true, c.ecx, c.edx, c.xcr0};
        EXPECT_EQ(CpuLevelFromMask(CpuFeatureMaskFrom(id)), c.level) << std::hex << c.ecx << " " << c.edx;
    }
}

TEST(G729Dispatch, SetByCodeAndOnceOnlyInit) {
    const int32_t saved = CpuLevelGet();
    struct Case {
        int32_t code, status, level;
    } cases[] = {{36, 0, 3}, {70, 0, 5}, {12, kCpuBadCode, 5}, {97, kCpuBadCode, 5}, {-1, 0, 0}, {9, 0, 1}, {32, 0, 2},
                 {69, 0, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(CpuLevelSetByCode(c.code), c.status) << c.code;
        EXPECT_EQ(CpuLevelGet(), c.level) << c.code;
    }
    CpuLevel.store(saved);
    const int32_t first = CpuLevelInit();
    const int32_t level = CpuLevelGet();
    EXPECT_EQ(CpuLevelInit(), first);
    EXPECT_EQ(CpuLevelGet(), level);
}

// A row either has a copy per level, each one different from the others and from the generic
// copy, or runs the generic copy at every level; which families have level copies is pinned,
// so that a row pointing every level at `_ref` again cannot pass for a copied family.
TEST(G729Dispatch, RowsWithLevelCopiesHaveSixDistinctCopies) {
    const std::set<std::string> copied = {"spZero_16s", "spDecodeGain_G729_16s", "spRandomNoiseExcitation_G729B_16s", "spSub_16s", "spRShiftC_16s_I", "spDotProd_16s32s_Sfs", "spAdd_16s",
                                          "spMin_16s", "spAddC_16s_I", "spLShiftC_16s_I", "spRShiftC_16s",
                                          "spMax_16s", "spLShiftC_16s", "spMul_NR_16s_Sfs", "spMulC_NR_16s_ISfs",
                                          "spMulC_NR_16s_Sfs", "spAutoCorr_NormE_16s32s", "spCrossCorr_NormM_16s",
                                          "spSub_16s_I", "spAbs_16s_I", "spAdd_16s_ISfs", "spSum_16s32s_Sfs",
                                          "spToeplizMatrix_G729_16s32s", "spFixedCodebookSearch_G729A_32s16s",
                                          "spDecodeAdaptiveVector_G729_16s_I", "spAdaptiveCodebookSearch_G729A_16s",
                                          "spLSPQuant_G729_16s", "spSynthesisFilterLow_NR_16s_ISfs",
                                          "spSynthesisFilter_NR_16s_Sfs", "spSynthesisFilter_NR_16s_ISfs",
                                          "spImpulseResponse_G729A_16s_Sfs", "spResidualFilter_G729_16s",
                                          "spHighPassFilter_G729_16s_ISfs", "spLPCToLSP_G729_16s",
                                          "spLPCToLSP_G729A_16s", "spOpenLoopPitchSearch_G729A_16s",
                                          "spGainQuant_G729_16s", "spGainControl_G729A_16s_I",
                                          "spTiltCompensation_G729A_16s", "spLongTermPostFilter_G729A_16s",
                                          "spAdaptiveCodebookContribution_G729_16s", "spHarmonicFilter_16s_I",
                                          "spInterpolate_G729_16s", "spAdaptiveCodebookGain_G729A_16s",
                                          "spPreemphasize_G729A_16s", "spInterpolateC_G729_16s_Sfs",
                                          "spInterpolateC_NR_G729_16s_Sfs",
                                          // The full-rate, multi-rate and lower- and higher-rate coders' rows.
                                          "spWeightingFilter_G729_16s", "spOpenLoopPitchSearch_G729_16s",
                                          "spAdaptiveCodebookSearch_G729_16s", "spAdaptiveCodebookSearch_G729D_16s",
                                          "spLongTermPostFilter_G729_16s", "spShortTermPostFilter_G729_16s",
                                          "spGainQuant_G729D_16s", "spDecodeGain_G729D_16s",
                                          "spFixedCodebookSearch_G729D_16s", "spFixedCodebookSearch_G729E_16s",
                                          "spPhaseDispersionInit_G729D_16s", "spPhaseDispersion_G729D_16s",
                                          "spLSPQuant_G729E_16s", "spResidualFilter_G729E_16s",
                                          "spSynthesisFilter_G729E_16s", "spSynthesisFilter_G729E_16s_I",
                                          "spFixedCodebookSearch_G729_32s16s", "spTiltCompensation_G729_16s",
                                          "spTiltCompensation_G729E_16s", "spWinHybrid_G729E_16s32s",
                                          "spMulPowerC_NR_16s_Sfs", "spGainControl_G729_16s_I",
                                          "spLSFQuant_G729B_16s",
                                          // Block operations, LPC analysis, conversions and LSF decoders.
                                          "spCopy_16s", "spMove_16s", "spLevinsonDurbin_G729_32s16s",
                                          "spLagWindow_G729_32s_I", "spInvSqrt_32s_I", "spAutoCorr_NormE_NR_16s",
                                          "spLevinsonDurbin_G729E_32s16s", "spAdaptiveCodebookGain_G729_16s",
                                          "spLSPToLSF_Norm_G729_16s", "spLSPToLPC_G729_16s", "spLSFToLSP_G729_16s",
                                          "spLSPToLSF_G729_16s", "spLSFDecodeErased_G729_16s",
                                          "spLSFDecode_G729_16s", "spLSFDecode_G729B_16s"};
    // Rows whose copies serve several levels: the level whose copy each level runs.
    const std::map<std::string, std::array<int, kCpuLevels>> shared = {
        {"spDotProdAutoScale_16s32s_Sfs", {0, 1, 1, 3, 3, 3}}};
    int built = 0, withCopies = 0;
    for (const auto& row : PrimitiveDispatchTable) {
        ASSERT_NE(row.family, nullptr);
        if (row.copies[0] == nullptr) {
            for (int l = 1; l < kCpuLevels; ++l) EXPECT_EQ(row.copies[l], nullptr) << row.family;
            continue;
        }
        ++built;
        std::set<PrimitiveCopy> distinct(row.copies, row.copies + kCpuLevels);
        if (shared.count(row.family)) {
            const auto& owner = shared.at(row.family);
            for (int l = 0; l < kCpuLevels; ++l)
                for (int m = 0; m < kCpuLevels; ++m)
                    EXPECT_EQ(row.copies[l] == row.copies[m], owner[size_t(l)] == owner[size_t(m)])
                        << row.family << " levels " << l << ", " << m;
            ++withCopies;
        } else if (copied.count(row.family)) {
            ++withCopies;
            EXPECT_EQ(distinct.size(), size_t(kCpuLevels)) << row.family;
        } else {
            EXPECT_EQ(distinct.size(), 1u) << row.family;
        }
    }
    EXPECT_EQ(withCopies, int(copied.size() + shared.size()));
    EXPECT_STREQ(PrimitiveDispatchTable[0].family, "spMalloc_8u");
    EXPECT_STREQ(PrimitiveDispatchTable[93].family, "spMulC_NR_16s_Sfs");
    EXPECT_STREQ(PrimitiveDispatchTable[70].family, "spFixedCodebookSearch_G729A_32s16s");
    EXPECT_GT(built, 60);
}

TEST(G729Dispatch, AlignedAllocationKeepsTheWholeRawPointer) {
    EXPECT_EQ(spMalloc_8u(0), nullptr);
    EXPECT_EQ(spMalloc_8u(-5), nullptr);
    spFree(nullptr);
    for (int32_t n : {1, 3, 31, 32, 33, 4432, 10280}) {
        void* p = spMalloc_8u(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        std::memset(p, 0xA5, size_t(n));  // ASan checks the n usable bytes lie inside the block
        spFree(p);
    }
}

#if defined(__x86_64__)
namespace {
// The first "flags" line and the identification lines of /proc/cpuinfo, as the kernel reports them.
struct KernelCpuView {
    std::set<std::string> flags;
    int family = -1, model = -1, stepping = -1;
};
KernelCpuView ReadProcCpuinfo() {
    KernelCpuView v;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    auto value = [](const std::string& l) { return l.substr(l.find(':') + 1); };
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0 && v.flags.empty()) {
            std::istringstream words(value(line));
            for (std::string w; words >> w;) v.flags.insert(w);
        } else if (line.rfind("cpu family", 0) == 0 && v.family < 0) {
            v.family = std::stoi(value(line));
        } else if (line.rfind("model\t", 0) == 0 && v.model < 0) {
            v.model = std::stoi(value(line));
        } else if (line.rfind("stepping", 0) == 0 && v.stepping < 0) {
            v.stepping = std::stoi(value(line));
        }
        if (line.empty() && !v.flags.empty()) break;
    }
    return v;
}
}  // namespace

// The processor queries agree with what the kernel read from the same processor: the flags and
// identification of /proc/cpuinfo.
TEST(G729Dispatch, ProcessorQueriesAgreeWithTheKernelsView) {
    ASSERT_EQ(CpuidAvailable(), 1);
    const KernelCpuView k = ReadProcCpuinfo();
    ASSERT_FALSE(k.flags.empty());
    const struct {
        const char* flag;
        int32_t (*query)();
    } flags[] = {{"tsc", CpuHasTsc},       {"mmx", CpuHasMmx},     {"sse", CpuHasSse},
                 {"sse2", CpuHasSse2},     {"pni", CpuHasSse3},    {"ssse3", CpuHasSsse3},
                 {"sse4_1", CpuHasSse41},  {"sse4_2", CpuHasSse42}, {"movbe", CpuHasMovbe},
                 {"lm", CpuHasLongMode}};
    for (const auto& f : flags) EXPECT_EQ(f.query(), int32_t(k.flags.count(f.flag))) << f.flag;
    // Bit 9 follows the operating system's AVX state: the kernel lists "avx" only when it saves it.
    EXPECT_EQ(CpuHasAvxState(), int32_t(k.flags.count("avx"))) << "avx";

    int32_t rec[kCpuDescribeWords];
    for (auto& w : rec) w = 0x5A5A5A5A;
    CpuDescribe(rec);
    EXPECT_EQ(rec[kCpuUnused], 0x5A5A5A5A);
    const int family = rec[kCpuFamily] == 15 ? rec[kCpuFamily] + rec[kCpuExtFamily] : rec[kCpuFamily];
    const int model = rec[kCpuFamily] == 6 || rec[kCpuFamily] == 15 ? rec[kCpuExtModel] * 16 + rec[kCpuModel]
                                                                      : rec[kCpuModel];
    EXPECT_EQ(family, k.family);
    EXPECT_EQ(model, k.model);
    EXPECT_EQ(rec[kCpuStepping], k.stepping);
    uint32_t regs[4];
    CpuidQuery(regs, 1, 0);
    EXPECT_EQ(rec[kCpuLeaf1Edx], int32_t(regs[3]));
    EXPECT_EQ(rec[kCpuSse2], CpuHasSse2());
    if (CpuHasAvxState()) EXPECT_TRUE(rec[kCpuAvx] == 1 && rec[kCpuOsxsave] == 1);
    EXPECT_GE(rec[kCpuCores], 1);
    EXPECT_EQ(rec[kCpuHyperThreading], CpuHasHyperThreading());

    // The mask is the level choice's view: its bits match the single queries.
    uint64_t mask = 0;
    ASSERT_EQ(CpuFeatureMaskBuild(&mask), 1);
    EXPECT_EQ((mask >> 2) & 1, uint64_t(CpuHasSse2()));
    EXPECT_EQ((mask >> 4) & 1, uint64_t(CpuHasSsse3()));
    EXPECT_EQ((mask >> 6) & 1, uint64_t(CpuHasSse41()));
    EXPECT_EQ((mask >> 9) & 1, uint64_t(CpuHasAvxState()));
    EXPECT_EQ(mask >> 12, 0u);
    uint64_t viaGet = 0;
    uint32_t leaf1[4];
    ASSERT_EQ(CpuFeaturesGet(&viaGet, leaf1), 0);
    EXPECT_EQ(viaGet, mask);
    EXPECT_EQ(leaf1[3], regs[3]);
    EXPECT_EQ(CpuFeaturesGet(nullptr, nullptr), kStsNullPtrErr);

    EXPECT_EQ(CpuCodeEnabled(70), 36);
    EXPECT_EQ(CpuCodeEnabled(35), 0);
    const uint64_t t0 = CpuReadTsc(), t1 = CpuReadTsc();
    EXPECT_GE(t1, t0);
}

// The cache lookup on leaf-2 registers built for each rule: one pass only (the count byte 1),
// the count byte itself and any register with its top bit set carry no descriptors, zero
// registers none; the table's order, not the order of the bytes, picks among several matches;
// the table's end gives -1.
TEST(G729Dispatch, CacheLookupTakesTheFirstMatchingTableEntry) {
    const int32_t table[] = {0x4D, 16, 0x2C, 9, 0x43, 4, 0x30, 7, 0, 0};  // descriptor, value
    struct Case {
        uint32_t eax, ebx, ecx, edx;
        int32_t want;
    } cases[] = {
        {0x00000001u, 0, 0, 0, -1},                   // no descriptors
        {0x00004301u, 0, 0, 0, 4},                    // in EAX above the count byte
        {0x00000043u, 0, 0, 0, -1},                   // two passes of leaf 2 are not read
        {0x004D0001u, 0, 0, 0x00000043u, 16},         // both listed: the table's first entry wins
        {0x00430001u, 0x4D000000u, 0, 0, 16},         // whatever the byte order
        {0x00000001u, 0x8000004Du, 0, 0x43u, 4},      // a register with its top bit set is skipped
        {0x00000001u, 0, 0x302C0000u, 0, 9},          // 0x2C is listed before 0x30
        {0x00000001u, 0x11223344u, 0x55667788u, 0x99AABBFFu, -1},  // nothing listed
        {0x43000001u, 0, 0, 0, 4},                    // the top byte of EAX counts
    };
    for (const auto& c : cases) {
        const uint32_t regs[4] = {c.eax, c.ebx, c.ecx, c.edx};
        EXPECT_EQ(CpuCacheSizeFromLeaf2(regs, table), c.want) << std::hex << c.eax << " " << c.ebx << " " << c.ecx
                                                             << " " << c.edx;
    }
    // The block operations' own table: sizes from the size codes, Intel processors only.
    const uint32_t big[4] = {0x00EC0001u, 0, 0, 0x00000043u};  // 24 MiB and 512 KiB listed
    EXPECT_EQ(CacheSizeFromLeaf2(true, big), 24 * 1048576);
    EXPECT_EQ(CacheSizeFromLeaf2(false, big), -1);
    const uint32_t small[4] = {0x00000001u, 0x00000043u, 0, 0};
    EXPECT_EQ(CacheSizeFromLeaf2(true, small), 524288);
    const uint32_t eighteen[4] = {0x000000001u, 0x000000EBu, 0x00000048u, 0};
    EXPECT_EQ(CacheSizeFromLeaf2(true, eighteen), 18 * 1048576);
    const uint32_t three[4] = {0x00000001u, 0x00000048u, 0, 0x00000022u};
    EXPECT_EQ(CacheSizeFromLeaf2(true, three), 3 * 1048576);
}
#endif
