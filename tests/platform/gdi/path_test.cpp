// Figure paths filled, outlined and turned into regions with exact pixels; cursors destroyed.
#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"
#include "platform/gdi/path.h"

namespace {

// Draws figure paths into small in-memory bitmaps and compares single pixels, so an edge that is
// off by one shows up. Each drawing test builds its own Canvas, fills or strokes through its DC
// and reads pixels back with At, so no state passes between tests. The region and cursor tests
// work on handles alone and delete what they create.
struct Canvas {
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ old;
  Canvas(int w, int h) : dc(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info{};
    // The negative height makes the bitmap top-down, so row 0 is the top row.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    // The bitmap has to leave the DC before it can be deleted, so the old object goes back first.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  uint32_t At(int x, int y) const {
    gdi::PixelView v;
    gdi::GetBitmapPixels(bitmap, &v);
    return v.Row(y)[x];
  }
};

TEST(Path, RectangleFillCoversItsPixelsExactly) {
  Canvas c(8, 8);
  gdi::Path p;
  ASSERT_EQ(p.AddRectangle(2, 1, 3, 4), gdi::PathStatus::Ok);
  p.CloseFigure();
  ASSERT_TRUE(gdi::FillPath(c.dc, p, 0xFF102030, false));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Right and bottom edges are exclusive: x = 2 with width 3 covers columns 2 to 4, y = 1 with
      // height 4 covers rows 1 to 4.
      bool in = x >= 2 && x < 5 && y >= 1 && y < 5;
      EXPECT_EQ(c.At(x, y), in ? 0xFF102030u : 0u) << x << "," << y;
    }
}

TEST(Path, ViewportOriginAndClipApply) {
  Canvas c(8, 8);
  // The origin moves the 4x4 figure to device pixels 2 to 5, and the clip leaves columns 2 and 3
  // of it.
  SetViewportOrgEx(c.dc, 2, 2, nullptr);
  IntersectClipRect(c.dc, 0, 0, 2, 8);  // logical: device columns 2 and 3
  gdi::Path p;
  p.AddRectangle(0, 0, 4, 4);
  ASSERT_TRUE(gdi::FillPath(c.dc, p, 0xFFFFFFFF, false));
  EXPECT_EQ(c.At(2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(c.At(3, 5), 0xFFFFFFFFu);
  EXPECT_EQ(c.At(4, 2), 0u);
  EXPECT_EQ(c.At(1, 2), 0u);
}

TEST(Path, ArcsJoinIntoAFigureAndTranslucentFillsBlend) {
  Canvas c(10, 10);
  gdi::Path p;
  // A full circle of diameter 8 at (1, 1), as two half arcs.
  ASSERT_EQ(p.AddArc(1, 1, 8, 8, 0, 180), gdi::PathStatus::Ok);
  ASSERT_EQ(p.AddArc(1, 1, 8, 8, 180, 180), gdi::PathStatus::Ok);
  p.CloseFigure();
  ASSERT_TRUE(gdi::FillPath(c.dc, p, 0x80FF0000, false));
  EXPECT_EQ(c.At(5, 5), 0x80800000u);  // premultiplied: 255 * 128 / 255
  // The circle's centre is (5, 5) and its radius 4. This pixel's centre (1.5, 5.5) is about 3.54
  // away, so inside; that of (1, 1) is about 4.95 away, so outside.
  EXPECT_EQ(c.At(1, 5), 0x80800000u);
  EXPECT_EQ(c.At(1, 1), 0u);  // outside the circle, inside its box
  EXPECT_EQ(c.At(0, 5), 0u);
}

TEST(Path, StrokeDrawsOnlyTheOutline) {
  Canvas c(10, 10);
  gdi::Path p;
  p.AddRectangle(1, 1, 8, 8);
  ASSERT_TRUE(gdi::StrokePath(c.dc, p, 0xFF00FF00, 2, false));
  // A pen of width 2 reaches from x = 0 to x = 2, which is columns 0 and 1.
  EXPECT_EQ(c.At(0, 5), 0xFF00FF00u);  // the pen is centred on the edge at x = 1
  EXPECT_EQ(c.At(1, 5), 0xFF00FF00u);
  EXPECT_EQ(c.At(2, 5), 0u);
  EXPECT_EQ(c.At(5, 5), 0u);
}

TEST(Path, BadStepsAreRefusedAndRemembered) {
  gdi::Path p;
  EXPECT_EQ(p.AddArc(0, 0, 0, 4, 0, 90), gdi::PathStatus::InvalidParameter);
  EXPECT_EQ(p.LastStatus(), gdi::PathStatus::InvalidParameter);
  EXPECT_EQ(p.AddRectangle(0, 0, -1, 4), gdi::PathStatus::InvalidParameter);
  EXPECT_TRUE(p.Empty());
  EXPECT_EQ(p.AddRectangle(0, 0, 2, 2), gdi::PathStatus::Ok);
  EXPECT_EQ(p.LastStatus(), gdi::PathStatus::InvalidParameter);  // kept until reset by its owner
  p.Reset();
  EXPECT_TRUE(p.Empty());
}

TEST(Path, RegionHoldsThePixelsWhoseCentresAreInside) {
  gdi::Path p;
  p.AddRectangle(3, 2, 4, 2);
  HRGN r = gdi::PathRegion(p);
  RECT box;
  GetRgnBox(r, &box);
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.top, 2);
  EXPECT_EQ(box.right, 7);
  EXPECT_EQ(box.bottom, 4);
  EXPECT_EQ(gdi::RegionRects(r).size(), 1u);
  DeleteObject(r);

  gdi::Path circle;
  circle.AddArc(0, 0, 10, 10, 0, 360);
  r = gdi::PathRegion(circle);
  EXPECT_TRUE(PtInRegion(r, 5, 5));
  // The centre (0.5, 5.5) is about 4.53 from (5, 5), within the radius of 5; the corner pixels are
  // about 6.36 away.
  EXPECT_TRUE(PtInRegion(r, 0, 5));
  EXPECT_FALSE(PtInRegion(r, 0, 0));
  EXPECT_FALSE(PtInRegion(r, 9, 9));
  DeleteObject(r);

  gdi::Path empty;
  r = gdi::PathRegion(empty);
  GetRgnBox(r, &box);
  EXPECT_TRUE(IsRectEmpty(&box));
  DeleteObject(r);
}

TEST(Cursor, DestroyFreesCursorsOnceAndRefusesOtherHandles) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  ICONINFO ii{FALSE, 1, 2, nullptr, color};
  // Counted once the bitmap exists, so the difference is the cursor alone.
  size_t before = gdi::LiveObjectCount();
  HCURSOR cursor = CreateIconIndirect(&ii);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(gdi::LiveObjectCount(), before + 1);
  EXPECT_TRUE(DestroyCursor(cursor));
  EXPECT_EQ(gdi::LiveObjectCount(), before);
  EXPECT_FALSE(DestroyCursor(cursor));  // already gone
  EXPECT_FALSE(DestroyCursor(nullptr));
  EXPECT_FALSE(DestroyCursor(color));  // a bitmap is no cursor and stays
  BITMAP bm{};
  EXPECT_NE(GetObjectA(color, sizeof bm, &bm), 0);
  DeleteObject(color);
}

}  // namespace
