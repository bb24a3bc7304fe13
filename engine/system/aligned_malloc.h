// Aligned heap blocks. The start of the underlying allocation is kept in a full pointer
// just below the aligned block, so the scheme holds on 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Null for size 0, alignment 0 or an alignment that is not a power of two.
void* AlignedMalloc(size_t size, size_t alignment);
void AlignedFree(void* block);

}  // namespace engine
