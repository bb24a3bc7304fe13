// Loading a skin's image definitions and masks: sizes taken from the picture, effects carried
// into it, mask regions from region files and from transparent pixels, and mask regions that
// follow the window's size.
#include <gtest/gtest.h>

#include <cstring>

#include "skin_fixture.h"

namespace {

// Saves the region in the raw form that GetRegionData returns, with nothing added around it. The
// region still belongs to the caller, who also removes the file. The process id in the name keeps
// test runs going on at the same time from overwriting each other's files.
std::string WriteMaskFile(const std::string& name, HRGN region) {
  // Called without a buffer, GetRegionData only returns the number of bytes needed; the second
  // call fills a block of exactly that size.
  DWORD size = GetRegionData(region, 0, nullptr);
  std::vector<uint8_t> block(size);
  GetRegionData(region, size, block.data());
  std::string path = std::string(VYR_BINARY_DIR) + "/ui_skin_test_" + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), size);
  return path;
}

TEST(SkinImageDefs, LoadBitmapFillsOnlyTheMissingSizeAndCarriesTheEffect) {
  std::string png = WritePng("defs_size.png", 6, 3, std::vector<uint32_t>(18, 0xFF102030));
  // A size of 0 asks for the picture's own. Width and height are filled separately and without
  // keeping proportions: for the 6 x 3 picture, 2,0 becomes 2 x 3 and 0,5 becomes 6 x 5.
  struct Case {
    int32_t width, height, wantWidth, wantHeight;
  } cases[] = {{0, 0, 6, 3}, {2, 0, 2, 3}, {0, 5, 6, 5}, {4, 4, 4, 4}};
  for (const Case& c : cases) {
    // The call writes the sizes into the definition, so each case needs a new one; otherwise the
    // sizes of the case before would count as given.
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
    // Failure still yields a wrapper object, and only the handle inside it is null. That is why
    // the wrapper is asserted before it is dereferenced.
    ASSERT_TRUE(b) << path;
    EXPECT_EQ(b->handle, nullptr) << path;
    EXPECT_EQ(def.width, 0) << path;
    EXPECT_EQ(def.height, 0) << path;
  }
}

TEST(SkinImageDefs, MaskRegionFromRegionFileImageOrNothing) {
  // Two separate rectangles make a shape that differs from its bounding box, so a loader that kept
  // only the bounds would fail the comparison below.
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
  // Only column 0 of the 4 x 4 picture is transparent, so the expected region is columns 1 to 3
  // over the full height; the right edge, 4, is exclusive.
  HRGN right = CreateRectRgn(1, 0, 4, 4);
  EXPECT_TRUE(EqualRgn(static_cast<HRGN>(fromImage->handle), right));

  // Fully opaque pictures need no region; missing and damaged files give none.
  EXPECT_EQ(SKINLoadMaskRegion(opaque, &def, nullptr)->handle, nullptr);
  EXPECT_EQ(SKINLoadMaskRegion("/nonexistent/skin/m.mask", &def, nullptr)->handle, nullptr);
  std::string damaged = std::string(VYR_BINARY_DIR) + "/ui_skin_test_" + std::to_string(::getpid()) + "_bad.mask";
  // The length is passed explicitly because the bytes contain zeros. Twelve bytes are fewer than
  // the 32 of the RGNDATAHEADER that starts a region block, so no region can be built from them.
  std::ofstream(damaged, std::ios::binary).write("\x20\x00\x00\x00\x01\x00\x00\x00\xff\xff\x00\x00", 12);
  EXPECT_EQ(SKINLoadMaskRegion(damaged, &def, nullptr)->handle, nullptr);

  DeleteObject(shape);
  DeleteObject(right);
  for (const std::string& f : {maskFile, holed, opaque, damaged}) std::remove(f.c_str());
}

TEST(SkinImageDefs, ImageMasksFollowTheWindowSize) {
  std::string png = WritePng("defs_stretch.png", 2, 2, std::vector<uint32_t>(4, 0xFFFF0000));
  HRGN big = CreateRectRgn(0, 0, 100, 100);
  std::string maskPath = WriteMaskFile("defs_big.mask", big);
  DeleteObject(big);
  // The same masked picture as the window image and as the overlay.
  for (const char* part : {"image", "overlay"}) {
    // The key's c_str() points into a temporary string that lives until the end of this full
    // expression. It is valid inside the MakeDefs call and no longer.
    auto defs = MakeDefs({{part, "1"}, {(std::string(part) + ".alignment").c_str(), "stretched"}});
    // Paths are known only at run time, so they are added after MakeDefs, under the full key with
    // "#class." in front, and before the skin reads its parts.
    vyr::package::DefsSetValue(*defs, std::string("#class.") + part + ".file", png);
    vyr::package::DefsSetValue(*defs, std::string("#class.") + part + ".mask.file", maskPath);
    SkinHandle s = SKINCreateSkin(defs);
    SKINReadWindowParts(s.get());
    SKINLoadImages(s.get());
    ASSERT_TRUE((std::string(part) == "image" ? s->image : s->overlay).mask) << part;

    Surface small(4, 4, 0xFF000000);
    ASSERT_EQ(SKINPaintLayers(s.get(), small.dc(), nullptr, 0, 0, 4, 4), 1);
    EXPECT_EQ(small.At(3, 3), 0xFFFF0000u);
    // The window grows: the mask region is stretched again for the new size.
    Surface large(8, 8, 0xFF000000);
    // The same skin is painted again, so whatever mask state the 4 x 4 paint left behind is still
    // there.
    ASSERT_EQ(SKINPaintLayers(s.get(), large.dc(), nullptr, 0, 0, 8, 8), 1);
    // Both pixels lie outside the 4 x 4 area of the first paint. A region still fitted to that
    // size would clip them and leave them black.
    EXPECT_EQ(large.At(7, 7), 0xFFFF0000u) << part;
    EXPECT_EQ(large.At(5, 2), 0xFFFF0000u) << part;
  }
  std::remove(png.c_str());
  std::remove(maskPath.c_str());
}

}  // namespace

namespace {

// A 4 x 4 icon file of one opaque colour with a half-transparent top-left pixel.
std::string WriteIcon(const std::string& name) {
  const int side = 4;
  // 40 bytes of header, 64 of colour and 16 of AND mask make 120 bytes. A mask row holds 4 bits
  // but is padded to 4 bytes, and the mask stays zero so that it hides no pixel.
  std::vector<uint8_t> image(40 + side * side * 4 + 4 * side, 0);
  // An icon's header gives double the height, here 8, because it counts the colour rows and the
  // mask rows together.
  BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), side, side * 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(image.data(), &h, sizeof h);
  for (int i = 0; i < side * side; ++i) {
    uint32_t p = 0xFF336699;
    std::memcpy(image.data() + 40 + i * 4, &p, 4);
  }
  uint32_t half = 0x80112233;  // rows are bottom-up: the last row is the top line
  std::memcpy(image.data() + 40 + (side - 1) * side * 4, &half, 4);
  std::vector<uint8_t> file = {0, 0, 1, 0, 1, 0, side, side, 0, 0, 1, 0, 32, 0};
  // The image's byte size, 120, and its offset in the file are appended with the low byte first.
  // The offset is 22 because the 14 bytes above and these 8 come before the image.
  for (uint32_t v : {static_cast<uint32_t>(image.size()), 22u})
    file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  file.insert(file.end(), image.begin(), image.end());
  std::string path = std::string(VYR_BINARY_DIR) + "/ui_skin_test_" + std::to_string(::getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

TEST(SkinImageDefs, IconAsLayerClientImageKeepsItsAlphaAtItsPlace) {
  std::string layer = WritePng("defs_layer.png", 10, 10, std::vector<uint32_t>(100, 0xFFFFFFFF));
  std::string icon = WriteIcon("defs_icon.ico");
  auto defs = MakeDefs({{"layer1", "1"},
                        {"layer1.type", "static"},
                        {"layer1.static.size", "10,10"},
                        {"layer1.image", "1"},
                        {"layer1.client", "1"},
                        {"layer1.client.area", "3,2,0,0"},
                        {"layer1.client.image", "1"},
                        {"layer1.client.image.alignment", "lefttop"}});
  vyr::package::DefsSetValue(*defs, "#class.layer1.image.file", layer);
  vyr::package::DefsSetValue(*defs, "#class.layer1.client.image.file", icon);
  SkinHandle s = SKINCreateSkin(defs);
  SKINReadWindowParts(s.get());
  SKINLoadImages(s.get());
  // The definitions give no size for the icon, so 4 x 4 must come from the file. Placed at the
  // client area's corner (3, 2), it covers columns 3 to 6 and rows 2 to 5.
  EXPECT_EQ(s->layers[0].client.image.width, 4);
  EXPECT_EQ(s->layers[0].client.image.height, 4);
  Surface out(10, 10, 0xFF000000);
  ASSERT_EQ(SKINPaintLayers(s.get(), out.dc(), nullptr, 0, 0, 10, 10), 1);
  EXPECT_EQ(out.At(2, 2), 0xFFFFFFFFu);  // left of the client area: the layer
  EXPECT_EQ(out.At(4, 2), 0xFF336699u);
  EXPECT_EQ(out.At(6, 5), 0xFF336699u);
  EXPECT_EQ(out.At(7, 5), 0xFFFFFFFFu);  // right of the icon
  // Alpha 0x80 turns 0x11, 0x22, 0x33 into 9, 17 and 26; the white below adds 127 to each, which
  // gives 136, 144 and 153, or 0x88, 0x90, 0x99.
  EXPECT_EQ(out.At(3, 2), 0xFF889099u);  // half-transparent over white
  std::remove(layer.c_str());
  std::remove(icon.c_str());
}

}  // namespace
