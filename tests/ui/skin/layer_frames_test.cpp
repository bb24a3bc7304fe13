// Painting one layer frame straight from the layer cache: the strip of small windows, the
// frame pieces of large ones, the update rectangle, and the size record.
#include <gtest/gtest.h>

#include "skin_fixture.h"

namespace {

// Three 4x4 frames side by side, one opaque colour each.
constexpr uint32_t kFrames[3] = {0xFFC00000, 0xFF00C000, 0xFF0000C0};

// Builds a one-layer skin from a 12 x 4 strip with a 4 x 4 layer box. It is returned with its
// images loaded but without a prepared layer cache; the tests call SKINPrepareLayerCache
// themselves before they paint.
SkinHandle StaticSkin() {
  std::vector<uint32_t> px(12 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) px[y * 12 + x] = kFrames[x / 4];
  std::string file = WritePng("layer_frames_static.png", 12, 4, px);
  auto defs = MakeDefs({{"layer1", "1"},
                        {"layer1.type", "static"},
                        {"layer1.static.size", "4,4"},
                        {"layer1.static.alignment", "lefttop"},
                        {"layer1.image", "1"}});
  vyr::package::DefsSetValue(*defs, "#class.layer1.image.file", file);
  SkinHandle s = SKINCreateSkin(defs);
  SKINReadWindowParts(s.get());
  SKINLoadImages(s.get());
  // The picture can be deleted here because SKINLoadImages has already read it; the tests paint
  // with the file gone.
  std::remove(file.c_str());
  return s;
}

TEST(LayerFrames, StripOfSmallWindowsPaintsTheCurrentFrameInItsPlace) {
  SkinHandle s = StaticSkin();
  // The count comes from the strip's width divided by the box's: 12 / 4 = 3.
  ASSERT_EQ(s->layers[0].frameCount, 3);
  ASSERT_EQ(SKINPrepareLayerCache(RECT{0, 0, 10, 8}, s.get(), nullptr), 1);
  Surface out(10, 8, 0xFFFFFFFF);
  TextDrawContext ctx;
  ctx.dc = out.dc();
  EXPECT_EQ(SKINPaintLayerFrames(s.get(), nullptr, 0, 1, 2, 1, 8, 7, ctx), 0);  // no pieces
  for (int frame = 0; frame < 3; ++frame) {
    out.Fill(0xFFFFFFFF);
    // The strip painter takes its frame from the layer's currentFrame, while SKINPaintLayerFrames
    // below gets the frame as an argument.
    s->layers[0].currentFrame = frame;
    ASSERT_EQ(SKINPaintLayerStrip(0, s.get(), nullptr, 2, 1, 8, 7, ctx), 1);
    EXPECT_EQ(out.At(2, 1), kFrames[frame]) << frame;
    EXPECT_EQ(out.At(5, 4), kFrames[frame]) << frame;
    EXPECT_EQ(out.At(1, 1), 0xFFFFFFFFu) << frame;  // the box starts at the area's corner
    EXPECT_EQ(out.At(6, 1), 0xFFFFFFFFu) << frame;
    EXPECT_EQ(out.At(2, 5), 0xFFFFFFFFu) << frame;
  }
}

TEST(LayerFrames, PiecesOfLargeWindowsPaintTheGivenFrame) {
  SkinHandle s = StaticSkin();
  // A width of 1001 is just past the limit up to which a layer is cached as a strip, so this skin
  // gets frame pieces instead.
  ASSERT_EQ(SKINPrepareLayerCache(RECT{0, 0, 1001, 8}, s.get(), nullptr), 1);
  ASSERT_FALSE(s->layers[0].framePieces.empty());
  Surface out(1001, 8, 0xFFFFFFFF);
  TextDrawContext ctx;
  ctx.dc = out.dc();
  for (int32_t frame : {0, 2, 7}) {  // a frame past the last paints the last
    out.Fill(0xFFFFFFFF);
    ASSERT_EQ(SKINPaintLayerFrames(s.get(), nullptr, 0, frame, 3, 2, 900, 6, ctx), 1);
    EXPECT_EQ(out.At(3, 2), kFrames[std::min(frame, 2)]) << frame;
    EXPECT_EQ(out.At(6, 5), kFrames[std::min(frame, 2)]) << frame;
    EXPECT_EQ(out.At(7, 2), 0xFFFFFFFFu) << frame;
  }
}

TEST(LayerFrames, UpdateRectangleLimitsWhatIsCopied) {
  SkinHandle s = StaticSkin();
  ASSERT_EQ(SKINPrepareLayerCache(RECT{0, 0, 10, 8}, s.get(), nullptr), 1);
  Surface out(10, 8, 0xFFFFFFFF);
  TextDrawContext ctx;
  ctx.dc = out.dc();
  s->layers[0].currentFrame = 2;
  // Right and bottom edges are exclusive, so this rectangle is the single pixel (3, 2). The
  // layer's box covers columns 2 to 5 and rows 1 to 4, so the white pixels checked below lie
  // inside the box and stay white only because of the update rectangle.
  const RECT update{3, 2, 4, 3};
  ASSERT_EQ(SKINPaintLayerStrip(0, s.get(), &update, 2, 1, 8, 7, ctx), 1);
  EXPECT_EQ(out.At(3, 2), kFrames[2]);
  EXPECT_EQ(out.At(2, 1), 0xFFFFFFFFu);
  EXPECT_EQ(out.At(4, 2), 0xFFFFFFFFu);
  EXPECT_EQ(out.At(3, 3), 0xFFFFFFFFu);
}

TEST(LayerFrames, RefusesLayersOutsideTheSkinAndContextsWithoutDC) {
  SkinHandle s = StaticSkin();
  ASSERT_EQ(SKINPrepareLayerCache(RECT{0, 0, 10, 8}, s.get(), nullptr), 1);
  Surface out(10, 8, 0xFFFFFFFF);
  TextDrawContext ctx;
  ctx.dc = out.dc();
  // The skin defines only layer index 0. Index 1 is a valid slot without a layer, 15 is the first
  // past the slots, and the others are far outside.
  for (int layer : {-1, 1, 15, 1000}) {
    EXPECT_EQ(SKINPaintLayerStrip(layer, s.get(), nullptr, 0, 0, 10, 8, ctx), 0) << layer;
    EXPECT_EQ(SKINPaintLayerFrames(s.get(), nullptr, layer, 0, 0, 0, 10, 8, ctx), 0) << layer;
  }
  EXPECT_EQ(SKINPaintLayerStrip(0, nullptr, nullptr, 0, 0, 10, 8, ctx), 0);
  TextDrawContext noDC;
  EXPECT_EQ(SKINPaintLayerStrip(0, s.get(), nullptr, 0, 0, 10, 8, noDC), 0);
  // A refused call must also leave the surface as it was, not just return 0.
  EXPECT_EQ(out.At(0, 0), 0xFFFFFFFFu);
}

TEST(SkinRectSize, GivesValidWidthAndHeight) {
  SkinSizeRecord r;
  SKINRectSize(RECT{2, 3, 12, 9}, &r);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.width, 10);
  EXPECT_EQ(r.height, 6);
  // An empty rectangle still counts as a valid size; valid does not mean that there is an area to
  // paint.
  SKINRectSize(RECT{5, 5, 5, 5}, &r);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.width, 0);
  SKINRectSize(RECT{0, 0, 1, 1}, nullptr);  // nothing to write into
}

}  // namespace
