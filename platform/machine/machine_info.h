// What the machine and the process run on, in the shapes the system's queries give: processor
// architecture and count, physical memory, the system's and the user's language, the account
// that owns the process, and the time the machine started. Read-only; nothing is changed.
// The sources (/proc, sysconf, the locale variables, the password database) are read at each
// call; a test may point the /proc root elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "platform/time.h"
#include "platform/types.h"

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  DWORD dwNumberOfProcessors;
};
void GetSystemInfo(SYSTEM_INFO* info);

struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
};
void GlobalMemoryStatus(MEMORYSTATUS* status);

using LANGID = WORD;
constexpr LANGID MAKELANGID(WORD primary, WORD sub) { return static_cast<LANGID>((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(LANGID id) { return id & 0x3FF; }
constexpr WORD SUBLANGID(LANGID id) { return id >> 10; }
// From the locale variables (LC_ALL, LC_MESSAGES, LANG, in that order for the user; LANG alone
// for the system); English (United States) when none names a known language.
LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultLangID();

namespace platform::machine {

// The language id of a locale name ("pt_BR.UTF-8", "de", "C"); 0 when unknown.
LANGID LanguageIdFromLocale(const std::string& locale);
// The account that owns the process and its domain (the machine's name); false when the
// account has no name.
bool ProcessOwnerAccount(std::string* account, std::string* domain);
// The time the machine started (UTC), from the kernel's boot time; false when unreadable.
bool SystemBootTime(FILETIME* time);
// The running kernel: its name ("Linux"), release and machine ("x86_64"), as uname reports them.
struct KernelIdentity {
  std::string name, release, machine;
};
KernelIdentity RunningKernel();
// The folder read as /proc (tests give their own); empty restores it.
void SetProcRoot(const std::string& root);

}  // namespace platform::machine
