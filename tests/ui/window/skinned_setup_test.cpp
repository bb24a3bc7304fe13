// A skinned window's styles from its window flags (the system frame's too), and the set-up of a
// window with a record: title, class style, close denial, size fitted to the frame, children
// told.
#include <gtest/gtest.h>

#include <vector>

#include "package/defs.h"
#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "ui/window/skin_frame.h"
#include "ui/window/skinned_setup.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

std::vector<HWND> g_moved;

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_WINDOWPOSCHANGED) g_moved.push_back(h);
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

TEST(SkinnedSetup, WindowFlagsMapToStyles) {
  struct Case {
    uint32_t flags;
    DWORD style;    // from WS_POPUP | WS_CAPTION
    DWORD exStyle;  // from 0
    DWORD system;   // system frame style from WS_POPUP
  };
  const DWORD base = WS_POPUP | kStyleSysMenu;
  const Case cases[] = {
      {0x0, base, WS_EX_TOOLWINDOW, WS_POPUP | WS_CAPTION | kStyleSysMenu},
      {0x10, base | kStyleMinimizeBox, WS_EX_TOOLWINDOW, WS_POPUP | WS_CAPTION | kStyleSysMenu | kStyleMinimizeBox},
      {0x20, base | kStyleThickFrame | kStyleMaximizeBox, WS_EX_TOOLWINDOW,
       WS_POPUP | WS_CAPTION | kStyleSysMenu | kStyleMaximizeBox},
      {0x400000, base | kStyleThickFrame, WS_EX_TOOLWINDOW, WS_POPUP | WS_CAPTION | kStyleSysMenu},
      {0x80000, base, kExStyleAppWindow, WS_POPUP | WS_CAPTION | kStyleSysMenu},
      {0x40, base, WS_EX_TOOLWINDOW, WS_POPUP | WS_CAPTION},  // close denied: no system menu
      {0x80030, base | kStyleThickFrame | kStyleMinimizeBox | kStyleMaximizeBox, kExStyleAppWindow,
       WS_POPUP | WS_CAPTION | kStyleSysMenu | kStyleMinimizeBox | kStyleMaximizeBox},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SkinnedWindowStyle(WS_POPUP | WS_CAPTION, c.flags), c.style) << std::hex << c.flags;
    EXPECT_EQ(SkinnedWindowExStyle(0, c.flags), c.exStyle) << std::hex << c.flags;
    EXPECT_EQ(SystemFrameStyle(WS_POPUP, c.flags), c.system) << std::hex << c.flags;
  }
  // The other of the two extended styles goes; the boxes the flags do not give go too.
  EXPECT_EQ(SkinnedWindowExStyle(kExStyleAppWindow, 0), static_cast<DWORD>(WS_EX_TOOLWINDOW));
  EXPECT_EQ(SkinnedWindowExStyle(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0x80000), kExStyleAppWindow | WS_EX_TOPMOST);
  EXPECT_EQ(SystemFrameStyle(WS_POPUP | kStyleMinimizeBox | kStyleMaximizeBox | kStyleSysMenu, 0x40),
            static_cast<DWORD>(WS_POPUP | WS_CAPTION));
}

TEST(SkinnedSetup, AWindowWithARecordIsPreparedAndFittedToItsFrame) {
  WNDCLASSA wc{};
  wc.style = 0x3 | CS_DBLCLKS;  // CS_VREDRAW | CS_HREDRAW
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = "SkinnedSetupWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "SkinnedSetupWindow", "", WS_POPUP | WS_CAPTION, 10, 10, 200, 100, nullptr, nullptr,
                           nullptr, nullptr);
  HWND child = CreateWindowExA(0, "SkinnedSetupWindow", "", WS_CHILD, 0, 0, 10, 10, w, nullptr, nullptr, nullptr);
  SkinHandle skin(new VYRBASESKIN);
  skin->definitions = std::make_shared<vyr::package::DefsRecord>();
  skin->layerCount = 1;
  skin->layers[0].client.area = SkinRect{5, 20, 5, 5};
  EXPECT_EQ(InitializeSkinnedWindow(w, "Title", skin), 0);  // no record yet
  BaseWindowHandle record = CreateWindowAliveEvent(w, skin, "Setup", 0x80000 | 0x40 | 0x10);
  g_moved.clear();
  ASSERT_EQ(InitializeSkinnedWindow(w, "Title", skin), 1);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)) & ~WS_VISIBLE, WS_POPUP | kStyleSysMenu | kStyleMinimizeBox);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_EXSTYLE)), kExStyleAppWindow);
  EXPECT_EQ(GetClassLongA(w, GCL_STYLE), static_cast<DWORD>(CS_DBLCLKS));
  EXPECT_EQ(record->title, "Title");
  EXPECT_EQ(record->closeDisableCount, 1);
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right - r.left, 190);
  EXPECT_EQ(r.bottom - r.top, 75);
  // The child heard of it without being moved.
  EXPECT_NE(std::find(g_moved.begin(), g_moved.end(), child), g_moved.end());
  GetWindowRect(child, &r);
  EXPECT_EQ(r.right - r.left, 10);
  // Fitting while the window goes keeps its size.
  FitWindowToSkinFrame(w, 0, skin);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 190);
  DestroyWindow(w);
  EXPECT_EQ(ApplySystemFrameStyles(0, w), 0);
}

// The caption font: the dialog font's height with the face of the skin's title; the window's
// controls answer it to WM_GETFONT, a second set-up replaces it and the window's end deletes it.
TEST(SkinnedSetup, CaptionFontTakesTheDialogHeightAndTheSkinsTitleFace) {
  HGDIOBJ gui = GetStockObject(DEFAULT_GUI_FONT);
  gdi::TextStyle guiStyle;
  ASSERT_TRUE(gdi::GetFontStyle(static_cast<HFONT>(gui), &guiStyle));
  EXPECT_EQ(DeleteObject(gui), TRUE);  // stock objects stay
  EXPECT_TRUE(gdi::GetFontStyle(static_cast<HFONT>(gui), &guiStyle));

  platform::user::RegisterCommonControlClasses();
  WNDCLASSA wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = "SkinnedFontWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "SkinnedFontWindow", "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  HWND button = CreateWindowExA(0, "BUTTON", "OK", WS_CHILD, 0, 0, 60, 20, w, nullptr, nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  SkinHandle skin(new VYRBASESKIN);
  skin->title.font.face = "Serif";
  skin->title.font.height = 20;
  BaseWindowHandle record = CreateWindowAliveEvent(w, skin, "Fonts", 0);
  ASSERT_EQ(InitializeSkinnedWindow(w, "Fonts", skin), 1);
  HFONT first = record->captionFont;
  ASSERT_NE(first, nullptr);
  gdi::TextStyle caption;
  ASSERT_TRUE(gdi::GetFontStyle(first, &caption));
  EXPECT_EQ(caption.face, "Serif");
  EXPECT_EQ(caption.weight, FW_NORMAL);
  TEXTMETRICA metrics{};
  HDC dc = GetWindowDC(w);
  SelectObject(dc, gui);
  GetTextMetricsA(dc, &metrics);
  ReleaseDC(w, dc);
  EXPECT_GT(metrics.tmHeight, 0);
  EXPECT_EQ(caption.height, metrics.tmHeight);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(button, WM_GETFONT, 0, 0)), first);

  ASSERT_EQ(InitializeSkinnedWindow(w, "Fonts", skin), 1);
  EXPECT_FALSE(gdi::GetFontStyle(first, &caption)) << "the first caption font is left behind";
  HFONT second = record->captionFont;
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(button, WM_GETFONT, 0, 0)), second);
  EXPECT_EQ(ReleaseWindowGdiObjects(w), 1);
  EXPECT_EQ(record->captionFont, nullptr);
  EXPECT_FALSE(gdi::GetFontStyle(second, &caption));
  // Without a caption font the control answers the font it was given.
  HFONT own = CreateFontA(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, 1, 0, 0, 0, 0, "Mono");
  SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(own), 0);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(button, WM_GETFONT, 0, 0)), own);
  DeleteObject(own);
  DestroyWindow(w);
}

}  // namespace
}  // namespace vyr::ui
