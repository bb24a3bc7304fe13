// A page laid out again after a change: whatever way the layout takes to the new page, its
// boxes, its text pieces and its pixels are those of the new page laid out from nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/html/layout/page_layout.h"
#include "tests/platform/html/layout/marked_page.h"

namespace {

using platform::html::layout::ElementBox;
using platform::html::layout::PageLayout;
using platform::html::layout::TextRun;

// The view is 240 by 160 in the first test. Reading paints into a buffer of this size whatever the
// view's width, so two readings stay comparable pixel for pixel.
constexpr int kWidth = 240;
constexpr int kHeight = 160;
// The highest id Reading asks for. The pages here mark ids up to 7; a case that marks one above 12
// has to raise this, or that box drops out of the comparison without a failure.
constexpr uint32_t kMostIds = 12;

std::string Page(const std::string& body, const std::string& css) {
  return vyr::testing::MarkedPage(body, "<style>" + css + "</style>");
}

// Everything a caller reads of a laid-out page, as text to compare and to print.
std::string Reading(PageLayout& page) {
  std::string out = "page " + std::to_string(page.PageWidth()) + "x" + std::to_string(page.PageHeight()) + "\n";
  // Position first, then size: a box 30 by 40 at (10, 20) reads "10,20 30x40".
  auto rect = [](const platform::html::layout::Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
  };
  for (uint32_t id = 1; id <= kMostIds; ++id) {
    ElementBox box;
    // An id without a box adds no line. A box that one layout makes and the other does not
    // therefore still shows, as a line present in one text only.
    if (!page.Box(id, &box)) continue;
    out += "#" + std::to_string(id) + " " + rect(box.border) + " / " + rect(box.content) + " scroll " +
           std::to_string(box.scrollWidth) + "x" + std::to_string(box.scrollHeight) + (box.displayed ? "" : " hidden") + "\n";
  }
  // The runs are written in the order the page gives them, so the same pieces in another order
  // count as a difference.
  for (const TextRun& run : page.TextRuns()) {
    out += "'" + run.text + "' " + std::to_string(run.kind) + " in " + std::to_string(run.owner) + " after " +
           std::to_string(run.after) + " at " + std::to_string(run.offset) + " " + rect(run.box) +
           (run.shown ? " shown" : "") + (run.visible ? "" : " invisible") + "\n";
  }
  std::vector<uint32_t> pixels(kWidth * kHeight);
  page.Render(pixels.data(), kWidth, kHeight, kWidth * 4, 0, 0);
  // Xor, then multiply, one whole pixel at a time, wrapping at 64 bits. The multiplier is odd, so
  // no step loses information: two paintings that differ in a single pixel always get different
  // hashes. A mismatch tells only that the pixels differ, not where.
  uint64_t hash = 1469598103934665603ull;
  for (uint32_t p : pixels) hash = (hash ^ p) * 1099511628211ull;
  return out + "pixels " + std::to_string(hash) + "\n";
}

// One edit of a page: two bodies under the same css, so whatever differs between the readings
// comes from the markup. The test runs each case in both directions.
struct Change {
  const char* name;
  const char* css;
  std::string before;  // body, ids marked with @n
  std::string after;
};

TEST(PageRelayout, APageChangedAfterALayoutReadsAsTheNewPageLaidOutAfresh) {
  // With collapsed borders neighbouring cells share their edges, so a longer word in one cell can
  // move the boxes of the cells around it.
  const char* const kTable = "table{border-collapse:collapse} td{border:1px solid #000;padding:1px 3px;font:13px sans-serif}";
  const Change changes[] = {
      {"a cell's word", kTable, "<table@1><tr@2><td@3>call 1</td><td@4>555</td></tr><tr@5><td@6>x</td><td@7>y</td></tr></table>",
       "<table@1><tr@2><td@3>call 12345</td><td@4>555</td></tr><tr@5><td@6>x</td><td@7>y</td></tr></table>"},
      {"a cell grown to more lines", "td{width:60px;font:13px sans-serif}",
       "<table@1><tr@2><td@3>short</td><td@4>b</td></tr></table><div@5>below</div>",
       "<table@1><tr@2><td@3>a much longer text that wraps</td><td@4>b</td></tr></table><div@5>below</div>"},
      {"letters beyond ASCII", "", "<p@1>Jo\xC3\xA3o</p><p@2>next</p>", "<p@1>Jo\xC3\xA3o Concei\xC3\xA7\xC3\xA3o \xC3\xA0 \xCE\xB1\xCE\xB2</p><p@2>next</p>"},
      {"runs of white space", "span{white-space:pre}", "<div@1><span@2>a b</span></div>", "<div@1><span@2>a \t  b\n\nc</span></div>"},
      {"collapsed white space", "", "<div@1>a b</div>", "<div@1>  a \t \n b  </div>"},
      {"white space alone", "span{background:#00f}", "<div@1>a<span@2>b</span>c</div>", "<div@1>a<span@2>  </span>c</div>"},
      {"a span a table holds", "", "<table@1><span@2>a</span><tr@3><td@4>x</td></tr></table>",
       "<table@1><span@2>a b c</span><tr@3><td@4>x</td></tr></table>"},
      {"a text-transform", "span{text-transform:uppercase;letter-spacing:2px;word-spacing:5px}",
       "<div@1><span@2>one</span> two</div>", "<div@1><span@2>one more word</span> two</div>"},
      {"a word cut to its box", "div{width:50px;word-break:break-all;font:12px monospace}",
       "<div@1>abcdefghijklmnopqrstuvwxyz</div><p@2>after</p>", "<div@1>abcdefghijklmnopqrstuvwxyz0123456789</div><p@2>after</p>"},
      {"a word no longer cut", "div{width:50px;overflow-wrap:break-word;font:12px monospace}",
       "<div@1>abcdefghijklmnopqrstuvwxyz</div>", "<div@1>abc def</div>"},
      {"generated content around it", "span::before{content:'[';} span::after{content:']'}",
       "<div@1><span@2>one</span></div>", "<div@1><span@2>one two</span></div>"},
      {"ideographs", "", "<div@1>abc</div>", "<div@1>\xE4\xB8\xAD\xE6\x96\x87 abc</div>"},
      {"a character reference", "", "<div@1>a b</div>", "<div@1>a &amp; b &lt;c&gt;</div>"},
      {"emptied", ":empty{height:30px;background:#f00}", "<div@1>a</div><div@2>b</div>", "<div@1></div><div@2>b</div>"},
      {"filled", "div:empty{height:30px;background:#f00}", "<div@1></div><div@2>b</div>", "<div@1>a</div><div@2>b</div>"},
      {"a link's text under a hover rule", "a:hover{font-size:30px}", "<p@1><a@2 href=\"#\">go</a></p>", "<p@1><a@2 href=\"#\">go on</a></p>"},
      {"a class changed with the text", ".big{font-size:30px}", "<p@1 class=\"a\">x</p>", "<p@1 class=\"big\">x y</p>"},
      {"two cells at once", kTable, "<table@1><tr@2><td@3>a</td><td@4>b</td></tr></table>",
       "<table@1><tr@2><td@3>aaa aaa</td><td@4>bbb bbb</td></tr></table>"},
      {"a positioned box's text", "div{position:absolute;left:10px;top:20px;background:#0f0}", "<div@1>a</div>",
       "<div@1>a longer text in it</div>"},
  };
  // The pointer rests over the page's top left: the hover styles follow both layouts alike.
  auto fresh = [](const std::string& html) {
    PageLayout page;
    page.SetViewSize(kWidth, kHeight);
    // The same point as the changed page gets below. Without it a rule such as a:hover could apply
    // to one page and not the other, and the readings would differ for that reason alone.
    page.SetPointer(2, 2, 2, 2, false);
    page.Load(html, "vyr:/app/index.html");
    return Reading(page);
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // One object goes through all three loads of a case, since what it keeps from an earlier
    // layout is what is being tested. The next case starts with a new one.
    PageLayout changed;
    changed.SetViewSize(kWidth, kHeight);
    changed.Load(Page(c.before, c.css), "vyr:/app/index.html");
    // The text is thrown away; the call is here to have the old page measured and painted before
    // the new one is loaded. Without it the second Load might meet a page that was never laid out.
    Reading(changed);
    changed.SetPointer(2, 2, 2, 2, false);
    changed.Load(Page(c.after, c.css), "vyr:/app/index.html");
    EXPECT_EQ(Reading(changed), fresh(Page(c.after, c.css)));
    // And back, a change that takes words away.
    changed.Load(Page(c.before, c.css), "vyr:/app/index.html");
    // The pointer is not set again here, while the fresh page sets its own, so this also relies on
    // the position lasting through a Load.
    EXPECT_EQ(Reading(changed), fresh(Page(c.before, c.css)));
  }
}

// A page laid out again for a narrower or wider view: white space a line of one layout dropped
// and another kept, cells laid out several times at several widths.
TEST(PageRelayout, APageLaidOutAgainForAnotherViewReadsAsLaidOutForItAfresh) {
  const char* const kPages[] = {
      "<table@1><tr@2><td@3>a</td><th@4>  leading spaces</th></tr></table>",
      "<p@1>words that wrap at one width   and not at another, with   runs of spaces</p>",
      "<div@1 style=\"word-break:break-all\">abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz</div>",
      "<ul@1><li@2> one </li><li@3>two  three</li></ul><span@4>  x  </span>",
  };
  // Pairs of first and second view width: wide to narrow, narrow to wide, and from 120 down to 30,
  // where even short words have little room. With four pages that makes twelve runs.
  const int kWidths[][2] = {{240, 60}, {60, 240}, {120, 30}};
  for (const char* body : kPages) {
    for (const auto& [first, then] : kWidths) {
      SCOPED_TRACE(std::string(body) + " from " + std::to_string(first) + " to " + std::to_string(then));
      PageLayout resized, fresh;
      resized.SetViewSize(first, kHeight);
      resized.Load(Page(body, "body{font:13px sans-serif}"), "vyr:/app/index.html");
      // Read at the first width, so that a finished layout exists before the view changes.
      Reading(resized);
      // Only the view changes; there is no second Load, so the new layout has to come from the
      // document already held.
      resized.SetViewSize(then, kHeight);
      // The width is set before Load, so this page has never been laid out at the first width and
      // can serve as the measure.
      fresh.SetViewSize(then, kHeight);
      fresh.Load(Page(body, "body{font:13px sans-serif}"), "vyr:/app/index.html");
      EXPECT_EQ(Reading(resized), Reading(fresh));
    }
  }
}

}  // namespace
