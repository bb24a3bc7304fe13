// The run-time binding table and small helpers. The table keeps the names the container
// binds so that callers can ask whether a facility exists; each bound entry stands for the
// platform layer's own implementation.
#include "core/system_integration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "core/runtime/records.h"
#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "core/runtime/system_helpers.h"
#include "core/runtime/thunk_data.h"
#include "platform/devices/devices.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "platform/user/input.h"
#include "platform/user/machine.h"
#include "platform/volume.h"
#include "platform/text.h"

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
    if (!platform::EqualsNoCase(e.library, library)) continue;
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
  char buf[64] = {0};
  LONGLONG value = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<LONGLONG>(size);
  StrFormatByteSize64A(value, buf, sizeof buf);
  return buf;
}

// ---- shell links ----

int ReadShellLink(ShellLinkInfo* info, const char* linkPath) {
  // No link object can be created, so nothing resolves and the record is not filled.
  (void)info;
  (void)linkPath;
  return 0;
}

int CreateShellLink(const ShellLinkInfo* info, const char* linkPath) {
  (void)info;
  (void)linkPath;
  return 0;
}

// ---- process enumeration ----

DWORD BindProcessEnumAPI(ProcessEnumAPI* api) {
  if (api == nullptr) return 0;
  api->psapiBound = 1;
  api->toolhelpBound = 0;
  api->state = 0;
  return 1;
}

void UnbindProcessEnumAPI(ProcessEnumAPI* api) {
  if (api == nullptr) return;
  api->psapiBound = api->toolhelpBound = 0;
}

// ---- account ----

int IsUserAdministrator() { return IsUserAnAdmin() ? 1 : 0; }

int GetProcessAccountName(char* name, size_t nameSize, char* domain, size_t domainSize) {
  if (name == nullptr || domain == nullptr || nameSize == 0 || domainSize == 0) return 0;
  char user[1025] = {0}, machine[1025] = {0};
  DWORD userSize = sizeof user, machineSize = sizeof machine;
  if (!GetUserNameA(user, &userSize)) return 0;
  if (!GetComputerNameA(machine, &machineSize)) machine[0] = 0;
  std::snprintf(name, nameSize, "%s", user);
  std::snprintf(domain, domainSize, "%s", machine);
  return 1;
}

// ---- keyboard and mouse ----

int SendKeyEvent(bool down, BYTE virtualKey) {
  DWORD flags = 0;
  // The navigation block sits on the extended part of the keyboard.
  if ((virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) || virtualKey == VK_INSERT || virtualKey == VK_DELETE) {
    flags |= KEYEVENTF_EXTENDEDKEY;
  }
  if (!down) flags |= KEYEVENTF_KEYUP;
  keybd_event(virtualKey, static_cast<BYTE>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC)), flags, 0);
  return 1;
}

namespace {
bool ButtonDown(bool primary) {
  bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
  int key = (primary != swapped) ? VK_LBUTTON : VK_RBUTTON;
  return (static_cast<uint16_t>(GetAsyncKeyState(key)) & 0x8000) != 0;
}
}  // namespace

int IsPrimaryMouseButtonDown() { return ButtonDown(true) ? 1 : 0; }
int IsSecondaryMouseButtonDown() { return ButtonDown(false) ? 1 : 0; }

int WaitForKeyDown(BYTE virtualKey, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (virtualKey != 0 && (static_cast<uint16_t>(GetAsyncKeyState(virtualKey)) & 0x8000)) break;
    if (TicksSince(start, GetTickCount()) >= timeoutMs) break;
    SleepExt(10);
  }
  return 1;
}

// ---- machine ----

int GetAdapterAddressText(char out[17]) {
  std::snprintf(out, 17, "%s", "0000000000000000");
  uint8_t address[8] = {0};
  size_t length = 0;
  if (!platform::user::FirstAdapterAddress(address, &length)) return 0;
  std::snprintf(out, 17, "%02X%02X%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2], address[3],
                address[4], address[5], address[6], address[7]);
  return 1;
}

int GetMachineIdText(std::string* out) {
  if (out == nullptr) return 0;
  char windows[MAX_PATH + 1] = {0};
  GetWindowsDirectoryA(windows, MAX_PATH);
  std::string root = std::string(windows).substr(0, 3);
  DWORD serial = 0;
  if (!GetVolumeInformationA(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) serial = 0;
  char adapter[17];
  GetAdapterAddressText(adapter);
  char text[40];
  std::snprintf(text, sizeof text, "%s.%08X", adapter, static_cast<unsigned>(serial));
  *out = text;
  return 1;
}

char* FindUSBDeviceInstanceId(const char* driverKey) {
  // A USB device's key is its kernel name ("1-2"), the name under which the bus lists it.
  if (driverKey == nullptr || *driverKey == 0 || std::strchr(driverKey, '/') != nullptr ||
      std::strcmp(driverKey, ".") == 0 || std::strcmp(driverKey, "..") == 0)
    return nullptr;
  platform::devices::UsbDevice usb;
  if (!platform::devices::UsbDeviceByName(driverKey, &usb)) return nullptr;
  char* text = static_cast<char*>(std::malloc(usb.instanceId.size() + 1));
  if (text != nullptr) std::memcpy(text, usb.instanceId.c_str(), usb.instanceId.size() + 1);
  return text;
}

int EditPathVariable(const char* filePath, bool add) {
  if (filePath == nullptr) return 1;
  std::string folder = filePath;
  size_t slash = folder.find_last_of('\\');
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  if (folder.empty()) return 1;
  DWORD needed = GetEnvironmentVariableA("PATH", nullptr, 0);
  std::vector<char> buffer(static_cast<size_t>(needed) + 261, '\0');
  if (needed > 0) GetEnvironmentVariableA("PATH", buffer.data(), static_cast<DWORD>(buffer.size()));
  std::string path = buffer.data();
  // PATH is compared entry by entry: a folder whose name merely starts with (or contains) the
  // given one is a different folder, and cutting it would leave a broken entry behind.
  if (add) {
    for (size_t begin = 0; begin <= path.size();) {
      size_t end = path.find(';', begin);
      if (end == std::string::npos) end = path.size();
      if (platform::EqualsNoCase(std::string_view(path).substr(begin, end - begin), folder)) return 1;
      begin = end + 1;
    }
    path += ";" + folder;
  } else {
    const std::string entry = ";" + folder;
    for (size_t at = path.find(entry); at != std::string::npos; at = path.find(entry, at)) {
      const size_t after = at + entry.size();
      if (after == path.size() || path[after] == ';') {
        path.erase(at, entry.size());
      } else {
        at = after;
      }
    }
  }
  SetEnvironmentVariableA("PATH", path.c_str());
  return 1;
}

// ---- small helpers ----

VYRTHUNKDATA* NewThunkData(const char* eventName, bool manualReset) {
  HANDLE event = CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, eventName);
  if (event == nullptr) return nullptr;
  VYRTHUNKDATA* data = ThunkDataNew(0, 0, nullptr);
  if (data == nullptr) {
    CloseHandle(event);
    return nullptr;
  }
  data->event = event;
  return data;
}

int ReleaseAndCloseMutex(HANDLE mutex) {
  ReleaseMutex(mutex);
  if (mutex != nullptr && mutex != INVALID_HANDLE_VALUE) CloseHandle(mutex);
  return 1;
}

WCHAR* AllocWideBuffer(size_t count) { return static_cast<WCHAR*>(MemAlloc(2 * count + 2)); }

namespace {

bool SameWide(const WCHAR* a, const WCHAR* b, size_t n, bool caseSensitive) {
  for (size_t i = 0; i < n; i++) {
    WCHAR x = a[i], y = b[i];
    if (!caseSensitive) {
      if (x >= u'A' && x <= u'Z') x = static_cast<WCHAR>(x - u'A' + u'a');
      if (y >= u'A' && y <= u'Z') y = static_cast<WCHAR>(y - u'A' + u'a');
    }
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const WCHAR* FindTextW(const WCHAR* text, const WCHAR* word, bool outsideQuotes, bool caseSensitive) {
  if (text == nullptr || word == nullptr) return nullptr;
  const size_t n = WideLength(word);
  if (n == 0) return text;
  if (!outsideQuotes) {
    if (!caseSensitive) return FindWideSubstringNoCase(text, word);
    for (const WCHAR* p = text; *p; ++p) {
      if (SameWide(p, word, n, true)) return p;
    }
    return nullptr;
  }
  // Candidates are the unquoted places where the word's first character stands.
  const WCHAR first[2] = {word[0], 0};
  const WCHAR* p = text;
  while ((p = FindUnquotedCharW(caseSensitive, first, p, true, false)) != nullptr) {
    if (WideLength(p) >= n && SameWide(p, word, n, caseSensitive)) return p;
    ++p;
  }
  return nullptr;
}

// The field buffer is a MemAlloc block (or null) of *capacity characters; it is replaced by a
// larger one when the field does not fit.
const WCHAR* ReadCSVFieldW(WCHAR** field, const WCHAR* text, WCHAR delimiter, size_t* capacity) {
  if (field == nullptr || capacity == nullptr || text == nullptr) return nullptr;
  size_t length = 0;
  auto put = [&](WCHAR c) {
    if (*field == nullptr || length + 1 >= *capacity) {
      size_t grown = *capacity + 1024;
      auto* bigger = static_cast<WCHAR*>(MemAlloc(grown * sizeof(WCHAR)));
      if (*field != nullptr) {
        std::memcpy(bigger, *field, length * sizeof(WCHAR));
        MemFree(*field);
      }
      *field = bigger;
      *capacity = grown;
    }
    (*field)[length++] = c;
    (*field)[length] = 0;
  };
  if (*field == nullptr || *capacity == 0) {
    put(0);  // makes the first block
    length = 0;
  }
  (*field)[0] = 0;
  const WCHAR* p = text;
  bool quoted = false;
  if (*p == u'"') {
    quoted = true;
    ++p;
  }
  for (; *p; ++p) {
    if (quoted) {
      if (*p == u'"') {
        if (p[1] == u'"') {
          put(u'"');
          ++p;
        } else {
          quoted = false;
        }
        continue;
      }
      put(*p);
      continue;
    }
    if (*p == delimiter || *p == u'\r' || *p == u'\n') return p;
    put(*p);
  }
  return nullptr;
}

int StripLocationMarker(char* location) {
  if (location == nullptr || *location == 0) return 0;
  char* lastSlash = std::strrchr(location, '\\');
  char* hash = std::strchr(location, '#');
  if (lastSlash != nullptr && hash != nullptr && hash < lastSlash) *lastSlash = 0;
  char value[2] = {0};
  ExtractParameterValue(location, "#{", value, sizeof value, nullptr, "^}", 18, nullptr);
  return 1;
}
