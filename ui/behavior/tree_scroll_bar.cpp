// The container's own scroll bar of a tree's control: a "STATIC" control 3000 beside the tree
// in its reference container, on top of the tree's right edge. The tree's own vertical bar
// stays out of sight ("SCROLLBAR:NO"); this one is drawn over the tree in the element's scroll
// colours from the tree's scroll position, placed whenever the tree is shown, hidden, placed
// or its own bar comes or goes ("CMSG_WINDOWADJUSTRELATEDSCROLL"), and it scrolls the tree as
// the tree's own bar would: a line at the arrows, a page on the track, the thumb held.
#include <algorithm>
#include <cstdlib>

#include "platform/user/input.h"
#include "platform/window/static_control.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/tree_view.h"
#include "ui/image/draw.h"
#include "ui/skin/paint.h"
#include "ui/window/child_controls.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr const char* kSavedProcProperty = "TREESCROLL::PROC";
// The bar's width less one, as "SCROLLBAR:WIDTH" keeps it.
constexpr intptr_t kBarWidthProperty = 10;
// Without colours in the element's style the bar takes the plain control look.
constexpr uint32_t kPlainTrack = 0xFFF0F0F0, kPlainArrows = 0xFFD4D4D4, kPlainThumb = 0xFFA0A0A0;

UINT AdjustMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_WINDOWADJUSTRELATEDSCROLL");
  return id;
}

// The tree behind a bar, with its behavior held for the call; null when either is gone.
TreeView* TreeOfBar(HWND bar, ElementBehavior** held) {
  *held = nullptr;
  auto tree = static_cast<HWND>(GetPropA(bar, "SCROLLBAR:SIMULATE"));
  if (tree == nullptr || !IsWindow(tree)) return nullptr;
  const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetPropA(tree, "CVYRBEHAVIOR")));
  ElementBehavior* behavior = id != 0 ? ElementBehavior::FromId(id) : nullptr;
  if (behavior == nullptr || behavior->Tree() == nullptr || behavior->Tree()->ScrollBar() != bar) return nullptr;
  behavior->AddRef();
  *held = behavior;
  return behavior->Tree();
}

LRESULT ScrollBarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
  auto saved = reinterpret_cast<WNDPROC>(GetPropA(bar, kSavedProcProperty));
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(bar, &ps);
      ElementBehavior* held = nullptr;
      if (TreeView* tree = dc != nullptr ? TreeOfBar(bar, &held) : nullptr) tree->PaintScrollBar(dc);
      if (held != nullptr) held->Release();
      EndPaint(bar, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
      ElementBehavior* held = nullptr;
      if (TreeView* tree = TreeOfBar(bar, &held)) {
        tree->ScrollBarMouse(message == WM_LBUTTONDBLCLK ? WM_LBUTTONDOWN : message,
                             static_cast<int16_t>((lParam >> 16) & 0xFFFF));
      }
      if (held != nullptr) held->Release();
      return 0;
    }
    case WM_NCDESTROY:
      RemovePropA(bar, kSavedProcProperty);
      break;
    default:
      break;
  }
  return saved != nullptr ? CallWindowProcA(saved, bar, message, wParam, lParam)
                          : DefWindowProcA(bar, message, wParam, lParam);
}

bool ReadBar(HWND tree, SCROLLBARINFO* info) {
  *info = SCROLLBARINFO{};
  info->cbSize = sizeof *info;
  return GetScrollBarInfo(tree, OBJID_VSCROLL, info) && !(info->rgstate[0] & STATE_SYSTEM_INVISIBLE);
}

}  // namespace

void TreeView::CreateScrollBar() {
  HWND container = native_ != nullptr ? GetParent(native_) : nullptr;
  if (container == nullptr || scrollBar_ != nullptr) return;
  SetPropA(container, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  SetPropA(native_, "SCROLLBAR:NO", reinterpret_cast<HANDLE>(1));
  SetPropA(native_, "SCROLLBAR:WIDTH", reinterpret_cast<HANDLE>(kBarWidthProperty));
  platform::window::RegisterStaticControlClass();
  constexpr DWORD kStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  scrollBar_ = CreateWindowExA(0, "STATIC", "", kStyle, 0, 0, 0, 0, container,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(kSimulatedScrollBarId)), nullptr, nullptr);
  if (scrollBar_ == nullptr) return;
  SetPropA(scrollBar_, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  SetPropA(scrollBar_, "SCROLLBAR:SIMULATE", native_);
  SetPropA(scrollBar_, "TOPMOST", reinterpret_cast<HANDLE>(1));
  SubclassChildControl(scrollBar_);
  // Painting and the mouse are the bar's own; everything else goes on to the child control's
  // handling.
  const LONG_PTR saved = SetWindowLongPtrA(scrollBar_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ScrollBarProc));
  SetPropA(scrollBar_, kSavedProcProperty, reinterpret_cast<HANDLE>(saved));
}

void TreeView::FollowScrollBar() {
  if (scrollBar_ == nullptr || native_ == nullptr) return;
  SCROLLBARINFO info;
  const bool visible = ReadBar(native_, &info);
  if (visible != barVisible_ || visible != (IsWindowVisible(scrollBar_) != FALSE)) {
    barVisible_ = visible;
    PostMessageA(native_, AdjustMessage(), 0, 0);
  }
  if (visible && (info.xyThumbTop != thumbTop_ || info.xyThumbBottom != thumbBottom_)) {
    thumbTop_ = info.xyThumbTop;
    thumbBottom_ = info.xyThumbBottom;
    InvalidateRect(scrollBar_, nullptr, FALSE);
  }
}

void TreeView::PaintScrollBar(HDC dc) {
  RECT client{};
  GetClientRect(scrollBar_, &client);
  SCROLLBARINFO info;
  if (native_ == nullptr || !ReadBar(native_, &info) || client.right <= 0 || client.bottom <= 0) return;
  if (!colorsRead_) {
    ReadListTreeStyleProperties(&colors_, *owner_);
    colorsRead_ = true;
  }
  const SkinColorPair* colors = colors_.colors;
  // Behind the rounded corners: the window's skin, else the element's background.
  if (!SKINPaintParentBackground(client, dc, scrollBar_, GetTopLevelAncestor(scrollBar_), nullptr))
    gdi::FillRectColor(dc, client, ListTreeFirstColor(colors[kListTreeBack], 0xFFFFFFFF));
  auto box = [&](int top, int height, int tl, int tr, int br, int bl, const SkinColorPair& pair, uint32_t plain) {
    if (height <= 0) return;
    const int32_t corners[4] = {tl, tr, br, bl};
    const uint32_t fill = pair.hasFirst ? pair.first : plain;
    const uint32_t line = pair.hasSecond ? pair.second : 0;
    GdiplusDrawRoundRect(dc, 0, top, client.right, height, corners, line != 0 ? 1 : 0, line, fill, 0);
  };
  const int arrow = std::min<int>(GetSystemMetrics(SM_CYVSCROLL), client.bottom / 2);
  box(0, client.bottom, 4, 4, 4, 4, colors[kListTreeScrollBack], kPlainTrack);
  box(0, arrow, 4, 4, 0, 0, colors[kListTreeScroll], kPlainArrows);
  box(client.bottom - arrow, arrow, 0, 0, 4, 4, colors[kListTreeScroll], kPlainArrows);
  box(info.xyThumbTop, info.xyThumbBottom - info.xyThumbTop, 4, 4, 4, 4, colors[kListTreeScrollThumb], kPlainThumb);
  thumbTop_ = info.xyThumbTop;
  thumbBottom_ = info.xyThumbBottom;
}

void TreeView::ScrollBarMouse(UINT message, int y) {
  if (native_ == nullptr || scrollBar_ == nullptr) return;
  auto scroll = [&](WORD code) { SendMessageA(native_, WM_VSCROLL, code, 0); };
  auto thumbTop = [&]() {
    SCROLLBARINFO info;
    return ReadBar(native_, &info) ? info.xyThumbTop : -1;
  };
  if (message == WM_LBUTTONUP) {
    if (grab_ >= 0) {
      grab_ = -1;
      if (GetCapture() == scrollBar_) ReleaseCapture();
      scroll(SB_ENDSCROLL);
    }
    return;
  }
  if (message == WM_MOUSEMOVE) {
    if (grab_ < 0) return;
    // The thumb follows the pointer line by line, as near as the lines allow.
    const int wanted = y - grab_;
    for (int step = 0; step < 100000; ++step) {
      const int at = thumbTop();
      const int distance = wanted - at;
      if (at < 0 || distance == 0) break;
      const bool down = distance > 0;
      scroll(down ? SB_LINEDOWN : SB_LINEUP);
      const int now = thumbTop();
      if (now == at) break;
      if (std::abs(wanted - now) > std::abs(distance)) {
        scroll(down ? SB_LINEUP : SB_LINEDOWN);  // one line too far
        break;
      }
    }
    return;
  }
  SCROLLBARINFO info;
  if (message != WM_LBUTTONDOWN || !ReadBar(native_, &info)) return;
  RECT client{};
  GetClientRect(scrollBar_, &client);
  const int arrow = std::min<int>(GetSystemMetrics(SM_CYVSCROLL), client.bottom / 2);
  if (y < arrow) {
    scroll(SB_LINEUP);
  } else if (y >= client.bottom - arrow) {
    scroll(SB_LINEDOWN);
  } else if (y < info.xyThumbTop) {
    scroll(SB_PAGEUP);
  } else if (y >= info.xyThumbBottom) {
    scroll(SB_PAGEDOWN);
  } else {
    grab_ = y - info.xyThumbTop;
    SetCapture(scrollBar_);
  }
}

}  // namespace vyr::ui
