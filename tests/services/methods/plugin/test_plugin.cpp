// A plug-in library for the plug-in method tests. It refuses to start when
// VYR_TEST_PLUGIN_REFUSE is set, and appends "init <id>" and "uninit <id>" lines to the file
// named by VYR_TEST_PLUGIN_LOG. Functions: "Add" (the sum of its integer arguments), "Count"
// (its parameter count), "Id" (its first parameter, the plug-in's id) and "Fail" (answers -1
// with a failure HRESULT). It stands on its own: no symbol of the loading program is used.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch.h"
#include "platform/user/user.h"
#include "platform/variant.h"

namespace {

void Log(const char* what, uint32_t id) {
  const char* path = std::getenv("VYR_TEST_PLUGIN_LOG");
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %u\n", what, id);
    std::fclose(f);
  }
}

bool Same(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int VYRPlugInInitialize(HWND, uint32_t plugin) {
  if (std::getenv("VYR_TEST_PLUGIN_REFUSE")) return 0;
  Log("init", plugin);
  return 1;
}

__attribute__((visibility("default"))) void VYRPlugInUninitialize(uint32_t plugin) { Log("uninit", plugin); }

__attribute__((visibility("default"))) HRESULT VYRInterfaceGetIDsOfNames(const GUID*, const char16_t** names,
                                                                         UINT count, LCID, DISPID* dispid) {
  static const char16_t* const kNames[] = {u"Add", u"Count", u"Id", u"Fail"};
  if (count != 1) return E_INVALIDARG;
  for (DISPID i = 0; i < 4; ++i) {
    if (Same(names[0], kNames[i])) {
      *dispid = i + 1;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

__attribute__((visibility("default"))) HRESULT VYRInterfaceInvoke(DISPID dispid, const GUID*, LCID, WORD,
                                                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                                                  UINT*) {
  result->vt = VT_I4;
  switch (dispid) {
    case 1: {
      int32_t sum = 0;
      // The last element is the first parameter (the id); the script's values come before it.
      for (UINT i = 0; i + 1 < params->cArgs; ++i) {
        if (params->rgvarg[i].vt == VT_I4) sum += params->rgvarg[i].lVal;
      }
      result->lVal = sum;
      return S_OK;
    }
    case 2:
      result->lVal = static_cast<int32_t>(params->cArgs);
      return S_OK;
    case 3:
      result->lVal = params->rgvarg[params->cArgs - 1].vt == VT_UI4
                         ? static_cast<int32_t>(params->rgvarg[params->cArgs - 1].ulVal)
                         : -2;
      return S_OK;
    default:
      result->lVal = -1;
      return E_FAIL;
  }
}

}  // extern "C"
