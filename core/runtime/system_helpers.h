// Small system helpers the container's threads share: Windows version tests, the container's
// pseudo-random numbers (never for secrets: identifiers peers must not guess come from the
// system's CSPRNG), GUID texts, cipher block padding, level conversions and the periodic
// memory recycling step.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

bool IsWindows8();
bool IsWindows7();
bool IsWindowsVista();
bool IsWindowsVistaOrLater();
bool IsWindowsXP();
bool IsWindowsNT();

// Hash of the tick count's decimal text and the seed, mixed with the process id, then stirred
// through the C library generator.
uint32_t MakeRandomNumber(const char* seed);
uint32_t MakePlainRandomNumber();
// From the user name, the process id, the container's GUID and the OS version text; the text
// is kept (see ProcessSeedText).
uint32_t MakeProcessSeedNumber();
const char* ProcessSeedText();
// ".VYR{%04X.%04X.%04X.%04X}" into `out` (size bytes).
void FormatInstanceTag(char* out, size_t size, unsigned a, unsigned b, unsigned c, unsigned d);

// A new GUID as 36 characters without braces (lower case), into a buffer of at least 37.
int CreateGuidString(char* buffer, size_t size);
char* NewGuidText();  // MemAlloc, or null

// Cipher block padding: 1 to 8 bytes, each holding the pad length.
inline uint32_t PadLength(uint32_t length) { return 8 - (length % 8); }
// Fills the pad bytes after `length` (the buffer must hold length + PadLength(length)).
uint32_t PadBlock(uint8_t* buffer, uint32_t length);
// The length without the padding; 0 when the last byte is not a valid pad length.
uint32_t UnpadLength(const uint8_t* buffer, uint32_t length);

double DecibelsToAmplitude(double decibels);
int SignWithDeadZone(double value);

// ---- memory recycling ----
struct RecycleSettings {
  bool enabled = false;
  int64_t limitBytes = -1;                // 0 or less: derived from the container count
  int64_t perContainerKilobytes = 32768;
  int64_t lastLimit = 0;
};
RecycleSettings& ProcessRecycleSettings();
// Raised and lowered by the call media threads; recycling never runs during a call.
std::atomic<int32_t>& RunningMediaSessions();

// The process-memory facility (bound at run time; absent here unless a provider is set).
struct ProcessMemoryOps {
  bool (*workingSet)(uint64_t* bytes);
  bool (*trim)(uint64_t minimum, uint64_t maximum);  // may be null
  void (*compactHeap)();                              // may be null
};
void SetProcessMemoryOps(const ProcessMemoryOps* ops);
// 0 when a call runs or recycling is off; else 1 (after trimming when the working set is over
// the limit). `containerCount` is the number of open containers.
int RecycleProcessMemory(int32_t containerCount);
