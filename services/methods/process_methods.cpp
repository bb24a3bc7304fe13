// Process methods of the "VYRCC" object (see process_methods.h).
#include "services/methods/process_methods.h"

#include <memory>
#include <string>
#include <vector>

#include "core/registry_services.h"
#include "core/runtime/scanner.h"
#include "core/runtime/variants.h"
#include "platform/kernel.h"
#include "script/arguments.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;

namespace {

struct Match {
  DWORD id;
  std::string path;
};

// The running processes whose executable paths match the patterns.
std::vector<Match> Matches(const std::string& patterns) {
  std::vector<Match> found;
  int status = 0;
  std::unique_ptr<VYRProcessList> processes = CreateProcessList(&status);
  if (!processes) return found;
  VYRProcessEntry entry{};
  while (NextProcess(processes.get(), &status, &entry))
    if (MatchWildcardList(patterns.c_str(), entry.path, 0)) found.push_back({entry.processId, entry.path});
  return found;
}

}  // namespace

HRESULT VYRCCProcessMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_GETCURRENTPROCESSID:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return VariantSetULong(result, GetCurrentProcessId());
    case VYRCC_GETPROCESSIDBYPATH:
    case VYRCC_ENUMRUNNINGPROCESSES: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string patterns = AnsiArgument(ArgumentAt(params, 0));
      if (!result) return S_OK;
      const std::vector<Match> found = patterns.empty() ? std::vector<Match>{} : Matches(patterns);
      VYRJSArray list;
      JSArrayAddInt(&list, found.empty() ? 2 : 0);
      for (const Match& m : found) {
        if (dispid == VYRCC_GETPROCESSIDBYPATH) {
          JSArrayAddInt(&list, static_cast<LONG>(m.id));
        } else {
          const std::string text = "\"" + m.path + "\", " + std::to_string(static_cast<int32_t>(m.id));
          JSArrayAddString(&list, text.c_str());
        }
      }
      JSArrayToVariant(&list, result);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
