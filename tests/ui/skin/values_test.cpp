// Skin value syntax: colours, pairs, rectangles with percentages, keywords, integers and alpha.
#include <gtest/gtest.h>

#include "ui/values/values.h"

namespace {

// Six digits get alpha FF, eight bring their own, even 00, and the "#" may be missing. Short forms
// are not expanded: "#abc" is the number 0x000ABC. Text without a leading hex digit, such as "red"
// or an empty string, ends as opaque black, while transparent is matched in any case and gives 0.
TEST(SkinValues, Colors) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"#FF8000", 0xFFFF8000}, {"FF8000", 0xFFFF8000},      {"#80FF8000", 0x80FF8000}, {"transparent", 0},
      {"TransParent", 0},      {" \t#000000", 0xFF000000},  {"red", 0xFF000000},       {"#abc", 0xFF000ABC},
      {"", 0xFF000000},        {"#0000FF00", 0x0000FF00},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseColorValue(c.text), c.want) << c.text;
  // A colour reference has red in the lowest byte, so FF8000 turns into 0080FF; the top byte stays
  // FF.
  EXPECT_EQ(ParseColorRef("#FF8000"), 0xFF0080FFu);
  EXPECT_EQ(ParseColorValueW(u"#80FF8000"), 0x80FF8000u);
  // No blank skipping in the wide form: the "#" after the blank is not skipped, nothing is read.
  EXPECT_EQ(ParseColorValueW(u" #FF8000"), 0u);
}

TEST(SkinValues, ColorPairSetsOnlyWhatIsWritten) {
  SkinColorPair both{};
  EXPECT_EQ(ParseColorPair("#FFFFFF #000000", &both), 1);
  EXPECT_EQ(both.hasFirst, 1);
  EXPECT_EQ(both.first, 0xFFFFFFFFu);
  EXPECT_EQ(both.hasSecond, 1);
  EXPECT_EQ(both.second, 0xFF000000u);
  SkinColorPair one{};
  // The second colour is filled beforehand, so a parser that cleared or defaulted the missing half
  // would be noticed. Callers can therefore set their defaults first.
  one.second = 0x12345678;
  ParseColorPair("#FFFFFF", &one);
  EXPECT_EQ(one.hasFirst, 1);
  EXPECT_EQ(one.hasSecond, 0);
  EXPECT_EQ(one.second, 0x12345678u);
}

// Fewer than four numbers are taken in pairs: "10,20,30" keeps the first two and drops the 30, and
// a lone "10" is dropped altogether. Without a reference the percent sign is ignored.
TEST(SkinValues, RectanglesAndTheRestOfAList) {
  struct Case {
    const char* text;
    bool withReference;
    SkinRect want;
    const char* rest;  // null when none
  } cases[] = {
      {"1,2,3,4", false, {1, 2, 3, 4}, nullptr},
      {"1,2,3,4,5,6,7,8", false, {1, 2, 3, 4}, "5,6,7,8"},
      {"10,20,30", false, {10, 20, 0, 0}, nullptr},
      {"10", false, {0, 0, 0, 0}, nullptr},
      {" -5, 7x,3,9", false, {-5, 7, 3, 9}, nullptr},
      {"0,0,50%,100%", true, {0, 0, 100, 80}, nullptr},
      {"10%,0,0%,-25%", true, {20, 0, 200, 60}, nullptr},
      {"50%,50%,50%,50%", false, {50, 50, 50, 50}, nullptr},
  };
  // Left and top percentages count from the near edge, so 10% of 200 is 20. For right and bottom a
  // positive one does the same, but zero or a negative one counts back from the far edge: 0% is
  // 200, and -25% is 80 - 20 = 60.
  const SkinRect reference{0, 0, 200, 80};
  for (const Case& c : cases) {
    // The nines show that all four fields are written, even when the text holds too little.
    SkinRect r{9, 9, 9, 9};
    const char* rest = ParseSkinRect(c.text, &r, c.withReference ? &reference : nullptr);
    EXPECT_EQ(r.left, c.want.left) << c.text;
    EXPECT_EQ(r.top, c.want.top) << c.text;
    EXPECT_EQ(r.right, c.want.right) << c.text;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.text;
    if (c.rest == nullptr) {
      EXPECT_EQ(rest, nullptr) << c.text;
    } else {
      ASSERT_NE(rest, nullptr) << c.text;
      EXPECT_STREQ(rest, c.rest);
    }
  }
  SkinRect zero{1, 1, 1, 1};
  EXPECT_EQ(ParseSkinRect("", &zero, nullptr), nullptr);
  EXPECT_EQ(zero.left + zero.top + zero.right + zero.bottom, 0);
  // A percentage of a zero reference is 0.
  SkinRect r;
  const SkinRect none{0, 0, 0, 0};
  ParseSkinRect("50%,50%,50%,50%", &r, &none);
  EXPECT_EQ(r.right, 0);
}

TEST(SkinValues, PairsAndQuads) {
  SkinIntPair p;
  EXPECT_EQ(ParseSkinIntPair("3,4", &p), nullptr);
  EXPECT_EQ(p.first, 3);
  EXPECT_EQ(p.second, 4);
  const char* rest = ParseSkinIntPair("3,4,5,6", &p);
  ASSERT_NE(rest, nullptr);
  EXPECT_STREQ(rest, "5,6");
  // Only the return value is checked for a single number, so callers cannot count on what p holds
  // then.
  EXPECT_EQ(ParseSkinIntPair("7", &p), nullptr);  // outside the syntax, never a fault
  SkinQuad q;
  EXPECT_EQ(ParseSkinQuad("0,10,20,30", &q), 1);
  EXPECT_EQ(q.v[3], 30);
  // A quad accepts a short list: the numbers present are stored and v[1] becomes 0.
  EXPECT_EQ(ParseSkinQuad("5", &q), 1);
  EXPECT_EQ(q.v[0], 5);
  EXPECT_EQ(q.v[1], 0);
}

// The first argument is the value returned when no keyword is found, as with "Center" or
// "nothing"; it need not be a keyword value itself. The word hidden is found and answers -1, so
// that is no sign of failure.
TEST(SkinValues, KeywordsAreCaseSensitive) {
  EXPECT_EQ(ParseSkinKeywords(SKIN_KW_LEFTCENTER, "center"), SKIN_KW_CENTER);
  EXPECT_EQ(ParseSkinKeywords(SKIN_KW_LEFTCENTER, "Center"), SKIN_KW_LEFTCENTER);
  EXPECT_EQ(ParseSkinKeywords(SKIN_KW_CENTER, "hidden"), -1);
  EXPECT_EQ(ParseSkinKeywords(SKIN_KW_CENTER, "bottomright"), static_cast<int32_t>(0x81600000));
  EXPECT_EQ(ParseSkinKeywords(SKIN_KW_CENTER, "tiled"), static_cast<int32_t>(0x80300000));
  EXPECT_EQ(ParseSkinKeywords(7, "nothing"), 7);
}

// A leading 0 means octal, so "017" is 15, and "x1F" is hexadecimal even without the 0. Fractions
// are cut towards zero: -2.9 gives -2.
TEST(SkinValues, IntegersAndAlpha) {
  struct Case {
    const char* text;
    int32_t want;
  } ints[] = {{"0x1F", 31}, {"x1F", 31}, {"017", 15}, {"-12", -12}, {"2.9", 2}, {"-2.9", -2}, {"+7", 7}, {"abc", 0}, {"1e99.5", 0}};
  for (const Case& c : ints) EXPECT_EQ(ParseSkinInteger(c.text), c.want) << c.text;
  // The results fit a factor slightly below 2.55 with the fraction cut off: 40 gives 101 and not
  // 102, and 200 gives 509. Values over 100 are not limited to a byte.
  struct AlphaCase {
    const char* text;
    int32_t want;
  } alphas[] = {{"100", 254}, {"50", 127}, {"40", 101}, {"0", 0}, {"200", 509},
                  {"2000000000", INT32_MAX}, {"-2000000000", INT32_MIN}};  // far out of range: the ends
  for (const AlphaCase& c : alphas) EXPECT_EQ(AlphaFromPercent(c.text), c.want) << c.text;
}

TEST(SkinValues, GettersReadTheClassSection) {
  auto defs = vyr::package::DefsCreate();
  vyr::package::DefsSetValue(*defs, "#class.color", "#102030");
  vyr::package::DefsSetValue(*defs, "#class.flag", "yes");
  vyr::package::DefsSetValue(*defs, "#class.flag2", "on");
  vyr::package::DefsSetValue(*defs, "#class.alpha", "50");
  vyr::package::DefsSetValue(*defs, "#class.rate", "12.5");
  vyr::package::DefsSetValue(*defs, "#class.name", "abcdef");
  uint32_t color = 0;
  EXPECT_EQ(DefsGetColor(*defs, "#class", "color", &color, 5), 1);
  EXPECT_EQ(color, 0xFF102030u);
  // A missing key returns 0 but still writes the default, replacing the colour read before.
  EXPECT_EQ(DefsGetColor(*defs, "#class", "missing", &color, 5), 0);
  EXPECT_EQ(color, 5u);
  int32_t b = -1;
  EXPECT_EQ(DefsGetBoolean(*defs, "#class", "flag", &b, 0), 1);
  EXPECT_EQ(b, 1);
  // The default is 1 and the result 0, so "on" is a present value that means false and not a
  // missing one.
  DefsGetBoolean(*defs, "#class", "flag2", &b, 1);
  EXPECT_EQ(b, 0);
  int32_t a = 0;
  DefsGetAlpha(*defs, "#class", "alpha", &a, 0);
  EXPECT_EQ(a, 127);
  double rate = 0;
  DefsGetReal(*defs, "#class", "rate", &rate, 0);
  EXPECT_DOUBLE_EQ(rate, 12.5);
  std::string s;
  EXPECT_EQ(DefsGetString(*defs, "#class", "name", &s, 3, nullptr), 1);
  EXPECT_EQ(s, "abc");
  // Falling back to a default string counts as success. Only a missing key with a null default
  // returns 0.
  EXPECT_EQ(DefsGetString(*defs, "#class", "missing", &s, 10, "dflt"), 1);
  EXPECT_EQ(s, "dflt");
  EXPECT_EQ(DefsGetString(*defs, "#class", "missing", &s, 10, nullptr), 0);
}

TEST(SkinValues, ReplaceWideCharReplacesOrDeletes) {
  std::u16string t = u"a\rb\rc";
  ReplaceWideChar(u'\r', u' ', &t);
  EXPECT_EQ(t, u"a b c");
  // A zero replacement removes the character and shortens the string; no zero characters are left
  // inside.
  ReplaceWideChar(u' ', 0, &t);
  EXPECT_EQ(t, u"abc");
}

}  // namespace
