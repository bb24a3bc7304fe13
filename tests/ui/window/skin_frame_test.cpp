// The frame of a skinned window: its shape from a rounded frame layer or from the frame
// image's alpha laid out by the layer's slices, kept with the skin and copied to windows; the
// sizing border, each zone of the frame layer with the edges its sizing sides turn on, points
// near and away from the edges, and what an application bar keeps of the codes.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "package/defs.h"
#include "platform/window/window_region.h"
#include "ui/image/draw.h"
#include "ui/window/skin_frame.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

void RegisterFrameClass() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = "SkinFrameWindow";
  RegisterClassA(&wc);
}

HWND MakeFrameWindow(int width, int height) {
  RegisterFrameClass();
  return CreateWindowExA(0, "SkinFrameWindow", "", WS_POPUP, 50, 60, width, height, nullptr, nullptr, nullptr, nullptr);
}

// A skin that draws its own frame, with one frame layer of the given type.
SkinHandle FramedSkin(int type) {
  SkinHandle skin(new VYRBASESKIN);
  skin->definitions = std::make_shared<vyr::package::DefsRecord>();
  skin->layerCount = 1;
  skin->layers[0].type = type;
  return skin;
}

// The window's shape as the system keeps it; null when it has none.
HRGN WindowShape(HWND w) {
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  if (GetWindowRgn(w, r) != 0) return r;
  DeleteObject(r);
  return nullptr;
}

// Every pixel of a width x height area not in `outside` must be in the region, and no pixel
// of `outside` may be.
void ExpectShape(HRGN region, int width, int height, const std::set<std::pair<int, int>>& outside) {
  ASSERT_NE(region, nullptr);
  RECT box{};
  GetRgnBox(region, &box);
  EXPECT_GE(box.left, 0);
  EXPECT_GE(box.top, 0);
  EXPECT_LE(box.right, width);
  EXPECT_LE(box.bottom, height);
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool want = outside.count({x, y}) == 0;
      if ((PtInRegion(region, x, y) != FALSE) != want && ++wrong <= 10) {
        ADD_FAILURE() << "pixel " << x << "," << y << (want ? " left out" : " kept");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(SkinFrame, ARoundedFrameLayerGivesTheWindowItsRoundedShape) {
  HWND w = MakeFrameWindow(40, 30);
  SkinHandle skin = FramedSkin(SKIN_LAYER_VECTOR);
  // Corner diameters top-left, top-right, bottom-right, bottom-left; 0 is a square corner.
  skin->layers[0].vectorCorners = SkinRect{10, 0, 16, 0};
  ASSERT_EQ(ApplyWindowRegion(w, skin), 1);
  HRGN shape = WindowShape(w);
  ASSERT_NE(shape, nullptr);
  RECT box{};
  GetRgnBox(shape, &box);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 40);
  EXPECT_EQ(box.bottom, 30);
  // Pixels whose centres lie outside the corner arcs are cut away.
  struct Point {
    int x, y;
    bool in;
  } points[] = {
      {0, 0, false},   {2, 0, false},  {0, 2, false},  {5, 0, true},   {0, 5, true},  {20, 15, true},
      {39, 0, true},   {0, 29, true},  {39, 29, false}, {38, 28, false}, {39, 22, true}, {32, 29, true},
      {39, 24, true},  {20, 29, true}, {39, 15, true},  {40, 15, false}, {20, 30, false},
  };
  for (const Point& p : points) EXPECT_EQ(PtInRegion(shape, p.x, p.y) != FALSE, p.in) << p.x << "," << p.y;
  DeleteObject(shape);

  // The skin keeps its own region; the window was given a copy.
  ASSERT_TRUE(skin->resources.windowRegion);
  HRGN kept = static_cast<HRGN>(skin->resources.windowRegion->handle);
  RECT keptBox{};
  EXPECT_NE(GetRgnBox(kept, &keptBox), RGN_ERROR);
  EXPECT_EQ(keptBox.right, 40);
  // Built once: a second window of another size gets the same region until the skin drops it.
  HWND other = MakeFrameWindow(80, 60);
  ApplyWindowRegion(other, skin);
  EXPECT_EQ(static_cast<HRGN>(skin->resources.windowRegion->handle), kept);
  shape = WindowShape(other);
  ASSERT_NE(shape, nullptr);
  GetRgnBox(shape, &box);
  EXPECT_EQ(box.right, 40);
  DeleteObject(shape);
  skin->resources.windowRegion = GDIObjectHandle();
  ApplyWindowRegion(other, skin);
  shape = WindowShape(other);
  ASSERT_NE(shape, nullptr);
  GetRgnBox(shape, &box);
  EXPECT_EQ(box.right, 80);
  EXPECT_EQ(box.bottom, 60);
  DeleteObject(shape);
  DestroyWindow(other);
  DestroyWindow(w);
}

// A 30 x 30 frame image (first frame of a strip of two) whose 10-pixel slices make the corners
// and repeated edges; `clear` lists its transparent pixels.
BitmapHandle FrameImage(const std::set<std::pair<int, int>>& clear) {
  HBITMAP bitmap = Create32BitDIBSection(60, 30);
  gdi::PixelView view;
  EXPECT_TRUE(gdi::GetBitmapPixels(bitmap, &view));
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 60; ++x) view.Row(y)[x] = 0xFF336699;
  }
  for (auto [x, y] : clear) view.Row(y)[x] = 0;
  // The second frame of the strip is nearly all clear: it never shapes the window.
  for (int y = 1; y < 29; ++y) {
    for (int x = 31; x < 59; ++x) view.Row(y)[x] = 0;
  }
  return NewBitmapObjectHandle(bitmap);
}

SkinHandle ImageFramedSkin(const std::set<std::pair<int, int>>& clear) {
  SkinHandle skin = FramedSkin(SKIN_LAYER_MESH);
  SkinLayer& frame = skin->layers[0];
  const int32_t slices[4] = {0, 10, 20, 30};
  for (int i = 0; i < 4; ++i) frame.mesh.x[i] = frame.mesh.y[i] = slices[i];
  frame.client.area = SkinRect{10, 10, 10, 10};
  frame.image.bitmap = FrameImage(clear);
  return skin;
}

TEST(SkinFrame, TheFrameImagesClearPixelsShapeTheWindowCornersInPlaceAndEdgesRepeated) {
  // Clear: the three outer pixels of the top-left corner, the outer pixel of the top-right
  // corner, one pixel in the middle of the bottom edge, one in the left edge, and a pixel of
  // the content area (the content stays whole).
  HWND w = MakeFrameWindow(70, 50);
  SkinHandle skin = ImageFramedSkin({{0, 0}, {1, 0}, {0, 1}, {29, 0}, {15, 29}, {0, 12}, {15, 15}});
  skin->resources.regionRequest = 1;
  ASSERT_EQ(BuildWindowRegion(w, skin), 1);
  EXPECT_EQ(skin->resources.regionRequest, 0);
  ASSERT_TRUE(skin->resources.frameImageRegion);
  ApplyWindowRegion(w, skin);
  // The bottom edge piece (x 10..20) repeats along 10..60: its hole at 15, 25, ..., 55. The
  // left edge piece (y 10..20) repeats along 10..40: its hole at 12, 22 and 32.
  std::set<std::pair<int, int>> outside{{0, 0}, {1, 0}, {0, 1}, {69, 0}, {0, 12}, {0, 22}, {0, 32}};
  for (int x = 15; x < 60; x += 10) outside.insert({x, 49});
  HRGN shape = WindowShape(w);
  ExpectShape(shape, 70, 50, outside);
  DeleteObject(shape);

  // A request (a new state set) makes the image's region again: a new hole shows, the ones
  // the image lost are filled.
  SkinHandle changed = ImageFramedSkin({{29, 29}});
  skin->layers[0].image.bitmap = changed->layers[0].image.bitmap;
  skin->resources.windowRegion = GDIObjectHandle();
  skin->resources.regionRequest = 1;
  ApplyWindowRegion(w, skin);
  shape = WindowShape(w);
  ExpectShape(shape, 70, 50, {{69, 49}});
  DeleteObject(shape);
  DestroyWindow(w);
}

TEST(SkinFrame, WithoutAShapeTheWindowIsRectangularAgain) {
  struct Case {
    const char* what;
    SkinHandle skin;
  };
  SkinHandle plain = FramedSkin(SKIN_LAYER_MESH);  // no frame image
  SkinHandle opaque = ImageFramedSkin({});          // a frame image without clear pixels
  SkinHandle unloaded = ImageFramedSkin({{0, 0}});
  unloaded->layers[0].image.bitmap = BitmapHandle();
  SkinHandle system(new VYRBASESKIN);  // no definitions: the system draws the frame
  system->layerCount = 1;
  system->layers[0].type = SKIN_LAYER_VECTOR;
  system->layers[0].vectorCorners = SkinRect{10, 10, 10, 10};
  Case cases[] = {{"no frame image", plain},     {"opaque frame image", opaque}, {"image not loaded", unloaded},
                  {"system frame", system},      {"no skin", SkinHandle()}};
  for (Case& c : cases) {
    HWND w = MakeFrameWindow(40, 30);
    ASSERT_EQ(SetWindowRgn(w, CreateRectRgn(0, 0, 10, 10), FALSE), 1);
    EXPECT_EQ(BuildWindowRegion(w, c.skin), c.skin.IsValid() && c.skin->definitions ? 1 : 0) << c.what;
    EXPECT_EQ(ApplyWindowRegion(w, c.skin), 1) << c.what;
    HRGN shape = WindowShape(w);
    EXPECT_EQ(shape, nullptr) << c.what;
    if (shape) DeleteObject(shape);
    if (c.skin.IsValid()) EXPECT_FALSE(c.skin->resources.windowRegion && c.skin->resources.windowRegion->handle) << c.what;
    DestroyWindow(w);
  }
  // The image that was not loaded is made into a region once it is.
  unloaded->layers[0].image.bitmap = ImageFramedSkin({{0, 0}})->layers[0].image.bitmap;
  HWND w = MakeFrameWindow(40, 30);
  ApplyWindowRegion(w, unloaded);
  HRGN shape = WindowShape(w);
  ExpectShape(shape, 40, 30, {{0, 0}});
  DeleteObject(shape);
  // A going window gives its shape back.
  EXPECT_EQ(ReleaseWindowGdiObjects(w), 1);
  shape = WindowShape(w);
  EXPECT_EQ(shape, nullptr);
  if (shape) DeleteObject(shape);
  DestroyWindow(w);
  EXPECT_EQ(ReleaseWindowGdiObjects(w), 0);
}

TEST(SkinFrame, BorderCodesFollowTheZoneAndTheSidesThatSize) {
  RegisterFrameClass();
  // A 100 x 100 window at (100, 100) whose frame corners are 10 pixels; border 4.
  HWND w = CreateWindowExA(0, "SkinFrameWindow", "", WS_POPUP, 100, 100, 100, 100, nullptr, nullptr, nullptr, nullptr);
  SkinHandle skin(new VYRBASESKIN);
  skin->layerCount = 1;
  SkinLayer& frame = skin->layers[0];
  frame.mesh.x[0] = 0, frame.mesh.x[1] = 10, frame.mesh.x[2] = 90, frame.mesh.x[3] = 100;
  frame.mesh.y[0] = 0, frame.mesh.y[1] = 10, frame.mesh.y[2] = 90, frame.mesh.y[3] = 100;
  frame.resizeBorder = 4;
  CreateWindowAliveEvent(w, skin, "Frame", 0);
  EXPECT_EQ(SkinFrameLayer(skin.get()), 0);

  struct Case {
    int sides;
    int x, y;  // screen
    int want;
  } cases[] = {
      // Top-left corner: near both edges, near one, near none.
      {15, 101, 101, HTTOPLEFT},
      {15, 101, 107, HTLEFT},
      {15, 107, 101, HTTOP},
      {15, 107, 107, HTNOWHERE},
      // Only the top sizes: 12 near the top, 0 near the left alone.
      {0x2, 101, 101, HTTOP},
      {0x2, 107, 101, HTTOP},
      {0x2, 101, 107, HTNOWHERE},
      {0x1, 101, 101, HTLEFT},
      // Edges and the other corners.
      {15, 150, 101, HTTOP},
      {15, 101, 150, HTLEFT},
      {15, 198, 150, HTRIGHT},
      {15, 150, 198, HTBOTTOM},
      {15, 198, 101, HTTOPRIGHT},
      {15, 101, 198, HTBOTTOMLEFT},
      {15, 198, 198, HTBOTTOMRIGHT},
      {0x8, 198, 198, HTBOTTOM},
      {0x4, 198, 198, HTRIGHT},
      {15 & ~0x4, 198, 150, HTNOWHERE},
      // The middle and far inside an edge zone size nothing; no sides, nothing at all.
      {15, 150, 150, HTNOWHERE},
      {15, 150, 107, HTNOWHERE},
      {0, 101, 101, HTNOWHERE},
  };
  for (const Case& c : cases) {
    frame.resizeSides = c.sides;
    EXPECT_EQ(SkinBorderHitTest(c.x, w, c.y), c.want) << "sides " << c.sides << " at " << c.x << "," << c.y;
  }
  DestroyWindow(w);
}

TEST(SkinFrame, TheContentLiesInsideTheFrameLayersClientArea) {
  RegisterFrameClass();
  HWND w = CreateWindowExA(0, "SkinFrameWindow", "", WS_POPUP, 10, 10, 200, 120, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  RECT r{};
  ASSERT_EQ(GetSkinClientRect(w, &r), 1);  // no skin: the whole window
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 120);
  SkinHandle skin(new VYRBASESKIN);
  skin->layerCount = 1;
  skin->layers[0].client.area = SkinRect{4, 30, 6, 8};
  CreateWindowAliveEvent(w, skin, "Framed", 0);
  GetSkinClientRect(w, &r);  // the skin has no definitions: the system's frame
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 200);
  skin->definitions = std::make_shared<vyr::package::DefsRecord>();
  GetSkinClientRect(w, &r);
  EXPECT_EQ(r.left, 4);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(r.right, 194);
  EXPECT_EQ(r.bottom, 112);
  skin->layers[0].client.area = SkinRect{-50, 0, 300, 0};  // from the right edge; never inverted
  GetSkinClientRect(w, &r);
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.right, 150);
  DestroyWindow(w);
}

TEST(SkinFrame, ApplicationBarsSizeOnlyAwayFromTheirEdge) {
  struct Case {
    int edge, code, want;
  } cases[] = {
      {0, HTRIGHT, HTRIGHT}, {0, HTLEFT, HTNOWHERE}, {0, HTTOPRIGHT, HTNOWHERE},
      {2, HTLEFT, HTLEFT},   {2, HTRIGHT, HTNOWHERE}, {2, HTBOTTOM, HTNOWHERE},
      {1, HTBOTTOM, HTBOTTOM}, {3, HTTOP, HTTOP},
  };
  for (const Case& c : cases) EXPECT_EQ(AppBarSizingCode(c.edge, c.code), c.want) << c.edge << " " << c.code;
}

}  // namespace
}  // namespace vyr::ui
