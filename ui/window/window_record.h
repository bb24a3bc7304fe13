// The record every top-level container window carries (VYRBASEWINDOW), reached from any of its
// windows through the property "VYRWINDOWPARAM", and the process-wide window lists. Look-ups
// hand out copies of shared handles, so a record outlives its window while a caller holds it.
// Records are written on their window's own thread, but for the atomic state words.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/shared_handle.h"
#include "platform/variant.h"
#include "platform/user/user.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

constexpr const char* kWindowParamProperty = "VYRWINDOWPARAM";
constexpr const char* kAliveEventProperty = "HWND::ALIVEEVENT";
constexpr const char* kPaintingDefaultProperty = "PAINTING::DEFAULT";

struct VYRBASEWINDOW {
  VYRBASEWINDOW();
  char tag[65] = "+VYRBASEWINDOW";
  uint32_t serial = 0;
  HWND window = nullptr;
  HWND opener = nullptr;
  HWND zOrderAnchor = nullptr;
  HWND inputAttached = nullptr;
  HWND modalChild = nullptr;
  HWND tooltip = nullptr;
  int32_t currentTooltipItem = 0;
  std::string title;
  std::string name;
  SkinHandle skin;
  HANDLE uiThread = nullptr;
  void* messageBox = nullptr;
  uint32_t windowFlags = 0;
  uint32_t creationFlags = 0;  // the WB_ flags the window was created with
  // Set and cleared from other threads too (the exit sequence marks every window).
  std::atomic<uint32_t> stateA{0};
  std::atomic<uint32_t> stateB{0};
  int32_t attentionCounter = 0;
  int32_t preRender = 0;
  // Made when the window is set up for its skin; answered to WM_GETFONT, deleted with the window.
  HFONT captionFont = nullptr;
  POINT dragStart{-1, -1};
  POINT rightClick{-1, -1};
  int32_t modalCount = 0;
  int32_t waitCursorCount = 0;
  int32_t inputDisableCount = 0;
  int32_t closeDisableCount = 0;
  int32_t sizing = 0;
  int32_t moving = 0;
  int32_t lastMaximized = 0;
  // The exclusive-window key the window was registered under ("" when none); the close
  // removes exactly this key, whatever the container's texts became meanwhile.
  std::string exclusiveKey;
  // Callers waiting for the window to close: each VARIANT receives the container's close
  // arguments before the alive event is signalled. Guarded by `waitersLock`.
  std::mutex waitersLock;
  std::vector<VARIANT*> closeWaiters;
  // The containers (by their browser host window) that follow this window: kept just above
  // it, shown and hidden with it, moved by the same distance, and locked with its modal and
  // input-blocking states. Guarded by `followersLock`; scripts of other threads change them.
  std::mutex followersLock;
  std::vector<HWND> zOrderFollowers;
  std::vector<HWND> visibilityFollowers;
  std::vector<HWND> moveFollowers;
  std::vector<HWND> lockFollowers;
};
using BaseWindowHandle = SharedHandle<VYRBASEWINDOW>;

bool IsBaseWindowHandleValid(const BaseWindowHandle& handle);

// What "VYRWINDOWPARAM" points to.
struct VYRWINDOWPARAM {
  BaseWindowHandle window;  // empty on child controls
  SkinHandle skin;          // this very window's skin
  WNDPROC savedProcedure = nullptr;
};

VYRWINDOWPARAM* GetOrCreateWindowParam(HWND window);
VYRWINDOWPARAM* SubclassWithWindowParam(HWND window, WNDPROC procedure);
// Stores the record handle with the window's top-level ancestor and returns a copy of it.
BaseWindowHandle AttachBaseWindow(HWND window, const BaseWindowHandle& record);
// Puts a saved procedure back, frees the record, closes the alive event, drops the property.
void RemoveWindowParam(HWND window);

BaseWindowHandle GetTopBaseWindow(HWND window);
SkinHandle GetWindowSkin(HWND window);

// First step of every class procedure: windows enter the window list on WM_CREATE and
// WM_INITDIALOG; an owner-drawn combo box's items measure 15 pixels. 1 when the message was
// answered here.
struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT ODT_COMBOBOX = 3;
int RegisterWindowOnCreate(MEASUREITEMSTRUCT* measure, HWND window, UINT message);
// Leaves the window list (WM_DESTROY).
void UnregisterWindow(HWND window);
std::vector<HWND> WindowListSnapshot();

// The window-record list: one entry per container window, dropped on WM_NCDESTROY.
void AddWindowRecord(const BaseWindowHandle& record);
void RemoveWindowRecord(const VYRBASEWINDOW* record);
std::vector<BaseWindowHandle> WindowRecordsSnapshot();
// A manual-reset event that is set while the window-record list is empty: the exit sequence
// waits on it for the last container window to go.
HANDLE WindowRecordsEmptyEvent();

// 0 for a null or empty text. On a top-level window with a record the record keeps the title.
int SetWindowTitleText(const char* text, HWND window);
// Raises or lowers the close-disable count; window flag 0x40 follows "count > 0", and the skin
// layer whose action closes the window is shown disabled accordingly. Always 1.
int AdjustCloseDisabled(int increment, const BaseWindowHandle& record);

}  // namespace vyr::ui
