// Primitive dispatch: the processor level, the table of copies per family and the family entry
// points. The level is chosen once per process, before the first codec instance; entry points
// read it once per call and never check or change anything else.
#pragma once

#include <atomic>
#include <cstdint>

#include "g729/annex/annex.h"
#include "g729/core/primitives.h"
#include "g729/multirate/level_copies.h"
#include "g729/multirate/primitives.h"

namespace g729 {

constexpr int kCpuLevels = 6;     // _ref, _sse2, _sse3, _ssse3, _sse41, _avx
constexpr int kDispatchRows = 94;

using PrimitiveCopy = void (*)();
struct PrimitiveDispatchRow {
    const char* family;
    PrimitiveCopy copies[kCpuLevels];  // all null while the family is not built
};
extern const PrimitiveDispatchRow PrimitiveDispatchTable[kDispatchRows];

extern std::atomic<int32_t> CpuLevel;
inline int32_t CpuLevelGet() { return CpuLevel.load(std::memory_order_relaxed); }

// Status values of the processor-level functions.
enum : int32_t { kCpuNotIntel = 20, kCpuBadCode = 21, kCpuNoCpuid = 36 };

// CPUID leaf 1 (and XGETBV) as the level choice sees them; tests feed synthetic values.
struct CpuIdentity {
    bool cpuidAvailable;
    bool vendorIntel;
    uint32_t leaf1Ecx, leaf1Edx;
    uint64_t xcr0;
};
CpuIdentity CpuIdentityRead();
uint64_t CpuFeatureMaskFrom(const CpuIdentity& id);
int32_t CpuLevelFromMask(uint64_t mask);

// Chooses the level from this processor once per process (later calls only return the
// status of the first); no codec instance may exist before the first call.
int32_t CpuLevelInit();
// Test hook: forces the level from a processor code. Only for use while no coder runs.
int32_t CpuLevelSetByCode(int32_t code);
int32_t CpuFeaturesGet(uint64_t* pMask, uint32_t* pRegs);

template <int Row, auto Ref>
struct DispatchEntry;
template <int Row, typename R, typename... A, R (*Ref)(A...)>
struct DispatchEntry<Row, Ref> {
    static R call(A... a) {
        using Fn = R (*)(A...);
        return reinterpret_cast<Fn>(PrimitiveDispatchTable[Row].copies[CpuLevelGet()])(a...);
    }
};

#define G729_ROW(row, family, ref) inline constexpr auto& family = DispatchEntry<row, &ref>::call;
#define G729_ROW_NONE(row, family)
#define G729_ROW_LEVELS(row, family) G729_ROW(row, family, family##_ref)
#define G729_ROW_SHARED(row, family, ...) G729_ROW(row, family, family##_ref)
#include "g729/core/dispatch_rows.h"
#undef G729_ROW
#undef G729_ROW_NONE
#undef G729_ROW_LEVELS
#undef G729_ROW_SHARED

}  // namespace g729
