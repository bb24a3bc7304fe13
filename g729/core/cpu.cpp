// Processor queries over CPUID, XGETBV and RDTSC (x86 only; elsewhere they report no CPUID).
#include "g729/core/cpu.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "g729/core/dispatch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define G729_X86 1
#endif

namespace g729 {

namespace {

// Runs subleaf 0 and returns one register: reg 0 to 3 is EAX, EBX, ECX, EDX, so Leaf(1, 2) is the
// ECX word of leaf 1. Nothing is cached, so each call executes CPUID again.
uint32_t Leaf(uint32_t leaf, int reg) {
    uint32_t r[4] = {};
    CpuidQuery(r, leaf, 0);
    return r[reg];
}

int32_t Bit(uint32_t word, int n) { return int32_t((word >> n) & 1u); }

// Nothing in the system disables code 70; the switch stays as the processor-code check reads it.
constexpr bool kCode70Disabled = false;

// Guards gMask and gMaskComputed. Both are written only inside the call_once, which also makes the
// writes visible to every thread that returns from it, so neither needs to be atomic.
std::once_flag gMaskOnce;
bool gMaskComputed = false;
uint64_t gMask = 0;

}  // namespace

int32_t CpuidAvailable() {
#if defined(__x86_64__)
    // The pushes step over the red zone below the stack pointer, which this function may be using.
    uint64_t before, after;
    // Flips bit 21 of the flags, writes them, reads them back, then restores the saved copy. The
    // early-clobber outputs keep the two values in separate registers.
    __asm__ volatile(
        "subq $128, %%rsp\n\t"
        "pushfq\n\tpopq %0\n\tmovq %0, %1\n\txorq $0x200000, %1\n\tpushq %1\n\tpopfq\n\t"
        "pushfq\n\tpopq %1\n\tpushq %0\n\tpopfq\n\t"
        "addq $128, %%rsp"
        : "=&r"(before), "=&r"(after)
        :
        : "cc", "memory");
    // The second value is what the processor kept, so a difference in bit 21 means the toggle took
    // effect.
    return ((before ^ after) & 0x200000u) ? 1 : 0;
#elif defined(__i386__)
    return __get_cpuid_max(0, nullptr) != 0 ? 1 : 0;
#else
    return 0;
#endif
}

void CpuidQuery(uint32_t* pRegs, uint32_t leaf, uint32_t subleaf) {
    uint32_t a = 0, b = 0, c = 0, d = 0;
#ifdef G729_X86
    // When this is skipped the four words stay zero, which is why the bit tests built on this
    // function then report a missing feature.
    if (CpuidAvailable()) __cpuid_count(leaf, subleaf, a, b, c, d);
#else
    (void)leaf;
    (void)subleaf;
#endif
    pRegs[0] = a;
    pRegs[1] = b;
    pRegs[2] = c;
    pRegs[3] = d;
}

int32_t CpuHasAvxState() {
    const uint32_t c = Leaf(1, 2);
    // Bit 27 (OSXSAVE) has to be tested before XGETBV, which raises an invalid-opcode fault when
    // the system has not enabled it.
    if (!Bit(c, 27) || !Bit(c, 28)) return 0;
#ifdef G729_X86
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // Bits 1 and 2 of XCR0 are the SSE and AVX register state, and both must be enabled: a low
    // word of 7 gives 1, a low word of 3 gives 0.
    return (lo & 6u) == 6u ? 1 : 0;
#else
    return 0;
#endif
}

int32_t CpuFeatureMaskBuild(uint64_t* pMask) {
    if (!CpuidAvailable()) return 0;
    std::call_once(gMaskOnce, [] {
        CpuIdentity id{};
        id.cpuidAvailable = true;
        uint32_t r[4];
        CpuidQuery(r, 1, 0);
        id.leaf1Ecx = r[2];
        id.leaf1Edx = r[3];
        // CpuFeatureMaskFrom looks only at bits 1 and 2 of this field, so 6 or 0 carries all it
        // needs. It does not read vendorIntel, which stays false here.
        id.xcr0 = CpuHasAvxState() ? 6u : 0u;
        gMask = CpuFeatureMaskFrom(id);
        gMaskComputed = true;
    });
    *pMask = gMask;
    return gMaskComputed ? 1 : 0;
}

int32_t CpuCodeEnabled(int32_t code) { return code == 70 && !kCode70Disabled ? 36 : 0; }

int32_t CpuVendorCheck() {
    if (!CpuidAvailable()) return 0;
    uint32_t r[4];
    CpuidQuery(r, 0, 0);
    char vendor[12];
    // Leaf 0 spells the vendor in the order EBX, EDX, ECX, hence registers 1, 3, 2. There is no
    // terminator, so the comparison is over exactly 12 bytes.
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0 ? 1 : 0;
}

uint32_t CpuMaxBasicLeaf() { return Leaf(0, 0); }
int32_t CpuHasTsc() { return Bit(Leaf(1, 3), 4); }
int32_t CpuHasMmx() { return Bit(Leaf(1, 3), 23); }
int32_t CpuHasSse() { return Bit(Leaf(1, 3), 25); }
int32_t CpuHasSse2() { return Bit(Leaf(1, 3), 26); }
int32_t CpuHasSse3() { return Bit(Leaf(1, 2), 0); }
int32_t CpuHasSsse3() { return Bit(Leaf(1, 2), 9); }
int32_t CpuHasSse41() { return Bit(Leaf(1, 2), 19); }
int32_t CpuHasSse42() { return Bit(Leaf(1, 2), 20); }
int32_t CpuHasMovbe() { return Bit(Leaf(1, 2), 22); }

int32_t CpuHasHyperThreading() {
    uint32_t r[4];
    CpuidQuery(r, 1, 0);
    // The flag alone is not enough; bits 16 to 23 of EBX must also count more than one logical
    // processor. An EBX of 0x00100800 counts 16.
    return Bit(r[3], 28) && ((r[1] >> 16) & 0xFFu) > 1 ? 1 : 0;
}

int32_t CpuCoresPerPackage() {
    // Leaf 4 may be read only when the processor reports it, since a leaf above the maximum
    // returns unrelated data.
    if (CpuMaxBasicLeaf() < 4) return 1;
    // The top six bits hold the count less one: 0x1C004121 >> 26 is 7, giving 8.
    return int32_t(Leaf(4, 0) >> 26) + 1;
}

int32_t CpuHasLongMode() {
    // Extended leaves have their own maximum, reported by leaf 0x80000000, so it is checked before
    // the flag is read.
    if (Leaf(0x80000000u, 0) < 0x80000001u) return 0;
    return Bit(Leaf(0x80000001u, 3), 29);
}

uint64_t CpuReadTsc() {
#ifdef G729_X86
    return __rdtsc();
#else
    return 0;
#endif
}

// Fills 22 of the 23 words; kCpuUnused keeps whatever the caller had there.
void CpuDescribe(int32_t* p) {
    uint32_t r1[4], r2[4];
    CpuidQuery(r1, 1, 0);
    CpuidQuery(r2, 2, 0);
    const uint32_t a = r1[0], c = r1[2], d = r1[3];
    // Family and model are stored raw, with the extended parts in their own words. A signature of
    // 0x000906EA gives family 6, model 14, stepping 10 and extended model 9.
    p[kCpuFamily] = int32_t((a >> 8) & 0xF);
    p[kCpuStepping] = int32_t(a & 0xF);
    p[kCpuModel] = int32_t((a >> 4) & 0xF);
    p[kCpuType] = int32_t((a >> 12) & 0x3);
    p[kCpuLeaf1Edx] = int32_t(d);
    p[kCpuLeaf2Eax] = int32_t(r2[0]);
    p[kCpuLeaf2Edx] = int32_t(r2[3]);
    p[kCpuMmx] = Bit(d, 23);
    p[kCpuSse] = Bit(d, 25);
    p[kCpuSse2] = Bit(d, 26);
    p[kCpuHyperThreading] = CpuHasHyperThreading();
    p[kCpuSse3] = Bit(c, 0);
    p[kCpuLongMode] = CpuHasLongMode();
    p[kCpuSsse3] = Bit(c, 9);
    p[kCpuCores] = CpuCoresPerPackage();
    p[kCpuSse41] = Bit(c, 19);
    p[kCpuSse42] = Bit(c, 20);
    p[kCpuExtFamily] = int32_t((a >> 20) & 0xFF);
    p[kCpuExtModel] = int32_t((a >> 16) & 0xF);
    p[kCpuMovbe] = Bit(c, 22);
    // This is the processor's bit alone; unlike CpuHasAvxState it does not tell whether the system
    // saves the AVX registers.
    p[kCpuAvx] = Bit(c, 28);
    p[kCpuOsxsave] = Bit(c, 27);
}

int32_t CpuCacheSizeFromDescriptors(const int32_t* table) {
    uint32_t r[4];
    CpuidQuery(r, 2, 0);
    return CpuCacheSizeFromLeaf2(r, table);
}

int32_t CpuCacheSizeFromLeaf2(const uint32_t* r, const int32_t* table) {
    // The low byte of EAX is the number of times leaf 2 must be queried. Only one query was made,
    // so any other count gives -1, as do the zero registers of a processor without CPUID.
    if ((r[0] & 0xFFu) != 1u) return -1;
    uint8_t bytes[16];
    int n = 0;
    for (int reg = 0; reg < 4; ++reg) {
        // A set top bit marks a register that holds no valid descriptors.
        if (r[reg] == 0 || (r[reg] & 0x80000000u)) continue;
        // EAX starts at byte 1 because byte 0 is the count, so at most 15 bytes are collected.
        for (int b = reg == 0 ? 1 : 0; b < 4; ++b) bytes[n++] = uint8_t(r[reg] >> (8 * b));
    }
    // The table is the outer loop, so its order decides between several matches, not the position
    // of the descriptor in the registers.
    for (const int32_t* e = table; e[0] != 0; e += 2)
        for (int i = 0; i < n; ++i)
            if (bytes[i] == uint8_t(e[0])) return e[1];
    return -1;
}

}  // namespace g729
