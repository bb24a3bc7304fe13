// Window parts of Drova classes: colour texts, what a class reads from its definitions
// (inherited keys included), defaults when keys are missing, and which parts a copy takes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "package/drova.h"
#include "package/skin_parts.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::TempDir;

TEST(SkinParts, ColourTexts) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"#ff0000", 0xFFFF0000}, {"ff0000", 0xFFFF0000},   {"  \t#00ff00", 0xFF00FF00}, {"#80102030", 0x80102030},
      {"transparent", 0},      {"TRANSPARENT", 0},       {"#fff", 0xFF000FFF},        {"0x123456", 0x00123456},
      {"", 0xFF000000},        {"zz", 0xFF000000},       {"#", 0xFF000000},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseColorValue(c.text), c.want) << c.text;
}

class SkinPartsLoad : public ::testing::Test {
 protected:
  void SetUp() override { DrovaClearForTesting(); }
  void TearDown() override { DrovaClearForTesting(); }
  DrovaHandle Load(const std::string& text, const char* name) {
    size_t n = text.size();
    EXPECT_EQ(DrovaLoadDefinitions(0, text, &n), 1) << text;
    return VYRLookupSkin(0, name, false);
  }
};

TEST_F(SkinPartsLoad, ClassesReadTheirPartsAndInheritThem) {
  DrovaHandle base = Load(
      "@define #win as public\r\n"
      "\ttitle\r\n"
      "\t\tinactive\r\n"
      "\t\t\tcolor.back: 11223344\r\n"
      "\t\tposition: 1, 2, 3, 4\r\n"
      "\tlabel\r\n"
      "\t\ttext: Olá\r\n"
      "\t\tcolor: #010203\r\n"
      "\timagelist\r\n"
      "\t\tfile: vyr:/img/list.png\r\n"
      "\t\tindex: 0x10\r\n"
      "\t\twidth: 99999999999\r\n"
      "@define #child based #win as public\r\n"
      "\ttitle\r\n"
      "\t\talignment: center\r\n",
      "#win");
  ASSERT_TRUE(base);
  const SkinWindowParts& p = base->parts;
  EXPECT_TRUE(p.title.defined);
  EXPECT_EQ(p.title.inactiveBack, 0x11223344);
  EXPECT_EQ(p.title.activeFore, -1);  // "title.active" is missing: its colours stay unset
  EXPECT_EQ(p.title.position, "1, 2, 3, 4");
  EXPECT_EQ(p.title.alignment, "leftcenter");
  EXPECT_FALSE(p.title.font.defined);
  EXPECT_TRUE(p.label.defined);
  EXPECT_EQ(p.label.text, "Olá");
  EXPECT_TRUE(p.label.hasColor);
  EXPECT_EQ(p.label.color, 0xFF010203);
  EXPECT_FALSE(p.label.hasArea);
  EXPECT_TRUE(p.imageList.defined);
  EXPECT_EQ(p.imageList.file, "vyr:/img/list.png");
  EXPECT_EQ(p.imageList.index, 16);
  EXPECT_EQ(p.imageList.width, INT32_MAX);  // out-of-range numbers are clamped, never wrapped
  EXPECT_EQ(p.imageList.alignment, "leftcenter");
  EXPECT_FALSE(p.image.defined);
  EXPECT_FALSE(p.overlay.defined);

  DrovaHandle child = VYRLookupSkin(0, "#child", false);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->parts.title.alignment, "center");
  EXPECT_EQ(child->parts.title.inactiveBack, 0x11223344);  // from the base's keys
  EXPECT_EQ(child->parts.label.text, "Olá");
  EXPECT_NE(child->serial, base->serial);
  // A copy for a window is a new record with its own serial.
  DrovaHandle copy = VYRLookupSkin(0, "#child", true);
  EXPECT_NE(copy->serial, child->serial);
  EXPECT_NE(copy->serial, 0u);
}

TEST_F(SkinPartsLoad, NumbersFollowTheDefinitionsIntegerSyntax) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"0x1F", 31}, {"x1F", 31}, {"X1f", 31}, {"017", 15},  {"-12", -12}, {"+7", 7},
      {"2.9", 2},   {"-2.9", -2}, {"-0x10", -16}, {"0", 0}, {"abc", 0},   {"1e9999.5", INT32_MAX},
  };
  for (const Case& c : cases) {
    DrovaClearForTesting();
    DrovaHandle k = Load(std::string("@define #num as public\r\n\timage\r\n\t\tindex: ") + c.text + "\r\n", "#num");
    ASSERT_TRUE(k) << c.text;
    EXPECT_EQ(k->parts.image.index, c.want) << c.text;
  }
}

TEST_F(SkinPartsLoad, ImagesLoadOnceThroughTheFileReaders) {
  TempDir dir;
  dir.Write("a.png", "AAAA");
  DrovaHandle c = Load("@define #pic as public\r\n\timage\r\n\t\tfile: \"" + dir.win("a.png") +
                           "\", center\r\n\toverlay\r\n\t\tfile: " + dir.win("none.png") + "\r\n",
                       "#pic");
  ASSERT_TRUE(c);
  SkinWindowParts parts = c->parts;
  EXPECT_TRUE(SKINLoadImages(&parts));
  ASSERT_TRUE(parts.image.bitmap);
  EXPECT_EQ(parts.image.bitmap->path, dir.win("a.png"));
  EXPECT_EQ(std::string(parts.image.bitmap->bytes.begin(), parts.image.bitmap->bytes.end()), "AAAA");
  EXPECT_FALSE(parts.overlay.bitmap);
  EXPECT_FALSE(parts.imageList.bitmap);  // no file, nothing to load
  // A pipe, or a file far beyond a picture's size, is refused without being read.
  ASSERT_EQ(mkfifo((dir.host() + "/pipe.png").c_str(), 0600), 0);
  dir.Write("huge.png", "");
  std::filesystem::resize_file(dir.host() + "/huge.png", 64u << 20);  // sparse: nothing is written
  for (const char* name : {"pipe.png", "huge.png"}) {
    SkinWindowParts other;
    other.overlay.file = dir.win(name);
    EXPECT_TRUE(SKINLoadImages(&other));
    EXPECT_FALSE(other.overlay.bitmap) << name;
  }
  // A loaded image is kept: changing the file on disk changes nothing until the part changes.
  dir.Write("a.png", "BBBB");
  auto before = parts.image.bitmap;
  SKINLoadImages(&parts);
  EXPECT_EQ(parts.image.bitmap, before);
}

TEST(SkinParts, CopyTakesLoadedImagesAndADefinedLabel) {
  SkinWindowParts source, target;
  source.image.file = "loaded.png";
  source.image.bitmap = std::make_shared<SkinBitmap>();
  source.overlay.file = "not-loaded.png";  // defined but never loaded
  source.overlay.defined = true;
  source.title.defined = true;
  source.title.activeFore = 5;
  target.overlay.file = "mine.png";
  target.label.defined = true;
  target.label.text = "mine";
  EXPECT_TRUE(SKINCopyWindowParts(&target, &source));
  EXPECT_EQ(target.image.file, "loaded.png");
  EXPECT_EQ(target.overlay.file, "mine.png");
  EXPECT_EQ(target.label.text, "mine");  // the source has no label
  EXPECT_EQ(target.title.activeFore, -1);
  source.label.defined = true;
  source.label.text = "theirs";
  EXPECT_TRUE(SKINCopyWindowParts(&target, &source));
  EXPECT_EQ(target.label.text, "theirs");
  EXPECT_FALSE(SKINCopyWindowParts(nullptr, &source));
  EXPECT_FALSE(SKINCopyWindowParts(&target, nullptr));
}

}  // namespace
}  // namespace vyr::package
