// VYRFlashWindow ([container]), VYRSetWindowCursor (cursor [, container]),
// VYRSetWindowMinMaxInfo (container, eight numbers) and VYRSetWindowIcon (container, path):
// numbers 0 done, 2 failed (no container, no window record, no icon).
#include "ui/window/script/window_appearance_methods.h"

#include "core/browser_features.h"
#include "core/runtime/files.h"
#include "core/runtime/variants.h"
#include "package/paths.h"
#include "platform/text.h"
#include "platform/user/window_frame.h"
#include "script/arguments.h"
#include "ui/image/image.h"
#include "ui/window/cursors.h"
#include "ui/window/script/script_arguments.h"
#include "ui/window/window_extents.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

using namespace script_args;

BaseWindowHandle RecordOf(HWND w) { return w != nullptr ? GetTopBaseWindow(w) : BaseWindowHandle(); }

// The icon of a file at one size, as an icon handle of its own; null when it gives none. An
// icon file is read for the size itself (the image cache keeps one picture per file).
HICON LoadIconAt(const std::string& path, int size) {
  const size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && platform::EqualsNoCase(std::string_view(path).substr(dot), ".ico")) {
    vyr::package::Bytes bytes;
    if (!vyr::package::ReadWholeFile(path, &bytes)) return nullptr;
    MemoryImageReader reader{bytes.data(), bytes.size()};
    HICON icon = ICOReadIcon(&reader, size);
    reader.icon = nullptr;
    return icon;
  }
  BitmapHandle image = SKINLoadImage(path, size, nullptr);
  if (!image || image->handle == nullptr) return nullptr;
  return image->CopyAsIcon();
}

int SetCursorMember(HWND top, int kind) {
  BaseWindowHandle record = RecordOf(top);
  if (!IsBaseWindowHandleValid(record)) return 2;
  // The cursor properties go on the page's own window, where the pointer is.
  HWND browser = FindBrowserServerWindow(top);
  HWND target = browser != nullptr ? browser : top;
  HCURSOR override = nullptr;
  VYRBASESKIN* skin = record->skin.get();
  auto pick = [&](int skinKind, LPCSTR system, const char* property) {
    HCURSOR own = GetSkinCursor(skin, skinKind);
    override = own != nullptr ? own : LoadCursorA(nullptr, system);
    SetPropA(target, property, reinterpret_cast<HANDLE>(1));
  };
  switch (kind) {
    case 0:
      RemovePropA(target, "HANDCURSOR");
      RemovePropA(target, "WAITCURSOR");
      RemovePropA(target, "ARROWCURSOR");
      break;
    case 1: pick(kCursorHand, IDC_HAND, "HANDCURSOR"); break;
    case 2: pick(kCursorWait, IDC_WAIT, "WAITCURSOR"); break;
    case 3: pick(kCursorArrow, IDC_ARROW, "ARROWCURSOR"); break;
    default: break;
  }
  // None releases one holder of the window's override cursor.
  bool handled = false;
  SetWindowCursor(override, top, &handled);
  return handled ? 0 : 2;
}

}  // namespace

bool IsWindowAppearanceMember(DISPID dispid) {
  return dispid == kDispidFlashWindow || dispid == kDispidSetWindowCursor || dispid == kDispidSetWindowMinMaxInfo ||
         dispid == kDispidSetWindowIcon;
}

HRESULT VYRCCWindowAppearanceInvoke(CVYRDispatchEx* object, DISPID dispid, WORD flags, DISPPARAMS* params,
                                    VARIANT* result) {
  if (!IsWindowAppearanceMember(dispid)) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT n = Count(params);
  switch (dispid) {
    case kDispidFlashWindow: {
      if (n > 1) return DISP_E_BADPARAMCOUNT;
      HWND w = WindowOf(object, params, 0);
      if (w == nullptr) return Number(result, 2);
      // A window in front needs no attention.
      if (GetForegroundWindow() != w) {
        FlashWindow(w, FALSE);
        FlashWindow(w, TRUE);
        BaseWindowHandle record = RecordOf(w);
        if (IsBaseWindowHandleValid(record)) record->attentionCounter = 1;
      }
      return Number(result, 0);
    }
    case kDispidSetWindowCursor: {
      if (n < 1 || n > 2) return DISP_E_BADPARAMCOUNT;
      if (!IsNumericVariantType(Arg(params, 0))) return DISP_E_TYPEMISMATCH;
      HWND w = WindowOf(object, params, 1);
      if (w == nullptr) return Number(result, 2);
      return Number(result, SetCursorMember(w, VariantToInteger(Arg(params, 0))));
    }
    case kDispidSetWindowMinMaxInfo: {
      if (n != 9) return DISP_E_BADPARAMCOUNT;
      WindowExtents extents;
      for (UINT i = 0; i < 8; ++i) {
        if (!IsNumericVariantType(Arg(params, i + 1))) return DISP_E_TYPEMISMATCH;
        extents.values[i] = VariantToInteger(Arg(params, i + 1));
      }
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      BaseWindowHandle record = RecordOf(w);
      if (!IsBaseWindowHandleValid(record) || !SetSkinExtents(record->skin.get(), extents)) return Number(result, 2);
      return Number(result, 0);
    }
    case kDispidSetWindowIcon: {
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      const std::string path = script::VariantToExpandedPath(Arg(params, 1), true);
      if (path.empty() || !FileExists(path.c_str()) || !IsBaseWindowHandleValid(RecordOf(w))) return Number(result, 2);
      HICON big = LoadIconAt(path, 32), small = LoadIconAt(path, 16);
      // The window owns its icons from here on; those it had are freed.
      for (auto [which, icon] : {std::pair{ICON_BIG, big}, std::pair{ICON_SMALL, small}}) {
        HICON old = reinterpret_cast<HICON>(SendMessageA(w, WM_SETICON, which, reinterpret_cast<LPARAM>(icon)));
        if (old != nullptr && old != icon) DestroyIcon(old);
      }
      if (big == nullptr && small == nullptr) return Number(result, 2);
      InvalidateRect(w, nullptr, FALSE);
      return Number(result, 0);
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace vyr::ui
