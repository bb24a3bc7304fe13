// Cursors, the window under a point, size limits, icons and flashing on the headless desktop:
// the default answers of DefWindowProc and the hit test plus WM_SETCURSOR the desktop sends.
#include <gtest/gtest.h>

#include <vector>

#include "platform/error.h"
#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "platform/user/user.h"
#include "platform/user/window_frame.h"

namespace {

// One message as Proc received it. The state below is global because a window procedure is a plain
// function and cannot reach the fixture.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Seen> g_seen;
MINMAXINFO g_limits{};
bool g_answerLimits = false;
bool g_parentChooses = false;
HCURSOR g_parentCursor = nullptr;

// Records the two pointer messages, then lets a test replace the default answers. The size limits
// are given only while g_answerLimits is set. The cursor choice applies only to windows without
// WS_CHILD, so a child still goes through DefWindowProcA, which asks the parent; the parent's TRUE
// then settles the matter.
LRESULT Proc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCHITTEST || m == WM_SETCURSOR) g_seen.push_back({hwnd, m, w, l});
  if (m == WM_GETMINMAXINFO && g_answerLimits) {
    auto* info = reinterpret_cast<MINMAXINFO*>(l);
    info->ptMinTrackSize = g_limits.ptMinTrackSize;
    info->ptMaxTrackSize = g_limits.ptMaxTrackSize;
    info->ptMaxSize = g_limits.ptMaxSize;
    info->ptMaxPosition = g_limits.ptMaxPosition;
    return 0;
  }
  if (m == WM_SETCURSOR && g_parentChooses && !(GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
    SetCursor(g_parentCursor);
    return TRUE;
  }
  return DefWindowProcA(hwnd, m, w, l);
}

class CursorFrame : public ::testing::Test {
 protected:
  // Registers the same procedure twice: the first class has no cursor, the second has the I-beam.
  void SetUp() override {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "CursorFrameTest";
    RegisterClassExA(&wc);
    wc.lpszClassName = "CursorFrameBeam";
    wc.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
    RegisterClassExA(&wc);
    g_seen.clear();
    g_answerLimits = false;
    g_parentChooses = false;
    SetCursor(nullptr);
    // Setting the cursor to null is itself recorded, so the history is drained last and each test
    // starts with an empty one.
    platform::user::TakeCursorHistory();
  }
  // The windows go first, because a class cannot be unregistered while windows of it exist.
  void TearDown() override {
    for (HWND w : made_) DestroyWindow(w);
    UnregisterClassA("CursorFrameTest", nullptr);
    UnregisterClassA("CursorFrameBeam", nullptr);
    SetCursor(nullptr);
  }
  // Remembers each window so that TearDown can destroy it; tests need no cleanup of their own,
  // even when an assertion ends them early.
  HWND Make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr, const char* cls = "CursorFrameTest",
            DWORD exStyle = 0) {
    HWND hwnd = CreateWindowExA(exStyle, cls, "t", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    made_.push_back(hwnd);
    return hwnd;
  }
  std::vector<HWND> made_;
};

TEST_F(CursorFrame, DefaultCursorFollowsTheHitTestCode) {
  HWND w = Make(WS_POPUP, 0, 0, 50, 50);
  struct Case {
    int hit;
    LPCSTR cursor;
  };
  const Case cases[] = {
      {HTLEFT, IDC_SIZEWE},         {HTRIGHT, IDC_SIZEWE},       {HTTOP, IDC_SIZENS},
      {HTBOTTOM, IDC_SIZENS},       {HTTOPLEFT, IDC_SIZENWSE},   {HTBOTTOMRIGHT, IDC_SIZENWSE},
      {HTTOPRIGHT, IDC_SIZENESW},   {HTBOTTOMLEFT, IDC_SIZENESW}, {HTCAPTION, IDC_ARROW},
      {HTNOWHERE, IDC_ARROW},       {HTERROR, IDC_ARROW},        {HTBORDER, IDC_ARROW},
  };
  for (const Case& c : cases) {
    // Cleared for every row, so that the cursor left by the row before cannot satisfy the check.
    SetCursor(nullptr);
    // HTERROR is negative. Narrowing the code to 16 bits first keeps its sign bits out of the high
    // word, which carries the mouse message.
    EXPECT_TRUE(SendMessageA(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w),
                             MAKELONG(static_cast<WORD>(static_cast<SHORT>(c.hit)), WM_MOUSEMOVE)));
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, c.cursor)) << "hit test " << c.hit;
  }
  // The client area shows the class cursor, or keeps what it had when the class has none.
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  // FALSE means that nobody chose a cursor: this class has none, so the wait cursor set just
  // before stays.
  EXPECT_FALSE(SendMessageA(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), MAKELONG(HTCLIENT, WM_MOUSEMOVE)));
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
  HWND beam = Make(WS_POPUP, 0, 0, 50, 50, nullptr, "CursorFrameBeam");
  EXPECT_TRUE(SendMessageA(beam, WM_SETCURSOR, reinterpret_cast<WPARAM>(beam), MAKELONG(HTCLIENT, WM_MOUSEMOVE)));
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_IBEAM));
  // The class of the window under the pointer counts, not the class of the one asked.
  SetCursor(nullptr);
  EXPECT_TRUE(SendMessageA(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(beam), MAKELONG(HTCLIENT, WM_MOUSEMOVE)));
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_IBEAM));
}

TEST_F(CursorFrame, SystemCursorsAreFixedHandlesAndOthersAreRefused) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
  EXPECT_NE(LoadCursorA(nullptr, IDC_HAND), arrow);
  EXPECT_EQ(platform::user::SystemCursorId(LoadCursorA(nullptr, IDC_HAND)), 32649);
  EXPECT_EQ(platform::user::SystemCursorId(nullptr), 0);
  SetLastError(0);
  // An id with no system cursor behind it fails and sets error 1814. A non-null module and a
  // cursor named by a string are refused as well, even when the id itself is known.
  EXPECT_EQ(LoadCursorA(nullptr, MakeIntResourceA(32517)), nullptr);
  EXPECT_EQ(GetLastError(), 1814u);
  EXPECT_EQ(LoadCursorA(reinterpret_cast<HINSTANCE>(1), IDC_ARROW), nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, "cursor.cur"), nullptr);
  // What the display shows for them (glyphs of the X cursor font).
  EXPECT_EQ(platform::user::CursorFontGlyph(arrow), 68);
  EXPECT_EQ(platform::user::CursorFontGlyph(LoadCursorA(nullptr, IDC_HAND)), 60);
  EXPECT_EQ(platform::user::CursorFontGlyph(LoadCursorA(nullptr, IDC_WAIT)), 150);
  EXPECT_EQ(platform::user::CursorFontGlyph(LoadCursorA(nullptr, IDC_SIZEWE)), 108);
  // A handle that is no system cursor falls back to 68, the glyph of the arrow.
  EXPECT_EQ(platform::user::CursorFontGlyph(reinterpret_cast<HCURSOR>(0x50000101)), 68);
  // SetCursor answers the previous cursor and every change is on record.
  EXPECT_EQ(SetCursor(arrow), nullptr);
  EXPECT_EQ(SetCursor(nullptr), arrow);
  // Null is recorded like any other cursor. Loading cursors leaves no trace, so only the two
  // SetCursor calls appear.
  EXPECT_EQ(platform::user::TakeCursorHistory(), (std::vector<HCURSOR>{arrow, nullptr}));
}

// The child covers 6010 to 6040 on both axes, so the pointer at 6015, 6015 is inside it.
// DeliverSetCursor first asks for the hit test in screen coordinates, then sends that code with
// the mouse message in WM_SETCURSOR, and returns the code.
TEST_F(CursorFrame, PointerArrivalSendsHitTestThenSetCursorAndAChildAsksItsParent) {
  HWND top = Make(WS_POPUP | WS_VISIBLE, 6000, 6000, 100, 100);
  HWND child = Make(WS_CHILD | WS_VISIBLE, 10, 10, 30, 30, top, "CursorFrameBeam");
  SetCursorPos(6015, 6015);
  // Creating the windows and moving the pointer may already have produced recorded messages, and
  // the count of three below must cover the delivery alone.
  g_seen.clear();
  EXPECT_EQ(platform::user::DeliverSetCursor(child, WM_LBUTTONDOWN), HTCLIENT);
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].message, WM_NCHITTEST);
  EXPECT_EQ(g_seen[0].hwnd, child);
  EXPECT_EQ(g_seen[0].lParam, MAKELONG(6015, 6015));
  EXPECT_EQ(g_seen[1].message, WM_SETCURSOR);
  EXPECT_EQ(g_seen[1].hwnd, child);
  EXPECT_EQ(g_seen[1].wParam, reinterpret_cast<WPARAM>(child));
  EXPECT_EQ(g_seen[1].lParam, MAKELONG(HTCLIENT, WM_LBUTTONDOWN));
  // The default answer asks the parent first, with the same words.
  EXPECT_EQ(g_seen[2].hwnd, top);
  EXPECT_EQ(g_seen[2].lParam, MAKELONG(HTCLIENT, WM_LBUTTONDOWN));
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_IBEAM));

  // A parent that chooses wins over the child's class cursor.
  g_parentChooses = true;
  g_parentCursor = LoadCursorA(nullptr, IDC_HAND);
  platform::user::DeliverSetCursor(child, WM_MOUSEMOVE);
  EXPECT_EQ(GetCursor(), g_parentCursor);

  // Outside the window the hit test says so; with the capture taken nothing is asked.
  SetCursorPos(10, 10);
  EXPECT_EQ(SendMessageA(child, WM_NCHITTEST, 0, MAKELONG(10, 10)), HTNOWHERE);
  // While a window holds the capture, delivery sends neither message and reports HTNOWHERE.
  SetCapture(top);
  g_seen.clear();
  EXPECT_EQ(platform::user::DeliverSetCursor(child, WM_MOUSEMOVE), HTNOWHERE);
  EXPECT_TRUE(g_seen.empty());
  ReleaseCapture();
}

// On screen, low spans 7000 to 7100 and high spans 7050 to 7150 across. The child starts at 7010,
// the grandchild at 7015, and the disabled child at 7010, 7060. The point 7065, 7015 lies over the
// hidden child too, but high covers it there.
TEST_F(CursorFrame, WindowFromPointFindsTheDeepestShownWindow) {
  HWND low = Make(WS_POPUP | WS_VISIBLE, 7000, 7000, 100, 100);
  HWND high = Make(WS_POPUP | WS_VISIBLE, 7050, 7000, 100, 100, nullptr, "CursorFrameTest", WS_EX_TOPMOST);
  HWND child = Make(WS_CHILD | WS_VISIBLE, 10, 10, 40, 40, low);
  HWND grandchild = Make(WS_CHILD | WS_VISIBLE, 5, 5, 10, 10, child);
  HWND hidden = Make(WS_CHILD, 60, 10, 20, 20, low);
  HWND disabled = Make(WS_CHILD | WS_VISIBLE | WS_DISABLED, 10, 60, 20, 20, low);
  struct Case {
    POINT p;
    HWND want;
  };
  const Case cases[] = {
      {{7001, 7001}, low},        {{7060, 7001}, high},  // the topmost one covers the overlap
      {{7011, 7011}, child},      {{7016, 7016}, grandchild},
      {{7065, 7015}, high},       {{7020, 7065}, low},   // a disabled child leaves its parent
      {{7200, 7200}, nullptr},
  };
  EnableWindow(disabled, FALSE);
  for (const Case& c : cases) EXPECT_EQ(WindowFromPoint(c.p), c.want) << c.p.x << "," << c.p.y;
  (void)hidden;
  ShowWindow(high, SW_HIDE);
  EXPECT_EQ(WindowFromPoint(POINT{7060, 7001}), low);
  // A shaped window is there only where its shape is.
  platform::user::SetWindowShape(low, {RECT{0, 0, 5, 5}});
  EXPECT_EQ(WindowFromPoint(POINT{7001, 7001}), low);
  EXPECT_EQ(WindowFromPoint(POINT{7090, 7090}), nullptr);
}

// The window procedure supplies the limits through WM_GETMINMAXINFO, and SetWindowPos applies them
// to overlapped windows and to popups with the extra style bit.
TEST_F(CursorFrame, SizeLimitsHoldForSizableWindowsAndForMaximising) {
  g_answerLimits = true;
  g_limits.ptMinTrackSize = POINT{100, 80};
  g_limits.ptMaxTrackSize = POINT{400, 300};
  g_limits.ptMaxSize = POINT{350, 250};
  g_limits.ptMaxPosition = POINT{20, 30};
  HWND overlapped = Make(WS_OVERLAPPED, 0, 0, 200, 200);
  HWND sizable = Make(WS_POPUP | 0x00040000, 0, 0, 200, 200);
  HWND popup = Make(WS_POPUP, 0, 0, 200, 200);
  struct Case {
    int cx, cy, wantCx, wantCy;
  };
  // Width and height are limited separately: 20 by 900 becomes 100 by 300, the minimum on one axis
  // and the maximum on the other, while 250 by 120 passes unchanged.
  const Case cases[] = {{50, 50, 100, 80}, {1000, 1000, 400, 300}, {250, 120, 250, 120}, {20, 900, 100, 300}};
  for (HWND w : {overlapped, sizable}) {
    for (const Case& c : cases) {
      SetWindowPos(w, nullptr, 0, 0, c.cx, c.cy, SWP_NOMOVE | SWP_NOZORDER);
      RECT r{};
      GetWindowRect(w, &r);
      EXPECT_EQ(r.right - r.left, c.wantCx);
      EXPECT_EQ(r.bottom - r.top, c.wantCy);
    }
  }
  // A plain popup has no limits, and a change that asks for no filtering is not filtered.
  RECT r{};
  SetWindowPos(popup, nullptr, 0, 0, 1000, 10, SWP_NOMOVE | SWP_NOZORDER);
  GetWindowRect(popup, &r);
  EXPECT_EQ(r.right - r.left, 1000);
  // SWP_NOSENDCHANGING skips the step that applies the limits, so even an overlapped window
  // reaches 1000 wide, past its maximum of 400.
  SetWindowPos(overlapped, nullptr, 0, 0, 1000, 10, SWP_NOMOVE | SWP_NOZORDER | SWP_NOSENDCHANGING);
  GetWindowRect(overlapped, &r);
  EXPECT_EQ(r.right - r.left, 1000);

  // Maximising goes to the maximised place and size, for any window.
  ShowWindow(popup, SW_SHOWMAXIMIZED);
  GetWindowRect(popup, &r);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(r.right - r.left, 350);
  EXPECT_EQ(r.bottom - r.top, 250);

  MINMAXINFO info{};
  // With the procedure no longer answering, the defaults show through: the maximised width is the
  // screen's and a plain popup has no minimum.
  g_answerLimits = false;
  ASSERT_TRUE(platform::user::QueryMinMaxInfo(popup, &info));
  EXPECT_EQ(info.ptMaxSize.x, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(info.ptMinTrackSize.x, 0);
  EXPECT_FALSE(platform::user::QueryMinMaxInfo(nullptr, &info));
}

TEST_F(CursorFrame, IconsAreKeptPerWindowAndSize) {
  HWND w = Make(WS_POPUP, 0, 0, 10, 10);
  // Arbitrary values serve as handles, since the messages only store them and give them back.
  // WM_SETICON answers the icon it replaced. Query 2 gives the small icon if there is one and
  // otherwise the big one, so it changes from big to small during the test.
  const LPARAM big = 0x50000201, small = 0x50000301;
  EXPECT_EQ(SendMessageA(w, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_EQ(SendMessageA(w, WM_SETICON, ICON_BIG, big), 0);
  EXPECT_EQ(SendMessageA(w, WM_GETICON, 2, 0), big);  // the small one stands in for itself
  EXPECT_EQ(SendMessageA(w, WM_SETICON, ICON_SMALL, small), 0);
  EXPECT_EQ(SendMessageA(w, WM_SETICON, ICON_BIG, 0), big);
  EXPECT_EQ(SendMessageA(w, WM_GETICON, ICON_SMALL, 0), small);
  EXPECT_EQ(SendMessageA(w, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_EQ(SendMessageA(w, WM_GETICON, 2, 0), small);
  HWND other = Make(WS_POPUP, 0, 0, 10, 10);
  EXPECT_EQ(SendMessageA(other, WM_GETICON, ICON_SMALL, 0), 0);
}

// FlashWindow answers whether the caption looked active before the call. Since w is inactive, it
// starts out looking inactive; TRUE flips the look each time, and FALSE restores the real one.
TEST_F(CursorFrame, FlashingInvertsAndRestoresTheCaption) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
  HWND other = Make(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
  SetActiveWindow(other);
  platform::user::FlashState state;
  ASSERT_TRUE(platform::user::GetFlashState(w, &state));
  EXPECT_EQ(state.calls, 0);
  EXPECT_FALSE(FlashWindow(w, TRUE));  // it looked inactive
  ASSERT_TRUE(platform::user::GetFlashState(w, &state));
  EXPECT_TRUE(state.inverted);
  EXPECT_TRUE(FlashWindow(w, TRUE));  // inverted: it looked active
  ASSERT_TRUE(platform::user::GetFlashState(w, &state));
  EXPECT_FALSE(state.inverted);
  // The third call inverts the caption again, so the FALSE call has something to restore and
  // answers that the window looked active. Restoring counts as well, which makes four calls.
  FlashWindow(w, TRUE);
  EXPECT_TRUE(FlashWindow(w, FALSE));
  ASSERT_TRUE(platform::user::GetFlashState(w, &state));
  EXPECT_FALSE(state.inverted);
  EXPECT_EQ(state.calls, 4);
  EXPECT_FALSE(FlashWindow(nullptr, TRUE));
  EXPECT_FALSE(platform::user::GetFlashState(nullptr, &state));
}

}  // namespace
