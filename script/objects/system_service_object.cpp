// "VYRSystemService" (see system_service_object.h). The class answers construction only; an
// object of the class never exists here, so no member can install, start or delete a service.
#include "script/objects/system_service_object.h"

#include <cstdlib>

#include "core/runtime/variants.h"
#include "script/namespace.h"
#include "script/values.h"

namespace {

constexpr int kNamespaceOrder = 9;

std::string FileStem(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

std::string SystemServiceDisplayName(const std::string& executablePath) { return FileStem(executablePath); }

std::string SystemServiceName(const std::string& executablePath) {
  std::string name = FileStem(executablePath);
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

SystemServiceAnswer ParseSystemServiceAnswer(const std::string& answer) {
  SystemServiceAnswer out;
  const size_t comma = answer.find(',');
  if (comma == std::string::npos) return out;
  out.code = atoi(answer.substr(0, comma).c_str());
  out.data = answer.substr(comma + 1);
  if (out.code != 0 && !out.data.empty()) out.systemErrorCode = atoi(out.data.c_str());
  return out;
}

HRESULT VYRSystemServiceInvoke(CVYRDispatchEx* object, DISPID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & (DEXS_CONSTRUCTING | DEXS_DESTROYING)) return S_OK;
  if (!(flags & DISPATCH_CONSTRUCT)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = params ? params->cArgs - params->cNamedArgs : 0;
  if (count != 2) return DISP_E_BADPARAMCOUNT;
  if (!result) return E_POINTER;
  // The answer of a system without a service manager: a failed result, nothing registered.
  CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, kSystemServiceUnsupported, 0, 0xFFFFFFFFu, 1);
  if (!made) return VariantSetNull(result), S_OK;
  VariantFromDispatch(result, made);
  made->Release();
  return S_OK;
}

void VYRSystemServiceRegisterScriptClass() {
  VYRRegisterScriptClass(
      {kNamespaceOrder, u"VYRSystemService", u"VYRSystemService", VYRFindMemberAdapter, VYRSystemServiceInvoke});
}
