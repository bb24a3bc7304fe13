// The "VYRCC" input and screen methods (see input_methods.h).
#include "services/methods/input_methods.h"

#include <mutex>
#include <string>

#include "core/runtime/variants.h"
#include "core/waits.h"
#include "host/page_preparation.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "script/arguments.h"
#include "script/deliver.h"
#include "script/values.h"
#include "services/container_object.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// One HTML measurement at a time in the process. A caller on another thread waits with its
// messages flowing (the holder may be waiting on a call to it); the holder's own thread may
// measure again from inside the measuring function.
std::recursive_mutex gMeasureLock;

// Guards gHooks, which is replaced as a whole while script calls may be reading it.
std::mutex gHooksLock;
VYRCCImageHooks gHooks;

// Hands out a copy, so a slow hook runs without the lock, and the pointer a caller tests is the
// one it then calls, even if the hooks are replaced in between.
VYRCCImageHooks Hooks() {
  std::lock_guard<std::mutex> guard(gHooksLock);
  return gHooks;
}

// Answers a list of integers whose first number is the status. Without a result variant there is
// nothing to fill, and that is no error.
HRESULT AnswerList(VARIANT* result, std::initializer_list<int32_t> numbers) {
  if (!result) return S_OK;
  VYRJSArray list;
  for (int32_t n : numbers) JSArrayAddInt(&list, n);
  JSArrayToVariant(&list, result);
  return S_OK;
}

// These keys share their virtual codes with the numeric keypad, and the extended flag tells the
// two apart. The range runs from Page Up through End, Home and the arrows to Down.
bool IsExtendedKey(int key) { return (key >= VK_PRIOR && key <= VK_DOWN) || key == VK_INSERT || key == VK_DELETE; }

// "width,height" (blanks allowed) as two integers; false without a comma or numbers.
bool ParseExtent(const std::string& text, int32_t* width, int32_t* height) {
  // "120, 18" gives 120 and 18: stoi skips leading blanks and stops at the first character that is
  // no digit. It throws on text without a number or out of range, which the catch turns into
  // false; the width may have been written by then.
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  try {
    *width = std::stoi(text.substr(0, comma));
    *height = std::stoi(text.substr(comma + 1));
  } catch (...) {
    return false;
  }
  return true;
}

// Calls the page's measuring function with html, face and width, and reads its "w,h" text. The
// lock is held until the answer is parsed, so a nested call on this thread must be able to take it
// again.
HRESULT MeasureHTML(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  std::string face = AnsiArgument(ArgumentAt(params, 1));
  if (face.empty()) face = vyr::host::kSystemFontFace;
  while (!gMeasureLock.try_lock()) {
    // A mutex cannot be waited for together with messages, so the loop tries the lock, sleeps
    // until input arrives or 10 ms pass, and dispatches what came in.
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
    DrainPendingMessages(nullptr);
  }
  // try_lock already took the mutex, so the guard only adopts it. Locking again would add a second
  // level that one unlock does not undo, and other threads would stay shut out.
  std::lock_guard<std::recursive_mutex> hold(gMeasureLock, std::adopt_lock);
  VYRJSArray args;
  JSArrayAddVariant(&args, &Unwrapped(ArgumentAt(params, 0)));
  JSArrayAddString(&args, face.c_str());
  JSArrayAddInt(&args, VariantToInteger(Unwrapped(ArgumentAt(params, 2))));
  VARIANT answer;
  VariantInit(&answer);
  VYRFireScriptEvent(object->owner, kMeasureHTMLFunction, &args, &answer, VYRDF_EXPAND_ARRAY | VYRDF_NO_CALLER);
  char* text = VariantToString(answer);
  int32_t width = 0, height = 0;
  // The text may be null, so it is tested before parsing. The sizes count only when both numbers
  // were read.
  const bool measured = text && ParseExtent(text, &width, &height);
  MemFree(text);
  VariantClear(&answer);
  return measured ? AnswerList(result, {0, width, height}) : AnswerList(result, {2});
}

}  // namespace

void VYRCCSetImageHooks(const VYRCCImageHooks& hooks) {
  std::lock_guard<std::mutex> guard(gHooksLock);
  gHooks = hooks;
}

VYRCCImageHooks VYRCCGetImageHooks() { return Hooks(); }

// Dispatches one method call by its id. A missing object, or one whose lifecycle is not 0, returns
// S_OK and leaves the result untouched; a wrong argument count is an HRESULT error, while failures
// of the work itself are answered as status numbers.
HRESULT VYRCCInputMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_GETCURSORPOS: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      POINT point{};
      GetCursorPos(&point);
      // Anything other than a container leaves the point in screen coordinates.
      if (VYRContainerRef container = VYRIBCContainerFromVariant(Unwrapped(ArgumentAt(params, 0)))) {
        ScreenToClient(container->window, &point);
      }
      return AnswerList(result, {0, point.x, point.y});
    }
    case VYRCC_GETBUTTONSSTATE: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      // GetAsyncKeyState reports the physical buttons and knows nothing of the swap setting. With
      // swapped buttons the right one is therefore asked for the primary state. Bit 0x8000 means
      // down at this moment.
      const bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
      const bool primary = (GetAsyncKeyState(swapped ? VK_RBUTTON : VK_LBUTTON) & 0x8000) != 0;
      const bool secondary = (GetAsyncKeyState(swapped ? VK_LBUTTON : VK_RBUTTON) & 0x8000) != 0;
      if (!result) return S_OK;
      // Built by hand because AnswerList holds integers only and these two entries are booleans.
      VYRJSArray list;
      JSArrayAddInt(&list, 0);
      JSArrayInsertBool(&list, primary, kJSArrayAppend);
      JSArrayInsertBool(&list, secondary, kJSArrayAppend);
      JSArrayToVariant(&list, result);
      return S_OK;
    }
    case VYRCC_SIMULATEKEYBOARDEVENT: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      // keybd_event takes the key as one byte, so only the low eight bits count: 0x125 acts as
      // 0x25.
      const int key = VariantToInteger(Unwrapped(ArgumentAt(params, 0))) & 0xFF;
      // The raw 16 bits of the second value decide: any of them set releases the key.
      const bool up = (VariantToInteger(Unwrapped(ArgumentAt(params, 1))) & 0xFFFF) != 0;
      DWORD keyFlags = IsExtendedKey(key) ? KEYEVENTF_EXTENDEDKEY : 0;
      if (up) keyFlags |= KEYEVENTF_KEYUP;
      keybd_event(static_cast<BYTE>(key), static_cast<BYTE>(MapVirtualKeyA(key, MAPVK_VK_TO_VSC)), keyFlags, 0);
      return VariantSetLong(result, 0);
    }
    case VYRCC_GETKEYSTATE:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      // The cast to 16 bits keeps the sign: a key that is down sets the top bit, so 0x8000 is
      // answered as -32768, and script can test for a negative number.
      return VariantSetLong(result, static_cast<int16_t>(GetAsyncKeyState(VariantToInteger(Unwrapped(ArgumentAt(params, 0))))));
    case VYRCC_GETLASTINPUTTICKCOUNT:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return AnswerList(result, {503});
    case VYRCC_GETSYSTEMSCROLLINFO:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return AnswerList(result, {0, kScrollBarSize, kScrollBarSize, kScrollBarSize, kScrollBarSize});
    case VYRCC_GETSCREENINFO: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      // The virtual screen, then the primary monitor and its work area.
      MONITORINFO primary{};
      // GetMonitorInfoA needs the structure's size filled in beforehand and fails without it.
      primary.cbSize = sizeof primary;
      if (!GetMonitorInfoA(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &primary)) return AnswerList(result, {2});
      const RECT& m = primary.rcMonitor;
      const RECT& w = primary.rcWork;
      // Monitor and work area go out as left, top, width and height: edges 1920 and 3840 become
      // left 1920, width 1920. The virtual screen's left and top are negative when a monitor lies
      // left of or above the primary one.
      return AnswerList(result, {0, GetSystemMetrics(SM_CMONITORS), GetSystemMetrics(SM_XVIRTUALSCREEN),
                                 GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN),
                                 GetSystemMetrics(SM_CYVIRTUALSCREEN), m.left, m.top, m.right - m.left,
                                 m.bottom - m.top, w.left, w.top, w.right - w.left, w.bottom - w.top});
    }
    case VYRCC_CALCULATEHTMLTEXTEXTENTS:
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      return MeasureHTML(object, params, result);
    case VYRCC_CALCULATETEXTEXTENTS: {
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      const VYRCCImageHooks hooks = Hooks();
      VYRContainerRef container = VYRScriptContainerFromWindow(object->owner);
      int width = 0, height = 0;
      // The renderer's measure-only bits always go with the script's flags.
      const uint32_t textFlags = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 2)))) | 3;
      // The order matters: the container and the hook are tested before either is used. A window
      // without a container, a missing hook and a failed measurement all answer [2].
      if (!container || !hooks.measureText ||
          !hooks.measureText(container->window, AnsiArgument(ArgumentAt(params, 0)),
                             AnsiArgument(ArgumentAt(params, 1)), textFlags, &width, &height)) {
        return AnswerList(result, {2});
      }
      return AnswerList(result, {0, width, height});
    }
    case VYRCC_RESIZEIMAGE: {
      if (count != 5) return DISP_E_BADPARAMCOUNT;
      const std::string source = vyr::script::VariantToExpandedPath(ArgumentAt(params, 0), true);
      const std::string destination = vyr::script::VariantToExpandedPath(ArgumentAt(params, 1), true);
      const VYRCCImageHooks hooks = Hooks();
      const int width = VariantToInteger(Unwrapped(ArgumentAt(params, 2)));
      const int height = VariantToInteger(Unwrapped(ArgumentAt(params, 3)));
      const bool keep = VariantToInteger(Unwrapped(ArgumentAt(params, 4))) != 0;
      // The height is needed only when the aspect is not kept: 800 by 0 goes to the hook with keep
      // set and answers 2 without it. The hook is tested last, just before its call.
      const bool saved = !source.empty() && !destination.empty() && width > 0 && (keep || height > 0) &&
                         hooks.resizeImage && hooks.resizeImage(source, destination, width, height, keep);
      return VariantSetLong(result, saved ? 0 : 2);
    }
    case VYRCC_TAKESCREENSHOT: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string path = vyr::script::VariantToExpandedPath(ArgumentAt(params, 0), true);
      const VYRCCImageHooks hooks = Hooks();
      // Tested before the path, so without a hook even an empty path answers 303.
      if (!hooks.takeScreenshot) return AnswerList(result, {303});
      if (path.empty()) return AnswerList(result, {2});
      const int code = hooks.takeScreenshot(path);
      // Script sees only 0, 2 and 303; a code such as 5 from the hook becomes 2.
      return AnswerList(result, {code == 0 || code == 303 ? code : 2});
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
