// Page layout: element boxes from known HTML/CSS fixtures, hit tests, and the exact pixels of
// painted boxes, images and scrolled views.
#include "platform/html/layout/page_layout.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/html/layout/css_values.h"
#include "platform/html/layout/page_container.h"
#include "tests/platform/html/layout/marked_page.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYR_SEES_ALLOCATIONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VYR_SEES_ALLOCATIONS)
#define VYR_SEES_ALLOCATIONS 1
#endif
#ifdef VYR_SEES_ALLOCATIONS
#include <sanitizer/allocator_interface.h>
#endif

// The font and drawing libraries keep process-wide caches that live until exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libgumbo.so\n";
}

namespace platform::html::layout {
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << "," << r.y << " " << r.width << "x" << r.height << "}";
}
}  // namespace platform::html::layout

namespace {

using platform::html::layout::ElementBox;
using platform::html::layout::PageContainer;
using platform::html::layout::PageLayout;
using platform::html::layout::Rect;

std::string Page(const std::string& body, const std::string& head = "") { return vyr::testing::MarkedPage(body, head); }

// The page drawn unscrolled into a bitmap of its view's size.
std::vector<uint32_t> Rendered(PageLayout& page, int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
  page.Render(pixels.data(), width, height, width * 4, 0, 0);
  return pixels;
}

Rect BorderOf(PageLayout& page, uint32_t id) {
  ElementBox box;
  EXPECT_TRUE(page.Box(id, &box)) << "no box for " << id;
  return box.border;
}

struct GeometryCase {
  const char* name;
  std::string body;
  uint32_t id;
  Rect border;
};

TEST(PageLayoutGeometry, BoxesMatchTheCssBoxModel) {
  const GeometryCase cases[] = {
      {"block with margin, border and padding",
       "<div style=\"height:1px\"></div>"
       "<div @1 style=\"margin:10px;padding:5px;border:2px solid black;width:100px;height:50px\"></div>",
       1, {10, 11, 114, 64}},
      {"blocks stack", "<div style=\"height:30px\"></div><div @2 style=\"height:5px\"></div>", 2, {0, 30, 400, 5}},
      {"percentage width of the view", "<div @3 style=\"width:50%;height:1px\"></div>", 3, {0, 0, 200, 1}},
      {"auto margins centre a block", "<div @4 style=\"width:100px;height:1px;margin:0 auto\"></div>", 4, {150, 0, 100, 1}},
      {"adjacent vertical margins collapse",
       "<div style=\"height:10px;margin-bottom:20px\"></div><div @5 style=\"height:10px;margin-top:15px\"></div>",
       5, {0, 30, 400, 10}},
      {"absolute inside a relative box",
       "<div style=\"position:relative;margin:5px;width:200px;height:200px\">"
       "<div @6 style=\"position:absolute;left:20px;top:30px;width:40px;height:10px\"></div></div>",
       6, {25, 35, 40, 10}},
      {"absolute from the right and bottom",
       "<div style=\"position:relative;width:200px;height:100px\">"
       "<div @7 style=\"position:absolute;right:10px;bottom:5px;width:40px;height:10px\"></div></div>",
       7, {150, 85, 40, 10}},
      {"floats line up", "<div style=\"float:left;width:30px;height:10px\"></div><div @8 style=\"float:left;width:20px;height:10px\"></div>",
       8, {30, 0, 20, 10}},
      {"inline blocks side by side",
       "<div><span style=\"display:inline-block;width:40px;height:10px;vertical-align:top\"></span>"
       "<span @9 style=\"display:inline-block;width:25px;height:10px;vertical-align:top\"></span></div>",
       9, {40, 0, 25, 10}},
      {"table cells in a row",
       "<table style=\"border-spacing:0\"><tr><td style=\"padding:0;width:50px;height:20px\"></td>"
       "<td @10 style=\"padding:0;width:30px;height:20px\"></td></tr></table>",
       10, {50, 0, 30, 20}},
      {"table spacing and cell padding",
       "<table style=\"border-spacing:4px\"><tr><td style=\"padding:2px\"><div style=\"width:10px;height:10px\"></div></td></tr>"
       "<tr><td @11 style=\"padding:2px\"><div style=\"width:10px;height:10px\"></div></td></tr></table>",
       11, {4, 22, 14, 14}},
      {"table rows", "<table @12 style=\"border-spacing:0\"><tr><td style=\"padding:0;height:7px;width:3px\"></td></tr>"
       "<tr><td style=\"padding:0;height:9px\"></td></tr></table>",
       12, {0, 0, 3, 16}},
      // A first child's top margin comes out through parents without a border or padding, and
      // counts once: here the largest of those that adjoin (10 of 0, 0, 10; then 20 of 20, 0, 10).
      {"a first block's margin with the body's none",
       "<div @16 style=\"margin:10px;padding:5px;border:2px solid black;width:100px;height:50px\"></div>", 16,
       {10, 10, 114, 64}},
      {"a first child's margin through its parents",
       "<div><div><div @13 style=\"margin-top:10px;height:5px\"></div></div></div>", 13, {0, 10, 400, 5}},
      {"a sibling's bottom margin and a nested first child's top margin",
       "<div style=\"height:1px;margin-bottom:20px\"></div><div><div><div @14 style=\"margin-top:10px;height:5px\">"
       "</div></div></div>",
       14, {0, 21, 400, 5}},
      // A last child's bottom margin comes out only through a box of auto height: the block
      // after a 200px box stands at 200 whatever margin the box's last child has; after a box of
      // auto height 5px tall, 10px lower.
      {"a last child's margin stays in a box of a height of its own",
       "<div style=\"height:200px\"><p style=\"margin:0 0 10px;height:5px\"></p></div><div @17 style=\"height:1px\"></div>",
       17, {0, 200, 400, 1}},
      {"a last child's margin through a box of auto height",
       "<div><p style=\"margin:0 0 10px;height:5px\"></p></div><div @18 style=\"height:1px\"></div>", 18,
       {0, 15, 400, 1}},
      // A sticky box is laid out in the flow as a relative one whose offsets move nothing:
      // it takes its room (the next block stands below it), stands where the flow puts it
      // whatever its offsets, and holds the boxes placed inside it.
      {"a sticky box takes its room in the flow",
       "<div style=\"position:sticky;top:0;height:30px\"></div><div @19 style=\"height:10px\"></div>", 19,
       {0, 30, 400, 10}},
      {"a sticky box's offsets move it nowhere in the flow",
       "<div style=\"height:40px\"></div><div @20 style=\"position:-webkit-sticky;top:5px;left:7px;height:10px\"></div>",
       20, {0, 40, 400, 10}},
      {"a sticky box holds the boxes placed inside it",
       "<div style=\"height:30px\"></div><div style=\"position:sticky;top:0;height:20px\">"
       "<div @21 style=\"position:absolute;left:5px;top:6px;width:10px;height:10px\"></div></div>",
       21, {5, 36, 10, 10}},
      // With no placed box round it, an absolute box is placed in the page's first box, which
      // is the view's size, not in its parent 20px tall.
      {"absolute percentages of the view",
       "<div style=\"height:20px\"><div @15 style=\"position:absolute;left:0;top:0;width:50%;height:100%\">"
       "</div></div>",
       15, {0, 0, 200, 300}},
      // An absolute box's percentages are of the padding box of the block it is placed
      // against (here 220 by 120, its border 5 in), not of the element it lies in: a row
      // highlight as wide as its tree whatever its list's indent.
      {"an absolute width of the placed block, not of the parent",
       "<div style=\"position:relative;width:200px;padding:10px\"><div style=\"margin-left:40px\">"
       "<div @22 style=\"position:absolute;left:0;top:0;width:100%;height:5px\"></div></div></div>",
       22, {0, 0, 220, 5}},
      {"absolute percentage offsets and height",
       "<div style=\"position:relative;width:200px;height:100px;padding:10px;border:5px solid\">"
       "<div style=\"margin-left:40px;height:10px\"><div @23 style=\"position:absolute;left:50%;top:50%;"
       "width:10px;height:50%\"></div></div></div>",
       23, {115, 65, 10, 60}},
      {"absolute percentages from the right and bottom",
       "<div style=\"position:relative;width:200px;height:100px;padding:10px;border:5px solid\">"
       "<div style=\"margin-left:40px;height:10px\"><div @24 style=\"position:absolute;right:10%;bottom:25%;"
       "width:10px;height:10px\"></div></div></div>",
       24, {193, 85, 10, 10}},
      {"a percentage of the placed block that holds the box itself",
       "<div style=\"position:relative;margin:0 7px;width:200px;height:100px;padding:10px;border:5px solid\">"
       "<div @25 style=\"position:absolute;left:50%;top:0;width:25%;height:10%\"></div></div>",
       25, {122, 5, 55, 12}},
      // Offsets on both sides and a size: the size holds, margins that are auto take what is
      // left (shared where both are: 290 less the 64 of the box's border box, 113 each; across,
      // never below 0), and with none auto the right or bottom offset is left out.
      {"centred between its offsets by auto margins",
       "<div style=\"position:relative;width:300px;height:40px;padding:10px;border:3px solid\">"
       "<div @26 style=\"position:absolute;left:10px;right:20px;top:0;bottom:0;width:50px;height:10px;"
       "padding:5px;border:2px solid;margin:auto\"></div></div>",
       26, {126, 21, 64, 24}},
      {"a left margin that is auto takes what is left",
       "<div style=\"position:relative;width:300px;height:40px\"><div @27 style=\"position:absolute;left:10px;"
       "right:20px;width:50px;margin-left:auto;top:0;height:10px\"></div></div>",
       27, {230, 0, 50, 10}},
      {"wider than its room, from its left offset",
       "<div style=\"position:relative;width:300px;height:40px\"><div @28 style=\"position:absolute;left:10px;"
       "right:20px;width:500px;margin:0 auto;top:0;height:10px\"></div></div>",
       28, {10, 0, 500, 10}},
      {"no margin auto: the right and bottom offsets left out",
       "<div style=\"position:relative;width:300px;height:40px\"><div @29 style=\"position:absolute;left:10px;"
       "right:20px;top:5px;bottom:5px;width:50px;height:10px\"></div></div>",
       29, {10, 5, 50, 10}},
      {"a menu's arrow centred between top and bottom of percentages",
       "<div style=\"position:relative;width:300px;height:60px\"><span @30 style=\"position:absolute;top:10%;"
       "bottom:10%;height:16px;margin:auto 0;right:0;width:16px\"></span></div>",
       30, {284, 22, 16, 16}},
      {"a box fixed in the middle of the view",
       "<div @31 style=\"position:fixed;left:0;right:0;top:0;bottom:0;width:100px;height:50px;margin:auto\"></div>",
       31, {150, 125, 100, 50}},
  };
  for (const auto& c : cases) {
    PageLayout page;
    page.SetViewSize(400, 300);
    page.Load(Page(c.body), "file:///page.html");
    EXPECT_EQ(BorderOf(page, c.id), c.border) << c.name;
  }
}

// Whatever the engine decides, the box it reports is where it paints: the red element's pixels
// fill exactly its border box.
// calc() lengths of a box, the sheet adapted as the document's serialiser adapts it, in a view
// 400 pixels wide with 16-pixel ems: percentages of the block's width (margins, paddings, left)
// and height (where it has one), also on the body and on a picture; a greatest height, written
// with calc() or not; computed font sizes and line heights in pixels.
TEST(PageLayoutGeometry, CalcLengthsAreWorkedOutAgainstTheirBlock) {
  struct Case {
    const char* name;
    const char* css;
    std::string body;
    uint32_t id;
    Rect border;
  };
  const Case cases[] = {
      {"margins of the width", ".c { width: 100px; height: 10px; margin: 0 calc(5% + 2px) 0 calc(10% - 1px) }",
       "<div style=\"width:200px\"><div @1 class=\"c\"></div></div>", 1, {19, 0, 100, 10}},
      {"the body's padding", "body { padding-left: calc(5% + 2px) }", "<div @2 style=\"height:1px\"></div>", 2,
       {22, 0, 378, 1}},
      {"a picture's sizes", ".c { display: block; width: calc(50% - 1em); height: calc(1em + 2px) }",
       "<img @3 class=\"c\">", 3, {0, 0, 184, 18}},
      {"offsets of a positioned box",
       ".c { position: absolute; left: calc(50% - 10px); top: calc(50% + 1px); width: calc(10% + 1px); height: 5px }",
       "<div style=\"position:relative;width:200px;height:100px\"><div @4 class=\"c\"></div></div>", 4,
       {90, 51, 21, 5}},
      {"a height of a block without one is auto", ".c { height: calc(50% - 1px) }",
       "<div style=\"width:200px\"><div @5 class=\"c\"><div style=\"height:7px\"></div></div></div>", 5,
       {0, 0, 200, 7}},
      {"a height of a block with one", ".c { height: 2px; min-height: calc(50% - 15px) }",
       "<div style=\"width:200px;height:40px\"><div @6 class=\"c\"></div></div>", 6, {0, 0, 200, 5}},
      {"a longest width", ".c { max-width: calc(50% + 2px); height: 10px }",
       "<div style=\"width:200px\"><div @7 class=\"c\"></div></div>", 7, {0, 0, 102, 10}},
      // The tallest a box may be, whatever its height or content asks; its least height wins.
      {"a greatest height", ".c { height: 20px; max-height: calc(50% - 15px) }",
       "<div style=\"width:200px;height:40px\"><div @8 class=\"c\"></div></div>", 8, {0, 0, 200, 5}},
      {"a greatest height over content", ".c { max-height: 5px }",
       "<div style=\"width:200px\"><div @9 class=\"c\"><div style=\"height:20px\"></div></div></div>", 9,
       {0, 0, 200, 5}},
      {"a least height above the greatest", ".c { height: 20px; max-height: 5px; min-height: 8px }",
       "<div style=\"width:200px\"><div @10 class=\"c\"></div></div>", 10, {0, 0, 200, 8}},
      {"a greatest height of the border box", ".c { box-sizing: border-box; padding: 2px; max-height: 10px }",
       "<div style=\"width:200px\"><div @11 class=\"c\"><div style=\"height:20px\"></div></div></div>", 11,
       {0, 0, 200, 10}},
      {"a greatest height of a block without one holds nothing", ".c { max-height: 50% }",
       "<div style=\"width:200px\"><div @12 class=\"c\"><div style=\"height:20px\"></div></div></div>", 12,
       {0, 0, 200, 20}},
      // Lengths of the view (400 by 300 here) inside them.
      {"lengths of the view", ".c { width: calc(50vw - 10px); height: max(10px, 10vh); margin-left: clamp(1px, 1vmax, 9px) }",
       "<div @19 class=\"c\"></div>", 19, {4, 0, 190, 30}},
      // Lengths of the view alone: 50% of its 300 pixels is the least height, 10% of its 400
      // pixels the left margin and 5% of them the padding, 50% of them the least width.
      {"a least height of the view", ".c { min-height: 50vh }", "<div @20 class=\"c\"></div>", 20, {0, 0, 400, 150}},
      {"a margin and a padding of the view", ".c { margin-left: 10vw; padding: 0 5vw; height: 1px }",
       "<div @21 class=\"c\"></div>", 21, {40, 0, 360, 1}},
      {"a least width of the view", ".c { min-width: 50vw; float: left; height: 1px }", "<div @22 class=\"c\"></div>", 22,
       {0, 0, 200, 1}},
      {"offsets of the view", ".c { position: absolute; left: 10vw; top: 10vh; width: 1px; height: 1px }",
       "<div @24 class=\"c\"></div>", 24, {40, 30, 1, 1}},
      // A grid as tall as the view at least, its one row taking it all.
      {"a grid at least as tall as the view", ".g { display: grid; min-height: 100vh }",
       "<div class=\"g\"><div @25></div></div>", 25, {0, 0, 400, 300}},
      // A box without a height of its own as tall as its width and aspect ratio make it.
      {"an aspect ratio", ".c { width: 160px; aspect-ratio: 16 / 9 }", "<div @16 class=\"c\"></div>", 16,
       {0, 0, 160, 90}},
      {"an aspect ratio of the border box", ".c { box-sizing: border-box; width: 50%; padding: 10px; aspect-ratio: 2 }",
       "<div style=\"width:320px\"><div @17 class=\"c\"></div></div>", 17, {0, 0, 160, 80}},
      {"a height of its own over an aspect ratio", ".c { width: 100px; height: 7px; aspect-ratio: 1 }",
       "<div @18 class=\"c\"></div>", 18, {0, 0, 100, 7}},
      // The least or greatest of lengths of different kinds, worked out for the box.
      {"the lesser of a percentage and pixels", ".c { width: min(100%, 150px); height: max(5px, 10%) }",
       "<div style=\"width:100px;height:80px\"><div @13 class=\"c\"></div></div>", 13, {0, 0, 100, 8}},
      {"the greater of them", ".c { width: min(100%, 150px); height: max(5px, 1%) }",
       "<div style=\"width:300px;height:80px\"><div @14 class=\"c\"></div></div>", 14, {0, 0, 150, 5}},
      {"a percentage clamped", ".c { width: clamp(50px, 50% - 10px, 120px); height: 1px; margin-left: max(1em, 2%) }",
       "<div style=\"width:200px;font-size:8px\"><div @15 class=\"c\"></div></div>", 15, {8, 0, 90, 1}},
  };
  for (const Case& c : cases) {
    PageLayout page;
    page.SetViewSize(400, 300);
    page.Load(Page(c.body, "<style>" + platform::html::layout::AdaptStyleText(c.css) + "</style>"),
              "file:///page.html");
    EXPECT_EQ(BorderOf(page, c.id), c.border) << c.name;
  }
  // 200% of the parent's 10 pixels and 1em of them; a line of 2em + 10 of its own 10 pixels,
  // inherited as those pixels by a child with a larger font.
  PageLayout page;
  page.SetViewSize(400, 300);
  page.Load(Page("<div style=\"font-size:10px\"><div @1 class=\"f\">x</div><div @2 class=\"l\">"
                 "<div @3 style=\"font-size:20px\">x</div></div><div @4 class=\"v\">x</div></div>",
                 "<style>" +
                     platform::html::layout::AdaptStyleText(
                         ".f { font-size: calc(200% + 1em) } .l { line-height: calc(2em + 10px) }"
                         " .v { font-size: clamp(10px, 5vw, 40px) }") +
                     "</style>"),
            "file:///page.html");
  std::string value;
  EXPECT_TRUE(page.ComputedStyle(1, "font-size", &value));
  EXPECT_EQ(value, "30px");
  EXPECT_TRUE(page.ComputedStyle(3, "line-height", &value));
  EXPECT_EQ(value, "30px");
  EXPECT_EQ(BorderOf(page, 3).height, 30);
  EXPECT_TRUE(page.ComputedStyle(4, "font-size", &value));
  EXPECT_EQ(value, "20px");  // 5% of the view's 400 pixels
  // A length of the view alone reads back as written.
  page.Load(Page("<div @1 class=\"m\"></div>", "<style>" + platform::html::layout::AdaptStyleText(".m { min-height: 50vh }") +
                                                 "</style>"),
            "file:///page.html");
  EXPECT_TRUE(page.ComputedStyle(1, "min-height", &value));
  EXPECT_EQ(value, "50vh");
}

// A font size or a line height taken from the parent is the length the parent worked out: an
// icon font's sheet gives its icons `font-size: inherit` and its stacks `line-height: inherit`
// under parents sized in ems. Each block holds one line, so its height is its line height: 1 of
// the font, or the pixels handed down. A number is handed down as a number, worked out
// against the child's own font.
TEST(PageLayoutGeometry, InheritedFontSizesAndLineHeightsAreTheParentsPixels) {
  struct Case {
    const char* name;
    std::string body;
    uint32_t id;
    int height;
  };
  const Case cases[] = {
      // 1.5em of 20px is 30px, inherited as 30px (not 1.5em again, 45px).
      {"a font size inherited from ems", "<div style=\"font-size:20px\"><div style=\"font-size:1.5em\">"
       "<div @1 style=\"font-size:inherit;line-height:1\">x</div></div></div>", 1, 30},
      {"a shorthand's size then inherited", "<div style=\"font-size:20px\"><div style=\"font-size:150%\">"
       "<div @2 style=\"font:normal 14px/1 serif;font-size:inherit\">x</div></div></div>", 2, 30},
      {"a font size inherited from pixels", "<div style=\"font-size:20px\"><div @3 style=\"font-size:inherit;"
       "line-height:1\">x</div></div>", 3, 20},
      // 2em of 20px is 40px, whatever the child's own font.
      {"a line height of ems under a smaller font", "<div style=\"font-size:20px;line-height:2em\">"
       "<div @4 style=\"font-size:10px\">x</div></div>", 4, 40},
      {"a line height of ems asked to inherit", "<div style=\"font-size:20px;line-height:2em\">"
       "<div @5 style=\"font-size:10px;line-height:inherit\">x</div></div>", 5, 40},
      // 150% of 10px is 15px, through a block between them.
      {"a percentage line height two levels down", "<div style=\"font-size:10px;line-height:150%\"><div>"
       "<div @6 style=\"font-size:20px\">x</div></div></div>", 6, 15},
      {"a number line height of the child's font", "<div style=\"font-size:10px;line-height:1.5\">"
       "<div @7 style=\"font-size:20px\">x</div></div>", 7, 30},
      {"a line height of pixels", "<div style=\"font-size:10px;line-height:12px\">"
       "<div @8 style=\"font-size:20px\">x</div></div>", 8, 12},
  };
  for (const Case& c : cases) {
    PageLayout page;
    page.SetViewSize(400, 300);
    page.Load(Page(c.body), "file:///page.html");
    EXPECT_EQ(BorderOf(page, c.id).height, c.height) << c.name;
  }
}

// A flexible box or a grid placed by its top and bottom offsets is as tall as they make it, and
// arranges its items in that height: a 100x50 dialog centred in an overlay over the whole view
// (400x300) stands at (400 - 100) / 2, (300 - 50) / 2 = 150, 125, whether the overlay is a
// flexible box or a grid; a 20px item centred in a column placed 10px from the top and the
// bottom of a 100px block stands at 10 + (80 - 20) / 2 = 40.
TEST(PageLayoutGeometry, BoxesPlacedByTheirOffsetsArrangeTheirItemsInTheHeightTheyGive) {
  struct Case {
    const char* name;
    const char* css;
    std::string body;
    uint32_t id;
    Rect border;
  };
  const Case cases[] = {
      {"a flexible overlay", ".o { position: fixed; top: 0; right: 0; bottom: 0; left: 0; display: flex; "
       "align-items: center; justify-content: center }",
       "<div class=\"o\"><div @1 style=\"width:100px;height:50px\"></div></div>", 1, {150, 125, 100, 50}},
      {"a grid overlay", ".o { position: fixed; inset: 0; display: grid; place-items: center }",
       "<div class=\"o\"><div @2 style=\"width:100px;height:50px\"></div></div>", 2, {150, 125, 100, 50}},
      {"a column in a positioned block", ".c { position: absolute; top: 10px; bottom: 10px; left: 0; width: 200px; "
       "display: flex; flex-direction: column; justify-content: center }",
       "<div style=\"position:relative;width:200px;height:100px\"><div @4 class=\"c\"><div @3 style=\"height:20px\">"
       "</div></div></div>", 3, {0, 40, 200, 20}},
      {"the column's own height", "", "", 4, {0, 10, 200, 80}},
  };
  std::string css, body;
  for (const Case& c : cases) {
    PageLayout page;
    page.SetViewSize(400, 300);
    if (*c.css != 0) {
      css = c.css;
      body = c.body;
    }
    page.Load(Page(body, "<style>" + platform::html::layout::AdaptStyleText(css) + "</style>"), "file:///page.html");
    EXPECT_EQ(BorderOf(page, c.id), c.border) << c.name;
  }
}

TEST(PageLayoutGeometry, ReportedBoxesAreWhereTheElementIsPainted) {
  const char* fixtures[] = {
      "<div @1 style=\"margin:10px;padding:5px;border:2px solid #ff0000;width:30px;height:20px;background:#ff0000\"></div>",
      "<p>text</p><div @1 style=\"margin:7px 3px;width:25%;height:9px;background:#ff0000\"></div>",
      "<div style=\"position:relative;left:5px;top:6px\"><div @1 style=\"position:absolute;left:11px;top:13px;"
      "width:17px;height:19px;background:#ff0000\"></div></div>",
      "<table style=\"border-spacing:3px\"><tr><td>a</td><td @1 style=\"background:#ff0000\">"
      "<div style=\"width:20px;height:15px\"></div></td></tr></table>",
      "<div style=\"float:right;width:40px;height:40px\"></div><div @1 style=\"float:right;width:21px;height:8px;"
      "background:#ff0000;margin-top:4px\"></div>",
      "<ul><li>one</li><li><span @1 style=\"display:inline-block;width:12px;height:6px;background:#ff0000\"></span></li></ul>",
  };
  for (const char* body : fixtures) {
    PageLayout page;
    page.SetViewSize(200, 150);
    page.Load(Page(body), "");
    Rect want = BorderOf(page, 1);
    const std::vector<uint32_t> px = Rendered(page, 200, 150);
    int minX = 200, minY = 150, maxX = -1, maxY = -1;
    for (int y = 0; y < 150; ++y) {
      for (int x = 0; x < 200; ++x) {
        if (px[static_cast<size_t>(y) * 200 + x] != 0xFFFF0000u) continue;
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
      }
    }
    EXPECT_EQ((Rect{minX, minY, maxX - minX + 1, maxY - minY + 1}), want) << body;
  }
}

TEST(PageLayoutGeometry, PaddingAndContentBoxesAndScrollSizes) {
  PageLayout page;
  page.SetViewSize(400, 300);
  page.Load(Page("<div style=\"height:1px\"></div>"
                 "<div @1 style=\"margin:3px;border:4px solid red;padding:6px;width:50px;height:20px\">"
                 "<div @2 style=\"width:90px;height:70px\"></div></div>"),
            "");
  ElementBox box;
  ASSERT_TRUE(page.Box(1, &box));
  EXPECT_EQ(box.border, (Rect{3, 4, 70, 40}));
  EXPECT_EQ(box.padding, (Rect{7, 8, 62, 32}));
  EXPECT_EQ(box.content, (Rect{13, 14, 50, 20}));
  // The child overflows: it reaches 6 + 90 across and 6 + 70 down from the padding edge.
  EXPECT_EQ(box.scrollWidth, 96);
  EXPECT_EQ(box.scrollHeight, 76);
  EXPECT_FALSE(box.positioned);
}

// Lines wrapped in a box leave out the spaces at their ends, which keep the places an earlier
// layout gave them: the box's content is no wider than the box, however its lines are aligned,
// and beside a vertical bar (the box 100 high) no wider than its client area; no bar across.
TEST(PageLayoutGeometry, TheSpacesLeftOutAtTheEndsOfLinesMakeNoContentWider) {
  for (const char* align : {"left", "center", "right"}) {
    for (const char* height : {"auto", "100px"}) {
      SCOPED_TRACE(std::string(align) + " " + height);
      PageLayout page;
      page.SetViewSize(400, 300);
      page.Load(Page(std::string("<div @1 style=\"width:188px;overflow:auto;height:") + height +
                     "\"><p style=\"margin:0;font:16px sans-serif;text-align:" + align +
                     "\">Every scrolling list, log panel and menu shows the last words of its lines beside "
                     "its bar, where the user can read them.</p><div style=\"height:150px\"></div></div>"),
                "");
      ElementBox box;
      ASSERT_TRUE(page.Box(1, &box));
      const int client = std::string(height) == "auto" ? 188 : 188 - platform::html::layout::kScrollbarWidth;
      EXPECT_EQ(box.verticalBar, client != 188);
      EXPECT_EQ(box.ClientWidth(), client);
      EXPECT_EQ(box.scrollWidth, client);
      EXPECT_FALSE(box.horizontalBar);
    }
  }
}

TEST(PageLayoutGeometry, HiddenElementsAndUnknownIdsHaveNoBox) {
  PageLayout page;
  page.Load(Page("<div style=\"display:none\"><p @1>x</p></div><p @2 style=\"display:none\">y</p>"), "");
  ElementBox box;
  ASSERT_TRUE(page.Box(1, &box));
  EXPECT_FALSE(box.displayed);
  ASSERT_TRUE(page.Box(2, &box));
  EXPECT_FALSE(box.displayed);
  EXPECT_FALSE(page.Box(99, &box));
}

TEST(PageLayoutGeometry, ChangingTheViewWidthLaysThePageOutAgain) {
  PageLayout page;
  page.SetViewSize(400, 300);
  page.Load(Page("<div @1 style=\"width:50%;height:1px\"></div>"), "");
  EXPECT_EQ(BorderOf(page, 1).width, 200);
  page.SetViewSize(300, 300);
  EXPECT_EQ(BorderOf(page, 1).width, 150);
}

TEST(PageLayoutGeometry, InlineTextHasTheWidthOfItsWords) {
  PageLayout page;
  page.SetViewSize(400, 300);
  page.Load(Page("<p style=\"margin:0;font:20px Arial\"><span @1>Hello</span><span @2>Hello Hello</span></p>"), "");
  Rect one = BorderOf(page, 1), two = BorderOf(page, 2);
  EXPECT_GT(one.width, 20);
  EXPECT_EQ(two.x, one.Right());
  EXPECT_EQ(two.y, one.y);
  // "Hello Hello" is two words and a space: wider than twice one word.
  EXPECT_GT(two.width, 2 * one.width);
  EXPECT_GE(one.height, 20);
}

// Empty inline elements side by side (an anchor naming a place, unclosed tags) stand where the
// text after them begins, each without asking the other.
TEST(PageLayoutGeometry, EmptyInlineNeighboursStandWhereTheTextGoesOn) {
  PageLayout page;
  page.SetViewSize(400, 300);
  page.Load(Page("<p style=\"margin:0;font:20px Arial\">ab<b @1></b><a @2 name=\"x\"></a><span @3>cd</span></p>"
                 "<p style=\"margin:0\"><b @4></b><i @5></i></p>"),
            "");
  Rect text = BorderOf(page, 3), first = BorderOf(page, 1), second = BorderOf(page, 2);
  EXPECT_EQ(first, (Rect{text.x, text.y, 0, 0}));
  EXPECT_EQ(second, first);
  // Nothing but each other: they stand at the start of their paragraph.
  EXPECT_EQ(BorderOf(page, 4).width, 0);
  EXPECT_EQ(BorderOf(page, 5).x, BorderOf(page, 4).x);
}

TEST(PageLayoutGeometry, ButtonsGrowWithTheirLabel) {
  PageLayout page;
  page.SetViewSize(400, 300);
  page.Load(Page("<input @1 type=\"button\" value=\"OK\"><br><input @2 type=\"button\" value=\"OK OK OK OK\">"
                 "<br><input @3 type=\"text\" value=\"a long text that is wider than its box\">"),
            "");
  Rect a = BorderOf(page, 1), b = BorderOf(page, 2), c = BorderOf(page, 3);
  EXPECT_GT(a.width, 2 + 6 + 6 + 2);
  EXPECT_GT(b.width, a.width + 20);
  EXPECT_EQ(c.width, 2 + 1 + 150 + 1 + 2);  // a text field keeps its width
}

struct HitCase {
  const char* name;
  int x, y;
  std::vector<uint32_t> chain;
};

// A field's text stays on one line inside the field; a button's label is centred.
TEST(PageLayoutRender, FieldsClipTheirTextAndButtonsCentreTheirLabel) {
  PageLayout page;
  page.SetViewSize(300, 100);
  page.Load(Page("<input @1 type=\"text\" style=\"width:40px;font:16px Arial;color:#ff0000\" "
                 "value=\"WWWWWWWWWWWW WWWWWWWWWWWW\"><br>"
                 "<input @2 type=\"button\" style=\"width:200px;font:16px Arial;color:#ff0000;border:0;padding:0\" value=\"W\">"),
            "");
  const std::vector<uint32_t> px = Rendered(page, 300, 100);
  auto red = [&](const Rect& r) {
    int minX = 300, maxX = -1, count = 0;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 300; ++x) {
        uint32_t p = px[static_cast<size_t>(y) * 300 + x];
        bool reddish = ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) < 0x80;
        if (!reddish || x < r.x || x >= r.Right() || y < r.y || y >= r.Bottom()) continue;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        ++count;
      }
    }
    return std::make_tuple(minX, maxX, count);
  };
  Rect field = BorderOf(page, 1), button = BorderOf(page, 2);
  // Nothing of the field's text below or right of the field.
  auto [fieldMin, fieldMax, fieldInk] = red(Rect{0, 0, 300, field.y});
  EXPECT_EQ(fieldInk, 0);
  std::tie(fieldMin, fieldMax, fieldInk) = red(Rect{field.Right(), field.y, 300 - field.Right(), field.height});
  EXPECT_EQ(fieldInk, 0);
  std::tie(fieldMin, fieldMax, fieldInk) = red(field);
  EXPECT_GT(fieldInk, 20);
  auto [labelMin, labelMax, labelInk] = red(button);
  ASSERT_GT(labelInk, 10);
  int centre = button.x + button.width / 2;
  EXPECT_NEAR((labelMin + labelMax) / 2, centre, 3);
}

// The rows and columns of dark pixels (a label's ink) inside a rectangle of a painted page.
struct Ink {
  int top = -1, bottom = -1, left = -1, right = -1;  // bottom and right inclusive; -1: no ink
};

Ink DarkIn(const std::vector<uint32_t>& px, int stride, const Rect& r) {
  Ink ink;
  for (int y = r.y; y < r.Bottom(); ++y) {
    for (int x = r.x; x < r.Right(); ++x) {
      uint32_t p = px[static_cast<size_t>(y) * stride + x];
      if (((p >> 16) & 0xFF) >= 0x80 || ((p >> 8) & 0xFF) >= 0x80 || (p & 0xFF) >= 0x80) continue;
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
      ink.left = ink.left < 0 ? x : std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
  }
  return ink;
}

Rect ContentOf(PageLayout& page, uint32_t id) {
  ElementBox box;
  EXPECT_TRUE(page.Box(id, &box)) << "no box for " << id;
  return box.content;
}

// A button's content stands centred in a box made taller than it: its line is the line the
// same content makes in a block of the button's width, moved down by half the room left over.
// A button as tall as its line keeps it at the top, where it always was.
TEST(PageLayoutRender, ButtonsCentreTheirContentInATallerBox) {
  struct Case {
    const char* name;
    const char* button;  // `%s` takes the style
    const char* content;  // the same content in a plain block, for the line it makes
    int height;          // of the content; 0: the button's own height
  };
  const Case cases[] = {
      {"button 20px", "<button @1 style=\"%s\">Save</button>", "Save", 20},
      {"button 40px", "<button @1 style=\"%s\">Save</button>", "Save", 40},
      {"button 80px", "<button @1 style=\"%s\">Save</button>", "Save", 80},
      {"button of natural height", "<button @1 style=\"%s\">Save</button>", "Save", 0},
      {"button with inline elements", "<button @1 style=\"%s\"><b>Save</b> <i>all</i></button>",
       "<b>Save</b> <i>all</i>", 40},
      {"input button 40px", "<input @1 type=\"button\" value=\"Save\" style=\"%s\">", "Save", 40},
      {"submit 80px", "<input @1 type=\"submit\" value=\"Send\" style=\"%s\">", "Send", 80},
      {"reset 20px", "<input @1 type=\"reset\" value=\"Clear\" style=\"%s\">", "Clear", 20},
  };
  constexpr int kWidth = 300, kHeight = 200;
  const std::string font = "font:16px Arial;color:#000000;white-space:nowrap;width:120px;";
  for (const Case& c : cases) {
    // A button's sizes are of its border box: the block's 120px width and the content's height,
    // with its paddings (3px 6px) and 2px borders.
    std::string style = font + "background:#ffffff;border:2px solid #e0e0e0;padding:3px 6px;width:" +
                        std::to_string(120 + 2 * 6 + 2 * 2) + "px;";
    if (c.height > 0) style += "height:" + std::to_string(c.height + 2 * 3 + 2 * 2) + "px;";
    char button[512];
    std::snprintf(button, sizeof button, c.button, style.c_str());
    PageLayout page;
    page.SetViewSize(kWidth, kHeight);
    page.Load(Page("<div @2 style=\"" + font + "text-align:center\">" + std::string(c.content) + "</div>" + button), "");
    const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
    Rect line = ContentOf(page, 2), box = ContentOf(page, 1);
    Ink want = DarkIn(px, kWidth, line), got = DarkIn(px, kWidth, box);
    ASSERT_GE(want.top, 0) << c.name;
    ASSERT_GE(got.top, 0) << c.name;
    if (c.height == 0) {
      // As tall as its line, and its ink where the block's is.
      EXPECT_EQ(box.height, line.height) << c.name;
      EXPECT_EQ(got.top - box.y, want.top - line.y) << c.name;
      EXPECT_EQ(got.bottom - box.y, want.bottom - line.y) << c.name;
    } else {
      ASSERT_EQ(box.height, c.height) << c.name;
      double down = (c.height - line.height) / 2.0;
      EXPECT_NEAR(got.top - box.y, want.top - line.y + down, 1.0) << c.name;
      EXPECT_NEAR(got.bottom - box.y, want.bottom - line.y + down, 1.0) << c.name;
      // So the ink leaves as much room above as below it, give or take the line's own margins.
      double above = got.top - box.y - (want.top - line.y);
      double below = box.Bottom() - 1 - got.bottom - (line.Bottom() - 1 - want.bottom);
      EXPECT_NEAR(above, below, 1.0) << c.name;
    }
    EXPECT_NEAR(got.left - box.x, want.left - line.x, 1.0) << c.name;
    EXPECT_NEAR(got.right - box.x, want.right - line.x, 1.0) << c.name;
  }
}

// A button on a line with a text field and text shares their baseline, tall or not: the foot of
// its label's capitals is the foot of theirs.
TEST(PageLayoutRender, ButtonLabelsShareTheBaselineOfTheirLine) {
  struct Case {
    const char* name;
    const char* button;
  };
  const Case cases[] = {
      {"button of natural height", "<button @1 style=\"%s\">HH</button>"},
      {"input button of natural height", "<input @1 type=\"button\" value=\"HH\" style=\"%s\">"},
      {"button 40px", "<button @1 style=\"%sheight:40px\">HH</button>"},
      {"input button 40px", "<input @1 type=\"button\" value=\"HH\" style=\"%sheight:40px\">"},
      {"submit 80px", "<input @1 type=\"submit\" value=\"HH\" style=\"%sheight:80px\">"},
  };
  constexpr int kWidth = 400, kHeight = 200;
  for (const Case& c : cases) {
    char button[512];
    std::snprintf(button, sizeof button, c.button, "border:2px solid #e0e0e0;background:#ffffff;color:#000000;");
    PageLayout page;
    page.SetViewSize(kWidth, kHeight);
    page.Load(Page("<div style=\"font:13px Arial;color:#000000;white-space:nowrap\"><span @3>HH</span> "
                   "<input @2 type=\"text\" value=\"HH\" style=\"border:2px solid #e0e0e0;width:60px\"> " +
                   std::string(button) + "</div>"),
              "");
    const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
    Ink text = DarkIn(px, kWidth, BorderOf(page, 3)), field = DarkIn(px, kWidth, ContentOf(page, 2)),
        label = DarkIn(px, kWidth, ContentOf(page, 1));
    ASSERT_GE(text.bottom, 0) << c.name;
    ASSERT_GE(label.bottom, 0) << c.name;
    EXPECT_EQ(field.bottom, text.bottom) << c.name;
    EXPECT_EQ(label.bottom, text.bottom) << c.name;
    EXPECT_EQ(label.top, text.top) << c.name;
  }
}

// A text area on a line stands with its bottom margin edge on the line's baseline, as an
// inline block whose overflow is not visible does, whatever it holds: empty, one character,
// lines of text, more lines than its rows show. The baseline is marked by an empty inline block
// of 1px, whose bottom stands on it for the same reason; the block after the line starts where
// it does beside an empty area. Typing the first character once raised the area by its text's
// descent and its padding and border, and moved what follows up with it.
TEST(PageLayoutGeometry, ATextAreaStandsOnTheBaselineWhateverItHolds) {
  struct Case {
    const char* name;
    const char* text;
    int margin;  // the area's bottom margin
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"one character", "x", 0},
      {"a word and a space", "Hello ", 0},
      {"three lines", "one\ntwo\nthree", 0},
      {"more lines than it shows", "1\n2\n3\n4\n5\n6\n7", 0},
      {"empty, with a bottom margin", "", 6},
      {"one character, with a bottom margin", "x", 6},
  };
  int emptyAfter = -1;
  for (const Case& c : cases) {
    PageLayout page;
    page.SetViewSize(400, 300);
    page.Load(Page("<div @1 style=\"font:16px serif\">Notes <textarea @2 rows=\"3\" cols=\"20\" style=\"margin:0 0 " +
                   std::to_string(c.margin) + "px\">" + c.text +
                   "</textarea><span @3 style=\"display:inline-block;width:1px;height:1px\"></span></div>"
                   "<div @4>after</div>"),
              "");
    const Rect area = BorderOf(page, 2), mark = BorderOf(page, 3), after = BorderOf(page, 4);
    EXPECT_EQ(area.Bottom() + c.margin, mark.Bottom()) << c.name << ": the area's bottom margin edge on the baseline";
    if (c.margin == 0 && emptyAfter < 0) emptyAfter = after.y;
    if (c.margin == 0) EXPECT_EQ(after.y, emptyAfter) << c.name << ": the block after the line";
    EXPECT_EQ(after.y, BorderOf(page, 1).Bottom()) << c.name;
  }
}

TEST(PageLayoutHitTest, FindsTheInnermostElementAndItsAncestors) {
  PageLayout page;
  page.SetViewSize(400, 300);
  page.Load(std::string("<html data-vyr-layout-id=\"100\"><body data-vyr-layout-id=\"101\" style=\"margin:0\">") +
                "<div data-vyr-layout-id=\"1\" style=\"margin:10px;padding:10px;width:100px;height:100px\">"
                "<div data-vyr-layout-id=\"2\" style=\"width:50px;height:50px\"></div></div>"
                "<div data-vyr-layout-id=\"3\" style=\"position:absolute;left:15px;top:15px;width:10px;height:10px\"></div>"
                "</body></html>",
            "");
  Rect outer = BorderOf(page, 1);
  const HitCase cases[] = {
      {"inner block", 40, 40, {2, 1, 101, 100}},
      {"padding of the outer block", outer.x + 2, outer.Bottom() - 3, {1, 101, 100}},
      {"margin of the outer block", outer.x - 2, outer.y + 20, {101, 100}},
      {"positioned box above the flow", 18, 18, {3, 101, 100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page.ElementsAt(c.x, c.y), c.chain) << c.name;
  }
  EXPECT_EQ(page.ElementAt(40, 40), 2u);
}

// Positioned boxes take the pointer in the order they are painted: the higher z-index on top,
// then the later of equal ones; a modal dialog over its page-wide overlay (both fixed, the page
// scrolled) takes what lies inside it, the overlay the rest.
TEST(PageLayoutHitTest, ThePositionedBoxPaintedOnTopTakesThePoint) {
  PageLayout page;
  page.SetViewSize(400, 300);
  page.Load(std::string("<html data-vyr-layout-id=\"100\"><body data-vyr-layout-id=\"101\" style=\"margin:0\">") +
                "<div data-vyr-layout-id=\"1\" style=\"position:absolute;left:0;top:0;width:100px;height:100px;"
                "z-index:2\"><div data-vyr-layout-id=\"2\" style=\"margin:10px;width:20px;height:20px\"></div></div>"
                "<div data-vyr-layout-id=\"3\" style=\"position:absolute;left:0;top:0;width:200px;height:200px;"
                "z-index:1\"></div>"
                "<div data-vyr-layout-id=\"4\" style=\"position:absolute;left:150px;top:0;width:50px;height:50px;"
                "z-index:1\"></div>"
                "</body></html>",
            "");
  const HitCase cases[] = {
      {"the higher of two overlapping boxes, though it comes first", 50, 50, {1, 101, 100}},
      {"an element inside it", 15, 15, {2, 1, 101, 100}},
      {"the lower box where the higher does not reach", 120, 120, {3, 101, 100}},
      {"the later of two equal ones", 160, 20, {4, 101, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(page.ElementsAt(c.x, c.y), c.chain) << c.name;
  page.Load(std::string("<html data-vyr-layout-id=\"100\"><body data-vyr-layout-id=\"101\" style=\"margin:0\">") +
                "<div data-vyr-layout-id=\"5\" style=\"height:2000px\"></div>"
                "<div data-vyr-layout-id=\"6\" style=\"position:fixed;left:0;top:0;width:400px;height:300px;"
                "z-index:100\"></div>"
                "<div data-vyr-layout-id=\"7\" style=\"position:fixed;left:250px;top:200px;width:100px;height:60px;"
                "z-index:101\"><span data-vyr-layout-id=\"8\" style=\"display:block;width:30px;height:20px\">"
                "</span></div></body></html>",
            "");
  // The page scrolled by 500: the fixed boxes stay where the view is.
  EXPECT_EQ(page.ElementAt(260, 705, 260, 205), 8u) << "the dialog's content";
  EXPECT_EQ(page.ElementAt(300, 750, 300, 250), 7u) << "the dialog";
  EXPECT_EQ(page.ElementAt(100, 600, 100, 100), 6u) << "the overlay around it";
}

// A layer with `pointer-events: none` (a chart's labels over its canvas, a box set over a
// field) leaves the pointer to what lies under it, and so do the elements inside it, which
// take its value; one of them that asks for the pointer again (`auto`) takes it where it is.
TEST(PageLayoutHitTest, APointerThroughLayerLeavesThePointToWhatLiesUnderIt) {
  PageLayout page;
  page.SetViewSize(400, 300);
  page.Load(std::string("<html data-vyr-layout-id=\"100\"><body data-vyr-layout-id=\"101\" style=\"margin:0\">") +
                "<div data-vyr-layout-id=\"1\" style=\"position:relative;width:300px;height:200px\">"
                "<div data-vyr-layout-id=\"2\" style=\"position:absolute;left:0;top:0;width:300px;height:200px\"></div>"
                "<div data-vyr-layout-id=\"3\" style=\"position:absolute;left:0;top:0;width:300px;height:200px;"
                "pointer-events:none\"><div data-vyr-layout-id=\"4\" style=\"margin:10px;width:50px;height:20px\">"
                "<span data-vyr-layout-id=\"5\">label</span></div>"
                "<div data-vyr-layout-id=\"6\" style=\"position:absolute;left:100px;top:100px;width:40px;height:40px;"
                "z-index:3\"></div>"
                "<div data-vyr-layout-id=\"7\" style=\"margin:10px;width:50px;height:20px;pointer-events:auto\"></div>"
                "</div></div>"
                "<div data-vyr-layout-id=\"8\" style=\"width:100px;height:30px\"></div>"
                "<div data-vyr-layout-id=\"9\" style=\"margin-top:-30px;width:100px;height:30px;pointer-events:none\">"
                "</div></body></html>",
            "");
  const HitCase cases[] = {
      {"the layer's own box", 200, 150, {2, 1, 101, 100}},
      {"a block inside it", 20, 15, {2, 1, 101, 100}},
      {"its text", 12, 12, {2, 1, 101, 100}},
      {"a box placed above it inside it", 110, 110, {2, 1, 101, 100}},
      {"a block inside it that asks again", 20, 45, {7, 3, 1, 101, 100}},
      {"a block in the flow over another", 50, 215, {8, 101, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(page.ElementsAt(c.x, c.y), c.chain) << c.name;
}

uint32_t Pixel(const std::vector<uint32_t>& pixels, int width, int x, int y) {
  return pixels[static_cast<size_t>(y) * width + x];
}

// A pixel a test looks at, the colour it should have there, and what it shows.
struct PointColour {
  int x, y;
  uint32_t colour;
  const char* what;
};

// The colours found left of a list item's box, on its lines: where its marker is drawn.
std::set<uint32_t> ColoursLeftOf(const std::vector<uint32_t>& pixels, int width, int height, const Rect& item) {
  std::set<uint32_t> seen;
  for (int y = std::max(0, item.y); y < item.y + item.height && y < height; ++y) {
    for (int x = 0; x < item.x && x < width; ++x) seen.insert(Pixel(pixels, width, x, y));
  }
  return seen;
}

template <size_t N>
void ExpectColours(const std::vector<uint32_t>& pixels, int width, const PointColour (&points)[N]) {
  for (const PointColour& p : points) EXPECT_EQ(Pixel(pixels, width, p.x, p.y), p.colour) << p.what;
}

TEST(PageLayoutRender, BackgroundsAndBordersLandOnTheirPixels) {
  PageLayout page;
  page.SetViewSize(60, 40);
  page.Load(Page("<div style=\"position:absolute;left:10px;top:10px;width:20px;height:10px;border:2px solid #0000ff;background:#ff0000\"></div>"), "");
  const std::vector<uint32_t> px = Rendered(page, 60, 40);
  EXPECT_EQ(Pixel(px, 60, 0, 0), 0xFFFFFFFFu);    // page background
  EXPECT_EQ(Pixel(px, 60, 9, 9), 0xFFFFFFFFu);    // margin
  EXPECT_EQ(Pixel(px, 60, 10, 10), 0xFF0000FFu);  // border corner
  EXPECT_EQ(Pixel(px, 60, 11, 20), 0xFF0000FFu);  // left border
  EXPECT_EQ(Pixel(px, 60, 12, 12), 0xFFFF0000u);  // background
  EXPECT_EQ(Pixel(px, 60, 31, 21), 0xFFFF0000u);
  EXPECT_EQ(Pixel(px, 60, 33, 23), 0xFF0000FFu);  // bottom right corner
  EXPECT_EQ(Pixel(px, 60, 34, 24), 0xFFFFFFFFu);
}

// A border whose colour is not named, or named as currentColor, is drawn in the element's text
// colour, also where a rule before named another.
TEST(PageLayoutRender, BordersWithoutAColourOfTheirOwnTakeTheTexts) {
  const std::string sheet = platform::html::layout::AdaptStyleText(
      "div { position: absolute; width: 10px; height: 10px; color: #00ff00; border: 3px solid #0000ff }"
      " .top { border-top: 3px solid } .all { border-color: #ff0000; border: 3px solid }"
      " .left { border-left-color: currentColor } .pair { border-color: #ff0000 currentColor }");
  PageLayout page;
  page.SetViewSize(200, 40);
  page.Load(Page("<div class=\"top\" style=\"left:0;top:0\"></div><div class=\"all\" style=\"left:40px;top:0\"></div>"
                 "<div class=\"left\" style=\"left:80px;top:0\"></div><div class=\"pair\" style=\"left:120px;top:0\"></div>",
                 "<style>" + sheet + "</style>"),
            "");
  const std::vector<uint32_t> px = Rendered(page, 200, 40);
  constexpr uint32_t kText = 0xFF00FF00u, kBlue = 0xFF0000FFu, kRed = 0xFFFF0000u;
  const PointColour points[] = {
      {8, 1, kText, "a top border without a colour"},         {1, 8, kBlue, "the left border as the rule gave it"},
      {48, 1, kText, "a shorthand after a colour: its top"},  {41, 8, kText, "its left"},
      {81, 8, kText, "a left border of the text's colour"},   {88, 1, kBlue, "its top as the rule gave it"},
      {128, 1, kRed, "the first of two colours"},              {121, 8, kText, "the second, the text's"},
  };
  ExpectColours(px, 200, points);
}

// Custom properties reach the declarations that refer to them, as browsers resolve them: the
// value the whole cascade leaves the element with (a later rule for a button's kind changes
// what its base rule reads), inherited from the root and from a parent's style attribute, a
// fallback adapted as any value is (an hsl() colour), a reference inside a property's own
// value, lengths as well as colours, and a rule for odd rows setting what their cells read.
// A reference that finds nothing, or goes round in a cycle, leaves the declaration out.
TEST(PageLayoutRender, CustomPropertiesReachTheDeclarationsThatReferToThem) {
  const std::string sheet = platform::html::layout::AdaptStyleText(
      ":root { --accent: #ff0000; --size: 10px }"
      " div { position: absolute; top: 0; width: var(--size); height: var(--size) }"
      " .btn { --btn-bg: #0000ff; background: var(--btn-bg) } .btn-green { --btn-bg: #00ff00 }"
      " .accent { background-color: var(--accent) } .fallback { background: var(--missing, hsl(120, 100%, 25%)) }"
      " .chain { --mine: var(--accent); background: var(--mine) } .wide { --size: 20px }"
      " .none { background: var(--missing) } .cycle { --x: var(--y); --y: var(--x); background: var(--x) }"
      " table { position: absolute; top: 30px; left: 0; border-collapse: collapse; --stripe: transparent }"
      " tr:nth-of-type(odd) > * { --stripe: #ff00ff } td { width: 10px; height: 10px; padding: 0;"
      " background: var(--stripe) } .marked::before { content: \"\"; display: block; width: 10px; height: 10px;"
      " background: var(--accent) } .marked.on { --accent: #0000ff }");
  constexpr int kWidth = 240, kHeight = 70;
  PageLayout page;
  page.SetViewSize(kWidth, kHeight);
  page.Load(Page("<div class=\"btn\" style=\"left:0\"></div><div class=\"btn btn-green\" style=\"left:20px\"></div>"
                 "<div class=\"accent\" style=\"left:40px\"></div><div class=\"fallback\" style=\"left:60px\"></div>"
                 "<div class=\"chain\" style=\"left:80px\"></div><div class=\"accent wide\" style=\"left:100px\"></div>"
                 "<div style=\"left:130px;--accent:#00ffff\"><div class=\"accent\" style=\"left:0\"></div></div>"
                 "<div style=\"left:150px;--tint:#ffff00;background:var(--tint)\"></div>"
                 "<div class=\"none\" style=\"left:170px\"></div><div class=\"cycle\" style=\"left:190px\"></div>"
                 "<div class=\"marked on\" style=\"left:210px\"></div>"
                 "<table><tr><td></td></tr><tr><td></td></tr><tr><td></td></tr></table>",
                 "<style>" + sheet + "</style>"),
            "");
  const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
  constexpr uint32_t kWhite = 0xFFFFFFFFu;
  const PointColour points[] = {
      {5, 5, 0xFF0000FFu, "the button's own colour"},
      {25, 5, 0xFF00FF00u, "the colour a later rule for its kind sets"},
      {45, 5, 0xFFFF0000u, "a colour inherited from the root"},
      {65, 5, 0xFF008000u, "the fallback, an hsl() colour"},
      {85, 5, 0xFFFF0000u, "a property that refers to another"},
      {115, 15, 0xFFFF0000u, "a width read from a property"},
      {135, 5, 0xFF00FFFFu, "inherited from the parent's style attribute"},
      {155, 5, 0xFFFFFF00u, "read in the style attribute that sets it"},
      {175, 5, kWhite, "a reference that finds nothing"},
      {195, 5, kWhite, "a cycle"},
      {215, 5, 0xFF0000FFu, "generated content, reading its element's"},
      {5, 35, 0xFFFF00FFu, "the first row's cell"},
      {5, 45, kWhite, "the second row's"},
      {5, 55, 0xFFFF00FFu, "the third row's"},
  };
  ExpectColours(px, kWidth, points);
}

// Generated content reads custom properties too, a reference's fallback included: a crumb
// after another is preceded by the divider a later rule sets, or by the fallback where none is
// set, and is as much wider than the first as the divider's text.
TEST(PageLayoutGeometry, GeneratedContentReadsCustomPropertiesAndTheirFallbacks) {
  const std::string sheet = platform::html::layout::AdaptStyleText(
      "span { display: inline-block } .c + .c::before { content: var(--divider, \"//\") }"
      " .set { --divider: \"///\" }");
  PageLayout page;
  page.SetViewSize(400, 100);
  page.Load(Page("<div><span@1 class=\"c\">x</span><span@2 class=\"c\">x</span></div>"
                 "<div><span@3 class=\"c\">x</span><span@4 class=\"c set\">x</span></div>"
                 "<div><span@5>x//</span><span@6>x///</span></div>",
                 "<style>" + sheet + "</style>"),
            "");
  EXPECT_EQ(BorderOf(page, 2).width, BorderOf(page, 5).width) << "the fallback";
  EXPECT_EQ(BorderOf(page, 4).width, BorderOf(page, 6).width) << "the property a later rule sets";
  EXPECT_GT(BorderOf(page, 2).width, BorderOf(page, 1).width);
}

// Generated content writes the counters of the page as CSS scopes them; each box holds only
// its ::before and is as wide as a box holding the text it should say:
// - lists numbered by counters(item, "."): each list resets item, each item steps it, so the
//   items read 1, 2 and inside the second 2.1, 2.2, and after the inner list 3;
// - headings in roman numerals and subheadings in letters: each h2 steps h and starts s again
//   (its reset is a sibling's of the one before), each h3 steps s: I, I.a, I.b, II, II.a;
// - content stepping its own counter by 5 after a parent's reset: 5, 10, 15; content that resets
//   its own counter to 41 and steps it: 42;
// - a counter no reset made, stepped by the content: 1;
// - an escape (\2192, the arrow) and an attribute, with a counter in single quotes' company.
TEST(PageLayoutGeometry, GeneratedContentWritesTheCountersOfThePage) {
  const std::string sheet = platform::html::layout::AdaptStyleText(
      "b, i { display: inline-block; white-space: nowrap; font-style: normal; font-weight: normal }"
      " ol { counter-reset: item; list-style: none } li { counter-increment: item }"
      " li > b::before { content: counters(item, \".\") }"
      " .h { counter-reset: h } h2, h3 { font-size: 16px; font-weight: normal; margin: 0 }"
      " h2 { counter-increment: h; counter-reset: s } h3 { counter-increment: s }"
      " h2 > b::before { content: counter(h, upper-roman) }"
      " h3 > b::before { content: counter(h, upper-roman) \".\" counter(s, lower-alpha) }"
      " .steps { counter-reset: st } .steps > b::before { counter-increment: st 5; content: counter(st) }"
      " .own::before { counter-reset: q 41; counter-increment: q; content: counter(q) }"
      " .free::before { counter-increment: f; content: counter(f) }"
      " .esc::before { content: \"\\2192\" attr(data-n) '#' counter(z) }");
  PageLayout page;
  page.SetViewSize(400, 600);
  page.Load(Page("<ol><li><b@1></b></li><li><b@2></b><ol><li><b@3></b></li><li><b@4></b></li></ol></li>"
                 "<li><b@5></b></li></ol>"
                 "<div class=\"h\"><h2><b@6></b></h2><h3><b@7></b></h3><h3><b@8></b></h3><h2><b@9></b></h2>"
                 "<h3><b@10></b></h3></div>"
                 "<div class=\"steps\"><b></b><b></b><b@11></b></div><div><b@12 class=\"own\"></b></div>"
                 "<div><b@13 class=\"free\"></b></div><div><b@14 class=\"esc\" data-n=\"7\"></b></div>"
                 "<div><i@21>1</i><i@22>2</i><i@23>2.1</i><i@24>2.2</i><i@25>3</i><i@26>I</i><i@27>I.a</i>"
                 "<i@28>I.b</i><i@29>II</i><i@30>II.a</i><i@31>15</i><i@32>42</i><i@33>1</i>"
                 "<i@34>\xE2\x86\x92" "7#0</i></div>",
                 "<style>" + sheet + "</style>"),
            "");
  const char* const says[] = {"1", "2", "2.1", "2.2", "3", "I", "I.a", "I.b", "II", "II.a", "15", "42", "1", "→7#0"};
  for (uint32_t id = 1; id <= 14; ++id) {
    EXPECT_EQ(BorderOf(page, id).width, BorderOf(page, id + 20).width) << "the box that should say " << says[id - 1];
    EXPECT_GT(BorderOf(page, id).width, 0) << says[id - 1];
  }
  // Generated text is cut at 4096 bytes: three levels joined by 2100 x's would make 4203.
  const std::string joiner(2100, 'x');
  const std::string cut = ("1" + joiner + "1" + joiner + "1").substr(0, 4096);
  page.Load(Page("<ol><li><ol><li><ol><li><b@1></b></li></ol></li></ol></li></ol><div><i@2>" + cut + "</i></div>",
                 "<style>" +
                     platform::html::layout::AdaptStyleText(
                         "b, i { display: inline-block; white-space: nowrap; font-style: normal; font-weight: normal }"
                         " ol { counter-reset: item }"
                         " li { counter-increment: item } b::before { content: counters(item, \"" + joiner + "\") }") +
                     "</style>"),
            "");
  EXPECT_EQ(BorderOf(page, 1).width, BorderOf(page, 2).width);
}

// Generated text written in either kind of quotes, with escapes, says what a page means: each
// box holds only its ::before (or :before, as older sheets write it) and is as wide as a box
// holding that text.
TEST(PageLayoutGeometry, GeneratedContentSaysItsStringsInEitherQuotes) {
  const struct {
    const char* content;
    const char* says;
  } cases[] = {
      {"'single'", "single"},
      {"\"double\"", "double"},
      {"'a \"quoted\" word'", "a \"quoted\" word"},
      {"\"it's\"", "it's"},
      {"'it\\'s'", "it's"},
      {"\"\\2192  next\"", "\xE2\x86\x92 next"},
      {"'\\201C' 'x' \"y\"", "\xE2\x80\x9Cxy"},
      {"'['attr(data-n)']'", "[7]"},
  };
  std::string css = "b, i { display: inline-block; white-space: pre; font-style: normal; font-weight: normal }";
  std::string body;
  uint32_t id = 1;
  for (const auto& c : cases) {
    css += " .c" + std::to_string(id) + (id % 2 == 0 ? ":before" : "::before") + " { content: " + c.content + " }";
    body += "<div><b@" + std::to_string(id) + " class=\"c" + std::to_string(id) + "\" data-n=\"7\"></b></div><div><i@" +
            std::to_string(id + 100) + ">" + c.says + "</i></div>";
    ++id;
  }
  PageLayout page;
  page.SetViewSize(600, 800);
  page.Load(Page(body, "<style>" + platform::html::layout::AdaptStyleText(css) + "</style>"), "");
  id = 1;
  for (const auto& c : cases) {
    EXPECT_EQ(BorderOf(page, id).width, BorderOf(page, id + 100).width) << c.content << " should say " << c.says;
    EXPECT_GT(BorderOf(page, id).width, 0) << c.content;
    ++id;
  }
}

// A grid whose values go past any page's (tracks by the million, lines and spans far out,
// broken functions) is laid out with what it allows, the items after it where they belong.
TEST(PageLayoutGeometry, GridsWithValuesBeyondReasonAreLaidOutWithinBounds) {
  const std::string sheet = platform::html::layout::AdaptStyleText(
      ".g { display: grid; width: 300px } .many { grid-template-columns: repeat(99999999, 1px) }"
      " .far { grid-row: span 99999; grid-column: -99999 / 99999 } .broken { grid-template-columns: minmax(10px"
      " repeat(auto-fill, 0px) repeat(, 1fr) 1fr; grid-template-areas: 'a a' 'b' \"c }");
  PageLayout page;
  page.SetViewSize(400, 400);
  std::string items;
  for (int i = 0; i < 50; ++i) items += "<div class=\"far\" style=\"height:1px\"></div>";
  page.Load(Page("<div class=\"g many\">" + items + "</div><div class=\"g\">" + items +
                 "</div><div class=\"g broken\"><div style=\"grid-area:b;height:5px\"></div>" + items +
                 "</div><div@1 style=\"height:10px\"></div>",
                 "<style>" + sheet + "</style>"),
            "");
  const Rect after = BorderOf(page, 1);
  EXPECT_EQ(after.height, 10);
  EXPECT_GE(after.y, 0);
}

// "inherit", "initial" and "unset" on a border or list shorthand reach each of its parts: the
// children of a box with a blue border and green text take that border, only its top, only its
// colour, or none at all; a list item whose list has no markers has none when it inherits its
// list's style, and a disc when it starts afresh.
TEST(PageLayoutRender, KeywordsOnAShorthandReachEachOfItsParts) {
  const std::string sheet = platform::html::layout::AdaptStyleText(
      ".p { position: absolute; top: 0; width: 30px; height: 30px; padding: 5px; color: #00ff00;"
      " border: 3px solid #0000ff }"
      " .p div { width: 20px; height: 20px } .all { border: inherit } .top { border-top: INHERIT }"
      " .colour { border: 3px solid; border-color: inherit } .gone { border: 3px solid #ff0000; border: initial }"
      " ul { list-style: none; color: #00ff00; font-size: 16px } .kept { list-style: inherit }"
      " .afresh { list-style: initial }");
  constexpr int kWidth = 240, kHeight = 120;
  PageLayout page;
  page.SetViewSize(kWidth, kHeight);
  page.Load(Page("<div class=\"p\" style=\"left:0\"><div class=\"all\" @1></div></div>"
                 "<div class=\"p\" style=\"left:50px\"><div class=\"top\" @2></div></div>"
                 "<div class=\"p\" style=\"left:100px\"><div class=\"colour\" @3></div></div>"
                 "<div class=\"p\" style=\"left:150px\"><div class=\"gone\" @4></div></div>"
                 "<ul style=\"position:absolute;top:50px;margin:0\"><li class=\"kept\" @5>one</li>"
                 "<li class=\"afresh\" @6>two</li></ul>",
                 "<style>" + sheet + "</style>"),
            "");
  const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
  constexpr uint32_t kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu;
  const auto at = [&](uint32_t id, int dx, int dy) {
    const Rect r = BorderOf(page, id);
    return Pixel(px, kWidth, r.x + dx, r.y + dy);
  };
  EXPECT_EQ(BorderOf(page, 1).width, 26) << "a border of 3px on each side";
  EXPECT_EQ(at(1, 10, 1), kBlue) << "border: inherit, its top";
  EXPECT_EQ(at(1, 1, 10), kBlue) << "its left";
  EXPECT_EQ(at(2, 10, 1), kBlue) << "border-top: inherit";
  EXPECT_EQ(BorderOf(page, 2).width, 20) << "no side but the top";
  EXPECT_EQ(at(3, 10, 1), kBlue) << "border-color: inherit, not the text's colour";
  EXPECT_EQ(BorderOf(page, 4).width, 20) << "border: initial leaves no border";
  EXPECT_EQ(at(4, 0, 0), kWhite);
  const auto marker = [&](uint32_t id) { return ColoursLeftOf(px, kWidth, kHeight, BorderOf(page, id)); };
  EXPECT_FALSE(marker(5).count(kGreen)) << "list-style: inherit from a list without markers";
  EXPECT_TRUE(marker(6).count(kGreen)) << "list-style: initial, a disc";
}

// An outline is drawn round the border box, beyond it by its offset, its corners rounded as the
// box's are, and takes no room: the box and the one after it lie where they would without it. A later rule may change one part of it,
// a box that cuts its overflow cuts its children's outlines, and an inline element's goes round
// the box its line holds.
TEST(PageLayoutRender, OutlinesAreDrawnRoundTheBorderBoxAndTakeNoRoom) {
  const std::string sheet = platform::html::layout::AdaptStyleText(
      ".o { position: absolute; top: 10px; width: 20px; height: 10px }"
      " .solid { left: 10px; outline: 3px solid #0000ff }"
      " .off { left: 60px; outline: 2px solid #ff0000; outline-offset: 4px }"
      " .part { left: 110px; outline: 2px solid #ff0000; outline-color: #00ff00 }"
      " .none { left: 160px; outline: 2px solid #ff0000; outline: none }"
      " .round { left: 190px; outline: 3px solid #0000ff; border-radius: 8px }"
      " .cut { position: absolute; left: 10px; top: 40px; width: 40px; height: 20px; overflow: hidden }"
      " .cut div { margin: 5px; width: 50px; height: 10px; outline: 3px solid #0000ff }"
      " .line { position: absolute; left: 80px; top: 40px; font-size: 16px; color: #ffffff }"
      " .line span { outline: 1px solid #00ff00 }");
  constexpr int kWidth = 220, kHeight = 80;
  PageLayout page;
  page.SetViewSize(kWidth, kHeight);
  page.Load(Page("<div class=\"o solid\" @1></div><div class=\"o off\" @2></div><div class=\"o part\" @3></div>"
                 "<div class=\"o none\" @4></div><div class=\"o round\"></div><div class=\"cut\" @5><div></div></div>"
                 "<div class=\"line\">ab <span @6>cd</span> ef</div>",
                 "<style>" + sheet + "</style>"),
            "");
  const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
  constexpr uint32_t kBlue = 0xFF0000FFu, kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu;
  EXPECT_EQ(BorderOf(page, 1), (Rect{10, 10, 20, 10})) << "the box where it would be without one";
  const PointColour points[] = {
      {7, 15, kBlue, "3px left of the box: the outline's outer edge"},
      {9, 15, kBlue, "just left of the box"},
      {10, 15, kWhite, "inside the box, which has no background"},
      {20, 21, kBlue, "just below the box"},
      {20, 23, kWhite, "beyond the outline"},
      {54, 15, kRed, "an outline 4px off: its line"},
      {57, 15, kWhite, "the gap between it and the box"},
      {109, 15, kGreen, "a later rule's colour for the outline"},
      {159, 15, kWhite, "an outline taken away by a later none"},
      {200, 8, kBlue, "the top of an outline round a rounded box"},
      {187, 7, kWhite, "its corner, rounded as the box's"},
      {13, 50, kBlue, "an outline inside the box that cuts it"},
      {30, 43, kBlue, "its top"},
      {66, 50, kWhite, "not beyond that box"},
  };
  ExpectColours(px, kWidth, points);
  const Rect span = BorderOf(page, 6);
  ASSERT_GT(span.width, 0);
  EXPECT_EQ(Pixel(px, kWidth, span.x - 1, span.y + span.height / 2), kGreen) << "left of an inline element";
  EXPECT_EQ(Pixel(px, kWidth, span.x + span.width / 2, span.y - 1), kGreen) << "above it";
  EXPECT_EQ(Pixel(px, kWidth, span.x - 3, span.y + span.height / 2), kWhite) << "only 1px";
}

// A box that hides its overflow cuts what it holds at its padding box: a child pulled into the
// padding by negative margins shows there, and nothing shows on or past the border. The box is
// 40x20 with 8px of padding and a 2px border at (10, 10): its padding box is (12, 12) to (68, 48).
TEST(PageLayoutRender, HiddenOverflowIsCutAtThePaddingBox) {
  constexpr int kWidth = 100, kHeight = 70;
  PageLayout page;
  page.SetViewSize(kWidth, kHeight);
  page.Load(Page("<div style=\"position:absolute;left:10px;top:10px;width:40px;height:20px;padding:8px;"
                 "border:2px solid #0000ff;overflow:hidden;background:#ffffff\">"
                 "<div style=\"margin:-8px -30px;height:60px;background:#ff0000\"></div></div>"),
            "");
  const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
  constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;
  const PointColour points[] = {
      {12, 12, kRed, "the padding box's top left corner"},  {67, 47, kRed, "its bottom right corner"},
      {30, 14, kRed, "the top padding"},                   {11, 30, kBlue, "the left border, not covered"},
      {69, 30, kBlue, "the right border"},                 {30, 49, kBlue, "the bottom border"},
      {8, 30, kWhite, "nothing past the box"},             {72, 30, kWhite, "nor on its right"},
  };
  ExpectColours(px, kWidth, points);
}

// Small capitals set a word's small letters as capitals of a smaller size: wider than the small
// letters, narrower than the word in capitals. The `font` shorthand says so too.
TEST(PageLayoutGeometry, SmallCapitalsAreCapitalsOfASmallerSize) {
  PageLayout page;
  page.SetViewSize(600, 200);
  page.Load(Page("<div style=\"font:20px sans-serif\"><span @1>hello world</span><br>"
                 "<span @2>HELLO WORLD</span><br><span @3 style=\"font-variant:small-caps\">hello world</span><br>"
                 "<span @4 style=\"font:small-caps 20px sans-serif\">hello world</span><br>"
                 "<span @5 style=\"font-variant:small-caps\">HELLO WORLD</span></div>"),
            "");
  const int lower = BorderOf(page, 1).width, upper = BorderOf(page, 2).width;
  ASSERT_LT(lower, upper);
  for (uint32_t id : {3u, 4u}) {
    EXPECT_GT(BorderOf(page, id).width, lower) << id;
    EXPECT_LT(BorderOf(page, id).width, upper) << id;
  }
  EXPECT_NEAR(BorderOf(page, 5).width, upper, 1) << "capitals stay as they are (to the pixel the shaping rounds)";
}

// Each style's pattern, worked out from its widths. A dotted side of 2px along 42px has marks
// of 2px spread so that it begins and ends with one: floor((42 + 2) / 4) = 11 marks, every 4px
// (0..2, 4..6, .., 40..42); a dashed side of 2px along 66px has marks and spaces of 6px:
// floor((66 + 6) / 12) = 6 marks every 12px (0..6, .., 60..66). A double 6px side is two lines of
// 2px with 2px open between them; inset and outset shade two of their sides by two thirds
// (#999999 to #666666).
TEST(PageLayoutRender, BorderStylesAreDrawnInTheirPatterns) {
  PageLayout page;
  page.SetViewSize(300, 80);
  page.Load(Page("<style>div { position: absolute; top: 0; background: #ffffff }</style>"
                 "<div style=\"left:0;width:38px;height:38px;border:2px dotted #ff0000\"></div>"
                 "<div style=\"left:50px;width:62px;height:20px;border:2px dashed #0000ff\"></div>"
                 "<div style=\"left:130px;width:20px;height:20px;border:6px double #00ff00\"></div>"
                 "<div style=\"left:170px;width:20px;height:20px;border:2px inset #999999\"></div>"
                 "<div style=\"left:210px;width:20px;height:20px;border:2px outset #999999\"></div>"),
            "");
  const std::vector<uint32_t> px = Rendered(page, 300, 80);
  constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu,
                     kLight = 0xFF999999u, kShade = 0xFF666666u;
  const PointColour points[] = {
      {1, 1, kRed, "a dotted corner"},          {3, 0, kWhite, "the space after the first dot"},
      {5, 1, kRed, "the second dot"},           {39, 0, kWhite, "the space before the last dot"},
      {41, 1, kRed, "the last dot"},            {0, 3, kWhite, "the space below the corner"},
      {1, 21, kRed, "a dot down the left side"}, {41, 23, kWhite, "a space down the right side"},
      {53, 0, kBlue, "the first dash"},         {59, 1, kWhite, "the first space between dashes"},
      {65, 0, kBlue, "the second dash"},        {113, 1, kBlue, "the last dash"},
      {107, 0, kWhite, "the space before it"},  {140, 1, kGreen, "the outer line of a double border"},
      {140, 3, kWhite, "the room between its lines"}, {140, 5, kGreen, "its inner line"},
      {133, 15, kWhite, "the room down its left side"}, {180, 0, kShade, "an inset top"},
      {170, 12, kShade, "an inset left"},       {180, 23, kLight, "an inset bottom"},
      {193, 12, kLight, "an inset right"},      {220, 0, kLight, "an outset top"},
      {220, 23, kShade, "an outset bottom"},
  };
  ExpectColours(px, 300, points);
}

// A dotted or dashed side is marks with room between them all along it, whatever its width and
// length: dots as wide as the border, dashes three times as wide, each mark as long as its
// width and the room between two marks at least as long again (a spread side may give a pixel
// more). Each box's outer rows and columns are walked from corner to corner; a side begins and
// ends with a mark. A 1px dotted top and bottom were once drawn as one solid line.
TEST(PageLayoutRender, DottedAndDashedSidesAreBrokenAllRound) {
  struct Case {
    const char* name;
    int border;          // the width of each side, in pixels
    const char* style;
    int width, height;  // of the content box
    int mark, space;    // pixels of ink and of room along a side
  };
  const Case cases[] = {
      {"1px dotted, marks spread over a fraction of a pixel", 1, "dotted", 150, 20, 1, 1},
      {"1px dotted, marks on whole pixels", 1, "dotted", 149, 19, 1, 1},
      {"1px dotted, a short box", 1, "dotted", 20, 10, 1, 1},
      {"2px dotted", 2, "dotted", 150, 20, 2, 2},
      {"3px dotted", 3, "dotted", 150, 24, 3, 3},
      {"1px dashed", 1, "dashed", 150, 20, 3, 3},
      {"2px dashed", 2, "dashed", 150, 40, 6, 6},
  };
  constexpr int kWidth = 220, kHeight = 80;
  for (const Case& c : cases) {
    PageLayout page;
    page.SetViewSize(kWidth, kHeight);
    page.Load(Page("<div style=\"position:absolute;left:10px;top:10px;background:#ffffff;width:" +
                   std::to_string(c.width) + "px;height:" + std::to_string(c.height) + "px;border:" +
                   std::to_string(c.border) + "px " + c.style + " #000000\"></div>"),
              "");
    const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
    const int left = 10, top = 10, right = 10 + c.width + 2 * c.border - 1, bottom = 10 + c.height + 2 * c.border - 1;
    // The runs of ink and of room along the `n` pixels from (x0, y0) a step of (dx, dy) apart.
    const auto walk = [&](const char* side, int x0, int y0, int dx, int dy, int n) {
      std::string line;
      for (int k = 0; k < n; ++k) {
        const uint32_t colour = Pixel(px, kWidth, x0 + k * dx, y0 + k * dy);
        line += (colour & 0xFF) < 0x80 ? '#' : '.';
      }
      SCOPED_TRACE(std::string(c.name) + ", " + side + ": " + line);
      ASSERT_EQ(line.front(), '#') << "begins with a mark";
      ASSERT_EQ(line.back(), '#') << "ends with a mark";
      int marks = 0;
      for (size_t k = 0; k < line.size();) {
        size_t end = line.find_first_not_of(line[k], k);
        if (end == std::string::npos) end = line.size();
        const int run = static_cast<int>(end - k);
        if (line[k] == '#') {
          ++marks;
          EXPECT_EQ(run, c.mark) << "a mark at " << k;
        } else {
          EXPECT_GE(run, c.space) << "the room at " << k;
          EXPECT_LE(run, c.space + 1) << "the room at " << k;
        }
        k = end;
      }
      EXPECT_GE(marks, (n + c.space) / (c.mark + c.space) - 1);
    };
    walk("top", left, top, 1, 0, right - left + 1);
    walk("bottom", left, bottom, 1, 0, right - left + 1);
    walk("left", left, top, 0, 1, bottom - top + 1);
    walk("right", right, top, 0, 1, bottom - top + 1);
  }
}

// Each line a decoration draws runs through a whole row of its text, which the text alone never
// fills: a row of "x" glyphs has gaps between them at every height. An overline lies above the
// glyphs, a line-through across them, an underline below them.
TEST(PageLayoutRender, TextDecorationsDrawTheirLinesAboveAcrossAndBelowTheText) {
  constexpr int kWidth = 500, kHeight = 40;
  PageLayout page;
  page.SetViewSize(kWidth, kHeight);
  page.Load(Page("<style>div { position: absolute; top: 0; font-size: 20px; line-height: 40px; color: #000000 }"
                 "</style><div style=\"left:0\">xxxxxxxx</div>"
                 "<div style=\"left:120px;text-decoration:overline\">xxxxxxxx</div>"
                 "<div style=\"left:240px\"><s>xxxxxxxx</s></div>"
                 "<div style=\"left:360px\"><u>xxxxxxxx</u></div>"),
            "");
  const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
  // The first row from the top through which ink runs from x0 + 5 to x0 + 50 unbroken, or -1.
  const auto fullRow = [&](int x0) {
    for (int y = 0; y < kHeight; ++y) {
      bool full = true;
      for (int x = x0 + 5; x <= x0 + 50 && full; ++x) full = (Pixel(px, kWidth, x, y) & 0xFF) < 0x80;
      if (full) return y;
    }
    return -1;
  };
  EXPECT_EQ(fullRow(0), -1) << "plain text";
  const int over = fullRow(120), through = fullRow(240), under = fullRow(360);
  EXPECT_NE(over, -1) << "an overline";
  EXPECT_NE(through, -1) << "a line-through";
  EXPECT_NE(under, -1) << "an underline";
  EXPECT_LT(over, through);
  EXPECT_LT(through, under);
}

TEST(PageLayoutRender, RoundedBordersFollowTheirCorners) {
  PageLayout page;
  page.SetViewSize(60, 60);
  page.Load(Page("<div style=\"position:absolute;left:10px;top:10px;width:30px;height:30px;"
                 "border:3px solid #0000ff;border-radius:12px;background:#ff0000\"></div>"), "");
  const std::vector<uint32_t> px = Rendered(page, 60, 60);
  EXPECT_EQ(Pixel(px, 60, 10, 10), 0xFFFFFFFFu);  // the corner is cut away
  EXPECT_EQ(Pixel(px, 60, 11, 25), 0xFF0000FFu);  // the middle of the left edge is border
  EXPECT_EQ(Pixel(px, 60, 25, 11), 0xFF0000FFu);
  EXPECT_EQ(Pixel(px, 60, 25, 25), 0xFFFF0000u);  // the inside is background
  EXPECT_EQ(Pixel(px, 60, 46, 46), 0xFFFFFFFFu);
}

// Corners too large for their box are all made smaller by one factor until each side holds its
// two (as CSS sets out): a box 40px wide and 20px high with corners of 40px, or a bordered
// one with 20px corners, is a pill of 10px ends, its straight top and bottom between them.
TEST(PageLayoutRender, CornersTooLargeForTheirBoxAreMadeToFit) {
  constexpr int kWidth = 110, kHeight = 40;
  PageLayout page;
  page.SetViewSize(kWidth, kHeight);
  page.Load(Page("<div style=\"position:absolute;left:10px;top:10px;width:40px;height:20px;border-radius:40px;"
                 "background:#0000ff\"></div><div style=\"position:absolute;left:60px;top:10px;width:36px;height:16px;"
                 "border:2px solid #ff0000;border-radius:20px\"></div>"),
            "");
  const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
  constexpr uint32_t kBlue = 0xFF0000FFu, kRed = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;
  const PointColour points[] = {
      {11, 20, kBlue, "the middle of the left end"},   {10, 10, kWhite, "the top left corner"},
      {25, 10, kBlue, "the top, past the left end"},   {38, 29, kBlue, "the bottom, before the right end"},
      {49, 29, kWhite, "the bottom right corner"},     {61, 20, kRed, "the bordered one's left end"},
      {70, 10, kRed, "its top"},                       {78, 20, kWhite, "its inside"},
  };
  ExpectColours(px, kWidth, points);
}

// A checked check box or radio button and a drop-down list draw their mark (a tick, a dot, an
// arrow) in black over their box, unless the page gives their appearance up (a sheet that
// draws its own, as Bootstrap 5's does with pictures): then only their background shows.
TEST(PageLayoutRender, ControlsThatGiveUpTheirAppearanceDrawNoMarkOfTheirOwn) {
  constexpr int kWidth = 260, kHeight = 40;
  const std::string box = "position:absolute;top:10px;width:20px;height:20px;margin:0;border:0;background:#0000ff;";
  PageLayout page;
  page.SetViewSize(kWidth, kHeight);
  page.Load(Page("<input type=\"checkbox\" checked style=\"" + box + "left:10px\">"
                 "<input type=\"checkbox\" checked style=\"" + box + "left:40px;appearance:none\">"
                 "<input type=\"radio\" checked style=\"" + box + "left:70px\">"
                 "<input type=\"radio\" checked style=\"" + box + "left:100px;-webkit-appearance:none\">"
                 "<select style=\"" + box + "left:130px;width:50px\"><option></option></select>"
                 "<select style=\"" + box + "left:190px;width:50px;-moz-appearance:none\"><option></option></select>"),
            "");
  const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
  // Pixels of the 20x20 box (or the list's right 20) at `left` where black is drawn.
  auto darkIn = [&](int left) {
    int dark = 0;
    for (int y = 10; y < 30; ++y) {
      for (int x = left; x < left + 20; ++x) {
        const uint32_t c = Pixel(px, kWidth, x, y);
        if ((c & 0xFF) < 0x40 && ((c >> 8) & 0xFF) < 0x40 && ((c >> 16) & 0xFF) < 0x40) ++dark;
      }
    }
    return dark;
  };
  EXPECT_GT(darkIn(10), 10) << "a check box's tick";
  EXPECT_EQ(darkIn(40), 0) << "a check box that gave its appearance up";
  EXPECT_GT(darkIn(70), 10) << "a radio button's dot";
  EXPECT_EQ(darkIn(100), 0) << "a radio button that gave its appearance up";
  EXPECT_GT(darkIn(160), 5) << "a list's arrow";
  EXPECT_EQ(darkIn(220), 0) << "a list that gave its appearance up";
}

// A rounded border keeps its style: along the middle of a dashed or dotted top side the line
// stops and starts again (dashes 12px long for a 4px border, dots 8px apart), a double one is
// two lines with room between them, and a solid one runs unbroken. Each box is 120x30 inside a
// 4px (a double one 6px) border with corners of 10px.
TEST(PageLayoutRender, RoundedBordersKeepTheirStyle) {
  constexpr int kWidth = 160, kHeight = 200;
  PageLayout page;
  page.SetViewSize(kWidth, kHeight);
  const auto box = [](int top, const char* border) {
    return "<div style=\"position:absolute;left:10px;top:" + std::to_string(top) +
           "px;width:120px;height:30px;border-radius:10px;border:" + border + "\"></div>";
  };
  page.Load(Page(box(10, "4px dashed #0000ff") + box(60, "4px dotted #0000ff") + box(110, "6px double #0000ff") +
                 box(160, "4px solid #0000ff")),
            "");
  const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
  constexpr uint32_t kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;
  // How often the colour changes along row y between the corners.
  const auto changes = [&](int y) {
    int count = 0;
    for (int x = 31; x < 118; ++x) count += Pixel(px, kWidth, x, y) != Pixel(px, kWidth, x - 1, y);
    return count;
  };
  EXPECT_GE(changes(12), 6) << "dashes along the top";
  EXPECT_GE(changes(62), 12) << "dots along the top";
  EXPECT_EQ(changes(162), 0) << "a solid line";
  EXPECT_EQ(Pixel(px, kWidth, 70, 162), kBlue);
  const PointColour points[] = {
      {70, 111, kBlue, "the outer line of a double border"},
      {70, 113, kWhite, "the room between its lines"},
      {70, 115, kBlue, "its inner line"},
      {11, 125, kBlue, "its left side's outer line"},
      {13, 125, kWhite, "the room down its left side"},
      {10, 110, kWhite, "its corner cut away"},
  };
  ExpectColours(px, kWidth, points);
}

// An inline element that holds blocks paints its background and border on its own lines only;
// each block inside it paints its own, and an inline inside a block paints its own as before.
// Every element's text is in its own background's colour, so that no glyph changes a pixel
// read. Lines are 20px high; a block stands 6px below the line before it and is
// 1 + 8 + 20 + 8 + 1 = 38px high with its border and padding; the line after it starts 6px
// below it: the first line is y 0..20, the block y 26..64, the last line y 70..90.
TEST(PageLayoutRender, BlocksInsideAnInlinePaintTheirOwnBackgroundAndBorder) {
  const std::string head =
      "<style>body { font-size: 14px; line-height: 20px }"
      " a.card { background: #cccccc; color: #cccccc }"
      " .inner { background: #ffffff; color: #ffffff; border: 1px solid #888888; padding: 8px; margin: 6px 0 }"
      " b { background: #ff00ff; color: #ff00ff }"
      " .framed { border: 2px solid #cc0000 }</style>";
  const std::string link =
      "<a @1 class=\"card\" href=\"#\">before <div @2 class=\"inner\"><b>nested</b> in a white block</div> after</a>";
  // A yellow span whose green inline holds the block: the block is set apart through both.
  const std::string span =
      "<div><span style=\"background:#ffff00;color:#ffff00\">yellow <em style=\"background:#00ff00;color:#00ff00\">"
      "green <div class=\"inner\" style=\"background:#aaeeff;color:#aaeeff\">a blue block</div> more</em> tail"
      "</span></div>";
  // The link framed in red: its frame opens on its first line and closes on its last.
  const std::string framed =
      "<a class=\"card framed\" href=\"#\">before <div class=\"inner\">a white block</div> after</a>";
  constexpr int kWidth = 300, kHeight = 100;
  const uint32_t kWhite = 0xFFFFFFFF, kGrey = 0xFFCCCCCC, kBorder = 0xFF888888, kMagenta = 0xFFFF00FF,
                 kYellow = 0xFFFFFF00, kGreen = 0xFF00FF00, kBlue = 0xFFAAEEFF, kRed = 0xFFCC0000;
  struct Case {
    const char* name;
    const std::string& body;
    int x, y;
    uint32_t colour;
  } cases[] = {
      {"the link's own first line", link, 5, 10, kGrey},
      {"the margin above the block", link, 5, 23, kWhite},
      {"the block's top border", link, 150, 26, kBorder},
      {"the block's left border", link, 0, 45, kBorder},
      {"the block's right border", link, kWidth - 1, 45, kBorder},
      {"the block's bottom border", link, 150, 63, kBorder},
      {"the block's padding", link, 150, 30, kWhite},
      {"the block's background beside its text", link, kWidth - 5, 45, kWhite},
      {"an inline inside the block", link, 12, 45, kMagenta},
      {"the margin below the block", link, 5, 67, kWhite},
      {"the link's own last line", link, 5, 80, kGrey},
      {"the span's own first line", span, 5, 10, kYellow},
      {"the block inside the span's inline: its border", span, 0, 45, kBorder},
      {"the block inside the span's inline: its background", span, kWidth - 5, 45, kBlue},
      {"the margin above that block", span, 5, 23, kWhite},
      {"the inner inline's own last line", span, 5, 80, kGreen},
      {"the frame's left side on the first line", framed, 0, 10, kRed},
      {"no frame's side beside the block", framed, 0, 45, kBorder},
      {"no frame's top or bottom across the block", framed, 150, 24, kWhite},
      {"the block's own top border in a frame", framed, 150, 26, kBorder},
      {"the frame holds the first line's background", framed, 5, 10, kGrey},
  };
  PageLayout page;
  page.SetViewSize(kWidth, kHeight);
  std::vector<uint32_t> px(kWidth * kHeight, 0);
  const std::string* loaded = nullptr;
  for (const Case& c : cases) {
    if (loaded != &c.body) {
      page.Load(Page(c.body, head), "");
      page.Render(px.data(), kWidth, kHeight, kWidth * 4, 0, 0);
      loaded = &c.body;
    }
    EXPECT_EQ(Pixel(px, kWidth, c.x, c.y), c.colour) << c.name << std::hex << " got " << Pixel(px, kWidth, c.x, c.y);
  }
  // The point inside the block still meets the link around it, and the link's box still holds
  // its block.
  page.Load(Page(link, head), "");
  EXPECT_EQ(page.ElementAt(150, 45), 2u);
  const std::vector<uint32_t> chain = page.ElementsAt(150, 45);
  EXPECT_NE(std::find(chain.begin(), chain.end(), 1u), chain.end());
  const Rect linkBox = BorderOf(page, 1), block = BorderOf(page, 2);
  EXPECT_LT(linkBox.y, block.y);
  EXPECT_GT(linkBox.Bottom(), block.Bottom());
}

TEST(PageLayoutRender, HoverAndActiveStylesFollowThePointerAcrossLoads) {
  const std::string head = "<style>#b { background: #0000ff } #b:hover { background: #00ff00 }"
                           " #b:active { background: #ff0000 }</style>";
  PageLayout page;
  page.SetViewSize(40, 40);
  page.Load(Page("<div id=\"b\" style=\"width:20px;height:20px\"></div>", head), "");
  std::vector<uint32_t> px(40 * 40, 0);
  auto colour = [&] {
    page.Render(px.data(), 40, 40, 40 * 4, 0, 0);
    return Pixel(px, 40, 5, 5);
  };
  EXPECT_EQ(colour(), 0xFF0000FFu);
  EXPECT_TRUE(page.SetPointer(5, 5, 5, 5, false));
  EXPECT_EQ(colour(), 0xFF00FF00u);
  EXPECT_FALSE(page.SetPointer(6, 6, 6, 6, false));  // still over it: nothing changes
  EXPECT_TRUE(page.SetPointer(6, 6, 6, 6, true));
  EXPECT_EQ(colour(), 0xFFFF0000u);
  EXPECT_TRUE(page.SetPointer(6, 6, 6, 6, false));
  // A new load of the page (script changed it) keeps the pointer's styles.
  page.Load(Page("<div id=\"b\" style=\"width:20px;height:20px\"></div><p>more</p>", head), "");
  EXPECT_EQ(colour(), 0xFF00FF00u);
  EXPECT_TRUE(page.ClearPointer());
  EXPECT_EQ(colour(), 0xFF0000FFu);
}

TEST(PageLayoutRender, ScrollingMovesThePaintedPage) {
  PageLayout page;
  page.SetViewSize(50, 50);
  page.Load(Page("<div style=\"height:100px\"></div><div style=\"width:10px;height:10px;background:#00ff00\"></div>"), "");
  EXPECT_EQ(page.PageHeight(), 110);
  std::vector<uint32_t> px = Rendered(page, 50, 50);
  for (uint32_t p : px) ASSERT_EQ(p, 0xFFFFFFFFu);
  page.Render(px.data(), 50, 50, 50 * 4, 0, 70);
  EXPECT_EQ(Pixel(px, 50, 0, 29), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(px, 50, 0, 30), 0xFF00FF00u);
  EXPECT_EQ(Pixel(px, 50, 9, 39), 0xFF00FF00u);
  EXPECT_EQ(Pixel(px, 50, 10, 39), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(px, 50, 9, 40), 0xFFFFFFFFu);
}

// A box of 40x40 with overflow hidden holding a red 40x30 block and a green 40x30 block below it.
TEST(PageLayoutRender, AScrolledElementShowsAndHitsItsContentShiftedInsideItsClip) {
  PageLayout page;
  page.SetViewSize(100, 100);
  page.Load(Page("<div style=\"height:10px\"></div>"
                 "<div @1 style=\"width:40px;height:40px;overflow:hidden\">"
                 "<div @2 style=\"height:30px;background:#ff0000\"></div>"
                 "<div @3 style=\"height:30px;background:#00ff00\"></div></div>"
                 "<div @4 style=\"height:10px;background:#0000ff\"></div>"),
            "");
  std::vector<uint32_t> px = Rendered(page, 100, 100);
  EXPECT_EQ(Pixel(px, 100, 5, 39), 0xFFFF0000u);
  EXPECT_EQ(Pixel(px, 100, 5, 40), 0xFF00FF00u);
  EXPECT_EQ(Pixel(px, 100, 5, 50), 0xFF0000FFu);  // the clip: the green block's rest is hidden
  EXPECT_EQ(page.ElementAt(5, 45), 3u);
  ElementBox box;
  ASSERT_TRUE(page.Box(1, &box));
  EXPECT_EQ(box.scrollHeight, 60);

  page.SetElementScroll(1, 0, 20);
  page.Render(px.data(), 100, 100, 100 * 4, 0, 0);
  EXPECT_EQ(Pixel(px, 100, 5, 10), 0xFFFF0000u);
  EXPECT_EQ(Pixel(px, 100, 5, 19), 0xFFFF0000u);
  EXPECT_EQ(Pixel(px, 100, 5, 20), 0xFF00FF00u);
  EXPECT_EQ(Pixel(px, 100, 5, 49), 0xFF00FF00u);
  EXPECT_EQ(Pixel(px, 100, 5, 50), 0xFF0000FFu);  // the element itself and what follows stay put
  EXPECT_EQ(page.ElementAt(5, 15), 2u);
  EXPECT_EQ(page.ElementAt(5, 25), 3u);
  EXPECT_EQ(BorderOf(page, 3), (Rect{0, 20, 40, 30}));
  EXPECT_EQ(BorderOf(page, 1), (Rect{0, 10, 40, 40}));
  ASSERT_TRUE(page.Box(1, &box));
  EXPECT_EQ(box.scrollHeight, 60);

  // A new layout (a new view size, or the page loaded again) keeps the element scrolled.
  page.SetViewSize(90, 100);
  EXPECT_EQ(BorderOf(page, 3), (Rect{0, 20, 40, 30}));
  page.Load(Page("<div style=\"height:10px\"></div><div @1 style=\"width:40px;height:40px;overflow:hidden\">"
                 "<div @2 style=\"height:30px\"></div><div @3 style=\"height:30px\"></div></div>"),
            "");
  EXPECT_EQ(BorderOf(page, 3), (Rect{0, 20, 40, 30}));
  page.SetElementScroll(1, 0, 0);
  EXPECT_EQ(BorderOf(page, 3), (Rect{0, 40, 40, 30}));

  // Content scrolled up out of the element is hidden and not hit: what lies under it is.
  page.Load(Page("<div @5 style=\"height:10px\"></div>"
                 "<div @1 style=\"width:40px;height:40px;overflow:hidden;border-top:2px solid black\">"
                 "<div @2 style=\"height:30px;background:#ff0000\"></div>"
                 "<div @3 style=\"height:30px;background:#00ff00\"></div></div>"),
            "");
  page.SetElementScroll(1, 0, 20);
  page.Render(px.data(), 100, 100, 100 * 4, 0, 0);
  EXPECT_EQ(Pixel(px, 100, 5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(page.ElementAt(5, 5), 5u);
  EXPECT_EQ(page.ElementAt(5, 11), 1u);  // the element's own border
  EXPECT_EQ(page.ElementAt(5, 12), 2u);
  EXPECT_EQ(page.ElementAt(5, 25), 3u);
}

// Sticky boxes in a view of 400x300, each worked out from where the flow puts it, its offsets,
// the edges of what it sticks in and its block's content box:
// - a red header 20px tall with top:10px and a 5px bottom margin, first in a block from 50 to
//   450: it stands at 50 until the view's top passes 40, then 10px below the view's top, until
//   its margin box meets the block's end (its top at 450 - 5 - 20 = 425);
// - a box 20px tall with bottom:10% (30px of the view's 300) at 650 in a block from 450 to 750:
//   lifted to end 30px above the view's bottom, never above the block's top;
// - a box 50px wide with left:5px and a 20px left margin in a box that scrolls across;
// - a table's head cell with top:0, which keeps its place in its table.
TEST(PageLayoutRender, StickyBoxesKeepTheirOffsetsFromTheEdgesWhileTheirBlockShows) {
  PageLayout page;
  page.SetViewSize(400, 300);
  page.Load(Page("<div style=\"height:50px\"></div>"
                 "<div @1 style=\"height:400px\"><div @2 style=\"position:sticky;top:10px;height:20px;"
                 "margin-bottom:5px;background:#ff0000\"></div></div>"
                 "<div @3 style=\"height:300px\"><div style=\"height:200px\"></div>"
                 "<div @4 style=\"position:sticky;bottom:10%;height:20px\"></div></div>"
                 "<div @5 style=\"overflow:hidden;width:200px;height:50px\"><div style=\"width:600px;height:30px\">"
                 "<div @6 style=\"position:sticky;left:5px;width:50px;height:10px;margin-left:20px\"></div></div></div>"
                 "<table style=\"border-spacing:0\"><tr><th @7 style=\"position:sticky;top:0;padding:0;width:30px;"
                 "height:20px\"></th><th @8 style=\"padding:0;width:40px;height:20px\"></th></tr>"
                 "<tr><td style=\"padding:0;height:500px\"></td></tr></table>"
                 "<div style=\"height:1000px\"></div>"),
            "file:///page.html");
  struct Stop {
    int scrollY;
    uint32_t id;
    Rect border;
  };
  const Stop stops[] = {
      {0, 2, {0, 50, 400, 20}},     // below the view's top by more than its offset
      {40, 2, {0, 50, 400, 20}},    // just 10px below it
      {100, 2, {0, 110, 400, 20}},  // held 10px below it
      {430, 2, {0, 425, 400, 20}},  // its margin box at its block's end
      {600, 2, {0, 425, 400, 20}},
      {0, 4, {0, 450, 400, 20}},    // lifted, but not above its block's top
      {300, 4, {0, 550, 400, 20}},  // its bottom 30px above the view's at 600
      {500, 4, {0, 650, 400, 20}},  // where the flow puts it
      {850, 7, {0, 800, 30, 20}},   // the cell where its table puts it, beside the next
      {850, 8, {30, 800, 40, 20}},
  };
  for (const Stop& stop : stops) {
    page.SetViewScroll(0, stop.scrollY);
    EXPECT_EQ(BorderOf(page, stop.id), stop.border) << "scrolled to " << stop.scrollY << ", box " << stop.id;
  }
  // Painted and hit where it stands: 10px below the view's top scrolled to 100.
  std::vector<uint32_t> px(400 * 300);
  page.Render(px.data(), 400, 300, 400 * 4, 0, 100);
  EXPECT_EQ(Pixel(px, 400, 5, 9), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(px, 400, 5, 10), 0xFFFF0000u);
  EXPECT_EQ(Pixel(px, 400, 5, 29), 0xFFFF0000u);
  EXPECT_EQ(Pixel(px, 400, 5, 30), 0xFFFFFFFFu);
  EXPECT_EQ(page.ElementAt(5, 115, 5, 15), 2u);
  // A paint keeps it where it paints; a new layout of the page too.
  page.SetViewSize(400, 300);
  page.Load(Page("<div style=\"height:50px\"></div><div @1 style=\"height:400px\"><div @2 style=\"position:sticky;"
                 "top:10px;height:20px;margin-bottom:5px\"></div></div><div style=\"height:1000px\"></div>"),
            "file:///page.html");
  EXPECT_EQ(BorderOf(page, 2), (Rect{0, 110, 400, 20}));
  // Across, in a box scrolled by 100 of its 600px: 5px from its left edge; unscrolled, at its
  // margin. Its block (at 0 - 100) reaches far past it.
  page.Load(Page("<div @5 style=\"overflow:hidden;width:200px;height:50px\"><div style=\"width:600px;height:30px\">"
                 "<div @6 style=\"position:sticky;left:5px;width:50px;height:10px;margin-left:20px\"></div></div></div>"),
            "file:///page.html");
  page.SetViewScroll(0, 0);
  EXPECT_EQ(BorderOf(page, 6), (Rect{20, 0, 50, 10}));
  page.SetElementScroll(5, 100, 0);
  EXPECT_EQ(BorderOf(page, 6), (Rect{5, 0, 50, 10}));
  page.SetElementScroll(5, 0, 0);
  EXPECT_EQ(BorderOf(page, 6), (Rect{20, 0, 50, 10}));
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A 3x2 PNG: left column red, the rest blue.
std::string SmallPng() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 2);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 1, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string bytes;
  cairo_surface_write_to_png_stream(s, AppendBytes, &bytes);
  cairo_surface_destroy(s);
  return bytes;
}

TEST(PageLayoutRender, ImagesComeThroughTheFetcherAtTheirSize) {
  PageLayout page;
  std::vector<std::string> asked;
  page.SetImageFetcher([&](const std::string& url, std::string* bytes) {
    asked.push_back(url);
    if (url != "vyr://app/img/dot.png") return false;
    *bytes = SmallPng();
    return true;
  });
  page.SetViewSize(20, 20);
  page.Load(Page("<div style=\"line-height:0\"><img @1 src=\"img/dot.png\" style=\"margin:4px\"></div>"
                 "<div @2 style=\"width:5px;height:5px;background:url(missing.png) #00ff00\"></div>"),
            "vyr://app/index.html");
  EXPECT_EQ(BorderOf(page, 1), (Rect{4, 4, 3, 2}));
  const std::vector<uint32_t> px = Rendered(page, 20, 20);
  EXPECT_EQ(Pixel(px, 20, 4, 4), 0xFFFF0000u);
  EXPECT_EQ(Pixel(px, 20, 5, 5), 0xFF0000FFu);
  EXPECT_EQ(Pixel(px, 20, 6, 4), 0xFF0000FFu);
  EXPECT_EQ(Pixel(px, 20, 7, 4), 0xFFFFFFFFu);
  // A missing image leaves the colour under it.
  Rect missing = BorderOf(page, 2);
  EXPECT_EQ(Pixel(px, 20, missing.x + 1, missing.y + 1), 0xFF00FF00u);
  EXPECT_NE(std::find(asked.begin(), asked.end(), "vyr://app/missing.png"), asked.end());
}

// A picture 4 pixels wide and 2 high, its first column red and the other three blue, drawn in
// boxes of 40x40 as object-fit and object-position ask. Each point is worked out from the scale
// and place of the picture:
// - filled: 10 across and 20 down, its red column from 0 to 10;
// - contained: 10 both ways, 40x20 centred down from 10 to 30;
// - covering: 20 both ways, 80x40 centred across from -20, so its red column (-20 to 0) is cut
//   away; placed left instead, red from 0 to 20;
// - at its own size: 4x2 at 18,19; scaled down, as at its own size (smaller than the box);
// - contained at the left top: down from 0 to 20;
// - contained 5px from the right and 2px from the bottom: across from 40 - 40 - 5 = -5 (red to
//   5, nothing right of 35), down from 40 - 20 - 2 = 18 to 38.
// A picture drawn larger is smoothed, its colours blending within half a scaled pixel of a
// column's edge: a point counts as red or blue where that colour makes most of it (a red
// column's middle is red) and white where nothing is drawn.
TEST(PageLayoutRender, PicturesAreFittedIntoTheirBoxAsObjectFitAsks) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 2);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 1, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(surface, AppendBytes, &png);
  cairo_surface_destroy(surface);
  struct Point {
    int x, y;
    char colour;  // 'r'ed, 'b'lue, 'w'hite
  };
  struct Case {
    const char* style;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"", {{5, 20, 'r'}, {25, 20, 'b'}}},
      {"object-fit:contain", {{5, 5, 'w'}, {5, 20, 'r'}, {25, 20, 'b'}, {5, 35, 'w'}}},
      {"object-fit:cover", {{9, 20, 'b'}, {35, 20, 'b'}}},
      {"object-fit:cover;object-position:left", {{10, 20, 'r'}, {35, 20, 'b'}}},
      {"object-fit:none", {{18, 19, 'r'}, {20, 20, 'b'}, {10, 20, 'w'}}},
      {"object-fit:scale-down", {{18, 19, 'r'}, {10, 20, 'w'}}},
      {"object-fit:contain;object-position:left top", {{5, 5, 'r'}, {5, 30, 'w'}}},
      {"object-fit:contain;object-position:right 5px bottom 2px",
       {{5, 15, 'w'}, {0, 28, 'r'}, {25, 28, 'b'}, {38, 28, 'w'}, {5, 39, 'w'}}},
  };
  std::string body;
  for (const Case& c : cases) {
    body += "<img src=\"p.png\" style=\"display:block;width:40px;height:40px;" + std::string(c.style) + "\">";
  }
  PageLayout page;
  page.SetImageFetcher([&](const std::string& url, std::string* bytes) {
    if (url != "vyr://app/p.png") return false;
    *bytes = png;
    return true;
  });
  const int height = static_cast<int>(40 * std::size(cases));
  page.SetViewSize(40, height);
  page.Load(Page(body), "vyr://app/index.html");
  const std::vector<uint32_t> px = Rendered(page, 40, height);
  auto colour = [](uint32_t p) {
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (r > 240 && g > 240 && b > 240) return 'w';
    if (g < 16 && r > 200 && b < 56) return 'r';
    if (g < 16 && b > 200 && r < 56) return 'b';
    return '?';
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (const Point& p : cases[i].points) {
      const uint32_t pixel = Pixel(px, 40, p.x, static_cast<int>(40 * i) + p.y);
      EXPECT_EQ(colour(pixel), p.colour) << "\"" << cases[i].style << "\" at " << p.x << "," << p.y << ": " << std::hex
                                         << pixel;
    }
  }
}

// A list's list-style-image is drawn as its items' marker, found from the sheet that names it;
// an image that cannot be had leaves the marker of the list's type. The picture is 3x2 (a red
// column, then blue); the items' text and their discs are green.
TEST(PageLayoutRender, ListStyleImagesStandForTheMarker) {
  PageLayout page;
  page.SetImageFetcher([&](const std::string& url, std::string* bytes) {
    if (url == "vyr://app/css/list.css") {
      *bytes = "ul.pic { list-style-image: url(../img/dot.png) } ul.gone { list-style-image: url(none.png) }";
    } else if (url == "vyr://app/img/dot.png") {
      *bytes = SmallPng();
    } else {
      return false;
    }
    return true;
  });
  constexpr int kWidth = 120, kHeight = 80;
  page.SetViewSize(kWidth, kHeight);
  page.Load(Page("<ul class=\"pic\"><li @1>one</li></ul><ul class=\"gone\"><li @2>two</li></ul>",
                 "<style>@import \"css/list.css\"; ul { color: #00ff00; font-size: 16px }</style>"),
            "vyr://app/index.html");
  const std::vector<uint32_t> px = Rendered(page, kWidth, kHeight);
  const auto marker = [&](uint32_t id) { return ColoursLeftOf(px, kWidth, kHeight, BorderOf(page, id)); };
  const std::set<uint32_t> picture = marker(1), disc = marker(2);
  EXPECT_TRUE(picture.count(0xFFFF0000u) && picture.count(0xFF0000FFu)) << "the picture";
  EXPECT_FALSE(picture.count(0xFF00FF00u)) << "no disc under the picture";
  EXPECT_TRUE(disc.count(0xFF00FF00u)) << "the disc of a list whose picture is missing";
  EXPECT_FALSE(disc.count(0xFF0000FFu));
}

// A table is as wide as its content needs and never narrower than its min-width (its border box,
// as browsers size tables); a wider content keeps the table's own width.
TEST(PageLayoutGeometry, TablesHoldTheirMinimumWidth) {
  PageLayout page;
  page.SetViewSize(600, 400);
  const std::string cell = "<td style=\"padding:0\"><div style=\"width:40px;height:10px\"></div></td>";
  page.Load(Page("<table @1 style=\"min-width:300px;border:1px solid #000;border-spacing:0\"><tr>" + cell + cell +
                 "</tr></table>"
                 "<table @2 style=\"min-width:50%;border-spacing:0\"><tr>" + cell + "</tr></table>"
                 "<table @3 style=\"min-width:30px;border-spacing:0\"><tr>" + cell + cell + "</tr></table>"
                 "<table @4 style=\"border-spacing:0\"><tr>" + cell + cell + "</tr></table>"),
            "vyr://app/index.html");
  EXPECT_EQ(BorderOf(page, 1).width, 300);
  EXPECT_EQ(BorderOf(page, 2).width, 300);  // half the page's 600
  EXPECT_EQ(BorderOf(page, 3).width, BorderOf(page, 4).width);
  EXPECT_EQ(BorderOf(page, 4).width, 80);
}

// A table sized by a percentage takes it of the room inside its block, whatever the block's
// box-sizing: in a 300px border-box column with 15px paddings (as grid frameworks make their
// columns), a 100% table is 270 wide, as is a block beside it, and a 50% one 135; in a
// content-box block 270 wide with the same paddings, the same.
TEST(PageLayoutGeometry, PercentageTablesTakeTheRoomInsideTheirBlock) {
  PageLayout page;
  page.SetViewSize(600, 400);
  const std::string row = "<tr><td style=\"padding:0\">x</td></tr>";
  page.Load(Page("<div style=\"box-sizing:border-box;width:300px;padding:0 15px\"><div @1></div>"
                 "<table @2 style=\"width:100%;border-spacing:0\">" + row + "</table>"
                 "<table @3 style=\"width:50%;border-spacing:0\">" + row + "</table></div>"
                 "<div style=\"box-sizing:border-box;width:50%;float:left;padding:0 15px\">"
                 "<table @4 style=\"width:100%;border-spacing:0\">" + row + "</table></div>"
                 "<div style=\"clear:both;width:270px;padding:0 15px\"><table @5 style=\"width:100%;border-spacing:0\">" + row +
                 "</table></div>"),
            "vyr://app/index.html");
  EXPECT_EQ(BorderOf(page, 1).width, 270);
  EXPECT_EQ(BorderOf(page, 2).width, 270);
  EXPECT_EQ(BorderOf(page, 3).width, 135);
  EXPECT_EQ(BorderOf(page, 4).width, 270);
  EXPECT_EQ(BorderOf(page, 5).width, 270);
  EXPECT_EQ(BorderOf(page, 2).x, BorderOf(page, 1).x);
}

// Cells written straight into a table beside boxes that are no table parts share one row with
// them (CSS's anonymous table objects), as an input group lays out its addon beside its field:
// the addon 1% wide takes only its content ("@" and its 12px paddings), and the field, floated
// and so a block whatever display it says, takes the rest of the 400px table in the cell made
// for it. The order of the two does not matter, nor the white space between them.
TEST(PageLayoutGeometry, CellsBesideOtherBoxesShareOneRow) {
  PageLayout page;
  page.SetViewSize(600, 400);
  const std::string addon = "style=\"display:table-cell;width:1%;white-space:nowrap;padding:0 12px\"";
  const std::string field = "style=\"display:table-cell;float:left;width:100%;height:20px\"";
  const std::string group = "style=\"display:table;width:400px;border-spacing:0\"";
  page.Load(Page("<div " + group + "><span @1 " + addon + ">@</span><div @2 " + field + "></div></div>"
                 "<div " + group + ">\n  <div @3 " + field + "></div>\n  <span @4 " + addon + ">@</span>\n</div>"
                 "<div " + group + "><span @5 " + addon + ">@</span><span @6 " + addon + ">@</span></div>"
                 "<span @7 style=\"font:inherit\">@</span>"),
            "vyr://app/index.html");
  const int at = BorderOf(page, 7).width + 24;
  EXPECT_EQ(BorderOf(page, 1).x, 0);
  EXPECT_EQ(BorderOf(page, 1).width, at);
  EXPECT_EQ(BorderOf(page, 2), (Rect{at, BorderOf(page, 1).y, 400 - at, 20}));
  EXPECT_EQ(BorderOf(page, 3), (Rect{0, BorderOf(page, 3).y, 400 - at, 20}));
  EXPECT_EQ(BorderOf(page, 4).x, 400 - at);
  EXPECT_EQ(BorderOf(page, 4).y, BorderOf(page, 3).y);
  // Cells alone were always one row.
  EXPECT_EQ(BorderOf(page, 6).y, BorderOf(page, 5).y);
}

// White space between a table's cells, and a ::before or ::after that shows nothing (a sheet
// that styles every element's ::before makes one for each), make no column of the table: cells
// written on lines of their own into a 300px table box laid out at fixed widths, the first
// 100px wide, stand at 0 and 100, the second taking the rest.
TEST(PageLayoutGeometry, WhiteSpaceAndEmptyPseudoElementsBetweenCellsMakeNoColumn) {
  PageLayout page;
  page.SetViewSize(600, 400);
  page.Load(Page("<div style=\"display:table;table-layout:fixed;width:300px\">\n"
                 "  <a @1 style=\"display:table-cell;width:100px\">a</a>\n  <a @2 style=\"display:table-cell\">b</a>\n</div>",
                 "<style>*:before, *:after { box-sizing: border-box }</style>"),
            "vyr://app/index.html");
  EXPECT_EQ(BorderOf(page, 1), (Rect{0, 0, 100, BorderOf(page, 1).height}));
  EXPECT_EQ(BorderOf(page, 2), (Rect{100, 0, 200, BorderOf(page, 1).height}));
}

// A placed box without offsets of its own stands where it would in the flow, moved once by its
// margin (CSS's static position): in a block with a 100px left padding, a margin of 10px puts its
// border box at 110, of -20px at 80 whatever its border, a top margin of 10px 10px down; with an
// offset of its own the margin counts once from it. Bootstrap pulls a check box 20px left into
// its label's 20px padding: it lands on the label's left edge.
TEST(PageLayoutGeometry, PlacedBoxesWithoutOffsetsStandAtTheirPlaceInTheFlow) {
  PageLayout page;
  page.SetViewSize(600, 400);
  const std::string block = "<div style=\"padding-left:100px;height:20px\">";
  page.Load(Page(block + "<b @1 style=\"position:absolute;margin-left:10px\">X</b></div>" + block +
                 "<b @2 style=\"position:absolute;margin-left:-20px\">X</b></div>" + block +
                 "<b @3 style=\"position:absolute;margin-left:-20px;border-left:2px solid red\">X</b></div>" + block +
                 "<b @4 style=\"position:absolute;left:0;margin-left:10px\">X</b></div>" + block +
                 "<b @5 style=\"position:absolute;margin-top:10px\">X</b></div>"
                 "<div style=\"position:relative;padding-left:100px\"><label @6 style=\"display:inline-block;padding-left:20px\">"
                 "<input @7 type=\"checkbox\" style=\"position:absolute;margin:4px 0 0 -20px\">Remember</label></div>"),
            "vyr://app/index.html");
  const std::tuple<uint32_t, int, int> cases[] = {{1, 110, 0}, {2, 80, 20}, {3, 80, 40}, {4, 10, 60}, {5, 100, 90}};
  for (const auto& [id, x, y] : cases) {
    EXPECT_EQ(BorderOf(page, id).x, x) << id;
    EXPECT_EQ(BorderOf(page, id).y, y) << id;
  }
  EXPECT_EQ(BorderOf(page, 7).x, BorderOf(page, 6).x);
  EXPECT_EQ(BorderOf(page, 7).y, BorderOf(page, 6).y + 4);
}

// A box placed against no positioned box is placed in the view's rectangle at the page's top
// (CSS's initial containing block), however much or little the page's flow holds: in a 600x400
// view, `top: 40px; bottom: 10px` is 350 high; `bottom: 0` with a height of 50 stands at 350,
// also on a page 1000px long; a box inside a positioned block keeps being placed in that block.
TEST(PageLayoutGeometry, BoxesPlacedAgainstThePageArePlacedInTheView) {
  struct Case {
    const char* name;
    std::string flow;
    std::string style;
    Rect border;
  };
  const std::string shortFlow = "<div style=\"height:38px\">top</div>";
  const std::string longFlow = "<div style=\"height:1000px\">long</div>";
  const Case cases[] = {
      {"between top and bottom", shortFlow, "top:40px;bottom:10px;left:0;width:100px", {0, 40, 100, 350}},
      {"padded, between top and bottom", shortFlow, "top:40px;bottom:0;left:200px;width:100px;padding:6px",
       {200, 40, 112, 360}},
      {"at the bottom", shortFlow, "bottom:0;left:0;width:100px;height:50px", {0, 350, 100, 50}},
      {"at the bottom of a long page's view", longFlow, "bottom:0;right:0;width:100px;height:50px", {500, 350, 100, 50}},
      {"between top and bottom of a long page's view", longFlow, "top:0;bottom:0;left:0;width:10px", {0, 0, 10, 400}},
  };
  for (const Case& c : cases) {
    PageLayout page;
    page.SetViewSize(600, 400);
    page.Load(Page(c.flow + "<div @1 style=\"position:absolute;" + c.style + "\"></div>"
                   "<div style=\"position:relative;height:300px\"><div style=\"height:50px\">"
                   "<div @2 style=\"position:absolute;top:20px;bottom:30px;left:0;width:50px\"></div></div></div>"),
              "vyr://app/index.html");
    EXPECT_EQ(BorderOf(page, 1), c.border) << c.name;
    EXPECT_EQ(BorderOf(page, 2).height, 250) << c.name;
  }
}

// A table wider than its columns' content shares the room among them in proportion to their
// widest content, as browsers do: cells holding 40, 60 and 100 pixels in a table of 600 get
// 40 + 400 x 40/200 = 120, 180 and 300. Columns with widths of their own keep them, and the rest
// takes what is left; a table as wide as its content is left as it is.
TEST(PageLayoutGeometry, TablesShareTheirSpareWidthAmongTheirColumns) {
  PageLayout page;
  page.SetViewSize(800, 400);
  auto cell = [](int n, int width, const std::string& style = "") {
    return "<td @" + std::to_string(n) + " style=\"padding:0" + style + "\"><div style=\"width:" +
           std::to_string(width) + "px;height:10px\"></div></td>";
  };
  page.Load(Page("<table style=\"width:600px;border-spacing:0\"><tr>" + cell(1, 40) + cell(2, 60) + cell(3, 100) +
                 "</tr></table>"
                 "<table style=\"width:600px;border-spacing:0\"><tr>" + cell(4, 40, ";width:200px") + cell(5, 60) +
                 "</tr></table>"
                 "<table style=\"border-spacing:0\"><tr>" + cell(6, 40) + cell(7, 60) + "</tr></table>"
                 "<table style=\"border-spacing:0\"><tr><td @8 style=\"padding:0\">Ann Smith</td>"
                 "<td @9 style=\"padding:0\">555-1234</td><td @10 style=\"padding:0\">x</td></tr></table>"
                 "<table style=\"width:600px;border-spacing:0\"><tr><td @11 style=\"padding:0\">Ann Smith</td>"
                 "<td @12 style=\"padding:0\">555-1234</td><td @13 style=\"padding:0\">x</td></tr></table>"
                 "<table style=\"width:600px;border-spacing:0\"><tr><td @14 style=\"padding:0 8px\">Ann Smith</td>"
                 "<td @15 style=\"padding:0 8px\"><div style=\"height:8px\"><div style=\"width:80%;height:8px\"></div>"
                 "</div></td></tr></table>"),
            "vyr://app/index.html");
  EXPECT_EQ(BorderOf(page, 1).width, 120);
  EXPECT_EQ(BorderOf(page, 2).width, 180);
  EXPECT_EQ(BorderOf(page, 3).width, 300);
  EXPECT_EQ(BorderOf(page, 4).width, 200);
  EXPECT_EQ(BorderOf(page, 5).width, 400);
  EXPECT_EQ(BorderOf(page, 6).width, 40);
  EXPECT_EQ(BorderOf(page, 7).width, 60);
  // Columns of text: as wide as their text in a table of its own width, and given the room of a
  // wider table in proportion to those widths, whichever column the engine gave it to.
  const int widths[] = {BorderOf(page, 8).width, BorderOf(page, 9).width, BorderOf(page, 10).width};
  const int widest = widths[0] + widths[1] + widths[2];
  ASSERT_GT(widths[2], 0);
  ASSERT_LT(widest, 600);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(BorderOf(page, 11 + i).width, widths[i] + (600.0 - widest) * widths[i] / widest, 1) << i;
  }
  // A bar sized by a percentage adds nothing to its column's widest content (its padding, 16):
  // the text's column takes its share of the room as above.
  const double text = widths[0] + 16.0, bar = 16.0;
  EXPECT_NEAR(BorderOf(page, 14).width, text + (600.0 - text - bar) * text / (text + bar), 1);
  EXPECT_NEAR(BorderOf(page, 15).width, bar + (600.0 - text - bar) * bar / (text + bar), 1);
}

// A table laid out at fixed widths (table-layout: fixed, with a width of its own) takes its
// columns' widths from its column elements, else from its first row's cells, and shares what is
// left of its width equally among the columns that ask for nothing, whatever the cells hold. In
// a 600px view, with no spacing or paddings unless a case gives some; the figures are worked out
// by hand from those rules:
// - first row 100px and two open columns in 400: 100, 150, 150; a later row's 300px is nothing;
// - columns of 50px (by style) and 150 (by attribute) over the first row's 300px, in 500: 50,
//   150 and the rest, 300; a column spanning two gives each its 60px;
// - four open columns in 410 with 2px borders, 3px paddings and 4px spacing: 380 of room, 95
//   each, from 2 + 3 + 4 = 9 on with 4 between;
// - 20% and 30% of the room (500 less 4 x 10 of spacing, 460): 92 and 138, the rest 230;
// - a cell's paddings and borders added to its content box's width (100 + 2 x 10 + 2 x 1), or
//   inside its border box's;
// - words that cannot wrap overflow their 150px column: the next one stands where it would;
// - a first cell spanning two columns shares its 200px between them: 100, 100 and 300;
// - columns that together ask for more than the table's 100px widen the table: 80 + 90;
// - columns that all ask for widths and leave room share it in proportion: 50 and 150 in 400
//   make 100 and 300;
// - boxes shown as a table, its rows and its cells, lay out so too;
// - a table without a width of its own keeps the automatic layout, as wide as its content.
TEST(PageLayoutGeometry, FixedTablesTakeTheirColumnWidthsFromTheirFirstRow) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<uint32_t, Rect>> boxes;  // border boxes; a height of -1 is not compared
  };
  auto cell = [](uint32_t id, const std::string& style = "", const std::string& text = "x") {
    return "<td @" + std::to_string(id) + " style=\"padding:0;" + style + "\">" + text + "</td>";
  };
  auto table = [](const std::string& style, const std::string& rows, uint32_t id = 99) {
    return "<table @" + std::to_string(id) + " style=\"table-layout:fixed;border-spacing:0;" + style + "\">" + rows +
           "</table>";
  };
  const std::string unbroken(80, 'W');
  const Case cases[] = {
      {"first row widths",
       table("width:400px", "<tr>" + cell(1, "width:100px") + cell(2) + cell(3) + "</tr><tr>" + cell(4, "width:300px") +
                                cell(5) + cell(6) + "</tr>"),
       {{1, {0, 0, 100, -1}}, {2, {100, 0, 150, -1}}, {3, {250, 0, 150, -1}}, {4, {0, -1, 100, -1}},
        {99, {0, 0, 400, -1}}}},
      {"column elements before the first row",
       table("width:500px", "<colgroup><col style=\"width:50px\"><col width=\"150\"></colgroup><tr>" +
                                cell(1, "width:300px") + cell(2) + cell(3) + "</tr>"),
       {{1, {0, 0, 50, -1}}, {2, {50, 0, 150, -1}}, {3, {200, 0, 300, -1}}}},
      {"a column spanning two",
       table("width:320px", "<col span=\"2\" style=\"width:60px\"><tr>" + cell(1) + cell(2) + cell(3) + "</tr>"),
       {{1, {0, 0, 60, -1}}, {2, {60, 0, 60, -1}}, {3, {120, 0, 200, -1}}}},
      {"open columns share the room inside borders, paddings and spacing",
       table("width:410px;border:2px solid black;padding:3px;border-spacing:4px",
             "<tr>" + cell(1, "", "a few words in one cell") + cell(2) + cell(3) + cell(4) + "</tr>"),
       {{1, {9, 9, 95, -1}}, {2, {108, 9, 95, -1}}, {3, {207, 9, 95, -1}}, {4, {306, 9, 95, -1}},
        {99, {0, 0, 410, -1}}}},
      {"percentages of the room",
       table("width:500px;border-spacing:10px",
             "<tr>" + cell(1, "width:20%") + cell(2, "width:30%") + cell(3) + "</tr><tr>" + cell(4, "", unbroken) + "</tr>"),
       {{1, {10, 10, 92, -1}}, {2, {112, 10, 138, -1}}, {3, {260, 10, 230, -1}}}},
      {"a cell's paddings and borders",
       table("width:422px", "<tr>" + cell(1, "width:100px;padding:0 10px;border:1px solid black") + cell(2) + "</tr>") +
           table("width:400px", "<tr>" + cell(3, "width:100px;padding:0 10px;box-sizing:border-box") + cell(4) + "</tr>", 98),
       {{1, {0, 0, 122, -1}}, {2, {122, 0, 300, -1}}, {3, {0, -1, 100, -1}}, {4, {100, -1, 300, -1}}}},
      {"unbroken words and nowrap text overflow their column",
       table("width:300px", "<tr>" + cell(1, "", unbroken) + cell(2, "white-space:nowrap", "a line that never wraps at all") +
                                cell(3) + "</tr>"),
       {{1, {0, 0, 100, -1}}, {2, {100, 0, 100, -1}}, {3, {200, 0, 100, -1}}, {99, {0, 0, 300, -1}}}},
      {"a first cell spanning two columns",
       table("width:500px", "<tr><td @1 colspan=\"2\" style=\"padding:0;width:200px\">x</td>" + cell(2) + "</tr><tr>" +
                                cell(3) + cell(4, "width:400px") + cell(5) + "</tr>"),
       {{1, {0, 0, 200, -1}}, {3, {0, -1, 100, -1}}, {4, {100, -1, 100, -1}}, {5, {200, -1, 300, -1}}}},
      {"columns wider than the table",
       table("width:100px", "<tr>" + cell(1, "width:80px") + cell(2, "width:90px") + "</tr>"),
       {{1, {0, 0, 80, -1}}, {2, {80, 0, 90, -1}}, {99, {0, 0, 170, -1}}}},
      {"the room left goes to given widths in proportion",
       table("width:400px", "<tr>" + cell(1, "width:50px") + cell(2, "width:150px") + "</tr>"),
       {{1, {0, 0, 100, -1}}, {2, {100, 0, 300, -1}}}},
      {"boxes shown as a table",
       "<div @99 style=\"display:table;table-layout:fixed;width:300px\"><div style=\"display:table-row\">"
       "<div @1 style=\"display:table-cell\">" + unbroken + "</div><div @2 style=\"display:table-cell;width:100px\">x</div>"
       "</div></div>",
       {{1, {0, 0, 200, -1}}, {2, {200, 0, 100, -1}}, {99, {0, 0, 300, -1}}}},
      {"without a width of its own the layout stays automatic",
       table("", "<tr>" + cell(1, "", "<div style=\"width:40px;height:5px\"></div>") +
                     cell(2, "width:10px", "<div style=\"width:60px;height:5px\"></div>") + "</tr>"),
       {{1, {0, 0, 40, 5}}, {2, {40, 0, 60, 5}}, {99, {0, 0, 100, 5}}}},
  };
  for (const Case& c : cases) {
    PageLayout page;
    page.SetViewSize(600, 400);
    page.Load(Page(c.body), "vyr://app/index.html");
    for (const auto& [id, want] : c.boxes) {
      Rect got = BorderOf(page, id);
      if (want.y < 0) got.y = -1;
      if (want.height < 0) got.height = -1;
      EXPECT_EQ(got, want) << c.name << ", @" << id;
    }
  }
}

// The rows of a table laid out at fixed widths are as tall as their cells' content wrapped in
// those widths: a 50px column's words take the lines they take in a 50px block, and the row's
// other cells are as tall.
TEST(PageLayoutGeometry, FixedTablesRowsTakeTheHeightOfTheirWrappedCells) {
  PageLayout page;
  page.SetViewSize(600, 400);
  const std::string words = "one two three four five six";
  page.Load(Page("<div @1 style=\"width:50px\">" + words + "</div>"
                 "<table style=\"table-layout:fixed;width:300px;border-spacing:0\"><tr>"
                 "<td @2 style=\"padding:0;width:50px\">" + words + "</td><td @3 style=\"padding:0\">x</td></tr></table>"),
            "vyr://app/index.html");
  const int tall = BorderOf(page, 1).height;
  ASSERT_GT(tall, 40);
  EXPECT_EQ(BorderOf(page, 2).height, tall);
  EXPECT_EQ(BorderOf(page, 3).height, tall);
  EXPECT_EQ(BorderOf(page, 3).x, 50);
}

// With collapsed borders the columns of a table laid out at fixed widths share the borders
// between them, and fill the table: three open columns of a 300px table with 1px borders all
// round each come out a third of it each, whatever their text, the last ending at the table's
// right edge.
TEST(PageLayoutGeometry, FixedTablesWithCollapsedBordersFillTheirWidth) {
  PageLayout page;
  page.SetViewSize(600, 400);
  const std::string cell = "style=\"padding:0;border:1px solid black\"";
  page.Load(Page("<table @9 style=\"table-layout:fixed;width:300px;border-collapse:collapse;border:1px solid black\"><tr>"
                 "<td @1 " + cell + ">a few words here</td><td @2 " + cell + ">b</td><td @3 " + cell + ">c</td></tr></table>"),
            "vyr://app/index.html");
  EXPECT_EQ(BorderOf(page, 9).width, 300);
  EXPECT_EQ(BorderOf(page, 1).x, 0);
  for (uint32_t id = 1; id <= 3; ++id) EXPECT_NEAR(BorderOf(page, id).width, 100, 1) << id;
  EXPECT_NEAR(BorderOf(page, 2).x, 100, 1);
  EXPECT_NEAR(BorderOf(page, 3).x, 200, 1);
  EXPECT_EQ(BorderOf(page, 3).Right(), 300);
}

// Bootstrap 3's justified button group (its own sheet, as the page's serialiser adapts it): a
// table 100% wide laid out at fixed widths whose buttons are cells 1% wide. In a 600px block,
// three buttons whose labels are of very different lengths take a third each and fill the
// block, as do three groups of one button each.
TEST(PageLayoutGeometry, JustifiedButtonGroupsShareTheirWidthEqually) {
  std::string sheet;
  {
    FILE* f = std::fopen("/usr/share/javascript/bootstrap/css/bootstrap.css", "rb");
    if (f == nullptr) GTEST_SKIP() << "Bootstrap's sheet is not installed";
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) sheet.append(buffer, n);
    std::fclose(f);
  }
  PageLayout page;
  page.SetViewSize(800, 400);
  page.Load(Page("<div style=\"width:600px\"><div @1 class=\"btn-group btn-group-justified\">\n  "
                 "<a @2 class=\"btn btn-default\">A</a>\n  <a @3 class=\"btn btn-default\">Middle</a>\n  "
                 "<a @4 class=\"btn btn-default\">A much longer label than the others have, by far</a>\n</div>"
                 "<div @5 class=\"btn-group btn-group-justified\">"
                 "<div @6 class=\"btn-group\"><button class=\"btn btn-default\">Left</button></div>"
                 "<div @7 class=\"btn-group\"><button class=\"btn btn-default\">Centre of the group</button></div>"
                 "<div @8 class=\"btn-group\"><button @9 class=\"btn btn-default\">R</button></div></div></div>",
                 "<style>" + platform::html::layout::AdaptStyleText(sheet) + "</style>"),
            "vyr://app/index.html");
  for (const uint32_t group : {1u, 5u}) {
    const Rect all = BorderOf(page, group);
    EXPECT_EQ(all.x, 0) << group;
    EXPECT_EQ(all.width, 600) << group;
    int64_t right = 0;
    for (uint32_t id = group + 1; id <= group + 3; ++id) {
      const Rect button = BorderOf(page, id);
      EXPECT_NEAR(button.width, 200, 1) << id;
      EXPECT_NEAR(button.x, right, 1) << id;
      EXPECT_EQ(button.y, all.y) << id;
      right = int64_t{button.x} + button.width;
    }
    EXPECT_NEAR(right, 600, 1) << group;
  }
  // A button in a group of its own fills its group.
  EXPECT_EQ(BorderOf(page, 9).width, BorderOf(page, 8).width);
}

// A style element's sheet imports others: by url() or by a quoted address, relative to the
// sheet that imports them. A sheet that imports itself, or two that import each other, are
// applied once each; each address is fetched once however often the page is laid out again.
TEST(PageLayoutRender, ImportedSheetsApplyOnceAndAreFetchedOnce) {
  const std::map<std::string, std::string> sheets = {
      {"vyr://app/css/all.css", "@import \"base.css\";\n@import url('theme.css');\n@import 'all.css';"},
      {"vyr://app/css/base.css", "@import \"theme.css\"; #a { width: 7px; height: 3px; }"},
      {"vyr://app/css/theme.css", "@import \"base.css\"; #a { background: #00ff00; }"},
  };
  std::map<std::string, int> asked;
  PageLayout page;
  page.SetImageFetcher([&](const std::string& url, std::string* bytes) {
    ++asked[url];
    auto it = sheets.find(url);
    if (it == sheets.end()) return false;
    *bytes = it->second;
    return true;
  });
  page.SetViewSize(20, 20);
  for (int load = 0; load < 3; ++load) {
    page.Load(Page("<div id=\"a\" @1></div>", "<style>@import \"css/all.css\";</style>"), "vyr://app/index.html");
  }
  EXPECT_EQ(BorderOf(page, 1), (Rect{0, 0, 7, 3}));
  const std::vector<uint32_t> px = Rendered(page, 20, 20);
  EXPECT_EQ(Pixel(px, 20, 1, 1), 0xFF00FF00u);
  EXPECT_EQ(asked, (std::map<std::string, int>{
                       {"vyr://app/css/all.css", 1}, {"vyr://app/css/base.css", 1}, {"vyr://app/css/theme.css", 1}}));
}

// The largest single allocation while `watching` is set (seen through the sanitizer's hooks).
std::atomic<bool> watching{false};
std::atomic<size_t> largestAllocation{0};
void NoteAllocation(const volatile void*, size_t size) {
  if (!watching) return;
  size_t seen = largestAllocation.load();
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
  }
}
void NoteFree(const volatile void*) {}

// A page image whose header declares far more pixels than its bytes can give (here the 3x2
// picture above relabelled 8000x8000) is refused before it is decoded: it takes no room.
TEST(PageLayoutRender, ImagesThatClaimMorePixelsThanTheirBytesHoldAreRefused) {
  std::string liar = SmallPng();
  for (size_t at : {16u, 20u}) {
    liar[at] = 0;
    liar[at + 1] = 0;
    liar[at + 2] = static_cast<char>(8000 >> 8);
    liar[at + 3] = static_cast<char>(8000 & 0xFF);
  }
  // The header chunk's CRC over its type and data, so that only the size is wrong.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<uint8_t>(liar[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) liar[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  PageLayout page;
  page.SetImageFetcher([&](const std::string& url, std::string* bytes) {
    *bytes = url == "vyr://app/liar.png" ? liar : SmallPng();
    return true;
  });
  page.SetViewSize(20, 20);
#ifdef VYR_SEES_ALLOCATIONS
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(&NoteAllocation, &NoteFree) != 0;
  ASSERT_TRUE(hooked);
  watching = true;
#endif
  page.Load(Page("<div style=\"line-height:0\"><img @1 src=\"liar.png\"><img @2 src=\"dot.png\"></div>"),
            "vyr://app/index.html");
#ifdef VYR_SEES_ALLOCATIONS
  watching = false;
  EXPECT_LT(largestAllocation.load(), size_t{16} << 20);
#endif
  EXPECT_EQ(BorderOf(page, 1).width, 0);
  EXPECT_EQ(BorderOf(page, 2), (Rect{0, 0, 3, 2}));
}

TEST(PageLayoutRender, TextIsPaintedInItsColourInsideItsBox) {
  PageLayout page;
  page.SetViewSize(200, 60);
  page.Load(Page("<p @1 style=\"margin:0;font:24px Arial;color:#000000\">Wg</p>"), "");
  Rect box = BorderOf(page, 1);
  const std::vector<uint32_t> px = Rendered(page, 200, 60);
  int dark = 0, outside = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 200; ++x) {
      bool inked = Pixel(px, 200, x, y) != 0xFFFFFFFFu;
      if (inked && y < box.Bottom() && x < 60) ++dark;
      if (inked && (y >= box.Bottom() || x >= 60)) ++outside;
    }
  }
  EXPECT_GT(dark, 40);
  EXPECT_EQ(outside, 0);
}

TEST(PageContainerUrls, ResolveAgainstTheBase) {
  struct Case { const char* url; const char* base; const char* want; } cases[] = {
      {"a.png", "vyr://app/dir/index.html", "vyr://app/dir/a.png"},
      {"/a.png", "http://host:8080/dir/x.html", "http://host:8080/a.png"},
      {"http://other/b.png", "vyr://app/x.html", "http://other/b.png"},
      {"sub/c.css", "C:\\apps\\page.html", "C:\\apps\\sub/c.css"},
      {"", "vyr://app/x.html", "vyr://app/x.html"},
      // A sheet's pictures named from its own folder: up and back, never above the root.
      {"../images/sort.png", "vyr:C:\\apps\\css\\table.css", "vyr:C:\\apps\\images/sort.png"},
      {"./a/../b.png?v=../1#x", "vyr://app/dir/x.html", "vyr://app/dir/b.png?v=../1#x"},
      {"../../../up.png", "http://host/a/b/c.css", "http://host/up.png"},
      {"..\\..\\up.png", "C:\\apps\\page.html", "C:\\up.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(PageContainer::ResolveUrl(c.url, c.base), c.want) << c.url;
}

TEST(PageLayoutInput, MalformedPagesStillLayOut) {
  const char* pages[] = {"", "<", "<div><table><tr><td>", "<p style=\"width:-5px;margin:abc\">x",
                         "<img src=\"\">", "<div style=\"font-size:999999px\">x</div>",
                         "<td data-vyr-layout-id=\"99999999999999\">"};
  for (const char* html : pages) {
    PageLayout page;
    page.Load(html, "");
    EXPECT_GE(page.PageHeight(), 0) << html;
    const std::vector<uint32_t> px = Rendered(page, 32, 32);
    EXPECT_EQ(page.ElementAt(5, 5), 0u) << html;
  }
}

// A bar is laid out as its arrow buttons at either end (squares as long as the bar is wide), the
// track between them and the thumb in the track; a bar too short for two buttons shares its
// length between them and has no track. A point is on one of those pieces, or outside; bars
// at the ends of the int range keep their figures inside it.
TEST(PageLayoutScrollbar, ABarIsItsArrowsTheTrackBetweenAndTheThumbInIt) {
  using platform::html::layout::PlaceScrollbar;
  using platform::html::layout::Scrollbar;
  // 12 by 100 over 400 of content, 100 shown from 150: the track is y 12 to 87 (76 long), the
  // thumb 76 / 4 = 19 long, 57 * 150 / 300 = 28 pixels down the track.
  const Scrollbar tall = PlaceScrollbar(Rect{0, 0, 12, 100}, true, 100, 400, 150);
  EXPECT_EQ(tall.track, (Rect{0, 12, 12, 76}));
  EXPECT_EQ(tall.thumb, (Rect{2, 12 + 28, 8, 19}));
  EXPECT_EQ(tall.StartArrow(), (Rect{0, 0, 12, 12}));
  EXPECT_EQ(tall.EndArrow(), (Rect{0, 88, 12, 12}));
  EXPECT_EQ(tall.range, 300);
  const Scrollbar wide = PlaceScrollbar(Rect{10, 50, 200, 12}, false, 100, 200, 0);
  EXPECT_EQ(wide.track, (Rect{22, 50, 176, 12}));
  EXPECT_EQ(wide.thumb, (Rect{22, 52, 88, 8}));
  EXPECT_EQ(wide.EndArrow(), (Rect{198, 50, 12, 12}));
  const Scrollbar stubby = PlaceScrollbar(Rect{0, 0, 12, 20}, true, 20, 100, 50);
  EXPECT_EQ(stubby.StartArrow(), (Rect{0, 0, 12, 10}));
  EXPECT_EQ(stubby.EndArrow(), (Rect{0, 10, 12, 10}));
  EXPECT_EQ(stubby.track.height, 0);
  EXPECT_EQ(stubby.thumb.height, 0);
  struct Point {
    const Scrollbar* bar;
    int x, y;
    Scrollbar::Part part;
  } points[] = {
      {&tall, 5, 0, Scrollbar::kStartArrow},  {&tall, 5, 11, Scrollbar::kStartArrow},
      {&tall, 5, 12, Scrollbar::kBeforeThumb}, {&tall, 0, 40, Scrollbar::kThumb},
      {&tall, 11, 58, Scrollbar::kThumb},      {&tall, 5, 59, Scrollbar::kAfterThumb},
      {&tall, 5, 88, Scrollbar::kEndArrow},    {&tall, 5, 99, Scrollbar::kEndArrow},
      {&tall, 5, 100, Scrollbar::kOutside},    {&tall, 12, 50, Scrollbar::kOutside},
      {&tall, -1, 50, Scrollbar::kOutside},    {&wide, 15, 55, Scrollbar::kStartArrow},
      {&wide, 60, 55, Scrollbar::kThumb},      {&wide, 150, 55, Scrollbar::kAfterThumb},
      {&wide, 205, 55, Scrollbar::kEndArrow},  {&stubby, 5, 9, Scrollbar::kStartArrow},
      {&stubby, 5, 10, Scrollbar::kEndArrow},
  };
  for (const Point& p : points) EXPECT_EQ(p.bar->PartAt(p.x, p.y), p.part) << p.x << "," << p.y;
  // Bars no page can make sensibly: placed at the ends of the range, of no length, over no
  // content, scrolled past their ends.
  const Rect odd[] = {{INT32_MAX - 5, INT32_MAX - 5, 12, INT32_MAX},
                      {INT32_MIN, INT32_MIN, 12, 100},
                      {0, 0, 0, 0},
                      {0, 0, 12, -40}};
  for (const Rect& r : odd) {
    for (int position : {INT32_MIN, 0, INT32_MAX}) {
      const Scrollbar bar = PlaceScrollbar(r, true, 100, 1 << 30, position);
      EXPECT_GE(bar.track.height, 0);
      EXPECT_GE(bar.thumb.height, 0);
      EXPECT_LE(bar.thumb.height, bar.track.height);
      bar.PartAt(r.x, r.y);
      bar.StartArrow();
      bar.EndArrow();
    }
  }
}

}  // namespace
