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
#include "platform/replace_file.h"
#include "platform/kernel.h"
#include "platform/path.h"
#include "platform/shell_link.h"
#include "platform/time.h"
#include "platform/user/input.h"
#include "platform/user/machine.h"
#include "platform/volume.h"
#include "platform/text.h"

namespace {

// One row of the binding table. A lookup compares the library name without case and the function
// name with exact case.
struct BoundEntry {
  const char* library;
  const char* function;  // null: the library is only loaded
  // False in a single row makes the whole binding fail, and start-up then ends with
  // VYRCCERR_RUNTIME_BINDING.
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

// Set once the whole table has passed. Until then IsRuntimeFunctionBound answers false, even for
// names that are in the table.
bool g_bound = false;

}  // namespace

// Checks the rows in order and stops at the first unavailable one, which is logged. g_bound is
// then left as it was, so a failed first binding leaves all lookups answering false.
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

// A null function asks for a row that merely loads the library: "riched20.dll" with null is found,
// while "PSAPI.DLL" with null is not, because its row names a function.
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

// Both null and INVALID_HANDLE_VALUE are refused, because Win32 calls differ in which of the two
// they return on failure. A null pointer to the handle also gives 0.
int IsValidHandleValue(const HANDLE* handle) {
  return handle != nullptr && *handle != nullptr && *handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

// Scales each colour channel by alpha, as layered windows expect, and puts alpha in the top byte;
// the top byte of the given colour is ignored. Divisions round down: 0x00FF8040 with alpha 128
// gives channels 128, 64 and 32, so the result is 0x80804020.
DWORD PremultiplyColor(DWORD color, BYTE alpha) {
  DWORD r = ((color >> 16) & 0xFF) * alpha / 255;
  DWORD g = ((color >> 8) & 0xFF) * alpha / 255;
  DWORD b = (color & 0xFF) * alpha / 255;
  return (static_cast<DWORD>(alpha) << 24) | (r << 16) | (g << 8) | b;
}

std::string FormatByteSize(uint64_t size) {
  char buf[64] = {0};
  // The formatter takes a signed size, so a value above INT64_MAX is held at that limit; a plain
  // cast would turn it negative.
  LONGLONG value = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<LONGLONG>(size);
  StrFormatByteSize64A(value, buf, sizeof buf);
  return buf;
}

// ---- shell links ----

namespace {

// A link is a few hundred bytes; a file far larger is not one, and is not read into memory.
constexpr uint64_t kMaxShellLinkFileSize = 1 << 20;

// Cuts text that is too long to outSize - 1 characters and terminates it, so outSize must be the
// full size of the field including the terminator.
void CopyLinkText(char* out, size_t outSize, const std::string& text) {
  lstrcpynA(out, text.c_str(), static_cast<int>(outSize));
}

// The folder the link's entry goes into on this desktop: the user's desktop or start menu
// (applications) folder, when the link lies inside one of them.
bool IsDesktopOrMenuLink(const std::string& linkPath) {
  // WriteLinkDesktopEntry relies on this test: it removes the last four characters of the path
  // without looking at them.
  if (!platform::EndsWithNoCase(linkPath, ".lnk")) return false;
  for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_STARTMENU, CSIDL_PROGRAMS}) {
    char folder[MAX_PATH] = {0};
    std::string normalized;
    // A folder that cannot be found or normalized is skipped, so the remaining ones are still
    // tried.
    if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) continue;
    if (!platform::NormalizeWindowsPath(folder, &normalized)) continue;
    // The closing backslash makes the prefix end at a folder boundary. Without it a link in
    // "C:\Desktop2" would count as lying inside "C:\Desktop".
    if (!normalized.empty() && normalized.back() != '\\') normalized += '\\';
    if (platform::StartsWithNoCase(linkPath, normalized)) return true;
  }
  return false;
}

// The Linux form of a path the entry names; a target that is not there yet keeps its name.
bool EntryPath(const char* windowsPath, std::string* linuxPath) {
  return platform::MapToLinuxPath(windowsPath, linuxPath) || platform::MapToLinuxPathExact(windowsPath, linuxPath);
}

// The desktop entry beside a desktop or menu link, so that this desktop shows it.
int WriteLinkDesktopEntry(const ShellLinkInfo* info, const std::string& linkPath) {
  platform::DesktopEntry entry;
  size_t slash = linkPath.find_last_of('\\');
  // The name between the last backslash and ".lnk". For "C:\Users\a\Desktop\Tool.lnk" the length
  // is 27, the backslash is at 18, and 27 - 18 - 1 - 4 = 4 characters give "Tool".
  std::string base = linkPath.substr(slash + 1, linkPath.size() - slash - 1 - 4);
  entry.name = platform::AnsiToUtf8(base);
  std::string program;
  if (!EntryPath(info->targetPath, &program)) return 0;
  entry.exec.push_back(program);
  // The program goes first and the arguments follow as separate elements, so an argument that
  // contains spaces stays one argument.
  for (const std::string& arg : platform::SplitWindowsCommandLine(info->arguments)) {
    entry.exec.push_back(platform::AnsiToUtf8(arg));
  }
  // An empty working folder or icon is simply left out, but one that is given and cannot be mapped
  // gives up the entry.
  if (info->workingDirectory[0] != 0 && !EntryPath(info->workingDirectory, &entry.path)) return 0;
  if (info->iconLocation[0] != 0 && !EntryPath(info->iconLocation, &entry.icon)) return 0;
  entry.comment = platform::AnsiToUtf8(info->description);
  std::string linuxLink;
  // The entry lies in the link's own folder under the same base name: "Tool.lnk" gets
  // "Tool.desktop".
  if (!platform::MapToLinuxPath(linkPath.substr(0, linkPath.size() - 4) + ".desktop", &linuxLink)) return 0;
  return platform::WriteDesktopEntry(linuxLink, entry) ? 1 : 0;
}

}  // namespace

// Fills the record from a link file. The record is not touched until the file has been read,
// parsed and found to name a target, so after a 0 it still holds what the caller had in it.
int ReadShellLink(ShellLinkInfo* info, const char* linkPath) {
  if (info == nullptr || linkPath == nullptr) return 0;
  std::string path;
  if (!platform::NormalizeWindowsPath(linkPath, &path)) {
    VYRCCLogMessage("ReadShellLink: [FAILED] not a path: %s", linkPath);
    return 0;
  }
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes)) {
    VYRCCLogMessage("ReadShellLink: [FAILED] cannot open %s (%lu)", path.c_str(),
                    static_cast<unsigned long>(GetLastError()));
    return 0;
  }
  // The size comes in two 32-bit halves. It is checked before ReadWholeFile, which would otherwise
  // load a file of any size.
  uint64_t fileSize = (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
  if (fileSize > kMaxShellLinkFileSize) {
    VYRCCLogMessage("ReadShellLink: [FAILED] %s is too large for a link", path.c_str());
    return 0;
  }
  uint8_t* data = nullptr;
  int32_t size = 0;
  if (!ReadWholeFile(path.c_str(), &data, &size)) {
    VYRCCLogMessage("ReadShellLink: [FAILED] cannot read %s", path.c_str());
    return 0;
  }
  platform::ShellLinkFields fields;
  std::string error;
  bool parsed = platform::ParseShellLink(data, static_cast<size_t>(size), &fields, &error);
  // Released before the result is looked at, so a damaged link does not leak the block.
  MemFree(data);
  if (!parsed) {
    VYRCCLogMessage("ReadShellLink: [FAILED] %s is damaged: %s", path.c_str(), error.c_str());
    return 0;
  }
  // A link that names no target of its own is found through its relative path.
  std::string target = fields.targetPath;
  // The relative path starts from the folder of the link itself. For "C:\a\b.lnk" and "..\x.exe"
  // the joined text is "C:\a\..\x.exe", which normalizes to "C:\x.exe". If that fails, the target
  // is emptied so that the next test reports it.
  if (target.empty() && !fields.relativePath.empty()) {
    std::string folder = path.substr(0, path.find_last_of('\\') + 1);
    if (!platform::NormalizeWindowsPath(folder + fields.relativePath, &target)) target.clear();
  }
  if (target.empty()) {
    VYRCCLogMessage("ReadShellLink: [FAILED] %s names no target", path.c_str());
    return 0;
  }
  // Clears the whole record, padding included, so nothing from an earlier use remains behind the
  // shorter texts.
  std::memset(info, 0, sizeof *info);
  CopyLinkText(info->targetPath, sizeof info->targetPath, target);
  CopyLinkText(info->description, sizeof info->description, fields.description);
  CopyLinkText(info->iconLocation, sizeof info->iconLocation, fields.iconLocation);
  CopyLinkText(info->workingDirectory, sizeof info->workingDirectory, fields.workingDirectory);
  // The arguments field has room for 512 characters; the rest of it is padding.
  CopyLinkText(info->arguments, 513, fields.arguments);
  info->iconIndex = fields.iconIndex;
  info->showCommand = static_cast<int32_t>(fields.showCommand);
  info->hotKey = fields.hotKey;
  return 1;
}

// Writes the link file from the record and, for a desktop or menu link, a desktop entry beside it.
// The result tells about the link file alone: a missing entry is logged and still gives 1.
int CreateShellLink(const ShellLinkInfo* info, const char* linkPath) {
  if (info == nullptr || linkPath == nullptr) return 0;
  std::string path;
  if (!platform::NormalizeWindowsPath(linkPath, &path)) {
    VYRCCLogMessage("CreateShellLink: [FAILED] not a path: %s", linkPath);
    return 0;
  }
  platform::ShellLinkFields fields;
  // The record's texts are terminated within their fields; a record that is not is cut there.
  auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size - 1)); };
  std::string target = text(info->targetPath, sizeof info->targetPath);
  // A target that is not a normal Windows path is stored as the caller gave it instead of failing
  // the call.
  if (!target.empty() && !platform::NormalizeWindowsPath(target, &fields.targetPath)) fields.targetPath = target;
  fields.description = text(info->description, sizeof info->description);
  fields.workingDirectory = text(info->workingDirectory, sizeof info->workingDirectory);
  // 513 is the 512 usable characters plus the terminator, the same limit that ReadShellLink uses,
  // so arguments survive a round trip.
  fields.arguments = text(info->arguments, 513);
  fields.iconLocation = text(info->iconLocation, sizeof info->iconLocation);
  fields.iconIndex = info->iconIndex;
  // Zero means the caller chose no show command, and the default of ShellLinkFields stays.
  if (info->showCommand != 0) fields.showCommand = static_cast<uint32_t>(info->showCommand);
  fields.hotKey = static_cast<uint16_t>(info->hotKey & 0xFFFF);
  if (!fields.targetPath.empty()) {
    // ReadShellLink falls back on this path when a link carries no target of its own.
    fields.relativePath = platform::RelativeWindowsPath(path.substr(0, path.find_last_of('\\')), fields.targetPath);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    // The target need not exist. When it cannot be queried, its attributes, times and size keep
    // their defaults and the link is still written.
    if (GetFileAttributesExA(fields.targetPath.c_str(), GetFileExInfoStandard, &attributes)) {
      auto time = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
      fields.fileAttributes = attributes.dwFileAttributes;
      fields.creationTime = time(attributes.ftCreationTime);
      fields.accessTime = time(attributes.ftLastAccessTime);
      fields.writeTime = time(attributes.ftLastWriteTime);
      // The link format has 32 bits for the size, so a larger target is stored modulo 4 GB: a 5 GB
      // file is recorded as 1 GB.
      fields.fileSize = attributes.nFileSizeLow;
    }
  }
  std::vector<uint8_t> bytes = platform::SerializeShellLink(fields);
  if (!ReplaceFileContentsA(path.c_str(), bytes.data(), static_cast<DWORD>(bytes.size()))) {
    VYRCCLogMessage("CreateShellLink: [FAILED] cannot write %s (%lu)", path.c_str(),
                    static_cast<unsigned long>(GetLastError()));
    return 0;
  }
  if (!fields.targetPath.empty() && IsDesktopOrMenuLink(path) && !WriteLinkDesktopEntry(info, path)) {
    // The link itself was saved; only this desktop's entry for it is missing.
    VYRCCLogMessage("CreateShellLink: [FAILED] no desktop entry beside %s", path.c_str());
  }
  return 1;
}

// ---- process enumeration ----

DWORD BindProcessEnumAPI(ProcessEnumAPI* api) {
  if (api == nullptr) return 0;
  // Nothing is loaded here: the record is marked as bound to PSAPI and not to the tool-help
  // functions, and its state starts again at 0.
  api->psapiBound = 1;
  api->toolhelpBound = 0;
  api->state = 0;
  return 1;
}

void UnbindProcessEnumAPI(ProcessEnumAPI* api) {
  if (api == nullptr) return;
  // Clears the two marks and leaves state alone; a new BindProcessEnumAPI resets it.
  api->psapiBound = api->toolhelpBound = 0;
}

// ---- account ----

int IsUserAdministrator() { return IsUserAnAdmin() ? 1 : 0; }

// Gives the user name and, as the domain, the computer name. Both are cut to the caller's buffers
// and terminated. The outputs are not written when the user name cannot be read.
int GetProcessAccountName(char* name, size_t nameSize, char* domain, size_t domainSize) {
  if (name == nullptr || domain == nullptr || nameSize == 0 || domainSize == 0) return 0;
  char user[1025] = {0}, machine[1025] = {0};
  DWORD userSize = sizeof user, machineSize = sizeof machine;
  if (!GetUserNameA(user, &userSize)) return 0;
  // A missing computer name is no failure: the domain is then an empty text.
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
    // Without this flag the system takes these codes for the numeric keypad keys that share their
    // scan codes. Releasing VK_UP, for example, sends the extended flag 1 and the key-up flag 2,
    // together 3.
    flags |= KEYEVENTF_EXTENDEDKEY;
  }
  if (!down) flags |= KEYEVENTF_KEYUP;
  keybd_event(virtualKey, static_cast<BYTE>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC)), flags, 0);
  return 1;
}

namespace {
// GetAsyncKeyState reports physical buttons, so the user's swap setting is applied here. Primary
// is the left button when not swapped (true != false) and the right one when swapped (true != true
// is false).
bool ButtonDown(bool primary) {
  bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
  int key = (primary != swapped) ? VK_LBUTTON : VK_RBUTTON;
  // The high bit tells that the button is down now; the low bit, about earlier presses, is not
  // used.
  return (static_cast<uint16_t>(GetAsyncKeyState(key)) & 0x8000) != 0;
}
}  // namespace

int IsPrimaryMouseButtonDown() { return ButtonDown(true) ? 1 : 0; }
int IsSecondaryMouseButtonDown() { return ButtonDown(false) ? 1 : 0; }

// Polls about every 10 ms until the key is down or the time is over, and returns 1 in both cases,
// so the result does not tell which happened. Key 0 makes it a plain wait. The key is tested
// before the time, so a timeout of 0 still looks once.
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
  // Written first, so that a caller who ignores a 0 result, as GetMachineIdText does, still has a
  // terminated text of 16 digits.
  std::snprintf(out, 17, "%s", "0000000000000000");
  uint8_t address[8] = {0};
  size_t length = 0;
  if (!platform::user::FirstAdapterAddress(address, &length)) return 0;
  // Eight bytes make 16 hex digits, which with the terminator fill the 17 characters exactly.
  // Bytes that the address does not use stay 00.
  std::snprintf(out, 17, "%02X%02X%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2], address[3],
                address[4], address[5], address[6], address[7]);
  return 1;
}

int GetMachineIdText(std::string* out) {
  if (out == nullptr) return 0;
  char windows[MAX_PATH + 1] = {0};
  GetWindowsDirectoryA(windows, MAX_PATH);
  // "C:\Windows" gives "C:\"; the volume query needs the root with its closing backslash.
  std::string root = std::string(windows).substr(0, 3);
  DWORD serial = 0;
  // An unreadable volume counts as serial 0, so the text keeps its form of 16 digits, a dot and 8
  // digits. That is 25 characters, well within the 40 below.
  if (!GetVolumeInformationA(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) serial = 0;
  char adapter[17];
  GetAdapterAddressText(adapter);
  char text[40];
  std::snprintf(text, sizeof text, "%s.%08X", adapter, static_cast<unsigned>(serial));
  *out = text;
  return 1;
}

// Returns a copy made with std::malloc, which the caller releases with std::free. Null means an
// unusable key, no such device or no memory. Keys with a slash, "." and ".." are refused, so the
// key stays a single name and cannot be a path.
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

// Adds or removes the folder of the given file: "C:\App\tool.exe" stands for "C:\App". The result
// is 1 on every path, also when there was nothing to change.
int EditPathVariable(const char* filePath, bool add) {
  if (filePath == nullptr) return 1;
  std::string folder = filePath;
  size_t slash = folder.find_last_of('\\');
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  if (folder.empty()) return 1;
  DWORD needed = GetEnvironmentVariableA("PATH", nullptr, 0);
  // The first query returns the size with the terminator, or 0 when PATH is not set. The buffer is
  // zero-filled, so an unset PATH reads as an empty text.
  std::vector<char> buffer(static_cast<size_t>(needed) + 261, '\0');
  if (needed > 0) GetEnvironmentVariableA("PATH", buffer.data(), static_cast<DWORD>(buffer.size()));
  std::string path = buffer.data();
  // PATH is compared entry by entry: a folder whose name merely starts with (or contains) the
  // given one is a different folder, and cutting it would leave a broken entry behind.
  if (add) {
    // The loop also visits an empty last entry, hence "<=". For "C:\A;C:\B" (9 characters) begin
    // goes 0, 5, 10 and the loop ends. A folder already present in any case is not added again.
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
      // The match must end where an entry ends. Removing "C:\App" from "C:\X;C:\App2;C:\App" first
      // hits at 4, where '2' follows, and goes on from 11; the hit at 12 reaches the end and is
      // cut, leaving "C:\X;C:\App2".
      if (after == path.size() || path[after] == ';') {
        // The position is not advanced, because the following entry has moved to it; two equal
        // entries in a row are both removed.
        path.erase(at, entry.size());
      } else {
        at = after;
      }
    }
  }
  // This changes the environment of this process and of the processes it starts later, not the
  // user's stored PATH.
  SetEnvironmentVariableA("PATH", path.c_str());
  return 1;
}

// ---- small helpers ----

VYRTHUNKDATA* NewThunkData(const char* eventName, bool manualReset) {
  // The event starts unsignalled. If an event of that name already exists, Windows opens it and
  // its own reset mode applies, not manualReset.
  HANDLE event = CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, eventName);
  if (event == nullptr) return nullptr;
  VYRTHUNKDATA* data = ThunkDataNew(0, 0, nullptr);
  if (data == nullptr) {
    // Without a record nobody would hold the handle, so it is closed here. On success it passes to
    // the record.
    CloseHandle(event);
    return nullptr;
  }
  data->event = event;
  return data;
}

int ReleaseAndCloseMutex(HANDLE mutex) {
  // Closing a handle does not give up ownership, so the release comes first; otherwise waiters
  // would have to wait for this thread to end. Its result is ignored, since the thread need not
  // own the mutex.
  ReleaseMutex(mutex);
  if (mutex != nullptr && mutex != INVALID_HANDLE_VALUE) CloseHandle(mutex);
  return 1;
}

// Room for count characters of two bytes and a terminator: 10 characters take 22 bytes. The block
// comes from MemAlloc, so it goes back through MemFree.
WCHAR* AllocWideBuffer(size_t count) { return static_cast<WCHAR*>(MemAlloc(2 * count + 2)); }

namespace {

// Compares exactly n characters. A text shorter than the word differs at its terminator, which
// ends the loop before anything behind it is read. Ignoring case covers A to Z; accented letters
// must match exactly.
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

// Returns a pointer into text, or null when the word is not there. An empty word matches at the
// start. With outsideQuotes the place where the word begins must be unquoted; the characters after
// it are not tested for quotes.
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
    // Goes on one character further, not a whole word, so overlapping candidates are tried: "aab"
    // in "aaab" fails at 0 and matches at 1.
    ++p;
  }
  return nullptr;
}

// The field buffer is a MemAlloc block (or null) of *capacity characters; it is replaced by a
// larger one when the field does not fit.
const WCHAR* ReadCSVFieldW(WCHAR** field, const WCHAR* text, WCHAR delimiter, size_t* capacity) {
  // Reads one field into *field and returns the place of the delimiter or line break that ended
  // it, which the caller must step over. Null means that the text ended, and the last field is
  // then still valid in *field; null arguments also give null.
  if (field == nullptr || capacity == nullptr || text == nullptr) return nullptr;
  size_t length = 0;
  auto put = [&](WCHAR c) {
    // One place is kept for the terminator. With a capacity of 1024 the field grows, to 2048, when
    // the 1024th character arrives.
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
    // Storing a character forces the allocation, and resetting the length then discards it.
    // Afterwards *field can be written even if the field turns out empty.
    put(0);  // makes the first block
    length = 0;
  }
  (*field)[0] = 0;
  const WCHAR* p = text;
  bool quoted = false;
  // A quote opens a quoted field just as the first character; anywhere later in an unquoted field
  // it is ordinary text.
  if (*p == u'"') {
    quoted = true;
    ++p;
  }
  for (; *p; ++p) {
    if (quoted) {
      if (*p == u'"') {
        // A doubled quote inside quotes stands for one quote. The text "a ""b"",c",d gives the
        // field a "b",c and returns the place of the comma before d.
        if (p[1] == u'"') {
          put(u'"');
          ++p;
        } else {
          // The field goes on after the closing quote up to the delimiter, so "ab"c gives abc.
          quoted = false;
        }
        continue;
      }
      // Inside quotes the delimiter and line breaks are ordinary characters, so a field may span
      // lines.
      put(*p);
      continue;
    }
    if (*p == delimiter || *p == u'\r' || *p == u'\n') return p;
    put(*p);
  }
  return nullptr;
}

// Edits the text in place, so it must be writable. Null or empty text gives 0; otherwise the
// result is 1, whether or not something was cut.
int StripLocationMarker(char* location) {
  if (location == nullptr || *location == 0) return 0;
  char* lastSlash = std::strrchr(location, '\\');
  char* hash = std::strchr(location, '#');
  // When the first '#' stands before the last backslash, the text is cut at that backslash:
  // "C:\a#b\c.htm" becomes "C:\a#b". With the '#' behind it, as in "C:\a\c.htm#b", nothing is cut
  // here.
  if (lastSlash != nullptr && hash != nullptr && hash < lastSlash) *lastSlash = 0;
  char value[2] = {0};
  // The extracted value is not used, and the small buffer is there because the call needs one.
  ExtractParameterValue(location, "#{", value, sizeof value, nullptr, "^}", 18, nullptr);
  return 1;
}
