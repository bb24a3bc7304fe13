// The dispatch table, the process-wide processor level and the aligned allocator.
// The level is written only by the once-only choice (or the test hook), never per call.
#include "g729/core/dispatch.h"
#include "g729/core/cpu.h"
#include "g729/core/level_copies.h"

#include <cstdlib>
#include <cstring>
#include <mutex>


namespace g729 {

// Indexes the copies of a dispatch row, so it must stay within 0 to 5. Starting at 0 means that
// calls made before CpuLevelInit use the first copy. Relaxed access is enough because no other
// data is published through it.
std::atomic<int32_t> CpuLevel{0};

// Erases the signature so that all families fit one table. DispatchEntry::call casts back to the
// signature of the reference copy, so each copy in a row must match it exactly; the compiler
// cannot check that here.
#define G729_COPY(f) reinterpret_cast<PrimitiveCopy>(&f)
// A family without level copies runs its generic copy at every level.
#define G729_ROW(row, family, ref) \
    {#family, {G729_COPY(ref), G729_COPY(ref), G729_COPY(ref), G729_COPY(ref), G729_COPY(ref), G729_COPY(ref)}},
#define G729_ROW_LEVELS(row, family)                                                                        \
    {#family,                                                                                              \
     {G729_COPY(family##_ref), G729_COPY(family##_sse2), G729_COPY(family##_sse3), G729_COPY(family##_ssse3), \
      G729_COPY(family##_sse41), G729_COPY(family##_avx)}},
// Each level names the suffix of the copy it runs, so a level can reuse a lower one: ref, sse2,
// sse2, ssse3, ssse3, ssse3 runs the ssse3 copy at levels 3 to 5.
#define G729_ROW_SHARED(row, family, l0, l1, l2, l3, l4, l5)                                                    \
    {#family,                                                                                              \
     {G729_COPY(family##_##l0), G729_COPY(family##_##l1), G729_COPY(family##_##l2), G729_COPY(family##_##l3), \
      G729_COPY(family##_##l4), G729_COPY(family##_##l5)}},
#define G729_ROW_NONE(row, family) {#family, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
// These macros ignore the row number, while DispatchEntry indexes by it. The rows must therefore
// be listed in numeric order without gaps, or an entry point would call another family's function.
const PrimitiveDispatchRow PrimitiveDispatchTable[kDispatchRows] = {
#include "g729/core/dispatch_rows.h"
};
#undef G729_ROW
#undef G729_ROW_LEVELS
#undef G729_ROW_SHARED
#undef G729_ROW_NONE
#undef G729_COPY

CpuIdentity CpuIdentityRead() {
    CpuIdentity id{};
    // The zeroed identity yields mask 0 and so level 0.
    if (!CpuidAvailable()) return id;
    id.cpuidAvailable = true;
    id.vendorIntel = CpuVendorCheck() != 0;
    uint32_t r[4];
    CpuidQuery(r, 1, 0);
    id.leaf1Ecx = r[2];
    id.leaf1Edx = r[3];
    id.xcr0 = CpuHasAvxState() ? 6u : 0u;
    return id;
}

uint64_t CpuFeatureMaskFrom(const CpuIdentity& id) {
    const uint32_t c = id.leaf1Ecx, d = id.leaf1Edx;
    auto bit = [](uint32_t reg, int n) { return uint64_t((reg >> n) & 1u); };
    // From bit 0 up: MMX, SSE, SSE2, SSE3, SSSE3, MOVBE, SSE4.1, SSE4.2, AVX, then AES at bit 10
    // and PCLMULQDQ at bit 11. Bit 9 is left for the test below.
    uint64_t mask = bit(d, 23) | bit(d, 25) << 1 | bit(d, 26) << 2 | bit(c, 0) << 3 | bit(c, 9) << 4 |
                    bit(c, 22) << 5 | bit(c, 19) << 6 | bit(c, 20) << 7 | bit(c, 28) << 8 | bit(c, 25) << 10 |
                    bit(c, 1) << 11;
    // Bit 9 means AVX is usable, not just present. If the system does not save the AVX registers,
    // bit 8 is set and bit 9 clear, and CpuLevelFromMask falls back to the SSE levels.
    if ((c & (1u << 27)) && (c & (1u << 28)) && (id.xcr0 & 6u) == 6u) mask |= uint64_t(1) << 9;
    return mask;
}

// Tests from the top down and takes the first match: 0x3FF gives 5, 0x0FF gives 4, 0x01F gives 3.
int32_t CpuLevelFromMask(uint64_t mask) {
    if ((mask & (1u << 8)) && (mask & (1u << 9))) return 5;
    if (mask & (1u << 6)) return 4;
    if (mask & (1u << 4)) return 3;
    if (mask & (1u << 3)) return 2;
    if (mask & (1u << 2)) return 1;
    return 0;
}

namespace {
std::once_flag gLevelOnce;
int32_t gLevelStatus = 0;
}  // namespace

int32_t CpuFeaturesGet(uint64_t* pMask, uint32_t* pRegs) {
    // Checked before the pointer, so without CPUID the status is kCpuNoCpuid even for a null
    // pMask.
    if (!CpuidAvailable()) return kCpuNoCpuid;
    if (!pMask) return kStsNullPtrErr;
    CpuFeatureMaskBuild(pMask);
    if (pRegs) CpuidQuery(pRegs, 1, 0);
    return 0;
}

int32_t CpuLevelInit() {
    std::call_once(gLevelOnce, [] {
        uint64_t mask = 0;
        int32_t level = CpuFeaturesGet(&mask, nullptr) == 0 ? CpuLevelFromMask(mask) : 0;
        // The top level only while its processor code is permitted; else the level below it.
        if (level == 5 && !CpuCodeEnabled(70)) level = CpuLevelFromMask(mask & ~uint64_t(0x300));
        CpuLevel.store(level, std::memory_order_relaxed);
        // The vendor affects only the status. Another vendor's processor still gets the level its
        // mask allows, together with kCpuNotIntel.
        gLevelStatus = (!CpuidAvailable() || !CpuVendorCheck()) ? kCpuNotIntel : 0;
    });
    return gLevelStatus;
}

// Does not check that this processor supports the forced level, and an unknown code leaves the
// level unchanged. A first CpuLevelInit made afterwards overwrites the choice.
int32_t CpuLevelSetByCode(int32_t code) {
    int32_t level;
    switch (code) {
        case -1: case 0: case 1: case 2: case 3: case 4: case 5: case 16: case 64: case 96: level = 0; break;
        case 6: case 7: case 9: case 17: case 65: level = 1; break;
        case 8: case 10: case 11: case 32: case 66: level = 2; break;
        case 33: case 34: case 36: case 67: level = 3; break;
        case 35: case 37: case 38: case 68: case 69: level = 4; break;
        case 70: level = 5; break;
        default: return kCpuBadCode;
    }
    CpuLevel.store(level, std::memory_order_relaxed);
    return 0;
}

// A block is released through whatever free is set at that moment, so the hooks must not be
// swapped for another allocator while blocks are live.
MemoryHooks g729MemoryHooks = {&std::malloc, &std::calloc, &std::realloc, &std::free};

// An aligned block keeps the whole raw pointer in the 8 bytes below it, so the raw
// allocation reserves 32 bytes of alignment slack plus that word.
void* spMalloc_8u_ref(int32_t n) {
    if (n <= 0) return nullptr;
    std::size_t total = std::size_t(n) + 32 + sizeof(void*);
    void* raw = g729MemoryHooks.allocate(total);
    if (!raw) return nullptr;
    // Leaves room for the pointer word, then rounds up to 32. With 8-byte pointers, raw 0x1010
    // gives block 0x1020 and the word at 0x1018. The block starts at most 39 bytes in, within the
    // 40 reserved.
    uintptr_t block = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 31) & ~uintptr_t(31);
    std::memcpy(reinterpret_cast<void*>(block - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<void*>(block);
}

// Accepts only null or a pointer from spMalloc_8u_ref, because it reads the raw pointer from just
// below the block.
void spFree_ref(void* p) {
    if (!p) return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(p) - sizeof(void*), sizeof(void*));
    g729MemoryHooks.free(raw);
}

}  // namespace g729
