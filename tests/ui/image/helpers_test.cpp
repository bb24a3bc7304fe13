// Rounded-rectangle paths, the image encoders with the files they write, blending a memory
// DC's bitmap, and held cursors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "libpng_oracle.h"
#include "ui/image/draw.h"

namespace {

// A 32-bit bitmap already selected into its own memory DC, with each pixel set to one fill value.
// It owns both handles, so it must not be copied: the copies would delete the same handles twice.
struct Canvas {
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ old;
  Canvas(int w, int h, uint32_t fill = 0) : bitmap(Create32BitDIBSection(w, -h)), dc(CreateCompatibleDC(nullptr)) {
    old = SelectObject(dc, bitmap);
    gdi::PixelView v;
    gdi::GetBitmapPixels(bitmap, &v);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.Row(y)[x] = fill;
  }
  ~Canvas() {
    // The DC's former bitmap is put back first, since a bitmap that is still selected can't be
    // deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // Reads the bitmap's memory directly and not through the DC, so the alpha byte comes back too.
  // Coordinates are not checked.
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

TEST(RoundRectPath, SquareCornersGiveTheRectangleLessItsLastRowAndColumn) {
  Canvas c(12, 12);
  gdi::Path path;
  path.AddRectangle(0, 0, 3, 3);  // replaced: the path is emptied first
  const int32_t none[4] = {0, 0, 0, 0};
  // The arguments are left, top, width and height. Width 10 from x = 1 fills columns 1 to 9 less
  // the last, and height 8 from y = 2 fills rows 2 to 8, so the filled area is 9 x 7. Had the
  // earlier rectangle survived, pixel (0, 0) would be set.
  ASSERT_EQ(GdiplusAddRoundRectPath(1, 2, 10, 8, &path, none), 1);
  ASSERT_TRUE(gdi::FillPath(c.dc, path, 0xFF204060, false));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      bool in = x >= 1 && x < 10 && y >= 2 && y < 9;
      EXPECT_EQ(c.At(x, y), in ? 0xFF204060u : 0u) << x << "," << y;
    }
  EXPECT_EQ(path.LastStatus(), gdi::PathStatus::Ok);
}

TEST(RoundRectPath, CornersAreArcsInSquaresOfTheirDiameter) {
  Canvas c(20, 20);
  gdi::Path path;
  // The order runs clockwise from the top left, so the bottom-right corner is round and the
  // bottom-left one is square.
  const int32_t d[4] = {6, 6, 6, 0};  // the bottom-left corner counts as diameter 1
  ASSERT_EQ(GdiplusAddRoundRectPath(0, 0, 20, 20, &path, d), 1);
  ASSERT_TRUE(gdi::FillPath(c.dc, path, 0xFFFFFFFF, false));
  struct Probe {
    int x, y;
    // With size 20 the last filled column and row are 18, so (19, 10) is out. At the bottom, (0,
    // 18) is in because its corner is square, while (18, 18) is cut off by the arc.
    bool in;
  } probes[] = {
      {0, 0, false},   {3, 0, true},   {10, 0, true},  {0, 10, true},  {10, 10, true},
      {18, 10, true},  {19, 10, false}, {10, 18, true}, {10, 19, false}, {18, 0, false},
      {18, 18, false}, {0, 18, true},   {15, 0, true},
  };
  for (const Probe& p : probes) EXPECT_EQ(c.At(p.x, p.y) != 0, p.in) << p.x << "," << p.y;
  EXPECT_EQ(path.LastStatus(), gdi::PathStatus::Ok);
  // The region of the same path holds the same pixels.
  HRGN r = gdi::PathRegion(path);
  for (const Probe& p : probes) EXPECT_EQ(PtInRegion(r, p.x, p.y) != FALSE, p.in) << p.x << "," << p.y;
  DeleteObject(r);
}

TEST(RoundRectPath, FailingStepsLeaveTheirStatusInThePath) {
  gdi::Path path;
  const int32_t bad[4] = {-4, 4, 4, 4};
  // The return value only says that there was a path to work on. A negative diameter still returns
  // 1, and the failure has to be read from LastStatus; only the null path gives 0.
  EXPECT_EQ(GdiplusAddRoundRectPath(0, 0, 10, 10, &path, bad), 1);
  EXPECT_EQ(path.LastStatus(), gdi::PathStatus::InvalidParameter);
  const int32_t none[4] = {0, 0, 0, 0};
  EXPECT_EQ(GdiplusAddRoundRectPath(0, 0, 10, 10, nullptr, none), 0);
}

TEST(RoundRectPath, RegionOfTheDrawerCoversTheRectangleExactly) {
  const int32_t none[4] = {0, 0, 0, 0};
  // No DC is needed when only the region is wanted. Unlike the filled path above, the region keeps
  // the last row and column: 2 + 10 = 12 and 3 + 6 = 9 are its exclusive edges. The caller owns
  // the result and deletes it.
  HRGN r = GdiplusDrawRoundRect(nullptr, 2, 3, 10, 6, none, 0, 0, 0, ROUNDRECT_REGION_ONLY);
  ASSERT_NE(r, nullptr);
  RECT box;
  GetRgnBox(r, &box);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.top, 3);
  EXPECT_EQ(box.right, 12);
  EXPECT_EQ(box.bottom, 9);
  EXPECT_EQ(gdi::RegionRects(r).size(), 1u);
  DeleteObject(r);
  // A pen of 4 moves the shape in by 2 on every side.
  r = GdiplusDrawRoundRect(nullptr, 0, 0, 20, 10, none, 4, 0, 0, ROUNDRECT_REGION_ONLY);
  GetRgnBox(r, &box);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.top, 2);
  EXPECT_EQ(box.right, 18);
  EXPECT_EQ(box.bottom, 8);
  DeleteObject(r);
  // Rounded corners leave the corner pixels out of the region.
  const int32_t round[4] = {6, 6, 6, 6};
  // Column 19 and row 19 belong to the region at mid-side, which shows that rounding removes
  // corner pixels without shrinking the sides.
  r = GdiplusDrawRoundRect(nullptr, 0, 0, 20, 20, round, 0, 0, 0, ROUNDRECT_REGION_ONLY);
  EXPECT_FALSE(PtInRegion(r, 0, 0));
  EXPECT_FALSE(PtInRegion(r, 19, 19));
  EXPECT_TRUE(PtInRegion(r, 19, 10));
  EXPECT_TRUE(PtInRegion(r, 10, 19));
  EXPECT_FALSE(PtInRegion(r, 20, 10));
  DeleteObject(r);
}

TEST(ImageEncoders, FoundByExactMimeType) {
  CLSID bmp{}, png{};
  int b = FindImageEncoder(u"image/bmp", &bmp);
  int p = FindImageEncoder(u"image/png", &png);
  ASSERT_GE(b, 0);
  ASSERT_GE(p, 0);
  EXPECT_NE(b, p);
  EXPECT_NE(bmp, png);
  EXPECT_NE(bmp, GUID_NULL);
  EXPECT_TRUE(std::u16string_view(ImageEncoderAt(b)->mimeType) == u"image/bmp");
  // A failed lookup must leave the caller's CLSID alone. The types tried include a different case
  // and a trailing space, so no folding or trimming is done.
  CLSID untouched = GUID_NULL;
  for (const char16_t* type : {u"image/jpg", u"image/x-icon", u"IMAGE/PNG", u"image/png ", u""}) {
    EXPECT_EQ(FindImageEncoder(type, &untouched), -1);
  }
  EXPECT_EQ(untouched, GUID_NULL);
  for (const char16_t* type : {u"image/jpeg", u"image/gif", u"image/tiff"}) EXPECT_GE(FindImageEncoder(type, nullptr), 0);
  EXPECT_EQ(FindImageEncoder(u"image/png", nullptr), p);
  // Out-of-range indexes give null, including the -1 of a failed lookup, so the two calls can be
  // chained and the result checked once.
  EXPECT_EQ(ImageEncoderAt(-1), nullptr);
  EXPECT_EQ(ImageEncoderAt(1000), nullptr);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes, low byte first, without a bounds check, so callers check the length
// beforehand. The top byte is widened to unsigned before the shift because a value of 0x80 or more
// would not fit a signed int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(ImageEncoders, WriteFilesOtherReadersAccept) {
  Canvas c(3, 2, 0xFF336699);
  c.Set(0, 1, 0xFF0A0B0C);  // bottom-left: the first pixel of a bottom-up BMP
  std::string base = std::string(VYR_BINARY_DIR) + "/encoders_" + std::to_string(::getpid());

  const ImageEncoder* bmp = ImageEncoderAt(FindImageEncoder(u"image/bmp", nullptr));
  ASSERT_NE(bmp, nullptr);
  ASSERT_EQ(bmp->save(base + ".bmp", c.bitmap), 1);
  std::vector<uint8_t> file = ReadFile(base + ".bmp");
  ASSERT_GE(file.size(), 54u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(Le32(file, 2), file.size());
  EXPECT_EQ(Le32(file, 18), 3u);  // width
  EXPECT_EQ(Le32(file, 22), 2u);  // height, bottom-up
  EXPECT_EQ(file[28], 32);
  // The pixel position is taken from the file's own header, so the checks below hold even if the
  // encoder writes a longer header.
  size_t bits = Le32(file, 10);
  ASSERT_EQ(file.size(), bits + 3 * 2 * 4);
  // Channels are stored blue, green, red, which reverses 0x0A0B0C.
  EXPECT_EQ(file[bits], 0x0C);
  EXPECT_EQ(file[bits + 1], 0x0B);
  EXPECT_EQ(file[bits + 2], 0x0A);
  EXPECT_EQ(file[bits + 4], 0x99);  // the next pixel of the bottom row

  const ImageEncoder* png = ImageEncoderAt(FindImageEncoder(u"image/png", nullptr));
  ASSERT_NE(png, nullptr);
  ASSERT_EQ(png->save(base + ".png", c.bitmap), 1);
  OracleImage decoded;
  // libpng gives rows from the top in red, green, blue, alpha order, so the marked pixel comes
  // fourth here, though it was first in the BMP.
  ASSERT_TRUE(DecodeWithLibpng(base + ".png", &decoded));
  EXPECT_EQ(decoded.width, 3u);
  EXPECT_EQ(decoded.height, 2u);
  const uint8_t expected[] = {0x33, 0x66, 0x99, 0xFF, 0x33, 0x66, 0x99, 0xFF, 0x33, 0x66, 0x99, 0xFF,
                              0x0A, 0x0B, 0x0C, 0xFF, 0x33, 0x66, 0x99, 0xFF, 0x33, 0x66, 0x99, 0xFF};
  ASSERT_EQ(decoded.rgba.size(), sizeof expected);
  EXPECT_EQ(std::memcmp(decoded.rgba.data(), expected, sizeof expected), 0);

  // A directory that does not exist: the failure is reported.
  EXPECT_EQ(png->save(std::string(VYR_BINARY_DIR) + "/no_such_dir_" + std::to_string(::getpid()) + "/x.png", c.bitmap),
            0);
  std::remove((base + ".bmp").c_str());
  std::remove((base + ".png").c_str());
}

TEST(BlendDCBitmap, DrawsTheMemoryBitmapOnceAndLeavesItSelected) {
  Canvas target(4, 4, 0xFF0000FF);
  Canvas memory(2, 2, 0xFF00FF00);
  memory.Set(1, 1, 0x80400000);  // premultiplied half-transparent red (0x80 red at half alpha)
  // The 2 x 2 source lands on target pixels 1 and 2 in both directions without scaling, so source
  // (1, 1) is read back at (2, 2), and the corners outside stay blue.
  ASSERT_EQ(SKINBlendDCBitmap(memory.dc, target.dc, RECT{1, 1, 3, 3}), 1);
  EXPECT_EQ(target.At(1, 1), 0xFF00FF00u);
  EXPECT_EQ(target.At(0, 0), 0xFF0000FFu);
  EXPECT_EQ(target.At(3, 3), 0xFF0000FFu);
  // Source over with premultiplied pixels: red 0x40 + blue 0xFF x (1 - 0x80 / 255).
  uint32_t blended = target.At(2, 2);
  // Red arrives unchanged because it is already multiplied by alpha; multiplying again would give
  // about 0x20. Blue is 255 x (1 - 128 / 255) = 127, with one step allowed for rounding.
  EXPECT_EQ((blended >> 16) & 0xFF, 0x40u);
  EXPECT_NEAR(static_cast<int>(blended & 0xFF), 0x7F, 1);
  EXPECT_EQ(blended >> 24, 0xFFu);
  // The memory DC's pixels were not premultiplied again.
  EXPECT_EQ(memory.At(1, 1), 0x80400000u);
  EXPECT_EQ(GetCurrentObject(memory.dc, OBJ_BITMAP), static_cast<HGDIOBJ>(memory.bitmap));

  HDC empty = CreateCompatibleDC(nullptr);  // holds only its default 1x1 bitmap
  // Either 0 or 1 is accepted for this source; the check only rules out a negative result.
  EXPECT_GE(SKINBlendDCBitmap(empty, target.dc, RECT{0, 0, 1, 1}), 0);
  DeleteDC(empty);
}

TEST(HeldCursor, ClearedFirstThenDestroyed) {
  HBITMAP color = Create32BitDIBSection(2, 2);
  ICONINFO ii{FALSE, 0, 0, nullptr, color};
  HCURSOR cursor = CreateIconIndirect(&ii);
  ASSERT_NE(cursor, nullptr);
  // The second copy of the handle survives the clearing of held, so the test can try to destroy it
  // again and see that fail.
  HCURSOR held = cursor;
  DestroyHeldCursor(&held);
  EXPECT_EQ(held, nullptr);
  EXPECT_FALSE(DestroyCursor(cursor));  // already destroyed
  DestroyHeldCursor(&held);             // an empty field is left alone
  DestroyHeldCursor(nullptr);
  // The cursor was built from its own copy of the bitmap, so this one still has to be deleted
  // here.
  DeleteObject(color);
}

}  // namespace
