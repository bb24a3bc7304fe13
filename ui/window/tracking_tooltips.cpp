/*
 * Deactivates tracking tooltips and hides the open popup menu through two callbacks set by other
 * layers, so nothing here depends on those layers. The tooltip source is guarded by a mutex and
 * the menu hider is an atomic pointer; until they are installed, the calls simply hide nothing.
 */
#include "ui/window/tracking_tooltips.h"

#include <atomic>
#include <mutex>

#include "platform/user/controls.h"
#include "ui/window/window_events.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

std::mutex& SourceLock() {
  static std::mutex lock;
  return lock;
}
TrackingTooltipSource& Source() {
  // Never deleted, so it can still be used while other static objects are being destroyed at exit.
  static auto* source = new TrackingTooltipSource;
  return *source;
}
std::atomic<PopupMenuHider> g_hider{nullptr};

}  // namespace

void SetTrackingTooltipSource(TrackingTooltipSource source) {
  std::lock_guard<std::mutex> guard(SourceLock());
  Source() = std::move(source);
}

void SetPopupMenuHider(PopupMenuHider hider) { g_hider.store(hider); }

bool HideOpenPopupMenu() {
  PopupMenuHider hider = g_hider.load();
  return hider != nullptr && hider();
}

int HideTrackingTooltips(HWND window, uint32_t mask) {
  HWND top = window != nullptr ? GetTopLevelAncestor(window) : nullptr;
  if (top == nullptr || FindBrowserHostChild(top) == nullptr) return 0;
  TrackingTooltipSource source;
  {
    // The source is copied so that it runs outside the lock and may itself install another source
    // without a deadlock.
    std::lock_guard<std::mutex> guard(SourceLock());
    source = Source();
  }
  if (!source) return 1;
  for (const TrackingTooltip& t : source()) {
    // One shared bit is enough: options 0x14 meet mask 0x10 but not mask 0x8.
    if ((t.options & mask) == 0) continue;
    if ((mask & 0x10) && t.tooltipWindow == nullptr) continue;
    if (t.tooltipWindow != nullptr && IsWindow(t.tooltipWindow)) {
      SendMessageA(t.tooltipWindow, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(t.toolRecord));
    }
  }
  return 1;
}

int HideWindowPopups(HWND window) {
  HideTrackingTooltips(window, 0xFFFFFFFFu);
  if (IsWindowVisible(window)) {
    if (PopupMenuHider hider = g_hider.load()) hider();
  }
  return 0;
}

}  // namespace vyr::ui
