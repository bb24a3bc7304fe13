// Aligned allocation over malloc with the raw pointer stored in front of the block.
#include "engine/system/aligned_malloc.h"

#include <cstdlib>
#include <cstring>

namespace engine {

// Over-allocates, rounds up to the requested alignment and keeps malloc's pointer just below the
// result, where AlignedFree finds it.
void* AlignedMalloc(size_t size, size_t alignment) {
  if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // Rejects sizes whose padded total would wrap.
  if (size > SIZE_MAX - alignment - sizeof(void*)) return nullptr;
  void* raw = std::malloc(size + alignment + sizeof(void*) - 1);
  if (!raw) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
  // For raw 0x1010 and alignment 64, start is 0x1018, the block 0x1040 and the stored pointer sits
  // at 0x1038.
  uintptr_t aligned = (start + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
  std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof raw);
  return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* block) {
  if (!block) return;
  void* raw;
  std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof raw);
  std::free(raw);
}

}  // namespace engine
