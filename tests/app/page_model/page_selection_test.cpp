// Selecting a page's text with the pointer and keys, in the real container on a private X
// server: a drag over words selects them in the page's order (the page reads them through
// window.getSelection()), Ctrl+C puts them on the clipboard, a double click takes a word, Ctrl+A
// the page, a call log's rows and cells come out with line breaks and tabs, the selection is
// painted white on blue, and text the page keeps from the user (user-select: none, a cancelled
// selectstart, unselectable="on") is never selected. Places come from the page's own boxes and
// the texts compared are the page's own words.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"
#include "tests/support/process.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::test::pages::OnScreen;

using Place = std::pair<int, int>;

// A call log as a new user meets it: a line of words, a table of names and numbers, and parts
// the page keeps from selection. Every release logs "SEL<n>=<text>" (n counts the releases);
// letting go of C logs the clipboard, of A the selection. PLACES gives, for each element named
// in `where`, its left edge, middle and right edge (two pixels inside) on its middle line.
const char kCallLog[] = R"html(
<style>
body { font: 16px sans-serif; margin: 8px; }
td { padding: 3px 14px; }
</style>
<p id="line"><span id="call">Call</span> <span id="alice">Alice</span> <b id="now">now</b> please</p>
<table id="log"><tr><td id="name1">Alice</td><td id="number1">555 0101</td></tr>
<tr><td id="name2">Bob</td><td id="number2">555 0102</td></tr></table>
<p style="-webkit-user-select: none; user-select: none"><span id="quiet">Hidden</span> words</p>
<p onselectstart="return false"><span id="refused">Refused</span> text</p>
<p unselectable="on"><span id="kept">Kept</span> out</p>
)html";

const char kCallLogScript[] = R"html(
<script>
var releases = 0, changes = 0;
var where = ['call', 'alice', 'now', 'name1', 'number1', 'name2', 'number2', 'quiet', 'refused', 'kept'];
function describe(node) { return node ? node.nodeValue : 'null'; }
function ends() {
  var s = getSelection();
  return [describe(s.anchorNode), s.anchorOffset, describe(s.focusNode), s.focusOffset, s.isCollapsed, s.rangeCount].join();
}
document.onmouseup = function () {
  releases += 1;
  tell('SEL' + releases, getSelection().toString().replace(/\t/g, '<tab>').replace(/\n/g, '<br>'));
  tell('ENDS' + releases, ends());
};
document.addEventListener('selectionchange', function () { changes += 1; });
document.onkeyup = function (e) {
  e = e || window.event;
  if (e.keyCode == 67) tell('CLIP', (clipboardData.getData('Text') || '').replace(/\t/g, '<tab>').replace(/\n/g, '<br>'));
  if (e.keyCode == 65) tell('ALL', getSelection().toString().replace(/\t/g, '<tab>').replace(/\n/g, '<br>'));
  if (e.keyCode == 68) {
    // The page takes the selected line out of itself and writes over the table's text.
    var line = document.getElementById('line');
    line.parentNode.removeChild(line);
    document.getElementById('name1').firstChild.nodeValue = 'A';
    tell('GONE', getSelection().rangeCount + ',' + getSelection().toString() + ',' + describe(getSelection().anchorNode));
    var r = document.getElementById('name2').getBoundingClientRect(), y = Math.round((r.top + r.bottom) / 2);
    tell('MOVED', (Math.ceil(r.left) + 2) + ',' + y + ';' + (Math.floor(r.right) - 2) + ',' + y);
  }
  if (e.keyCode == 69) tell('CHANGES', changes > 0);
};
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 520, 360);
  VYRCC.VYRShowWindow(true);
  var places = [];
  for (var i = 0; i < where.length; ++i) {
    var r = document.getElementById(where[i]).getBoundingClientRect();
    var y = Math.round((r.top + r.bottom) / 2);
    places.push(Math.ceil(r.left) + 2 + ',' + y, Math.round((r.left + r.right) / 2) + ',' + y, Math.floor(r.right) - 2 + ',' + y);
  }
  tell('PLACES', places.join(';'));
  var box = document.getElementById('alice').getBoundingClientRect(), after = document.getElementById('now').getBoundingClientRect();
  tell('BOXES', [box.left, box.top, box.right, box.bottom, after.left, after.top, after.right, after.bottom].map(Math.round).join());
}
</script>)html";

class CallLogOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!screen_.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(screen_.Started());
    const std::vector<Place> places = screen_.Places("PLACES");
    ASSERT_EQ(places.size(), 30u) << Log();
    for (size_t i = 0; i < places.size(); i += 3) at_.push_back({places[i], places[i + 1], places[i + 2]});
  }
  std::string Log() { return app_.Log(); }
  // The left edge, middle and right edge of an element the page named, on the screen.
  enum Element { kCall, kAlice, kNow, kName1, kNumber1, kName2, kNumber2, kQuiet, kRefused, kKept };
  Place Left(Element e) { return at_[e][0]; }
  Place Middle(Element e) { return at_[e][1]; }
  Place Right(Element e) { return at_[e][2]; }
  // Presses at `from`, moves to `to` in a few steps and lets go.
  bool Drag(Place from, Place to) {
    auto move = [&](int x, int y) { return screen_.Xdotool({"mousemove", std::to_string(x), std::to_string(y)}) == 0; };
    bool ok = move(from.first, from.second) && screen_.Xdotool({"mousedown", "1"}) == 0;
    for (int step = 1; step <= 4; ++step) {
      ok = ok && move(from.first + (to.first - from.first) * step / 4, from.second + (to.second - from.second) * step / 4);
    }
    return ok && screen_.Xdotool({"mouseup", "1"}) == 0;
  }
  // What the page logged at its n-th release: the selection's text and its ends.
  bool Released(int n, const std::string& text) { return screen_.Heard("SEL" + std::to_string(n), text); }
  std::string Ends(int n) { return screen_.Text("ENDS" + std::to_string(n)); }
  // Whether the screen shows the selection's blue in the rectangle (screen coordinates).
  int BluePixels(int left, int top, int right, int bottom) {
    int blue = 0;
    for (uint32_t p : screen_.Pixels(left, top, right - left, bottom - top)) {
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (b > 200 && r < 120 && g > 100 && g < 200) ++blue;
    }
    return blue;
  }

  LibraryApp app_{{}, "", std::string(kCallLog) + kCallLogScript, "Call log"};
  OnScreen screen_{app_};
  std::vector<std::vector<Place>> at_;
};

// Dragging over two words selects exactly them, painted white on blue where they stand and
// nowhere past them; Ctrl+C puts them on the clipboard; a click elsewhere leaves nothing
// selected, and a double click takes the word under the pointer.
TEST_F(CallLogOnScreen, DragSelectsWordsThatCtrlCCopiesAndClicksClearOrTakeAWord) {
  int box[8] = {};
  ASSERT_EQ(sscanf(screen_.Text("BOXES").c_str(), "%d,%d,%d,%d,%d,%d,%d,%d", &box[0], &box[1], &box[2], &box[3],
                   &box[4], &box[5], &box[6], &box[7]),
            8)
      << Log();
  auto onScreen = [](int x, int y) { return Place{x + vyr::test::pages::kViewX, y + vyr::test::pages::kViewY}; };
  const Place aliceTop = onScreen(box[0], box[1]), aliceBottom = onScreen(box[2], box[3]);
  const Place nowTop = onScreen(box[4], box[5]), nowBottom = onScreen(box[6], box[7]);
  EXPECT_EQ(BluePixels(aliceTop.first, aliceTop.second, aliceBottom.first, aliceBottom.second), 0);

  ASSERT_TRUE(Drag(Left(kCall), Right(kAlice)));
  EXPECT_TRUE(Released(1, "Call Alice")) << Log();
  EXPECT_EQ(Ends(1), "Call,0,Alice,5,false,1") << Log();
  // The selected word's box is mostly the selection's blue, its letters white on it; the word
  // after it is not selected.
  const int area = (aliceBottom.first - aliceTop.first) * (aliceBottom.second - aliceTop.second);
  EXPECT_TRUE(vyr::test::Eventually([&] {
    return BluePixels(aliceTop.first, aliceTop.second, aliceBottom.first, aliceBottom.second) > area / 3;
  })) << Log();
  EXPECT_EQ(BluePixels(nowTop.first + 2, nowTop.second, nowBottom.first, nowBottom.second), 0);

  ASSERT_EQ(screen_.Xdotool({"key", "ctrl+c"}), 0);
  EXPECT_TRUE(screen_.Heard("CLIP", "Call Alice")) << Log();

  // A click elsewhere: nothing selected (a caret where it was pressed), nothing painted.
  ASSERT_EQ(screen_.Click(Middle(kNow)), 0);
  EXPECT_TRUE(Released(2, "")) << Log();
  EXPECT_EQ(Ends(2).substr(Ends(2).find(",true,")), ",true,1") << Log();
  EXPECT_TRUE(vyr::test::Eventually([&] {
    return BluePixels(aliceTop.first, aliceTop.second, aliceBottom.first, aliceBottom.second) == 0;
  })) << Log();

  // A double click: the second release finds the word selected.
  ASSERT_EQ(screen_.Xdotool({"mousemove", std::to_string(Middle(kAlice).first), std::to_string(Middle(kAlice).second),
                             "click", "--repeat", "2", "--delay", "80", "1"}),
            0);
  EXPECT_TRUE(Released(4, "Alice")) << Log();
  EXPECT_EQ(Ends(4), "Alice,0,Alice,5,false,1") << Log();
  ASSERT_EQ(screen_.Xdotool({"key", "e"}), 0);
  EXPECT_TRUE(screen_.Heard("CHANGES", "true")) << Log();
  EXPECT_EQ(Logged(Log(), "ERROR"), "(none)") << Log();
}

// A drag across the call log's rows gives each row a line and each cell a tab, as browsers copy
// a table; Ctrl+A takes every word the page lets the user select.
TEST_F(CallLogOnScreen, TableRowsAndCellsCopyAsLinesAndTabsAndCtrlASelectsThePage) {
  ASSERT_TRUE(Drag(Left(kName1), Right(kNumber2)));
  EXPECT_TRUE(Released(1, "Alice<tab>555 0101<br>Bob<tab>555 0102")) << Log();
  ASSERT_EQ(screen_.Xdotool({"key", "ctrl+c"}), 0);
  EXPECT_TRUE(screen_.Heard("CLIP", "Alice<tab>555 0101<br>Bob<tab>555 0102")) << Log();
  // Backwards, from the second number to the first name's middle: the same order.
  ASSERT_TRUE(Drag(Right(kNumber1), Left(kName1)));
  EXPECT_TRUE(Released(2, "Alice<tab>555 0101")) << Log();
  EXPECT_EQ(Ends(2), "555 0101,8,Alice,0,false,1") << Log();

  ASSERT_EQ(screen_.Xdotool({"key", "ctrl+a"}), 0);
  EXPECT_TRUE(screen_.Heard(
      "ALL", "Call Alice now please<br>Alice<tab>555 0101<br>Bob<tab>555 0102<br>Refused text"))
      << Log();
  EXPECT_EQ(Logged(Log(), "ERROR"), "(none)") << Log();
}

// Text under user-select: none, under a selectstart handler that returns false and under
// unselectable="on" is not selected by a drag over it; and a page that takes the selected text
// out of itself is left with no selection, and copying then copies nothing and breaks nothing.
TEST_F(CallLogOnScreen, TextThePageKeepsIsNotSelectedAndADroppedSelectionGoes) {
  ASSERT_TRUE(Drag(Left(kQuiet), Right(kQuiet)));
  EXPECT_TRUE(Released(1, "")) << Log();
  EXPECT_EQ(Ends(1), "null,0,null,0,true,0") << Log();
  ASSERT_TRUE(Drag(Left(kRefused), Right(kRefused)));
  EXPECT_TRUE(Released(2, "")) << Log();
  ASSERT_TRUE(Drag(Left(kKept), Right(kKept)));
  EXPECT_TRUE(Released(3, "")) << Log();

  ASSERT_TRUE(Drag(Left(kCall), Right(kName1)));
  EXPECT_TRUE(Released(4, "Call Alice now please<br>Alice")) << Log();
  ASSERT_EQ(screen_.Xdotool({"key", "d"}), 0);
  EXPECT_TRUE(screen_.Heard("GONE", "0,,null")) << Log();
  ASSERT_EQ(screen_.Xdotool({"key", "ctrl+c"}), 0);
  EXPECT_TRUE(screen_.Heard("CLIP", "")) << Log();
  // The page's text as it is now is selected as before.
  const std::vector<Place> moved = screen_.Places("MOVED");
  ASSERT_EQ(moved.size(), 2u) << Log();
  ASSERT_TRUE(Drag(moved[0], moved[1]));
  EXPECT_TRUE(Released(5, "Bob")) << Log();
  EXPECT_EQ(screen_.ExitCode(), -1) << Log();
  EXPECT_EQ(Logged(Log(), "ERROR"), "(none)") << Log();
}

}  // namespace
