// Names and value forms of behavior properties: prefixed names per style class and layer, the
// style form of names script reports, base names, and the value readers and alpha formulas.
#include <gtest/gtest.h>

#include "ui/behavior/style_properties.h"

namespace vyr::ui {
namespace {

// Feeds plain strings to the naming and value functions of behavior styles and compares the
// results with tables, without a page or an element. Names are checked both ways: built from base,
// class and layer, and taken apart again from the form a script reports. Values are checked for
// what each reader accepts, what it returns when it cannot read the text, and how it rounds or
// limits numbers.
TEST(BehaviorStyleNames, PrefixedNamesPerClassAndLayer) {
  // A layer of -1 and an empty class leave their segments out. Repeated hyphens shrink to one, so
  // "--odd--name" ends as "-vyr-odd-name".
  struct Case { const char* base; const char* styleClass; int32_t layer; const char* name; };
  const Case cases[] = {
      {"tip", "", -1, "-vyr-tip"},
      {"tip", "a", -1, "-vyr-a-tip"},
      {"image-index", "a", 3, "-vyr-a-layer3-image-index"},
      {"image-index", "", 2, "-vyr-layer2-image-index"},
      {"image-file", "big", -1, "-vyr-big-image-file"},
      {"--odd--name", "", -1, "-vyr-odd-name"},
      {"say-\"a--b\"", "", -1, "-vyr-say-\"a--b\""},  // hyphens inside quotes stay
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(FormatStylePropertyName(c.base, "-vyr", c.styleClass, c.layer, &out)) << c.base;
    EXPECT_EQ(out, c.name);
  }
  // Starts non-empty to show that a refused call clears the output.
  std::string out = "x";
  EXPECT_FALSE(FormatStylePropertyName("", "-vyr", "a", -1, &out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(FormatStylePropertyName("tip", "", "a", -1, &out));
  EXPECT_FALSE(FormatStylePropertyName(std::string(130, 'x'), "-vyr", "", -1, &out));  // never cut
}

// The "style." in front is optional, and a capital turns into a hyphen and its small letter. The
// prefix is matched with its case, so "VYRDisabled" is no style name.
TEST(BehaviorStyleNames, ScriptNamesAndBaseNames) {
  struct Case { const char* script; bool isStyle; const char* style; const char* styleClass; const char* base; };
  const Case cases[] = {
      {"style.vyrImageFile", true, "-vyr-image-file", "", "image-file"},
      {"vyrImageEffectType", true, "-vyr-image-effect-type", "", "image-effect-type"},
      {"style.vyrBigLabel", true, "-vyr-big-label", "big", "label"},
      {"style.-vyr-big-z-order", true, "-vyr-big-z-order", "big", "z-order"},
      {"style.vyrLabel", true, "-vyr-label", "big", "label"},  // no class segment: after five characters
      {"style.width", false, "", "", ""},
      {"VYRDisabled", false, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string style;
    EXPECT_EQ(StyleNameFromScriptName(c.script, &style), c.isStyle) << c.script;
    EXPECT_EQ(style, c.style) << c.script;
    if (c.isStyle) {
      // Works on the name just produced, so the two functions are checked as a chain.
      EXPECT_EQ(StylePropertyBaseName(style, c.styleClass), c.base) << c.script;
    }
  }
  EXPECT_EQ(StylePropertyBaseName("style.-vyr-tip", ""), "tip");
  EXPECT_EQ(StylePropertyBaseName("-vyr", ""), "");
}

TEST(BehaviorStyleValues, BooleansIntegersPercentsAndQuads) {
  EXPECT_TRUE(StyleValueBool("Yes"));
  EXPECT_TRUE(StyleValueBool("TRUE"));
  EXPECT_FALSE(StyleValueBool("1"));  // the style source knows only the words
  EXPECT_TRUE(AttributeValueBool("1"));
  EXPECT_TRUE(AttributeValueBool("anything"));
  EXPECT_FALSE(AttributeValueBool("No"));
  EXPECT_FALSE(AttributeValueBool("0.0"));
  EXPECT_FALSE(AttributeValueBool(""));

  // Reading skips leading blanks and stops at the first non-digit; with no digits at all the
  // second argument comes back.
  EXPECT_EQ(StyleValueInt("12px", -1), 12);
  EXPECT_EQ(StyleValueInt(" 7", -1), 7);
  EXPECT_EQ(StyleValueInt("px", -1), -1);
  EXPECT_EQ(StyleValueInt("-3", -1), -1);  // read unsigned: a sign is no digit

  // A percentage is taken of the second argument, 50 * 300 / 100 = 150. A plain number ignores it
  // and may be negative, while a negative percentage gives 0.
  EXPECT_EQ(ParseIntOrPercent("50%", 300), 150);
  EXPECT_EQ(ParseIntOrPercent("150%", 0), 0);
  EXPECT_EQ(ParseIntOrPercent("-30", 300), -30);
  EXPECT_EQ(ParseIntOrPercent("-10%", 300), 0);
  EXPECT_EQ(ParseIntOrPercent("2000000000%", 2000000000), INT32_MAX);  // far beyond the reference

  // Commas, semicolons and blanks all separate values, and a fifth value is ignored. An unreadable
  // first value leaves the array untouched.
  struct Quad { const char* text; bool read; int32_t v[4]; };
  const Quad quads[] = {
      {"1,2;3 4", true, {1, 2, 3, 4}},
      {"5 6", true, {5, 6, 9, 9}},  // missing values keep what was there
      {"x 1", false, {9, 9, 9, 9}},
      {"", false, {9, 9, 9, 9}},
      {"-1;-2,-3 -4 -5", true, {-1, -2, -3, -4}},
  };
  for (const Quad& q : quads) {
    // Refilled with 9 for each text, so a slot that was not written can be told from one set to 0.
    int32_t v[4] = {9, 9, 9, 9};
    EXPECT_EQ(ParseStyleQuad(q.text, v), q.read) << q.text;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], q.v[i]) << q.text << " " << i;
  }
}

TEST(BehaviorStyleValues, AlphaFormulasAndZOrderWords) {
  // In each row the two alphas add up to 255. For 20 percent the effect is 254 * 20 / 100 = 50.8,
  // cut to 50, and the fill is 255 - 50 = 205.
  struct Case { int32_t percent; int32_t effect; int32_t fill; };
  const Case cases[] = {{100, 254, 1}, {0, 0, 255}, {50, 127, 128}, {20, 50, 205}};
  for (const Case& c : cases) {
    EXPECT_EQ(EffectAlphaFromPercent(c.percent), c.effect) << c.percent;
    EXPECT_EQ(FillAlphaFromPercent(c.percent), c.fill) << c.percent;
  }
  // The second argument is returned for an unknown word; here it differs from the expected code,
  // so a failed match would show.
  EXPECT_EQ(ZOrderFromWords("replace-background", 0), 3);
  EXPECT_EQ(ZOrderFromWords("window-top", 0), 8);
  EXPECT_EQ(ZOrderFromWords("above-content", 1), 7);
  EXPECT_EQ(ZOrderFromWords("sideways", 5), 5);
  EXPECT_EQ(ZOrderFromWords("Window-Top", 5), 5);  // keywords are exact
}

}  // namespace
}  // namespace vyr::ui
