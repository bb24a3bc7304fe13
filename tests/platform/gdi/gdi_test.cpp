// Device contexts, bitmaps, regions, blends and text with exact pixels and bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/gdi.h"

namespace {

// Checks the drawing layer by its results: exact pixels, region rectangles, memory layouts and
// return values. Dib makes a 32-bit bitmap, and Canvas selects one into a memory context, so that
// tests can draw through the GDI calls and then read the pixels directly. A positive height gives
// a bottom-up bitmap and a negative one a top-down bitmap. Every test makes its own objects.
HBITMAP Dib(int w, int h) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

// A w by h drawing surface filled with one colour. It passes -h to Dib, so row 0 is the top line
// in memory too. It owns the bitmap and the context; At and Set do no range check, so coordinates
// must lie inside the bitmap.
struct Canvas {
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ old;
  Canvas(int w, int h, uint32_t fill) : bitmap(Dib(w, -h)), dc(CreateCompatibleDC(nullptr)) {
    // The context's first bitmap is kept so that the destructor can put it back.
    old = SelectObject(dc, bitmap);
    gdi::PixelView v;
    gdi::GetBitmapPixels(bitmap, &v);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.Row(y)[x] = fill;
  }
  ~Canvas() {
    // Order matters: the bitmap has to leave the context before it is deleted, as GDI does not
    // delete a bitmap that is still selected.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  uint32_t At(int x, int y) const {
    gdi::PixelView v;
    gdi::GetBitmapPixels(bitmap, &v);
    return v.Row(y)[x];
  }
  void Set(int x, int y, uint32_t p) {
    gdi::PixelView v;
    gdi::GetBitmapPixels(bitmap, &v);
    v.Row(y)[x] = p;
  }
};

// Combines the squares 0..4 and 2..6. Right and bottom edges are exclusive, and the result is cut
// into horizontal bands from top to bottom, each from left to right. For RGN_XOR the band from y 2
// to 4 loses the shared part x 2 to 4 and so needs two rectangles.
TEST(Regions, CombineModesGiveBandedRectangles) {
  struct Case {
    int mode;
    std::vector<RECT> want;
  } cases[] = {
      {RGN_OR, {{0, 0, 4, 2}, {0, 2, 6, 4}, {2, 4, 6, 6}}},
      {RGN_AND, {{2, 2, 4, 4}}},
      {RGN_XOR, {{0, 0, 4, 2}, {0, 2, 2, 4}, {4, 2, 6, 4}, {2, 4, 6, 6}}},
      {RGN_DIFF, {{0, 0, 4, 2}, {0, 2, 2, 4}}},
  };
  for (const Case& c : cases) {
    HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6), d = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(CombineRgn(d, a, b, c.mode), RGN_ERROR);
    std::vector<RECT> got = gdi::RegionRects(d);
    ASSERT_EQ(got.size(), c.want.size()) << c.mode;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(std::memcmp(&got[i], &c.want[i], sizeof(RECT)), 0) << c.mode << " #" << i;
    for (HRGN r : {a, b, d}) DeleteObject(r);
  }
  // Left equals right, so the region is empty despite its height of 4.
  HRGN e = CreateRectRgn(5, 5, 5, 9);
  RECT box;
  EXPECT_EQ(GetRgnBox(e, &box), NULLREGION);
  DeleteObject(e);
}

// Two rectangles take 32 header bytes and 2 * 16 more, 64 in all. The 16 words are header size,
// type, count, bytes of rectangles, the bounds 1,2,9,5 and then both rectangles.
TEST(Regions, RegionDataBlockLayout) {
  HRGN a = CreateRectRgn(1, 2, 3, 4);
  HRGN b = CreateRectRgn(1, 4, 9, 5);
  CombineRgn(a, a, b, RGN_OR);
  // A null buffer only asks for the size needed.
  DWORD size = GetRegionData(a, 0, nullptr);
  ASSERT_EQ(size, 32u + 2 * 16);
  std::vector<uint8_t> block(size);
  ASSERT_EQ(GetRegionData(a, size, block.data()), size);
  const int32_t want[] = {32, 1, 2, 32, 1, 2, 9, 5, 1, 2, 3, 4, 1, 4, 9, 5};
  for (int i = 0; i < 16; ++i) {
    int32_t v;
    std::memcpy(&v, block.data() + 4 * i, 4);
    EXPECT_EQ(v, want[i]) << "word " << i;
  }
  // One byte too few is refused outright, with no partial copy reported.
  EXPECT_EQ(GetRegionData(a, size - 1, block.data()), 0u);
  DeleteObject(a);
  DeleteObject(b);
}

// A deleted handle must stay dead even after a new object is made, and the count of live objects
// must return to where it began.
TEST(Handles, DeletedHandlesAreRefused) {
  size_t before = gdi::LiveObjectCount();
  HRGN r = CreateRectRgn(0, 0, 1, 1);
  ASSERT_TRUE(DeleteObject(r));
  EXPECT_FALSE(DeleteObject(r));
  EXPECT_FALSE(PtInRegion(r, 0, 0));
  HRGN again = CreateRectRgn(0, 0, 1, 1);  // may reuse the slot, never the value
  EXPECT_NE(again, r);
  EXPECT_FALSE(DeleteObject(r));
  DeleteObject(again);
  EXPECT_EQ(gdi::LiveObjectCount(), before);
  EXPECT_EQ(GetObjectA(reinterpret_cast<HGDIOBJ>(uintptr_t{0x1234}), 0, nullptr), 0);
}

// Result = source + target * (255 - alpha) / 255 per channel. For 0x80400000 over 0xFF204060 red
// is 64 + 32 * 127/255 = 80 (0x50), green 32 (0x20) and blue 48 (0x30). A constant below 255 first
// scales the source colour and alpha together.
TEST(Blits, AlphaBlendIsPremultipliedSourceOver) {
  Canvas dst(1, 1, 0xFF204060), src(1, 1, 0);
  struct Case {
    uint32_t source;
    BYTE constant;
    uint32_t want;
  } cases[] = {
      {0x80400000, 255, 0xFF502030},  // premultiplied red 64 at alpha 128
      {0x00000000, 255, 0xFF204060},  // transparent: unchanged
      {0xFFFFFFFF, 255, 0xFFFFFFFF},
      {0xFFFFFFFF, 128, 0xFF90A0B0},  // 128 + 0x20 * 127/255 (rounded) per channel
  };
  for (const Case& c : cases) {
    // The blend changes the target, so both pixels are set anew for each case.
    dst.Set(0, 0, 0xFF204060);
    src.Set(0, 0, c.source);
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, BLENDFUNCTION{AC_SRC_OVER, 0, c.constant, AC_SRC_ALPHA}));
    EXPECT_EQ(dst.At(0, 0), c.want) << std::hex << c.source << " " << int(c.constant);
  }
}

// Gives each source pixel its own value, so every target pixel shows where it was copied from.
TEST(Blits, CopiesHonourViewportClipAndStretch) {
  Canvas src(2, 2, 0);
  src.Set(0, 0, 0xFF000001);
  src.Set(1, 0, 0xFF000002);
  src.Set(0, 1, 0xFF000003);
  src.Set(1, 1, 0xFF000004);
  Canvas dst(4, 4, 0xFFFFFFFF);
  // Moves logical 0,0 to device 1,1, so the copy lands on pixels 1..2 while At still reads device
  // positions.
  SetViewportOrgEx(dst.dc, 1, 1, nullptr);
  ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(dst.At(1, 1), 0xFF000001u);
  EXPECT_EQ(dst.At(2, 2), 0xFF000004u);
  EXPECT_EQ(dst.At(0, 0), 0xFFFFFFFFu);
  // Clip (device coordinates) keeps only the right column.
  SetViewportOrgEx(dst.dc, 0, 0, nullptr);
  int saved = SaveDC(dst.dc);
  HRGN clip = CreateRectRgn(3, 0, 4, 4);
  SelectClipRgn(dst.dc, clip);
  // SelectClipRgn works with a copy, so the region can go before the clip is used.
  DeleteObject(clip);
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
  // Doubling makes each source pixel a 2 by 2 block: column 3 comes from source column 1.
  EXPECT_EQ(dst.At(3, 0), 0xFF000002u);
  EXPECT_EQ(dst.At(3, 3), 0xFF000004u);
  EXPECT_EQ(dst.At(0, 0), 0xFFFFFFFFu);
  // Drops the clip; the same stretch now reaches the left columns too.
  RestoreDC(dst.dc, saved);
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(dst.At(1, 1), 0xFF000001u);
  EXPECT_EQ(dst.At(2, 1), 0xFF000002u);
}

TEST(Bitmaps, BottomUpDibKeepsTheBottomLineFirstInMemory) {
  void* bits = nullptr;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HBITMAP b = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bits, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, b);
  // RGB keeps red in the low byte, while the pixel has it in bits 16 to 23: RGB(1, 2, 3) is stored
  // as 0xFF010203.
  SetPixel(dc, 0, 0, RGB(1, 2, 3));  // top-left of the picture
  EXPECT_EQ(static_cast<uint32_t*>(bits)[2], 0xFF010203u);  // the second memory row
  std::vector<uint32_t> out(4);
  BITMAPINFO q{};
  q.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  ASSERT_EQ(GetDIBits(nullptr, b, 0, 2, out.data(), &q, DIB_RGB_COLORS), 2);
  EXPECT_EQ(out[2], 0xFF010203u);
  DeleteDC(dc);
  DeleteObject(b);
  // Refused: other depths and oversized sections.
  info.bmiHeader.biBitCount = 24;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  // 2^20 by 2^20 pixels of 4 bytes are 2^42 bytes, which a 32-bit size cannot hold.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1 << 20, 1 << 20, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

// Decodes two pixels at each depth. The leftmost pixel sits in the highest bits: 0x80 at 1 bit and
// 0x10 at 4 bits both give index 1, then 0. At 16 bits the low byte comes first, so 00 7C is
// 0x7C00, full red.
TEST(Bitmaps, PackedDibsOfEveryDepthDecode) {
  struct Case {
    WORD bpp;
    std::vector<uint8_t> row;  // one 2-pixel row, padded to 4 bytes
    uint32_t want[2];
  } cases[] = {
      {1, {0x80, 0, 0, 0}, {0xFF0000FF, 0xFFFF0000}},           // palette: 0 red, 1 blue
      {4, {0x10, 0, 0, 0}, {0xFF0000FF, 0xFFFF0000}},
      {8, {1, 0, 0, 0}, {0xFF0000FF, 0xFFFF0000}},
      {16, {0x00, 0x7C, 0x1F, 0x00}, {0xFFFF0000, 0xFF0000FF}},  // 5-5-5
      {24, {0x30, 0x20, 0x10, 0x01, 0x02, 0x03, 0, 0}, {0xFF102030, 0xFF030201}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD));
    BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 2, 1, 1, c.bpp, BI_RGB, 0, 0, 0, c.bpp <= 8 ? 2u : 0u, 0};
    std::memcpy(block.data(), &h, sizeof h);
    // RGBQUAD is in the order blue, green, red, so {0, 0, 255, 0} is red.
    RGBQUAD pal[2] = {{0, 0, 255, 0}, {255, 0, 0, 0}};
    std::memcpy(block.data() + sizeof h, pal, sizeof pal);
    HBITMAP b = CreateDIBitmap(nullptr, &h, CBM_INIT, c.row.data(), reinterpret_cast<BITMAPINFO*>(block.data()), 0);
    ASSERT_NE(b, nullptr);
    gdi::PixelView v;
    ASSERT_TRUE(gdi::GetBitmapPixels(b, &v));
    EXPECT_EQ(v.Row(0)[0], c.want[0]) << c.bpp;
    EXPECT_EQ(v.Row(0)[1], c.want[1]) << c.bpp;
    DeleteObject(b);
  }
}

TEST(Brushes, SolidPatternAndNullFills) {
  Canvas c(2, 2, 0);
  RECT all{0, 0, 2, 2};
  HBRUSH solid = CreateSolidBrush(RGB(10, 20, 30));
  FillRect(c.dc, &all, solid);
  EXPECT_EQ(c.At(1, 1), 0xFF0A141Eu);
  uint8_t packed[sizeof(BITMAPINFOHEADER) + 4];
  BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(packed, &h, sizeof h);
  const uint8_t px[4] = {1, 2, 3, 0x80};
  std::memcpy(packed + sizeof h, px, 4);
  // The packed form is the header with the pixels right behind it; bytes 1, 2, 3, 0x80 are blue,
  // green, red and alpha.
  HBRUSH pattern = CreateDIBPatternBrushPt(packed, DIB_RGB_COLORS);
  FillRect(c.dc, &all, pattern);
  EXPECT_EQ(c.At(0, 1), 0x80030201u);  // copied, alpha kept
  FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)));
  EXPECT_EQ(c.At(0, 1), 0x80030201u);
  DeleteObject(solid);
  DeleteObject(pattern);
  // Deleting a stock object reports success but has no effect, as the fill after it shows.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock objects stay
  FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(c.At(0, 0), 0xFFFFFFFFu);
}

// The rectangle is drawn by inverting pixels, so a second drawing at the same place takes it away.
TEST(Focus, DrawingTheFocusRectangleTwiceRestoresThePixels) {
  Canvas c(8, 8, 0xFF123456);
  RECT r{1, 1, 7, 7};
  DrawFocusRect(c.dc, &r);
  EXPECT_NE(c.At(1, 1), 0xFF123456u);
  DrawFocusRect(c.dc, &r);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(c.At(x, y), 0xFF123456u);
}

// Ties three ways of measuring together: MeasureText, GetTextExtentPoint32W and DrawTextW with
// DT_CALCRECT must agree on the width of "WW".
TEST(Text, MeasuringGrowsWithTextAndSizeAndCalcRectAgrees) {
  gdi::TextStyle s;
  s.face = "Tahoma";
  s.height = 12;
  SIZE one = gdi::MeasureText(s, u"W");
  SIZE two = gdi::MeasureText(s, u"WW");
  EXPECT_GT(one.cx, 0);
  EXPECT_GT(two.cx, one.cx);
  s.height = 24;
  EXPECT_GT(gdi::MeasureText(s, u"W").cy, one.cy);
  Canvas c(100, 40, 0xFFFFFFFF);
  // The height of -12 has to match the style height of 12 that "two" was measured with, or the
  // widths would differ.
  HFONT f = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
  SelectObject(c.dc, f);
  SIZE viaDc;
  ASSERT_TRUE(GetTextExtentPoint32W(c.dc, u"WW", 2, &viaDc));
  EXPECT_EQ(viaDc.cx, two.cx);
  RECT r{0, 0, 100, 40};
  // DT_CALCRECT draws nothing and writes the measured size into r.
  DrawTextW(c.dc, u"WW", -1, &r, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(r.right, two.cx);
  // Drawn text changes pixels inside its rectangle only.
  RECT box{10, 10, 60, 30};
  SetTextColor(c.dc, RGB(0, 0, 0));
  DrawTextW(c.dc, u"WWWWWWWWWW", -1, &box, DT_SINGLELINE);
  bool inside = false;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) {
      bool in = x >= 10 && x < 60 && y >= 10 && y < 30;
      if (!in) {
        ASSERT_EQ(c.At(x, y), 0xFFFFFFFFu) << x << "," << y;
      }
      inside = inside || (in && c.At(x, y) != 0xFFFFFFFFu);
    }
  EXPECT_TRUE(inside);
  DeleteObject(f);
}

// Corner pixels fall outside the curve, while the middle of the top edge stays in. Right and
// bottom are exclusive, so 19,9 is the last pixel of the 20 by 10 box.
TEST(Shapes, RoundRectRegionCutsTheCorners) {
  int d[4] = {8, 8, 8, 8};
  HRGN r = gdi::RoundRectRegion(0, 0, 20, 10, d);
  EXPECT_FALSE(PtInRegion(r, 0, 0));
  EXPECT_TRUE(PtInRegion(r, 10, 5));
  EXPECT_TRUE(PtInRegion(r, 10, 0));
  EXPECT_FALSE(PtInRegion(r, 19, 9));
  DeleteObject(r);
}

}  // namespace
