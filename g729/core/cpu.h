// Processor queries behind the level choice: each asks the processor afresh (CPUID, XGETBV,
// the time-stamp counter), except the feature mask, which is built once per process. On a
// processor family without CPUID every query answers as a processor without the feature.
#pragma once

#include <cstdint>

namespace g729 {

int32_t CpuidAvailable();  // 1 when the ID flag of EFLAGS can be toggled
void CpuidQuery(uint32_t* pRegs, uint32_t leaf, uint32_t subleaf);  // EAX, EBX, ECX, EDX
int32_t CpuFeatureMaskBuild(uint64_t* pMask);  // 1 and the mask, 0 without CPUID (nothing written)
int32_t CpuCodeEnabled(int32_t code);          // 36 for code 70 unless disabled, else 0
int32_t CpuHasAvxState();
int32_t CpuVendorCheck();
uint32_t CpuMaxBasicLeaf();
int32_t CpuHasTsc();
int32_t CpuHasMmx();
int32_t CpuHasSse();
int32_t CpuHasSse2();
int32_t CpuHasSse3();
int32_t CpuHasSsse3();
int32_t CpuHasSse41();
int32_t CpuHasSse42();
int32_t CpuHasMovbe();
int32_t CpuHasHyperThreading();
int32_t CpuCoresPerPackage();
int32_t CpuHasLongMode();
uint64_t CpuReadTsc();

// The 23 words of CpuDescribe, in order.
enum CpuDescribeField : int {
    kCpuFamily, kCpuStepping, kCpuModel, kCpuType, kCpuLeaf1Edx, kCpuLeaf2Eax, kCpuLeaf2Edx, kCpuMmx,
    kCpuUnused, kCpuSse, kCpuSse2, kCpuHyperThreading, kCpuSse3, kCpuLongMode, kCpuSsse3, kCpuCores,
    kCpuSse41, kCpuSse42, kCpuExtFamily, kCpuExtModel, kCpuMovbe, kCpuAvx, kCpuOsxsave, kCpuDescribeWords
};
void CpuDescribe(int32_t* pRecord);

// table: (descriptor, value) pairs ended by descriptor 0; the value of the first entry whose
// low byte is one of the leaf-2 descriptor bytes, or -1. The first form asks this processor; the
// second reads the leaf-2 registers (EAX, EBX, ECX, EDX) it is given.
int32_t CpuCacheSizeFromDescriptors(const int32_t* table);
int32_t CpuCacheSizeFromLeaf2(const uint32_t* leaf2, const int32_t* table);

}  // namespace g729
