// Processor level choice, the dispatch table and the aligned allocator.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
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

// Every row runs the copies the table's design gives it: the rows and the levels that share a
// copy are read from data/dispatch_rows.txt, written down once from that design and not from the
// library's row list, so a row that runs its generic copy at every level where it should have a
// copy per level (or a copy where it should share one) fails here.
TEST(G729Dispatch, EveryRowHasTheCopiesOfItsDesign) {
    std::ifstream in(std::string(VYR_TEST_DATA_DIR) + "/dispatch_rows.txt");
    ASSERT_TRUE(in) << "missing fixture dispatch_rows.txt";
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        int row = -1;
        std::string family;
        std::array<int, kCpuLevels> owner{};
        words >> row >> family;
        for (int& o : owner) words >> o;
        ASSERT_TRUE(words) << line;
        ASSERT_EQ(row, rows) << "rows are listed in table order";
        ++rows;
        const PrimitiveDispatchRow& r = PrimitiveDispatchTable[row];
        ASSERT_NE(r.family, nullptr) << row;
        EXPECT_EQ(std::string(r.family), family) << "row " << row;
        for (int l = 0; l < kCpuLevels; ++l) {
            EXPECT_NE(r.copies[l], nullptr) << family << " level " << l;
            for (int m = 0; m < l; ++m)
                EXPECT_EQ(r.copies[l] == r.copies[m], owner[size_t(l)] == owner[size_t(m)])
                    << family << ": levels " << m << " and " << l;
        }
    }
    EXPECT_EQ(rows, kDispatchRows);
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
