/*
 * Turns an ordinary top-level window into one its skin can draw. The flags in the window's record
 * are translated into style bits by three pure functions, and the setup writes those bits, chooses
 * the fonts, fits the window to the frame layer and adds a tooltip. A skin without definitions
 * takes a last detour that puts the system's caption back and enlarges the window around its old
 * rectangle. The record must exist before setup, as it supplies the flags and keeps the caption
 * font and the tooltip.
 */
#include "ui/window/skinned_setup.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/user/controls.h"
#include "ui/window/child_controls.h"
#include "ui/window/skin_frame.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr UINT kFrameChanged = 0x0020;  // SWP_FRAMECHANGED
constexpr UINT kClassVRedraw = 0x0001, kClassHRedraw = 0x0002;
constexpr uint32_t kFlagDenyClose = 0x40, kFlagMessageBox = 0x400;

RECT FrameInsets(VYRBASESKIN* skin) {
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  const int frame = SkinFrameLayer(skin);
  // A skin without layers gives zero insets, so fitting to it changes no size.
  if (frame < 0) return RECT{0, 0, 0, 0};
  const SkinRect& a = skin->layers[frame].client.area;
  return RECT{a.left, a.top, a.right, a.bottom};
}

struct FitChildren {
  HWND top;
  RECT insets;
};

// Each child of a window that is no container window hears of the fit: it is asked to take a
// position it already has (the rectangle itself is ignored). A dialog ends the walk.
BOOL FitChildToSkinFrameProc(HWND child, LPARAM data) {
  const auto* fit = reinterpret_cast<const FitChildren*>(data);
  // Longer class names are cut to 15 characters, which still cannot be mistaken for the six of
  // "#32770".
  char name[16] = {};
  GetClassNameA(child, name, sizeof name);
  if (std::string_view(name) == "#32770") return FALSE;
  HWND parent = GetParent(child);
  // EnumChildWindows also visits grandchildren. Those have a parent that is itself a child window
  // and are passed over, so only direct children of a top-level window are asked.
  const bool parentIsChild = parent != nullptr && (GetWindowLongA(parent, GWL_STYLE) & WS_CHILD) != 0;
  HWND top = GetTopLevelAncestor(child);
  const bool container = top != nullptr && FindBrowserHostChild(top) != nullptr;
  if (!container && !parentIsChild) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    ApplyRectInsetsEx(&r, fit->insets, false);
    SetWindowPosExt(SWP_NOSENDCHANGING | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE, child, nullptr, r.left, r.top,
                    r.right - r.left, r.bottom - r.top);
  }
  return TRUE;
}

bool AnyLayerHasTip(const VYRBASESKIN& skin) {
  // The count is held to the array's size, so a larger layerCount cannot read past the last layer.
  for (int i = 0; i < std::min(skin.layerCount, kSkinMaxLayers); ++i) {
    if (!skin.layers[i].tip.empty()) return true;
  }
  return false;
}

// A tooltip control for the window's skin layers, made once, when a layer has a tip.
void AddLayerTooltip(HWND window, const VYRBASESKIN& skin, BaseWindowHandle record) {
  // Both InitializeSkinnedWindow and AddSkinLayerTooltip come here; the handle kept in the record
  // stops a second control from being made.
  if (!AnyLayerHasTip(skin) || record->tooltip != nullptr) return;
  // The tooltip class has to be registered before CreateWindowExA can find it by name.
  platform::user::RegisterCommonControlClasses();
  record->tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOANIMATE | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (record->tooltip != nullptr) SetWindowTextA(record->tooltip, nullptr);
  AddWindowTooltip(window, record->tooltip);
}

}  // namespace

void AddSkinLayerTooltip(HWND window) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  // The record found may belong to another window; only the window that owns it gets the tooltip.
  if (!IsBaseWindowHandleValid(record) || record->window != window) return;
  SkinHandle skin = GetWindowSkin(window);
  if (!skin.IsValid()) skin = record->skin;
  if (skin.IsValid()) AddLayerTooltip(window, *skin.get(), record);
}

// Only the caption bits are taken away; size and box bits already in the style stay even when
// their flags are missing. Style 0x00C00000 with flags 0x30 becomes 0x000F0000: system menu,
// sizing frame and both boxes.
DWORD SkinnedWindowStyle(DWORD style, uint32_t flags) {
  style = (style & ~WS_CAPTION) | kStyleSysMenu;
  if (flags & (0x20 | 0x400000)) style |= kStyleThickFrame;
  if (flags & 0x10) style |= kStyleMinimizeBox;
  if (flags & 0x20) style |= kStyleMaximizeBox;
  return style;
}

// The two bits exclude each other: setting one clears the other, so repeated calls with changed
// flags leave no mixture.
DWORD SkinnedWindowExStyle(DWORD exStyle, uint32_t flags) {
  if (flags & 0x80000) return (exStyle & ~WS_EX_TOOLWINDOW) | kExStyleAppWindow;
  return (exStyle & ~kExStyleAppWindow) | WS_EX_TOOLWINDOW;
}

// Unlike SkinnedWindowStyle, this clears a box bit whose flag is missing, so the result for these
// bits depends on the flags alone.
DWORD SystemFrameStyle(DWORD style, uint32_t flags) {
  style |= WS_CAPTION;
  style = (flags & 0x10) ? (style | kStyleMinimizeBox) : (style & ~kStyleMinimizeBox);
  style = (flags & 0x20) ? (style | kStyleMaximizeBox) : (style & ~kStyleMaximizeBox);
  style = (flags & kFlagDenyClose) ? (style & ~kStyleSysMenu) : (style | kStyleSysMenu);
  return style;
}

static void SetCaptionFont(HWND window, const BaseWindowHandle& record, const SkinHandle& skin) {
  // The caption font has the height of the dialog font and the face of the skin's title.
  TEXTMETRICA metrics{};
  // Without a DC the metrics stay zero, and CreateFontA then picks its default height.
  if (HDC dc = GetWindowDC(window)) {
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
  }
  std::string face;
  if (skin.IsValid()) {
    // The face is copied under the paint lock, so the font can be made after the lock is released.
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    face = skin->title.font.face;
  }
  constexpr DWORD kDefaultCharset = 1, kOutDevicePrecis = 5, kClipDefaultPrecis = 0, kClearTypeQuality = 5;
  // A negative height asks for the character height without internal leading: a tmHeight of 13 is
  // passed as -13.
  HFONT font = CreateFontA(-metrics.tmHeight, 0, 0, 0, FW_NORMAL, 0, 0, 0, kDefaultCharset, kOutDevicePrecis,
                           kClipDefaultPrecis, kClearTypeQuality, 0, face.c_str());
  // Set up again (a behavior gives the window a new skin): the old font goes.
  if (record->captionFont != nullptr) DeleteObject(record->captionFont);
  record->captionFont = font;
}

int InitializeSkinnedWindow(HWND window, const char* title, SkinHandle skin) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) return 0;
  const uint32_t flags = record->windowFlags;
  SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(SkinnedWindowStyle(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), flags)));
  // Class styles are shared by every window of the class. Without the two redraw bits, a change of
  // size no longer invalidates the whole client area.
  SetClassLongA(window, GCL_STYLE, static_cast<LONG>(GetClassLongA(window, GCL_STYLE) & ~(kClassVRedraw | kClassHRedraw)));
  if (flags & kFlagDenyClose) AdjustCloseDisabled(1, record);
  SetWindowLongA(window, GWL_EXSTYLE,
                 static_cast<LONG>(SkinnedWindowExStyle(static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)), flags)));
  HGDIOBJ guiFont = GetStockObject(DEFAULT_GUI_FONT);
  // A window that already has a font keeps it; only one that reports none gets the system's GUI
  // font.
  if (SendMessageA(window, WM_GETFONT, 0, 0) == 0) SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(guiFont), 1);
  SetCaptionFont(window, record, skin);
  SetWindowTitleText(title, window);
  SubclassChildWindows(window);
  if (skin.IsValid()) FitWindowToSkinFrame(window, 1, skin);
  // Windows caches the frame, so the style bits written above show fully only after a position
  // call with the frame-changed flag.
  SetWindowPosExt(kFrameChanged | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE, window, nullptr, 0, 0, 0, 0);
  // This comes after SkinnedWindowStyle removed the caption and after the fit, so the system frame
  // is added around the fitted size.
  if (skin.IsValid() && skin->definitions == nullptr) ApplySystemFrameStyles(flags, window);
  if (skin.IsValid()) AddLayerTooltip(window, *skin.get(), record);
  record->preRender = 0;
  return 1;
}

int ApplySystemFrameStyles(uint32_t flags, HWND window) {
  if (!IsBaseWindowHandleValid(GetTopBaseWindow(window)) || (flags & kFlagMessageBox)) return 0;
  SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(SystemFrameStyle(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), flags)));
  // The new frame must be in force before the rectangles are measured, or the client area would
  // still be that of the old style.
  SetWindowPosExt(kFrameChanged | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE, window, nullptr, 0, 0, 0, 0);
  // The old outer rectangle becomes the client area: the window grows by its frame.
  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  RECT grown = outer;
  // For outer (100,100,500,400) and client (108,131,492,392) the result is (92,69,508,408). With
  // the same frame widths its client area is (100,100,500,400), the old outer rectangle.
  grown.left -= std::abs(outer.left - client.left);
  grown.top -= std::abs(outer.top - client.top);
  grown.right += std::abs(outer.right - client.right);
  grown.bottom += std::abs(outer.bottom - client.bottom);
  SetWindowPosExt(SWP_NOZORDER, window, nullptr, grown.left, grown.top, grown.right - grown.left, grown.bottom - grown.top);
  return 1;
}

void FitWindowToSkinFrame(HWND window, int grow, SkinHandle skin) {
  // Child windows are left alone, as are invalid skins and windows already destroyed.
  if (!skin.IsValid() || !IsWindow(window) || (GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) return;
  const RECT insets = FrameInsets(skin.get());
  if (grow == 1) {
    RECT r{};
    GetWindowRect(window, &r);
    ApplyRectInsetsEx(&r, insets, false);
    SetWindowPosExt(SWP_NOSENDCHANGING | SWP_NOZORDER | SWP_NOMOVE, window, nullptr, 0, 0, r.right - r.left,
                    r.bottom - r.top);
  }
  // With grow 0 the window is going: its size stays as it is.
  FitChildren fit{window, insets};
  // The struct lives on this stack frame, which is enough because EnumChildWindows returns only
  // when the walk is over. The walk runs for either value of grow.
  EnumChildWindows(window, FitChildToSkinFrameProc, reinterpret_cast<LPARAM>(&fit));
}

}  // namespace vyr::ui
