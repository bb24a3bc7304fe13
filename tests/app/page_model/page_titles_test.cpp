// The title of what the pointer rests on shows in a tip below the pointer, in the real container
// on a private X server, as browsers show it: an element's own title, or the nearest one of its
// ancestors'; moving onto another title shows that one in its place.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"
#include "tests/support/process.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::OnScreen;

constexpr uint32_t kTipFace = 0xFFFFE1;    // the container's tips' background
constexpr uint32_t kTipBorder = 0x646464;  // and their border
constexpr int kBelowPointer = 20;          // where a tip shows: its corner below the pointer

// The width of the tip whose top-left corner is at `corner`, from its top border row; 0 while
// none shows there.
int TipWidth(OnScreen& screen, std::pair<int, int> corner) {
  constexpr int kWidest = 500;
  const std::vector<uint32_t> row = screen.Pixels(corner.first, corner.second + 1, kWidest, 1);
  if (row.empty() || (row[0] & 0xffffff) != kTipBorder || (row[1] & 0xffffff) != kTipFace) return 0;
  for (int x = 1; x < kWidest; ++x) {
    if ((row[x] & 0xffffff) == kTipBorder) return x + 1;
  }
  return 0;
}

}  // namespace

TEST(PageTitles, TheTitleWhereThePointerRestsShowsInATip) {
  LibraryApp app({}, "", R"html(
<div id="short" title="Hi" style="position:absolute;left:20px;top:20px;width:100px;height:40px;background:#ddd"></div>
<div id="long" title="Calls made and received today" style="position:absolute;left:20px;top:100px;width:200px;height:60px;background:#ccc">
  <span id="inner" style="display:block;width:40px;height:20px;background:#999"></span>
</div>
<script>
function middle(id) {
  var r = document.getElementById(id).getBoundingClientRect();
  return Math.round(r.left + 30) + ',' + Math.round(r.top + 10);
}
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 400, 300);
  VYRCC.VYRShowWindow(true);
  tell('AT', middle('short') + ';' + middle('long') + ';' + middle('inner'));
}
</script>)html", "Titles", 0x65);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const auto at = screen.Places("AT");
  ASSERT_EQ(at.size(), 3u) << app.Log();
  auto restOn = [&](std::pair<int, int> p) {
    // Two moves: the pointer arrives, then rests a pixel further on.
    return screen.Xdotool({"mousemove", std::to_string(p.first - 1), std::to_string(p.second), "mousemove",
                           std::to_string(p.first), std::to_string(p.second)});
  };
  auto below = [&](std::pair<int, int> p) { return std::make_pair(p.first, p.second + kBelowPointer); };
  int shortWidth = 0, longWidth = 0, innerWidth = 0;
  ASSERT_EQ(restOn(at[0]), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return (shortWidth = TipWidth(screen, below(at[0]))) > 0; })) << app.Log();
  // Onto an element without a title of its own: its ancestor's shows, below the pointer's new
  // place, and the first tip goes.
  ASSERT_EQ(restOn(at[2]), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return (innerWidth = TipWidth(screen, below(at[2]))) > 0; })) << app.Log();
  EXPECT_EQ(TipWidth(screen, below(at[0])), 0);
  // Back, and onto the ancestor itself: the same title in the same tip's size.
  ASSERT_EQ(restOn(at[0]), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return TipWidth(screen, below(at[0])) > 0; })) << app.Log();
  ASSERT_EQ(restOn(at[1]), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return (longWidth = TipWidth(screen, below(at[1]))) > 0; })) << app.Log();
  EXPECT_EQ(longWidth, innerWidth);
  // "Calls made and received today" has fourteen times the letters of "Hi": a wider tip (the
  // margins and borders come on both).
  EXPECT_GT(longWidth, shortWidth + 60);
  EXPECT_EQ(vyr::test::pages::Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}
