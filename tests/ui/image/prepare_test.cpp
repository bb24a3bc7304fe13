// Picture preparation and drawing on 2x2 pixels: premultiplied once, the effects, constant
// alpha, and the loader's cache and crops.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "core/motions.h"
#include "ui/image/draw.h"
#include "ui/image/png.h"

namespace {

std::string DataPath(const std::string& name) { return std::string(VYR_TEST_DATA_DIR) + "/" + name; }

// A bottom-up DIB section with the given top-down pixels, wrapped as an unprepared picture
// with per-pixel alpha (as a PNG loads).
BitmapHandle Picture(int w, int h, const std::vector<uint32_t>& px, SkinImageEffect effect = {}) {
  HBITMAP b = Create32BitDIBSection(w, h);
  gdi::PixelView v;
  gdi::GetBitmapPixels(b, &v);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v.Row(y)[x] = px[y * w + x];
  BitmapHandle handle = NewBitmapObjectHandle(b);
  handle->prepared = 0;
  handle->perPixelAlpha = 1;
  handle->effect = effect;
  return handle;
}

uint32_t Pixel(const BitmapHandle& b, int x, int y) {
  gdi::PixelView v;
  gdi::GetBitmapPixels(b->handle, &v);
  return v.Row(y)[x];
}

TEST(Prepare, PremultipliesOnceOnly) {
  BitmapHandle b = Picture(2, 1, {0x80FF8040, 0xFF102030});
  ASSERT_EQ(SKINPrepareImage(b->handle, 2, 1, 0, 0, b.get(), &b->effect), 1);
  EXPECT_EQ(Pixel(b, 0, 0), 0x80804020u);  // c * 128 / 255, fraction dropped
  EXPECT_EQ(Pixel(b, 1, 0), 0xFF102030u);
  EXPECT_EQ(b->perPixelAlpha, 1);
  ASSERT_EQ(SKINPrepareImage(b->handle, 2, 1, 0, 0, b.get(), &b->effect), 1);
  EXPECT_EQ(Pixel(b, 0, 0), 0x80804020u);  // not a second time
  BitmapHandle opaque = Picture(1, 1, {0xFF102030});
  SKINPrepareImage(opaque->handle, 1, 1, 0, 0, opaque.get(), &opaque->effect);
  EXPECT_EQ(opaque->perPixelAlpha, 0);
  EXPECT_EQ(SKINPrepareImage(opaque->handle, 1, 1, -1, 0, opaque.get(), nullptr), 0);
}

TEST(Prepare, EffectsChangeTheirAreaOnly) {
  struct Case {
    const char* what;
    SkinImageEffect effect;
    uint32_t in[2];
    uint32_t want[2];
  } cases[] = {
      // Grey: (g * 59 + b * 11 + r * 30) / 100.
      {"gcb", {SKIN_EFFECT_GCB, 0, 0, 0, 0, 0, 0}, {0xFFFF0000, 0xFF00FF00}, {0xFF4C4C4C, 0xFF969696}},
      // Only the first column is in the area.
      {"gcb area", {SKIN_EFFECT_GCB, 0, 0, 0, 0, 1, 1}, {0xFFFF0000, 0xFF00FF00}, {0xFF4C4C4C, 0xFF00FF00}},
      // Green weighs the fore colour, red the brightness of the back colour.
      {"mcb", {SKIN_EFFECT_MCB, static_cast<int32_t>(0xFF0000FF), static_cast<int32_t>(0xFFFF0000), 0, 0, 0, 0},
       {0xFF00FF00, 0xFFFF0000},
       {0xFF0000FE, 0xFFFD0000}},  // (255 * 255 >> 8) and (255 * 255 / 256 * 255 >> 8)
      // acb: premultiplied only, and always blended.
      {"acb", {SKIN_EFFECT_ACB, 127, 0, 0, 0, 0, 0}, {0xFF102030, 0xFF102030}, {0xFF102030, 0xFF102030}},
  };
  for (const Case& c : cases) {
    BitmapHandle b = Picture(2, 1, {c.in[0], c.in[1]}, c.effect);
    ASSERT_EQ(SKINPrepareImage(b->handle, 2, 1, 0, 0, b.get(), &b->effect), 1);
    EXPECT_EQ(Pixel(b, 0, 0), c.want[0]) << c.what;
    EXPECT_EQ(Pixel(b, 1, 0), c.want[1]) << c.what;
    EXPECT_EQ(b->perPixelAlpha, c.effect.type == SKIN_EFFECT_ACB ? 1 : 0) << c.what;
  }
}

TEST(Prepare, LightEffectNeverReadsOutsideThePicture) {
  // The area is the whole picture: the light rows would lie above it, outside the bitmap.
  SkinImageEffect dlb{SKIN_EFFECT_DLB, static_cast<int32_t>(0xFFFFFFFF), static_cast<int32_t>(0xFF808080), 0, 0, 0, 0};
  BitmapHandle b = Picture(2, 2, {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00}, dlb);
  ASSERT_EQ(SKINPrepareImage(b->handle, 2, 2, 0, 0, b.get(), &b->effect), 1);
  EXPECT_EQ(Pixel(b, 0, 0), 0xFF00FF00u);
  // With the area in the lower half, the upper half lights it: back * v >> 8, then mixed
  // toward the fore colour by the pixel's green.
  SkinImageEffect lower{SKIN_EFFECT_DLB, static_cast<int32_t>(0xFF000000), static_cast<int32_t>(0xFFFFFFFF), 0, 1, 2, 1};
  BitmapHandle l = Picture(1, 2, {0xFF00FF00, 0xFF000000}, lower);
  SKINPrepareImage(l->handle, 1, 2, 0, 0, l.get(), &l->effect);
  EXPECT_EQ(Pixel(l, 0, 1), 0xFFFDFDFDu);  // back 255 * light 255 >> 8 = 254, then 255 * 254 >> 8
}

TEST(Draw, AcbBlendsAtItsConstantAlphaAndBmpsAreCopied) {
  HBITMAP target = Create32BitDIBSection(1, 1);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, target);
  RECT all{0, 0, 1, 1};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ImageDrawRequest r;
  r.dc = dc;
  r.bitmap = Picture(1, 1, {0xFFFFFFFF}, SkinImageEffect{SKIN_EFFECT_ACB, 127, 0, 0, 0, 0, 0});
  ASSERT_EQ(SKINDrawImage(all, -1, r), 1);
  gdi::PixelView v;
  gdi::GetDCPixels(dc, &v);
  EXPECT_EQ(v.Row(0)[0], 0xFF7F7F7Fu);
  // A picture without per-pixel alpha is copied, alpha byte and all.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  BitmapHandle bmp = Picture(1, 1, {0x00112233});
  bmp->prepared = 1;
  bmp->perPixelAlpha = 0;
  r.bitmap = bmp;
  SKINDrawImage(all, -1, r);
  EXPECT_EQ(v.Row(0)[0], 0x00112233u);
  DeleteDC(dc);
  DeleteObject(target);
}

TEST(Loader, CacheHandsOutDibCopiesAndCropsPictures) {
  SKINClearImageCache();
  BitmapHandle first = SKINLoadImage(DataPath("pil_rgb.bmp"), 0, nullptr);
  ASSERT_NE(first->handle, nullptr);
  EXPECT_FALSE(gdi::IsDIBSection(first->handle));  // decoded: a device-dependent bitmap
  EXPECT_EQ(first->prepared, 1);
  BitmapHandle second = SKINLoadImage(DataPath("pil_rgb.bmp"), 0, nullptr);
  ASSERT_NE(second->handle, nullptr);
  EXPECT_TRUE(gdi::IsDIBSection(second->handle));  // from the cache
  EXPECT_NE(second->handle, first->handle);
  EXPECT_EQ(Pixel(first, 3, 2), Pixel(second, 3, 2));
  BitmapHandle png = SKINLoadImage(DataPath("pil_rgba.png"), 0, nullptr);
  EXPECT_EQ(png->prepared, 0);
  EXPECT_EQ(png->perPixelAlpha, 1);
  BitmapHandle crop = SKINLoadImage(DataPath("pil_rgba.png") + ",2,3,4,5", 0, nullptr);
  ASSERT_NE(crop->handle, nullptr);
  EXPECT_EQ(crop->width, 4);
  EXPECT_EQ(crop->height, 5);
  EXPECT_EQ(Pixel(crop, 0, 0), Pixel(png, 2, 3));
  BitmapHandle missing = SKINLoadImage(DataPath("nope.png"), 0, nullptr);
  EXPECT_EQ(missing->handle, nullptr);
  BitmapHandle gif = SKINLoadImage(DataPath("pil_rgb.gif"), 0, nullptr);
  EXPECT_EQ(gif->handle, nullptr);
  SKINClearImageCache();
}

// An image text with the word "motion" hands the caller a motion record over the loaded strip,
// with the strip's flags and numbers; without a picture, or without the word, there is none.
TEST(Loader, MotionWordGivesARecordOverTheLoadedStrip) {
  SKINClearImageCache();
  VYRMOTION* motion = nullptr;
  BitmapHandle strip = SKINLoadImage(DataPath("pil_rgba.png") + ", motion vorient inverseplay, 4, 2, 10, 1", 0,
                                     nullptr, &motion);
  ASSERT_NE(strip->handle, nullptr);
  ASSERT_NE(motion, nullptr);
  EXPECT_TRUE(VYRMotionIsValid(motion));
  ASSERT_TRUE(motion->image);
  EXPECT_EQ(static_cast<BitmapHandle*>(motion->image.get())->get(), strip.get());
  EXPECT_EQ(motion->imageWidth, strip->width);
  EXPECT_EQ(motion->imageHeight, strip->height);
  EXPECT_TRUE(motion->vertical);
  EXPECT_TRUE(motion->inversePlay);
  EXPECT_FALSE(motion->stopOnLastFrame);
  EXPECT_EQ(motion->specifiedWidth, 4);
  EXPECT_EQ(motion->specifiedHeight, 2);
  EXPECT_EQ(motion->frameInterval, 100);
  EXPECT_EQ(motion->currentFrame, 1);
  VYRMotionRelease(motion);

  motion = reinterpret_cast<VYRMOTION*>(uintptr_t{1});
  EXPECT_EQ(SKINLoadImage(DataPath("nope.png") + ", motion, 4, 2, 10, 0", 0, nullptr, &motion)->handle, nullptr);
  EXPECT_EQ(motion, nullptr);
  motion = reinterpret_cast<VYRMOTION*>(uintptr_t{1});
  EXPECT_NE(SKINLoadImage(DataPath("pil_rgba.png"), 0, nullptr, &motion)->handle, nullptr);
  EXPECT_EQ(motion, nullptr);
  SKINClearImageCache();
}

}  // namespace

#include <thread>

namespace {

TEST(Prepare, ThreadsDrawingFirstTogetherPremultiplyOnce) {
  std::vector<uint32_t> px(64 * 64, 0x80FF8040);
  BitmapHandle b = Picture(64, 64, px);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&b] { SKINPrepareImage(b->handle, 64, 64, 0, 0, b.get(), &b->effect); });
  }
  for (std::thread& t : threads) t.join();
  for (int y = 0; y < 64; y += 7)
    for (int x = 0; x < 64; x += 5) ASSERT_EQ(Pixel(b, x, y), 0x80804020u);
}

TEST(Loader, ReadPngFileOpensDecodesAndFailsCleanly) {
  auto image = ReadPNGFile(DataPath("pil_grey_alpha.png"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 17u);
  EXPECT_EQ(image->bytesPerPixel, 4);
  EXPECT_EQ(ReadPNGFile(DataPath("missing.png")), nullptr);
  EXPECT_EQ(ReadPNGFile(DataPath("pil_rgb.bmp")), nullptr);
}

}  // namespace
