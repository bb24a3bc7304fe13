// Behaviour painters with exact pixels on small surfaces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "package/defs.h"
#include "package/drova.h"
#include "ui/behavior/painters.h"
#include "ui/markup/markup.h"
#include "ui/skin/drova_skins.h"

namespace {

// Paints level bars, skin layers, scroll bars and rounded boxes into small in-memory bitmaps and
// compares their pixels with colours worked out by hand. A test fills a Surface with one colour,
// hands its dc() to a painter and reads back through At(), so a pixel still in the fill colour
// shows that nothing was drawn there. The remaining tests need no bitmap: they check measured
// sizes, type codes, rounded-box properties and the loading of skin classes. The skin class test
// changes package state shared by the whole process, so it clears that state before and after its
// own steps.
class Surface {
 public:
  // The negative height makes the bitmap top-down, so row 0 is the top row and y counts downwards
  // as in the painters' rectangles. At 32 bits per pixel one uint32_t is one pixel.
  Surface(int w, int h, uint32_t fill) : w_(w), h_(h) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, bitmap_);
    gdi::PixelView v;
    gdi::GetBitmapPixels(bitmap_, &v);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.Row(y)[x] = fill;
  }
  // The order matters: GDI does not delete a bitmap that is still selected into a device context,
  // so the old one goes back in first.
  ~Surface() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  // No bounds check is made here; callers keep x and y inside the size given to the constructor.
  uint32_t At(int x, int y) const {
    gdi::PixelView v;
    gdi::GetBitmapPixels(bitmap_, &v);
    return v.Row(y)[x];
  }
  HDC dc() const { return dc_; }

 private:
  int w_, h_;
  HBITMAP bitmap_;
  HDC dc_;
  HGDIOBJ old_;
};

constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kWhite = 0xFFFFFFFF;

// The level is a percentage of the side the band grows along: 25 from the bottom of 8 rows is 2
// rows, y 6 and 7, and 75 from the right of 4 columns is 3 columns, x 1 to 3. An unknown
// orientation word draws no band, even at level 100.
TEST(LevelBar, BandFollowsOrientationAndLevel) {
  struct Case {
    const char* orientation;
    int level;
    // Pixels of a 4x8 surface expected red.
    std::function<bool(int x, int y)> red;
  } cases[] = {
      {"bottomtop", 25, [](int, int y) { return y >= 6; }},
      {"topbottom", 50, [](int, int y) { return y < 4; }},
      {"leftright", 50, [](int x, int) { return x < 2; }},
      {"rightleft", 75, [](int x, int) { return x >= 1; }},
      {"bottomtop", 0, [](int, int) { return false; }},
      {"sideways", 100, [](int, int) { return false; }},
  };
  for (const Case& c : cases) {
    // A fresh surface for each case keeps an earlier band from being taken for this one's.
    Surface s(4, 8, kBlack);
    LevelBar bar;
    bar.barColor = kRed;
    bar.orientation = LevelBarOrientation(c.orientation);
    bar.level = c.level;
    PaintLevelBar(s.dc(), RECT{0, 0, 4, 8}, &bar);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 4; ++x)
        ASSERT_EQ(s.At(x, y), c.red(x, y) ? kRed : kBlack) << c.orientation << " " << c.level << " at " << x << "," << y;
  }
}

// Builds a skin of two square-cornered vector layers, white below and red on top, so the red layer
// can serve as the progress band. The values must be in the definitions before the skin is created
// from them.
SkinHandle ProgressSkin() {
  auto defs = vyr::package::DefsCreate();
  const std::pair<const char*, const char*> keys[] = {
      {"layer1", "1"},
      {"layer1.type", "vector"},
      {"layer1.vector.round", "1"},
      {"layer1.vector.round.corners", "0,0,0,0"},
      {"layer1.state.default", "1"},
      {"layer1.state.default.color.back", "#FFFFFF"},
      {"layer2", "1"},
      {"layer2.type", "vector"},
      {"layer2.vector.round", "1"},
      {"layer2.vector.round.corners", "0,0,0,0"},
      {"layer2.state.default", "1"},
      {"layer2.state.default.color.back", "#FF0000"},
  };
  for (const auto& [k, v] : keys) vyr::package::DefsSetValue(*defs, std::string("#class.") + k, v);
  SkinHandle skin = SKINCreateSkin(defs);
  SKINReadWindowParts(skin.get());
  return skin;
}

// The red layer is cut to the percentage of the width: 25 of 100 pixels leaves x 0 to 24 red and
// the white layer showing from 25 on. A percentage above 100 counts as 100, so 150 fills the whole
// width.
TEST(Progress, PercentLayerIsCutAndItsGeometryPutBack) {
  struct Case {
    int percent;
    int redUpTo;  // x below this is red
  } cases[] = {{50, 50}, {0, 0}, {100, 100}, {25, 25}, {150, 100}};
  for (const Case& c : cases) {
    SkinHandle skin = ProgressSkin();
    Surface s(100, 10, kBlack);
    ASSERT_EQ(PaintProgressLayers(skin.get(), s.dc(), RECT{0, 0, 100, 10}, nullptr, 2, c.percent), 1);
    for (int x = 0; x < 100; ++x) ASSERT_EQ(s.At(x, 5), x < c.redUpTo ? kRed : kWhite) << c.percent << " at " << x;
    // The call names the layer from 1 and the arrays count from 0, so layer 2 is index 1. Its
    // padding and enabled flag must hold their old values after painting, or the next paint of the
    // same skin would start from the cut shape.
    EXPECT_EQ(skin->defaultSet.padding[1].right, 0);
    EXPECT_EQ(skin->layers[1].enabled, 1);
  }
  SkinHandle skin = ProgressSkin();
  Surface s(10, 10, kBlack);
  EXPECT_EQ(PaintProgressLayers(skin.get(), s.dc(), RECT{0, 0, 10, 10}, nullptr, 3, 50), 0);  // too few layers
}

TEST(ScrollBar, DrawsOnlyWhenTheContentDoesNotFit) {
  ScrollBarColors colors;
  colors.back.hasFirst = 1;
  colors.back.first = kRed;
  colors.thumb.hasFirst = 1;
  colors.thumb.first = kWhite;
  colors.buttons.hasFirst = 1;
  colors.buttons.first = kWhite;
  // Content of 100 in a view of 100 just fits: the painter returns 0 and leaves the surface black.
  Surface fits(40, 100, kBlack);
  EXPECT_EQ(PaintScrollBar(fits.dc(), RECT{0, 0, 40, 100}, 10, colors, 100, 100, 0, 16), 0);
  EXPECT_EQ(fits.At(35, 50), kBlack);
  // With 400 in the same view the bar is drawn, 10 pixels wide at the right edge of the 40, so x
  // 35 lies inside it and x 10 outside.
  Surface over(40, 100, kBlack);
  EXPECT_EQ(PaintScrollBar(over.dc(), RECT{0, 0, 40, 100}, 10, colors, 100, 400, 0, 16), 1);
  EXPECT_EQ(over.At(10, 50), kBlack);  // left of the bar
  EXPECT_EQ(over.At(35, 60), kRed);    // the track between the thumb and the lower button
  EXPECT_EQ(over.At(35, 90), kWhite);  // the lower button (17 rows at the bottom)
  // The thumb starts right under the upper button: length (100-17)^2/400 = 17 -> rows 17..33.
  EXPECT_EQ(over.At(35, 25), kWhite);
}

TEST(Autosize, GrowsToTheLabelPlusTwoAndHonoursTheMaximum) {
  // The rectangle goes in as the room allowed and comes back as the measured text size. Taking the
  // expected size from the same measuring call keeps the test independent of the font's real
  // metrics.
  RECT m{0, 0, 4096, 4096};
  TextDrawContext ctx;
  DrawTextWithFont(nullptr, ctx, u"Press me", &m, "Segoe UI", 12, 0, TEXTOUT_MEASURE);
  SIZE s = AutosizeButton(u"Press me", "Segoe UI", 12, 10, 6, 0, 0, 0, 0);
  EXPECT_EQ(s.cx, m.right + 10 + 2);
  EXPECT_EQ(s.cy, m.bottom + 6);
  // The 20 is the maximum width and replaces the larger computed one; the 0 in its place in the
  // call above sets no limit.
  SIZE capped = AutosizeButton(u"Press me", "Segoe UI", 12, 10, 6, 0, 20, 0, 0);
  EXPECT_EQ(capped.cx, 20);
}

// The lookup ignores case, as the lower-case "vyrbutton" shows, and gives 0 for a name it does not
// know.
TEST(BehaviorTypes, NamesMapToTheirCodes) {
  EXPECT_EQ(BehaviorTypeFromName("vyrbutton"), 60007);
  EXPECT_EQ(BehaviorTypeFromName("VYRRollover"), 60006);
  EXPECT_EQ(BehaviorTypeFromName("VYRRoundRect"), 600010);
  EXPECT_EQ(BehaviorTypeFromName("VYRProgress"), 600024);
  EXPECT_EQ(BehaviorTypeFromName("Unknown"), 0);
}

}  // namespace

namespace {

TEST(RoundBox, LabelGapHeaderBandAndCutOuts) {
  Surface s(120, 60, kBlack);
  RoundBoxData d;
  d.backColor = kWhite;
  d.lineColor = kRed;
  d.lineWidth = 1;
  d.headerHeight = 6;
  d.headerBackColor = 0xFF0000FF;
  // The painter takes this as left, top, width and height: a 10 by 10 square at (100, 40), which
  // holds the sample at (105, 45).
  d.exclusions.push_back(RECT{100, 40, 10, 10});
  d.lines.push_back(RoundBoxLine{10, 30, 90, 30, 0xFF00FF00, 1});
  ASSERT_EQ(PaintRoundBox(s.dc(), RECT{0, 0, 120, 60}, d), 1);
  EXPECT_EQ(s.At(60, 50), kWhite);        // inside the box
  EXPECT_EQ(s.At(60, 4), 0xFF0000FFu);    // the header band
  EXPECT_EQ(s.At(105, 45), kBlack);       // cut out
  EXPECT_EQ(s.At(50, 30), 0xFF00FF00u);   // the line
  // With a label the box moves down by half the label's height and the top edge has a gap.
  Surface l(120, 60, kBlack);
  RoundBoxData labelled;
  labelled.backColor = kWhite;
  labelled.label = u"Title";
  labelled.labelColor = kRed;
  ASSERT_EQ(PaintRoundBox(l.dc(), RECT{0, 0, 120, 60}, labelled), 1);
  EXPECT_EQ(l.At(110, 1), kBlack);  // above the lowered top edge
  EXPECT_EQ(l.At(110, 30), kWhite);
}

}  // namespace

namespace {

// A rounded box's properties: sizes in pixels or percent of the width (horizontal) or height
// (vertical), four borders from their starts or one list, negative edges from the far side.
TEST(RoundBox, PropertiesReadWithPercentagesDefaultsAndFarSideEdges) {
  std::map<std::string, std::string> props;
  // Captures props by reference, so refilling the map below changes what the next read sees. A
  // missing property reads as an empty string.
  auto get = [&](const std::string& name) {
    auto it = props.find(name);
    return it == props.end() ? std::string() : it->second;
  };
  RoundBoxData d = ReadRoundBoxStyles(get, 200, 100);
  EXPECT_EQ(d.lineWidth, 1);
  EXPECT_EQ(d.lineColor, 0u);
  for (int32_t v : d.diameters) EXPECT_EQ(v, 0);
  EXPECT_TRUE(d.lines.empty());
  EXPECT_TRUE(d.exclusions.empty());
  EXPECT_FALSE(d.labelFace.empty());

  // The box is 200 by 100: a line width of 2% is 4, a border width of 10% is 20, and a border
  // height of 20% is also 20.
  props = {{"RoundRectLineColor", "0xFFFF0000"}, {"RoundRectLineWidth", "2%"}, {"RoundRectBorderWidth", "10%"},
           {"RoundRectBorderHeight", "20%"},    {"RoundRectBorder3", "7"},    {"RoundRectHeaderHeight", "50%"},
           {"RoundRectLabel", "Box"},           {"RoundRectLabelFontSize", "10%"},
           {"RoundRectClipping1", "-20,5,0,-10"}, {"RoundRectLine2", "-50,10,-10,-200"},
           {"RoundRectLine2Width", "3"}};
  d = ReadRoundBoxStyles(get, 200, 100);
  EXPECT_EQ(d.lineWidth, 4);
  EXPECT_EQ(d.diameters[0], 20);  // the border width
  EXPECT_EQ(d.diameters[1], 20);  // the border height
  EXPECT_EQ(d.diameters[2], 7);
  // The fourth corner has no property of its own and falls back to the shared border size, while
  // the third keeps its own 7.
  EXPECT_EQ(d.diameters[3], 20);
  EXPECT_EQ(d.headerHeight, 50);
  EXPECT_EQ(d.labelColor, 0xFFFF0000u);  // the line colour
  EXPECT_EQ(d.labelSize, 0);             // a percentage of nothing
  EXPECT_EQ(d.label, u"Box");
  ASSERT_EQ(d.exclusions.size(), 1u);
  // Negative edges count back from the far side: -20 gives 200 - 20 = 180 and -10 gives 100 - 10 =
  // 90. A right edge of 0 means the full width, 200.
  EXPECT_EQ(d.exclusions[0].left, 180);
  EXPECT_EQ(d.exclusions[0].top, 5);
  EXPECT_EQ(d.exclusions[0].right, 200);
  EXPECT_EQ(d.exclusions[0].bottom, 90);
  ASSERT_EQ(d.lines.size(), 1u);  // line 1 is not set: only line 2
  EXPECT_EQ(d.lines[0].x1, 150);
  EXPECT_EQ(d.lines[0].y1, 10);
  EXPECT_EQ(d.lines[0].x2, 190);
  EXPECT_EQ(d.lines[0].y2, -100);  // 100 - 200: only kept no larger than the height
  // The line has no colour of its own and takes the box's line colour; its width of 3 comes from
  // its own property.
  EXPECT_EQ(d.lines[0].color, 0xFFFF0000u);
  EXPECT_EQ(d.lines[0].width, 3);

  // The list wins over the shared sizes and over RoundRectBorder3, which are still in the map.
  // Corners it does not name become 0, not their earlier values.
  props["RoundRectBorders"] = "1 2";
  d = ReadRoundBoxStyles(get, 200, 100);
  EXPECT_EQ(d.diameters[0], 1);
  EXPECT_EQ(d.diameters[1], 2);
  EXPECT_EQ(d.diameters[2], 0);
  EXPECT_EQ(d.diameters[3], 0);
}

TEST(BehaviorSkinClass, FileAndClassLoadThenTheStateSetCarriesOver) {
  vyr::package::DrovaClearForTesting();
  SKINInstallDrovaSkins();
  // The process id in the name keeps test runs going on at the same time from writing the same
  // file.
  std::string path = std::string(VYR_BINARY_DIR) + "/behavior_class_" + std::to_string(::getpid()) + ".dvc";
  std::ofstream(path) << "@define #btn as public\r\n\tlayer1: 1\r\n\tstateset.hot: 1\r\n\tstateset.hot.layer1: 1\r\n";
  SkinHandle skin;
  EXPECT_EQ(LoadBehaviorSkinClass("", 0, "", &skin), 0);
  EXPECT_EQ(LoadBehaviorSkinClass("#btn", 0, "", &skin), 0);  // not loaded yet
  // Loading by path and class also registers the class, which is why "#btn" alone fails above and
  // succeeds below.
  ASSERT_EQ(LoadBehaviorSkinClass(path + "#btn", 0, "hot", &skin), 1);
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->layerCount, 1);
  EXPECT_EQ(skin->customName, "hot");
  // The second load is handed the current skin; its state set "hot" wins over the "other" passed
  // in.
  SkinHandle again = skin;
  ASSERT_EQ(LoadBehaviorSkinClass("#btn", 0, "other", &again), 1);
  EXPECT_NE(again.get(), skin.get());   // a copy of its own
  EXPECT_EQ(again->customName, "hot");  // the state set in force carried over
  std::remove(path.c_str());
  vyr::package::DrovaSetSkinFactory(nullptr);
  vyr::package::DrovaClearForTesting();
}

}  // namespace
