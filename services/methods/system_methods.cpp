// System information methods of the "VYRCC" object (see system_methods.h).
#include "services/methods/system_methods.h"

#include <atomic>
#include <string>

#include "core/globals.h"
#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "core/runtime/variants.h"
#include "core/system_integration.h"
#include "package/loader.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/machine/machine_info.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/user/machine.h"
#include "script/arguments.h"
#include "script/values.h"
#include "services/container_object.h"
#include "services/net/http_object.h"
#include "services/sockets/socket_routines.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// Answers script calls about version numbers, tick count, boot time, environment and host
// addresses, and performs a few actions such as sleeping, setting proxy credentials and docking
// application bars. VYRCCSystemMethodsInvoke dispatches by id, checks the argument count, and
// fills either a plain number or a list for the script. Docking is done by a function registered
// through VYRSetAppBarDocker. That pointer is the only state kept here, and it is atomic so that
// it can be set on one thread and read on another without a lock.
std::atomic<VYRAppBarDocker> gAppBarDocker{nullptr};

void AddUnsigned(VYRJSArray* list, uint32_t value) { JSArrayInsertUInt(list, value, kJSArrayAppend); }

// Splits a language id into its two parts: 0x0409 gives "9, 1", the low ten bits first and the
// remaining high bits second.
std::string LanguageText(LANGID id) {
  return std::to_string(PRIMARYLANGID(id)) + ", " + std::to_string(SUBLANGID(id));
}

// The list has no names, only positions, so a value that cannot be read must still add a
// placeholder. Inserting or dropping an entry would shift all that follow it.
void EnvironmentData(VYRJSArray* list) {
  JSArrayAddInt(list, 0);
  OSVERSIONINFOA version{};
  // GetVersionExA reads this size to know which structure it was given and fails when it is not
  // set.
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  AddUnsigned(list, version.dwMajorVersion);
  AddUnsigned(list, version.dwMinorVersion);
  AddUnsigned(list, version.dwBuildNumber);
  AddUnsigned(list, version.dwPlatformId);
  JSArrayAddString(list, version.szCSDVersion);
  // These four numbers and the 2, 1, 0 added further down are the same seven, in the same order,
  // that VYRCC_GETVERSION answers; a change belongs in both places.
  for (uint32_t n : {0u, 3u, 1u, 600u}) AddUnsigned(list, n);
  char executable[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, executable, sizeof executable);
  JSArrayAddString(list, executable);
  const vyr::package::LoaderState& loader = vyr::package::VYRLoaderState();
  JSArrayAddString(list, loader.loaderPath.c_str());
  JSArrayAddString(list, loader.loaderDefsPath.c_str());
  JSArrayAddString(list, VYRGlobals().logFilePath.c_str());
  for (int32_t n : {2, 1, 0}) JSArrayAddInt(list, n);
  char user[256] = "", computer[256] = "";
  DWORD size = sizeof user;
  // A failed call leaves an empty text, which keeps the later entries in their places.
  if (!GetUserNameA(user, &size)) user[0] = '\0';
  // The size is both input and output: the call before has overwritten it, so it is set again.
  size = sizeof computer;
  if (!GetComputerNameA(computer, &size)) computer[0] = '\0';
  JSArrayAddString(list, user);
  JSArrayAddString(list, computer);
  std::string account, domain;
  // Both texts are cleared on failure, so that a half-filled pair is not passed on.
  if (!platform::machine::ProcessOwnerAccount(&account, &domain)) account.clear(), domain.clear();
  JSArrayAddString(list, account.c_str());
  JSArrayAddString(list, domain.c_str());
  // The answer is reduced to 0 or 1, since a BOOL may be any non-zero value when true.
  JSArrayInsertBool(list, IsUserAnAdmin() ? 1 : 0, kJSArrayAppend);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  AddUnsigned(list, system.wProcessorArchitecture);
  AddUnsigned(list, system.dwNumberOfProcessors);
  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  // Memory sizes pass 4 GB: a double holds them exactly.
  JSArrayAddDouble(list, static_cast<double>(memory.dwTotalPhys));
  JSArrayAddString(list, std::to_string(GetACP()).c_str());
  JSArrayAddString(list, LanguageText(GetSystemDefaultLangID()).c_str());
  JSArrayAddString(list, LanguageText(GetUserDefaultLangID()).c_str());
}

}  // namespace

// Setting null takes the docker away again; attaching then fails with status 2.
void VYRSetAppBarDocker(VYRAppBarDocker docker) { gAppBarDocker = docker; }
VYRAppBarDocker VYRGetAppBarDocker() { return gAppBarDocker.load(); }

HRESULT VYRCCSystemMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // A missing object, or one whose lifecycle is not zero, returns success without running the
  // method or touching the result.
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_GETVERSION: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      if (!result) return S_OK;
      VYRJSArray list;
      for (int32_t n : {0, 3, 1, 600, 2, 1, 0}) JSArrayAddInt(&list, n);
      JSArrayToVariant(&list, result);
      return S_OK;
    }
    case VYRCC_GETTICKCOUNT:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      // The count is a 32-bit number of milliseconds and starts again from 0 after about 49.7
      // days, so scripts should compare differences.
      return VariantSetULong(result, GetTickCount());
    case VYRCC_SLEEP: {
      if (count < 1 || count > 3) return DISP_E_BADPARAMCOUNT;
      const DWORD ms = static_cast<DWORD>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      if (count == 1) {
        SleepExt(ms);
      } else if (count == 3) {
        // With three arguments the wait is given a key as well as the time. Bit 0 of the third
        // argument replaces the key from the second with 27.
        int key = static_cast<int>(VariantToInteger(Unwrapped(ArgumentAt(params, 1))));
        if (VariantToInteger(Unwrapped(ArgumentAt(params, 2))) & 1) key = 27;
        WaitForKeyDown(static_cast<BYTE>(key), ms);
      }
      // The tick count is read after the wait, so a script that took one before can work out how
      // long it lasted.
      return VariantSetULong(result, GetTickCount());
    }
    case VYRCC_SETHTTPPROXYAUTHENTICATION:
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      VYRSetHTTPProxyCredentials(AnsiArgument(ArgumentAt(params, 0)), AnsiArgument(ArgumentAt(params, 1)));
      return VariantSetLong(result, 0);
    case VYRCC_DNSTOIP: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string host = AnsiArgument(ArgumentAt(params, 0));
      int32_t port = 0;
      // An empty host name is not looked up but treated as a failed lookup. The port is only there
      // to receive the call's output and is not reported.
      const uint32_t address = host.empty() ? kInaddrNone : GetHostIP(&port, host.c_str(), true);
      if (!result) return S_OK;
      VYRJSArray list;
      JSArrayAddInt(&list, address == kInaddrNone ? 2 : 0);
      // The address follows only on success, so the answer is [0, dotted address] or [2].
      if (address != kInaddrNone) JSArrayAddString(&list, FormatDottedQuad(address).c_str());
      JSArrayToVariant(&list, result);
      return S_OK;
    }
    case VYRCC_GETSYSTEMBOOTTIME: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      if (!result) return S_OK;
      VYRJSArray list;
      FILETIME boot{};
      const bool known = platform::machine::SystemBootTime(&boot);
      JSArrayAddInt(&list, known ? 0 : 2);
      // The time is added only when it is known; otherwise the answer is [2] and the zeroed
      // structure is not shown as a date.
      if (known) JSArrayAddFileTimeText(&list, boot, true);
      JSArrayToVariant(&list, result);
      return S_OK;
    }
    case VYRCC_GETENVIRONMENTDATA: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      if (!result) return S_OK;
      VYRJSArray list;
      EnvironmentData(&list);
      JSArrayToVariant(&list, result);
      return S_OK;
    }
    case VYRCC_APPBARATTACH: {
      if (count != 4) return DISP_E_BADPARAMCOUNT;
      VYRContainerRef container = VYRIBCContainerFromVariant(Unwrapped(ArgumentAt(params, 0)));
      // The pointer is loaded once, so the test below and the call use the same function even if
      // another thread replaces it in between.
      const VYRAppBarDocker docker = gAppBarDocker.load();
      int status = 2;
      if (!container || !docker) {
        // The container is checked first in the message: the missing docker is named only when the
        // argument really was a container.
        VYRCCLogMessage("VYRAppBarAttach: [FAILED] %s", container ? "no application bars here" : "not a container");
      } else {
        const int32_t edge = static_cast<int32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 1))));
        const int32_t size = static_cast<int32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 2))));
        // The script's boolean (a number reads as its truth too).
        const bool attach = VariantToBool(Unwrapped(ArgumentAt(params, 3)));
        // The docker's yes or no becomes the status. When it is not reached, status keeps its
        // initial 2.
        status = docker(container->window, edge, size, attach) ? 0 : 2;
      }
      // This test comes after the docking, because the action is wanted even when the caller takes
      // no answer; the pure queries above can leave early instead.
      if (!result) return S_OK;
      VYRJSArray list;
      JSArrayAddInt(&list, status);
      JSArrayToVariant(&list, result);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
