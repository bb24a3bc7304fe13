// List boxes (a select of several rows or choices) worked by the user in the real container on
// a private X server, as on a settings page: a click picks an option alone, Ctrl+click adds or
// takes away one, Shift+click picks the range from the last one clicked, a drag picks the row
// under the pointer; the arrows, Home, End, Page Down and a letter move the choice and bring it
// into the rows shown (passing over a disabled one), Ctrl+Space takes one away; the wheel scrolls
// the rows; the form sends every chosen option. Each change is heard once, as the page logs it
// with a count. A disabled button takes no click. A list box whose rows all show keeps no room
// for a bar; one whose rows overflow shows its bar, whose thumb, arrows and the wheel scroll them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::test::pages::OnScreen;

using Place = std::pair<int, int>;

// The page logs "MULTI<n>=<chosen indices>/<scrollTop>" at the n-th change of the multiple-choice
// list, "ONE=<index>" at each change of the single-choice one, "END=<end of the list's scroll>",
// "WHEELED=<scrollTop>" once it watches the wheel, and PLACES: the middles of the rows shown
// of both lists (their first four options, the first three of the other), then of the buttons.
const char kSettings[] = R"html(
<form id="f" action="sent.html" method="get">
<select id="multi" name="pick" multiple size="4"><option value="a">alpha</option><option value="b">bravo</option
><option value="c">charlie</option><option value="d">delta</option><option value="e">echo</option><option
value="f" disabled>foxtrot</option><option value="g">golf</option><option value="h">hotel</option></select>
<select id="one" name="one" size="3"><option>red</option><option>green</option><option>blue</option><option>cyan</option></select>
<input type="button" id="off" value="Off" disabled onclick="tell('CLICKED', 'off')">
<input type="button" id="on" value="On" onclick="tell('CLICKED', 'on')">
<input type="submit" id="send" value="Send">
</form>
<script>
var changes = 0, watching = false;
var multi = document.getElementById('multi'), one = document.getElementById('one');
function chosen(list) {
  var out = [];
  for (var i = 0; i < list.options.length; i++) if (list.options[i].selected) out.push(i);
  return out.join(',');
}
multi.onchange = function () { changes += 1; tell('MULTI' + changes, chosen(multi) + '/' + multi.scrollTop); };
multi.onscroll = function () { if (watching) tell('WHEELED', multi.scrollTop); };
one.onchange = function () { tell('ONE', one.selectedIndex); };
document.onkeyup = function (e) { if ((e || window.event).keyCode == 71) watching = true; };
function middle(el) {
  var r = el.getBoundingClientRect();
  return Math.round((r.left + r.right) / 2) + ',' + Math.round((r.top + r.bottom) / 2);
}
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 520, 300);
  VYRCC.VYRShowWindow(true);
  var places = [];
  for (var i = 0; i < 4; i++) places.push(middle(multi.options[i]));
  for (var i = 0; i < 3; i++) places.push(middle(one.options[i]));
  places.push(middle(document.getElementById('off')), middle(document.getElementById('on')),
              middle(document.getElementById('send')));
  tell('END', multi.scrollHeight - multi.clientHeight);
  tell('PLACES', places.join(';'));
}
</script>)html";

// The page the form goes to: what it was sent.
const char kSent[] = R"html(<html><body onload="VYRCC.VYRLog('SENT=' + location.search + '|')"></body></html>)html";

std::pair<std::string, int> Change(const std::string& logged) {
  const size_t slash = logged.find('/');
  if (slash == std::string::npos) return {logged, -1};
  return {logged.substr(0, slash), std::atoi(logged.c_str() + slash + 1)};
}

TEST(PageListBox, ClicksKeysAndTheWheelChooseAndScrollTheRowsAndTheFormSendsEveryChoice) {
  LibraryApp app({}, "", kSettings, "Settings");
  vyr::testing::WriteFile(app.File("sent.html"), kSent);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const std::vector<Place> at = screen.Places("PLACES");
  ASSERT_EQ(at.size(), 10u) << app.Log();
  const Place* multi = &at[0];
  const Place* one = &at[4];
  const Place off = at[7], on = at[8], send = at[9];
  const int end = std::atoi(screen.Text("END").c_str());
  ASSERT_GT(end, 0) << app.Log();
  auto press = [&](Place p, const std::string& modifier) {
    std::vector<std::string> args = {"mousemove", std::to_string(p.first), std::to_string(p.second)};
    if (!modifier.empty()) args.insert(args.end(), {"keydown", modifier});
    args.insert(args.end(), {"click", "1"});
    if (!modifier.empty()) args.insert(args.end(), {"keyup", modifier});
    return screen.Xdotool(args);
  };
  auto heard = [&](int n) { return Change(screen.Text("MULTI" + std::to_string(n))); };
  using Chosen = std::pair<std::string, int>;

  // The pointer: alone, one more, the range back to the first row.
  ASSERT_EQ(press(multi[1], ""), 0);
  EXPECT_EQ(heard(1), Chosen("1", 0)) << app.Log();
  ASSERT_EQ(press(multi[3], "ctrl"), 0);
  EXPECT_EQ(heard(2), Chosen("1,3", 0)) << app.Log();
  ASSERT_EQ(press(multi[0], "shift"), 0);
  EXPECT_EQ(heard(3), Chosen("0,1,2,3", 0)) << app.Log();

  // The keys, from the row last clicked: down alone, down with Shift, the end (the list
  // scrolled to the end of its range), the start, a page of four rows further, a letter.
  ASSERT_EQ(screen.Xdotool({"key", "Down", "shift+Down", "End", "Home", "Next", "g", "Up"}), 0);
  EXPECT_EQ(heard(4), Chosen("1", 0)) << app.Log();
  EXPECT_EQ(heard(5), Chosen("1,2", 0)) << app.Log();
  EXPECT_EQ(heard(6), Chosen("7", end)) << app.Log();
  EXPECT_EQ(heard(7), Chosen("0", 0)) << app.Log();
  // The fifth row is now one the list shows: the list moved by less than a row of its four.
  const Chosen paged = heard(8);
  EXPECT_EQ(paged.first, "4") << app.Log();
  EXPECT_GT(paged.second, 0) << app.Log();
  EXPECT_LT(paged.second, end / 4 + 1) << app.Log();
  const Chosen golf = heard(9);
  EXPECT_EQ(golf.first, "6") << app.Log();
  EXPECT_GT(golf.second, paged.second) << app.Log();
  EXPECT_LE(golf.second, end) << app.Log();
  // Up from there passes over the disabled option.
  EXPECT_EQ(heard(10), Chosen("4", golf.second)) << app.Log();

  // The wheel turned up over the list brings its first rows back.
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(multi[1].first), std::to_string(multi[1].second), "click", "4"}), 0);
  EXPECT_TRUE(screen.Heard("WHEELED", "0")) << app.Log();
  // Ctrl+click adds a row, Ctrl+Space takes the row last picked away again.
  ASSERT_EQ(press(multi[2], "ctrl"), 0);
  EXPECT_EQ(heard(11), Chosen("2,4", 0)) << app.Log();
  ASSERT_EQ(screen.Xdotool({"key", "ctrl+space"}), 0);
  EXPECT_EQ(heard(12), Chosen("4", 0)) << app.Log();
  ASSERT_EQ(press(multi[0], "ctrl"), 0);
  EXPECT_EQ(heard(13), Chosen("0,4", 0)) << app.Log();

  // The single-choice list: a press picks a row, a drag the row it ends on.
  ASSERT_EQ(press(one[1], ""), 0);
  EXPECT_TRUE(screen.Heard("ONE", "1")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(one[0].first), std::to_string(one[0].second), "mousedown", "1",
                            "mousemove", std::to_string(one[2].first), std::to_string(one[2].second - 3), "mousemove",
                            std::to_string(one[2].first), std::to_string(one[2].second), "mouseup", "1"}),
            0);
  EXPECT_TRUE(screen.Heard("ONE", "2")) << app.Log();
  EXPECT_TRUE(screen.Heard("ONE", "0")) << app.Log();

  // The disabled button hears no click; the one beside it does.
  ASSERT_EQ(press(off, ""), 0);
  ASSERT_EQ(press(on, ""), 0);
  EXPECT_TRUE(screen.Heard("CLICKED", "on")) << app.Log();
  EXPECT_EQ(app.Log().find("CLICKED=off"), std::string::npos) << app.Log();

  ASSERT_EQ(press(send, ""), 0);
  EXPECT_TRUE(screen.Heard("SENT", "?pick=a&pick=e&one=blue")) << app.Log();
  EXPECT_EQ(app.Log().find("MULTI14="), std::string::npos) << app.Log();
}

// Two list boxes of four rows with the same widest option: one of three options, which all
// show, and one of eight. The page logs each one's width, the widest option's own width in the
// lists' font (a span of it), a row's height, the second list's box (left, top, right, bottom in
// the view) and the first one's right edge, the end of the second one's scroll range, and its
// scroll ("SCROLL<n>=<top>", counted) whenever it scrolls.
const char kTwoLists[] = R"html(
<select id="fits" size="4"><option>alpha</option><option>bravo</option><option>charlie</option></select>
<select id="over" size="4"><option>alpha</option><option>bravo</option><option>charlie</option><option>delta</option
><option>alpha</option><option>bravo</option><option>charlie</option><option>delta</option></select>
<br><span id="word" style="font-family:Arial;font-size:13px">charlie</span>
<script>
var scrolls = 0, over = document.getElementById('over');
over.onscroll = function () { scrolls += 1; tell('SCROLL' + scrolls, over.scrollTop); };
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 520, 300);
  VYRCC.VYRShowWindow(true);
  var r = over.getBoundingClientRect();
  tell('WIDTHS', document.getElementById('fits').offsetWidth + ',' + over.offsetWidth + ',' +
       document.getElementById('word').offsetWidth);
  tell('ROW', over.options[0].offsetHeight);
  tell('BOX', r.left + ',' + r.top + ',' + r.right + ',' + r.bottom);
  tell('FITS', document.getElementById('fits').getBoundingClientRect().right);
  tell('END', over.scrollHeight - over.clientHeight);
}
</script>)html";

// A list box's padding box: 1 pixel above and below four rows, inside a 2-pixel border; each
// option is its text and 2 pixels either side. The one whose rows overflow keeps 12 pixels at
// its right for its bar: a 12-pixel arrow button at each end of its 4 * row + 2 pixels, the
// track between them, and in it a thumb of the share of the rows shown.
TEST(PageListBox, OnlyAListWhoseRowsOverflowShowsABarAndItsThumbArrowsAndTheWheelScrollIt) {
  LibraryApp app({}, "", kTwoLists, "Lists");
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  auto log = [&] { return app.Log(); };
  int fits = 0, over = 0, word = 0;
  ASSERT_EQ(std::sscanf(screen.Text("WIDTHS").c_str(), "%d,%d,%d", &fits, &over, &word), 3) << log();
  EXPECT_EQ(fits, word + 2 * 2 + 2 * 2) << log();
  EXPECT_EQ(over, word + 2 * 2 + 2 * 2 + 12) << log();
  const int row = std::atoi(screen.Text("ROW").c_str());
  ASSERT_GT(row, 10) << log();
  int left = 0, top = 0, right = 0, bottom = 0;
  ASSERT_EQ(std::sscanf(screen.Text("BOX").c_str(), "%d,%d,%d,%d", &left, &top, &right, &bottom), 4) << log();
  // The bar's column on the screen, down its padding box.
  const int shown = 4 * row + 2, whole = 8 * row + 2;
  const int barX = vyr::test::pages::kViewX + right - 2 - 6, barY = vyr::test::pages::kViewY + top + 2;
  const int track = shown - 2 * 12;
  const int thumb = track * shown / whole;
  auto column = [&] { return screen.Pixels(barX, barY, 1, shown); };
  // The thumb's first row in the column, and its length; -1 before the list shows.
  auto thumbAt = [&] {
    const std::vector<uint32_t> c = column();
    int first = -1, count = 0;
    for (size_t i = 0; i < c.size(); ++i) {
      if (c[i] != vyr::test::pages::kThumb) continue;
      if (first < 0) first = static_cast<int>(i);
      ++count;
    }
    return std::make_pair(first, count);
  };
  ASSERT_TRUE(vyr::test::Eventually([&] { return thumbAt().first == 12; }, std::chrono::seconds(20))) << log();
  EXPECT_NEAR(thumbAt().second, thumb, 1) << log();
  EXPECT_EQ(column()[static_cast<size_t>(12 + thumb + 2)], vyr::test::pages::kTrack) << "the track below the thumb";

  // The bottom arrow: a row further; the top one: back.
  ASSERT_EQ(screen.Click({barX, barY + shown - 6}), 0);
  EXPECT_EQ(screen.Text("SCROLL1"), std::to_string(row)) << log();
  ASSERT_EQ(screen.Click({barX, barY + 6}), 0);
  EXPECT_EQ(screen.Text("SCROLL2"), "0") << log();
  // A notch of the wheel over the rows: three lines of 19 pixels, at most the four rows hidden.
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(barX - 20), std::to_string(barY + 10), "click", "5"}), 0);
  EXPECT_EQ(screen.Text("SCROLL3"), std::to_string(std::min(57, 4 * row))) << log();
  ASSERT_EQ(screen.Xdotool({"click", "4"}), 0);
  EXPECT_EQ(screen.Text("SCROLL4"), "0") << log();
  // The thumb dragged down half its travel, then the rest: the list goes to the end of its
  // range, and the thumb to the track's end.
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(barX), std::to_string(barY + 12 + 2), "mousedown", "1",
                            "mousemove", std::to_string(barX), std::to_string(barY + 12 + 2 + (track - thumb) / 2),
                            "mousemove", std::to_string(barX), std::to_string(barY + 12 + 2 + track - thumb),
                            "mouseup", "1"}),
            0);
  const int end = std::atoi(screen.Text("END").c_str());
  EXPECT_NEAR(std::atoi(screen.Text("SCROLL5").c_str()), end / 2, 2) << log();
  EXPECT_EQ(screen.Text("SCROLL6"), std::to_string(end)) << log();
  EXPECT_TRUE(vyr::test::Eventually([&] { return thumbAt().first == 12 + track - thumbAt().second; },
                                    std::chrono::seconds(20)))
      << log();
  // The list whose rows all show has no bar: its right edge inside the border is its rows' white.
  const std::vector<uint32_t> edge =
      screen.Pixels(vyr::test::pages::kViewX + std::atoi(screen.Text("FITS").c_str()) - 2 - 1, barY, 1, shown);
  for (uint32_t p : edge) EXPECT_EQ(p, 0xFFFFFFu);
  EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
}

}  // namespace
