// The main window procedure and the exit sequence. The exit sequence is serialised by the
// per-process exit mutex and runs only from the running state, so a second request does
// nothing; each stage moves the application state forward before it acts.
#include "core/main_window.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/debug_window.h"
#include "core/globals.h"
#include "core/instance.h"
#include "core/log.h"
#include "core/runtime/logging.h"
#include "core/runtime/system_helpers.h"
#include "core/script_events.h"
#include "core/startup.h"
#include "core/waits.h"
#include "core/window_classes.h"
#include "platform/kernel.h"

namespace {

std::atomic<VYRCCOpenLoaderFn> g_openLoader{nullptr};
UINT_PTR g_iconTimer = 0;
UINT_PTR g_statusTimer = 0;

void DebugStatusRefresh(HWND, UINT, UINT_PTR, DWORD) { VYRCCRefreshDebugStatus(); }

void NotificationIconRefresh(HWND, UINT, UINT_PTR, DWORD) {
  // The container keeps no notification icons of its own; the icons' owners refresh theirs.
}

void RaiseDeviceEvent(WPARAM event, LPARAM lParam) {
  const char* name = event == 0x8000 ? "VYROnDeviceInsert"
                     : event == 0x8004 ? "VYROnDeviceRemove"
                                        : nullptr;
  if (name == nullptr || lParam == 0) return;
  // DEV_BROADCAST_HDR: size, device type, reserved; then the type's own fields.
  const auto* header = reinterpret_cast<const DWORD*>(lParam);
  DWORD type = header[1];
  std::vector<std::string> args;
  if (type == 5) {
    // Device interface: class GUID (16 bytes) after the header, then the name.
    const char* deviceName = reinterpret_cast<const char*>(lParam) + 12 + 16;
    args = {"0", deviceName};
  } else if (type == 2) {
    DWORD unitMask = header[3];
    WORD volumeFlags = *reinterpret_cast<const WORD*>(header + 4);
    args = {"1", std::to_string(unitMask), std::to_string(volumeFlags)};
  } else {
    return;
  }
  VYRRaiseMainContainerEvent(name, args, 0x101, nullptr);
}

}  // namespace

void VYRCCSetOpenLoader(VYRCCOpenLoaderFn fn) { g_openLoader = fn; }

LRESULT VYRCCMainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == CMSG_VYRCCNOTIFY_SYSTEMBROADCAST) {
    VYRRaiseMainContainerEvent("VYROnVYRCCBroadcastNotification",
                               {std::to_string(static_cast<DWORD>(wParam)),
                                std::to_string(static_cast<DWORD>(lParam))},
                               1, nullptr);
    return VYRCCCommonWindowProc(hwnd, msg, wParam, lParam);
  }
  if (msg == CMSG_VYRCCNOTIFY) {
    VYRCCIPCReceiveCommand(static_cast<DWORD>(wParam), static_cast<LONG>(lParam));
    return 0;
  }
  if (msg == CMSG_VYRCCHOTKEY) {
    if (wParam == 1 && !VYRGlobals().signedExecutable) VYRCCToggleDebugWindow(hwnd);
    return 0;
  }
  if (msg == CMSG_NOTIFICATIONAREADUMMY) return 0;
  if (msg == CMSG_VYRCCASYNCHLOG) {
    VYRCCWriteAsynchLogRecord(lParam);
    return 0;
  }
  switch (msg) {
    case WM_CREATE:
      VYRGlobals().mainWindow = hwnd;
      g_statusTimer = SetTimer(nullptr, 0, 250, DebugStatusRefresh);
      g_iconTimer = SetTimer(nullptr, 0, 2000, NotificationIconRefresh);
      return 0;
    case WM_DESTROY:
      if (g_iconTimer != 0) KillTimer(nullptr, g_iconTimer);
      if (g_statusTimer != 0) KillTimer(nullptr, g_statusTimer);
      g_iconTimer = g_statusTimer = 0;
      VYRCCCloseInstanceID();
      return VYRCCCommonWindowProc(hwnd, msg, wParam, lParam);
    case WM_QUERYENDSESSION:
      VYRCCExit(0);
      return 1;
    case WM_CONTEXTMENU:
      return 1;
    case WM_COMMAND:
      if (LOWORD(wParam) == 1000) {
        if (VYRCCOpenLoaderFn open = g_openLoader.load()) open(hwnd);
      } else if (LOWORD(wParam) == 1001) {
        VYRCCExit(0);
      }
      return 0;
    case WM_TIMER:
      if (wParam == 220) {
        size_t containers = 0;
        {
          std::lock_guard<std::recursive_mutex> lock(VYRGlobals().windowListLock);
          containers = VYRGlobals().windowList.size();
        }
        RecycleProcessMemory(static_cast<int32_t>(containers));
        return 0;
      }
      return VYRCCCommonWindowProc(hwnd, msg, wParam, lParam);
    case WM_POWERBROADCAST:
      VYRCCLogMessage("WM_POWERBROADCAST: wParam: %08X, lParam: %08X", static_cast<unsigned>(wParam),
                      static_cast<unsigned>(lParam));
      if (wParam == 0x12) VYRRaiseMainContainerEvent("VYROnSystemResume", {}, 0x101, nullptr);
      return VYRCCCommonWindowProc(hwnd, msg, wParam, lParam);
    case WM_DEVICECHANGE:
      RaiseDeviceEvent(wParam, lParam);
      return 1;
    default:
      return VYRCCCommonWindowProc(hwnd, msg, wParam, lParam);
  }
}

void VYRCCRunExitSequence() {
  char name[64];
  DWORD pid = GetCurrentProcessId();
  std::snprintf(name, sizeof name, "VYRCC.EXCLUSIVESECTION.%08X.%08X", pid, pid);
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
  if (mutex == nullptr) return;
  HANDLE waitable = mutex;
  WaitForHandleExt(VYRWAIT_COM | VYRWAIT_NOREGISTER | VYRWAIT_DURINGEXIT, &waitable, INFINITE,
                   nullptr);
  VYRCCGlobals& g = VYRGlobals();
  DWORD expected = VYRCC_STATE_RUNNING;
  if (g.applicationState.compare_exchange_strong(expected, VYRCC_STATE_CLOSING_WINDOWS)) {
    std::vector<HWND> windows;
    {
      std::lock_guard<std::recursive_mutex> lock(g.windowListLock);
      windows = g.windowList;
    }
    for (HWND w : windows) PostMessageA(w, CMSG_CLOSEWINDOW, 0, 0);
    for (DWORD waited = 0; waited < 2000; waited += 10) {
      {
        std::lock_guard<std::recursive_mutex> lock(g.windowListLock);
        if (g.windowList.empty()) break;
      }
      SleepWithMessages(10);
    }
    g.applicationState = VYRCC_STATE_CLOSING_HANDLES;
    {
      std::lock_guard<std::recursive_mutex> lock(g.waitedHandlesLock);
      for (HANDLE* var : g.waitedHandles) {
        HANDLE h = *var;
        *var = INVALID_HANDLE_VALUE;
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
      }
    }
    g.applicationState = VYRCC_STATE_CLOSING_MAIN;
    if (g.mainWindow != nullptr) PostMessageA(g.mainWindow, CMSG_CLOSEWINDOW, 0, 0);
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

void VYRCCExit(int immediately) {
  if (immediately) VYRCCImmediateExit();
  VYRScriptAnswer answer;
  if (VYRRaiseMainContainerEvent("VYROnVYRCCExit", {}, 0x200, &answer) &&
      answer.kind != VYRScriptAnswer::Text && answer.value == VYRACTION_CANCEL) {
    VYRCCLogMessage("VYRCCExit: cancelled by the application");
    return;
  }
  std::thread([] { VYRCCRunExitSequence(); }).detach();
}
