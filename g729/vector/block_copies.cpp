// Processor-level copies of the block operations (zero, copy, move, the in-place add, the
// absolute value and the largest magnitude), compiled once per level from
// block_copies_body.inc. Zero and copy write blocks larger than the processor's largest cache
// with streaming stores, so that one large clear or copy does not evict the codec's working set;
// the result is the same bytes either way.
#include <cstring>

#include "g729/core/cpu.h"
#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

// (descriptor, size code) pairs of the cache descriptors of CPUID leaf 2, largest cache first,
// ended by a zero byte; a size code c stands for (c >> 4) * 2^((c & 15) + 18) bytes.
const uint8_t CacheDescriptorSizes[87] = {
    0xEC, 0x35,                                                        // 24 MiB
    0xEB, 0x93,                                                        // 18 MiB
    0x4D, 0x16,                                                        // 16 MiB
    0xEA, 0x34, 0x4C, 0x34,                                            // 12 MiB
    0xE4, 0x15, 0xDE, 0x15, 0x4B, 0x15, 0x47, 0x15,                    // 8 MiB
    0x4E, 0x33, 0x4A, 0x33,                                            // 6 MiB
    0xE3, 0x14, 0xDD, 0x14, 0xD8, 0x14, 0x49, 0x14, 0x29, 0x14, 0x46, 0x14,  // 4 MiB
    0x48, 0x32,                                                        // 3 MiB
    0xE2, 0x13, 0xDC, 0x13, 0xD7, 0x13, 0xD2, 0x13, 0x25, 0x13, 0x7D, 0x13, 0x85, 0x13, 0x45, 0x13,  // 2 MiB
    0xD6, 0x12, 0xD1, 0x12, 0x23, 0x12, 0x87, 0x12, 0x7C, 0x12, 0x78, 0x12, 0x84, 0x12, 0x44, 0x12,  // 1 MiB
    0xD0, 0x11, 0x22, 0x11, 0x7B, 0x11, 0x80, 0x11, 0x86, 0x11, 0x3E, 0x11, 0x7F, 0x11, 0x83, 0x11,
    0x43, 0x11,  // 512 KiB
    0x00,
};

int64_t CacheSizeFromLeaf2(bool vendorIntel, const uint32_t* leaf2) {
    if (!vendorIntel) return -1;
    int32_t table[2 * 43 + 2] = {};
    for (int e = 0; e < 43; ++e) {
        const uint8_t code = CacheDescriptorSizes[2 * e + 1];
        table[2 * e] = CacheDescriptorSizes[2 * e];
        table[2 * e + 1] = int32_t((code >> 4) * (int64_t(1) << ((code & 15) + 18)));
    }
    return CpuCacheSizeFromLeaf2(leaf2, table);
}

int64_t LargeBlockCacheBytes() {
    uint32_t r[4];
    CpuidQuery(r, 2, 0);
    return CacheSizeFromLeaf2(CpuVendorCheck() != 0, r);
}

#define G729_LEVEL_BODY "g729/vector/block_copies_body.inc"
#include "g729/core/each_level.inc"

}  // namespace g729
