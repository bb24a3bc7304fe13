// Window records, the "VYRWINDOWPARAM" property and the process-wide window lists. The lists
// hold their own locks; a record is changed only on its window's thread.
#include "ui/window/window_record.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/globals.h"
#include "platform/kernel.h"
#include "ui/skin/paint.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

std::atomic<uint32_t> g_serial{0};

struct WindowLists {
  std::mutex lock;
  std::vector<HWND> windows;
  std::vector<BaseWindowHandle> records;
};

// A window's record is read from other threads (the record of a window another thread made);
// taking the property and copying what it holds happens under this lock, and the record goes
// under it too.
std::mutex& ParamLock() {
  // Allocated once and never deleted, so the lock still works while static objects are being
  // destroyed at exit.
  static auto* lock = new std::mutex;
  return *lock;
}

WindowLists& Lists() {
  static WindowLists* lists = new WindowLists;  // outlives every static window
  return *lists;
}

}  // namespace

// The counter is raised before it is read, so the first record gets serial 1 and 0 stays the value
// of no record until 32 bits wrap.
VYRBASEWINDOW::VYRBASEWINDOW() : serial(++g_serial) {}

// The empty handle is ruled out first, so the tag is read only from a real record; it must equal
// the marker text exactly, up to its first NUL.
bool IsBaseWindowHandleValid(const BaseWindowHandle& handle) {
  return handle.IsValid() && std::string_view(handle->tag) == "+VYRBASEWINDOW";
}

VYRWINDOWPARAM* GetOrCreateWindowParam(HWND window) {
  if (!IsWindow(window)) return nullptr;
  // One lock spans the look-up and the SetPropA, so two threads asking at once cannot each create
  // a block and lose one of them.
  std::lock_guard<std::mutex> guard(ParamLock());
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(window, kWindowParamProperty));
  if (param) return param;
  param = new VYRWINDOWPARAM;
  // If the property cannot be stored nothing would ever reach the block, so it is deleted and the
  // caller gets null.
  if (!SetPropA(window, kWindowParamProperty, param)) {
    delete param;
    return nullptr;
  }
  return param;
}

VYRWINDOWPARAM* SubclassWithWindowParam(HWND window, WNDPROC procedure) {
  VYRWINDOWPARAM* param = GetOrCreateWindowParam(window);
  // Only the first call swaps the procedure. A second swap would save our own procedure as the old
  // one, and RemoveWindowParam could no longer put the original back.
  if (param && !param->savedProcedure) {
    param->savedProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
  }
  return param;
}

BaseWindowHandle AttachBaseWindow(HWND window, const BaseWindowHandle& record) {
  // This call takes and releases ParamLock itself. The mutex is not recursive, so the guard below
  // may only be taken afterwards.
  VYRWINDOWPARAM* param = GetOrCreateWindowParam(GetTopLevelAncestor(window));
  if (!param) return BaseWindowHandle();
  std::lock_guard<std::mutex> guard(ParamLock());
  param->window = record;
  return BaseWindowHandle(param->window);
}

// The property comes off under the lock, so later look-ups find nothing; the old procedure is
// restored and the block deleted after the lock is released, so destructors run by its handles do
// not hold it.
void RemoveWindowParam(HWND window) {
  VYRWINDOWPARAM* param;
  {
    std::lock_guard<std::mutex> guard(ParamLock());
    param = static_cast<VYRWINDOWPARAM*>(RemovePropA(window, kWindowParamProperty));
  }
  if (param) {
    if (param->savedProcedure)
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(param->savedProcedure));
    // Nobody reaches it any more: a reader takes the property and copies under the lock.
    delete param;
  }
  // This closes the event's handle without signalling it, so any signal to waiters has to come
  // before this call.
  if (HANDLE alive = RemovePropA(window, kAliveEventProperty)) CloseHandle(alive);
}

BaseWindowHandle GetTopBaseWindow(HWND window) {
  HWND top = GetTopLevelAncestor(window);
  if (!top) return BaseWindowHandle();
  std::lock_guard<std::mutex> guard(ParamLock());
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(top, kWindowParamProperty));
  // The returned handle is copied before the guard is released, so the record stays alive for the
  // caller even if the window's block is deleted right after.
  return param ? BaseWindowHandle(param->window) : BaseWindowHandle();
}

SkinHandle GetWindowSkin(HWND window) {
  if (!IsWindow(window)) return SkinHandle();
  std::lock_guard<std::mutex> guard(ParamLock());
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(window, kWindowParamProperty));
  return param ? SkinHandle(param->skin) : SkinHandle();
}

int RegisterWindowOnCreate(MEASUREITEMSTRUCT* measure, HWND window, UINT message) {
  if (message == WM_CREATE || message == WM_INITDIALOG) {
    WindowLists& lists = Lists();
    std::lock_guard<std::mutex> guard(lists.lock);
    // A dialog can bring both WM_CREATE and WM_INITDIALOG, so a window already listed is not added
    // again. The answer is 0, and the message goes on to its normal handling.
    if (std::find(lists.windows.begin(), lists.windows.end(), window) == lists.windows.end())
      lists.windows.push_back(window);
    return 0;
  }
  if (message == WM_MEASUREITEM && measure && measure->CtlType == ODT_COMBOBOX) {
    measure->itemHeight = 15;
    return 1;
  }
  return 0;
}

void UnregisterWindow(HWND window) {
  WindowLists& lists = Lists();
  std::lock_guard<std::mutex> guard(lists.lock);
  std::erase(lists.windows, window);
}

// Callers get a copy and walk it without the lock, so a window in it may be destroyed meanwhile.
std::vector<HWND> WindowListSnapshot() {
  WindowLists& lists = Lists();
  std::lock_guard<std::mutex> guard(lists.lock);
  return lists.windows;
}

// The container's list of top-level container windows (read by the exit sequence and the
// container count) follows the window-record list: it is changed under the record list's lock,
// then its own, always in that order.
HANDLE WindowRecordsEmptyEvent() {
  static HANDLE event = [] {
    WindowLists& lists = Lists();
    // The first call takes the list lock to read the starting state. The mutex is not recursive,
    // so code that holds the lock must have fetched the event beforehand, as AddWindowRecord and
    // RemoveWindowRecord do.
    std::lock_guard<std::mutex> guard(lists.lock);
    return CreateEventA(nullptr, TRUE, lists.records.empty() ? TRUE : FALSE, nullptr);
  }();
  return event;
}

void AddWindowRecord(const BaseWindowHandle& record) {
  if (!record.IsValid()) return;
  HANDLE empty = WindowRecordsEmptyEvent();
  WindowLists& lists = Lists();
  std::lock_guard<std::mutex> guard(lists.lock);
  lists.records.emplace_back(record);
  // Reset under the list lock, so the event and the list cannot disagree between an add and a
  // remove on two threads.
  ResetEvent(empty);
  VYRCCGlobals& g = VYRGlobals();
  std::lock_guard<std::recursive_mutex> windowsGuard(g.windowListLock);
  // A window is listed once however many records it has, and new windows go to the front. A record
  // without a window yet is kept in the record list only.
  if (record->window != nullptr && std::find(g.windowList.begin(), g.windowList.end(), record->window) == g.windowList.end())
    g.windowList.insert(g.windowList.begin(), record->window);
}

void RemoveWindowRecord(const VYRBASEWINDOW* record) {
  BaseWindowHandle dropped;  // released outside the lock: the last release destroys the record
  HANDLE empty = WindowRecordsEmptyEvent();
  {
    WindowLists& lists = Lists();
    std::lock_guard<std::mutex> guard(lists.lock);
    auto it = std::find_if(lists.records.begin(), lists.records.end(),
                           [record](const BaseWindowHandle& h) { return h.get() == record; });
    if (it == lists.records.end()) return;
    // This extra reference keeps the record alive through the erase, so its window can still be
    // read below and its destructor does not run under the lock.
    dropped = *it;
    lists.records.erase(it);
    if (lists.records.empty()) SetEvent(empty);
    // Another record of the same window keeps it listed.
    const HWND window = dropped->window;
    // With two records for one window, removing the first leaves the window in g.windowList;
    // removing the second takes it out.
    const bool stillListed = std::any_of(lists.records.begin(), lists.records.end(),
                                         [window](const BaseWindowHandle& h) { return h->window == window; });
    if (!stillListed) {
      VYRCCGlobals& g = VYRGlobals();
      std::lock_guard<std::recursive_mutex> windowsGuard(g.windowListLock);
      std::erase(g.windowList, window);
    }
  }
}

// The copied handles share ownership, so the records in the snapshot stay valid after they leave
// the list.
std::vector<BaseWindowHandle> WindowRecordsSnapshot() {
  WindowLists& lists = Lists();
  std::lock_guard<std::mutex> guard(lists.lock);
  return lists.records;
}

int SetWindowTitleText(const char* text, HWND window) {
  if (!text || !*text) return 0;
  if (IsWindow(window) && !(GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) {
    BaseWindowHandle record = GetTopBaseWindow(window);
    // Children and windows without a valid record fall through to a plain SetWindowTextA, and
    // their text is not kept in any record.
    if (IsBaseWindowHandleValid(record)) {
      record->title = text;
      SetWindowTextA(window, record->title.c_str());
      return 1;
    }
  }
  return SetWindowTextA(window, text);
}

// Zero lowers the count and any other value, even a negative one, raises it by one. Calls nest:
// after two raises and one lowering the count is 1, so WF_DENYCLOSE stays set.
int AdjustCloseDisabled(int increment, const BaseWindowHandle& record) {
  if (!IsBaseWindowHandleValid(record)) return 1;
  record->closeDisableCount += increment ? 1 : -1;
  if (record->closeDisableCount > 0)
    record->windowFlags |= WF_DENYCLOSE;
  else
    record->windowFlags &= ~WF_DENYCLOSE;
  VYRBASESKIN* skin = record->skin.get();
  if (!skin) return 1;
  const int count = std::min<int>(skin->layerCount, 15);
  for (int i = 0; i < count; ++i) {
    // Only the first layer whose action holds this text is changed, and only the first 15 layers
    // are searched.
    if (skin->layers[i].onclick.find("$system.close()") == std::string::npos) continue;
    skin->layers[i].enabled = (record->windowFlags & WF_DENYCLOSE) ? 0 : 1;
    RECT window{};
    if (IsWindow(record->window) && GetWindowRect(record->window, &window)) {
      RECT layer{};
      const int32_t width = window.right - window.left, height = window.bottom - window.top;
      if (SKINGetLayerRect(i, skin, 0, &layer, 0, width, height)) InvalidateRect(record->window, &layer, FALSE);
    }
    break;
  }
  return 1;
}

}  // namespace vyr::ui
