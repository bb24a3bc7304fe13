// What the window procedures ask a skin between paints: the zone of a mesh layer under the
// pointer, where a layer lies, its position, the layer a click goes to, hover resets, state
// colours and text paddings; and the display conditions that hide layers while the top window
// is maximized or inactive.
#include <gtest/gtest.h>

#include "skin_fixture.h"
#include "ui/skin/paint.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST(SkinLayerQueries, MeshZonesRunRowByRowAndOutsideIsMinusOne) {
  SkinHandle s = ReadSkin({{"layer1", "1"},
                           {"layer1.type", "mesh"},
                           {"layer1.mesh.vertex", "1"},
                           {"layer1.mesh.vertex.horizontal", "0,4,8,12"},
                           {"layer1.mesh.vertex.vertical", "0,3,6,9"}});
  const RECT r{0, 0, 40, 30};
  struct Case {
    int32_t x, y;
    int zone;
  } cases[] = {{1, 1, 1},   {20, 1, 2},  {38, 1, 3},  {1, 15, 4},  {20, 15, 5}, {38, 15, 6},
               {1, 28, 7},  {20, 28, 8}, {38, 28, 9}, {41, 1, -1}, {-1, 5, -1}, {20, 31, -1}};
  for (const Case& c : cases) EXPECT_EQ(SKINLayoutLayer(0, s.get(), c.x, c.y, r), c.zone) << c.x << "," << c.y;
  // Layer numbers outside the 15 slots have no zones.
  EXPECT_EQ(SKINLayoutLayer(-1, s.get(), 1, 1, r), -1);
  EXPECT_EQ(SKINLayoutLayer(kSkinMaxLayers, s.get(), 1, 1, r), -1);
}

TEST(SkinLayerQueries, LayerRectanglesAndPositions) {
  SkinHandle s = ReadSkin({{"layer1", "1"},
                           {"layer1.type", "static"},
                           {"layer1.static.size", "10,6"},
                           {"layer1.static.alignment", "center"},
                           {"layer2", "1"},
                           {"layer2.type", "mesh"},
                           {"layer3", "1"},
                           {"layer3.type", "static"},
                           {"layer3.static.size", "4,4"},
                           {"layer3.static.position", "7,9"},
                           {"layer4", "1"},
                           {"stateset.moved", "1"},
                           {"stateset.moved.layer3", "1"},
                           {"stateset.moved.layer3.position", "1,2"}});
  RECT out{};
  ASSERT_EQ(SKINGetLayerRect(0, s.get(), 0, &out, 0, 40, 30), 1);
  EXPECT_EQ(out.left, 15);
  EXPECT_EQ(out.top, 12);
  EXPECT_EQ(out.right, 25);
  EXPECT_EQ(out.bottom, 18);
  ASSERT_EQ(SKINGetLayerRect(1, s.get(), 2, &out, 3, 40, 30), 1);  // a mesh fills the rectangle
  EXPECT_EQ(out.left, 2);
  EXPECT_EQ(out.bottom, 30);
  ASSERT_EQ(SKINGetLayerRect(2, s.get(), 0, &out, 0, 40, 30), 1);  // placed at its position
  EXPECT_EQ(out.left, 7);
  EXPECT_EQ(out.top, 9);
  EXPECT_EQ(out.right, 11);
  EXPECT_EQ(out.bottom, 13);
  EXPECT_EQ(SKINGetLayerRect(3, s.get(), 0, &out, 0, 40, 30), 0);  // no type, no place
  EXPECT_EQ(SKINGetLayerRect(kSkinMaxLayers, s.get(), 0, &out, 0, 40, 30), 0);

  SkinIntPair p = SKINLayerPosition(2, s.get());
  EXPECT_EQ(p.first, 7);
  EXPECT_EQ(p.second, 9);
  ASSERT_EQ(SKINSetStateSet(s.get(), "moved"), 1);
  p = SKINLayerPosition(2, s.get());  // the state set in force places it
  EXPECT_EQ(p.first, 1);
  EXPECT_EQ(p.second, 2);
  p = SKINLayerPosition(-1, s.get());
  EXPECT_EQ(p.first, 0);
  EXPECT_EQ(p.second, 0);
}

TEST(SkinLayerQueries, ClicksGoToTheFirstHoveredLayerThatTakesThem) {
  SkinHandle s = ReadSkin({{"layer1", "1"},
                           {"layer2", "1"},
                           {"layer3", "1"},
                           {"layer3.property", "overdraw"},
                           {"layer4", "1"},
                           {"stateset.default", "1"},
                           {"stateset.default.layer1", "1"},
                           {"stateset.default.layer1.property", "nomouseclick"},
                           {"stateset.default.layer3", "1"},
                           {"stateset.default.layer4", "1"},
                           {"stateset.default.layer4.property", "hit"}});
  for (int i = 0; i < 4; ++i) s->layers[i].hover = 1;
  // Layer 1 takes no clicks, layer 2 is not listed, layer 3 only overdraws.
  EXPECT_EQ(SKINFirstClickableLayer(s.get(), ""), 3);
  s->layers[3].hover = 0;
  EXPECT_EQ(SKINFirstClickableLayer(s.get(), ""), -1);

  s->hoverLayer = 3;
  s->pressedLayer = 3;
  s->layers[0].hover = 1;
  SKINResetHover(s.get(), true);  // the button is still down: the press stays
  EXPECT_EQ(s->layers[0].hover, 0);
  EXPECT_EQ(s->hoverLayer, -1);
  EXPECT_EQ(s->pressedLayer, 3);
  SKINResetHover(s.get(), false);
  EXPECT_EQ(s->pressedLayer, -1);
}

TEST(SkinLayerQueries, StateColoursClampTheirStateAndTextPaddingFollowsTheTextLayer) {
  SkinHandle s = ReadSkin({{"layer1", "1"},
                           {"layer1.type", "vector"},
                           {"layer1.state.default", "1"},
                           {"layer1.state.default.color.fore", "#010203"},
                           {"layer1.state.default.color.back", "#040506"},
                           {"layer1.state.over", "1"},
                           {"layer1.state.over.color.fore", "#0A0B0C"},
                           {"layer2", "1"},
                           {"layer2.client", "1"},
                           {"layer2.client.area", "3,0,5,0"},
                           {"layer2.state.default", "1"},
                           {"layer2.state.default.color.separator", "#112233"},
                           {"layer2.state.default.color.disabled", "#445566"},
                           {"stateset.default", "1"},
                           {"stateset.default.layer1", "1"},
                           {"stateset.default.layer2", "1"},
                           {"stateset.default.layer2.property", "text"}});
  ASSERT_EQ(s->layers[0].frameCount, 2);  // a vector layer counts its states
  EXPECT_EQ(SKINGetColorAreaRecord(0, s.get(), 0), 0xFF010203u);
  EXPECT_EQ(SKINGetColorAreaRecord(0, s.get(), 1), 0xFF0A0B0Cu);
  EXPECT_EQ(SKINGetColorAreaRecord(0, s.get(), 2), 0xFF0A0B0Cu);   // no down state: the last one
  EXPECT_EQ(SKINGetColorAreaRecord(0, s.get(), -4), 0xFF010203u);  // below 0: the first
  EXPECT_EQ(SKINGetColorAreaColor(-3, s.get(), 0), 0xFF040506u);   // index limited as well
  EXPECT_EQ(SKINClampFrame(0, s.get(), 7), 1);
  EXPECT_EQ(SKINClampFrame(1, s.get(), 7), 0);
  EXPECT_EQ(SKINGetSeparatorColor(s.get()), 0xFF112233u);  // the second layer's first state
  EXPECT_EQ(SKINGetDisabledColor(s.get()), 0xFF445566u);
  EXPECT_EQ(SKINGetTextPadding(s.get()), 8);
}

// A layer asks its window to repaint only the place it occupies; "PAINT:DISABLED" holds the
// window's painting and its removal repaints the whole window; the text layer's client area
// leaves the clip so that the caption's own drawing is not painted over.
TEST(SkinLayerQueries, InvalidationPaintHoldAndTheTextLayersClip) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "SkinInvalidateTest";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "SkinInvalidateTest", "", 0, 0, 0, 40, 30, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SkinHandle s = ReadSkin({{"layer1", "1"},
                           {"layer1.type", "static"},
                           {"layer1.static.size", "10,6"},
                           {"layer1.static.position", "3,4"},
                           {"layer1.client", "1"},
                           {"layer1.client.area", "2,2,2,2"},
                           {"layer2", "1"}});
  const RECT client{0, 0, 40, 30};
  EXPECT_EQ(SKINInvalidateLayer(0, s.get(), client), 0);  // no window yet
  s->window = window;
  ValidateRect(window, nullptr);
  ASSERT_NE(SKINInvalidateLayer(0, s.get(), client), 0);
  RECT dirty{};
  ASSERT_TRUE(GetUpdateRect(window, &dirty, FALSE));
  EXPECT_EQ(dirty.left, 3);
  EXPECT_EQ(dirty.top, 4);
  EXPECT_EQ(dirty.right, 13);
  EXPECT_EQ(dirty.bottom, 10);
  EXPECT_EQ(SKINInvalidateLayer(1, s.get(), client), 0);  // a layer of no type has no place

  ValidateRect(window, nullptr);
  EXPECT_EQ(SetPaintDisabled(window, true), 1);
  EXPECT_NE(GetPropA(window, "PAINT:DISABLED"), nullptr);
  EXPECT_FALSE(GetUpdateRect(window, &dirty, FALSE));
  EXPECT_EQ(SetPaintDisabled(window, false), 1);
  EXPECT_EQ(GetPropA(window, "PAINT:DISABLED"), nullptr);
  ASSERT_TRUE(GetUpdateRect(window, &dirty, FALSE));
  EXPECT_EQ(dirty.right, 40);
  DestroyWindow(window);
  EXPECT_EQ(SetPaintDisabled(window, true), 0);

  // The text layer's client area leaves the clip: a fill afterwards paints only around it.
  Surface surface(20, 10, kWhite);
  SKINClipTextLayerClient(s.get(), RECT{0, 0, 20, 10}, surface.dc());
  RECT all{0, 0, 20, 10};
  HBRUSH black = CreateColorBrush(surface.dc(), 0xFF000000);
  FillRect(surface.dc(), &all, black);
  DeleteObject(black);
  EXPECT_EQ(surface.At(1, 1), 0xFF000000u);
  EXPECT_EQ(surface.At(10, 5), kWhite);
  EXPECT_EQ(surface.At(17, 7), kWhite);
  EXPECT_EQ(surface.At(18, 8), 0xFF000000u);  // right and bottom edges lie outside
}

// The zoomed probe stands in for the window layer's test of a maximized top window.
bool g_zoomed = false;
bool Zoomed(HWND) { return g_zoomed; }

TEST(SkinPaint, DisplayConditionsFollowTheTopWindowsState) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "SkinDisplayTest";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "SkinDisplayTest", "", 0, 0, 0, 4, 4, nullptr, nullptr, nullptr, nullptr);
  HWND other = CreateWindowExA(0, "SkinDisplayTest", "", 0, 0, 0, 4, 4, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(other, nullptr);
  // Layer 1 shows only while not maximized, layer 2 only while the window is active; each
  // fills the whole surface with its own colour, layer 2 over layer 1.
  SkinHandle s = ReadSkin({{"layer1", "1"},
                           {"layer1.type", "vector"},
                           {"layer1.display", "!window.maximized"},
                           {"layer1.vector.round", "1"},
                           {"layer1.vector.round.corners", "0,0,0,0"},
                           {"layer1.state.default", "1"},
                           {"layer1.state.default.color.back", "#FF0000"},
                           {"layer2", "1"},
                           {"layer2.type", "vector"},
                           {"layer2.display", "window.activated"},
                           {"layer2.vector.round", "1"},
                           {"layer2.vector.round.corners", "0,0,0,0"},
                           {"layer2.state.default", "1"},
                           {"layer2.state.default.color.back", "#0000FF"}});
  s->window = window;
  SKINSetZoomedProbe(Zoomed);
  struct Case {
    bool zoomed;
    HWND active;
    uint32_t pixel;
  } cases[] = {{false, window, 0xFF0000FFu}, {false, other, 0xFFFF0000u}, {true, other, kWhite}, {true, window, 0xFF0000FFu}};
  for (const Case& c : cases) {
    g_zoomed = c.zoomed;
    SetActiveWindow(c.active);
    Surface surface(6, 6, kWhite);
    SKINPaintLayers(s.get(), surface.dc(), nullptr, 0, 0, 6, 6);
    EXPECT_EQ(surface.At(3, 3), c.pixel) << c.zoomed << " " << (c.active == window);
  }
  SKINSetZoomedProbe(nullptr);
  g_zoomed = false;
  DestroyWindow(other);
  DestroyWindow(window);
}

}  // namespace
