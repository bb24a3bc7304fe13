// Loading a skin's image definitions and masks: sizes taken from the picture, effects carried
// into it, mask regions from region files and from transparent pixels, and mask regions that
// follow the window's size.
#include <gtest/gtest.h>

#include "skin_fixture.h"

namespace {

std::string WriteMaskFile(const std::string& name, HRGN region) {
  DWORD size = GetRegionData(region, 0, nullptr);
  std::vector<uint8_t> block(size);
  GetRegionData(region, size, block.data());
  std::string path = std::string(VYR_BINARY_DIR) + "/ui_skin_test_" + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), size);
  return path;
}

TEST(SkinImageDefs, LoadBitmapFillsOnlyTheMissingSizeAndCarriesTheEffect) {
  std::string png = WritePng("defs_size.png", 6, 3, std::vector<uint32_t>(18, 0xFF102030));
  struct Case {
    int32_t width, height, wantWidth, wantHeight;
  } cases[] = {{0, 0, 6, 3}, {2, 0, 2, 3}, {0, 5, 6, 5}, {4, 4, 4, 4}};
  for (const Case& c : cases) {
    SkinImage def;
    def.width = c.width;
    def.height = c.height;
    def.effect.type = SKIN_EFFECT_ACB;
    def.effect.first = 127;
    BitmapHandle b = SKINLoadBitmap(&def, nullptr, png, 0);
    ASSERT_NE(b->handle, nullptr);
    EXPECT_EQ(def.width, c.wantWidth);
    EXPECT_EQ(def.height, c.wantHeight);
    EXPECT_EQ(b->effect.type, SKIN_EFFECT_ACB);
    EXPECT_EQ(b->effect.first, 127);
  }
  std::remove(png.c_str());
}

TEST(SkinImageDefs, LoadBitmapOfNothingLeavesTheDefinitionAlone) {
  for (const char* path : {"", "/nonexistent/skin/picture.png", "/nonexistent/skin/picture.gif"}) {
    SkinImage def;
    BitmapHandle b = SKINLoadBitmap(&def, nullptr, path, 0);
    ASSERT_TRUE(b) << path;
    EXPECT_EQ(b->handle, nullptr) << path;
    EXPECT_EQ(def.width, 0) << path;
    EXPECT_EQ(def.height, 0) << path;
  }
}

TEST(SkinImageDefs, MaskRegionFromRegionFileImageOrNothing) {
  HRGN shape = CreateRectRgn(1, 0, 3, 2);
  CombineRgn(shape, shape, CreateRectRgn(0, 3, 1, 4), RGN_OR);
  std::string maskFile = WriteMaskFile("defs_shape.MASK", shape);  // the extension in any case
  // A picture whose left column is transparent.
  std::vector<uint32_t> px(16, 0xFF00FF00);
  for (int y = 0; y < 4; ++y) px[y * 4] = 0x00000000;
  std::string holed = WritePng("defs_holed.png", 4, 4, px);
  std::string opaque = WritePng("defs_opaque.png", 4, 4, std::vector<uint32_t>(16, 0xFF00FF00));

  SkinImage def;
  GDIObjectHandle fromFile = SKINLoadMaskRegion(maskFile, &def, nullptr);
  ASSERT_NE(fromFile->handle, nullptr);
  EXPECT_TRUE(EqualRgn(static_cast<HRGN>(fromFile->handle), shape));

  GDIObjectHandle fromImage = SKINLoadMaskRegion(holed, &def, nullptr);
  ASSERT_NE(fromImage->handle, nullptr);
  HRGN right = CreateRectRgn(1, 0, 4, 4);
  EXPECT_TRUE(EqualRgn(static_cast<HRGN>(fromImage->handle), right));

  // Fully opaque pictures need no region; missing and damaged files give none.
  EXPECT_EQ(SKINLoadMaskRegion(opaque, &def, nullptr)->handle, nullptr);
  EXPECT_EQ(SKINLoadMaskRegion("/nonexistent/skin/m.mask", &def, nullptr)->handle, nullptr);
  std::string damaged = std::string(VYR_BINARY_DIR) + "/ui_skin_test_" + std::to_string(::getpid()) + "_bad.mask";
  std::ofstream(damaged, std::ios::binary).write("\x20\x00\x00\x00\x01\x00\x00\x00\xff\xff\x00\x00", 12);
  EXPECT_EQ(SKINLoadMaskRegion(damaged, &def, nullptr)->handle, nullptr);

  DeleteObject(shape);
  DeleteObject(right);
  for (const std::string& f : {maskFile, holed, opaque, damaged}) std::remove(f.c_str());
}

TEST(SkinImageDefs, WindowImageMaskFollowsTheWindowSize) {
  std::string png = WritePng("defs_stretch.png", 2, 2, std::vector<uint32_t>(4, 0xFFFF0000));
  HRGN big = CreateRectRgn(0, 0, 100, 100);
  std::string maskPath = WriteMaskFile("defs_big.mask", big);
  DeleteObject(big);
  auto defs = MakeDefs({{"image", "1"}, {"image.alignment", "stretched"}});
  vyr::package::DefsSetValue(*defs, "#class.image.file", png);
  vyr::package::DefsSetValue(*defs, "#class.image.mask.file", maskPath);
  SkinHandle s = SKINCreateSkin(defs);
  SKINReadWindowParts(s.get());
  SKINLoadImages(s.get());
  ASSERT_TRUE(s->image.mask);

  Surface small(4, 4, 0xFF000000);
  ASSERT_EQ(SKINPaintLayers(s.get(), small.dc(), nullptr, 0, 0, 4, 4), 1);
  EXPECT_EQ(small.At(3, 3), 0xFFFF0000u);
  // The window grows: the mask region is stretched again for the new size.
  Surface large(8, 8, 0xFF000000);
  ASSERT_EQ(SKINPaintLayers(s.get(), large.dc(), nullptr, 0, 0, 8, 8), 1);
  EXPECT_EQ(large.At(7, 7), 0xFFFF0000u);
  EXPECT_EQ(large.At(5, 2), 0xFFFF0000u);
  std::remove(png.c_str());
  std::remove(maskPath.c_str());
}

}  // namespace
