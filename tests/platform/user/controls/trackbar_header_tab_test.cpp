/*
 * Exercises the trackbar, header and tab controls by sending them messages and simulated input,
 * then comparing both their answers and what their parent window was told. Each test builds its
 * controls under the fixture's parent, and the notifications that parent received come back as
 * text lines from Log().Take(). Taking also empties the log, so an expectation covers just the
 * traffic since the previous take, and the steps inside a test depend on their order. Entries in
 * notifyAnswers make the parent reply non-zero to a notification, which is how refusals are
 * tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/input.h"
#include "tests/platform/user/controls/parent_log.h"

namespace {

using namespace test_controls;
using Lines = std::vector<std::string>;

// Gives every test its own parent window. Destroying the parent also destroys its child windows,
// so the tests never destroy the controls they create.
class ControlFixture : public ::testing::Test {
 protected:
  void SetUp() override { parent = MakeParent(); }
  void TearDown() override { DestroyWindow(parent); }
  HWND parent = nullptr;
};

TEST_F(ControlFixture, TrackbarRangesPositionsAndSelection) {
  HWND track = MakeChild(parent, TRACKBAR_CLASSA, TBS_AUTOTICKS, 50, 0, 0, 216, 30);
  EXPECT_EQ(SendMessageA(track, TBM_GETRANGEMIN, 0, 0), 0);
  EXPECT_EQ(SendMessageA(track, TBM_GETRANGEMAX, 0, 0), 100);
  // The default page is a fifth of the default range: 100 / 5 = 20.
  EXPECT_EQ(SendMessageA(track, TBM_GETPAGESIZE, 0, 0), 20);
  EXPECT_EQ(SendMessageA(track, TBM_GETLINESIZE, 0, 0), 1);
  EXPECT_EQ(SendMessageA(track, TBM_GETSELSTART, 0, 0), -1);

  // The message-box body's settings, in its order.
  SendMessageA(track, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  SendMessageA(track, TBM_SETPOS, TRUE, 10);
  // The setter answers the previous page size, so the expected 20 is the default and not the new
  // 4.
  EXPECT_EQ(SendMessageA(track, TBM_SETPAGESIZE, 0, 4), 20);
  SendMessageA(track, TBM_SETSEL, FALSE, MAKELPARAM(0, 50));
  SendMessageA(track, TBM_SETSELSTART, FALSE, 0);
  // Moves just the end of the selection: the earlier 0 to 50 becomes 0 to 40, which the two reads
  // below confirm.
  SendMessageA(track, TBM_SETSELEND, FALSE, 40);
  EXPECT_EQ(SendMessageA(track, TBM_GETPOS, 0, 0), 10);
  EXPECT_EQ(SendMessageA(track, TBM_GETSELSTART, 0, 0), 0);
  EXPECT_EQ(SendMessageA(track, TBM_GETSELEND, 0, 0), 40);
  EXPECT_EQ(SendMessageA(track, TBM_GETNUMTICS, 0, 0), 101) << "both ends and 99 ticks between";
  // A tick every 10 steps over 0 to 100 gives 0, 10, ..., 100, which is 11 ticks with both ends
  // counted. TBM_GETTIC leaves the ends out, so its index 0 is the tick at 10.
  SendMessageA(track, TBM_SETTICFREQ, 10, 0);
  EXPECT_EQ(SendMessageA(track, TBM_GETNUMTICS, 0, 0), 11);
  EXPECT_EQ(SendMessageA(track, TBM_GETTIC, 0, 0), 10);

  // The rows run in order on one control, and each starts from the state the row before left.
  // Position 60 is pulled to 50 by the range 10 to 50; a minimum of 55 then lifts both the maximum
  // and the position to 55. Raising the maximum to 90 leaves the position alone, and asking for a
  // maximum of 20 stops at the minimum, 55.
  struct Case {
    UINT msg;
    WPARAM w;
    LPARAM l;
    LONG min, max, pos;
  } cases[] = {
      {TBM_SETPOS, TRUE, 150, 0, 100, 100},
      {TBM_SETPOS, TRUE, -5, 0, 100, 0},
      {TBM_SETPOS, TRUE, 60, 0, 100, 60},
      {TBM_SETRANGE, TRUE, MAKELPARAM(10, 50), 10, 50, 50},  // the position moves into the range
      {TBM_SETRANGEMIN, TRUE, 55, 55, 55, 55},                // the maximum never falls below
      {TBM_SETRANGEMAX, TRUE, 90, 55, 90, 55},
      {TBM_SETRANGEMAX, TRUE, 20, 55, 55, 55},
  };
  for (const Case& c : cases) {
    SendMessageA(track, c.msg, c.w, c.l);
    EXPECT_EQ(SendMessageA(track, TBM_GETRANGEMIN, 0, 0), c.min);
    EXPECT_EQ(SendMessageA(track, TBM_GETRANGEMAX, 0, 0), c.max);
    EXPECT_EQ(SendMessageA(track, TBM_GETPOS, 0, 0), c.pos);
  }
  EXPECT_TRUE(Log().Take().empty()) << "messages move the thumb silently";
}

TEST_F(ControlFixture, TrackbarKeysAndMouseTellTheParent) {
  HWND track = MakeChild(parent, TRACKBAR_CLASSA, 0, 51, 0, 0, 216, 30);
  SendMessageA(track, TBM_SETPOS, FALSE, 50);
  SendMessageA(track, TBM_SETPAGESIZE, 0, 10);
  // Positions accumulate from 50 with a line of 1 and a page of 10: 51, 50, 49, 59, 49, 100, 100,
  // 0. VK_RIGHT at 100 cannot move the thumb but still tells the parent. The closing "hscroll 8 0"
  // comes from the key-up message.
  struct Key {
    WPARAM key;
    LONG pos;
    const char* told;
  } keys[] = {
      {VK_RIGHT, 51, "hscroll 1 0"}, {VK_LEFT, 50, "hscroll 0 0"}, {VK_UP, 49, "hscroll 0 0"},
      {VK_NEXT, 59, "hscroll 3 0"},  {VK_PRIOR, 49, "hscroll 2 0"}, {VK_END, 100, "hscroll 7 0"},
      {VK_RIGHT, 100, "hscroll 1 0"}, {VK_HOME, 0, "hscroll 6 0"},
  };
  for (const Key& k : keys) {
    SendMessageA(track, WM_KEYDOWN, k.key, 0);
    SendMessageA(track, WM_KEYUP, k.key, 0);
    EXPECT_EQ(SendMessageA(track, TBM_GETPOS, 0, 0), k.pos);
    EXPECT_EQ(Log().Take(), (Lines{k.told, "hscroll 8 0"})) << k.key;
  }

  // Channel from 8 to 208: 2 pixels a step.
  platform::user::TrackbarGeometry g{};
  SendMessageA(track, TBM_SETPOS, FALSE, 50);
  ASSERT_TRUE(platform::user::GetTrackbarGeometry(track, &g));
  EXPECT_EQ(g.channel.left, 8);
  EXPECT_EQ(g.channel.right, 208);
  EXPECT_EQ((g.thumb.left + g.thumb.right) / 2, 108);
  RECT thumb{};
  SendMessageA(track, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  EXPECT_EQ(thumb.left, g.thumb.left);

  // The press lands on the thumb's centre at 108 and starts a drag. Moving to 148 is 40 pixels, or
  // 20 steps, so 50 becomes 70; x = 400 is past the channel's end and clamps to 100. The release
  // reports the final position with code 4 before code 8 ends the gesture.
  SendMessageA(track, WM_LBUTTONDOWN, MK_LBUTTON, At(108, 15));
  SendMessageA(track, WM_MOUSEMOVE, MK_LBUTTON, At(148, 15));
  SendMessageA(track, WM_MOUSEMOVE, MK_LBUTTON, At(400, 15));
  SendMessageA(track, WM_LBUTTONUP, 0, At(400, 15));
  EXPECT_EQ(Log().Take(), (Lines{"hscroll 5 70", "hscroll 5 100", "hscroll 4 100", "hscroll 8 0"}));
  EXPECT_EQ(GetCapture(), nullptr);

  // A press on the channel beside the thumb moves by one page, here from 100 down to 90, rather
  // than jumping to the pointer.
  SendMessageA(track, WM_LBUTTONDOWN, MK_LBUTTON, At(20, 15));  // left of the thumb
  SendMessageA(track, WM_LBUTTONUP, 0, At(20, 15));
  EXPECT_EQ(Log().Take(), (Lines{"hscroll 2 0", "hscroll 8 0"}));
  EXPECT_EQ(SendMessageA(track, TBM_GETPOS, 0, 0), 90);

  // A vertical trackbar reports through the vertical scroll message. No key-up is sent here, so no
  // closing code 8 follows.
  HWND vertical = MakeChild(parent, TRACKBAR_CLASSA, TBS_VERT, 52, 0, 0, 30, 116);
  SendMessageA(vertical, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(Log().Take(), (Lines{"vscroll 1 0"}));
}

TEST_F(ControlFixture, HeaderItemsHitTestsClicksAndTracking) {
  HWND header = MakeChild(parent, WC_HEADERA, 0, 60, 0, 0, 300, kHeaderHeight);
  for (int width : {100, 60, 80}) {
    HDITEMA item{};
    item.mask = HDI_WIDTH | HDI_TEXT;
    item.cxy = width;
    std::string title = "w" + std::to_string(width);
    item.pszText = title.data();
    // Index 99 is past the end, so each item is appended. The widths 100, 60 and 80 put the item
    // edges at 0, 100, 160 and 240.
    SendMessageA(header, HDM_INSERTITEMA, 99, reinterpret_cast<LPARAM>(&item));
  }
  EXPECT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 3);
  RECT r{};
  SendMessageA(header, HDM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.left, 160);
  EXPECT_EQ(r.right, 240);

  // The divider at x = 100 can be grabbed from both sides and belongs to the item on its left: 97
  // and 104 both hit item 0's divider, while 105 is already the title of item 1.
  struct Hit {
    POINT at;
    int item;
    UINT flags;
  } hits[] = {
      {{50, 5}, 0, HHT_ONHEADER},  {{97, 5}, 0, HHT_ONDIVIDER}, {{104, 5}, 0, HHT_ONDIVIDER},
      {{105, 5}, 1, HHT_ONHEADER}, {{250, 5}, -1, HHT_NOWHERE}, {{50, 25}, -1, HHT_BELOW},
      {{-3, 5}, -1, HHT_TOLEFT},
  };
  for (const Hit& h : hits) {
    HDHITTESTINFO info{};
    info.pt = h.at;
    EXPECT_EQ(SendMessageA(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)), h.item) << h.at.x;
    EXPECT_EQ(info.flags, h.flags) << h.at.x;
  }

  // A click counts only when press and release fall on the same item. Both 130 and 131 lie in item
  // 1 (100 to 160), but 40 lies in item 0, so two presses yield one notification.
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, At(130, 5));
  SendMessageA(header, WM_LBUTTONUP, 0, At(131, 6));
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, At(130, 5));
  SendMessageA(header, WM_LBUTTONUP, 0, At(40, 6));  // released over another title
  EXPECT_EQ(Log().Take(), (Lines{"notify -302 1"}));

  // Dragging item 0's divider by 20 pixels widens it from 100 to 120. The parent hears begin,
  // track, changing, changed and end, in that order.
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, At(100, 5));
  SendMessageA(header, WM_MOUSEMOVE, MK_LBUTTON, At(120, 5));
  SendMessageA(header, WM_LBUTTONUP, 0, At(120, 5));
  EXPECT_EQ(Log().Take(), (Lines{"notify -306 0", "notify -308 0", "notify -300 0", "notify -301 0", "notify -307 0"}));
  HDITEMA now{};
  now.mask = HDI_WIDTH;
  SendMessageA(header, HDM_GETITEMA, 0, reinterpret_cast<LPARAM>(&now));
  EXPECT_EQ(now.cxy, 120);

  Log().notifyAnswers[HDN_BEGINTRACKA] = 1;  // refused
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, At(120, 5));
  SendMessageA(header, WM_MOUSEMOVE, MK_LBUTTON, At(150, 5));
  SendMessageA(header, WM_LBUTTONUP, 0, At(150, 5));
  EXPECT_EQ(Log().Take(), (Lines{"notify -306 0"}));
  SendMessageA(header, HDM_GETITEMA, 0, reinterpret_cast<LPARAM>(&now));
  EXPECT_EQ(now.cxy, 120);
  EXPECT_EQ(SendMessageA(header, HDM_DELETEITEM, 5, 0), FALSE);
}

TEST_F(ControlFixture, TabsSelectAskAndTell) {
  HWND tab = MakeChild(parent, WC_TABCONTROLA, 0, 2001, 0, 0, 300, 100);
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), -1);
  for (const char* t : {"One", "Three"}) {
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(t);
    SendMessageA(tab, TCM_INSERTITEMA, 9, reinterpret_cast<LPARAM>(&item));
  }
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 0) << "the first tab is selected";
  RECT second{};
  SendMessageA(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
  // The tabs start at x = 2 and each is as wide as its padding plus its characters, so the second
  // begins after the three letters of "One" and is five letters wide.
  EXPECT_EQ(second.left, 2 + kTabPadding + 3 * kTabCharWidth);
  EXPECT_EQ(second.right - second.left, kTabPadding + 5 * kTabCharWidth);

  SendMessageA(tab, WM_LBUTTONDOWN, MK_LBUTTON, At(second.left + 2, 5));
  SendMessageA(tab, WM_LBUTTONUP, 0, At(second.left + 2, 5));
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Log().Take(), (Lines{"notify -552 -1", "notify -551 -1", "notify -2 -1"}));

  // A refusal stops the user's change after the question, so no -551 follows. TCM_SETCURSEL then
  // selects tab 0 without asking, despite the refusal still in force, and answers the previous
  // index, 1.
  Log().notifyAnswers[TCN_SELCHANGING] = 1;
  SendMessageA(tab, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(SendMessageA(tab, TCM_GETCURSEL, 0, 0), 1) << "the parent kept the tab";
  EXPECT_EQ(Log().Take(), (Lines{"notify -552 -1"}));
  EXPECT_EQ(SendMessageA(tab, TCM_SETCURSEL, 0, 0), 1);
  EXPECT_TRUE(Log().Take().empty());

  RECT area{0, 0, 300, 100};
  SendMessageA(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  EXPECT_EQ(area.top, kTabHeight + 2);
  // TRUE reverses the conversion from control area to page area, so the top returns to 0.
  SendMessageA(tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&area));
  EXPECT_EQ(area.top, 0);
  TCHITTESTINFO hit{};
  hit.pt = POINT{290, 5};
  EXPECT_EQ(SendMessageA(tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
  EXPECT_EQ(hit.flags, TCHT_NOWHERE);
}

}  // namespace
