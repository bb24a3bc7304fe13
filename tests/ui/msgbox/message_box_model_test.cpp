/*
 * Checks the decisions behind a message box without opening a window: which buttons a value gives,
 * how body, combo, check box and details strings are parsed, how alert texts are compared and
 * escaped, and where the parts of the box are placed. The tests pass literal inputs to free
 * functions and compare the results, so they share no state and can run in any order. One
 * convention links the button tests with the layout tests: index 0 is control 5013, the rightmost
 * button, and higher indexes run leftwards. The layout tests fill a MessageBoxLayoutInput, usually
 * through the Buttons helper, and check pixel rectangles measured from the box's top left corner.
 */
#include <gtest/gtest.h>

#include "ui/msgbox/message_box_model.h"

namespace vyr::ui {
namespace {

// The low hexadecimal digit selects the set: 0x10F4 carries other bits as well, yet gives the same
// buttons, icon and area as 4.
TEST(MessageBoxButtons, SetsGiveTheirTextsResultsIconsAndAreas) {
  struct Case {
    uint32_t value;
    std::vector<std::pair<std::string, int>> buttons;  // 5013 first (rightmost)
    const char* icon;
    // In these rows the area is 85 per button: 85, 170 or 255 for one, two or three.
    int area;
  } cases[] = {
      {0, {{"OK", 1}}, "alert", 85},
      {1, {{"Cancelar", 2}, {"OK", 1}}, "alert", 170},
      {2, {{"Ignorar", 5}, {"Repetir", 4}, {"Abortar", 3}}, "error", 255},
      {3, {{"Cancelar", 2}, {"N\xE3o", 7}, {"Sim", 6}}, "question", 255},
      {4, {{"N\xE3o", 7}, {"Sim", 6}}, "question", 170},
      {5, {{"Cancelar", 2}, {"Repetir", 4}}, "alert", 170},
      {6, {{"Continuar", 11}, {"Tentar", 10}, {"Cancelar", 2}}, "alert", 255},
      {7, {{"OK", 8}}, "alert", 85},
      {9, {{"Cancelar", 2}}, "error", 85},
      {0x10F4, {{"N\xE3o", 7}, {"Sim", 6}}, "question", 170},
  };
  for (const Case& c : cases) {
    const MessageBoxButtonSet& set = MessageBoxButtonSetOf(c.value);
    // A fatal check, because the loop below indexes both lists by the expected count.
    ASSERT_EQ(set.Count(), static_cast<int>(c.buttons.size())) << c.value;
    for (size_t i = 0; i < c.buttons.size(); ++i) {
      EXPECT_EQ(set.buttons[i].text, c.buttons[i].first) << c.value;
      // The last argument is the result to keep when the id matches no button. No button here
      // returns -5, so getting -5 back would mean the lookup missed.
      EXPECT_EQ(MessageBoxButtonResult(c.value, kMessageBoxFirstButton + static_cast<int>(i), -5),
                c.buttons[i].second);
    }
    // A button the set does not have leaves the result alone.
    EXPECT_EQ(MessageBoxButtonResult(c.value, kMessageBoxFirstButton + static_cast<int>(c.buttons.size()), -5),
              -5);
    EXPECT_STREQ(set.defaultIcon, c.icon);
    EXPECT_EQ(set.area, c.area);
  }
  // Set 4 ends at 5014, so 5016 matches nothing and the 3 passed in comes back.
  EXPECT_EQ(MessageBoxButtonResult(4, 5016, 3), 3);
}

// The digit above the low byte is a zero-based index from 5013: 0x203 has 2 there and gives 5015.
// An index of 3 gives 0 and not 5016.
TEST(MessageBoxButtons, DefaultButtonFromTheValue) {
  EXPECT_EQ(MessageBoxDefaultButtonId(0x1), 5013);
  EXPECT_EQ(MessageBoxDefaultButtonId(0x101), 5014);
  EXPECT_EQ(MessageBoxDefaultButtonId(0x203), 5015);
  EXPECT_EQ(MessageBoxDefaultButtonId(0x300), 0);
}

// The fields are class, width, height, style and text, and whatever follows the fourth comma is
// kept as it stands, quotes and commas included. The class may be shortened and in either case, as
// "E" or "i", but "EDITOR" is longer than the name and gives None, with the body still made.
// "EDIT,1,2,abc" has three commas and gives no body.
TEST(MessageBoxBody, DescriptionsSelectClassesByPrefixAndNeedFourCommas) {
  struct Case {
    const char* text;
    bool made;
    BodyClass kind;
    int width, height, style;
    const char* body;
  } cases[] = {
      {"EDIT,-1,20,32,abc", true, BodyClass::Edit, -1, 20, 32, "abc"},
      {"E,10,20,0,x", true, BodyClass::Edit, 10, 20, 0, "x"},
      {"combobox,-2,120,0,one,\"two,true\",three", true, BodyClass::ComboBox, -2, 120, 0, "one,\"two,true\",three"},
      {"W,300,200,1048576,vyr:page.html", true, BodyClass::WebBrowser, 300, 200, 1048576, "vyr:page.html"},
      {"i,20,-1,0,alert", true, BodyClass::Image, 20, -1, 0, "alert"},
      {"TRACK,100,30,0,", true, BodyClass::TrackBar, 100, 30, 0, ""},
      {",300,200,0,http://x/", true, BodyClass::None, 300, 200, 0, "http://x/"},
      {"EDITOR,1,2,3,t", true, BodyClass::None, 1, 2, 3, "t"},
      {"EDIT,1,2,abc", false, BodyClass::None, 0, 0, 0, ""},
      {"", false, BodyClass::None, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    auto body = ParseBodyDescription(c.text);
    ASSERT_EQ(body.has_value(), c.made) << c.text;
    // An empty optional must not be dereferenced; the remaining columns of such a row are
    // placeholders.
    if (!body) continue;
    EXPECT_EQ(body->kind, c.kind) << c.text;
    // Negative sizes such as -1 and -2 come through unchanged; parsing does not resolve them.
    EXPECT_EQ(body->width, c.width);
    EXPECT_EQ(body->height, c.height);
    EXPECT_EQ(body->style, c.style);
    EXPECT_EQ(body->text, c.body);
  }
}

TEST(MessageBoxBody, ComboItemsCheckBoxAndDetailsFields) {
  ComboItems items = ParseComboItems("one,\"two,true\",three");
  EXPECT_EQ(items.items, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(items.selected, "two");
  // Empty items are dropped, the mark "true" matches in any case and with spaces around it, and
  // the last marked item wins. The space before the comma stays in the item, hence "b ".
  items = ParseComboItems("\"a,TRUE\",,\"b , true \",c");
  EXPECT_EQ(items.items, (std::vector<std::string>{"a", "b ", "c"}));
  EXPECT_EQ(items.selected, "b ");
  EXPECT_TRUE(ParseComboItems("").items.empty());

  bool checked = true;
  EXPECT_EQ(ParseCheckBoxField("\"N\xE3o mostrar\", true", &checked), "N\xE3o mostrar");
  EXPECT_TRUE(checked);
  // With no second field the flag is written as false, not left at the true of the call before.
  EXPECT_EQ(ParseCheckBoxField("Lembrar", &checked), "Lembrar");
  EXPECT_FALSE(checked);
  EXPECT_EQ(ParseCheckBoxField("\"a,b\",false", &checked), "a,b");
  EXPECT_FALSE(checked);

  std::string caption, text;
  ASSERT_TRUE(ParseDetailsField("Detalhes,\"line one, line two\"", &caption, &text));
  EXPECT_EQ(caption, "Detalhes");
  EXPECT_EQ(text, "line one, line two");
  // A comma inside quotes does not separate fields, so there is a caption but no text and the
  // parse fails.
  EXPECT_FALSE(ParseDetailsField("\"only, quoted\"", &caption, &text));
}

// The score is the length of the longest common subsequence divided by the length of the first
// text. "abcd" against "xaxbxcx" shares "abc", so 3 / 4 = 0.75; reversed, only one letter can be
// kept in order, so 1 / 4. Empty input on either side gives 0. Quarters are exact in a float, so
// plain equality works.
TEST(MessageBoxAlerts, SuppressionByCommonSubsequence) {
  EXPECT_EQ(SuppressedDialogSimilarity("", "anything"), 0.0f);
  EXPECT_EQ(SuppressedDialogSimilarity("abcd", ""), 0.0f);
  EXPECT_EQ(SuppressedDialogSimilarity("abcd", "abcd"), 1.0f);
  EXPECT_EQ(SuppressedDialogSimilarity("abcd", "xaxbxcx"), 0.75f);
  EXPECT_EQ(SuppressedDialogSimilarity("abcd", "dcba"), 0.25f);
  EXPECT_EQ(SuppressedDialogSimilarity("ABCD", "abcd"), 0.0f);  // bytes compared exactly
}

// A CR LF pair becomes one [br], not two. Brackets, angle brackets and backslashes get a backslash
// in front, so a link in the text is shown and not run, while bytes above 0x7F pass unchanged.
TEST(MessageBoxAlerts, PageMarkupIsEscapedAndLineBreaksBecomeMarkup) {
  EXPECT_EQ(AlertTextToMarkup("a\r\nb\nc"), "a[br]b[br]c");
  EXPECT_EQ(AlertTextToMarkup("[link url=js:run()]x[/link]"), "\\[link url=js:run()\\]x\\[/link\\]");
  EXPECT_EQ(AlertTextToMarkup("c:\\dir <b>"), "c:\\\\dir \\<b\\>");
  EXPECT_EQ(AlertTextToMarkup("Aten\xE7\xE3o"), "Aten\xE7\xE3o");
}

MessageBoxLayoutInput Buttons(std::vector<int> widths) {
  MessageBoxLayoutInput in;
  in.buttonWidths = std::move(widths);
  return in;
}

TEST(MessageBoxLayout, ButtonsFromTheRightFourPixelsApart) {
  MessageBoxLayoutInput in = Buttons({80, 80, 80});
  in.value = 2;
  in.text = {60, 14};
  MessageBoxLayout out = ComputeMessageBoxLayout(in);
  // The set's area of 255 beats both the text's 60 and the row's 3 * 80 + 2 * 4 = 248; the outer
  // width adds a margin of 4 on each side.
  EXPECT_EQ(out.contentWidth, 255);
  EXPECT_EQ(out.outer.cx, 263);
  // System frame: content height = spacing (icon wanted) 4 + text 14 + 30.
  EXPECT_EQ(out.contentHeight, 48);
  // The row is the last 34 pixels of the content (bottom 52), 4 pixels in from its right.
  const RECT expected[3] = {{175, 18, 255, 48}, {91, 18, 171, 48}, {7, 18, 87, 48}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.buttons[i].left, expected[i].left) << i;
    EXPECT_EQ(out.buttons[i].top, expected[i].top) << i;
    EXPECT_EQ(out.buttons[i].right, expected[i].right) << i;
    EXPECT_EQ(out.buttons[i].bottom, expected[i].bottom) << i;
  }
}

// The width is capped at the screen less a fifth of it, in whole numbers: 1024 - 204 = 820.
// Buttons may exceed the cap: on 640 pixels it is 512, but three of 200 with two gaps need 608.
// The text keeps its own width unless a least width widens it.
TEST(MessageBoxLayout, WidthLimits) {
  struct Case {
    uint32_t value;
    std::vector<int> buttons;
    int textWidth;
    std::optional<int> least;
    int screen;
    int content, text;
  } cases[] = {
      {0, {80}, 20, std::nullopt, 1024, 100, 20},   // one short word: the 100 floor
      {1, {80, 80}, 20, std::nullopt, 1024, 170, 20},  // the set's area
      {0, {80}, 100, 2000, 1024, 820, 820},         // "%vyrmbwidth%" 2000 on 1024 px
      {3, {200, 200, 200}, 10, std::nullopt, 640, 608, 10},  // button sum beyond the limit
      {0, {80}, 100, INT32_MAX, 1024, 820, 820},    // a macro far out of range: the same limit
  };
  for (const Case& c : cases) {
    MessageBoxLayoutInput in = Buttons(c.buttons);
    in.value = c.value;
    in.text = {c.textWidth, 14};
    in.leastTextWidth = c.least;
    in.screenWidth = c.screen;
    MessageBoxLayout out = ComputeMessageBoxLayout(in);
    EXPECT_EQ(out.contentWidth, c.content) << c.textWidth;
    EXPECT_EQ(out.text.right - out.text.left, c.text) << c.textWidth;
  }
}

// Body sizes come from scripts: any size, however large, gives a box a screen can show.
TEST(MessageBoxLayout, ScriptSizesFarOutOfRangeStayOnTheScreen) {
  MessageBoxLayoutInput in = Buttons({80});
  in.text = {100, 14};
  in.hasBody = true;
  in.body = {INT32_MAX, INT32_MAX};
  in.leastTextHeight = INT32_MAX;
  const MessageBoxLayout out = ComputeMessageBoxLayout(in);
  EXPECT_EQ(out.contentWidth, 1024 - 1024 / 5);
  EXPECT_GT(out.contentHeight, 0);
  // A sum that wrapped round would turn negative or small, so these comparisons catch overflow in
  // the heights.
  EXPECT_GT(out.outer.cy, out.contentHeight);
  EXPECT_LE(out.body.right, out.outer.cx);
  // Taking anything from INT32_MIN would overflow; the result stays at that limit.
  EXPECT_EQ(MessageBoxWrapWidth(0, true, INT32_MIN, 10), INT32_MIN);
}

TEST(MessageBoxLayout, IconRowsAndBody) {
  MessageBoxLayoutInput in = Buttons({80});
  in.systemFrame = false;
  in.iconLoaded = true;
  in.icon = {32, 40};
  in.text = {150, 16};
  in.details = {70, 20};
  in.checkBox = {90, 14};
  in.hasBody = true;
  in.bodyIsComboBox = true;
  in.body = {-1, 24};
  MessageBoxLayout out = ComputeMessageBoxLayout(in);
  // Width: icon part 36 + text 150.
  EXPECT_EQ(out.contentWidth, 186);
  // Height: 14 + 20 + spacing (4 details, 4 check, 4 body, 4 icon) + 24 + 16.
  EXPECT_EQ(out.contentHeight, 90);
  EXPECT_EQ(out.icon.left, 4);
  EXPECT_EQ(out.icon.bottom, 44);
  EXPECT_EQ(out.text.left, 40);
  EXPECT_EQ(out.body.left, 40);
  // The body starts under the text, not under the icon: 4 + 16 + 4 = 24, while the icon beside it
  // reaches down to 44.
  EXPECT_EQ(out.body.top, 24);
  EXPECT_EQ(out.body.right - out.body.left, 154);  // text width + right margin for a combo box
  // Rows from the bottom: 94 - (20 + 14 + 8) = 52.
  EXPECT_EQ(out.details.top, 52);
  EXPECT_EQ(out.checkBox.top, 76);
  // A skin places the buttons in its frame: the whole box (194 x 98) less the frame layer's
  // footer insets, none here.
  EXPECT_EQ(out.outer.cx, 194);
  EXPECT_EQ(out.outer.cy, 98);
  EXPECT_EQ(out.buttons[0].right, 194);
  EXPECT_EQ(out.buttons[0].top, 0);
  // Insets 12 at the sides and the bottom, the top 42 up from the bottom edge: the row runs
  // from y 56, 30 high, its right end at 182.
  in.footer = {12, -42, 12, 12};
  // Only the footer differs from the first call. Its negative top counts up from the bottom edge,
  // 98 - 42 = 56, whereas the zero top before put the row at 0.
  out = ComputeMessageBoxLayout(in);
  EXPECT_EQ(out.buttons[0].left, 182 - 80);
  EXPECT_EQ(out.buttons[0].right, 182);
  EXPECT_EQ(out.buttons[0].top, 56);
  EXPECT_EQ(out.buttons[0].bottom, 86);
}

// A box the system frames shows its check box and footer between its text and its buttons,
// none over another, with or without an icon beside a text shorter than it.
TEST(MessageBoxLayout, RowsOfASystemFramedBoxStandAboveItsButtons) {
  for (const bool withIcon : {false, true}) {
    SCOPED_TRACE(withIcon ? "with an icon" : "without an icon");
    MessageBoxLayoutInput in = Buttons({80, 80});
    in.value = 4;
    in.text = {140, 16};
    in.checkBox = {120, 16};
    in.link = {150, 16};
    in.iconLoaded = withIcon;
    // The size is set in both passes, so iconLoaded is the only difference. The icon is 32 high
    // against a text of 16, so the next row has to clear the icon and not just the text.
    in.icon = {32, 32};
    const MessageBoxLayout out = ComputeMessageBoxLayout(in);
    // Touching rows count as apart, since a RECT's bottom edge lies outside it.
    const auto apart = [](const RECT& upper, const RECT& lower) { return upper.bottom <= lower.top; };
    EXPECT_TRUE(apart(out.text, out.checkBox));
    if (withIcon) EXPECT_TRUE(apart(out.icon, out.checkBox));
    EXPECT_TRUE(apart(out.checkBox, out.link));
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(apart(out.link, out.buttons[i])) << "button " << i;
      EXPECT_LE(out.buttons[i].bottom, out.outer.cy);
    }
  }
}

// The 500 and 32 count only when the flag is true: with it false they are ignored and the result
// is 400 with 0x10000 in the value, or 0 without it.
TEST(MessageBoxLayout, WrapWidths) {
  EXPECT_EQ(MessageBoxWrapWidth(0x10000, false, 0, 0), 400);
  EXPECT_EQ(MessageBoxWrapWidth(0, false, 500, 32), 0);
  EXPECT_EQ(MessageBoxWrapWidth(0x10000, true, 500, 32), 418);
}

}  // namespace
}  // namespace vyr::ui
