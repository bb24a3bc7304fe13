// The main window procedure and the exit sequence. The exit sequence is serialised by the
// per-process exit mutex and runs only from the running state, so a second request does
// nothing; each stage moves the application state forward before it acts.
#include "core/main_window.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/debug_window.h"
#include "core/globals.h"
#include "core/instance.h"
#include "core/log.h"
#include "core/notify_icons.h"
#include "core/runtime/logging.h"
#include "core/runtime/system_helpers.h"
#include "core/script_events.h"
#include "core/startup.h"
#include "core/waits.h"
#include "core/window_classes.h"
#include "platform/kernel.h"

namespace {

// These callbacks are installed through the setters below, and null means the step is left out.
// They are atomic, so one thread can replace them while the window procedure or the exit thread
// reads them.
std::atomic<VYRCCOpenLoaderFn> g_openLoader{nullptr};
std::atomic<void (*)()> g_flushHostAddressCache{nullptr};
std::atomic<int32_t> g_recycleIntervalMs{-1};
// Both timers are made without a window, so the system picks their ids; the ids are kept because
// WM_DESTROY needs them to stop the timers.
UINT_PTR g_iconTimer = 0;
UINT_PTR g_statusTimer = 0;

void DebugStatusRefresh(HWND, UINT, UINT_PTR, DWORD) { VYRCCRefreshDebugStatus(); }

void NotificationIconRefresh(HWND, UINT, UINT_PTR, DWORD) { VYRCCRefreshNotifyIcons(); }

void RaiseDeviceEvent(WPARAM event, LPARAM lParam) {
  const char* name = event == DBT_DEVICEARRIVAL         ? "VYROnDeviceInsert"
                     : event == DBT_DEVICEREMOVECOMPLETE ? "VYROnDeviceRemove"
                                                         : nullptr;
  // Device events other than arrival and completed removal end here, as does an event without a
  // record.
  if (name == nullptr || lParam == 0) return;
  // The sender's record starts with its header; from there its own size bounds every read.
  DEV_BROADCAST_HDR header;
  std::memcpy(&header, reinterpret_cast<const void*>(lParam), sizeof header);
  std::vector<std::string> args;
  if (!VYRCCReadDeviceRecord(reinterpret_cast<const void*>(lParam), header.dbch_size, &args)) return;
  VYRRaiseMainContainerEvent(name, args, 0x101, nullptr);
}

// The memory recycling timer of the main window follows the interval (none at 0 or below).
void ApplyRecycleTimer(HWND hwnd) {
  if (hwnd == nullptr) return;
  // The kill matters when the new interval is 0 or below: no SetTimer follows then to replace the
  // old timer.
  KillTimer(hwnd, kVYRCCRecycleTimerId);
  int32_t interval = g_recycleIntervalMs.load();
  // Without a callback the timer arrives as WM_TIMER with this id, which the window procedure
  // handles.
  if (interval > 0) SetTimer(hwnd, kVYRCCRecycleTimerId, static_cast<UINT>(interval), nullptr);
}

}  // namespace

// Checks the header first, then the size its kind needs, and fills `args` only once everything
// fits; on false `args` is unchanged.
bool VYRCCReadDeviceRecord(const void* record, size_t size, std::vector<std::string>* args) {
  if (record == nullptr || args == nullptr || size < sizeof(DEV_BROADCAST_HDR)) return false;
  const auto* bytes = static_cast<const char*>(record);
  DEV_BROADCAST_HDR header;
  std::memcpy(&header, bytes, sizeof header);
  // A record that claims more than it has is not read at all.
  if (header.dbch_size < sizeof header || header.dbch_size > size) return false;
  if (header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    // The name must have at least one byte. The fixed part is 28 bytes, so a record of 40 bytes
    // leaves 12 for the name, which ends at its null or at the record's end.
    if (header.dbch_size <= nameOffset || header.dbch_size > 0x10000) return false;
    const size_t room = header.dbch_size - nameOffset;
    *args = {"0", std::string(bytes + nameOffset, strnlen(bytes + nameOffset, room))};
    return true;
  }
  if (header.dbch_devicetype == DBT_DEVTYP_VOLUME) {
    // A volume record is needed only up to the end of its flags, 18 bytes, and not to the padded
    // 20 of the structure. Drive C alone gives {"1", "4", flags}, since bit 0 of the mask is drive
    // A.
    if (header.dbch_size < offsetof(DEV_BROADCAST_VOLUME, dbcv_flags) + sizeof(WORD)) return false;
    DEV_BROADCAST_VOLUME volume;
    std::memcpy(&volume, bytes, offsetof(DEV_BROADCAST_VOLUME, dbcv_flags) + sizeof(WORD));
    *args = {"1", std::to_string(volume.dbcv_unitmask), std::to_string(volume.dbcv_flags)};
    return true;
  }
  return false;
}

void VYRCCSetOpenLoader(VYRCCOpenLoaderFn fn) { g_openLoader = fn; }
void VYRCCSetHostAddressCacheFlush(void (*flush)()) { g_flushHostAddressCache = flush; }
bool VYRCCHostAddressCacheFlushInstalled() { return g_flushHostAddressCache.load() != nullptr; }

void VYRCCSetRecycleInterval(int32_t milliseconds) {
  // Stored before the timer is touched, because ApplyRecycleTimer reads the stored value. With no
  // main window yet, WM_CREATE applies it, unless the memoryRecycling hook supplies another
  // interval there.
  g_recycleIntervalMs = milliseconds;
  HWND main = VYRGlobals().mainWindow;
  if (main != nullptr && IsWindow(main)) ApplyRecycleTimer(main);
}
int32_t VYRCCRecycleInterval() { return g_recycleIntervalMs.load(); }

LRESULT VYRCCMainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The broadcast is reported to script and still goes on to the common procedure, unlike the
  // private messages below, which end here.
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
    // The debug window answers hotkey 1 only while the executable is not marked as signed.
    if (wParam == 1 && !VYRGlobals().signedExecutable) VYRCCToggleDebugWindow(hwnd);
    return 0;
  }
  if (msg == CMSG_NOTIFICATIONAREADUMMY) {
    VYRCCForwardNotifyIconMessage(wParam, lParam);
    return 0;
  }
  if (msg == CMSG_VYRCCASYNCHLOG) {
    VYRCCWriteAsynchLogRecord(lParam);
    return 0;
  }
  switch (msg) {
    case WM_CREATE:
      VYRGlobals().mainWindow = hwnd;
      g_statusTimer = SetTimer(nullptr, 0, 250, DebugStatusRefresh);
      if (VYRCCHooks().memoryRecycling != nullptr) {
        RecycleSettings& recycle = ProcessRecycleSettings();
        // Preset to -1, so a hook that leaves the interval alone results in no recycling timer.
        int32_t interval = -1;
        VYRCCHooks().memoryRecycling(&recycle.enabled, &recycle.perContainerKilobytes, &interval);
        g_recycleIntervalMs = interval;
      }
      ApplyRecycleTimer(hwnd);
      g_iconTimer = SetTimer(nullptr, 0, 2000, NotificationIconRefresh);
      return 0;
    case WM_DESTROY:
      // Timers without a window belong to the thread and would outlive this window, so they are
      // stopped by hand.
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
        // The pointer is loaded once, so the one tested is the one called even if it is replaced
        // meanwhile.
        if (VYRCCOpenLoaderFn open = g_openLoader.load()) open(hwnd);
      } else if (LOWORD(wParam) == 1001) {
        VYRCCExit(0);
      }
      return 0;
    case WM_TIMER:
      if (wParam == kVYRCCRecycleTimerId) {
        size_t containers = 0;
        {
          // The lock covers only the count; recycling runs after it is released, so other users of
          // the list do not wait for it.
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
      // The cache is flushed before the event is raised, so script that connects again in its
      // handler does not get the old addresses.
      if (wParam == 0x12) {
        // Addresses resolved before the standby may be stale now.
        if (void (*flush)() = g_flushHostAddressCache.load()) flush();
        VYRRaiseMainContainerEvent("VYROnSystemResume", {}, 0x101, nullptr);
      }
      return VYRCCCommonWindowProc(hwnd, msg, wParam, lParam);
    case WM_DEVICECHANGE:
      RaiseDeviceEvent(wParam, lParam);
      return 1;
    default:
      return VYRCCCommonWindowProc(hwnd, msg, wParam, lParam);
  }
}

namespace {
std::atomic<int (*)()> g_closeContainerWindows{nullptr};
}  // namespace

void VYRCCSetCloseContainerWindows(int (*closeAll)()) { g_closeContainerWindows = closeAll; }

std::atomic<void (*)()> g_exitPreparation{nullptr};
std::atomic<bool> g_exitPrepared{false};
void VYRCCSetExitPreparation(void (*prepare)()) { g_exitPreparation = prepare; }
void (*VYRCCGetExitPreparation())() { return g_exitPreparation.load(); }

// The state moves from running through closing windows and closing handles to closing main, all
// under the exit mutex. A second caller waits for the mutex, finds the state no longer running and
// leaves without repeating a stage.
void VYRCCRunExitSequence() {
  HANDLE mutex = VYRCCAcquireExitMutex(GetCurrentProcessId());
  // The section is the process's own: without its named object (no runtime folder) a lock of
  // the process serves, and the container still ends.
  static std::mutex ownSection;
  // Created unlocked and locked only when the named mutex is missing; its destructor unlocks it on
  // return.
  std::unique_lock<std::mutex> fallback(ownSection, std::defer_lock);
  if (mutex == nullptr) {
    VYRCCLogMessage("!VYRCCRunExitSequence: exit section not available (%u): the process's own lock serves",
                    static_cast<unsigned>(GetLastError()));
    fallback.lock();
  }
  VYRCCGlobals& g = VYRGlobals();
  // Preparation runs while the state still says running, and the exchange lets only the first
  // caller in.
  if (g.applicationState.load() == VYRCC_STATE_RUNNING && !g_exitPrepared.exchange(true)) {
    if (void (*prepare)() = g_exitPreparation.load()) prepare();
  }
  DWORD expected = VYRCC_STATE_RUNNING;
  if (g.applicationState.compare_exchange_strong(expected, VYRCC_STATE_CLOSING_WINDOWS)) {
    if (int (*closeAll)() = g_closeContainerWindows.load()) {
      closeAll();
    } else {
      std::vector<HWND> windows;
      {
        std::lock_guard<std::recursive_mutex> lock(g.windowListLock);
        // Works on a copy, so the list is not locked while messages are posted and windows can
        // leave it as they close.
        windows = g.windowList;
      }
      for (HWND w : windows) PostMessageA(w, CMSG_CLOSEWINDOW, 0, 0);
      // At most 200 rounds of 10 ms. The lock is released before each sleep, and the sequence goes
      // on after the last round even if windows remain.
      for (DWORD waited = 0; waited < 2000; waited += 10) {
        {
          std::lock_guard<std::recursive_mutex> lock(g.windowListLock);
          if (g.windowList.empty()) break;
        }
        SleepWithMessages(10);
      }
    }
    g.applicationState = VYRCC_STATE_CLOSING_HANDLES;
    {
      std::lock_guard<std::recursive_mutex> lock(g.waitedHandlesLock);
      for (HANDLE* var : g.waitedHandles) {
        // The list holds the addresses of the owners' variables. Each variable is set to
        // INVALID_HANDLE_VALUE before its handle is closed, so its owner does not find a closed
        // handle there, and an address listed twice is closed once.
        HANDLE h = *var;
        *var = INVALID_HANDLE_VALUE;
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
      }
    }
    g.applicationState = VYRCC_STATE_CLOSING_MAIN;
    // Posted rather than destroyed directly, because a window can be destroyed only by the thread
    // that created it.
    if (g.mainWindow != nullptr) PostMessageA(g.mainWindow, CMSG_CLOSEWINDOW, 0, 0);
  }
  VYRCCReleaseSectionMutex(mutex);
}

void VYRCCExit(int immediately) {
  if (immediately) VYRCCImmediateExit();
  VYRScriptAnswer answer;
  // Only a handled event with a non-text answer equal to VYRACTION_CANCEL stops the exit; an
  // unhandled event or a text answer lets it go on.
  if (VYRRaiseMainContainerEvent("VYROnVYRCCExit", {}, 0x200, &answer) &&
      answer.kind != VYRScriptAnswer::Text && answer.value == VYRACTION_CANCEL) {
    VYRCCLogMessage("VYRCCExit: cancelled by the application");
    return;
  }
  // The sequence waits for windows to close, so it needs its own thread: run here, it would hold
  // up the caller, which may be the main window's procedure.
  std::thread([] { VYRCCRunExitSequence(); }).detach();
}

HDEVNOTIFY VYRCCRegisterDeviceNotification(HWND mainWindow) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  static_assert(sizeof filter == 32, "the filter is the 32-byte device-interface record");
  // The size includes the one-character name array and its padding, and the name stays empty
  // because a filter selects by class.
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kVYRHidInterfaceClass;
  return RegisterDeviceNotificationA(mainWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}
