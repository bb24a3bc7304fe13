// The processor levels this machine runs: copies above MachineLevel() cannot be executed here.
#pragma once

#include <algorithm>
#include <cstdint>

#include "g729/core/dispatch.h"

namespace g729test {

inline int32_t MachineLevel() {
    uint64_t mask = 0;
    return g729::CpuFeaturesGet(&mask, nullptr) == 0 ? g729::CpuLevelFromMask(mask) : 0;
}
// The highest level both this machine and the dispatch table have.
inline int32_t TopLevel() { return std::min<int32_t>(MachineLevel(), g729::kCpuLevels - 1); }

}  // namespace g729test
