// Captions, list items and click scripts of skins.
#include <gtest/gtest.h>

#include <cstring>

#include "core/messages.h"
#include "platform/user/input.h"
#include "skin_fixture.h"

namespace {

int CountReddish(const Surface& s, int w, int h) {
  int n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t p = s.At(x, y);
      if (((p >> 16) & 0xFF) > 0x80 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60) ++n;
    }
  return n;
}

SkinHandle CaptionSkin() {
  return ReadSkin({{"layer1", "1"},
                   {"layer1.type", "vector"},
                   {"layer1.vector.round", "1"},
                   {"layer1.vector.round.corners", "0,0,0,0"},
                   {"layer1.state.default", "1"},
                   {"layer1.state.default.color.back", "#FFFFFF"},
                   {"layer1.state.default.color.fore", "#FF0000"},
                   {"label", "1"},
                   {"label.text", "WWWW"}});
}

TEST(SkinCaption, LabelDrawsInTheForeColourAndDisabledDropsItsAlpha) {
  SkinHandle s = CaptionSkin();
  Surface on(80, 24, 0xFF000000);
  ASSERT_EQ(SKINPaintLayers(s.get(), on.dc(), nullptr, 0, 0, 80, 24), 1);
  EXPECT_GT(CountReddish(on, 80, 24), 10);
  EXPECT_EQ(on.At(0, 0), 0xFFFFFFFFu);  // corner: background, no text
  SkinHandle d = CaptionSkin();
  d->paintFlags = SKIN_PAINT_DISABLED;
  Surface off(80, 24, 0xFF000000);
  ASSERT_EQ(SKINPaintLayers(d.get(), off.dc(), nullptr, 0, 0, 80, 24), 1);
  EXPECT_EQ(CountReddish(off, 80, 24), 0);
  // A hidden font alignment draws no caption at all.
  SkinHandle hidden = ReadSkin({{"layer1", "1"},
                                {"layer1.type", "vector"},
                                {"layer1.vector.round", "1"},
                                {"layer1.state.default", "1"},
                                {"layer1.state.default.color.back", "#FFFFFF"},
                                {"layer1.state.default.color.fore", "#FF0000"},
                                {"layer1.client", "1"},
                                {"layer1.client.font", "1"},
                                {"layer1.client.font.face", "Tahoma"},
                                {"layer1.client.font.alignment", "hidden"},
                                {"label", "1"},
                                {"label.text", "WWWW"}});
  Surface none(80, 24, 0xFF000000);
  SKINPaintLayers(hidden.get(), none.dc(), nullptr, 0, 0, 80, 24);
  EXPECT_EQ(CountReddish(none, 80, 24), 0);
}

TEST(SkinListItem, SecondLayerPaintsTheItemState) {
  std::vector<uint32_t> px(6 * 2);
  const uint32_t frames[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) px[y * 6 + x] = frames[x / 2];
  std::string file = WritePng("item.png", 6, 2, px);
  auto defs = MakeDefs({{"layer1", "1"},
                        {"layer2", "1"},
                        {"layer2.type", "static"},
                        {"layer2.static.size", "2,2"},
                        {"layer2.static.alignment", "lefttop"},
                        {"layer2.image", "1"}});
  vyr::package::DefsSetValue(*defs, "#class.layer2.image.file", file);
  SkinHandle s = SKINCreateSkin(defs);
  SKINReadWindowParts(s.get());
  SKINLoadImages(s.get());
  struct Case {
    int32_t state;
    uint32_t want;
  } cases[] = {{0, 0xFFFF0000},
               {1, 0xFF00FF00},
               {2, 0xFF0000FF},
               {SKIN_PAINT_FOCUSED, 0xFF00FF00},
               // Disabled wins over focused and over the state index: frame 0.
               {SKIN_PAINT_DISABLED | SKIN_PAINT_FOCUSED | 2, 0xFFFF0000},
               // A state past the last frame paints the last frame.
               {7, 0xFF0000FF}};
  for (const Case& c : cases) {
    Surface item(4, 4, 0xFF000000);
    ASSERT_EQ(SKINPaintListItem(s.get(), item.dc(), RECT{1, 1, 4, 4}, c.state), 1);
    EXPECT_EQ(item.At(1, 1), c.want) << c.state;
    EXPECT_EQ(item.At(0, 0), 0xFF000000u);
  }
  EXPECT_EQ(s->layers[1].currentFrame, 0);  // put back after the paint
}

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST(SkinClick, PostAsyncScriptPostsATrimmedCopy) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "SkinClickTest";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "SkinClickTest", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(PostAsyncScript("   ", w));
  ASSERT_TRUE(PostAsyncScript("  doClick(1);\r\n", w));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, w, 0, 0, 1));
  EXPECT_EQ(msg.message, CMSG_EXECUTEASYNCHSCRIPT);
  EXPECT_EQ(msg.lParam, 1);
  char* text = reinterpret_cast<char*>(msg.wParam);
  EXPECT_STREQ(text, "doClick(1);");
  delete[] text;
  DestroyWindow(w);
}

}  // namespace

namespace {

SkinHandle g_topSkin;

TEST(SkinParent, ChildReceivesTheSkinPixelsBehindIt) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "SkinParentTest";
  RegisterClassA(&wc);
  // The top window is away from the screen's origin, so screen and client places differ.
  HWND top = CreateWindowExA(0, "SkinParentTest", "", 0, 50, 40, 8, 8, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExA(0, "SkinParentTest", "", 0x40000000 /* WS_CHILD */, 4, 2, 3, 3, top, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(GetParent(child), top);
  // The top skin: a window image whose pixel (x, y) carries x and y.
  std::vector<uint32_t> px(8 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) px[y * 8 + x] = 0xFF000000u | (x << 16) | (y << 8);
  std::string file = WritePng("top.png", 8, 8, px);
  auto defs = MakeDefs({{"image", "1"}, {"image.alignment", "lefttop"}});
  vyr::package::DefsSetValue(*defs, "#class.image.file", file);
  g_topSkin = SKINCreateSkin(defs);
  SKINReadWindowParts(g_topSkin.get());
  SKINLoadImages(g_topSkin.get());
  SKINSetWindowSkinLookup([](HWND) { return g_topSkin; });
  Surface childDc(3, 3, 0xFFFFFFFF);
  ASSERT_EQ(SKINPaintParentBackground(RECT{0, 0, 3, 3}, childDc.dc(), child, top, nullptr), 1);
  EXPECT_EQ(childDc.At(0, 0), 0xFF040200u);
  EXPECT_EQ(childDc.At(2, 2), 0xFF060400u);
  SKINSetWindowSkinLookup(nullptr);
  g_topSkin = SkinHandle();
  // Without the lookup nothing is painted.
  EXPECT_EQ(SKINPaintParentBackground(RECT{0, 0, 3, 3}, childDc.dc(), child, top, nullptr), 0);
  // Visible children are cut out of a region.
  ShowWindow(top, 1);
  ShowWindow(child, 1);
  HRGN region = CreateRectRgn(0, 0, 8, 8);
  ExcludeVisibleChildren(top, nullptr, region);
  EXPECT_FALSE(PtInRegion(region, 5, 3));
  EXPECT_TRUE(PtInRegion(region, 1, 1));
  DeleteObject(region);

  // Hover on a child button: the cursor and the button's rectangle are both on the screen.
  struct HoverCase {
    POINT cursor;
    bool over;
  } hovers[] = {
      {{54, 42}, true},    // the child's top-left pixel
      {{56, 44}, true},    // its bottom-right pixel
      {{57, 42}, false},   // just right of it
      {{5, 3}, false},     // the child's place relative to its parent
      {{51, 41}, false},   // inside the parent, outside the child
  };
  for (const HoverCase& c : hovers) {
    SetCursorPos(c.cursor.x, c.cursor.y);
    EXPECT_EQ((GetButtonPaintState(child) & SKIN_STATE_OVER) != 0, c.over) << c.cursor.x << "," << c.cursor.y;
  }
  // A pressed button is down whatever the cursor does; a hidden one is never hovered.
  SetCursorPos(55, 43);
  SetPropA(child, "PUSHED", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(GetButtonPaintState(child) & 0xFF, SKIN_STATE_DOWN);
  RemovePropA(child, "PUSHED");
  ShowWindow(child, 0);
  EXPECT_EQ(GetButtonPaintState(child) & SKIN_STATE_OVER, 0);
  DestroyWindow(top);
}

}  // namespace
