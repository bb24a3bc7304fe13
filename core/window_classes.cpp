// Registration of the container window classes and the common default processing. Each class
// is registered with a forwarding procedure, so that the window layer can install the real
// procedure later without re-registering the class.
#include "core/window_classes.h"

#include <atomic>
#include <cstring>

#include "core/globals.h"
#include "core/timers.h"
#include "platform/error.h"

namespace {

// Name, procedure and forwarder tables share one index per container class. A message enters the
// forwarder of its window's class, which looks up the installed procedure at that moment and
// otherwise uses VYRCCCommonWindowProc. The main window class stays outside the tables and takes
// its procedure directly.
constexpr int kClassCount = 4;
const char* const kClassNames[kClassCount] = {kVYRCCCtrlWindowClass, kVYRCCWindowClass,
                                              kVYRCCMenuWindowClass, kVYRCCMessageBoxWindowClass};
std::atomic<WNDPROC> g_classProcs[kClassCount];

// A window procedure is not told its table index, so each slot gets its own instantiation with the
// index built in.
template <int I>
LRESULT Forward(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // One load serves both the test and the call, so a concurrent change cannot slip a null in
  // between.
  WNDPROC proc = g_classProcs[I].load();
  return proc != nullptr ? proc(hwnd, msg, wParam, lParam)
                         : VYRCCCommonWindowProc(hwnd, msg, wParam, lParam);
}
const WNDPROC kForwarders[kClassCount] = {Forward<0>, Forward<1>, Forward<2>, Forward<3>};

bool RegisterOne(const char* name, WNDPROC proc) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_PARENTDC;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  if (RegisterClassExA(&wc) != 0) return true;
  // Slot 0 can be registered by VYRCCRegisterControlClass and again by
  // VYRCCRegisterContainerClasses; the second attempt still succeeds.
  return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

LRESULT VYRCCCommonWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // DestroyWindow works only on the window's own thread, so other threads ask for it by message.
  if (msg == CMSG_CLOSEWINDOW || msg == CMSG_DESTROYWND) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == CMSG_VYRTIMER) {
    // The dispatch drops the delivery's reference, so an installed procedure must let this message
    // reach it.
    VYRTimerDispatch(reinterpret_cast<VYRTIMER*>(lParam));
    return 0;
  }
  if (msg == WM_DESTROY) {
    // RunMessageLoop sets this mark when it has no window list; the quit ends that loop.
    if (GetPropA(hwnd, "POSTQUITONDESTROY") != nullptr) PostQuitMessage(0);
    return 0;
  }
  if (msg == WM_NCDESTROY) {
    // A destroyed window's timer records go with it.
    VYRDropW32TimersOfWindow(hwnd);
    RemovePropA(hwnd, "POSTQUITONDESTROY");
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void VYRCCSetContainerClassProc(const char* className, WNDPROC proc) {
  for (int i = 0; i < kClassCount; i++) {
    // Existing windows follow the change from their next message; an unknown name changes nothing.
    if (className != nullptr && std::strcmp(className, kClassNames[i]) == 0) g_classProcs[i] = proc;
  }
}

bool VYRCCRegisterControlClass() { return RegisterOne(kVYRCCCtrlWindowClass, kForwarders[0]); }

bool VYRCCRegisterContainerClasses() {
  for (int i = 0; i < kClassCount; i++) {
    if (!RegisterOne(kClassNames[i], kForwarders[i])) return false;
  }
  return true;
}

// Unlike the container classes, an already registered class counts as failure here.
bool VYRCCRegisterMainWindowClass(WNDPROC proc) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_PARENTDC;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = kVYRCCMainWindowClass;
  return RegisterClassExA(&wc) != 0;
}

void VYRCCUnregisterWindowClasses() {
  for (const char* name : kClassNames) UnregisterClassA(name, nullptr);
  UnregisterClassA(kVYRCCMainWindowClass, nullptr);
}
