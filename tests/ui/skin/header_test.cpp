// Header rows painted straight from their skin (the system has no header control) and the menu
// reserve area that list items never paint over, on small surfaces with exact pixels.
#include <gtest/gtest.h>

#include "skin_fixture.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;

// One square vector layer: red normally, green under the cursor, blue while pressed.
SkinHandle StateColoredSkin(const char* layer) {
  const std::string p = std::string(layer);
  auto defs = MakeDefs({});
  for (const auto& [k, v] : std::initializer_list<std::pair<std::string, const char*>>{
           {"layer1", "1"},
           {p, "1"},
           {p + ".type", "vector"},
           {p + ".vector.round", "1"},
           {p + ".vector.round.corners", "0,0,0,0"},
           {p + ".state.default", "1"},
           {p + ".state.default.color.back", "#FF0000"},
           {p + ".state.over", "1"},
           {p + ".state.over.color.back", "#00FF00"},
           {p + ".state.down", "1"},
           {p + ".state.down.color.back", "#0000FF"},
       }) {
    vyr::package::DefsSetValue(*defs, "#class." + k, v);
  }
  SkinHandle s = SKINCreateSkin(defs);
  SKINReadWindowParts(s.get());
  SKINLoadImages(s.get());
  return s;
}

TEST(SkinHeader, ItemsTakeTheStateTheCursorGivesThem) {
  SkinHandle s = StateColoredSkin("layer1");
  s->paintFlags = SKIN_STATE_DOWN;
  // Texts without glyphs, so that every pixel shows the item's state.
  std::vector<SkinHeaderItem> items{{RECT{0, 0, 10, 8}, ""}, {RECT{10, 0, 20, 8}, " "},
                                    {RECT{20, 0, 20, 8}, "empty"}};
  struct Case {
    POINT cursor;
    bool down;
    uint32_t first, second;
  } cases[] = {
      {{-5, -5}, false, kRed, kRed},
      {{3, 3}, false, kGreen, kRed},
      {{3, 3}, true, kBlue, kRed},
      {{15, 4}, false, kRed, kGreen},
      {{15, 4}, true, kRed, kBlue},
      // Over the area beyond the last item: no item is hot.
      {{25, 4}, true, kRed, kRed},
  };
  for (const Case& c : cases) {
    Surface surface(30, 8, kBlack);
    ASSERT_EQ(SKINPaintHeader(s.get(), surface.dc(), RECT{0, 0, 30, 8}, items, c.cursor, c.down, false), 1);
    EXPECT_EQ(surface.At(5, 4), c.first) << c.cursor.x << (c.down ? " down" : "");
    EXPECT_EQ(surface.At(15, 4), c.second) << c.cursor.x << (c.down ? " down" : "");
    // The area beyond the last item is painted as an item in the normal state.
    EXPECT_EQ(surface.At(25, 4), kRed);
  }
  // The skin keeps its own paint flags, state set and label.
  EXPECT_EQ(s->paintFlags, SKIN_STATE_DOWN);
  EXPECT_EQ(s->label.text, "");
  EXPECT_EQ(s->customName, "");
  // A header paints with its default state set.
  SKINSetStateSet(s.get(), "compact");
  Surface again(30, 8, kBlack);
  ASSERT_EQ(SKINPaintHeader(s.get(), again.dc(), RECT{0, 0, 30, 8}, items, POINT{3, 3}, false, false), 1);
  EXPECT_EQ(s->customName, "");
  EXPECT_EQ(again.At(5, 4), kGreen);
  Surface none(4, 4, kBlack);
  EXPECT_EQ(SKINPaintHeader(nullptr, none.dc(), RECT{0, 0, 4, 4}, items, POINT{0, 0}, false, false), 0);
  EXPECT_EQ(SKINPaintHeaderItem(s.get(), none.dc(), RECT{2, 2, 2, 4}, 0, "x", POINT{0, 0}, false, false), 0);
  EXPECT_EQ(none.At(2, 2), kBlack);
}

TEST(SkinHeader, AnItemPaintsOnlyInsideItsRectangle) {
  SkinHandle s = StateColoredSkin("layer1");
  Surface surface(12, 6, kBlack);
  ASSERT_EQ(SKINPaintHeaderItem(s.get(), surface.dc(), RECT{4, 1, 8, 5}, 0, "", POINT{5, 2}, false, false), 1);
  EXPECT_EQ(surface.At(4, 1), kGreen);
  EXPECT_EQ(surface.At(7, 4), kGreen);
  for (POINT outside : {POINT{3, 1}, POINT{8, 4}, POINT{5, 0}, POINT{5, 5}}) {
    EXPECT_EQ(surface.At(outside.x, outside.y), kBlack) << outside.x << "," << outside.y;
  }
}

TEST(SkinMenuReserve, ListItemsLeaveTheReservedAreaUnpainted) {
  SkinHandle s = StateColoredSkin("layer2");
  Surface surface(8, 4, kBlack);
  SKINSetMenuReserve(s.get(), 2, 0, 3, 4);
  ASSERT_EQ(SKINPaintListItem(s.get(), surface.dc(), RECT{0, 0, 8, 4}, 0), 1);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(surface.At(x, 1), x >= 2 && x < 5 ? kBlack : kRed) << x;
  }
  // The caller's own clip comes back whole: a later fill reaches the reserved columns, and one
  // already limited to part of the item keeps that limit.
  EXPECT_TRUE(gdi::FillRectColor(surface.dc(), RECT{0, 0, 8, 4}, kGreen));
  EXPECT_EQ(surface.At(3, 1), kGreen);
  IntersectClipRect(surface.dc(), 0, 0, 4, 4);
  ASSERT_EQ(SKINPaintListItem(s.get(), surface.dc(), RECT{0, 0, 8, 4}, 2), 1);
  EXPECT_EQ(surface.At(1, 1), kBlue);
  EXPECT_EQ(surface.At(3, 1), kGreen);  // reserved
  EXPECT_EQ(surface.At(6, 1), kGreen);  // outside the caller's clip: never added to it
  SelectClipRgn(surface.dc(), nullptr);
  // An empty size ends the reservation.
  SKINSetMenuReserve(s.get(), 2, 0, 0, 4);
  EXPECT_FALSE(s->resources.menuReserveRegion);
  ASSERT_EQ(SKINPaintListItem(s.get(), surface.dc(), RECT{0, 0, 8, 4}, 0), 1);
  EXPECT_EQ(surface.At(3, 1), kRed);
  EXPECT_EQ(SKINClipMenuReserve(s.get(), surface.dc()), 0);
}

}  // namespace
