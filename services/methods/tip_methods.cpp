// The "VYRCC" tip methods (see tip_methods.h). A tip's tool record lives in this file's table,
// keyed by its address, which the tooltip handle carries; the handle's release destroys the
// tip window and the record.
#include "services/methods/tip_methods.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/variants.h"
#include "platform/gdi/font_substitutes.h"
#include "platform/gdi/gdi.h"
#include "platform/text.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "script/arguments.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// Gives script tooltips that it places and fills itself. Creating a tip makes a tooltip window
// with one tool, files its record in a locked table under the record's own address, subclasses the
// window and returns a handle carrying that address. Showing and hiding turn the handle back into
// the record and send tooltip messages. The window procedure finds the same record through a
// window property and checks it against the table each time, to draw the close mark and to act on
// clicks. Releasing the handle removes the record first and then the window.
constexpr int kContainerHostId = 2000;

// The record must keep its address for life: it is the table key, the tool's uId and the window's
// property. `tool.lpszText` points into `text`, so it has to be set again after each change of the
// text.
struct TipRecord {
  TOOLINFOA tool{};
  std::string text;
  HWND tip = nullptr;
  uint32_t options = 0;
  VYRContainerRef container;
};

// Options of a tip that its own window acts on.
constexpr uint32_t kClickCloses = 0x20;
constexpr uint32_t kCloseMark = 0x40;
constexpr const char* kOldProcProperty = "OLDWNDPROC";
constexpr const char* kRecordProperty = "VYRHANDLE::TOOLTIP";
// The system font's size on the reported system version.
constexpr int kSystemFontSize = 12;

// Guards the table, and is held just for look-ups, copies and moves. No message is sent and no
// window destroyed under it, because both can enter TooltipSubclassProc, which takes this
// non-recursive lock again in ViewOf.
std::mutex gLock;
std::map<uintptr_t, std::unique_ptr<TipRecord>>& Records() {
  static std::map<uintptr_t, std::unique_ptr<TipRecord>> records;
  return records;
}

// Takes the record out of the table under the lock and destroys the window after letting go of it.
// Messages sent during destruction then find no record, while the local pointer keeps the memory
// until the window is gone. A second release of the same address finds nothing and returns.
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

// Registers the releaser once, however many tips are made. VYRCreateTip calls it before it creates
// the handle, so the handle's release has somewhere to go.
void InstallReleaser() {
  static std::once_flag once;
  std::call_once(once, [] { VYRSetHandleReleaser(VYRHANDLE_TOOLTIP, ReleaseTip); });
}

// Callback of EnumChildWindows, which also visits nested children. `found` is the address of the
// caller's HWND; FALSE ends the search at the first match, and without one that HWND stays null.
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

// Answers nullptr for a handle of another kind or a tip that has gone. The record stays owned by
// the table, so the pointer lasts only as long as the entry.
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
  // Each quote flips the state, and the search stops at the first comma outside quotes.
  for (size_t i = 0; i < text.size() && comma == std::string::npos; ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == ',' && !quoted) comma = i;
  }
  *icon = 0;
  *title = text;
  // Without such a comma the whole text is the title, quotes and outer blanks included, with no
  // icon.
  if (comma == std::string::npos) return;
  // The test for blank text is needed because substr with a start of npos throws.
  auto trim = [](const std::string& t) {
    const size_t a = t.find_first_not_of(" \t");
    return a == std::string::npos ? std::string() : t.substr(a, t.find_last_not_of(" \t") - a + 1);
  };
  const std::string word = trim(text.substr(0, comma));
  // The numbers are the tooltip control's own icon codes; 0 shows none.
  if (platform::EqualsNoCase(word, "info")) *icon = 1;
  else if (platform::EqualsNoCase(word, "warning")) *icon = 2;
  else if (platform::EqualsNoCase(word, "error")) *icon = 3;
  *title = trim(text.substr(comma + 1));
}

// What the tip's window needs of its record, read under the table's lock: the record may go
// with its handle while the window still handles a message.
struct TipView {
  // Copied by value, but `lpszText` still points into the record's text. The copy serves to name
  // the tool by its hwnd and uId, not to read the text.
  TOOLINFOA tool{};
  uint32_t options = 0;
  VYRContainerRef container;
};

// The property is used as a number to look up and is not dereferenced, so a stale one simply finds
// nothing. Comparing the window as well rejects a newer record that happens to have the same
// address.
bool ViewOf(HWND tip, TipView* view) {
  const auto key = reinterpret_cast<uintptr_t>(GetPropA(tip, kRecordProperty));
  std::lock_guard<std::mutex> guard(gLock);
  auto it = Records().find(key);
  if (it == Records().end() || it->second->tip != tip) return false;
  view->tool = it->second->tool;
  view->options = it->second->options;
  view->container = it->second->container;
  return true;
}

// The close mark: a bold "x" at the right of the tip's first line, in the tip's text colour.
void DrawCloseMark(HWND tip, TipView& view) {
  RECT area{};
  GetClientRect(tip, &area);
  // With FALSE the message turns the window's rectangle into that of the text, leaving out the
  // margins.
  SendMessageA(tip, TTM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  // The low word is the bubble's width. With a width of 120 and a text margin of 6 the mark ends
  // at 114 at most, or at the text's right edge if that is smaller.
  const LRESULT bubble = SendMessageA(tip, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&view.tool));
  // The bubble's right edge mirrors its text margin on the left.
  const int right = std::min<int>(area.right, LOWORD(bubble) - area.left);
  gdi::TextStyle font;
  font.face = std::string(gdi::DefaultUIFontFace());
  font.height = kSystemFontSize;
  font.weight = FW_BOLD;
  const SIZE mark = gdi::MeasureText(font, u"x");
  const COLORREF colour = static_cast<COLORREF>(SendMessageA(tip, TTM_GETTIPTEXTCOLOR, 0, 0));
  // COLORREF holds blue in the high byte and red in the low one, so the two change places and full
  // opacity is added: 0x00112233 becomes 0xFF332211.
  const uint32_t argb = 0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
  HDC dc = GetDC(tip);
  if (dc == nullptr) return;
  SetBkMode(dc, TRANSPARENT);
  gdi::DrawTextAt(dc, font, u"x", right - mark.cx, area.top, argb);
  ReleaseDC(tip, dc);
}

LRESULT TooltipSubclassProc(HWND tip, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto old = reinterpret_cast<WNDPROC>(GetPropA(tip, kOldProcProperty));
  // The property is missing for messages that arrive before VYRCreateTip has stored it or after
  // WM_NCDESTROY has removed it.
  if (old == nullptr) return DefWindowProcA(tip, msg, wParam, lParam);
  TipView view;
  switch (msg) {
    case WM_MOUSEACTIVATE:
      return 4;  // MA_NOACTIVATEANDEAT: a tip never takes activation
    case WM_PAINT: {
      // The control paints first, since its own painting would cover the mark.
      const LRESULT painted = CallWindowProcA(old, tip, msg, wParam, lParam);
      if (ViewOf(tip, &view) && (view.options & kCloseMark)) DrawCloseMark(tip, view);
      return painted;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      if (!ViewOf(tip, &view)) break;
      if (view.options & kClickCloses) {
        POINT at{};
        GetCursorPos(&at);
        RECT r{};
        GetWindowRect(tip, &r);
        // Moves the tested point 5 pixels up and left: for a tip spanning x 100 to 200, a cursor
        // at 105 to 205 counts as inside.
        at.x -= 5;
        at.y -= 5;
        if (at.x >= r.left && at.x <= r.right && at.y >= r.top && at.y <= r.bottom)
          SendMessageA(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&view.tool));
        // The click ends here, inside or not: neither the control nor the page's handler gets it.
        return 1;
      }
      // Tips that don't close on a click tell the page instead, provided the container's window
      // still exists. The message then goes on to the control.
      if (view.container && IsWindow(view.container->window)) {
        const auto key = reinterpret_cast<uintptr_t>(GetPropA(tip, kRecordProperty));
        if (CVYRDispatchEx* handle =
                CreateTooltipHandleObject(reinterpret_cast<void*>(key), tip, view.options, view.container)) {
          // The page's handler gets the handle as its one argument; nobody waits for it.
          VARIANT argument;
          VariantFromDispatch(&argument, handle);
          handle->Release();
          VYRDeliverAPC(view.container->window, "VYROnToolTipClick", nullptr, nullptr, &argument, nullptr,
                        VYRDF_COALESCE);
        }
      }
      break;
    }
    // The last message a window gets, so the procedure and both properties are undone here. `old`
    // was read at the top and still serves the final call below.
    case WM_NCDESTROY:
      SetWindowLongPtrA(tip, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
      RemovePropA(tip, kOldProcProperty);
      RemovePropA(tip, kRecordProperty);
      break;
    default:
      break;
  }
  return CallWindowProcA(old, tip, msg, wParam, lParam);
}

}  // namespace

HRESULT VYRCCTipMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  // This range test lets the switch's default branch stand for VYRDestroyTip, the one id left.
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
      // A tracking tool appears only on TTM_TRACKACTIVATE and where TTM_TRACKPOSITION puts it, not
      // when the mouse rests on something.
      record->tool.uFlags = TTF_TRACK;
      record->tool.hwnd = HostWindow(container->window);
      record->tool.uId = reinterpret_cast<UINT_PTR>(record.get());
      record->tool.lpszText = record->text.data();
      SendMessageA(record->tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&record->tool));
      // Setting a maximum width also lets the control break text into several lines; the screen's
      // width is the starting limit.
      SendMessageA(record->tip, TTM_SETMAXTIPWIDTH, 0, GetSystemMetrics(SM_CXSCREEN));
      record->options = options;
      record->container = container;
      // Taken before the move below empties `record`; the object itself stays at this address, now
      // owned by the table.
      TipRecord* raw = record.get();
      {
        std::lock_guard<std::mutex> guard(gLock);
        Records()[reinterpret_cast<uintptr_t>(raw)] = std::move(record);
      }
      InstallReleaser();
      // The tip's own window answers clicks and draws the close mark.
      SetPropA(raw->tip, kRecordProperty, reinterpret_cast<HANDLE>(raw));
      // The inner call runs first: it installs the new procedure and returns the previous one,
      // which the property then keeps for forwarding.
      SetPropA(raw->tip, kOldProcProperty,
               reinterpret_cast<HANDLE>(SetWindowLongPtrA(raw->tip, GWLP_WNDPROC,
                                                          reinterpret_cast<LONG_PTR>(&TooltipSubclassProc))));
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
      // Each coordinate is judged by itself: x -1 with y 200 gives the cursor's x at height 200.
      if (x != -1) at.x = x;
      if (y != -1) at.y = y;
      int icon = 0;
      std::string title;
      ParseTitle(AnsiArgument(ArgumentAt(params, 1)), &icon, &title);
      if (count == 6) {
        const int width = VariantToInteger(Unwrapped(ArgumentAt(params, 5)));
        // A width below 1 leaves the limit as it was, so one set by an earlier call stays in
        // force.
        if (width >= 1) SendMessageA(record->tip, TTM_SETMAXTIPWIDTH, 0, width);
      }
      // Sent even for an empty title, which clears the title and icon of an earlier call.
      SendMessageA(record->tip, TTM_SETTITLEA, icon, reinterpret_cast<LPARAM>(title.c_str()));
      record->text = AnsiArgument(ArgumentAt(params, 2));
      // The assignment may have moved the string's buffer, so the pointer is renewed before the
      // control reads it.
      record->tool.lpszText = record->text.data();
      SendMessageA(record->tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&record->tool));
      SendMessageA(record->tip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
      // Activation comes last so that the tip appears with its final text, title and position.
      SendMessageA(record->tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&record->tool));
      return AnswerStatus(result, 0);
    }
    case VYRCC_HIDETIP: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      TipRecord* record = RecordOf(ArgumentAt(params, 0));
      if (!record) return AnswerStatus(result, 2);
      // Hiding keeps the window and the record, so VYRShowTip can bring the same tip back.
      SendMessageA(record->tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&record->tool));
      return AnswerStatus(result, 0);
    }
    default: {  // VYRDestroyTip
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      VYRHandleRef handle = VYRHandleFromVariant(Unwrapped(ArgumentAt(params, 0)));
      // Checked before destroying, so a handle of another kind is left alone and a tip already
      // gone answers [2].
      const bool tip = RecordOf(ArgumentAt(params, 0)) != nullptr;
      return AnswerStatus(result, tip && VYRHandleDestroy(true, handle) == 1 ? 0 : 2);
    }
  }
}
