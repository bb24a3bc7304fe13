// A plug-in library as an application would ship one: the container loads it for a page and
// calls its functions. "Ask" calls back into the page's script through the entry the
// container's executable exports ("PlugInAsks" with a text) and answers what the script
// returned, plus 1000 so the caller can tell that the answer went through the plug-in.
// "AskFromThread" returns at once and makes its call ("PlugInAsksFromThread") from a thread of
// its own, as a plug-in that reports events later does; the thread is joined when the
// container lets the plug-in go.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/dispatch.h"
#include "platform/user/user.h"

// Exported by the container's executable; resolved when the library is loaded.
extern "C" int VYRPlugInInvokeSZInterface(HWND window, const char* interfaceName, const char* text, DWORD flags);

namespace {
HWND g_container = nullptr;
std::thread g_worker;
constexpr DISPID kAsk = 1, kAskFromThread = 2;
}  // namespace

extern "C" __attribute__((visibility("default"))) int VYRPlugInInitialize(HWND container, uint32_t) {
  g_container = container;
  return 1;
}

extern "C" __attribute__((visibility("default"))) void VYRPlugInUninitialize(uint32_t) {
  if (g_worker.joinable()) g_worker.join();
  g_container = nullptr;
}

extern "C" __attribute__((visibility("default"))) HRESULT VYRInterfaceGetIDsOfNames(const GUID*, const char16_t** names,
                                                                                     UINT count, LCID, DISPID* dispid) {
  if (count != 1 || names == nullptr || names[0] == nullptr || dispid == nullptr) return E_INVALIDARG;
  const std::u16string_view name(names[0]);
  if (name == u"Ask") *dispid = kAsk;
  else if (name == u"AskFromThread") *dispid = kAskFromThread;
  else return DISP_E_UNKNOWNNAME;
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT VYRInterfaceInvoke(DISPID dispid, const GUID*, LCID, WORD,
                                                                              DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                                                              UINT*) {
  if (result == nullptr) return E_INVALIDARG;
  if (dispid == kAskFromThread) {
    if (g_worker.joinable()) g_worker.join();
    HWND container = g_container;
    g_worker = std::thread([container] { VYRPlugInInvokeSZInterface(container, "PlugInAsksFromThread", "hello from a thread", 0); });
    result->vt = VT_I4;
    result->lVal = 0;
    return S_OK;
  }
  if (dispid != kAsk) return DISP_E_MEMBERNOTFOUND;
  const int answer = VYRPlugInInvokeSZInterface(g_container, "PlugInAsks", "hello from the plug-in", 0);
  result->vt = VT_I4;
  result->lVal = answer + 1000;
  return S_OK;
}
