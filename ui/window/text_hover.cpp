// Link hover of markup text shown in windows.
#include "ui/window/text_hover.h"

#include <map>
#include <mutex>

#include "core/timers.h"
#include "platform/user/input.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

// One per layout while a hover with a window is watched.
struct HoverRecord {
  UINT_PTR timer = 0;
  HWND window = nullptr;
  // A copy of the target's rectangle, so the timer never has to reach the TextOutManager, which
  // may be gone by then.
  RECT hot{0, 0, 0, 0};
  // The layout was the window's own markup text: it may be freed with the window's text, so
  // the timer checks that the window still shows it before touching it.
  bool windowText = false;
};

std::mutex& HoverLock() {
  static std::mutex lock;
  return lock;
}
// Keyed by the layout's address, which the lookups only compare and never follow. Access it under
// HoverLock.
std::map<const VYRTEXTOUT*, HoverRecord>& Hovers() {
  static std::map<const VYRTEXTOUT*, HoverRecord> hovers;
  return hovers;
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The window no longer asks for any particular cursor.
void ClearWindowCursor(HWND window) {
  RemovePropA(window, "HANDCURSOR");
  RemovePropA(window, "WAITCURSOR");
  RemovePropA(window, "ARROWCURSOR");
}

}  // namespace

int SetHandCursor(HWND window) {
  if (!IsBaseWindowHandleValid(GetTopBaseWindow(window))) return 0;
  SetPropA(window, "HANDCURSOR", reinterpret_cast<HANDLE>(1));
  return 1;
}

// Ends the previous hover first, even when the pointer is still on the same link, and then builds
// the new one from the run that was hit. Each call that hits a run replaces the layout's record
// and timer, so a layout has one watch at a time.
int TrackTextOutHover(VYRTEXTOUT* layout, int y, TextOutManager* target, int x, int verticalOffset) {
  if (layout == nullptr || target == nullptr) return 0;
  const int hit = layout->HitTest(POINT{x, y});
  HWND window = target->window != nullptr && IsWindow(target->window) ? target->window : nullptr;
  if (!IsEmpty(target->hot)) {
    layout->ResetRunStates();
    if (window != nullptr) {
      ClearWindowCursor(window);
      InvalidateRect(window, &target->hot, FALSE);
    }
    target->hot = RECT{0, 0, 0, 0};
  }
  if (hit < 0) return 0;
  const TextRun* run = layout->tokens[static_cast<size_t>(hit)].run.get();
  if (run == nullptr) return 0;
  int result = 0;
  if (run->linkIndex != -1) {
    result = HighlightTextOutLink(run->linkIndex, layout, verticalOffset, &target->hot);
    if (window != nullptr) {
      SetHandCursor(window);
      InvalidateRect(window, &target->hot, FALSE);
    }
  }
  // A run without a link is recorded as well. Its hot rectangle is empty, so a following timer
  // tick drops the record again.
  if (window != nullptr) {
    HoverRecord next;
    next.window = window;
    next.hot = target->hot;
    // Compares pointers only. It marks layouts that the window's text owns and may free while the
    // timer still runs.
    next.windowText = GetPropA(window, kWindowTextOutProperty) == layout;
    UINT_PTR old = 0;
    {
      std::lock_guard<std::mutex> guard(HoverLock());
      auto it = Hovers().find(layout);
      if (it != Hovers().end()) {
        old = it->second.timer;
        Hovers().erase(it);
      }
    }
    if (old != 0) VYRKillW32Timer(old, nullptr);
    next.timer = VYRSetW32Timer(nullptr, 0, 100, &HotTextTimerProc, layout);
    std::lock_guard<std::mutex> guard(HoverLock());
    Hovers()[layout] = next;
  }
  return result;
}

// Copies the record under the lock and works on the copy. The hover goes on while the cursor is
// inside both the client area and the hot rectangle; otherwise the runs are reset, the link is
// repainted and record and timer are removed.
void HotTextTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  auto* layout = static_cast<VYRTEXTOUT*>(VYRGetW32TimerData(nullptr, id));
  HoverRecord record;
  {
    std::lock_guard<std::mutex> guard(HoverLock());
    auto it = Hovers().find(layout);
    // A tick whose layout is no longer watched just stops its own timer.
    if (it == Hovers().end()) {
      VYRKillW32Timer(id, nullptr);
      return;
    }
    record = it->second;
  }
  const bool alive = record.window != nullptr && IsWindow(record.window);
  // A window that has dropped or replaced its text no longer shows this layout.
  const bool shown = !record.windowText || (alive && GetPropA(record.window, kWindowTextOutProperty) == layout);
  if (alive && shown) {
    RECT area{0, 0, 0, 0};
    GetClientRect(record.window, &area);
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    ScreenToClient(record.window, &cursor);
    auto inside = [&](const RECT& r) {
      // All four edges count as inside: with a right edge of 60, x = 60 keeps the hover and x = 61
      // ends it.
      return r.left <= cursor.x && cursor.x <= r.right && r.top <= cursor.y && cursor.y <= r.bottom;
    };
    if (inside(area) && inside(record.hot)) return;
  }
  // When the window no longer shows the layout, the layout may already be freed, so only the
  // window's rectangle is touched.
  if (shown) layout->ResetRunStates();
  if (alive) InvalidateRect(record.window, &record.hot, FALSE);
  VYRKillW32Timer(id, nullptr);
  {
    std::lock_guard<std::mutex> guard(HoverLock());
    auto it = Hovers().find(layout);
    // Erases the entry only if it still carries the timer that was copied above, so a newer hover
    // of the same layout stays.
    if (it != Hovers().end() && it->second.timer == record.timer) Hovers().erase(it);
  }
  if (record.timer != id) VYRKillW32Timer(record.timer, nullptr);
}

void InstallTextOutHover() {
  SetTextOutManagerHook([](HWND window, const RECT&) {
    // A window that already has a manager keeps it; replacing the property would leak the old one.
    if (window == nullptr || GetPropA(window, kTextOutManagerProperty) != nullptr) return;
    SetPropA(window, kTextOutManagerProperty, new TextOutManager{window, {0, 0, 0, 0}});
  });
}

void ReleaseTextOutManager(HWND window) {
  // RemovePropA hands the pointer back once. A second call gets null, and deleting null does
  // nothing.
  delete static_cast<TextOutManager*>(RemovePropA(window, kTextOutManagerProperty));
}

int TrackWindowTextOutHover(HWND window, LPARAM lParam) {
  auto* layout = static_cast<VYRTEXTOUT*>(GetPropA(window, kWindowTextOutProperty));
  auto* manager = static_cast<TextOutManager*>(GetPropA(window, kTextOutManagerProperty));
  if (layout == nullptr || manager == nullptr) return 0;
  // The words are signed, as client coordinates can be negative while the mouse is captured:
  // 0xFFFB becomes -5, not 65531.
  const int x = static_cast<int16_t>(lParam & 0xFFFF);
  const int y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
  return TrackTextOutHover(layout, y, manager, x, 0);
}

UINT_PTR TextOutHoverTimer(const VYRTEXTOUT* layout) {
  std::lock_guard<std::mutex> guard(HoverLock());
  auto it = Hovers().find(layout);
  return it == Hovers().end() ? 0 : it->second.timer;
}

}  // namespace vyr::ui
