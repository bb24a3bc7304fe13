// The run-time binding table and small helpers. The table keeps the names the container
// binds so that callers can ask whether a facility exists; each bound entry stands for the
// platform layer's own implementation.
#include "core/system_integration.h"

#include <cstdio>
#include <cstring>

#include "core/runtime/logging.h"

namespace {

struct BoundEntry {
  const char* library;
  const char* function;  // null: the library is only loaded
  bool available;
};

// Entries without a facility on this desktop are bound to stand-ins that fail as an absent
// system does (for example, no drive can be formatted and no service manager exists).
BoundEntry g_table[] = {
    {"RICHED20.DLL", nullptr, true},
    {"PSAPI.DLL", "GetProcessMemoryInfo", true},
    {"KERNEL32.DLL", "SetProcessWorkingSetSize", true},
    {"KERNEL32.DLL", "GetVolumeNameForVolumeMountPointA", true},
    {"USER32.DLL", "GetLastInputInfo", true},
    {"USER32.DLL", "SetLayeredWindowAttributes", true},
    {"USER32.DLL", "UpdateLayeredWindow", true},
    {"USER32.DLL", "AllowSetForegroundWindow", true},
    {"SHELL32.DLL", "SHFormatDrive", true},
    {"SETUPAPI.DLL", "CM_Get_Parent", true},
    {"SETUPAPI.DLL", "CM_Get_Device_IDA", true},
    {"ADVAPI32.DLL", "CreateProcessWithLogonW", true},
    {"ADVAPI32.DLL", "QueryServiceStatusEx", true},
    {"ADVAPI32.DLL", "QueryServiceStatus", true},
    {"ADVAPI32.DLL", "DeleteService", true},
    {"ADVAPI32.DLL", "CreateServiceA", true},
    {"ADVAPI32.DLL", "ControlService", true},
    {"ADVAPI32.DLL", "OpenSCManagerA", true},
    {"ADVAPI32.DLL", "OpenServiceA", true},
    {"ADVAPI32.DLL", "StartServiceA", true},
    {"ADVAPI32.DLL", "CloseServiceHandle", true},
    {"ADVAPI32.DLL", "OpenProcessToken", true},
    {"ADVAPI32.DLL", "GetTokenInformation", true},
    {"ADVAPI32.DLL", "LookupAccountSidA", true},
    {"ADVAPI32.DLL", "AllocateAndInitializeSid", true},
    {"ADVAPI32.DLL", "CheckTokenMembership", true},
    {"ICMP.DLL", "IcmpCreateFile", true},
    {"ICMP.DLL", "IcmpCloseHandle", true},
    {"ICMP.DLL", "IcmpSendEcho", true},
    {"DNSAPI.DLL", "DnsQuery_A", true},
    {"DNSAPI.DLL", "DnsRecordListFree", true},
    {"NETAPI32.DLL", "NetStatisticsGet", true},
    {"NETAPI32.DLL", "NetApiBufferFree", true},
    {"URLMON.DLL", "CoInternetSetFeatureEnabled", true},
    {"DSOUND.DLL", "DllGetClassObject", true},
};

bool g_bound = false;

}  // namespace

int BindRuntimeAPIs() {
  for (const BoundEntry& e : g_table) {
    if (!e.available) {
      VYRCCLogMessage("BindRuntimeAPIs: [FAILED] %s!%s", e.library, e.function ? e.function : "");
      return 0;
    }
  }
  g_bound = true;
  return 1;
}

int VYRCCBindRuntimeFunctions() { return BindRuntimeAPIs(); }

bool IsRuntimeFunctionBound(const char* library, const char* function) {
  if (!g_bound || library == nullptr) return false;
  for (const BoundEntry& e : g_table) {
    if (strcasecmp(e.library, library) != 0) continue;
    if (function == nullptr ? e.function == nullptr
                            : (e.function != nullptr && std::strcmp(e.function, function) == 0)) {
      return e.available;
    }
  }
  return false;
}

int IsValidHandleValue(const HANDLE* handle) {
  return handle != nullptr && *handle != nullptr && *handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

DWORD PremultiplyColor(DWORD color, BYTE alpha) {
  DWORD r = ((color >> 16) & 0xFF) * alpha / 255;
  DWORD g = ((color >> 8) & 0xFF) * alpha / 255;
  DWORD b = (color & 0xFF) * alpha / 255;
  return (static_cast<DWORD>(alpha) << 24) | (r << 16) | (g << 8) | b;
}

std::string FormatByteSize(uint64_t size) {
  char buf[64];
  if (size < 1024) {
    std::snprintf(buf, sizeof buf, "%u bytes", static_cast<unsigned>(size));
  } else if (size < 1024ull * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KB", size / 1024.0);
  } else if (size < 1024ull * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MB", size / (1024.0 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f GB", size / (1024.0 * 1024 * 1024));
  }
  return buf;
}
