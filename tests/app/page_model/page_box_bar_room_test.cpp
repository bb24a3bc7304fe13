// A box's vertical scroll bar in the real container on a private X server takes its 12 pixels
// from the box's client width: what the box holds is laid out beside the bar, never under it.
// A block of no width of its own keeps its outer width and its content narrows; a box as wide
// as its content (a float, an inline-block, a placed box) grows by the bar; a width the page
// gives holds the bar. Its children are measured, hit and drawn where the narrower layout put
// them, and its text wraps as it would in a box 12 pixels narrower.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"

namespace {

using vyr::test::pages::kThumb;
using vyr::test::pages::kTrack;
using vyr::test::pages::kViewX;
using vyr::test::pages::kViewY;
using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::test::pages::OnScreen;

constexpr int kBar = 12;

std::string Page(const std::string& boxes, const std::string& script) {
  return boxes + "<script>\nfunction ready() {\n  VYRCC.VYRSetWindowPos('', 40, 50, 640, 520);\n"
                 "  VYRCC.VYRShowWindow(true);\n" +
         script + "}\n</script>";
}

// Each box stands in a column 200 pixels wide of its own and holds one block. The figures are
// the box's offsetWidth, clientWidth, clientHeight and scrollWidth and the width of the block
// it holds (from its bounding rectangle): a bar's room is 12 pixels, a bar across takes 12
// of the client height.
TEST(PageBoxBarRoom, ABoxsVerticalBarTakesItsRoomFromTheClientWidthAndItsContentIsLaidOutBesideIt) {
  struct Case {
    const char* id;
    const char* style;  // the box's
    const char* inner;  // the block it holds
    const char* measured;
  };
  const Case kCases[] = {
      // Taller content than the box: a block keeps its 200 and its content gets 188.
      {"auto", "height:100px;overflow:auto", "height:300px", "200,188,100,188,188"},
      {"half", "height:100px;overflow:auto", "width:50%;height:300px", "200,188,100,188,94"},
      // Scroll shows both bars always; overflow-y scroll only the vertical one (the other way
      // is auto, and nothing is wider than the client area).
      {"scroll", "height:100px;overflow:scroll", "height:20px", "200,188,88,188,188"},
      {"scrollY", "height:100px;overflow-y:scroll", "height:20px", "200,188,100,188,188"},
      // No bar: hidden, or content that fits.
      {"hidden", "height:100px;overflow:hidden", "height:300px", "200,200,100,200,200"},
      {"fits", "height:100px;overflow:auto", "height:60px", "200,200,100,200,200"},
      // As wide as their content (150): they grow by the bar to 162.
      {"float", "float:left;height:100px;overflow:auto", "width:150px;height:300px", "162,150,100,150,150"},
      {"inline", "display:inline-block;height:100px;overflow:auto", "width:150px;height:300px",
       "162,150,100,150,150"},
      {"placed", "position:absolute;height:100px;overflow:auto", "width:150px;height:300px", "162,150,100,150,150"},
      // A width of its own holds the bar: 180 + 2 * 10 of padding, 188 of client width, the
      // content 180 - 12 = 168 wide; the same for a border box 200 wide.
      {"padded", "width:180px;padding:0 10px;height:100px;overflow:auto", "height:300px", "200,188,100,188,168"},
      {"borderBox", "box-sizing:border-box;width:200px;padding:0 10px;height:100px;overflow:auto", "height:300px",
       "200,188,100,188,168"},
      {"maxWidth", "max-width:150px;height:100px;overflow:auto", "height:300px", "150,138,100,138,138"},
      {"maxHeight", "max-height:100px;overflow:auto", "height:300px", "200,188,100,188,188"},
      // 195 fits 200 but not the 188 beside the bar: the narrower layout brings the bar across.
      {"narrowed", "height:100px;overflow:auto", "width:195px;height:300px", "200,188,88,195,195"},
      {"both", "height:100px;overflow:auto", "width:600px;height:300px", "200,188,88,600,600"},
      // A flexible box lays its items out in the narrower room, along it or across it.
      {"flexRow", "display:flex;height:100px;overflow:auto", "flex:1;height:300px", "200,188,100,188,188"},
      {"flexColumn", "display:flex;flex-direction:column;height:100px;overflow:auto", "flex-shrink:0;height:300px",
       "200,188,100,188,188"},
      // Its bar across takes its height from a flexible box of no height of its own, which grows
      // by it as a block does: its items keep their 30.
      {"flexAcross", "display:flex;overflow:auto", "flex-shrink:0;width:600px;height:30px", "200,200,30,600,600"},
      // 52% of 200 is 104, taller than the box; of 188, 97, which fits: the bar stays, as
      // without it the content overflows.
      {"settled", "height:100px;overflow:auto", "padding-bottom:52%", "200,188,100,188,188"},
  };
  std::string boxes, script = "  var ids = [";
  int n = 0;
  for (const Case& c : kCases) {
    char text[768];
    std::snprintf(text, sizeof text,
                  "<div style=\"position:absolute;left:%dpx;top:%dpx;width:200px;height:120px\">"
                  "<div id=\"%s\" style=\"%s\"><div id=\"%s-in\" style=\"%s\"></div></div></div>\n",
                  (n % 3) * 210, (n / 3) * 130, c.id, c.style, c.id, c.inner);
    boxes += text;
    script += std::string("'") + c.id + "',";
    ++n;
  }
  // A box whose content grows taller than it and shrinks again: it gains the bar's room and
  // gives it back.
  boxes += "<div id=\"grow\" style=\"position:absolute;left:0;top:800px;width:200px;height:100px;overflow:auto\">"
           "<div id=\"grow-in\" style=\"height:20px\"></div></div>\n";
  script += R"js(''];
  function read(id) {
    var b = document.getElementById(id), r = document.getElementById(id + '-in').getBoundingClientRect();
    return [b.offsetWidth, b.clientWidth, b.clientHeight, b.scrollWidth, r.right - r.left].join(',');
  }
  for (var i = 0; ids[i]; i++) tell(ids[i], read(ids[i]));
  var grow = document.getElementById('grow-in'), seen = [read('grow')];
  grow.style.height = '300px';
  seen.push(read('grow'));
  grow.style.height = '20px';
  seen.push(read('grow'));
  tell('grow', seen.join(';'));
  tell('PADDING', document.getElementById('padded').currentStyle.paddingRight);
)js";
  LibraryApp app({}, "<style>body { margin: 0; }</style>", Page(boxes, script), "Bar room", 0x91);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  auto log = [&] { return app.Log(); };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(screen.Text(c.id), c.measured) << log();
  }
  EXPECT_EQ(screen.Text("grow"), "200,200,100,200,200;200,188,100,188,188;200,200,100,200,200") << log();
  // The room is not the box's padding.
  EXPECT_EQ(screen.Text("PADDING"), "10px") << log();
  EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
}

// A box 200 by 100 with a bar holds a strip 40 high (blue, its right border 4 pixels of green)
// and a paragraph of right-aligned red text; beside it the same paragraph stands in blocks 188
// and 200 wide without a bar. The strip's border lies at 184 to 187, just left of the bar, and
// the point under the bar hits the box; the text wraps and lines up as in the block 188 wide.
TEST(PageBoxBarRoom, ABoxsContentIsDrawnAndHitBesideItsVerticalBar) {
  constexpr uint32_t kStrip = 0x3050C0, kBorder = 0x30A030, kRed = 0xC03030;
  const std::string paragraph =
      "style=\"margin:0;text-align:right;color:#c03030;font:16px sans-serif\">Every scrolling list, log panel "
      "and menu shows the last words of its lines beside its bar, where the user can read them.</p>";
  const std::string boxes =
      "<div id=\"box\" style=\"position:absolute;left:0;top:0;width:200px;height:100px;overflow:auto;"
      "background:#ffffff\"><div id=\"strip\" style=\"height:40px;background:#3050c0;border-right:4px solid "
      "#30a030\"></div><p id=\"text\" " + paragraph + "<div style=\"height:300px\"></div></div>\n"
      "<div style=\"position:absolute;left:240px;top:0;width:188px;background:#ffffff\">"
      "<div style=\"height:40px\"></div><p id=\"narrow\" " + paragraph + "</div>\n"
      "<div style=\"position:absolute;left:240px;top:240px;width:200px\"><p id=\"wide\" " + paragraph + "</div>\n";
  const std::string script = R"js(
  var r = document.getElementById('strip').getBoundingClientRect();
  var under = document.elementFromPoint(194, 20), beside = document.elementFromPoint(186, 20);
  var box = document.getElementById('box');
  tell('BOX', [box.clientWidth, box.clientHeight, box.scrollWidth].join(','));
  tell('STRIP', r.left + ',' + r.right + ',' + document.getElementById('strip').offsetWidth);
  tell('HIT', (under && under.id) + ',' + (beside && beside.id));
  tell('HEIGHTS', ['text', 'narrow', 'wide'].map(function (id) {
    return document.getElementById(id).offsetHeight;
  }).join(','));
)js";
  LibraryApp app({}, "<style>body { margin: 0; }</style>", Page(boxes, script), "Bar room drawn", 0x92);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  auto log = [&] { return app.Log(); };
  // Nothing is wider than the client area: no bar across.
  EXPECT_EQ(screen.Text("BOX"), "188,100,188") << log();
  EXPECT_EQ(screen.Text("STRIP"), "0,188,188") << log();
  EXPECT_EQ(screen.Text("HIT"), "box,strip") << log();
  // The text in the box wraps as in the narrower block, which wraps unlike the wider one.
  int text = 0, narrow = 0, wide = 0;
  ASSERT_EQ(std::sscanf(screen.Text("HEIGHTS").c_str(), "%d,%d,%d", &text, &narrow, &wide), 3) << log();
  ASSERT_NE(narrow, wide) << "the paragraph must wrap differently in 188 and 200 pixels";
  EXPECT_EQ(text, narrow);

  ASSERT_TRUE(vyr::test::Eventually(
      [&] { return screen.Pixels(kViewX + 100, kViewY + 20, 1, 1).front() == kStrip; }, std::chrono::seconds(20)))
      << log();
  // The strip's border just left of the bar; the bar's 12 columns show none of the strip.
  for (uint32_t pixel : screen.Pixels(kViewX + 184, kViewY + 20, 4, 1)) EXPECT_EQ(pixel, kBorder);
  for (uint32_t pixel : screen.Pixels(kViewX + 200 - kBar, kViewY + 20, kBar, 1)) {
    EXPECT_NE(pixel, kBorder);
    EXPECT_NE(pixel, kStrip);
  }
  const std::vector<uint32_t> bar = screen.Pixels(kViewX + 200 - kBar / 2, kViewY + kBar, 1, 100 - 2 * kBar);
  for (uint32_t pixel : bar) EXPECT_TRUE(pixel == kTrack || pixel == kThumb) << std::hex << pixel;
  // Each row of the paragraph's first two lines is red where the 188 block's is, column for
  // column: the lines end where the bar begins.
  for (int y = 40; y < 40 + 2 * 16; ++y) {
    SCOPED_TRACE(y);
    const std::vector<uint32_t> inBox = screen.Pixels(kViewX, kViewY + y, 188, 1);
    const std::vector<uint32_t> beside = screen.Pixels(kViewX + 240, kViewY + y, 188, 1);
    std::string boxRed, besideRed;
    for (int x = 0; x < 188; ++x) {
      boxRed += inBox[x] == kRed ? '#' : '.';
      besideRed += beside[x] == kRed ? '#' : '.';
    }
    EXPECT_EQ(boxRed, besideRed);
  }
  EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
}

}  // namespace
