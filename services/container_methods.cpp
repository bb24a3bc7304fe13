// The container-level methods of the "VYRCC" object: ready report, exit code and exit, mode,
// protocol folders and the VFS base path. Each answers only a method call with the right
// argument count; everything else goes on down the chain.
#include <mutex>

#include "core/startup.h"
#include "core/main_window.h"
#include "host/container.h"
#include "package/loader.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/variant.h"
#include "platform/html/document/dom.h"
#include "services/vyrcc_object.h"

namespace vyr::services {

namespace {

constexpr DISPID kSetApplicationAsReady = 999;
constexpr DISPID kGetMode = 1001;
constexpr DISPID kSetExitCode = 1008;
constexpr DISPID kExit = 1009;
constexpr DISPID kGetVFSBasePath = 5425;
constexpr DISPID kResetDBGSPOBJ = 10615;
constexpr DISPID kDumpDBGSPOBJ = 10616;
constexpr DISPID kRegisterFSProtocol = 15905;
constexpr uint32_t kExitImmediately = 0x80000000u;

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
  if (handler) {
    handler(code, immediately);
    return;
  }
  VYRCCExit(immediately ? 1 : 0);
}

HRESULT ContainerMethodsInvoke(vyr::host::BrowserContainer*, DISPID id, WORD flags, DISPPARAMS* params,
                               VARIANT* result) {
  if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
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
    case kSetExitCode: {
      if (!count(1, 1)) return DISP_E_BADPARAMCOUNT;
      VYRCCSetExitCode(VariantToInteger(ScriptArg(params, 0)));
      SetResultInt(result, 0);
      return S_OK;
    }
    case kExit: {
      if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
      int code = VariantToInteger(ScriptArg(params, 0));
      uint32_t exitFlags = n > 1 ? static_cast<uint32_t>(VariantToInteger(ScriptArg(params, 1))) : 0;
      SetResultInt(result, 0);
      DoExit(code, (exitFlags & kExitImmediately) != 0);
      return S_OK;
    }
    case kGetVFSBasePath: {
      if (!count(0, 0)) return DISP_E_BADPARAMCOUNT;
      platform::html::SetVariantText(result, vyr::package::VfsRoot());
      return S_OK;
    }
    case kRegisterFSProtocol: {
      if (!count(3, 3)) return DISP_E_BADPARAMCOUNT;
      std::string name = VariantToAnsi(ScriptArg(params, 0));
      std::string folder = VariantToAnsi(ScriptArg(params, 1));
      bool keep = VariantToBoolean(ScriptArg(params, 2));
      if (name.empty() || folder.size() > 260) return DISP_E_MEMBERNOTFOUND;
      if (!vyr::package::VYRDefineProtocol(vyr::package::NormalizePath(folder), name, keep)) return DISP_E_MEMBERNOTFOUND;
      SetResultInt(result, 0);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

void VYRCCSetExitHandler(VYRCCExitHandler handler) {
  std::lock_guard<std::mutex> guard(ExitLock());
  ExitHandler() = std::move(handler);
}

void VYRCCInstallScriptObject() {
  VYRCCRegisterGroup(kGroupContainerLevel, &ContainerMethodsInvoke);
  vyr::host::HostSetScriptObjectFactory([](vyr::host::BrowserContainer* c) -> IDispatch* {
    return VYRCreateCCObject(c);
  });
}

}  // namespace vyr::services
