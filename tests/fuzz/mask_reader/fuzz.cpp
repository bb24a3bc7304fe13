// Fuzz target: ".mask" region files. A block is validated before it becomes a region; a
// region that was made writes back the same block size it reports.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HRGN region = MaskRegionFromBytes(data, size);
  if (region == nullptr) return 0;
  DWORD needed = GetRegionData(region, 0, nullptr);
  std::vector<uint8_t> block(needed);
  if (GetRegionData(region, needed, block.data()) != needed) __builtin_trap();
  PtInRegion(region, 0, 0);
  DeleteObject(region);
  return 0;
}
