// Reading skins from class definitions: layers, keywords, states, state sets and window parts.
#include <gtest/gtest.h>

#include "skin_fixture.h"

namespace {

// Definition keys number layers from 1 and the layers array counts from 0, so layer3 would land in
// slot 2. Because layer2 is absent, reading ends after layer1: the count is 1, and slot 2 keeps
// its empty name and a defined of 0 although both layer3 keys are written.
TEST(SkinRead, LayersStopAtTheFirstGap) {
  SkinHandle s = ReadSkin({{"layer1", "1"}, {"layer1.name", "one"}, {"layer3", "1"}, {"layer3.name", "three"}});
  EXPECT_EQ(s->layerCount, 1);
  EXPECT_EQ(s->layers[0].name, "one");
  EXPECT_EQ(s->layers[2].defined, 0);
  EXPECT_TRUE(s->layers[2].name.empty());
}

// The joined and the spaced spelling must give different results: "lefttop" reads as 0x40000000
// and "left top" as 0x30000000. A search for mere substrings would find left and top in both. The
// same goes for the exclamation mark, which belongs to its word and selects the NOT bit.
TEST(SkinRead, KeywordListsMatchWholeWordsOnly) {
  struct Case {
    const char* display;
    const char* hitAction;
    bool hitKey;
    int32_t display_bits;
    int32_t action;
  } cases[] = {
      {"!window.maximized", "lefttop", true, SKIN_DISPLAY_NOT_MAXIMIZED, 0x40000000},
      {"window.maximized !window.activated", "left top", true, SKIN_DISPLAY_MAXIMIZED | SKIN_DISPLAY_NOT_ACTIVATED,
       0x30000000},
      {"window.activated", "move", true, SKIN_DISPLAY_ACTIVATED, static_cast<int32_t>(0xB0000000)},
      {"none", "move", false, 0, 0},  // hit keys are read only under layerN.hit
  };
  for (const Case& c : cases) {
    auto defs = MakeDefs({{"layer1", "1"}, {"layer1.display", c.display}, {"layer1.hit.action", c.hitAction}});
    // The hit key is added before the skin is created, so it takes part in the reading. Left out
    // in the last case, it leaves hitAction at 0 although "move" is written.
    if (c.hitKey) vyr::package::DefsSetValue(*defs, "#class.layer1.hit", "1");
    SkinHandle s = SKINCreateSkin(defs);
    SKINReadWindowParts(s.get());
    EXPECT_EQ(s->layers[0].display, c.display_bits) << c.display;
    EXPECT_EQ(s->layers[0].hitAction, c.action) << c.hitAction;
  }
  // The word none adds no display bits, as the last case shows, but it marks the layer hidden in
  // property. The mask lets other property bits be set without failing the test.
  SkinHandle none = ReadSkin({{"layer1", "1"}, {"layer1.display", "none"}});
  EXPECT_EQ(none->layers[0].property & SKIN_PROPERTY_HIDDEN, SKIN_PROPERTY_HIDDEN);
}

// Colours are addressed by layer and then state, both from 0, with default as state 0. The states
// are tried in order and the first absent key ends the reading, so for layer1 the over state is
// lost too, although its own key and colour are present.
TEST(SkinRead, StateColorsStopAtTheFirstMissingState) {
  SkinHandle s = ReadSkin({{"layer1", "1"},
                           {"layer1.state.default.color.fore", "#112233"},
                           {"layer1.state.over", "1"},
                           {"layer1.state.over.color.fore", "#445566"},
                           {"layer2", "1"},
                           {"layer2.type", "vector"},
                           {"layer2.state.default", "1"},
                           {"layer2.state.default.color.back", "#0000FF"},
                           {"layer2.state.default.color.line", "#FF0000"},
                           {"layer2.state.over", "1"}});
  EXPECT_EQ(s->Colors(0, 0).fore, 0u);  // no layer1.state.default key: nothing read
  EXPECT_EQ(s->Colors(0, 1).fore, 0u);
  // A state counts as soon as its key exists: layer2.state.over has no colours and still makes the
  // second frame.
  EXPECT_EQ(s->layers[1].frameCount, 2);
  // Six digits carry no alpha, so FF is put in front: #0000FF becomes 0xFF0000FF.
  EXPECT_EQ(s->Colors(1, 0).back, 0xFF0000FFu);
  EXPECT_EQ(s->Colors(1, 0).line, 0xFFFF0000u);
}

TEST(SkinRead, TypesSlicesAndVectorShapes) {
  SkinHandle s = ReadSkin({{"layer1", "1"},
                           {"layer1.type", "mesh"},
                           {"layer2", "1"},
                           {"layer2.type", "static"},
                           {"layer2.static.size", "40,20"},
                           {"layer3", "1"},
                           {"layer3.type", "vector"},
                           {"layer3.vector.round", "1"},
                           {"layer3.vector.round.corners", "4,6,8,10"},
                           {"layer3.vector.round.shadow.type", "outer"},
                           {"layer4", "1"},
                           {"layer4.type", "vector"},
                           {"layer4.vector.round", "1"},
                           {"layer4.vector.round.shadow.type", "outter"},
                           {"layer5", "1"},
                           {"layer5.type", "Static"}});
  // A mesh without slice keys keeps all its x positions at 0 instead of taking them from some
  // default.
  for (int v : s->layers[0].mesh.x) EXPECT_EQ(v, 0);
  // The static size is stored as the last position of each axis: "40,20" puts 40 in x[3] and 20 in
  // y[3].
  EXPECT_EQ(s->layers[1].mesh.x[3], 40);
  EXPECT_EQ(s->layers[1].mesh.y[3], 20);
  EXPECT_EQ(s->layers[1].staticAlignment, 0);  // no alignment key
  // The expected numbers fit the corners "4,6,8,10" taken as two for x and two for y. Across they
  // are 50 + 4 = 54, twice that = 108, and 108 + 50 + 6 = 164; down they are 50 + 8 = 58, then
  // 116, and 116 + 50 + 10 = 176.
  const int32_t wantX[4] = {0, 54, 108, 164}, wantY[4] = {0, 58, 116, 176};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s->layers[2].mesh.x[i], wantX[i]);
    EXPECT_EQ(s->layers[2].mesh.y[i], wantY[i]);
  }
  // The keyword that gives 2 is spelled "outter". The spelling "outer" is not recognised and
  // leaves the shadow at 0, so skins depend on the exact word.
  EXPECT_EQ(s->layers[2].vectorShadow, 0);
  EXPECT_EQ(s->layers[3].vectorShadow, 2);
  EXPECT_EQ(s->layers[4].type, 0);  // types compare exactly
}

// Listing a layer in a state set does not depend on the layer having been read. The layer scan
// ends at the gap after layer2, yet layer10 is listed in slot 9. The numbers 0 and 16 are ignored,
// which leaves two of the four listed keys.
TEST(SkinRead, StateSetsListLayersWithTheirFlags) {
  SkinHandle s = ReadSkin({{"layer1", "1"},
                           {"layer2", "1"},
                           {"layer10", "1"},
                           {"stateset.default", "1"},
                           {"stateset.default.layer10", "1"},
                           {"stateset.default.layer10.property", "hidden"},
                           {"stateset.default.layer2", "1"},
                           {"stateset.default.layer2.property", "hit nomousedown overdraw"},
                           {"stateset.default.layer2.padding", "1,2,3,4"},
                           {"stateset.default.layer2.position", "5,6"},
                           {"stateset.default.layer0", "1"},
                           {"stateset.default.layer16", "1"},
                           {"stateset.focus", "1"},
                           {"stateset.focus.layer1", "1"},
                           {"stateset.focus.layer1.property", "nohit tip"}});
  const SkinStateSet& d = s->defaultSet;
  EXPECT_EQ(d.defined, 1);
  ASSERT_EQ(d.listed, 2);
  EXPECT_EQ(d.order[0], 9);  // definition order: layer10 was defined before layer2
  EXPECT_EQ(d.order[1], 1);
  // The entry behind the last listed layer is -1, so the order can be walked without knowing the
  // count.
  EXPECT_EQ(d.order[2], -1);
  // The comparison is exact, so it also shows that SKIN_SET_SHOWN is absent for layer2, while the
  // hidden layer below and the nohit layer of the focus set both carry it.
  EXPECT_EQ(d.flags[1], SKIN_SET_HIT | SKIN_SET_NOMOUSEDOWN | SKIN_SET_OVERDRAW);
  EXPECT_EQ(d.flags[9], SKIN_SET_HIDDEN | SKIN_SET_SHOWN);
  // Layer1 exists but the default set does not list it, so it has no flags at all, not even
  // SKIN_SET_SHOWN.
  EXPECT_EQ(d.flags[0], 0);
  EXPECT_EQ(d.padding[1].bottom, 4);
  EXPECT_EQ(d.position[1].first, 5);
  // A layer without a position gets a marker and not 0, because 0 is a usable coordinate.
  EXPECT_EQ(d.position[0].first, SKIN_POSITION_UNSET);
  EXPECT_EQ(d.textLayer, 1);  // the one listed layer that is not hidden
  EXPECT_EQ(s->focusSet.flags[0], SKIN_SET_NOHIT | SKIN_SET_SHOWN);
  // The word tip leaves no bit in the flags; it stores the layer's index in tipLayer, and 0 means
  // layer1.
  EXPECT_EQ(s->focusSet.tipLayer, 0);
  EXPECT_EQ(s->disabledSet.defined, 0);
}

TEST(SkinRead, StateSetKeepsDefinitionOrderFromDrovaText) {
  auto defs = vyr::package::DefsCreate();
  for (const char* key : {"#class.layer1", "#class.layer2", "#class.stateset.x", "#class.stateset.x.layer2",
                          "#class.stateset.x.layer1"}) {
    // Values are put one key at a time, with layer2 ahead of layer1 inside the set. Sorting the
    // keys by name or number would turn the order round and fail the test.
    vyr::package::DefsPutValue("1", false, *defs, key);
  }
  SkinHandle s = SKINCreateSkin(defs);
  SKINReadWindowParts(s.get());
  // A set with a name of its own is read when it is chosen, after the window parts, and ends up in
  // customSet. This needs the definitions to be still reachable from the skin.
  ASSERT_EQ(SKINSetStateSet(s.get(), "x"), 1);
  ASSERT_EQ(s->customSet.listed, 2);
  EXPECT_EQ(s->customSet.order[0], 1);
  EXPECT_EQ(s->customSet.order[1], 0);
}

// With no stateset key, a default set is made up that counts as defined and shows both layers, so
// drawing code can rely on it. Compare the set above, where a layer that is not listed has no
// flags.
TEST(SkinRead, WithoutStateSetsEveryLayerIsShown) {
  SkinHandle s = ReadSkin({{"layer1", "1"}, {"layer2", "1"}});
  EXPECT_EQ(s->defaultSet.defined, 1);
  EXPECT_EQ(s->defaultSet.flags[0], SKIN_SET_SHOWN);
  EXPECT_EQ(s->defaultSet.flags[1], SKIN_SET_SHOWN);
}

TEST(SkinRead, WindowPartsTitleSplashExtentsAndImages) {
  SkinHandle s = ReadSkin({{"title", "1"},
                           {"title.active", "1"},
                           {"title.active.color.fore", "#FFFFFF"},
                           {"title.inactive.color.fore", "#000000"},
                           {"title.alignment", "rightcenter"},
                           {"title.font", "1"},
                           {"title.font.face", "Tahoma"},
                           {"title.font.height", "13"},
                           {"splash", "1"},
                           {"splash.orientation", "Horizontal"},
                           {"splash.frames/s", "12.5"},
                           {"splash.stop at first frame", "TRUE"},
                           {"extents", "1"},
                           {"extents.min.tracking", "100,50"},
                           {"extents.max.size", "1,1"},
                           {"image", "1"},
                           {"image.file", "a.png"},
                           {"image.position", "3,4"},
                           {"image.property", "staterelative"},
                           {"image.effect", "1"},
                           {"image.effect.type", "gcb acb"},
                           {"image.effect.acb.alpha", "50"},
                           {"label", "1"},
                           {"label.text", "Aten\xC3\xA7\xC3\xA3o"},
                           {"label.color", "#80102030"}});
  EXPECT_EQ(s->title.activeFore, 0xFFFFFFFF);
  EXPECT_EQ(s->title.inactiveFore, -1);  // title.inactive not present
  EXPECT_EQ(s->title.alignment, SKIN_KW_RIGHTCENTER);
  EXPECT_EQ(s->title.font.face, "Tahoma");
  EXPECT_EQ(s->title.font.height, 13);
  // The title's own alignment, rightcenter, is not passed on to its font.
  EXPECT_EQ(s->title.font.alignment, 0);
  // Key names may hold blanks and a slash, as the splash keys do. "Horizontal" reads as 1 and the
  // upper-case "TRUE" as true.
  EXPECT_EQ(s->splashOrientation, 1);
  EXPECT_DOUBLE_EQ(s->splashFrameRate, 12.5);
  EXPECT_EQ(s->splashStopAtFirstFrame, 1);
  // The minimum is read without an extents.min key, while the maximum on the next line depends on
  // extents.max. Changing how parent keys are checked must keep this difference.
  EXPECT_EQ(s->extentsMinTracking.first, 100);
  EXPECT_EQ(s->extentsMaxSize.first, -1);  // extents.max not present
  EXPECT_EQ(s->image.file, "a.png");
  EXPECT_EQ(s->image.alignment, 0);
  EXPECT_EQ(s->image.position.second, 4);
  EXPECT_EQ(s->image.stateRelative, 1);
  EXPECT_EQ(s->image.effect.type, SKIN_EFFECT_ACB);  // the first of acb, gcb, mcb, dlb found
  // The alpha is a percentage: 50 becomes 127. It is taken from the acb sub-key because acb is the
  // type that was chosen.
  EXPECT_EQ(s->image.effect.first, 127);
  // Each accented letter takes two bytes in the definition and one in the label: C3 A7 becomes E7
  // and C3 A3 becomes E3, so nine bytes shrink to seven.
  EXPECT_EQ(s->label.text, "Aten\xE7\xE3o");  // code page 1252
  EXPECT_EQ(s->label.color, 0x80102030u);
}

TEST(SkinCopy, CopiesDefinitionsButNotRunTimeState) {
  SkinHandle s = ReadSkin({{"layer1", "1"}, {"layer1.name", "frame"}, {"stateset.x", "1"}, {"stateset.x.layer1", "1"}});
  // These three values stand for use since reading. They differ from a fresh skin's, so the checks
  // below can tell which are carried over and which are reset.
  s->layers[0].hover = 1;
  s->layers[0].forcedFrame = 2;
  s->cacheValid = 1;
  // The copy starts as a skin with no definitions of its own and gets access to the source's
  // through SKINCopySkin.
  SkinHandle copy = SKINCreateSkin(nullptr);
  SKINCopySkin(copy.get(), s.get());
  EXPECT_EQ(copy->layerCount, 1);
  EXPECT_EQ(copy->layers[0].name, "frame");
  EXPECT_EQ(copy->layers[0].hover, 0);
  // The forced frame travels with the copy while hover and the cache flag are reset, so clearing
  // the whole layer state would break this.
  EXPECT_EQ(copy->layers[0].forcedFrame, 2);
  EXPECT_EQ(copy->cacheValid, 0);
  // The serial is the copy's own, which keeps the two skins distinguishable although their
  // contents match.
  EXPECT_NE(copy->serial, s->serial);
  // A state set read later through the copy uses the shared definitions.
  EXPECT_EQ(SKINSetStateSet(copy.get(), "x"), 1);
  EXPECT_EQ(copy->customSet.listed, 1);
}

// Only the parts the source really has move: loaded pictures and a defined label. Layers and
// the target's other parts stay, and the target's caches are dropped.
TEST(SkinCopy, WindowPartsCopyOnlyLoadedPicturesAndADefinedLabel) {
  SkinHandle source = ReadSkin({{"overlay", "1"}, {"overlay.file", "a.png"}, {"image", "1"}, {"image.file", "b.png"},
                                {"label", "1"}, {"label.text", "from source"}});
  // Reading a file key does not load a picture, so the overlay's bitmap is put in by hand. The
  // image part keeps its file name only, which makes the loaded picture the one thing that decides
  // between the two.
  source->overlay.bitmap = NewBitmapObjectHandle(Create32BitDIBSection(3, 2));
  ASSERT_NE(source->overlay.bitmap->handle, nullptr);
  SkinHandle target = ReadSkin({{"layer1", "1"}, {"layer1.name", "frame"}, {"image", "1"}, {"image.file", "mine.png"}});
  target->cacheValid = 1;
  EXPECT_EQ(SKINCopyWindowParts(target.get(), source.get()), 1);
  EXPECT_EQ(target->overlay.file, "a.png");
  EXPECT_EQ(target->overlay.bitmap.get(), source->overlay.bitmap.get());  // shared, not decoded again
  EXPECT_EQ(target->image.file, "mine.png");  // the source's image never loaded
  EXPECT_EQ(target->label.defined, 1);
  EXPECT_EQ(target->label.text, "from source");
  EXPECT_EQ(target->layers[0].name, "frame");
  EXPECT_EQ(target->cacheValid, 0);

  // A source with no parts is still a successful copy that changes nothing; 0 is returned for a
  // null skin on either side. Copying a skin onto itself also succeeds.
  SkinHandle bare = ReadSkin({});
  EXPECT_EQ(SKINCopyWindowParts(target.get(), bare.get()), 1);
  EXPECT_EQ(target->label.text, "from source");  // an undefined label takes nothing away
  EXPECT_EQ(SKINCopyWindowParts(target.get(), nullptr), 0);
  EXPECT_EQ(SKINCopyWindowParts(nullptr, source.get()), 0);
  EXPECT_EQ(SKINCopyWindowParts(target.get(), target.get()), 1);
}

}  // namespace
