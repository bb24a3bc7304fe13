// The container-level methods of the "VYRCC" object: ready report, mode, exit code and exit,
// branding of executables and their version look-up, safe URLs, the main container,
// broadcasts, memory recycling, the VFS and protocol folders. Each answers only a method call
// with the right argument count while its container is attached; everything else goes on down
// the chain. A method's own failure is a status in the result, never an HRESULT (except the
// two that the script sees as errors).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/browser_features.h"
#include "core/globals.h"
#include "core/main_window.h"
#include "core/runtime/system_helpers.h"
#include "core/runtime/variants.h"
#include "core/startup.h"
#include "host/container.h"
#include "package/defs.h"
#include "package/extract.h"
#include "package/loader.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "platform/dbus/firewall.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "platform/network_share.h"
#include "platform/text.h"
#include "script/values.h"
#include "services/container_level.h"
#include "services/vyrcc_object.h"

namespace vyr::services {

namespace {

constexpr DISPID kSetApplicationAsReady = 999;
constexpr DISPID kGetMode = 1001;
constexpr DISPID kIsIEAtLeastVersion = 1002;
constexpr DISPID kSetExitCode = 1008;
constexpr DISPID kExit = 1009;
constexpr DISPID kEmbedPackage = 1010;
constexpr DISPID kGetMachineID = 1014;
constexpr DISPID kChangeIcon = 1017;
constexpr DISPID kEmbedManifest = 1026;
constexpr DISPID kGetInfo = 1034;
constexpr DISPID kRegisterSafeURL = 1043;
constexpr DISPID kSetMainWindow = 1044;
constexpr DISPID kBroadcastNotification = 1061;
constexpr DISPID kDebugBreak = 1079;
constexpr DISPID kBroadcastSystemChange = 1080;
constexpr DISPID kEnableHeapRecycle = 1087;
constexpr DISPID kHeapRecycle = 1088;
constexpr DISPID kSetHeapRecycleInfo = 1089;
constexpr DISPID kSetHeapRecycleUnitMaxUsage = 1090;
constexpr DISPID kVFSMount = 5424;
constexpr DISPID kGetVFSBasePath = 5425;
constexpr DISPID kResetDBGSPOBJ = 10615;
constexpr DISPID kDumpDBGSPOBJ = 10616;
constexpr DISPID kNetworkAddConnection = 10617;
constexpr DISPID kRegisterFSProtocol = 15905;
constexpr DISPID kRegisterToSystemFirewall = 15906;

constexpr uint32_t kExitImmediately = 0x80000000u;
constexpr int32_t kVYRErrorNotFound = 104;
constexpr UINT kWMSettingChange = 0x001A;

// The executable's file name without folder and extension, in lower case: the name its
// installer gives the firewall service that lists its ports.
std::string FirewallServiceName(const std::string& executable) {
  const size_t slash = executable.find_last_of("\\/");
  std::string name = slash == std::string::npos ? executable : executable.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::mutex& ExitLock() {
  static std::mutex lock;
  return lock;
}
VYRCCExitHandler& ExitHandler() {
  static VYRCCExitHandler handler;
  return handler;
}

void DoExit(int code, bool immediately) {
  VYRCCSetExitCode(code);
  VYRCCExitHandler handler;
  {
    std::lock_guard<std::mutex> guard(ExitLock());
    handler = ExitHandler();
  }
  if (handler)
    handler(code, immediately);
  else
    VYRCCExitContainer(code, immediately);
}

size_t OpenContainerCount() {
  std::lock_guard<std::recursive_mutex> lock(VYRGlobals().windowListLock);
  return VYRGlobals().windowList.size();
}

// "name=value" lines under "[section]" headers, keyed "section:name" (both trimmed, lower case).
std::map<std::string, std::string> ParseIniText(const std::string& text) {
  std::map<std::string, std::string> out;
  std::string section;
  size_t at = 0;
  auto trim = [](std::string s) {
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = trim(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Section and key names match in any case, as in every INI file the system reads.
    out.emplace(platform::ToLowerAscii(section + ":" + trim(line.substr(0, eq))), trim(line.substr(eq + 1)));
  }
  return out;
}

HRESULT ContainerMethodsInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // Only method calls (the all-null registration call has no flags either).
  if (object == nullptr || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  if (VYRCCContainerOf(object) == nullptr) return DISP_E_MEMBERNOTFOUND;
  UINT n = ArgCount(params);
  auto count = [&](UINT low, UINT high) { return n >= low && n <= high; };
  switch (id) {
    case kSetApplicationAsReady: {
      if (!count(0, 0)) return DISP_E_BADPARAMCOUNT;
      const std::string& name = vyr::package::VYRLoaderState().name;
      VYRCCApplicationReady(name.c_str());
      SetResultInt(result, 0);
      return S_OK;
    }
    case kGetMode:
    case kResetDBGSPOBJ:
    case kDumpDBGSPOBJ:
      if (!count(0, 0)) return DISP_E_BADPARAMCOUNT;
      SetResultInt(result, 0);
      return S_OK;
    case kIsIEAtLeastVersion:
      if (!count(1, 1)) return DISP_E_BADPARAMCOUNT;
      if (result != nullptr) VariantFromBool(result, GetMSHTMLVersion() >= ArgInteger(params, 0));
      return S_OK;
    case kSetExitCode:
      if (!count(1, 1)) return DISP_E_BADPARAMCOUNT;
      VYRCCSetExitCode(ArgInteger(params, 0));
      SetResultInt(result, 0);
      return S_OK;
    case kExit: {
      if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
      int code = ArgInteger(params, 0);
      uint32_t exitFlags = n > 1 ? static_cast<uint32_t>(ArgInteger(params, 1)) : 0;
      SetResultInt(result, 0);
      DoExit(code, (exitFlags & kExitImmediately) != 0);
      return S_OK;
    }
    case kEmbedPackage: {
      if (!count(3, 3)) return DISP_E_BADPARAMCOUNT;
      std::string executable = ExpandedPathArg(params, 0, true);
      std::string package = ExpandedPathArg(params, 1, true);
      uint32_t signFlags = static_cast<uint32_t>(ArgInteger(params, 2)) & 0xFF;
      vyr::package::SignatureRecord record;
      record.info = vyr::package::VYRCCSignatureState().info;  // a fresh copy of the running application's
      bool done = !executable.empty() && !package.empty() &&
                  vyr::package::VYRCCSign(executable, &record, nullptr, 0, signFlags, package);
      record.ClearTail();
      SetResultInt(result, done ? 0 : 2);
      return S_OK;
    }
    case kChangeIcon: {
      if (!count(2, 2)) return DISP_E_BADPARAMCOUNT;
      // (executable, icon file): the icon goes into the executable's own records.
      std::string executable = ExpandedPathArg(params, 0, true);
      std::string icon = ExpandedPathArg(params, 1, true);
      bool done = !executable.empty() && !icon.empty() && vyr::package::VYRCCChangeIcon(icon, executable);
      SetResultInt(result, done ? 0 : 2);
      return S_OK;
    }
    case kEmbedManifest: {
      if (!count(3, 3)) return DISP_E_BADPARAMCOUNT;
      std::string executable = ExpandedPathArg(params, 0, true);
      std::string manifest = ArgText(params, 1);
      if (ArgBool(params, 2)) {
        // A file that cannot be read leaves the text itself as the manifest.
        std::string contents;
        std::string path = ExpandedPathArg(params, 1, true);
        if (!path.empty() && vyr::package::ReadWholeFileText(path, &contents)) manifest = contents;
      }
      bool done = !executable.empty() && vyr::package::VYRCCEmbedManifest(executable, manifest);
      SetResultInt(result, done ? 0 : 2);
      return S_OK;
    }
    case kGetMachineID: {
      if (!count(0, 0)) return DISP_E_BADPARAMCOUNT;
      VYRJSArray list;
      JSArrayInsertUInt(&list, 0, kJSArrayAppend);
      JSArrayAddString(&list, VYRCCMachineID().c_str());
      if (result != nullptr) JSArrayToVariant(&list, result);
      return S_OK;
    }
    case kGetInfo: {
      if (!count(1, 1)) return DISP_E_BADPARAMCOUNT;
      VYRJSArray list;
      std::vector<int32_t> values;
      JSArrayInsertUInt(&list, VYRCCReadContainerVersion(ExpandedPathArg(params, 0, true), &values) ? 0 : 2,
                        kJSArrayAppend);
      for (int32_t v : values) JSArrayAddInt(&list, v);
      if (result != nullptr) JSArrayToVariant(&list, result);
      return S_OK;
    }
    case kRegisterSafeURL: {
      if (!count(2, 2)) return DISP_E_BADPARAMCOUNT;
      std::string url = ExpandedPathArg(params, 0, false);
      if (!url.empty()) VYRCCSetSafeURL(url, ArgBool(params, 1));
      SetResultInt(result, 0);
      return S_OK;
    }
    case kSetMainWindow: {
      if (!count(1, 1)) return DISP_E_BADPARAMCOUNT;
      HWND window = nullptr;
      if (const VARIANT* v = ScriptArg(params, 0)) {
        if (CVYRDispatchEx* target = VariantToVYRDispatchEx(*v)) {
          if (vyr::host::BrowserContainer* c = VYRCCContainerOf(target)) window = c->Window();
          target->Release();
        }
      }
      VYRGlobals().mainContainerWindow = window;
      SetResultInt(result, 0);
      return S_OK;
    }
    case kBroadcastNotification:
      if (!count(2, 2)) return DISP_E_BADPARAMCOUNT;
      PostMessageA(HWND_BROADCAST, CMSG_VYRCCNOTIFY_SYSTEMBROADCAST,
                   static_cast<WPARAM>(static_cast<uint32_t>(ArgInteger(params, 0))),
                   static_cast<LPARAM>(ArgInteger(params, 1)));
      SetResultInt(result, 0);
      return S_OK;
    case kDebugBreak:
      if (!count(0, 0)) return DISP_E_BADPARAMCOUNT;
      VYRCCDebugBreakIfTraced();
      SetResultInt(result, 0);
      return S_OK;
    case kBroadcastSystemChange:
      if (!count(0, 0)) return DISP_E_BADPARAMCOUNT;
      // Every window is told, but the script never waits on a window that does not answer.
      SendNotifyMessageA(HWND_BROADCAST, kWMSettingChange, 0, 0);
      SetResultInt(result, 0);
      return S_OK;
    case kEnableHeapRecycle:
      if (!count(1, 1)) return DISP_E_BADPARAMCOUNT;
      ProcessRecycleSettings().enabled = ArgBool(params, 0);
      SetResultInt(result, 0);
      return S_OK;
    case kHeapRecycle:
      if (!count(0, 0)) return DISP_E_BADPARAMCOUNT;
      RecycleProcessMemory(static_cast<int32_t>(OpenContainerCount()));
      SetResultInt(result, 0);
      return S_OK;
    case kSetHeapRecycleInfo: {
      if (!count(2, 2)) return DISP_E_BADPARAMCOUNT;
      VYRCCApplyHeapRecycleInfo(ArgInteger(params, 0), ArgInteger(params, 1));
      SetResultInt(result, 0);
      return S_OK;
    }
    case kSetHeapRecycleUnitMaxUsage:
      if (!count(1, 1)) return DISP_E_BADPARAMCOUNT;
      VYRCCApplyHeapRecycleUnit(ArgInteger(params, 0));
      SetResultInt(result, 0);
      return S_OK;
    case kVFSMount: {
      if (!count(3, 3)) return DISP_E_BADPARAMCOUNT;
      SetResultInt(result, VYRCCMountPackage(ExpandedPathArg(params, 0, true), ArgText(params, 1),
                                             static_cast<uint32_t>(ArgInteger(params, 2))));
      return S_OK;
    }
    case kGetVFSBasePath:
      if (!count(0, 0)) return DISP_E_BADPARAMCOUNT;
      if (result != nullptr) VariantFromString(result, vyr::package::VfsRoot().c_str());
      return S_OK;
    case kNetworkAddConnection: {
      if (!count(5, 5)) return DISP_E_BADPARAMCOUNT;
      // The desktop's file system mounts the share for this user; nothing asks the user for
      // an account, and no mapping outlives the process, so the flags change nothing. The
      // password is handed on and not kept.
      std::string password = ArgText(params, 3);
      const DWORD code = platform::ConnectNetworkShare(ExpandedPathArg(params, 0, false), ArgText(params, 1),
                                                       ArgText(params, 2), password);
      password.assign(password.size(), '\0');
      SetResultInt(result, static_cast<int32_t>(code));
      return S_OK;
    }
    case kRegisterFSProtocol: {
      if (!count(3, 3)) return DISP_E_BADPARAMCOUNT;
      std::string name = ArgText(params, 0);
      std::string folder = ArgText(params, 1);
      bool keep = ArgBool(params, 2);
      if (name.empty() || folder.size() > 260) return DISP_E_MEMBERNOTFOUND;
      if (!vyr::package::VYRDefineProtocol(vyr::package::NormalizePath(folder), name, keep)) return DISP_E_MEMBERNOTFOUND;
      SetResultInt(result, 0);
      return S_OK;
    }
    case kRegisterToSystemFirewall: {
      if (!count(3, 3)) return DISP_E_BADPARAMCOUNT;
      // The firewall here authorises services, not programs: the application's exception is
      // the firewall service named after its executable (its installer defines the ports),
      // enabled or disabled in the default zone. No daemon, no such service or a refusal is
      // the failing step, which the script sees as an error.
      const std::string service = FirewallServiceName(ExpandedPathArg(params, 0, true));
      if (platform::dbus::SetFirewallServiceEnabled(service, ArgBool(params, 2)) != 0) return DISP_E_MEMBERNOTFOUND;
      SetResultInt(result, 0);
      return S_OK;
    }
    default:
      return VYRCCIdentityMethodsInvoke(object, id, flags, params, result);
  }
}

}  // namespace

std::string ExpandedPathArg(const DISPPARAMS* params, UINT index, bool canonicalise) {
  std::string text = ArgText(params, index);
  if (text.empty()) return text;
  text = vyr::package::DefsExpandMacros(text, 8);
  vyr::package::VYRResolvePath(&text, nullptr);
  if (canonicalise && !vyr::package::StartsWithNoCase(text, "vyr:")) text = vyr::package::NormalizePath(text);
  return text;
}

namespace {
// The URLs this object registered, so that one is registered once and a removal is known.
std::mutex& SafeLock() {
  static std::mutex lock;
  return lock;
}
std::vector<std::string>& SafeURLs() {
  static std::vector<std::string> list;
  return list;
}
}  // namespace

void VYRCCSetSafeURL(const std::string& url, bool add) {
  std::lock_guard<std::mutex> guard(SafeLock());
  auto& list = SafeURLs();
  auto it = std::lower_bound(list.begin(), list.end(), url);
  bool present = it != list.end() && *it == url;
  if (add && !present) {
    list.insert(it, url);
    vyr::package::VYRRegisterSafeURL(url);
  } else if (!add && present) {
    list.erase(it);
    vyr::package::VYRUnregisterSafeURL(url);
  }
}

void VYRCCApplyHeapRecycleInfo(int32_t limitKilobytes, int32_t intervalMs) {
  RecycleSettings& settings = ProcessRecycleSettings();
  settings.limitBytes = limitKilobytes < 1 ? -1 : static_cast<int64_t>(limitKilobytes) * 1024;
  VYRCCSetRecycleInterval(intervalMs >= 1 ? std::max(intervalMs, 1000) : 0);
}

void VYRCCApplyHeapRecycleUnit(int32_t unitKilobytes) {
  RecycleSettings& settings = ProcessRecycleSettings();
  settings.limitBytes = -1;
  // The allowance is kept in kilobytes; below 1 it falls back to 32,768 bytes.
  settings.perContainerKilobytes = unitKilobytes < 1 ? 32 : unitKilobytes;
  int32_t interval = VYRCCRecycleInterval();
  VYRCCSetRecycleInterval(interval >= 1 ? interval : 0);
}

int32_t VYRCCMountPackage(const std::string& path, const std::string& subFolder, uint32_t mountFlags) {
  if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return kVYRErrorNotFound;
  vyr::package::PackageHandle package = vyr::package::VYRPackageOpen(path, "", nullptr, 0);
  if (!package) return 2;
  // Mounting makes it the application's package (or keeps the present one, with flag bit 0).
  return vyr::package::VYRPackageMountVFS(package, subFolder.c_str(), mountFlags) == 1 ? 0 : 2;
}

bool VYRCCReadContainerVersion(const std::string& path, std::vector<int32_t>* values) {
  values->clear();
  if (path.empty()) return false;
  // The version is read from the file's resources as data: the file is never loaded or run.
  vyr::package::Bytes data;
  if (!vyr::package::ReadExecutableResource(path, "VYRCCVERSION", "IDR_VYRCCVERSION", &data)) return false;
  VYRCCParseContainerVersion(std::string(data.begin(), data.end()), values);
  return true;
}

void VYRCCParseContainerVersion(const std::string& text, std::vector<int32_t>* values) {
  values->clear();
  std::map<std::string, std::string> ini = ParseIniText(text);
  static const char* const kKeys[] = {"VYRCC:Version",  "VYRCC:Release",   "VYRCC:Build",
                                      "VYRCC:BuildDay", "VYRCC:BuildMonth", "VYRCC:BuildYear",
                                      "VYRCC:BuildHour", "VYRCC:BuildMinute", "VYRCC:BuildSecond"};
  for (const char* key : kKeys) {
    auto it = ini.find(platform::ToLowerAscii(key));
    if (it == ini.end()) continue;
    values->push_back(static_cast<int32_t>(std::strtol(it->second.c_str(), nullptr, 10)));
  }
}

void VYRCCDebugBreakIfTraced() {
  // A break with no debugger attached would end the process; only a traced process stops.
  if (IsDebuggerPresent()) DebugBreak();
}

void VYRCCSetExitHandler(VYRCCExitHandler handler) {
  std::lock_guard<std::mutex> guard(ExitLock());
  ExitHandler() = std::move(handler);
}

bool VYRCCExitHandlerInstalled() {
  std::lock_guard<std::mutex> guard(ExitLock());
  return static_cast<bool>(ExitHandler());
}

void VYRCCExitContainer(int /*code: already the container's exit code*/, bool immediately) {
  VYRCCExit(immediately ? 1 : 0);
}

void VYRCCInstallScriptObject() {
  VYRCCRegisterGroup(kGroupContainerLevel, &ContainerMethodsInvoke);
  vyr::host::HostSetScriptObjectFactory([](vyr::host::BrowserContainer* c) -> IDispatch* {
    return VYRCreateCCObject(c);
  });
}

}  // namespace vyr::services
