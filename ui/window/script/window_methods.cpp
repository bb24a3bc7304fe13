// The window members: the container argument, when given, must name the script's own
// container (an empty text or a missing argument does); the window is that container's
// top-level window. Numbers answer 0 or 2 (502 for a close the window denies), arrays [0, ...]
// or [2].
#include "ui/window/script/window_methods.h"

#include "core/runtime/scanner.h"
#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "script/values.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr int32_t kNotApplicable = 502;
constexpr LONG kExTopmost = 0x00000008;

UINT Count(const DISPPARAMS* params) { return params ? params->cArgs - params->cNamedArgs : 0; }

const VARIANT& Arg(const DISPPARAMS* params, UINT i) {
  const VARIANT& v = params->rgvarg[Count(params) - 1 - i];
  return (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) ? *v.pvarVal : v;
}

std::string Text(const VARIANT& value) {
  char* text = VariantToString(value);
  std::string out = text ? text : "";
  MemFree(text);
  return out;
}

// A raw boolean: the low 16 bits of the VARIANT's data.
bool RawBool(const VARIANT& value) { return (value.vt == VT_BOOL ? value.boolVal : value.lVal) & 0xFFFF; }

// The window of the container argument `index` (own container when absent or empty); null when
// the argument names another container, which this group cannot reach.
HWND WindowOf(CVYRDispatchEx* object, const DISPPARAMS* params, UINT index) {
  if (index < Count(params)) {
    const VARIANT& v = Arg(params, index);
    const bool own = v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR || (v.vt == VT_BSTR && Text(v).empty());
    if (!own) return nullptr;
  }
  HWND top = GetTopLevelAncestor(object->owner);
  return IsWindow(top) ? top : nullptr;
}

HRESULT Number(VARIANT* result, int32_t value) {
  if (result) VariantFromLong(result, value);
  return S_OK;
}

HRESULT List(VARIANT* result, std::initializer_list<int32_t> values) {
  VYRJSArray list;
  for (int32_t v : values) JSArrayAddInt(&list, v);
  if (result) JSArrayToVariant(&list, result);
  return S_OK;
}

bool CountIn(UINT count, UINT low, UINT high) { return count >= low && count <= high; }

}  // namespace

HRESULT VYRCCWindowsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  const UINT n = Count(params);
  UINT low = 0, high = 0;
  switch (dispid) {
    case kDispidGetWindowState: case kDispidGetWindowRect: case kDispidSetWindowFocus: low = 0, high = 1; break;
    case kDispidEnableWindow: case kDispidSetWindowAlwaysOnTop: low = 1, high = 2; break;
    case kDispidShowWindow: low = 1, high = 4; break;
    case kDispidCloseWindow: case kDispidSetWindowSize: low = high = 3; break;
    case kDispidSetWindowPos: low = 5, high = 6; break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!CountIn(n, low, high)) return DISP_E_BADPARAMCOUNT;

  switch (dispid) {
    case kDispidGetWindowRect: {
      HWND w = WindowOf(object, params, 0);
      RECT r{};
      if (!w || !GetWindowRect(w, &r)) return List(result, {2});
      return List(result, {0, r.left, r.top, r.right, r.bottom});
    }
    case kDispidGetWindowState: {
      HWND w = WindowOf(object, params, 0);
      if (!w) return List(result, {2});
      int32_t bits = 0;
      if (GetWindowLongA(w, GWL_EXSTYLE) & kExTopmost) bits |= 0x20;
      if (GetForegroundWindow() == w) bits |= 0x40;
      if (GetActiveWindow() == w) bits |= 0x80;
      if (GetFocus() == w) bits |= 0x100;
      if (IsWindowVisible(w)) bits |= 0x200;
      if (IsWindowEnabled(w)) bits |= 0x400;
      return List(result, {0, bits});
    }
    case kDispidSetWindowPos: {
      HWND w = WindowOf(object, params, 0);
      if (!w) return Number(result, 2);
      const int left = VariantToInteger(Arg(params, 1)), top = VariantToInteger(Arg(params, 2));
      const int width = VariantToInteger(Arg(params, 3)), height = VariantToInteger(Arg(params, 4));
      const bool keep = n == 6 && VariantToInteger(Arg(params, 5)) != 0;
      UINT how = SWP_NOZORDER;
      if (width < 0 && height < 0) how |= SWP_NOSIZE;
      const int ok = keep ? PlaceOnCursorMonitor(w, left, top, width, height, how)
                          : SetWindowPosExt(how, w, nullptr, left, top, width, height);
      return Number(result, ok ? 0 : 2);
    }
    case kDispidSetWindowSize: {
      HWND w = WindowOf(object, params, 0);
      RECT r{};
      if (!w || !GetWindowRect(w, &r)) return Number(result, 2);
      int width = VariantToInteger(Arg(params, 1)), height = VariantToInteger(Arg(params, 2));
      if (width < 0) width = r.right - r.left;
      if (height < 0) height = r.bottom - r.top;
      return Number(result, SetWindowPosExt(SWP_NOMOVE | SWP_NOZORDER, w, nullptr, 0, 0, width, height) ? 0 : 2);
    }
    case kDispidShowWindow: {
      // (show), (show, container), (show, container, options), (activate, show, container, options)
      const UINT first = n == 4 ? 1 : 0;
      auto boolean = [](const VARIANT& v) { return v.vt == VT_BOOL ? v.boolVal != 0 : VariantToInteger(v) != 0; };
      const bool activate = n == 4 ? boolean(Arg(params, 0)) : true;
      const bool show = boolean(Arg(params, first));
      HWND w = WindowOf(object, params, first + 1);
      if (!w) return Number(result, 2);
      const std::string options = n >= first + 3 ? Text(Arg(params, first + 2)) : std::string();
      if (show) {
        if (FindKeywordInList(options.c_str(), "center", true) || FindKeywordInList(options.c_str(), "auto", true))
          CascadeCenterWindow(w, 0, WindowListSnapshot());
        else
          ShowWindowExt(activate ? SW_SHOW : SW_SHOWNA, w);
      } else {
        HideWindowExt(w);
      }
      return Number(result, 0);
    }
    case kDispidEnableWindow: {
      HWND w = WindowOf(object, params, 1);
      if (!w) return Number(result, 2);
      EnableWindow(w, RawBool(Arg(params, 0)) ? TRUE : FALSE);
      return Number(result, 0);
    }
    case kDispidSetWindowAlwaysOnTop: {
      HWND w = WindowOf(object, params, 1);
      if (!w) return Number(result, 2);
      const bool topmost = RawBool(Arg(params, 0));
      const LONG ex = GetWindowLongA(w, GWL_EXSTYLE);
      SetWindowLongA(w, GWL_EXSTYLE, topmost ? (ex | kExTopmost) : (ex & ~kExTopmost));
      SetWindowPosExt(SWP_NOMOVE | SWP_NOSIZE, w, topmost ? HWND_TOPMOST : nullptr, 0, 0, 0, 0);
      return Number(result, 0);
    }
    case kDispidSetWindowFocus: {
      HWND w = WindowOf(object, params, 0);
      if (!w) return Number(result, 2);
      if (GetFocus() != w) SetFocus(w);
      return Number(result, 0);
    }
    case kDispidCloseWindow: {
      HWND w = WindowOf(object, params, 0);
      BaseWindowHandle record = w ? GetTopBaseWindow(w) : BaseWindowHandle();
      if (!IsBaseWindowHandleValid(record)) return Number(result, 2);
      const bool forced = (VariantToInteger(Arg(params, 2)) & 1) != 0;
      if (forced) record->windowFlags &= ~WF_DENYCLOSE;
      if (record->windowFlags & WF_DENYCLOSE) return Number(result, kNotApplicable);
      if (forced) record->stateB |= WSB_EXIT_CLOSING;
      PostMessageA(w, CloseWindowMessage(), 0, 0);
      return Number(result, 0);
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace vyr::ui
