// Skin painting on small surfaces with exact pixels: states and frames, focus and disabled
// fallbacks, hit and overdraw layers, alpha hits, vector layers and the layer cache's choice.
#include <gtest/gtest.h>

#include "skin_fixture.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

// A 2x2 static layer with three frames (red, green, blue) and a hit mask frame whose top-left
// pixel is transparent.
std::string ThreeFramesAndMask() {
  // Four frames of 2 x 2 lie side by side, so x / 2 gives the frame: columns 0 and 1 are red, 6
  // and 7 the mask.
  std::vector<uint32_t> px(8 * 2);
  const uint32_t frames[4] = {kRed, kGreen, kBlue, kWhite};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) px[y * 8 + x] = frames[x / 2];
  px[0 * 8 + 6] = 0;  // mask frame, top-left
  return WritePng("frames.png", 8, 2, px);
}

// The extra pairs are written after the base definitions and before the skin is created, so they
// can add keys or replace a base value. Their keys are given without the "#class." prefix, which
// is added here.
SkinHandle StaticSkin(const std::string& file, std::initializer_list<std::pair<const char*, const char*>> more = {}) {
  auto defs = MakeDefs({{"layer1", "1"},
                        {"layer1.type", "static"},
                        {"layer1.static.size", "2,2"},
                        {"layer1.static.alignment", "lefttop"},
                        {"layer1.image", "1"}});
  vyr::package::DefsSetValue(*defs, "#class.layer1.image.file", file);
  for (const auto& [k, v] : more) vyr::package::DefsSetValue(*defs, std::string("#class.") + k, v);
  SkinHandle s = SKINCreateSkin(defs);
  SKINReadWindowParts(s.get());
  SKINLoadImages(s.get());
  return s;
}

// Sets all paint flags anew, so no state carries over from an earlier call; the layers' hover and
// pressedLayer are left alone and do carry over. The result is the bottom right pixel of the 2 x 2
// surface.
uint32_t PaintAndRead(VYRBASESKIN* skin, int32_t flags) {
  Surface surface(2, 2);
  skin->paintFlags = flags;
  // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_EQ(SKINPaintLayers(skin, surface.dc(), nullptr, 0, 0, 2, 2), 1);
  return surface.At(1, 1);
}

TEST(SkinPaint, StatesSelectFramesWithFallbacks) {
  SkinHandle s = StaticSkin(ThreeFramesAndMask());
  EXPECT_EQ(s->layers[0].frameCount, 3);  // four frames of width 2: the fourth is the hit mask
  struct Case {
    int32_t flags;
    uint32_t want;
  } cases[] = {
      {SKIN_STATE_NORMAL, kRed},
      {SKIN_STATE_OVER, kGreen},
      {SKIN_STATE_DOWN, kBlue},
      {SKIN_PAINT_FOCUSED, kGreen},  // no focus state set: default set in the over state
      {SKIN_PAINT_FOCUSED | SKIN_STATE_DOWN, kGreen},
      {SKIN_PAINT_DISABLED | SKIN_STATE_DOWN, kRed},  // normal state (opaque picture: no fade)
      {7, kBlue},                                     // beyond the frames: the last one
  };
  // One skin goes through all cases in turn, so a frame chosen for one state must not stick to the
  // next.
  for (const Case& c : cases) EXPECT_EQ(PaintAndRead(s.get(), c.flags), c.want) << std::hex << c.flags;
}

// A window image with an index draws that frame of its strip: index 2 of width 2 is the source
// rectangle (4, 0, 2, 2); a skin without layers paints its window images.
TEST(SkinPaint, WindowImageIndexSelectsItsFrameOfTheStrip) {
  std::string file = ThreeFramesAndMask();
  struct Case {
    const char* index;
    uint32_t want;
  } cases[] = {{"0", kRed}, {"1", kGreen}, {"2", kBlue}};
  for (const Case& c : cases) {
    auto defs = MakeDefs({{"image", "1"},
                          {"image.index", c.index},
                          {"image.width", "2"},
                          {"image.height", "2"},
                          {"image.alignment", "lefttop"}});
    vyr::package::DefsSetValue(*defs, "#class.image.file", file);
    SkinHandle skin = SKINCreateSkin(defs);
    SKINReadWindowParts(skin.get());
    SKINLoadImages(skin.get());
    // The surface is larger than the 2 x 2 frame, so a painter that copied the whole strip or
    // stretched the frame would colour (3, 3) as well.
    Surface surface(4, 4, kWhite);
    ASSERT_EQ(SKINPaintLayers(skin.get(), surface.dc(), nullptr, 0, 0, 4, 4), 1) << c.index;
    EXPECT_EQ(surface.At(1, 1), c.want) << c.index;
    EXPECT_EQ(surface.At(3, 3), kWhite) << c.index;  // only the frame's size is drawn
  }
}

TEST(SkinPaint, DisabledFadesAlphaPicturesToSixty) {
  std::vector<uint32_t> px(2 * 2, 0x80FF0000);  // half-transparent red, one frame
  // The picture needs alpha here: an opaque picture is painted without a fade in the disabled
  // state.
  SkinHandle s = StaticSkin(WritePng("half.png", 2, 2, px));
  Surface surface(2, 2, 0xFF000000);
  s->paintFlags = SKIN_PAINT_DISABLED;
  ASSERT_EQ(SKINPaintLayers(s.get(), surface.dc(), nullptr, 0, 0, 2, 2), 1);
  // Premultiplied red 128 (alpha 128), times 60/255, over opaque black.
  uint32_t ca = 60, sa = (128 * ca + 127) / 255, red = (128 * ca + 127) / 255;
  uint32_t want = (std::min<uint32_t>(255, sa + (255 * (255 - sa) + 127) / 255) << 24) | (red << 16);
  EXPECT_EQ(surface.At(0, 0), want);
  // Enabled again: blended at full strength.
  s->paintFlags = 0;
  // The surface must be black again, or the second blend would add to the red left by the first.
  surface.Fill(0xFF000000);
  SKINPaintLayers(s.get(), surface.dc(), nullptr, 0, 0, 2, 2);
  // At full strength the premultiplied red of 128 is added to black unchanged, which gives 0x80.
  EXPECT_EQ(surface.At(0, 0), 0xFF800000u);
}

TEST(SkinPaint, OneFrameLayerPaintsFrameZeroInEveryState) {
  std::vector<uint32_t> px(2 * 2, kGreen);
  SkinHandle s = StaticSkin(WritePng("one.png", 2, 2, px));
  EXPECT_EQ(s->layers[0].frameCount, 1);
  // States 1 and 2 would pick the second and third frame; with a single frame they fall back to it
  // instead of painting nothing.
  for (int32_t state : {0, 1, 2}) EXPECT_EQ(PaintAndRead(s.get(), state), kGreen);
}

TEST(SkinPaint, HitAndOverdrawLayersShowOnlyWhenTheirStateAsks) {
  std::string file = ThreeFramesAndMask();
  // With the "hit" property the over state of the whole window is not enough: the layer must also
  // be marked as hovered.
  SkinHandle hit = StaticSkin(file, {{"layer2", "1"},
                                     {"stateset.default", "1"},
                                     {"stateset.default.layer1", "1"},
                                     {"stateset.default.layer1.property", "hit"},
                                     {"stateset.default.layer2", "1"}});
  // Over, but the mouse is not on the layer: frame 0.
  EXPECT_EQ(PaintAndRead(hit.get(), SKIN_STATE_OVER), kRed);
  // The flag is set by hand here; in use SKINHitTestLayers writes it.
  hit->layers[0].hover = 1;
  EXPECT_EQ(PaintAndRead(hit.get(), SKIN_STATE_OVER), kGreen);

  SkinHandle over = StaticSkin(file, {{"layer1.property", "overdraw"}});
  // PaintAndRead does not fill its surface with a known colour, so this check uses a white one of
  // its own to show that nothing was drawn.
  Surface surface(2, 2, kWhite);
  over->paintFlags = SKIN_STATE_NORMAL;
  SKINPaintLayers(over.get(), surface.dc(), nullptr, 0, 0, 2, 2);
  EXPECT_EQ(surface.At(0, 0), kWhite);  // not drawn in the normal state
  EXPECT_EQ(PaintAndRead(over.get(), SKIN_STATE_OVER), kGreen);
  EXPECT_EQ(PaintAndRead(over.get(), SKIN_STATE_DOWN), kBlue);
}

TEST(SkinPaint, PressedLayerPaintsDownUnlessNoMouseDown) {
  std::string file = ThreeFramesAndMask();
  SkinHandle s = StaticSkin(file);
  // pressedLayer holds a layer index. It makes that layer paint its down frame even though the
  // paint flags ask for the normal state.
  s->pressedLayer = 0;
  EXPECT_EQ(PaintAndRead(s.get(), SKIN_STATE_NORMAL), kBlue);
  SkinHandle n = StaticSkin(file, {{"stateset.default", "1"},
                                   {"stateset.default.layer1", "1"},
                                   {"stateset.default.layer1.property", "nomousedown"}});
  // With "nomousedown" the down state is replaced by the over state, so the green frame shows
  // rather than the blue one.
  EXPECT_EQ(PaintAndRead(n.get(), SKIN_STATE_DOWN), kGreen);
}

TEST(SkinHit, AlphaOfTheMaskFrameDecidesCountingRowsFromTheTop) {
  SkinHandle s = StaticSkin(ThreeFramesAndMask());
  struct Case {
    int x, y, want;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {3, 3, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(SKINHitTestLayers(s.get(), c.x, c.y, 4, 4, 15, true), c.want) << c.x << "," << c.y;
    // The test writes hover in both directions: a miss clears the mark that an earlier hit left,
    // as the last case shows.
    EXPECT_EQ(s->layers[0].hover, c.want);
  }
  SkinHandle nohit = StaticSkin(ThreeFramesAndMask(), {{"stateset.default", "1"},
                                                       {"stateset.default.layer1", "1"},
                                                       {"stateset.default.layer1.property", "nohit"}});
  // The same point hits the layer above, so only the "nohit" property can make it miss.
  EXPECT_EQ(SKINHitTestLayers(nohit.get(), 1, 1, 4, 4, 15, true), 0);
  SkinHandle empty = ReadSkin({});
  // Without layers even a point outside the 4 x 4 window counts as a hit.
  EXPECT_EQ(SKINHitTestLayers(empty.get(), 5, 5, 4, 4, 15, true), 1);  // no layers: always hit

  // Three state frames and no mask frame: the layer's box is hit wherever the frames are
  // transparent, and outside the box nothing is.
  std::vector<uint32_t> px(6 * 2, kRed);
  px[0] = 0;
  SkinHandle unmasked = StaticSkin(WritePng("nomask.png", 6, 2, px));
  ASSERT_EQ(unmasked->layers[0].frameCount, 3);
  EXPECT_EQ(SKINHitTestLayers(unmasked.get(), 0, 0, 4, 4, 15, true), 1);
  EXPECT_EQ(SKINHitTestLayers(unmasked.get(), 1, 1, 4, 4, 15, true), 1);
  EXPECT_EQ(SKINHitTestLayers(unmasked.get(), 3, 3, 4, 4, 15, true), 0);
}

TEST(SkinPaint, VectorLayerFillsItsInsideWithTheBackColor) {
  SkinHandle s = ReadSkin({{"layer1", "1"},
                           {"layer1.type", "vector"},
                           {"layer1.vector.round", "1"},
                           {"layer1.vector.round.corners", "0,0,0,0"},
                           {"layer1.state.default", "1"},
                           {"layer1.state.default.color.back", "#204060"}});
  Surface surface(200, 200, kWhite);
  ASSERT_EQ(SKINPaintLayers(s.get(), surface.dc(), nullptr, 0, 0, 200, 200), 1);
  EXPECT_EQ(surface.At(100, 100), 0xFF204060u);
  // With all corner values 0 the shape is not rounded, so the fill must also reach close to the
  // window's corner.
  EXPECT_EQ(surface.At(1, 1), 0xFF204060u);
}

TEST(SkinPaint, StateSetSwitchAndPaintStateBits) {
  SkinHandle s = ReadSkin({{"layer1", "1"}});
  // A real change returns 1, stores the name and requests a new region; setting the same name
  // again returns 0.
  EXPECT_EQ(SKINSetStateSet(s.get(), "pressed"), 1);
  EXPECT_EQ(s->customName, "pressed");
  EXPECT_EQ(s->resources.regionRequest, 1);
  EXPECT_EQ(SKINSetStateSet(s.get(), "pressed"), 0);
  // "focus" counts as a change, but it is not kept as a custom name, so the name stored before is
  // cleared.
  EXPECT_EQ(SKINSetStateSet(s.get(), "focus"), 1);
  EXPECT_EQ(s->customName, "");
  // Disabled wins over focused; an undefined set falls back to the default set.
  EXPECT_EQ(SKINSelectStateSet("", s.get(), SKIN_PAINT_DISABLED | SKIN_PAINT_FOCUSED), &s->defaultSet);
  s->paintFlags = 0;
  // The results in this block are the flags as they were before each call: 0 here, then 2 once the
  // state has been stored.
  EXPECT_EQ(SKINSetPaintState(2, s.get(), true), 0);
  EXPECT_EQ(SKINSetPaintState(SKIN_PAINT_DISABLED, s.get(), true), 2);
  // The state and the flags share one integer. Setting a flag leaves the state in place, and
  // clearing the flag further down leaves 2 behind.
  EXPECT_EQ(s->paintFlags, SKIN_PAINT_DISABLED | 2);
  SKINSetPaintState(5, s.get(), true);  // neither a state nor a flag: nothing changes
  EXPECT_EQ(s->paintFlags, SKIN_PAINT_DISABLED | 2);
  SKINSetPaintState(SKIN_PAINT_DISABLED, s.get(), false);
  EXPECT_EQ(s->paintFlags, 2);
}

TEST(SkinCache, LargeWindowsGetPiecesAndSmallOnesStrips) {
  SkinHandle s = StaticSkin(ThreeFramesAndMask());
  Surface surface(4, 4);
  struct Case {
    int w, h;
    bool pieces;
  } cases[] = {{1001, 10, true}, {1000, 200, false}, {10, 201, true}, {2, 2, false}};
  for (const Case& c : cases) {
    // All sizes are prepared on the same skin, so each change between forms must also drop the
    // other one: pieces and strip never exist together.
    ASSERT_EQ(SKINPrepareLayerCache(RECT{0, 0, c.w, c.h}, s.get(), surface.dc()), 1);
    EXPECT_EQ(!s->layers[0].framePieces.empty(), c.pieces) << c.w << "x" << c.h;
    EXPECT_EQ(static_cast<bool>(s->layers[0].frameStrip), !c.pieces) << c.w << "x" << c.h;
  }
  // Both cache forms paint the same pixels.
  Surface big(1100, 4, kWhite);
  s->paintFlags = SKIN_STATE_OVER;
  // The cache was last prepared for 2 x 2, so painting at a width of 1100 has to work from a skin
  // that held the strip form.
  ASSERT_EQ(SKINPaintLayers(s.get(), big.dc(), nullptr, 0, 0, 1100, 4), 1);
  EXPECT_EQ(big.At(0, 0), kGreen);
  // Column 2 is the first one past the layer's box and keeps the background.
  EXPECT_EQ(big.At(2, 0), kWhite);
}

TEST(SkinPaint, PlaceBoxInRectByAlignment) {
  struct Case {
    int32_t code;
    // A box of 10 in a side of 21 leaves 11 free. Right and bottom placement start at 11, and
    // centring halves it to 5, rounded down.
    RECT want;
  } cases[] = {{SKIN_KW_CENTER, {5, 5, 15, 15}},        {SKIN_KW_LEFTTOP, {0, 0, 10, 10}},
               {SKIN_KW_RIGHTBOTTOM, {11, 11, 21, 21}}, {SKIN_KW_LEFTCENTER, {0, 5, 10, 15}},
               {SKIN_KW_CENTERBOTTOM, {5, 11, 15, 21}}};
  for (const Case& c : cases) {
    RECT r{0, 0, 21, 21};
    PlaceBoxInRect(10, 10, &r, nullptr, c.code);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
  RECT r{0, 0, 21, 21};
  // A negative offset counts back from the far edge, 21 - 12 = 9, while a positive one counts from
  // the near edge.
  POINT offsets{-12, 3};
  PlaceBoxInRect(10, 10, &r, &offsets, SKIN_KW_TILED);
  EXPECT_EQ(r.left, 9);
  EXPECT_EQ(r.top, 3);
  RECT e{4, 4, 21, 21};
  // A code of 0 names no placement: the rectangle becomes empty but keeps its left edge, so a
  // caller can test for it with IsRectEmpty.
  PlaceBoxInRect(10, 10, &e, nullptr, 0);
  EXPECT_TRUE(IsRectEmpty(&e));
  EXPECT_EQ(e.left, 4);
}

TEST(SkinPaint, ColorBrushesPremultiplyTheirPixel) {
  Surface surface(1, 1, kWhite);
  struct Case {
    uint32_t color;
    uint32_t want;
  } cases[] = {{0xFF102030, 0xFF102030}, {0x80FF6464, 0x80803232}, {0x00102030, 0x00000000}};
  for (const Case& c : cases) {
    surface.Fill(kWhite);
    HBRUSH b = CreateColorBrush(surface.dc(), c.color);
    RECT r{0, 0, 1, 1};
    FillRect(surface.dc(), &r, b);
    DeleteObject(b);
    EXPECT_EQ(surface.At(0, 0), c.want) << std::hex << c.color;
  }
  // Without a device context the stock null brush is returned; stock objects need no DeleteObject.
  EXPECT_EQ(CreateColorBrush(nullptr, 0), GetStockObject(NULL_BRUSH));
}

// A pen of width 0 or of colour 0 draws nothing; any other is a solid pen of the colour.
TEST(SkinPaint, ColorPensOutlineOnlyWithAWidthAndAColour) {
  Surface surface(4, 4, kWhite);
  struct Case {
    uint32_t color;
    int width;
    uint32_t want;
  } cases[] = {{0xFF000000, 1, 0xFF000000}, {0xFF102030, 1, 0xFF102030}, {0, 1, kWhite}, {0xFF000000, 0, kWhite}};
  for (const Case& c : cases) {
    surface.Fill(kWhite);
    HPEN pen = CreateColorPen(c.color, c.width);
    // Even the cases that draw nothing must give a real pen, so callers can select it without a
    // special case.
    ASSERT_NE(pen, nullptr);
    HGDIOBJ oldPen = SelectObject(surface.dc(), pen);
    // Rectangle also fills its inside with the current brush; the null brush leaves just the pen's
    // outline to check.
    HGDIOBJ oldBrush = SelectObject(surface.dc(), GetStockObject(NULL_BRUSH));
    Rectangle(surface.dc(), 0, 0, 4, 4);
    SelectObject(surface.dc(), oldBrush);
    // The pen must be out of the device context before it is deleted, because GDI does not delete
    // a pen that is still selected.
    SelectObject(surface.dc(), oldPen);
    DeleteObject(pen);
    EXPECT_EQ(surface.At(0, 0), c.want) << std::hex << c.color << " " << c.width;
    EXPECT_EQ(surface.At(1, 1), kWhite);  // the inside stays
  }
}

}  // namespace

namespace {

TEST(SkinPaint, MaskFileClipsTheWindowImage) {
  std::vector<uint32_t> px(4 * 4, 0xFFFF0000);
  std::string png = WritePng("masked.png", 4, 4, px);
  // The mask covers columns 0 and 1 of the 4 x 4 picture, so column 2 is the first one that must
  // be clipped.
  HRGN left = CreateRectRgn(0, 0, 2, 4);
  DWORD size = GetRegionData(left, 0, nullptr);
  std::vector<uint8_t> block(size);
  GetRegionData(left, size, block.data());
  DeleteObject(left);
  std::string maskPath = png + ".mask";
  std::ofstream(maskPath, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), size);
  auto defs = MakeDefs({{"image", "1"}, {"image.alignment", "lefttop"}});
  vyr::package::DefsSetValue(*defs, "#class.image.file", png);
  vyr::package::DefsSetValue(*defs, "#class.image.mask.file", maskPath);
  SkinHandle s = SKINCreateSkin(defs);
  SKINReadWindowParts(s.get());
  SKINLoadImages(s.get());
  ASSERT_TRUE(s->image.mask);
  Surface out(4, 4, 0xFF000000);
  ASSERT_EQ(SKINPaintLayers(s.get(), out.dc(), nullptr, 0, 0, 4, 4), 1);
  EXPECT_EQ(out.At(1, 3), 0xFFFF0000u);
  // The picture is opaque red here as well, so black can only mean that the mask kept the pixel
  // from being drawn.
  EXPECT_EQ(out.At(2, 0), 0xFF000000u);
  // The clip was put back: later drawing is not limited by the mask.
  RECT all{0, 0, 4, 4};
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  FillRect(out.dc(), &all, white);
  // This pixel lies outside the mask, so it turns white only if the painter removed its clip from
  // the device context.
  EXPECT_EQ(out.At(3, 3), 0xFFFFFFFFu);
}

}  // namespace
