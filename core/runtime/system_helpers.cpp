// Version tests, pseudo-random numbers, GUID texts, padding and memory recycling. The random
// numbers here are for non-secret uses only.
#include "core/runtime/system_helpers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/runtime/records.h"
#include "platform/env.h"
#include "platform/guid.h"
#include "platform/kernel.h"
#include "platform/time.h"

namespace {

// Answers Windows version questions, makes non-secret random numbers and GUID texts, pads cipher
// blocks and trims the process's memory. The version tests share one query, which fails on
// platforms outside the NT line. The random number makers end in MakeRandomNumber, which reseeds
// the C library generator under a lock that also guards the kept seed text. Memory recycling
// combines shared settings, a session counter and installed callbacks, without which it cannot
// measure or trim anything.
bool Version(DWORD* major, DWORD* minor) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info) || info.dwPlatformId != VER_PLATFORM_WIN32_NT) return false;
  *major = info.dwMajorVersion;
  *minor = info.dwMinorVersion;
  return true;
}

bool VersionIs(DWORD wantMajor, DWORD wantMinor) {
  DWORD major, minor;
  return Version(&major, &minor) && major == wantMajor && minor == wantMinor;
}

std::mutex gRandomLock;  // the C library generator is process-wide state
std::string gSeedText;
std::atomic<const ProcessMemoryOps*> gMemoryOps{nullptr};

// The container's GUID, part of the process seed text.
constexpr char kContainerGuid[] = "{59877CC3-064B-4bf9-BCFB-725899B35512}";

}  // namespace

bool IsWindows8() { return VersionIs(6, 2); }
bool IsWindows7() { return VersionIs(6, 1); }
bool IsWindowsVista() { return VersionIs(6, 0); }
bool IsWindowsXP() { return VersionIs(5, 1); }
bool IsWindowsVistaOrLater() {
  DWORD major, minor;
  return Version(&major, &minor) && major > 5;
}
bool IsWindowsNT() {
  DWORD major, minor;
  return Version(&major, &minor);
}

// Each hash step is h = (h + character) * 31 + 1, so a first character '1' (49) gives 1520. The
// tick digits are hashed before the seed, and a null seed counts as empty.
uint32_t MakeRandomNumber(const char* seed) {
  uint32_t h = 0;
  char ticks[16];
  std::snprintf(ticks, sizeof ticks, "%u", static_cast<unsigned>(GetTickCount()));
  for (const char* p = ticks; *p; ++p) h = (h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)))) * 31 + 1;
  for (const char* p = seed ? seed : ""; *p; ++p) {
    h = (h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)))) * 31 + 1;
  }
  uint32_t r = GetCurrentProcessId() + h * 31 + 1;
  std::lock_guard<std::mutex> guard(gRandomLock);
  std::srand(r);
  // The loop stops once its count reaches the high half of the latest product, so it runs at most
  // 65535 times. A start value below 65536 skips it and is returned unstirred.
  if (r >> 16) {
    uint32_t i = 0;
    do {
      r = static_cast<uint32_t>(std::rand()) * static_cast<uint32_t>(std::rand());
      ++i;
    } while (i < (r >> 16));
  }
  return r;
}

uint32_t MakePlainRandomNumber() { return MakeRandomNumber(""); }

uint32_t MakeProcessSeedNumber() {
  char user[256] = {};
  DWORD userSize = sizeof user;
  GetUserNameA(user, &userSize);
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  GetVersionExA(&info);
  char version[200];
  std::snprintf(version, sizeof version, "%d.%d.%d.%d.%s", static_cast<int>(info.dwMajorVersion),
                static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber),
                static_cast<int>(info.dwPlatformId), info.szCSDVersion);
  std::string text = std::string(user) + std::to_string(GetCurrentProcessId()) + kContainerGuid + version;
  {
    // This block gives the lock back before MakeRandomNumber takes it; std::mutex is not
    // recursive, so holding it across that call could deadlock.
    std::lock_guard<std::mutex> guard(gRandomLock);
    gSeedText = text;
  }
  return MakeRandomNumber(text.c_str());
}

const char* ProcessSeedText() {
  std::lock_guard<std::mutex> guard(gRandomLock);
  return gSeedText.c_str();
}

void FormatInstanceTag(char* out, size_t size, unsigned a, unsigned b, unsigned c, unsigned d) {
  if (out && size) std::snprintf(out, size, ".VYR{%04X.%04X.%04X.%04X}", a, b, c, d);
}

int CreateGuidString(char* buffer, size_t size) {
  // 36 characters plus the terminator: a smaller buffer is refused, so a GUID is not cut short.
  if (!buffer || size < 37) return 0;
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return 0;
  std::snprintf(buffer, size, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(guid.Data1),
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return 1;
}

char* NewGuidText() {
  char* text = static_cast<char*>(MemAlloc(37));
  if (!CreateGuidString(text, 37)) {
    MemFree(text);
    return nullptr;
  }
  return text;
}

// A length of 13 gets 3 bytes of value 3, making 16. A length already divisible by 8 gets a whole
// extra block, 16 becoming 24, so UnpadLength has a pad byte to read.
uint32_t PadBlock(uint8_t* buffer, uint32_t length) {
  const uint32_t pad = PadLength(length);
  std::memset(buffer + length, static_cast<int>(pad), pad);
  return length + pad;
}

// Only the last byte is examined. 0 also results from empty input and from a block that was all
// padding.
uint32_t UnpadLength(const uint8_t* buffer, uint32_t length) {
  if (length == 0) return 0;
  const uint32_t pad = buffer[length - 1];
  return (pad >= 1 && pad <= 8 && pad <= length) ? length - pad : 0;
}

// 0 dB gives full scale, 32767; -20 dB gives a tenth of that, 3276.7.
double DecibelsToAmplitude(double decibels) { return std::pow(10.0, decibels / 20.0) * 32767.0; }

int SignWithDeadZone(double value) {
  // The cast cuts toward zero, so 0.0009 counts as 0, while -0.002 becomes -2 and answers -1.
  if (static_cast<long long>(value * 1000.0) == 0) return 0;
  return value < 0 ? -1 : 1;
}

RecycleSettings& ProcessRecycleSettings() {
  static RecycleSettings settings;
  return settings;
}

std::atomic<int32_t>& RunningMediaSessions() {
  static std::atomic<int32_t> sessions{0};
  return sessions;
}

// Only the pointer is kept, so the structure must stay alive while installed.
void SetProcessMemoryOps(const ProcessMemoryOps* ops) { gMemoryOps.store(ops); }

int RecycleProcessMemory(int32_t containerCount) {
  RecycleSettings& settings = ProcessRecycleSettings();
  if (RunningMediaSessions().load() != 0 || !settings.enabled) return 0;
  int64_t limit = settings.limitBytes;
  // Three containers at the default 32768 kilobytes give 100663296 bytes.
  if (limit <= 0) limit = static_cast<int64_t>(containerCount) * settings.perContainerKilobytes * 1024;
  settings.lastLimit = limit;
  const ProcessMemoryOps* ops = gMemoryOps.load();
  uint64_t workingSet = 0;
  // Still answers 1 without a provider, a reading or a positive limit: the result does not tell
  // whether memory was trimmed.
  if (limit <= 0 || !ops || !ops->workingSet || !ops->workingSet(&workingSet)) return 1;
  if (workingSet > static_cast<uint64_t>(limit)) {
    if (ops->trim) ops->trim(static_cast<uint64_t>(limit) / 2, static_cast<uint64_t>(limit));
    if (ops->compactHeap) ops->compactHeap();
  }
  return 1;
}
