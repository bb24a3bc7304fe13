// Classes of the class table carry skin objects once the skin maker is installed.
#include <gtest/gtest.h>

#include "package/drova.h"
#include "ui/skin/drova_skins.h"

namespace {

using namespace vyr::package;

TEST(DrovaSkins, ClassesAndWindowCopiesGetTheirOwnSkins) {
  DrovaClearForTesting();
  SKINInstallDrovaSkins();
  std::string text =
      "@define #frame as public\r\n"
      "\tlayer1: 1\r\n"
      "\tlayer1.name: border\r\n"
      "\tlayer1.type: vector\r\n"
      "\tlayer2: 1\r\n"
      "\tstateset.default: 1\r\n"
      "\tstateset.default.layer2: 1\r\n"
      "\ttitle\r\n"
      "\t\talignment: center\r\n";
  size_t n = text.size();
  ASSERT_EQ(DrovaLoadDefinitions(0, text, &n), 1);
  // With false the lookup gives the class itself; with true, further down, it gives a separate
  // copy.
  DrovaHandle cls = VYRLookupSkin(0, "#frame", false);
  ASSERT_TRUE(cls);
  SkinHandle skin = SKINFromDrovaClass(*cls);
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->layerCount, 2);
  EXPECT_EQ(skin->layers[0].name, "border");
  EXPECT_EQ(skin->layers[0].type, SKIN_LAYER_VECTOR);
  // The default state set lists only layer2, so it has one entry, index 1 counted from zero, and
  // layer1 is left out.
  EXPECT_EQ(skin->defaultSet.listed, 1);
  EXPECT_EQ(skin->defaultSet.order[0], 1);
  EXPECT_EQ(skin->title.alignment, SKIN_KW_CENTER);
  // The window parts record the class kept before is still read alongside.
  EXPECT_TRUE(cls->parts.title.defined);

  DrovaHandle copy = VYRLookupSkin(0, "#frame", true);
  ASSERT_TRUE(copy);
  SkinHandle copied = SKINFromDrovaClass(*copy);
  ASSERT_TRUE(copied);
  EXPECT_NE(copied.get(), skin.get());
  EXPECT_EQ(copied->layerCount, 2);
  // A write to the copy must not reach the class's skin, or one window's hover would show in
  // others.
  copied->layers[0].hover = 1;
  EXPECT_EQ(skin->layers[0].hover, 0);
  // The factory outlives this test unless it is removed, and later tests would then get skins too.
  DrovaSetSkinFactory(nullptr);
  DrovaClearForTesting();
}

}  // namespace
