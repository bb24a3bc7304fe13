// Machine and process facts (see machine_info.h).
#include "platform/machine/machine_info.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/env.h"

namespace {

// Guards gProcRoot, since SetProcRoot may replace the string on one thread while SystemBootTime
// builds its path on another.
std::mutex gRootLock;
std::string gProcRoot = "/proc";

// Hands out a copy, so the caller can use the root after the lock is released.
std::string ProcRoot() {
  std::lock_guard<std::mutex> guard(gRootLock);
  return gProcRoot;
}

// Languages by their ISO 639 code: primary id and the sub-language of the usual country.
struct Language {
  const char* code;
  WORD primary;
  // Used when no row of kCountries matches the country.
  WORD sub;
};
constexpr Language kLanguages[] = {
    {"ar", 0x01, 1}, {"bg", 0x02, 1}, {"ca", 0x03, 1}, {"zh", 0x04, 2}, {"cs", 0x05, 1}, {"da", 0x06, 1},
    {"de", 0x07, 1}, {"el", 0x08, 1}, {"en", 0x09, 1}, {"es", 0x0A, 3}, {"fi", 0x0B, 1}, {"fr", 0x0C, 1},
    {"he", 0x0D, 1}, {"hu", 0x0E, 1}, {"is", 0x0F, 1}, {"it", 0x10, 1}, {"ja", 0x11, 1}, {"ko", 0x12, 1},
    {"nl", 0x13, 1}, {"nb", 0x14, 1}, {"no", 0x14, 1}, {"pl", 0x15, 1}, {"pt", 0x16, 2}, {"ro", 0x18, 1},
    {"ru", 0x19, 1}, {"hr", 0x1A, 1}, {"sk", 0x1B, 1}, {"sv", 0x1D, 1}, {"th", 0x1E, 1}, {"tr", 0x1F, 1},
    {"uk", 0x22, 1}, {"sl", 0x24, 1}, {"et", 0x25, 1}, {"lv", 0x26, 1}, {"lt", 0x27, 1}, {"vi", 0x2A, 1},
};
// Countries whose sub-language differs from the usual one.
struct Country {
  const char* code;
  const char* country;
  WORD sub;
};
// Reached only for a language already found in kLanguages, so a row here needs its language listed
// there too.
constexpr Country kCountries[] = {
    {"en", "GB", 2}, {"en", "AU", 3}, {"en", "CA", 4}, {"en", "NZ", 5}, {"en", "IE", 6}, {"pt", "PT", 2},
    {"pt", "BR", 1}, {"es", "MX", 2}, {"es", "ES", 3}, {"fr", "BE", 2}, {"fr", "CA", 3}, {"fr", "CH", 4},
    {"de", "CH", 2}, {"de", "AT", 3}, {"zh", "TW", 1}, {"zh", "CN", 2}, {"nl", "BE", 2}, {"it", "CH", 2},
};

constexpr LANGID kEnglishUnitedStates = MAKELANGID(0x09, 1);

// The first variable that is set decides alone, even when its language is unknown: LC_ALL=C with
// LANG=de_DE gives English, not German.
LANGID FromVariables(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset and lets the next one speak.
    if (value == nullptr || *value == '\0') continue;
    const LANGID id = platform::machine::LanguageIdFromLocale(value);
    return id ? id : kEnglishUnitedStates;
  }
  return kEnglishUnitedStates;
}

}  // namespace

namespace platform::machine {

KernelIdentity RunningKernel() {
  struct utsname name {};
  if (uname(&name) != 0) return {};
  return {name.sysname, name.release, name.machine};
}

}  // namespace platform::machine

void GetSystemInfo(SYSTEM_INFO* info) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof *info);
  struct utsname name {};
  // The result needs no check: name starts zeroed, so a failed call leaves an empty machine
  // string, which falls through to UNKNOWN.
  uname(&name);
  const std::string machine = name.machine;
  if (machine == "x86_64") info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  else if (machine == "aarch64") info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
  else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  else if (machine.rfind("arm", 0) == 0) info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
  else info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
  const long pageSize = sysconf(_SC_PAGESIZE);
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 on failure; the fallbacks keep both fields above zero.
  info->dwPageSize = pageSize > 0 ? static_cast<DWORD>(pageSize) : 4096;
  info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
  if (status == nullptr) return;
  std::memset(status, 0, sizeof *status);
  status->dwLength = sizeof *status;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long available = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // Without both figures the memory fields stay zero; the test also keeps pages from being a zero
  // divisor below.
  if (pages > 0 && pageSize > 0) {
    status->dwTotalPhys = static_cast<SIZE_T>(pages) * static_cast<SIZE_T>(pageSize);
    if (available >= 0) {
      status->dwAvailPhys = static_cast<SIZE_T>(available) * static_cast<SIZE_T>(pageSize);
      // Multiplies before dividing, as available / pages alone would truncate to 0. With 1000 of
      // 4000 pages available: 100 - 100000 / 4000 = 75 percent in use.
      status->dwMemoryLoad = static_cast<DWORD>(100 - (available * 100) / pages);
    }
  }
}

LANGID GetSystemDefaultLangID() { return FromVariables({"LANG"}); }
LANGID GetUserDefaultLangID() { return FromVariables({"LC_ALL", "LC_MESSAGES", "LANG"}); }

namespace platform::machine {

LANGID LanguageIdFromLocale(const std::string& locale) {
  // language[_COUNTRY][.charset][@modifier]
  const std::string base = locale.substr(0, locale.find_first_of(".@"));
  // Without a '_' find gives npos and substr keeps the whole base. "pt_BR.UTF-8" splits into "pt"
  // and "BR", which yields (1 << 10) | 0x16 = 0x0416.
  const std::string language = base.substr(0, base.find('_'));
  const std::string country = base.find('_') == std::string::npos ? std::string() : base.substr(base.find('_') + 1);
  for (const Language& l : kLanguages) {
    if (language != l.code) continue;
    for (const Country& c : kCountries) {
      if (language == c.code && country == c.country) return MAKELANGID(l.primary, c.sub);
    }
    // A missing or unlisted country takes the usual sub-language: "de_LU" gives 0x0407, the same
    // as "de".
    return MAKELANGID(l.primary, l.sub);
  }
  // "C" and "POSIX" end here. No table entry can yield 0, as each primary id is nonzero.
  return 0;
}

// Both pointers must be valid. On false neither string is touched.
bool ProcessOwnerAccount(std::string* account, std::string* domain) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are tested.
  // The entry's strings live in buffer and must be copied out before returning; a record too big
  // for it counts as failure.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || *found->pw_name == '\0') {
    return false;
  }
  *account = found->pw_name;
  char host[256] = "";
  // An unavailable computer name only empties the domain; the call still succeeds.
  DWORD size = sizeof host;
  *domain = GetComputerNameA(host, &size) ? host : "";
  return true;
}

bool SystemBootTime(FILETIME* time) {
  std::ifstream stat(ProcRoot() + "/stat");
  std::string line;
  while (std::getline(stat, line)) {
    if (line.rfind("btime ", 0) != 0) continue;
    // Skips the six characters of "btime ".
    std::istringstream in(line.substr(6));
    unsigned long long seconds = 0;
    if (!(in >> seconds) || seconds == 0) return false;
    // 100-ns units since 1601-01-01; the Unix epoch is 11644473600 s later.
    const unsigned long long value = (seconds + 11644473600ull) * 10000000ull;
    // For a boot time of 1 s the value is 116444736010000000, or 0x019DB1DED5D71680: the low half
    // is 0xD5D71680, the high half 0x019DB1DE.
    time->dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time->dwHighDateTime = static_cast<DWORD>(value >> 32);
    return true;
  }
  // Also reached when the file cannot be opened, as the first getline then fails.
  return false;
}

void SetProcRoot(const std::string& root) {
  std::lock_guard<std::mutex> guard(gRootLock);
  gProcRoot = root.empty() ? "/proc" : root;
}

}  // namespace platform::machine
