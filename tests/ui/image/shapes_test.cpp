// Fills, gradients, rounded rectangles and saving by extension.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "libpng_oracle.h"
#include "ui/image/draw.h"

namespace {

// Bitmap is declared before dc, so both exist when the constructor body selects one into the
// other. The destructor deletes the DC first because GDI does not delete a bitmap that is still
// selected into a DC.
struct Canvas {
  HBITMAP bitmap;
  HDC dc;
  Canvas(int w, int h) : bitmap(Create32BitDIBSection(w, -h)), dc(CreateCompatibleDC(nullptr)) { SelectObject(dc, bitmap); }
  ~Canvas() {
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  uint32_t At(int x, int y) const {
    gdi::PixelView v;
    gdi::GetBitmapPixels(bitmap, &v);
    return v.Row(y)[x];
  }
};

TEST(Shapes, CentredGradientRunsFirstSecondFirst) {
  // An odd width puts a single column, x = 50, at the exact middle, with 50 columns on either
  // side.
  Canvas c(101, 1);
  GdiplusFillRect(c.dc, RECT{0, 0, 101, 1}, 0xFF000000, true, 0xFFFFFFFF, 1);
  EXPECT_LT(c.At(0, 0) & 0xFF, 0x10u);
  EXPECT_GT(c.At(50, 0) & 0xFF, 0xF0u);
  EXPECT_LT(c.At(100, 0) & 0xFF, 0x10u);
  GdiplusFillRect(c.dc, RECT{0, 0, 101, 1}, 0xFF0000FF, false, 0, 0);
  EXPECT_EQ(c.At(70, 0), 0xFF0000FFu);
}

TEST(Shapes, RoundRectFillsInsideAndGivesItsRegion) {
  Canvas c(20, 20);
  int32_t d[4] = {10, 10, 10, 10};
  EXPECT_EQ(GdiplusDrawRoundRect(c.dc, 0, 0, 20, 20, d, 0, 0, 0xFF00FF00, 0), nullptr);
  EXPECT_EQ(c.At(10, 10), 0xFF00FF00u);
  // This relies on a new section starting as zeros: a corner pixel the fill never touched still
  // reads 0, alpha included.
  EXPECT_EQ(c.At(0, 0), 0u);  // the corner stays outside the shape
  // Region-only mode needs no DC, and the region it returns is the caller's to delete. The drawing
  // call above, with flags 0, returned null instead.
  HRGN r = GdiplusDrawRoundRect(nullptr, 0, 0, 20, 20, d, 0, 0, 0, ROUNDRECT_REGION_ONLY);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(PtInRegion(r, 10, 10));
  EXPECT_FALSE(PtInRegion(r, 0, 0));
  DeleteObject(r);
}

TEST(Save, ByExtensionUnknownOnesFail) {
  Canvas c(3, 2);
  // Red, green and blue all differ, so a swap of red and blue on the way to the PNG would show in
  // rgba[0] and rgba[2].
  GdiplusFillRect(c.dc, RECT{0, 0, 3, 2}, 0xFF336699, false, 0, 0);
  // The process id keeps test processes running at the same time from overwriting each other's
  // files.
  std::string base = std::string(VYR_BINARY_DIR) + "/save_" + std::to_string(::getpid());
  EXPECT_EQ(SaveImageFileByExtension(base + ".BMP", c.bitmap), 1);
  EXPECT_EQ(SaveImageFileByExtension(base + ".png", c.bitmap), 1);
  OracleImage png;
  ASSERT_TRUE(DecodeWithLibpng(base + ".png", &png));
  EXPECT_EQ(png.width, 3u);
  EXPECT_EQ(png.rgba[0], 0x33);
  EXPECT_EQ(png.rgba[2], 0x99);
  EXPECT_EQ(png.rgba[3], 0xFF);
  EXPECT_EQ(SaveImageFileByExtension(base + ".jpeg", c.bitmap), 0);  // only ".jpg" names JPEG
  EXPECT_EQ(SaveImageFileByExtension(base + ".webp", c.bitmap), 0);
  EXPECT_EQ(SaveImageFileByExtension(base, c.bitmap), 0);
  // The capital letters in ".Gif", like those in ".BMP" above, check that the extension is matched
  // without regard to case.
  for (const char* ext : {".jpg", ".Gif", ".tif"}) EXPECT_EQ(SaveImageFileByExtension(base + ext, c.bitmap), 1) << ext;
  for (const char* ext : {".BMP", ".png", ".jpg", ".Gif", ".tif"}) std::remove((base + ext).c_str());
}

}  // namespace

namespace {

TEST(MaskRegion, NineSliceStretchKeepsCornersAndRepeatsEdges) {
  // A 6x6 mask with its top-left corner pixel cut out; slices at 0, 2, 4, 6.
  HRGN mask = CreateRectRgn(0, 0, 6, 6);
  HRGN hole = CreateRectRgn(0, 0, 1, 1);
  CombineRgn(mask, mask, hole, RGN_DIFF);
  HRGN target = CreateRectRgn(0, 0, 10, 8);
  // The same cuts serve both axes, giving 2-pixel corners. At 10 x 8 the middle band is 10 - 4 = 6
  // wide and 8 - 4 = 4 high, so the mask's 2-pixel edges fit exactly three times across and twice
  // down.
  const int32_t slices[4] = {0, 2, 4, 6};
  SKINBuildMaskRegion(POINT{0, 0}, SIZE{10, 8}, mask, target, slices, slices);
  EXPECT_FALSE(PtInRegion(target, 0, 0));  // the corner's hole came along
  EXPECT_TRUE(PtInRegion(target, 1, 0));
  // Only one pixel of the 2 x 2 corner is missing, so its neighbour must survive. This tells a
  // copied corner from one dropped whole.
  EXPECT_TRUE(PtInRegion(target, 9, 7));
  EXPECT_TRUE(PtInRegion(target, 5, 4));   // the centre keeps the target's own area
  EXPECT_FALSE(PtInRegion(target, 10, 0));
  SKINBuildMaskRegion(POINT{0, 0}, SIZE{10, 8}, mask, nullptr, slices, slices);  // no target: nothing
  for (HRGN r : {mask, hole, target}) DeleteObject(r);
}

TEST(MaskRegion, EdgesReachTheFarCornersAtSizesThatAreNoMultipleOfThem) {
  // A 6x6 mask whose edges (not corners) have their outer pixel cut out: the stretched mask
  // must cut the outer line along the whole edge, up to the far corner.
  HRGN mask = CreateRectRgn(0, 0, 6, 6);
  // The cuts are the left, right, top and bottom edges in turn, each one pixel deep and covering
  // only the middle slice, 2 to 4, so that the corners stay whole.
  for (RECT r : {RECT{0, 2, 1, 4}, RECT{5, 2, 6, 4}, RECT{2, 0, 4, 1}, RECT{2, 5, 4, 6}}) {
    HRGN cut = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    CombineRgn(mask, mask, cut, RGN_DIFF);
    DeleteObject(cut);
  }
  const int32_t slices[4] = {0, 2, 4, 6};
  // Here the middle bands are 11 - 4 = 7 wide and 9 - 4 = 5 high. Whole 2-pixel tiles cover 6 and
  // 4 of that, so one pixel is left over on each axis and needs a partial tile.
  HRGN target = CreateRectRgn(0, 0, 11, 9);
  SKINBuildMaskRegion(POINT{0, 0}, SIZE{11, 9}, mask, target, slices, slices);
  // The rows run from 2 to 6, and row 6 is the one that only the partial tile reaches. Column 1
  // must stay inside, since the cut is one pixel deep.
  for (int y = 2; y < 7; ++y) {
    EXPECT_FALSE(PtInRegion(target, 0, y)) << y;
    EXPECT_FALSE(PtInRegion(target, 10, y)) << y;
    EXPECT_TRUE(PtInRegion(target, 1, y)) << y;
  }
  for (int x = 2; x < 9; ++x) {
    EXPECT_FALSE(PtInRegion(target, x, 0)) << x;
    EXPECT_FALSE(PtInRegion(target, x, 8)) << x;
  }
  EXPECT_TRUE(PtInRegion(target, 0, 0));
  EXPECT_TRUE(PtInRegion(target, 10, 8));
  DeleteObject(mask);
  DeleteObject(target);
}

}  // namespace

namespace {

// The small helpers of the drawing layer: colours 0 change nothing, bitmaps need a height,
// and the held-handle helpers clear their field and free only what they were given.
TEST(DrawingHelpers, ColoursHandlesAndHeldObjects) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  SetTextColor(dc, RGB(1, 2, 3));
  EXPECT_EQ(SetColorText(0, dc), 0u);
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  // The value comes back whole, with its top byte, while the DC receives only the colour: 0x10 is
  // red in the argument, though a COLORREF keeps red in its lowest byte.
  EXPECT_EQ(SetColorText(0x80102030, dc), 0x80102030u);
  EXPECT_EQ(GetTextColor(dc), RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(SetColorBk(0xFF405060, dc), 0xFF405060u);

  EXPECT_FALSE(IsValidGDIHandle(nullptr));
  EXPECT_FALSE(IsValidGDIHandle(HGDI_ERROR));
  EXPECT_EQ(CreateCompatibleBitmapFor(0, nullptr, 4), nullptr);
  EXPECT_EQ(CreateCompatibleBitmapFor(-3, dc, 4), nullptr);
  // Height comes first and width last: 2 and 3 here give bmHeight 2 and bmWidth 3. Unequal numbers
  // make a mix-up of the two visible.
  HBITMAP bitmap = CreateCompatibleBitmapFor(2, nullptr, 3);
  ASSERT_TRUE(IsValidGDIHandle(bitmap));
  BITMAP bm{};
  ASSERT_NE(GetObjectA(bitmap, sizeof bm, &bm), 0);
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 2);

  // A bitmap given as an icon is not destroyed; a real icon is.
  HICON notIcon = reinterpret_cast<HICON>(bitmap);
  DestroyIconHandle(&notIcon);
  EXPECT_EQ(notIcon, nullptr);
  EXPECT_NE(GetObjectA(bitmap, sizeof bm, &bm), 0);
  ICONINFO info{TRUE, 0, 0, nullptr, bitmap};
  HICON icon = CreateIconIndirect(&info);
  ASSERT_NE(icon, nullptr);
  ICONINFO check{};
  // GetIconInfo proves the icon is live before it is destroyed. It also creates new bitmaps that
  // belong to the caller, hence the two deletes.
  ASSERT_TRUE(GetIconInfo(icon, &check));
  if (check.hbmColor) DeleteObject(check.hbmColor);
  if (check.hbmMask) DeleteObject(check.hbmMask);
  DestroyIconHandle(&icon);
  EXPECT_EQ(icon, nullptr);
  DeleteObject(bitmap);

  // The helper clears only the field it is given, so dc still holds the old value afterwards and
  // must not be used again.
  HDC held = dc;
  DeleteHeldDC(&held);
  EXPECT_EQ(held, nullptr);
  DeleteHeldDC(&held);  // an empty field is left alone
  HDC none = nullptr;
  ReleaseHeldDC(&none, nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST(Bitmaps, LikeAndKeepDibFollowTheSource) {
  HBITMAP dib = Create32BitDIBSection(2, 2);
  HBITMAP ddb = CreateCompatibleBitmap(nullptr, 2, 2);
  // The arguments are height, DC, source bitmap and width. The source decides only the kind of
  // bitmap, not its size: b is 4 x 5 although ddb is 2 x 2.
  HBITMAP a = CreateBitmapLike(5, nullptr, dib, 4);
  HBITMAP b = CreateBitmapLike(5, nullptr, ddb, 4);
  EXPECT_TRUE(gdi::IsDIBSection(a));
  EXPECT_FALSE(gdi::IsDIBSection(b));
  BITMAP bm{};
  GetObjectA(b, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmHeight, 5);
  EXPECT_EQ(CreateBitmapLike(0, nullptr, dib, 4), nullptr);
  EXPECT_EQ(CreateBitmapLike(5, nullptr, nullptr, 4), nullptr);
  HBITMAP copy = CopyBitmapKeepDIB(dib);
  EXPECT_TRUE(gdi::IsDIBSection(copy));
  // A device-dependent source is refused with null, not converted to a DIB section.
  EXPECT_EQ(CopyBitmapKeepDIB(ddb), nullptr);
  EXPECT_EQ(GetShellIconForFile(true, "C:\\x.exe"), nullptr);
  for (HBITMAP h : {dib, ddb, a, b, copy}) DeleteObject(h);
}

}  // namespace

namespace {

TEST(MemoryDC, StartsFromTheBackgroundAndFlushesBack) {
  Canvas target(4, 4);
  GdiplusFillRect(target.dc, RECT{0, 0, 4, 4}, 0xFF102030, false, 0, 0);
  MemoryDC m;
  // The rectangle is in target coordinates and as large as the 2 x 2 memory bitmap, so memory
  // pixel (0, 0) stands for target pixel (1, 1).
  RECT source{1, 1, 3, 3};
  HDC dc = CreateMemoryDC(target.dc, &m, 2, 2, &source, nullptr);
  ASSERT_NE(dc, nullptr);
  gdi::PixelView v;
  ASSERT_TRUE(gdi::GetDCPixels(dc, &v));
  EXPECT_EQ(v.Row(0)[0], 0xFF102030u);  // the background under the target rectangle
  GdiplusFillRect(dc, RECT{0, 0, 1, 1}, 0xFFFF0000, false, 0, 0);
  // The flush takes its place and size from what CreateMemoryDC stored in m, then clears m.dc, so
  // dc is not used after this call.
  EXPECT_EQ(FlushMemoryDC(&m, target.dc, false), nullptr);
  EXPECT_EQ(target.At(1, 1), 0xFFFF0000u);
  // Pixel (2, 2) lies inside the flushed area but was not painted, so it shows the copied
  // background returning unchanged; (0, 0) lies outside that area.
  EXPECT_EQ(target.At(2, 2), 0xFF102030u);
  EXPECT_EQ(target.At(0, 0), 0xFF102030u);
  EXPECT_EQ(m.dc, nullptr);
}

}  // namespace
