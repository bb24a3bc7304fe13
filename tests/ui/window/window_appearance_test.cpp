// What a skinned window shows of its skin beyond its frame: the cursor kinds and the cursor
// chosen per property and skin, background brushes and backgrounds of skinned controls, the
// skinned paint of a shaped window, the caption, and snapshots of a window with its children,
// all checked on the windows' surfaces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/defs.h"
#include "package/signature.h"
#include "platform/gdi/gdi.h"
#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "platform/window/window_region.h"
#include "ui/skin/paint.h"
#include "ui/window/captions.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/cursors.h"
#include "ui/window/file_icons.h"
#include "ui/window/skin_frame.h"
#include "ui/window/tracking_tooltips.h"
#include "ui/window/skin_tips.h"
#include "platform/user/controls.h"
#include "ui/window/window_brushes.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_extents.h"
#include "ui/window/window_record.h"
#include "ui/window/window_snapshot.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

void RegisterClasses() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = "AppearancePlain";
  RegisterClassA(&wc);
  wc.lpfnWndProc = CommonWindowProcEntry;
  wc.lpszClassName = "AppearanceCommon";
  RegisterClassA(&wc);
}

HWND Make(const char* cls, DWORD style, int x, int y, int w, int h, HWND parent = nullptr, int id = 0) {
  RegisterClasses();
  return CreateWindowExA(0, cls, "", style, x, y, w, h, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)),
                         nullptr, nullptr);
}

// A skin that draws its own frame with one layer of the given type and colours per state.
SkinHandle ColouredSkin(int type, uint32_t back) {
  SkinHandle skin(new VYRBASESKIN);
  skin->definitions = std::make_shared<vyr::package::DefsRecord>();
  skin->layerCount = 1;
  skin->layers[0].type = type;
  skin->layers[0].defined = 1;
  skin->layers[0].frameCount = 3;
  for (int s = 0; s < kSkinStates; ++s) {
    skin->Colors(0, s).back = back + static_cast<uint32_t>(s);  // a different blue per state
    skin->Colors(0, s).fore = 0xFF000010u + static_cast<uint32_t>(s);
  }
  return skin;
}

std::vector<uint8_t> IconFile(int side) {
  std::vector<uint8_t> image(40 + side * side * 4 + ((side + 31) / 32) * 4 * side, 0);
  BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), side, side * 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(image.data(), &h, sizeof h);
  for (int i = 0; i < side * side; ++i) {
    const uint32_t p = 0xFF112233;
    std::memcpy(image.data() + 40 + i * 4, &p, 4);
  }
  std::vector<uint8_t> file = {0, 0, 1, 0, 1, 0, static_cast<uint8_t>(side), static_cast<uint8_t>(side), 0, 0, 1, 0, 32, 0};
  for (uint32_t v : {static_cast<uint32_t>(image.size()), 22u}) {
    file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

std::string TempIcon(const std::string& name) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vyr-look-" + std::to_string(::getpid()) + "-" + name)).string();
  const std::vector<uint8_t> bytes = IconFile(32);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

uint32_t SurfacePixel(HWND w, int x, int y) {
  int width = 0, height = 0;
  const uint32_t* px = GetWindowSurface(w, &width, &height);
  return px != nullptr && x < width && y < height ? px[y * width + x] : 0xDEADBEEF;
}

TEST(WindowCursors, KindsAndChosenCursorsFollowPropertiesThenTheSkin) {
  HWND top = Make("AppearancePlain", WS_POPUP, 0, 0, 100, 100);
  SkinHandle skin = ColouredSkin(SKIN_LAYER_VECTOR, 0xFF000080);
  const std::string hand = TempIcon("hand.ico");
  skin->resources.cursorHand = hand;  // the skin has a hand cursor, no arrow and no wait cursor
  CreateWindowAliveEvent(top, skin, "Cursors", 0);
  const HCURSOR ownHand = GetSkinCursor(skin.get(), kCursorHand);
  ASSERT_NE(ownHand, nullptr);
  EXPECT_EQ(GetSkinCursor(skin.get(), kCursorArrow), nullptr);

  struct Case {
    std::vector<const char*> properties;
    int kind;
    HCURSOR shown;  // null: the window lets the system choose
  };
  const Case cases[] = {
      {{}, kCursorNone, nullptr},
      {{"HANDCURSOR"}, kCursorHand, ownHand},
      {{"WAITCURSOR"}, kCursorWait, LoadCursorA(nullptr, IDC_WAIT)},
      {{"ARROWCURSOR"}, kCursorArrow, LoadCursorA(nullptr, IDC_ARROW)},  // no arrow in the skin
      {{"HANDCURSOR", "WAITCURSOR"}, kCursorHand, ownHand},              // the hand wins the kind
      {{"ARROWCURSOR", "HANDCURSOR"}, kCursorHand, LoadCursorA(nullptr, IDC_ARROW)},  // the arrow is shown
      {{"WAITCURSOR", "HANDCURSOR"}, kCursorHand, ownHand},
  };
  for (const Case& c : cases) {
    for (const char* p : {"HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"}) RemovePropA(top, p);
    for (const char* p : c.properties) SetPropA(top, p, reinterpret_cast<HANDLE>(1));
    EXPECT_EQ(GetWindowCursorKind(top), c.kind) << c.properties.size();
    SetCursor(nullptr);
    EXPECT_EQ(ApplyWindowCursor(top), c.shown != nullptr ? 1 : 0);
    EXPECT_EQ(GetCursor(), c.shown);
  }
  // Without properties the override tells the kind when it is one of the skin's cursors.
  for (const char* p : {"HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"}) RemovePropA(top, p);
  SetWindowCursor(ownHand, top);
  EXPECT_EQ(GetWindowCursorKind(top), kCursorHand);
  SetWindowCursor(nullptr, top);
  SetWindowCursor(LoadCursorA(nullptr, IDC_CROSS), top);
  EXPECT_EQ(GetWindowCursorKind(top), kCursorNone);
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_CROSS));
  SetWindowCursor(nullptr, top);
  // A window without a record has no cursor of its own.
  HWND loose = Make("AppearancePlain", WS_POPUP, 0, 0, 10, 10);
  SetPropA(loose, "HANDCURSOR", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(GetWindowCursorKind(loose), kCursorNone);
  EXPECT_EQ(ApplyWindowCursor(loose), 0);
  EXPECT_EQ(SetWindowCursor(LoadCursorA(nullptr, IDC_HAND), loose), 0);
  DestroyWindow(loose);
  DestroyWindow(top);
  std::remove(hand.c_str());
}

TEST(WindowCursors, TakesAndReleasesPairUpAndTheLastReleaseEmptiesTheSlot) {
  HWND top = Make("AppearancePlain", WS_POPUP, 0, 0, 100, 100);
  SkinHandle skin = ColouredSkin(SKIN_LAYER_VECTOR, 0xFF000080);
  CreateWindowAliveEvent(top, skin, "Pairs", 0);
  const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT), hand = LoadCursorA(nullptr, IDC_HAND);
  SetCursor(nullptr);
  EXPECT_EQ(SetWindowCursor(wait, top), 1);  // taken and shown
  EXPECT_EQ(GetCursor(), wait);
  EXPECT_EQ(SetWindowCursor(wait, top), 0);  // one more holder, nothing new to show
  EXPECT_EQ(WindowCursorUseCount(top), 2);
  EXPECT_EQ(SetWindowCursor(nullptr, top), 0);
  EXPECT_EQ(GetWindowCursorHandle(top), wait);
  // Another cursor replaces the shown one while holders remain.
  EXPECT_EQ(SetWindowCursor(hand, top), 1);
  EXPECT_EQ(GetWindowCursorHandle(top), hand);
  SetWindowCursor(nullptr, top);
  EXPECT_EQ(GetWindowCursorHandle(top), hand);
  SetWindowCursor(nullptr, top);
  EXPECT_EQ(GetWindowCursorHandle(top), nullptr);
  EXPECT_EQ(WindowCursorUseCount(top), 0);
  SetWindowCursor(nullptr, top);  // never below 0
  EXPECT_EQ(WindowCursorUseCount(top), 0);
  // A skin made later at another window never sees this one's cursor.
  HWND other = Make("AppearancePlain", WS_POPUP, 0, 0, 100, 100);
  CreateWindowAliveEvent(other, ColouredSkin(SKIN_LAYER_VECTOR, 1), "Other", 0);
  SetWindowCursor(wait, top);
  EXPECT_EQ(GetWindowCursorHandle(other), nullptr);
  SetWindowCursor(nullptr, top);
  DestroyWindow(other);
  DestroyWindow(top);
}

TEST(WindowCursors, ThePointerOverASkinnedFrameShowsTheSizingCursorOfItsBorder) {
  HWND top = Make("AppearanceCommon", WS_POPUP, 300, 300, 100, 100);
  SkinHandle skin = ColouredSkin(SKIN_LAYER_MESH, 0xFF000080);
  SkinLayer& frame = skin->layers[0];
  frame.mesh.x[0] = 0, frame.mesh.x[1] = 10, frame.mesh.x[2] = 90, frame.mesh.x[3] = 100;
  frame.mesh.y[0] = 0, frame.mesh.y[1] = 10, frame.mesh.y[2] = 90, frame.mesh.y[3] = 100;
  frame.resizeBorder = 4;
  frame.resizeSides = 0x2 | 0x4 | 0x8;  // the left edge does not size
  CreateWindowAliveEvent(top, skin, "Border", 0);
  ShowWindow(top, SW_SHOWNA);
  struct Case {
    POINT p;
    int hit;
    LPCSTR cursor;  // null: the client area keeps the cursor it had
  };
  const Case cases[] = {
      {{301, 301}, HTTOP, IDC_SIZENS},          {{350, 301}, HTTOP, IDC_SIZENS},
      {{398, 301}, HTTOPRIGHT, IDC_SIZENESW},   {{398, 350}, HTRIGHT, IDC_SIZEWE},
      {{398, 398}, HTBOTTOMRIGHT, IDC_SIZENWSE}, {{350, 398}, HTBOTTOM, IDC_SIZENS},
      {{301, 398}, HTBOTTOM, IDC_SIZENS},       // the left edge is off: only the bottom sizes
      {{301, 350}, HTCLIENT, nullptr},          {{350, 350}, HTCLIENT, nullptr},
  };
  for (const Case& c : cases) {
    SetCursorPos(c.p.x, c.p.y);
    SetCursor(LoadCursorA(nullptr, IDC_CROSS));
    EXPECT_EQ(platform::user::DeliverSetCursor(top, WM_MOUSEMOVE), c.hit) << c.p.x << "," << c.p.y;
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, c.cursor != nullptr ? c.cursor : IDC_CROSS)) << c.p.x << "," << c.p.y;
  }
  // A property cursor of the window is what it shows.
  SetPropA(top, "WAITCURSOR", reinterpret_cast<HANDLE>(1));
  SetCursorPos(350, 350);
  platform::user::DeliverSetCursor(top, WM_MOUSEMOVE);
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
  DestroyWindow(top);
}

TEST(ControlBackgrounds, BrushesCarryTheStateColourAndAreReleased) {
  HWND top = Make("AppearancePlain", WS_POPUP, 0, 0, 100, 100);
  HWND control = Make("AppearancePlain", WS_CHILD | WS_VISIBLE, 10, 10, 20, 10, top);
  SkinHandle skin = ColouredSkin(SKIN_LAYER_VECTOR, 0xFF2040A0);
  GetOrCreateWindowParam(control)->skin = skin;
  const size_t before = gdi::LiveObjectCount();
  HDC dc = GetDC(control);
  struct Case {
    int32_t state;
    uint32_t pixel;  // 0xAARRGGBB as the surface holds it
    COLORREF text;
  };
  const Case cases[] = {{SKIN_STATE_NORMAL, 0xFF2040A0, RGB(0, 0, 0x10)},
                        {SKIN_STATE_OVER, 0xFF2040A1, RGB(0, 0, 0x11)},
                        {SKIN_STATE_DOWN | SKIN_PAINT_FOCUSED, 0xFF2040A2, RGB(0, 0, 0x12)}};
  for (const Case& c : cases) {
    HBRUSH brush = SetControlBackgroundBrush(control, dc, c.state);
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(GetPropA(control, kBackgroundBrushProperty), brush);
    RECT all{0, 0, 20, 10};
    FillRect(dc, &all, brush);
    EXPECT_EQ(SurfacePixel(control, 0, 0), c.pixel);
    EXPECT_EQ(SurfacePixel(control, 19, 9), c.pixel);
    EXPECT_EQ(GetTextColor(dc), c.text);
  }
  // Only the last brush lives; state -1 releases it and answers nothing.
  EXPECT_EQ(gdi::LiveObjectCount(), before + 2);  // the DC and one brush
  EXPECT_EQ(SetControlBackgroundBrush(control, dc, -1), nullptr);
  EXPECT_EQ(GetPropA(control, kBackgroundBrushProperty), nullptr);
  EXPECT_EQ(gdi::LiveObjectCount(), before + 1);
  // A control without a skin of its own gets no brush.
  HWND bare = Make("AppearancePlain", WS_CHILD, 0, 0, 5, 5, top);
  EXPECT_EQ(SetControlBackgroundBrush(bare, dc, 0), nullptr);
  ReleaseDC(control, dc);
  DestroyWindow(top);
}

TEST(ControlBackgrounds, AControlOfAContainerWindowPaintsItsSkinColour) {
  HWND top = Make("AppearancePlain", WS_POPUP, 0, 0, 100, 100);
  Make("AppearancePlain", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, top, 2000);  // the page's host
  HWND control = Make("AppearancePlain", WS_CHILD | WS_VISIBLE, 10, 10, 20, 10, top);
  GetOrCreateWindowParam(control)->skin = ColouredSkin(SKIN_LAYER_VECTOR, 0xFF30A050);
  SetCursorPos(-500, -500);  // not over it: the normal state
  HDC dc = GetDC(control);
  EXPECT_EQ(PaintControlBackground(control, dc, RECT{2, 2, 8, 6}), 1);
  ReleaseDC(control, dc);
  EXPECT_EQ(SurfacePixel(control, 2, 2), 0xFF30A050u);
  EXPECT_EQ(SurfacePixel(control, 7, 5), 0xFF30A050u);
  EXPECT_EQ(SurfacePixel(control, 8, 6), 0u);  // outside the rectangle
  EXPECT_EQ(SurfacePixel(control, 1, 1), 0u);
  DestroyWindow(top);
}

TEST(SkinnedPaint, AShapedWindowShowsItsSkinOnlyInsideItsShape) {
  HWND top = Make("AppearanceCommon", WS_POPUP, 40, 40, 60, 40);
  SkinHandle skin = ColouredSkin(SKIN_LAYER_VECTOR, 0xFF4080C0);
  skin->layers[0].vectorCorners = SkinRect{20, 20, 20, 20};
  CreateWindowAliveEvent(top, skin, "Shaped", 0);
  ASSERT_EQ(ApplyWindowRegion(top, skin), 1);
  ShowWindow(top, SW_SHOWNA);
  UpdateWindow(top);
  EXPECT_EQ(SurfacePixel(top, 30, 20), 0xFF4080C0u);  // inside
  EXPECT_EQ(SurfacePixel(top, 10, 20), 0xFF4080C0u);
  // The corners lie outside the rounded shape and stay unpainted.
  for (POINT p : {POINT{0, 0}, POINT{59, 0}, POINT{0, 39}, POINT{59, 39}, POINT{1, 1}}) {
    EXPECT_EQ(SurfacePixel(top, p.x, p.y), 0u) << p.x << "," << p.y;
  }
  // Without the shape the same paint covers the corners' pixels that the skin fills.
  DestroyWindow(top);
}

TEST(Captions, TheTitleIsDrawnInTheCaptionRectangleInItsLook) {
  HWND top = Make("AppearancePlain", WS_POPUP, 0, 0, 200, 60);
  SkinHandle skin = ColouredSkin(SKIN_LAYER_VECTOR, 0xFF000000);
  skin->layers[0].client.area = SkinRect{4, 20, 4, 4};
  skin->title.font.face = "DejaVu Sans";
  skin->title.font.height = 14;
  skin->title.activeBack = 0xFF0000C0;
  skin->title.activeFore = 0xFFFFFFFF;
  skin->title.inactiveBack = 0xFF00C000;
  skin->title.inactiveFore = 0xFF000000;
  skin->title.position = SkinRect{10, 2, -1, -1};
  CreateWindowAliveEvent(top, skin, "Caption", 0);
  RECT r{};
  ASSERT_EQ(GetCaptionTextRect(skin, top, &r), 1);
  // Left and top as given; the right end mirrors the left inset in the content rectangle
  // (4..196); one line of the font high.
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.right, 196 - 10 - 4);
  EXPECT_EQ(r.bottom, 16);
  skin->title.position = SkinRect{-1, -1, 150, 30};
  GetCaptionTextRect(skin, top, &r);
  EXPECT_EQ(r.left, 4);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 150);
  EXPECT_EQ(r.bottom, 30);

  skin->title.position = SkinRect{10, 2, 190, 18};
  EXPECT_EQ(PaintSkinCaption(top, nullptr, true, skin), 0);  // no title yet
  SetWindowTitleText("Hi", top);
  ASSERT_EQ(PaintSkinCaption(top, nullptr, true, skin), 1);
  EXPECT_EQ(SurfacePixel(top, 180, 10), 0xFF0000C0u);  // the active back colour, past the text
  EXPECT_EQ(SurfacePixel(top, 5, 10), 0u);             // outside the caption
  int light = 0;
  for (int y = 2; y < 18; ++y) {
    for (int x = 10; x < 40; ++x) light += (SurfacePixel(top, x, y) & 0xFF) > 0xE0 && (SurfacePixel(top, x, y) & 0xFF00) > 0xE000;
  }
  EXPECT_GT(light, 5);  // white text drawn over the blue
  ASSERT_EQ(PaintSkinCaption(top, nullptr, false, skin), 1);
  EXPECT_EQ(SurfacePixel(top, 180, 10), 0xFF00C000u);
  // A child, a minimised window or a skin without a title font draws nothing.
  skin->title.font.height = 0;
  EXPECT_EQ(PaintSkinCaption(top, nullptr, true, skin), 0);
  DestroyWindow(top);
}

// Activation moving to and from a skinned window repaints it: its caption shows the active and
// then the inactive look, with nothing else asking for a repaint.
TEST(Captions, ActivationRepaintsTheCaptionInItsLook) {
  HWND top = Make("AppearanceCommon", WS_POPUP, 0, 0, 200, 60);
  HWND other = Make("AppearancePlain", WS_POPUP, 300, 0, 20, 20);
  SkinHandle skin = ColouredSkin(SKIN_LAYER_VECTOR, 0xFF000000);
  skin->layers[0].client.area = SkinRect{4, 20, 4, 4};
  skin->title.font.face = "DejaVu Sans";
  skin->title.font.height = 14;
  skin->title.activeBack = 0xFF0000C0;
  skin->title.inactiveBack = 0xFF00C000;
  skin->title.position = SkinRect{10, 2, 190, 18};
  skin->window = top;
  CreateWindowAliveEvent(top, skin, "Caption", 0);
  SetWindowTitleText("Hi", top);
  ShowWindow(top, SW_SHOW);
  UpdateWindow(top);
  EXPECT_EQ(SurfacePixel(top, 180, 10), 0xFF00C000u);  // not active yet

  SetActiveWindow(top);
  UpdateWindow(top);
  EXPECT_EQ(SurfacePixel(top, 180, 10), 0xFF0000C0u);
  SetActiveWindow(other);
  UpdateWindow(top);
  EXPECT_EQ(SurfacePixel(top, 180, 10), 0xFF00C000u);
  SetActiveWindow(nullptr);
  DestroyWindow(other);
  DestroyWindow(top);
}

// The background a skinned window erases is its skin's colour inside the frame layer's client
// area; the frame stays for the skin's paint. A child erases what its parent shows behind it.
TEST(Backgrounds, AnErasedBackgroundIsTheSkinsColourInsideItsFrame) {
  HWND top = Make("AppearanceCommon", WS_POPUP, 0, 0, 100, 60);
  HWND child = Make("AppearancePlain", WS_CHILD | WS_VISIBLE, 2, 10, 20, 20, top);
  SkinHandle skin = ColouredSkin(SKIN_LAYER_VECTOR, 0xFF336699);
  skin->layers[0].client.area = SkinRect{4, 20, 4, 4};
  skin->window = top;
  CreateWindowAliveEvent(top, skin, "Erase", 0);
  HDC dc = GetDC(top);
  EXPECT_EQ(SendEraseBackground(top, dc), 1);
  ReleaseDC(top, dc);
  EXPECT_EQ(SurfacePixel(top, 50, 40), 0xFF336699u);  // the client area
  EXPECT_EQ(SurfacePixel(top, 50, 10), 0u);           // the caption band of the frame
  EXPECT_EQ(SurfacePixel(top, 1, 40), 0u);            // the left edge of the frame
  EXPECT_EQ(SurfacePixel(top, 97, 40), 0u);           // the right edge

  // The child at (2, 10) of its parent: its (3, 15) is the parent's (5, 25), inside the area;
  // its (3, 5) is the parent's (5, 15), in the frame.
  HDC childDc = GetDC(child);
  EXPECT_EQ(PaintParentBackground(child, 0, 0, top, childDc), 1);
  ReleaseDC(child, childDc);
  EXPECT_EQ(SurfacePixel(child, 3, 15), 0xFF336699u);
  EXPECT_EQ(SurfacePixel(child, 3, 5), 0u);
  EXPECT_EQ(PaintParentBackground(child, 0, 0, top, nullptr), 1);  // nothing to paint on
  DestroyWindow(top);
}

TEST(Snapshots, ASnapshotHoldsTheWindowsPixelsWithItsShownChildren) {
  HWND top = Make("AppearancePlain", WS_POPUP, 500, 500, 40, 30);
  HWND child = Make("AppearancePlain", WS_CHILD | WS_VISIBLE, 10, 5, 20, 15, top);
  HWND inner = Make("AppearancePlain", WS_CHILD | WS_VISIBLE, 2, 3, 4, 4, child);
  HWND hidden = Make("AppearancePlain", WS_CHILD, 0, 0, 5, 5, top);
  auto fill = [](HWND w, uint32_t argb) {
    int width = 0, height = 0;
    uint32_t* px = GetWindowSurface(w, &width, &height);
    std::fill(px, px + width * height, argb);
  };
  fill(top, 0xFFFF0000);
  fill(child, 0xFF00FF00);
  fill(inner, 0xFF0000FF);
  fill(hidden, 0xFFFFFFFF);
  HBITMAP shot = TakeWindowSnapshot(top);
  ASSERT_NE(shot, nullptr);
  BITMAP bm{};
  GetObjectA(shot, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 40);
  EXPECT_EQ(bm.bmHeight, 30);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, shot);
  struct Case {
    int x, y;
    COLORREF want;
  };
  const Case cases[] = {{0, 0, RGB(255, 0, 0)},   {39, 29, RGB(255, 0, 0)}, {10, 5, RGB(0, 255, 0)},
                        {29, 19, RGB(0, 255, 0)}, {12, 8, RGB(0, 0, 255)},  {15, 11, RGB(0, 0, 255)},
                        {16, 12, RGB(0, 255, 0)}, {30, 20, RGB(255, 0, 0)}, {4, 4, RGB(255, 0, 0)}};
  for (const Case& c : cases) EXPECT_EQ(GetPixel(dc, c.x, c.y), c.want) << c.x << "," << c.y;
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(shot);
  // A window of no size gives no picture.
  SetWindowPos(top, nullptr, 0, 0, 0, 10, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(TakeWindowSnapshot(top), nullptr);
  DestroyWindow(top);
  EXPECT_EQ(TakeWindowSnapshot(top), nullptr);
}

TEST(WindowExtents, TheSkinsLimitsOverTheSystemsFieldByField) {
  SkinHandle skin = ColouredSkin(SKIN_LAYER_VECTOR, 0);
  WindowExtents e;
  const int32_t values[8] = {800, -1, 10, 20, 9000, 500, -1, 90};
  std::copy(std::begin(values), std::end(values), e.values);
  ASSERT_EQ(SetSkinExtents(skin.get(), e), 1);
  MINMAXINFO info{};
  info.ptMaxSize = POINT{1024, 768};
  info.ptMaxTrackSize = POINT{8192, 8192};
  ASSERT_EQ(AnswerMinMaxInfo(skin.get(), &info), 1);
  EXPECT_EQ(info.ptMaxSize.x, 800);
  EXPECT_EQ(info.ptMaxSize.y, 768);  // -1 keeps the system's
  EXPECT_EQ(info.ptMaxPosition.x, 10);
  EXPECT_EQ(info.ptMaxPosition.y, 20);
  EXPECT_EQ(info.ptMaxTrackSize.x, 8192);  // never beyond the largest window
  EXPECT_EQ(info.ptMaxTrackSize.y, 500);
  EXPECT_EQ(info.ptMinTrackSize.x, 0);  // the first layer has no picture
  EXPECT_EQ(info.ptMinTrackSize.y, 90);
  EXPECT_EQ(AnswerMinMaxInfo(nullptr, &info), 0);
  EXPECT_EQ(SetSkinExtents(nullptr, e), 0);
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

TEST(FileIcons, IconFilesGiveTheirIconAndOtherNamesNone) {
  const std::string dir = (std::filesystem::temp_directory_path() / ("vyr-icons-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir + "/folder.ico");
  const std::string upper = dir + "/APP.ICO";
  std::filesystem::copy_file(TempIcon("source.ico"), upper, std::filesystem::copy_options::overwrite_existing);
  std::ofstream(dir + "/notes.txt") << "text";
  std::ofstream(dir + "/noext") << "x";
  EXPECT_EQ(ExtractFileIcon(1, dir + "/noext"), nullptr);
  EXPECT_EQ(ExtractFileIcon(1, dir + "/folder.ico"), nullptr);  // a folder, whatever its name
  EXPECT_EQ(ExtractFileIcon(0, dir + "/notes.txt"), nullptr);   // no icon for the type here
  EXPECT_EQ(ExtractFileIcon(0, dir + "/tool.exe"), nullptr);
  EXPECT_EQ(ExtractFileIcon(0, ""), nullptr);
  HICON icon = ExtractFileIcon(0, upper);  // the extension in any case
  ASSERT_NE(icon, nullptr);
  DestroyIcon(icon);
  // Programs give the icon branding put into them, with or without an extension; a program
  // without one gives none.
  std::filesystem::copy_file("/bin/true", dir + "/plain");
  std::filesystem::copy_file("/bin/true", dir + "/tool");
  ASSERT_TRUE(vyr::package::VYRCCChangeIcon(upper, dir + "/tool"));
  std::filesystem::copy_file(dir + "/tool", dir + "/tool.exe");
  EXPECT_EQ(ExtractFileIcon(2, dir + "/plain"), nullptr);
  for (const std::string name : {"/tool", "/tool.exe"}) {
    for (int size : {1, 2}) {
      HICON own = ExtractFileIcon(size, dir + name);
      ICONINFO info{};
      ASSERT_TRUE(own != nullptr && GetIconInfo(own, &info)) << name << " " << size;
      BITMAP bm{};
      GetObjectA(info.hbmColor, sizeof bm, &bm);
      EXPECT_EQ(bm.bmWidth, 32) << name << " " << size;  // the file's one picture at either size
      DeleteObject(info.hbmColor);
      DeleteObject(info.hbmMask);
      DestroyIcon(own);
    }
  }
  std::filesystem::remove_all(dir);
  std::remove((std::filesystem::temp_directory_path() / ("vyr-look-" + std::to_string(::getpid()) + "-source.ico")).c_str());
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

std::vector<std::pair<HWND, LPARAM>> g_deactivated;
int g_menusHidden = 0;

LRESULT TipRecorder(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == TTM_TRACKACTIVATE && w == FALSE) g_deactivated.emplace_back(h, l);
  return DefWindowProcA(h, m, w, l);
}

TEST(TrackingTooltips, TheTooltipsWhoseOptionsMeetTheMaskAreDeactivated) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = TipRecorder;
  wc.lpszClassName = "TipRecorder";
  RegisterClassA(&wc);
  HWND top = Make("AppearancePlain", WS_POPUP, 0, 0, 50, 50);
  Make("AppearancePlain", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, 2000);
  HWND loose = Make("AppearancePlain", WS_POPUP, 0, 0, 50, 50);
  HWND tips[3];
  for (HWND& t : tips) t = CreateWindowExA(0, "TipRecorder", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  int records[4] = {};
  SetTrackingTooltipSource([&] {
    return std::vector<TrackingTooltip>{{tips[0], &records[0], 0x4},
                                        {tips[1], &records[1], 0x8},
                                        {tips[2], &records[2], 0x90},
                                        {nullptr, &records[3], 0x10}};
  });
  auto hidden = [&](uint32_t mask) {
    g_deactivated.clear();
    const int result = HideTrackingTooltips(top, mask);
    std::vector<int> which;
    for (auto& [h, l] : g_deactivated) which.push_back(static_cast<int>(reinterpret_cast<int*>(l) - records));
    return std::make_pair(result, which);
  };
  EXPECT_EQ(hidden(0x4), std::make_pair(1, std::vector<int>{0}));
  EXPECT_EQ(hidden(0x8), std::make_pair(1, std::vector<int>{1}));
  EXPECT_EQ(hidden(0x10), std::make_pair(1, std::vector<int>{2}));  // none without a window
  EXPECT_EQ(hidden(0x80), std::make_pair(1, std::vector<int>{2}));
  EXPECT_EQ(hidden(0xFFFFFFFFu), std::make_pair(1, std::vector<int>{0, 1, 2}));
  EXPECT_EQ(hidden(0x20), std::make_pair(1, std::vector<int>{}));
  g_deactivated.clear();
  EXPECT_EQ(HideTrackingTooltips(loose, 0xFFFFFFFFu), 0);  // not a container window
  EXPECT_TRUE(g_deactivated.empty());

  // The popups of a window: every tooltip, and the popup menu only of a visible window.
  g_menusHidden = 0;
  SetPopupMenuHider([] { return ++g_menusHidden > 0; });
  g_deactivated.clear();
  HideWindowPopups(top);
  EXPECT_EQ(g_deactivated.size(), 3u);
  EXPECT_EQ(g_menusHidden, 0);
  ShowWindow(top, SW_SHOWNA);
  HideWindowPopups(top);
  EXPECT_EQ(g_menusHidden, 1);
  SetPopupMenuHider(nullptr);
  SetTrackingTooltipSource(nullptr);
  for (HWND t : tips) DestroyWindow(t);
  DestroyWindow(loose);
  DestroyWindow(top);
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

TEST(SkinTips, TheTipOfTheLayerUnderThePointer) {
  HWND top = Make("AppearancePlain", WS_POPUP, 800, 800, 60, 40);
  SkinHandle skin = ColouredSkin(SKIN_LAYER_VECTOR, 0xFF000080);
  skin->layerCount = 2;
  skin->layers[1].type = SKIN_LAYER_VECTOR;
  skin->layers[1].tip = "Close";
  CreateWindowAliveEvent(top, skin, "Tips", 0);
  SetCursorPos(810, 810);
  int item = 7;
  // No layer is hit-tested in the state set: no tip.
  for (int32_t& f : skin->defaultSet.flags) f &= ~SKIN_SET_HIT;
  EXPECT_FALSE(GetSkinTooltipAtCursor(top, &item).has_value());
  EXPECT_EQ(item, -1);
  skin->defaultSet.flags[0] = SKIN_SET_SHOWN | SKIN_SET_NOMOUSECLICK;  // the frame is not clickable
  skin->defaultSet.flags[1] = SKIN_SET_HIT | SKIN_SET_SHOWN;
  auto tip = GetSkinTooltipAtCursor(top, &item);
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(*tip, "Close");
  EXPECT_EQ(item, 1);
  // The state set's tip layer stands for any hit.
  skin->layers[0].tip = "Frame";
  skin->defaultSet.tipLayer = 0;
  tip = GetSkinTooltipAtCursor(top, &item);
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(*tip, "Frame");
  EXPECT_EQ(item, 0);
  HWND loose = Make("AppearancePlain", WS_POPUP, 0, 0, 10, 10);
  EXPECT_FALSE(GetSkinTooltipAtCursor(loose, nullptr).has_value());
  DestroyWindow(loose);
  DestroyWindow(top);
}

}  // namespace
}  // namespace vyr::ui
