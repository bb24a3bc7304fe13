// The "VYRCC" tip methods (see tip_methods.h). A tip's tool record lives in this file's table,
// keyed by its address, which the tooltip handle carries; the handle's release destroys the
// tip window and the record.
#include "services/methods/tip_methods.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/variants.h"
#include "platform/text.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "script/arguments.h"
#include "script/handles.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

constexpr int kContainerHostId = 2000;

struct TipRecord {
  TOOLINFOA tool{};
  std::string text;
  HWND tip = nullptr;
};

std::mutex gLock;
std::map<uintptr_t, std::unique_ptr<TipRecord>>& Records() {
  static std::map<uintptr_t, std::unique_ptr<TipRecord>> records;
  return records;
}

void ReleaseTip(VYRHANDLE* handle) {
  std::unique_ptr<TipRecord> record;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = Records().find(handle->object);
    if (it == Records().end()) return;
    record = std::move(it->second);
    Records().erase(it);
  }
  if (record->tip && IsWindow(record->tip)) DestroyWindow(record->tip);
}

void InstallReleaser() {
  static std::once_flag once;
  std::call_once(once, [] { VYRSetHandleReleaser(VYRHANDLE_TOOLTIP, ReleaseTip); });
}

BOOL FindHost(HWND child, LPARAM found) {
  if (GetWindowLongPtrA(child, GWL_ID) == kContainerHostId) {
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
  }
  return TRUE;
}

// The container's browser host window (control id 2000 of its top-level window), else the
// container's own window.
HWND HostWindow(HWND container) {
  HWND host = nullptr;
  HWND top = GetAncestorRoot(container);
  EnumChildWindows(top ? top : container, FindHost, reinterpret_cast<LPARAM>(&host));
  return host ? host : container;
}

TipRecord* RecordOf(const VARIANT& value) {
  VYRHandleRef handle = VYRHandleFromVariant(Unwrapped(value));
  if (!handle || handle->kind != VYRHANDLE_TOOLTIP || handle->typeCode.load() != VYRHANDLE_TOOLTIP) return nullptr;
  std::lock_guard<std::mutex> guard(gLock);
  auto it = Records().find(handle->object);
  return it == Records().end() ? nullptr : it->second.get();
}

HRESULT AnswerStatus(VARIANT* result, int32_t status) {
  if (!result) return S_OK;
  VYRJSArray list;
  JSArrayAddInt(&list, status);
  JSArrayToVariant(&list, result);
  return S_OK;
}

// "warning, Title" -> icon 2 and "Title"; a comma inside quotes does not count.
void ParseTitle(const std::string& text, int* icon, std::string* title) {
  bool quoted = false;
  size_t comma = std::string::npos;
  for (size_t i = 0; i < text.size() && comma == std::string::npos; ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == ',' && !quoted) comma = i;
  }
  *icon = 0;
  *title = text;
  if (comma == std::string::npos) return;
  auto trim = [](const std::string& t) {
    const size_t a = t.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : t.substr(a, t.find_last_not_of(" \t") - a + 1);
  };
  const std::string word = trim(text.substr(0, comma));
  if (platform::EqualsNoCase(word, "info")) *icon = 1;
  else if (platform::EqualsNoCase(word, "warning")) *icon = 2;
  else if (platform::EqualsNoCase(word, "error")) *icon = 3;
  *title = trim(text.substr(comma + 1));
}

}  // namespace

HRESULT VYRCCTipMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (dispid < VYRCC_CREATETIP || dispid > VYRCC_DESTROYTIP || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_CREATETIP: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      VYRContainerRef container = VYRScriptContainerFromWindow(object->owner);
      if (!container) return AnswerStatus(result, 2);
      const uint32_t options = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0))));
      platform::user::RegisterCommonControlClasses();
      DWORD style = WS_POPUP | TTS_NOANIMATE | TTS_ALWAYSTIP;
      if (options & 1) style |= TTS_BALLOON;
      auto record = std::make_unique<TipRecord>();
      record->tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, style, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
      if (!record->tip) return AnswerStatus(result, 2);
      record->tool.cbSize = sizeof record->tool;
      record->tool.uFlags = TTF_TRACK;
      record->tool.hwnd = HostWindow(container->window);
      record->tool.uId = reinterpret_cast<UINT_PTR>(record.get());
      record->tool.lpszText = record->text.data();
      SendMessageA(record->tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&record->tool));
      SendMessageA(record->tip, TTM_SETMAXTIPWIDTH, 0, GetSystemMetrics(SM_CXSCREEN));
      TipRecord* raw = record.get();
      {
        std::lock_guard<std::mutex> guard(gLock);
        Records()[reinterpret_cast<uintptr_t>(raw)] = std::move(record);
      }
      InstallReleaser();
      CVYRDispatchEx* handle = CreateTooltipHandleObject(raw, raw->tip, options, container);
      if (!handle) return AnswerStatus(result, 2);
      if (result) {
        VYRJSArray list;
        JSArrayAddInt(&list, 0);
        JSArrayAddDispatch(&list, handle);
        JSArrayToVariant(&list, result);
      }
      handle->Release();
      return S_OK;
    }
    case VYRCC_SHOWTIP: {
      if (count != 5 && count != 6) return DISP_E_BADPARAMCOUNT;
      TipRecord* record = RecordOf(ArgumentAt(params, 0));
      if (!record) return AnswerStatus(result, 2);
      POINT at{};
      GetCursorPos(&at);
      const int x = VariantToInteger(Unwrapped(ArgumentAt(params, 3)));
      const int y = VariantToInteger(Unwrapped(ArgumentAt(params, 4)));
      if (x != -1) at.x = x;
      if (y != -1) at.y = y;
      int icon = 0;
      std::string title;
      ParseTitle(AnsiArgument(ArgumentAt(params, 1)), &icon, &title);
      if (count == 6) {
        const int width = VariantToInteger(Unwrapped(ArgumentAt(params, 5)));
        if (width >= 1) SendMessageA(record->tip, TTM_SETMAXTIPWIDTH, 0, width);
      }
      SendMessageA(record->tip, TTM_SETTITLEA, icon, reinterpret_cast<LPARAM>(title.c_str()));
      record->text = AnsiArgument(ArgumentAt(params, 2));
      record->tool.lpszText = record->text.data();
      SendMessageA(record->tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&record->tool));
      SendMessageA(record->tip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
      SendMessageA(record->tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&record->tool));
      return AnswerStatus(result, 0);
    }
    case VYRCC_HIDETIP: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      TipRecord* record = RecordOf(ArgumentAt(params, 0));
      if (!record) return AnswerStatus(result, 2);
      SendMessageA(record->tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&record->tool));
      return AnswerStatus(result, 0);
    }
    default: {  // VYRDestroyTip
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      VYRHandleRef handle = VYRHandleFromVariant(Unwrapped(ArgumentAt(params, 0)));
      const bool tip = RecordOf(ArgumentAt(params, 0)) != nullptr;
      return AnswerStatus(result, tip && VYRHandleDestroy(true, handle) == 1 ? 0 : 2);
    }
  }
}
