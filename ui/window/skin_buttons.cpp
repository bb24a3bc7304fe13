// The skin-button state machine of skinned windows and the hit-test roles of skin layers. A
// button's action runs on the window's thread after the skin's paint lock is let go, since a
// close or a script may wait for the page.
#include "ui/window/skin_buttons.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/timers.h"
#include "platform/user/controls.h"
#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "platform/user/nonclient.h"
#include "ui/skin/paint.h"
#include "ui/window/skin_tips.h"
#include "ui/window/window_events.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

// GetAsyncKeyState reports the physical buttons, so the swapped-buttons setting has to be mapped
// by hand. The 0x8000 bit means the button is down at this moment, whichever message is being
// handled.
bool PrimaryButtonDown() {
  const int vk = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

// The skin whose buttons a window shows: a top-level window's record's, a child's own.
SkinHandle ButtonSkinOf(HWND window) {
  // A top-level window without a valid record yields an empty handle, so callers test the result
  // before using it.
  if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) return GetWindowSkin(window);
  BaseWindowHandle record = GetTopBaseWindow(window);
  return IsBaseWindowHandleValid(record) ? record->skin : SkinHandle();
}

// What a released button asks for, run once the paint lock is free.
void RunLayerAction(HWND window, int layer, const std::string& action) {
  if (action.empty()) return;
  // An action starting with '$' never reaches the page as script. The names are matched as
  // prefixes, so text after the closing bracket is ignored, and an unknown '$' action does
  // nothing.
  if (action[0] == '$') {
    if (action.rfind("$system.close()", 0) == 0) FireCloseWindowEvent(window);
    else if (action.rfind("$system.minimize()", 0) == 0) FireMinimizeWindowEvents(window, true);
    else if (action.rfind("$system.maximize()", 0) == 0) FireRestoreMaximizeWindowEvents(window, true);
    return;
  }
  BaseWindowHandle record = GetTopBaseWindow(window);
  HWND host = IsBaseWindowHandleValid(record) ? FindBrowserHostChild(record->window) : nullptr;
  if (host == nullptr) return;
  // The script can ask which window and layer it was run for.
  SetPropA(host, "SKINSTATE::RELATEDSKINWINDOW", window);
  // The layer is stored one higher because GetProp returns null for a missing property: layer 0 is
  // kept as 1 and so still differs from "not set".
  SetPropA(host, "SKINSTATE::RELATEDSKINLAYER", reinterpret_cast<HANDLE>(static_cast<intptr_t>(layer + 1)));
  PostAsyncScript(action, host);
}

}  // namespace

int RunCaptionButtonScript(int layer, int action, SkinHandle skinHandle, const POINT* at) {
  VYRBASESKIN* skin = skinHandle.get();
  if (skin == nullptr) return 0;
  HWND window = skin->window;
  if (window == nullptr || !IsWindow(window)) return 0;
  const bool down = PrimaryButtonDown();
  // While the button is held, these two steps leave the pressed look and the pending press alone.
  // Hover steps still go on and show the layer as down or normal.
  if (down && (action == kSkinButtonMoved || action == kSkinButtonRepeat)) return 1;
  RECT whole{};
  GetWindowRect(window, &whole);
  const RECT r{0, 0, whole.right - whole.left, whole.bottom - whole.top};
  // A press or release counts where it was made: a window behind its input must not judge a
  // click on a button by where the pointer has gone since.
  POINT p{};
  if (at != nullptr) p = *at;
  else GetCursorPos(&p);
  ScreenToClient(window, &p);
  const bool outside = p.x < r.left || p.x > r.right || p.y < r.top || p.y > r.bottom;

  int hotToRun = -1;
  std::string actionToRun;
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    int state = -1;
    RECT area{};
    // A layer out of range or without a rectangle becomes -1. Its own look is then skipped, but a
    // pending press below is still settled.
    if (layer >= 0 && layer < kSkinMaxLayers && SKINGetLayerRect(layer, skin, 0, &area, 0, r.right, r.bottom)) {
      const bool in = PtInRectInclusive(area, p.x, p.y);
      switch (action) {
        case kSkinButtonMoved: state = in ? SKIN_STATE_OVER : SKIN_STATE_NORMAL; break;
        case kSkinButtonPressed: state = in ? SKIN_STATE_DOWN : SKIN_STATE_NORMAL; break;
        case kSkinButtonReleased: state = in ? SKIN_STATE_OVER : SKIN_STATE_NORMAL; break;
        case kSkinButtonHover:
        case kSkinButtonRepeat: state = in ? (down ? SKIN_STATE_DOWN : SKIN_STATE_OVER) : SKIN_STATE_NORMAL; break;
        default: state = -1; break;
      }
    } else {
      layer = -1;
    }
    std::vector<int> repaint;
    // A pending press is settled by the first step that finds the button up, be it a release, a
    // hover or a timer tick. The fresh hit test decides: pressed on layer 3 and let go on layer 3,
    // the action is copied; let go on layer 5, the press is only forgotten.
    if (!down && skin->pressedLayer >= 0) {
      SKINHitTestLayers(skin, p.x, p.y, r.right, r.bottom, skin->layerCount, true);
      const int hot = skin->hoverLayer;
      if (!outside && hot >= 0 && hot == skin->pressedLayer && !skin->layers[hot].onclick.empty()) {
        hotToRun = hot;
        actionToRun = skin->layers[hot].onclick;
      }
      SKINSetPaintState(state, skin, true);
      repaint.push_back(skin->pressedLayer);
      // Cleared so that the next step cannot run the same click again.
      skin->pressedLayer = -1;
    }
    if (layer >= 0) {
      // Layers with a single frame have no other look to switch to, and an unchanged state (the
      // low 16 bits of the paint flags) needs no repaint.
      if (skin->layers[layer].frameCount > 1 && state >= 0 && state != (skin->paintFlags & 0xFFFF)) {
        SKINSetPaintState(state, skin, true);
        repaint.push_back(layer);
      }
      // Recorded after the old press is settled. Set earlier, a press handled when the button is
      // already up would be settled at once as its own release.
      if (action == kSkinButtonPressed) {
        skin->pressedLayer = layer;
        repaint.push_back(layer);
      }
    }
    for (int i : repaint) {
      if (i >= 0 && i < kSkinMaxLayers && skin->layers[i].frameCount > 1) SKINInvalidateLayer(i, skin, r);
    }
    // One timer serves the whole skin and carries the layer that started it, which the WM_TIMER
    // case reads back as the layer to step.
    if (layer >= 0 && state == SKIN_STATE_OVER && skin->hoverTimer == 0) {
      skin->hoverTimer = static_cast<int32_t>(
          VYRSetW32Timer(window, kSkinButtonTimerId, 25, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(layer))));
    }
    // Moving off the button but staying inside the window keeps the timer running; it stops only
    // once the point has left the window and the layer's look is normal.
    if (skin->hoverTimer != 0 && outside && state == SKIN_STATE_NORMAL) {
      UINT_PTR id = static_cast<UINT_PTR>(skin->hoverTimer);
      VYRKillW32TimerRef(&id, window);
      skin->hoverTimer = 0;
      SKINSetPaintState(SKIN_STATE_NORMAL, skin, true);
      SKINResetHover(skin, down);
    }
  }
  // Works from the copies taken under the lock, since the skin's layers are no longer protected
  // here.
  if (hotToRun >= 0) RunLayerAction(window, hotToRun, actionToRun);
  return 0;
}

LRESULT HandleSkinButtonMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SkinHandle skin = ButtonSkinOf(window);
  if (!skin.IsValid() || skin->definitions == nullptr) return 0;
  switch (message) {
    case WM_NCHITTEST: {
      // The point the hit test asks about (the pointer may have gone on since).
      POINT p{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
      ScreenToClient(window, &p);
      RECT whole{};
      GetWindowRect(window, &whole);
      int count = 0, hot = -1;
      {
        std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
        SKINHitTestLayers(skin.get(), p.x, p.y, whole.right - whole.left, whole.bottom - whole.top, skin->layerCount,
                          true);
        count = skin->layerCount;
        hot = skin->hoverLayer;
      }
      // Called without the lock held, because any of these steps may settle a press and run its
      // action.
      for (int i = 0; i < count; ++i) RunCaptionButtonScript(i, kSkinButtonHover, skin);
      {
        // The layers' looks may test the pointer where it is now; the answer stays the point's.
        std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
        skin->hoverLayer = hot;
      }
      BaseWindowHandle record = GetTopBaseWindow(window);
      if (IsBaseWindowHandleValid(record)) {
        int item = -1;
        const bool found = GetSkinTooltipAtCursor(window, &item).has_value();
        // The tip stays up only while the same item is found; going from item 2 to item 3, or to
        // none, hides it.
        if (!found || item != record->currentTooltipItem) {
          if (record->tooltip != nullptr) SendMessageA(record->tooltip, TTM_POP, 0, 0);
          record->currentTooltipItem = item;
        }
      }
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      RunCaptionButtonScript(skin->hoverLayer, kSkinButtonHover, skin);
      return 0;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP: {
      POINT at{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
      // Client messages are turned into screen points to match the frame's messages, since the
      // state machine converts from screen coordinates itself.
      if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) ClientToScreen(window, &at);
      const bool press = message == WM_NCLBUTTONDOWN || message == WM_LBUTTONDOWN;
      RunCaptionButtonScript(skin->hoverLayer, press ? kSkinButtonPressed : kSkinButtonReleased, skin, &at);
      return 0;
    }
    case WM_TIMER:
      // A tick already queued when the timer was killed can still arrive; the zero check drops it.
      if (wParam == kSkinButtonTimerId && skin->hoverTimer != 0) {
        void* data = VYRGetW32TimerData(skin->window, static_cast<UINT_PTR>(skin->hoverTimer));
        RunCaptionButtonScript(static_cast<int>(reinterpret_cast<intptr_t>(data)), kSkinButtonRepeat, skin);
      }
      return 0;
    default:
      return 0;
  }
}

// Does no hit test of its own but reads the layer left by the last one, so WM_NCHITTEST must go
// through HandleSkinButtonMessage first.
int SkinLayerHitTestCode(HWND window) {
  SkinHandle skin = ButtonSkinOf(window);
  if (!skin.IsValid()) return -1;
  int hot;
  uint32_t role;
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    hot = skin->hoverLayer;
    if (hot < 0 || hot >= kSkinMaxLayers) return -1;
    // The role is the top four bits. The unsigned cast matters for roles of 8 and up: 0xB0000000
    // gives 0xB, where a signed shift would give a negative number and match no case.
    role = static_cast<uint32_t>(skin->layers[hot].hitAction) >> 28;
  }
  switch (role) {
    case 0x1: return HTCLIENT;
    case 0x2: return HTLEFT;
    case 0x3: return HTTOP;
    case 0x4: return HTTOPLEFT;
    case 0x5: return HTTOPRIGHT;
    case 0x6: return HTBOTTOM;
    case 0x7: return HTBOTTOMLEFT;
    case 0x8: return HTBOTTOMRIGHT;
    case 0x9: return HTRIGHT;
    case 0xA: return 4;  // HTGROWBOX
    case 0xB: {
      BaseWindowHandle record = GetTopBaseWindow(window);
      // A window without a valid record counts as movable.
      const bool fixed = IsBaseWindowHandleValid(record) && (record->windowFlags & WF_DONTMOVE);
      return fixed ? HTNOWHERE : HTCAPTION;
    }
    default: return -1;
  }
}

}  // namespace vyr::ui
