// The window members: a container argument is the script object of a live container (an
// empty text or a missing argument names the script's own); the window is that container's
// top-level window. Numbers answer 0 or 2 (502 for a close the window denies), arrays [0, ...]
// or [2].
#include "ui/window/script/window_methods.h"

#include <map>
#include <mutex>

#include "core/macros.h"
#include "host/browser_utilities.h"
#include "host/container.h"
#include "platform/variant.h"
#include "script/arguments.h"
#include "script/script_container.h"
#include "ui/skin/script/container_skin.h"
#include "ui/window/container_window.h"
#include "ui/window/exclusive_windows.h"
#include "ui/window/followers.h"
#include "ui/window/script/script_arguments.h"
#include "ui/window/script/window_appearance_methods.h"
#include "ui/window/slide.h"
#include "ui/window/window_events.h"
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

using namespace script_args;

// Also the answer of the minimize, maximize, restore and full-screen members when the window has
// no valid record or skin.
constexpr int32_t kNotApplicable = 502;
constexpr LONG kExTopmost = 0x00000008;

// Guards the map below and the VARIANTs in it; both users, StoreReturnValue and
// CopyWindowReturnValue, hold it for their whole run.
std::mutex g_returnLock;
// Made on first use and not deleted, so no destructor takes the map away from a thread still
// running at process exit.
std::map<HWND, VARIANT>& ReturnValues() {
  static auto* values = new std::map<HWND, VARIANT>;
  return *values;
}

// Keeps a copy of the value a script gave when closing `top`, replacing an earlier one for the
// same window. The sweep comes first, so the map does not grow with every window ever closed.
void StoreReturnValue(HWND top, const VARIANT& value) {
  std::lock_guard<std::mutex> guard(g_returnLock);
  // Values of windows that have gone are dropped here (handles are never reused).
  for (auto it = ReturnValues().begin(); it != ReturnValues().end();) {
    if (IsWindow(it->first)) {
      ++it;
    } else {
      // Erasing the entry would not free a string or release an object held by the VARIANT, so it
      // is cleared first.
      VariantClear(&it->second);
      it = ReturnValues().erase(it);
    }
  }
  auto [it, added] = ReturnValues().try_emplace(top);
  // VariantClear and VariantCopy both free what the target holds, so a new entry has to be a valid
  // empty VARIANT before they see it.
  if (added) VariantInit(&it->second);
  VariantClear(&it->second);
  VariantCopy(&it->second, &value);
}

// Waits with the thread's messages flowing until the window is gone.
void WaitForWindowToGo(HWND top) {
  while (IsWindow(top)) {
    // Returns on a message or after 10 ms. The time limit matters when the window is destroyed
    // without a message reaching this thread: the loop still comes back to IsWindow.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    bool quit = false;
    while (PeekMessageExt(&msg, 0, 0, PM_REMOVE, &quit)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // A quit ends the wait even though the window may still exist, so callers cannot take a return
    // from here as proof that it has gone.
    if (quit) break;
  }
}

// An address without a scheme, drive or root is taken relative to the page at `host`.
// A page address as the calling page names it: a local path opens the application's page, a
// relative one is taken from the calling page's folder.
std::string AddressFromPage(HWND host, const std::string& address) {
  vyr::host::BrowserContainer* page = host ? vyr::host::BrowserContainer::FromWindow(host) : nullptr;
  return vyr::host::ApplicationPageAddress(address, page ? page->Browser().LocationURL() : std::string());
}

std::string TrimmedText(const VARIANT& v) {
  std::string t = Text(v);
  // For two spaces, "a b", a space and a line feed, `first` is 2 and the last kept character is at
  // 4, so 4 - 2 + 1 = 3 characters remain. Text that is all blanks has to return early, because
  // substr throws when started at npos.
  const size_t first = t.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return t.substr(first, t.find_last_not_of(" \t\r\n") - first + 1);
}


}  // namespace

// Copies under the lock, so a store on another thread cannot free the value halfway through. `out`
// must already be an initialised VARIANT, as VariantCopy clears it first; it stays untouched when
// the window has no value. The entry is not removed: it can be read again, also after the window
// has gone, until the next StoreReturnValue sweeps it out.
bool CopyWindowReturnValue(HWND window, VARIANT* out) {
  std::lock_guard<std::mutex> guard(g_returnLock);
  auto it = ReturnValues().find(window);
  if (it == ReturnValues().end() || out == nullptr) return false;
  return SUCCEEDED(VariantCopy(out, &it->second));
}

// Works in two passes over the DISPID. The first switch gives each member its range of argument
// counts and turns unknown ones away; the second does the work and may then read arguments up to
// `low` without checking. Members that are properties or report errors differently are answered
// between the two. A new member needs an entry in both switches. Failures to find a window are
// answers (2 or [2]) with S_OK, while wrong flags or counts are HRESULT errors.
HRESULT VYRCCWindowsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // A null object, or one whose lifecycle is not zero, gets S_OK with `result` left as it was.
  if (!object || object->lifecycle) return S_OK;
  // Handed on before the count switch, which does not know these DISPIDs and would turn them away;
  // they check their own flags and counts.
  if (IsWindowAppearanceMember(dispid)) return VYRCCWindowAppearanceInvoke(object, dispid, flags, params, result);
  const UINT n = Count(params);
  UINT low = 0, high = 0;
  switch (dispid) {
    case kDispidGetWindowState: case kDispidGetWindowRect: case kDispidSetWindowFocus: case kDispidGetWindow:
      low = 0, high = 1; break;
    case kDispidValidateWindow: low = high = 1; break;
    case kDispidWaitWindowToClose: low = 0, high = 2; break;
    case kDispidEnumTopLevelWindows: low = high = 0; break;
    case kDispidNewWindow: low = high = 13; break;
    case kDispidGetTopWindow: case kDispidGetParentWindow: case kDispidGetBaseWindow: case kDispidGetWindowOpenerType:
      low = 0, high = 1; break;
    case kDispidGetMainWindow: case kDispidEnumExclusiveWindows: case kDispidGetFocus: low = high = 0; break;
    case kDispidSetWindowTitleBarText: low = 1, high = 2; break;
    case kDispidSlideWindow: low = high = 7; break;
    case kDispidShowWindowAsSlideRL: case kDispidShowWindowAsSlideBT: low = high = 3; break;
    case kDispidMinimizeWindow: case kDispidMaximizeWindow: case kDispidRestoreWindow: case kDispidFullScreenWindow:
      low = 0, high = 2; break;
    case kDispidSetWindowAttributes: low = high = 3; break;
    case kDispidGetWindowAttributes: low = high = 1; break;
    case kDispidSetWindowPlacement: low = high = 7; break;
    case kDispidSetWindowParent: case kDispidWindowSimulateModal: low = high = 2; break;
    case kDispidEnableWindow: case kDispidSetWindowAlwaysOnTop: low = 1, high = 2; break;
    case kDispidShowWindow: low = 1, high = 4; break;
    case kDispidCloseWindow: case kDispidSetWindowSize: low = high = 3; break;
    case kDispidSetWindowPos: low = 5, high = 6; break;
    case kDispidSetWindowForeground: low = 0, high = 1; break;
    case kDispidGetWindowDrovaClass: low = high = 1; break;
    // Needs no range: it is answered as a property before the count check is reached.
    case kDispidStateSet: break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  if (dispid == kDispidStateSet) {
    // A property of the caller's own window's skin: its state set's name, or the name that
    // selects another one.
    HWND w = WindowOf(object, nullptr, 0);
    // Without a window, a valid record or a state set, the read still succeeds and leaves `result`
    // as the caller passed it.
    if (flags & DISPATCH_PROPERTYGET) {
      std::string name;
      if (w && IsBaseWindowHandleValid(GetTopBaseWindow(w)) && SKINContainerStateSet(w, &name) && result) {
        VariantFromString(result, name.c_str());
      }
      return S_OK;
    }
    if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_MEMBERNOTFOUND;
    // The value of a put is its one named argument, which the positional count leaves out.
    if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
    const VARIANT& name = vyr::script::Unwrapped(params->rgvarg[0]);
    // A put on a window without a valid record is dropped, and the script sees success.
    if (w && IsBaseWindowHandleValid(GetTopBaseWindow(w))) SKINContainerSetStateSet(w, Text(name));
    return S_OK;
  }
  // Answered apart from the other methods because its results differ: wrong flags give a type
  // mismatch, and a window without a class object gives null instead of a number or list.
  if (dispid == kDispidGetWindowDrovaClass) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
    if (!CountIn(n, low, high)) return DISP_E_BADPARAMCOUNT;
    if (result) {
      VariantClear(result);
      result->vt = VT_NULL;
    }
    HWND w = WindowOf(object, params, 0);
    // The reference that comes back belongs to this call. It passes to the caller through
    // `result`, or is released below when the caller wants no result.
    CVYRDispatchEx* drova = w && IsBaseWindowHandleValid(GetTopBaseWindow(w)) ? SKINContainerDrovaClass(w) : nullptr;
    if (drova != nullptr && result) {
      result->vt = VT_DISPATCH;
      result->pdispVal = drova;
    } else if (drova != nullptr) {
      drova->Release();
    }
    return S_OK;
  }
  if (dispid == kDispidGetFocus) {
    // A property: the container of the focused window or the nearest of its parents.
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    VYRContainerRef focused;
    // The focus is usually on a child control, so the walk goes up through the parents and stops
    // at the first one with a container. With no focused window on this thread the loop does not
    // run and the answer is [2].
    for (HWND w = GetFocus(); w != nullptr && !focused; w = GetParentNoDesktop(w)) focused = VYRScriptContainerFromWindow(w);
    return ContainerResult(result, focused);
  }
  // From here on the members are methods. Flags are checked before the count, so a property read
  // of one of them is reported as an unknown member whatever its arguments.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!CountIn(n, low, high)) return DISP_E_BADPARAMCOUNT;

  switch (dispid) {
    case kDispidGetWindowRect: {
      HWND w = WindowOf(object, params, 0);
      RECT r{};
      if (!w || !GetWindowRect(w, &r)) return List(result, {2});
      // These are edges in screen coordinates, not a size: a window at 100,50 that is 300 wide and
      // 200 high gives [0, 100, 50, 400, 250].
      return List(result, {0, r.left, r.top, r.right, r.bottom});
    }
    case kDispidGetWindowState: {
      HWND w = WindowOf(object, params, 0);
      if (!w) return List(result, {2});
      // The bits add up: a maximized window (0x1) that is foreground (0x40), active (0x80),
      // visible (0x200) and enabled (0x400) gives 0x6C1, or 1729. GetActiveWindow and GetFocus
      // look at the calling thread's input state, and the focus bit is set for the top-level
      // window itself, not for a focused child.
      int32_t bits = 0;
      if (IsZoomed(w)) bits |= 0x1;
      if (IsIconic(w)) bits |= 0x2;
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
      // "Keep in work area" is a boolean to script; a number counts when not 0.
      bool keep = false;
      if (n == 6) {
        const VARIANT& keepArg = Arg(params, 5);
        keep = keepArg.vt == VT_BOOL ? keepArg.boolVal != 0 : VariantToInteger(keepArg) != 0;
      }
      UINT how = SWP_NOZORDER;
      // The size is kept when both numbers are negative. A single negative one does not set the
      // flag and goes on to the placing function as it is.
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
      // Each negative number keeps that side as it is: -1 and 300 on a 640 by 480 window give 640
      // by 300. This is why the current rectangle is read first.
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
      // With four arguments `first` is 1, so the container is argument 2 and the options are
      // argument 3; with three they are 1 and 2. With one argument the index lies past the end,
      // and WindowOf takes the script's own container.
      HWND w = WindowOf(object, params, first + 1);
      if (!w) return Number(result, 2);
      const std::string options = n >= first + 3 ? Text(Arg(params, first + 2)) : std::string();
      if (show) {
        // `activate` has a say in the plain show below, not in this centred one.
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
      // EnableWindow returns the earlier state, not success, so its return value does not go into
      // the answer.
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
    case kDispidSetWindowForeground: {
      HWND w = WindowOf(object, params, 0);
      if (!w) return Number(result, 2);
      // The system may refuse to change the foreground window; the answer is 0 either way.
      SetForegroundWindow(w);
      return Number(result, 0);
    }
    case kDispidSetWindowFocus: {
      HWND w = WindowOf(object, params, 0);
      if (!w) return Number(result, 2);
      if (GetFocus() != w) SetFocus(w);
      return Number(result, 0);
    }
    case kDispidCloseWindow: {
      if (!ContainerHostOf(object, params, 0)) return Number(result, 2);
      HWND w = WindowOf(object, params, 0);
      BaseWindowHandle record = w ? GetTopBaseWindow(w) : BaseWindowHandle();
      if (!IsBaseWindowHandleValid(record)) return Number(result, 2);
      // Stored before the message is posted, so the value is in place when the window closes. It
      // is stored even if the close is then denied with 502.
      StoreReturnValue(w, Arg(params, 1));
      // Bit 0 of the third argument forces the close: 1 and 3 do, 2 does not. Forcing clears
      // WF_DENYCLOSE on the record itself, so the check after it passes and later closes are not
      // denied by that flag either.
      const bool forced = (VariantToInteger(Arg(params, 2)) & 1) != 0;
      if (forced) record->windowFlags &= ~WF_DENYCLOSE;
      if (record->windowFlags & WF_DENYCLOSE) return Number(result, kNotApplicable);
      if (forced) record->stateB |= WSB_EXIT_CLOSING;
      // Posted, not sent: the call returns to the script before the window handles the message,
      // which matters when a page closes its own window. An answer of 0 means that the close was
      // requested.
      PostMessageA(w, CloseWindowMessage(), 0, 0);
      return Number(result, 0);
    }
    case kDispidValidateWindow:
      // An empty argument would resolve to the script's own container, but it names nothing to
      // validate, so it answers 2.
      return Number(result, ContainerHostOf(object, params, 0) != nullptr && !NamesOwnContainer(Arg(params, 0)) ? 0 : 2);
    case kDispidGetWindow:
    case kDispidGetTopWindow:
    case kDispidGetBaseWindow: {
      // The container shown by the container's top-level window.
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      // The way goes up to the top-level window and down again to its browser host, so a container
      // deeper in the window gets the window's main container, not itself.
      return ContainerResult(result, w ? MainContainerOf(w) : nullptr);
    }
    case kDispidGetParentWindow: {
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      BaseWindowHandle record = w ? GetTopBaseWindow(w) : BaseWindowHandle();
      // The opener can be gone while this window lives on, so its handle is tested before use.
      if (!IsBaseWindowHandleValid(record) || !IsWindow(record->opener)) return List(result, {2});
      return ContainerResult(result, MainContainerOf(GetTopLevelAncestor(record->opener)));
    }
    case kDispidGetMainWindow: {
      // The first valid record with the main-window flag decides. If that window has no container
      // the answer is [2], and the search does not go on.
      for (const BaseWindowHandle& record : WindowRecordsSnapshot()) {
        if (IsBaseWindowHandleValid(record) && (record->creationFlags & WB_MAINWINDOW)) {
          return ContainerResult(result, MainContainerOf(record->window));
        }
      }
      return List(result, {2});
    }
    case kDispidGetWindowOpenerType: {
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      if (!w) return List(result, {2});
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      // The property's presence is what counts; its value is not looked at.
      JSArrayAddString(&list, GetPropA(w, "WEBB_INTERNALOPENER") ? "DHTML" : "VYR");
      if (result) JSArrayToVariant(&list, result);
      return S_OK;
    }
    case kDispidEnumExclusiveWindows: {
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      // These are numeric window ids, not container objects as in the list of top-level windows.
      // With no exclusive windows the answer is [0].
      for (HWND w : ExclusiveWindowHandles()) JSArrayAddInt(&list, static_cast<int32_t>(HandleToId(w)));
      if (result) JSArrayToVariant(&list, result);
      return S_OK;
    }
    case kDispidSetWindowTitleBarText: {
      HWND w = WindowOf(object, params, 1);
      if (!w) return Number(result, 2);
      const std::string title = ExpandMacros(Text(Arg(params, 0)), 2);
      SetWindowTitleText(title.c_str(), w);
      return Number(result, 0);
    }
    case kDispidEnumTopLevelWindows: {
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      for (const BaseWindowHandle& record : WindowRecordsSnapshot()) {
        if (!IsBaseWindowHandleValid(record)) continue;
        // Windows without a browser host or container are left out, so the list can be shorter
        // than the set of records.
        if (VYRContainerRef main = MainContainerOf(record->window)) JSArrayAddIBC(&list, main);
      }
      if (result) JSArrayToVariant(&list, result);
      return S_OK;
    }
    case kDispidWaitWindowToClose: {
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      BaseWindowHandle record = w ? GetTopBaseWindow(w) : BaseWindowHandle();
      if (!IsBaseWindowHandleValid(record)) return List(result, {2});
      VARIANT received;
      VariantInit(&received);
      // The waiter is registered with the address of a local variable. Each path from here must
      // therefore reach RemoveCloseWaiter before returning, also when a quit message ended the
      // wait early. If no value was delivered, the second element of the answer is an empty
      // VARIANT.
      AddCloseWaiter(record, &received);
      WaitForWindowToGo(w);
      RemoveCloseWaiter(record, &received);
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      JSArrayAddVariant(&list, &received);
      VariantClear(&received);
      if (result) JSArrayToVariant(&list, result);
      return S_OK;
    }
    case kDispidMinimizeWindow:
    case kDispidMaximizeWindow:
    case kDispidRestoreWindow:
    case kDispidFullScreenWindow: {
      if (!ContainerHostOf(object, params, 0)) return Number(result, 2);
      HWND w = WindowOf(object, params, 0);
      BaseWindowHandle record = w ? GetTopBaseWindow(w) : BaseWindowHandle();
      if (!IsBaseWindowHandleValid(record) || !record->skin.IsValid()) return Number(result, kNotApplicable);
      // Events are on when the second argument is left out.
      const bool events = n < 2 || RawBool(Arg(params, 1));
      if (dispid == kDispidMinimizeWindow) FireMinimizeWindowEvents(w, events);
      else if (dispid != kDispidFullScreenWindow) FireRestoreMaximizeWindowEvents(w, events);
      return Number(result, 0);
    }
    case kDispidSlideWindow: {
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      BaseWindowHandle record = w ? GetTopBaseWindow(w) : BaseWindowHandle();
      if (!IsBaseWindowHandleValid(record)) return Number(result, 2);
      const RECT to{VariantToInteger(Arg(params, 1)), VariantToInteger(Arg(params, 2)), VariantToInteger(Arg(params, 3)),
                    VariantToInteger(Arg(params, 4))};
      // The user's input waits while the window slides.
      SetWindowModalState(w, 0x9, record);
      ShowSlideWindow(w, to, record->zOrderAnchor, static_cast<DWORD>(VariantToInteger(Arg(params, 5))),
                      static_cast<UINT>(VariantToInteger(Arg(params, 6))));
      // Second half of the pair around the slide. A return added between the two calls would skip
      // it and leave the window in the state set before the slide.
      SetWindowModalState(w, 0xA, record);
      return Number(result, 0);
    }
    case kDispidShowWindowAsSlideRL:
    case kDispidShowWindowAsSlideBT: {
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      if (!w) return Number(result, 2);
      const bool show = RawBool(Arg(params, 1));
      const UINT slide = static_cast<UINT>(VariantToInteger(Arg(params, 2)));
      if (dispid == kDispidShowWindowAsSlideRL) show ? SlideWindowInFromRight(w, slide) : SlideWindowOutRight(w, slide);
      else show ? SlideWindowInFromBottom(w, slide) : SlideWindowOutDown(w, slide);
      return Number(result, 0);
    }
    case kDispidGetWindowAttributes: {
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      BaseWindowHandle record = w ? GetTopBaseWindow(w) : BaseWindowHandle();
      if (!IsBaseWindowHandleValid(record)) return List(result, {2});
      // This is the whole stateB word; what SetWindowAttributes changes in windowFlags does not
      // show in it.
      return List(result, {0, static_cast<int32_t>(record->stateB)});
    }
    case kDispidSetWindowAttributes: {
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      BaseWindowHandle record = w ? GetTopBaseWindow(w) : BaseWindowHandle();
      if (!IsBaseWindowHandleValid(record)) return Number(result, 2);
      const int attribute = VariantToInteger(Arg(params, 1));
      const bool set = RawBool(Arg(params, 2));
      auto bit = [set](uint32_t* word, uint32_t mask) { *word = set ? (*word | mask) : (*word & ~mask); };
      // stateB is atomic, so its bits are changed with single atomic operations that keep bits set
      // by another thread at the same moment; a separate read and write, as in `bit`, could lose
      // them.
      auto state = [set](std::atomic<uint32_t>* word, uint32_t mask) {
        if (set) *word |= mask;
        else *word &= ~mask;
      };
      // One attribute per call: the number is compared whole, not as a mask, so 0x6 answers 2 and
      // does not set both 0x2 and 0x4.
      switch (attribute) {
        case 0x1: AdjustCloseDisabled(set ? 1 : 0, record); break;
        case 0x2: bit(&record->windowFlags, WF_MINIMIZE); break;
        case 0x4: bit(&record->windowFlags, WF_MAXIMIZE); break;
        case 0x8: {
          // The record's flag and the window's extended style are changed together so that they
          // agree.
          bit(&record->windowFlags, WF_APPWINDOW);
          const LONG ex = GetWindowLongA(w, GWL_EXSTYLE);
          SetWindowLongA(w, GWL_EXSTYLE, set ? (ex | 0x00040000) : (ex & ~0x00040000));
          break;
        }
        case 0x10: bit(&record->windowFlags, 0x10000); break;
        case 0x20: state(&record->stateB, WSB_REFUSE_CLOSE); AdjustCloseDisabled(set ? 1 : 0, record); break;
        case 0x40: state(&record->stateB, WSB_EXIT_CLOSING); break;
        case 0x400: state(&record->stateB, WSB_DONTMOVE); bit(&record->windowFlags, WF_DONTMOVE); break;
        default: return Number(result, 2);
      }
      return Number(result, 0);
    }
    case kDispidSetWindowPlacement: {
      // (container, anchor, z-order leader, visibility leader, movement leader, lock leader, remove)
      HWND host = ContainerHostOf(object, params, 0);
      HWND w = host ? GetTopLevelAncestor(host) : nullptr;
      BaseWindowHandle record = w ? GetTopBaseWindow(w) : BaseWindowHandle();
      if (!IsBaseWindowHandleValid(record)) return Number(result, 2);
      // 0 adds the follower and 1 removes it. With another number the four lists stay as they are,
      // but a named anchor is still cleared below.
      const int remove = VariantToInteger(Arg(params, 6));
      const FollowerList lists[] = {FollowerList::kZOrder, FollowerList::kVisibility, FollowerList::kMove,
                                    FollowerList::kLock};
      // Arguments 2 to 5 match the lists in order, so argument 4 (i = 2) is the movement leader.
      // An empty argument, or one naming no live container, leaves its list alone. The follower is
      // entered by its host window, the leader by the record of its top-level window.
      for (UINT i = 0; i < 4; ++i) {
        const VARIANT& leaderArg = Arg(params, 2 + i);
        HWND leaderHost = NamesOwnContainer(leaderArg) ? nullptr : ContainerWindowFromObject(leaderArg);
        BaseWindowHandle leader = leaderHost ? GetTopBaseWindow(leaderHost) : BaseWindowHandle();
        if (!IsBaseWindowHandleValid(leader) || (remove != 0 && remove != 1)) continue;
        SetFollower(leader, lists[i], host, remove == 1);
      }
      const VARIANT& anchorArg = Arg(params, 1);
      if (HWND anchor = NamesOwnContainer(anchorArg) ? nullptr : ContainerWindowFromObject(anchorArg)) {
        // Reached when argument 1 names a live container; otherwise the present anchor stays.
        record->zOrderAnchor = remove == 0 ? GetTopLevelAncestor(anchor) : nullptr;
      }
      // Runs after the lists and the anchor are final, so that stacking and visibility are brought
      // in line with the new relations once.
      SyncFollowerWindows(nullptr, kFollowRestack | kFollowVisibility, record);
      return Number(result, 0);
    }
    case kDispidSetWindowParent: {
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      if (!w) return Number(result, 2);
      const VARIANT& ownerArg = Arg(params, 1);
      // An empty argument does not mean the script's own container here: it leaves the owner null,
      // which detaches the window from its owner. A named container that is gone is a failure
      // instead.
      HWND owner = nullptr;
      if (!NamesOwnContainer(ownerArg)) {
        HWND ownerHost = ContainerWindowFromObject(ownerArg);
        if (!ownerHost) return Number(result, 2);
        owner = GetTopLevelAncestor(ownerHost);
      }
      // A window never becomes its own owner.
      if (owner == w) return Number(result, 2);
      // For a top-level window this index sets the owner, not a parent; the window does not become
      // a child.
      SetWindowLongPtrA(w, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
      return Number(result, SetWindowPosExt(SWP_NOMOVE | SWP_NOSIZE, w, HWND_TOP, 0, 0, 0, 0) ? 0 : 2);
    }
    case kDispidWindowSimulateModal: {
      HWND w = ContainerHostOf(object, params, 0) ? WindowOf(object, params, 0) : nullptr;
      BaseWindowHandle record = w ? GetTopBaseWindow(w) : BaseWindowHandle();
      if (!IsBaseWindowHandleValid(record)) return Number(result, 2);
      SetWindowModalState(w, static_cast<UINT>(VariantToInteger(Arg(params, 1))), record);
      return Number(result, 0);
    }
    case kDispidNewWindow: {
      // (parent, url, title, left, top, width, height, unused, argument, container name,
      //  window name, flags, friend words)
      HWND parentHost = NamesOwnContainer(Arg(params, 0)) ? nullptr : ContainerWindowFromObject(Arg(params, 0));
      VYRIBCCreateParams create;
      create.containerText = AddressFromPage(object->owner, TrimmedText(Arg(params, 1)));
      create.title = ExpandMacros(TrimmedText(Arg(params, 2)), 2);
      // By the argument list above, the right and bottom fields carry width and height, not edges:
      // 10, 20, 300, 200 stands for a window 300 wide, not 290.
      create.placement = RECT{VariantToInteger(Arg(params, 3)), VariantToInteger(Arg(params, 4)),
                              VariantToInteger(Arg(params, 5)), VariantToInteger(Arg(params, 6))};
      create.hasPlacement = true;
      create.windowName = ExpandMacros(TrimmedText(Arg(params, 9)), 2);
      create.skinClass = Text(Arg(params, 10));
      // The two added flags are set whatever number the script passes, so it cannot switch them
      // off.
      create.flags = static_cast<DWORD>(VariantToInteger(Arg(params, 11))) | WB_ALLOWSVYR | WB_SIZERELATIVETOCONTAINER;
      create.argument = VYRMakeWindowArgument(Arg(params, 8));
      const std::string friends = Text(Arg(params, 12));
      create.friendFlags = friends.empty() ? 0 : ParseWindowFriendFlags(friends.c_str());
      // The opener is the calling container, even when argument 0 names a different parent.
      create.openerHost = object->owner;
      create.parentHost = parentHost;
      HWND made = nullptr;
      const int code = CreateContainerWindow(create, &made);
      BaseWindowHandle record = made ? GetTopBaseWindow(made) : BaseWindowHandle();
      // A modal window holds its opener until it goes.
      if (IsBaseWindowHandleValid(record) && code != kErrorAlreadyExists && (record->windowFlags & WF_MODAL) &&
          IsWindow(record->opener)) {
        // A window that already existed is left out by the test above, so that finding it again
        // does not put its opener into the modal state a second time.
        SetWindowModalState(made, 0x5, GetTopBaseWindow(record->opener));
      }
      VYRContainerRef main = IsBaseWindowHandleValid(record) ? MainContainerOf(made) : nullptr;
      // Without a main container the script gets [2], and `code` is not passed on.
      if (!main) return List(result, {2});
      VYRJSArray list;
      // The creation code itself, not a fixed 0: if the window already existed, the script can get
      // kErrorAlreadyExists together with that window's container.
      JSArrayAddInt(&list, code);
      JSArrayAddIBC(&list, main);
      if (result) JSArrayToVariant(&list, result);
      return S_OK;
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace vyr::ui
