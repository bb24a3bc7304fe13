// The presentational attributes of pages written for the page mode (bgcolor, align, hspace,
// cellpadding, <font size>, <hr size>, <nobr>...): the boxes and pixels they make, worked out by
// hand in a view 400 pixels wide; a page's sheet and style attribute over them; and the hints
// an element keeps when its styles are worked out again.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/html/layout/page_layout.h"
#include "platform/html/layout/presentational_hints.h"
#include "tests/platform/html/layout/marked_page.h"

namespace platform::html::layout {
void PrintTo(const Rect& r, std::ostream* os);
}  // namespace platform::html::layout

namespace {

using platform::html::layout::ElementBox;
using platform::html::layout::PageLayout;
using platform::html::layout::Rect;

constexpr int kWidth = 400;
constexpr int kHeight = 300;

Rect Border(PageLayout& page, uint32_t id) {
  ElementBox box;
  EXPECT_TRUE(page.Box(id, &box)) << "no box for " << id;
  return box.border;
}

uint32_t PixelAt(PageLayout& page, int x, int y) {
  std::vector<uint32_t> pixels(kWidth * kHeight);
  page.Render(pixels.data(), kWidth, kHeight, kWidth * 4, 0, 0);
  return pixels[static_cast<size_t>(y) * kWidth + x] & 0xffffff;
}

struct BoxCase {
  const char* name;
  std::string page;  // a whole page when it starts with "<html", else a body with no margin
  uint32_t id;
  Rect border;
};

PageLayout* LoadCase(PageLayout* page, const std::string& text, const std::string& head = "") {
  page->SetViewSize(kWidth, kHeight);
  page->Load(text.rfind("<html", 0) == 0 ? vyr::testing::MarkedIds(text) : vyr::testing::MarkedPage(text, head),
             "file:///page.html");
  return page;
}

// A block of 10 pixels, to give cells and lines a size that no font changes.
#define BLOCK "<div style=\"width:10px;height:10px\"></div>"
#define PICTURE(attributes) "<img " attributes " style=\"width:20px;height:10px\">"

TEST(PresentationalHints, AttributesMakeTheBoxesOfTheMode) {
  const BoxCase cases[] = {
      // The body's margins: the left and top given, the right the default 8.
      {"body leftmargin and topmargin", "<html><body leftmargin=\"0\" topmargin=\"0\"><div @1 style=\"height:10px\"></div></body></html>", 1,
       {0, 0, 392, 10}},
      {"body margins in pixels however written", "<html><body leftmargin=\"20px\" topmargin=\" 5\"><div @1 style=\"height:10px\"></div></body></html>", 1,
       {20, 5, 372, 10}},
      // A picture floated left, hspace on both sides and vspace above: the text after it
      // starts past its right space.
      {"picture align=left with its spaces", PICTURE("@1 align=\"left\" hspace=\"10\" vspace=\"5\" border=\"2\"") "<span @2>x</span>", 1,
       {10, 5, 24, 14}},
      {"text beside a floated picture", PICTURE("align=\"left\" hspace=\"10\" vspace=\"5\" border=\"2\"") "<span @2>x</span>", 2,
       {44, 0, -1, -1}},
      // Floated without spaces of its own, a picture keeps 3 pixels from the text.
      {"text beside a picture floated without hspace", PICTURE("align=\"LEFT\"") "<span @2>x</span>", 2, {23, 0, -1, -1}},
      {"picture align=right", PICTURE("@1 align=\"right\" hspace=\"4\"") "x", 1, {376, 0, 20, 10}},
      // In its line: the top of a line 30 tall (a block inline 30 tall sets it) or its bottom.
      {"picture align=top", "<span style=\"display:inline-block;width:5px;height:30px\"></span>" PICTURE("@1 align=\"top\""), 1,
       {5, 0, 20, 10}},
      {"picture align=absbottom", "<div style=\"line-height:30px;font-size:16px\">" PICTURE("@1 align=\"absbottom\"") "</div>", 1,
       {0, 20, 20, 10}},
      // A line break below the floats of its side, and not below those of the other.
      {"br clear=all", PICTURE("align=\"left\"") "<img align=\"right\" style=\"width:20px;height:30px\"><br clear=\"all\"><div @1 style=\"height:5px\"></div>", 1,
       {0, 30, 400, 5}},
      {"br clear=left", PICTURE("align=\"left\"") "<img align=\"right\" style=\"width:20px;height:30px\"><br clear=\"left\"><div @1 style=\"height:5px\"></div>", 1,
       {0, 10, 400, 5}},
      // Cells: the height of an empty cell (its 1 pixel paddings round it); a row's.
      {"empty cell height=40", "<table><tr><td @1 height=\"40\"></td><td height=\"20\"></td></tr></table>", 1, {2, 2, 2, 42}},
      {"row height=30", "<table style=\"border-spacing:0\"><tr height=\"30\"><td @1></td></tr></table>", 1, {0, 0, 2, 30}},
      {"table height=50", "<table @1 height=\"50\" cellspacing=\"0\"><tr><td></td></tr></table>", 1, {0, 0, 2, 50}},
      // The cells take the table's padding, over the master sheet's 1 pixel.
      {"cellpadding=5", "<table cellpadding=\"5\" cellspacing=\"0\"><tr><td>" BLOCK "</td><td @1>" BLOCK "</td></tr></table>", 1,
       {20, 0, 20, 20}},
      {"cellpadding=0", "<table cellpadding=\"0\" cellspacing=\"0\"><tr><td>" BLOCK "</td><td @1>" BLOCK "</td></tr></table>", 1,
       {10, 0, 10, 10}},
      {"cellpadding in a nested table's cell is its own table's",
       "<table cellpadding=\"9\" cellspacing=\"0\"><tr><td><table cellpadding=\"0\" cellspacing=\"0\"><tr><td @1>" BLOCK
       "</td></tr></table></td></tr></table>",
       1, {9, 9, 10, 10}},
      {"cellspacing=6", "<table cellspacing=\"6\" cellpadding=\"0\"><tr><td>" BLOCK "</td><td @1>" BLOCK "</td></tr></table>", 1,
       {22, 6, 10, 10}},
      {"table border=3", "<table @1 border=\"3\" cellspacing=\"0\" cellpadding=\"0\"><tr><td>" BLOCK "</td></tr></table>", 1,
       {0, 0, 18, 18}},
      {"table align=center", "<table @1 align=\"center\" width=\"100\"><tr><td></td></tr></table>", 1, {150, 0, 100, 6}},
      {"table align=right", "<table @1 align=\"right\" width=\"100\"><tr><td></td></tr></table>", 1, {300, 0, 100, 6}},
      {"table width=50%", "<table @1 width=\"50%\"><tr><td></td></tr></table>", 1, {0, 0, 200, 6}},
      // Rules: 0.5em (8 pixels) above; size the whole thickness; width of the content box,
      // in the line's middle unless aligned.
      {"hr size=5 noshade", "<hr @1 size=\"5\" noshade>", 1, {0, 8, 400, 5}},
      {"hr size=5", "<hr @1 size=\"5\">", 1, {0, 8, 400, 5}},
      {"hr size=1", "<hr @1 size=\"1\">", 1, {0, 8, 400, 1}},
      {"hr width=50% align=left", "<hr @1 width=\"50%\" align=\"left\">", 1, {0, 8, 202, 2}},
      {"hr width=100", "<hr @1 width=\"100\">", 1, {149, 8, 102, 2}},
      {"hr width=100 align=right", "<hr @1 width=\"100\" align=\"right\">", 1, {298, 8, 102, 2}},
      // Text that does not wrap: on one line, however narrow its block.
      {"nobr", "<div @1 style=\"width:30px;font:16px sans-serif;line-height:20px\"><nobr>aaa bbb ccc ddd</nobr></div>", 1,
       {0, 0, 30, 20}},
      {"a nowrap inline", "<div @1 style=\"width:30px;font:16px sans-serif;line-height:20px\">"
       "<span style=\"white-space:nowrap\">aaa bbb ccc</span></div>", 1, {0, 0, 30, 20}},
      {"nowrap cell", "<table width=\"30\" cellspacing=\"0\" cellpadding=\"0\"><tr><td @1 nowrap style=\"font:16px sans-serif;line-height:20px\">"
       "aaa bbb ccc</td></tr></table>", 1, {0, 0, -1, 20}},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageLayout page;
    LoadCase(&page, c.page);
    Rect got = Border(page, c.id);
    // -1: a figure that depends on the font, not read.
    if (c.border.width < 0) got.width = -1;
    if (c.border.height < 0) got.height = -1;
    EXPECT_EQ(got, c.border);
  }
  // Justified: three blocks 25 wide fit on a line 100 wide with the spaces between them, a
  // fourth does not; the room the first line leaves goes to its two spaces, so that its last
  // block ends at the right edge, whether the blocks lie in the line or in an inline. The last
  // line keeps its block at the left.
#define WORD(id) "<span " id " style=\"display:inline-block;width:25px;height:5px\"></span>"
  for (const char* words : {WORD("@1") " " WORD("@2") " " WORD("@3") " " WORD("@4"),
                            WORD("@1") " <b>" WORD("@2") "</b> <i><b>" WORD("@3") "</b></i> " WORD("@4")}) {
    SCOPED_TRACE(words);
    for (const auto& [open, close] : {std::pair{"<div align=\"justify\" style=\"width:100px;font:16px sans-serif\">", "</div>"},
                                      std::pair{"<p style=\"margin:0;text-align:justify;width:100px;font:16px sans-serif\">", "</p>"}}) {
      PageLayout justified;
      LoadCase(&justified, std::string(open) + words + close);
      EXPECT_EQ(Border(justified, 1).x, 0);
      EXPECT_EQ(Border(justified, 3).Right(), 100);
      EXPECT_EQ(Border(justified, 3).y, Border(justified, 1).y);
      EXPECT_GT(Border(justified, 2).x, 25);
      EXPECT_EQ(Border(justified, 4).x, 0);
      EXPECT_GT(Border(justified, 4).y, Border(justified, 1).y);
    }
  }
#undef WORD
  // A line still breaks before the run: a nobr that has no room after a word starts the next.
  PageLayout page;
  LoadCase(&page, "<div style=\"width:60px;font:16px sans-serif;line-height:20px\">mmmmm <nobr @1>a b</nobr></div>");
  const Rect run = Border(page, 1);
  EXPECT_EQ(run.x, 0);
  EXPECT_GE(run.y, 20);
}

struct StyleCase {
  const char* name;
  std::string page;
  uint32_t id;
  const char* property;
  const char* value;  // null: the property has no value of the attribute's
};

TEST(PresentationalHints, FontsTextAndAlignment) {
  const StyleCase cases[] = {
      // Sizes 1 to 7 as the mode sets them at its 16 pixels, and relative to the base font.
      {"font size=1", "<font @1 size=\"1\">x</font>", 1, "font-size", "10px"},
      {"font size=2", "<font @1 size=\"2\">x</font>", 1, "font-size", "13px"},
      {"font size=4", "<font @1 size=\"4\">x</font>", 1, "font-size", "18px"},
      {"font size=6", "<font @1 size=\"6\">x</font>", 1, "font-size", "32px"},
      {"font size=7", "<font @1 size=\"7\">x</font>", 1, "font-size", "48px"},
      {"font size=9 is 7", "<font @1 size=\"9\">x</font>", 1, "font-size", "48px"},
      {"font size=+1", "<font @1 size=\"+1\">x</font>", 1, "font-size", "18px"},
      {"font size=-2", "<font @1 size=\"-2\">x</font>", 1, "font-size", "10px"},
      {"font size=+1 over basefont 5", "<basefont size=\"5\"><p><font @1 size=\"+1\">x</font></p>", 1, "font-size", "32px"},
      {"font size=x", "<div style=\"font-size:20px\"><font @1 size=\"x\">x</font></div>", 1, "font-size", "20px"},
      {"font face", "<font @1 face=\"Courier New\">x</font>", 1, "font-family", "Courier New"},
      {"font color by name", "<font @1 color=\"green\">x</font>", 1, "color", "#008000"},
      {"font color without its #", "<font @1 color=\"ff8000\">x</font>", 1, "color", "#ff8000"},
      // The lenient colours of the mode: any text is read as hex digits in three parts.
      {"colour chucknorris", "<font @1 color=\"chucknorris\">x</font>", 1, "color", "#c00000"},
      {"colour #fff", "<font @1 color=\"#fff\">x</font>", 1, "color", "#ffffff"},
      {"colour of ten digits", "<font @1 color=\"#1234567890\">x</font>", 1, "color", "#125690"},
      {"body text", "<html><body text=\"#303030\"><div @1>x</div></body></html>", 1, "color", "#303030"},
      {"body link", "<html><body link=\"#008000\"><a @1 href=\"x\">x</a></body></html>", 1, "color", "#008000"},
      {"a link without a body link colour", "<a @1 href=\"x\">x</a>", 1, "color", "#0000ee"},
      {"div align=justify", "<div @1 align=\"justify\">x</div>", 1, "text-align", "justify"},
      {"h1 align=center", "<h1 @1 align=\"center\">x</h1>", 1, "text-align", "center"},
      {"p align=RIGHT", "<p @1 align=\"RIGHT\">x</p>", 1, "text-align", "right"},
      {"th align=left over the master sheet", "<table><tr><th @1 align=\"left\">x</th></tr></table>", 1, "text-align", "left"},
      {"cell of a row align=right", "<table><tr align=\"right\"><td @1>x</td></tr></table>", 1, "text-align", "right"},
      {"cell of a row valign=top", "<table><tr valign=\"top\"><td @1>x</td></tr></table>", 1, "vertical-align", "top"},
      {"cell of a body valign=bottom", "<table><tbody valign=\"bottom\"><tr><td @1>x</td></tr></tbody></table>", 1,
       "vertical-align", "bottom"},
      {"caption align=left", "<table><caption @1 align=\"left\">c</caption><tr><td>x</td></tr></table>", 1, "text-align", "left"},
      // List markers: the letters and numerals by their case, the shapes in any case; an
      // item's own over its list's.
      {"ol type=a", "<ol @1 type=\"a\"><li>x</li></ol>", 1, "list-style-type", "lower-alpha"},
      {"ol type=A", "<ol @1 type=\"A\"><li>x</li></ol>", 1, "list-style-type", "upper-alpha"},
      {"ol type=I", "<ol @1 type=\"I\"><li>x</li></ol>", 1, "list-style-type", "upper-roman"},
      {"ul type=SQUARE", "<ul @1 type=\"SQUARE\"><li>x</li></ul>", 1, "list-style-type", "square"},
      {"li type=i in an ol type=A", "<ol type=\"A\"><li @1 type=\"i\">x</li></ol>", 1, "list-style-type", "lower-roman"},
      {"li in a ul type=circle", "<ul type=\"circle\"><li @1>x</li></ul>", 1, "list-style-type", "circle"},
      {"img align=middle", "<img @1 align=\"absmiddle\">", 1, "vertical-align", "middle"},
      {"img align=texttop", "<img @1 align=\"texttop\">", 1, "vertical-align", "text-top"},
      {"img align=nonsense", "<img @1 align=\"sideways\">", 1, "vertical-align", nullptr},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageLayout page;
    LoadCase(&page, c.page);
    std::string value;
    const bool has = page.ComputedStyle(c.id, c.property, &value);
    if (c.value == nullptr) {
      EXPECT_TRUE(!has || value == "baseline") << value;
    } else {
      EXPECT_EQ(value, c.value);
    }
  }
}

struct PixelCase {
  const char* name;
  std::string page;
  int x, y;
  uint32_t colour;
};

TEST(PresentationalHints, ColoursArePainted) {
  const PixelCase cases[] = {
      // The body's colour is the whole view's, below its content too.
      {"body bgcolor", "<html><body bgcolor=\"#ffffe0\"><div>x</div></body></html>", 390, 290, 0xffffe0},
      {"body bgcolor without its #", "<html><body bgcolor=\"ffffe0\"><div>x</div></body></html>", 390, 290, 0xffffe0},
      {"body bgcolor transparent", "<html><body bgcolor=\"transparent\"><div>x</div></body></html>", 390, 290, 0xffffff},
      {"cell of a row bgcolor", "<table cellspacing=\"0\"><tr bgcolor=\"red\"><td>" BLOCK "</td></tr></table>", 5, 5, 0xff0000},
      {"cell's own bgcolor over its row's",
       "<table cellspacing=\"0\"><tr bgcolor=\"red\"><td bgcolor=\"#0000ff\">" BLOCK "</td></tr></table>", 5, 5, 0x0000ff},
      {"table bgcolor between its cells", "<table bgcolor=\"lime\" cellspacing=\"4\"><tr><td>" BLOCK "</td></tr></table>", 1, 1,
       0x00ff00},
      {"table bordercolor", "<table border=\"2\" bordercolor=\"#ff0000\"><tr><td>" BLOCK "</td></tr></table>", 0, 5, 0xff0000},
      {"cell border in the table's bordercolor",
       "<table border=\"1\" cellspacing=\"0\" bordercolor=\"#ff0000\"><tr><td>" BLOCK "</td></tr></table>", 1, 5, 0xff0000},
      {"hr color", "<hr size=\"6\" color=\"#ff0000\" style=\"margin:0\">", 200, 3, 0xff0000},
      {"hr noshade", "<hr size=\"6\" noshade style=\"margin:0\">", 200, 3, 0x808080},
      // A picture in a link framed in the link's colour, 2 pixels; border=0 takes it away.
      {"picture in a link", "<a href=\"x\">" PICTURE("") "</a>", 1, 5, 0x0000ee},
      {"picture in a link, border=0", "<a href=\"x\">" PICTURE("border=\"0\"") "</a>", 1, 5, 0xffffff},
      {"picture border=3", "<img border=\"3\" style=\"width:20px;height:10px;color:#00ff00\">", 2, 5, 0x00ff00},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageLayout page;
    LoadCase(&page, c.page);
    EXPECT_EQ(PixelAt(page, c.x, c.y), c.colour);
  }
}

// A page's sheet and an element's style attribute override what its attributes make; the
// attributes override the master sheet (a th's centring, a cell's 1 pixel padding).
TEST(PresentationalHints, TheSheetsOfThePageOverrideThem) {
  const StyleCase cases[] = {
      {"a sheet over bgcolor", "<table><tr><td @1 bgcolor=\"red\">x</td></tr></table>", 1, "background-color", "blue"},
      {"a style attribute over bgcolor", "<table><tr><td @1 bgcolor=\"red\" style=\"background-color:green\">x</td></tr></table>", 1,
       "background-color", "green"},
      {"a sheet over the body's margins", "<html><body @1 leftmargin=\"0\"><p>x</p></body></html>", 1, "margin-left", "4px"},
      {"a sheet over a picture's hspace", "<img @1 hspace=\"10\">", 1, "margin-left", "4px"},
      {"a sheet over align=left", "<img @1 align=\"left\">", 1, "float", "none"},
      {"a sheet over font size", "<font @1 size=\"7\">x</font>", 1, "font-size", "11px"},
      {"a sheet over cellpadding", "<table cellpadding=\"8\"><tr><td @1>x</td></tr></table>", 1, "padding-left", "4px"},
      {"a sheet over a list's type", "<ul @1 type=\"square\"><li>x</li></ul>", 1, "list-style-type", "none"},
      {"a sheet over the body's link colour", "<html><body link=\"#008000\"><a @1 href=\"x\">x</a></body></html>", 1, "color",
       "#000080"},
  };
  const std::string sheet =
      "<style>td{background-color:blue;padding-left:4px} body{margin-left:4px} img{margin-left:4px;float:none}"
      " font{font-size:11px} a{color:#000080} ul{list-style-type:none}</style>";
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageLayout page;
    page.SetViewSize(kWidth, kHeight);
    std::string text = c.page;
    if (text.rfind("<html>", 0) == 0) {
      text.insert(6, "<head>" + sheet + "</head>");
      page.Load(vyr::testing::MarkedIds(text), "file:///page.html");
    } else {
      page.Load(vyr::testing::MarkedPage(text, sheet), "file:///page.html");
    }
    std::string value;
    EXPECT_TRUE(page.ComputedStyle(c.id, c.property, &value));
    EXPECT_EQ(value, c.value);
  }
}

// The pointer coming over a cell works its styles out again: what its attributes and its row's
// make stays, under its :hover rule.
TEST(PresentationalHints, HintsStayWhenStylesAreWorkedOutAgain) {
  PageLayout page;
  LoadCase(&page,
           "<table cellspacing=\"0\" cellpadding=\"0\"><tr height=\"30\"><td @1 bgcolor=\"#ff0000\" width=\"50\" align=\"right\">"
           "x</td><td @2 bgcolor=\"#ff0000\">y</td></tr></table>",
           "<style>td:hover{color:#00ff00} #b:hover{background-color:blue}</style>");
  const Rect before = Border(page, 1);
  EXPECT_EQ(before, (Rect{0, 0, 50, 30}));
  ASSERT_TRUE(page.SetPointer(5, 5, 5, 5, false));
  EXPECT_EQ(Border(page, 1), before);
  std::string value;
  EXPECT_TRUE(page.ComputedStyle(1, "color", &value));
  EXPECT_EQ(value, "#00ff00");
  EXPECT_TRUE(page.ComputedStyle(1, "text-align", &value));
  EXPECT_EQ(value, "right");
  EXPECT_EQ(PixelAt(page, 2, 2), 0xff0000u);
}

// The colours of attributes as the mode reads them, against the figures browsers give.
TEST(PresentationalHints, LegacyColours) {
  using platform::html::layout::LegacyColour;
  const std::pair<const char*, const char*> cases[] = {
      {"#ffffe0", "#ffffe0"}, {"ffffe0", "#ffffe0"}, {" Red ", "#ff0000"}, {"#f0a", "#ff00aa"},
      {"chucknorris", "#c00000"}, {"ninjaturtle", "#00a000"}, {"crap", "#c0a000"}, {"#1", "#010000"},
      {"#12345", "#123450"}, {"00ff00ff", "#00f0ff"}, {"rgb(1,2,3)", "#001030"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(LegacyColour(text).value_or("none"), want) << text;
  EXPECT_FALSE(LegacyColour("").has_value());
  EXPECT_FALSE(LegacyColour("   ").has_value());
  EXPECT_FALSE(LegacyColour("transparent").has_value());
}

}  // namespace
