// The tracking tip: tools by window and id, text, title and colours kept (bounded), the tip
// sized to its content inside its maximum width, shown where it is tracked but never off the
// screen, hidden on request; calls for unknown tools change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/time.h"
#include "platform/user/controls.h"
#include "platform/user/tooltip_tools.h"
#include "platform/user/input.h"

namespace {

using platform::user::TooltipContent;

class TooltipFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::user::RegisterCommonControlClasses();
    platform::user::SetTooltipDrawing(nullptr, nullptr);  // the fixed-cell measure
    tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_NOANIMATE | TTS_ALWAYSTIP, 0, 0, 0, 0,
                          nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    tool = TOOLINFOA{sizeof(TOOLINFOA), TTF_TRACK | TTF_ABSOLUTE, nullptr, 7, {}, nullptr, text, 0};
    ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)));
  }
  void TearDown() override { DestroyWindow(tip); }
  RECT Place() {
    RECT r{};
    GetWindowRect(tip, &r);
    return r;
  }
  char text[16] = "hello";
  HWND tip = nullptr;
  TOOLINFOA tool{};
};

TEST_F(TooltipFixture, ATrackedTipShowsItsContentWhereAskedAndHides) {
  EXPECT_FALSE(IsWindowVisible(tip));
  EXPECT_FALSE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool))) << "one tool per window and id";
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  SendMessageA(tip, TTM_SETTITLEA, 2, reinterpret_cast<LPARAM>("Careful"));
  SendMessageA(tip, TTM_SETTIPBKCOLOR, 0x00112233, 0);
  SendMessageA(tip, TTM_SETTIPTEXTCOLOR, 0xFF445566, 0);
  EXPECT_EQ(SendMessageA(tip, TTM_GETTIPTEXTCOLOR, 0, 0), 0x445566);
  SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(40, 50));
  SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  EXPECT_TRUE(IsWindowVisible(tip));
  TooltipContent shown;
  ASSERT_TRUE(platform::user::GetTooltipContent(tip, &shown));
  EXPECT_EQ(shown.title, "Careful");
  EXPECT_EQ(shown.icon, 2);
  EXPECT_EQ(shown.text, "hello");
  EXPECT_EQ(shown.background, 0x112233u);
  RECT r = Place();
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 50);
  // Two lines of 7 x 16 cells, the widest "Careful", inside margins and a border.
  EXPECT_EQ(r.right - r.left, 7 * 7 + 10);
  EXPECT_EQ(r.bottom - r.top, 2 * 16 + 6);
  EXPECT_EQ(SendMessageA(tip, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&tool)), MAKELONG(59, 38));

  // New text resizes the shown tip; a place near the corner keeps it on the screen.
  char longer[] = "a somewhat longer text";
  TOOLINFOA update = tool;
  update.lpszText = longer;
  SendMessageA(tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&update));
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(W - 5, H - 5));
  r = Place();
  EXPECT_EQ(r.right - r.left, 22 * 7 + 10);
  EXPECT_EQ(r.right, W);
  EXPECT_EQ(r.bottom, H);

  SendMessageA(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
  EXPECT_FALSE(IsWindowVisible(tip));
  SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  SendMessageA(tip, TTM_POP, 0, 0);
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(TooltipFixture, MaximumWidthWrapsAndUnknownToolsChangeNothing) {
  EXPECT_EQ(SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, 70), -1);
  EXPECT_EQ(SendMessageA(tip, TTM_GETMAXTIPWIDTH, 0, 0), 70);
  char wide[] = "twenty characters!!!";
  TOOLINFOA update = tool;
  update.lpszText = wide;
  SendMessageA(tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&update));
  const LRESULT size = SendMessageA(tip, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&tool));
  EXPECT_EQ(LOWORD(size), 70 + 10);
  EXPECT_EQ(HIWORD(size), 2 * 16 + 6);  // 140 pixels of cells in two lines

  TOOLINFOA other = tool;
  other.uId = 8;
  EXPECT_EQ(SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&other)), 0);
  EXPECT_FALSE(IsWindowVisible(tip));
  EXPECT_EQ(SendMessageA(tip, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&other)), 0);
  SendMessageA(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&other));
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  SendMessageA(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 0);

  // Texts are kept to their bound.
  std::string huge(10000, 'x');
  TOOLINFOA big = tool;
  big.lpszText = huge.data();
  ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&big)));
  SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&big));
  TooltipContent shown;
  ASSERT_TRUE(platform::user::GetTooltipContent(tip, &shown));
  EXPECT_EQ(shown.text.size(), kTooltipTextLimit);

  RECT r{10, 10, 50, 30};
  SendMessageA(tip, TTM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.bottom, 33);
  SendMessageA(tip, TTM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 30);
}

}  // namespace

namespace {

// The owner of a watched tool: it answers the tip's question for its text.
std::string g_ownerText;
int g_asked = 0;
LRESULT ToolOwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NOTIFY) {
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
    if (info->hdr.code == TTN_GETDISPINFOA) {
      ++g_asked;
      info->lpszText = g_ownerText.data();
      return 0;
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

// A tool whose window the tip watches: the pointer resting on the window shows the tip below
// the pointer once the initial delay passed, with the text the owner gives then; a press, the
// pointer leaving the window and TTM_POP take it away, and an empty text shows nothing. The
// rest is waited for as the tip's thread would, by its messages, never by sleeping.
TEST(WatchedTool, TheTipShowsTheOwnersTextWhereThePointerRests) {
  platform::user::RegisterCommonControlClasses();
  platform::user::SetTooltipDrawing(nullptr, nullptr);
  WNDCLASSA wc{};
  wc.lpfnWndProc = ToolOwnerProc;
  wc.lpszClassName = "WatchedToolOwner";
  RegisterClassA(&wc);
  HWND owner = CreateWindowExA(0, "WatchedToolOwner", "owner", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
  HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOANIMATE | TTS_ALWAYSTIP, 0, 0, 0, 0, nullptr,
                             nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(tip, nullptr);
  TOOLINFOA tool{sizeof(TOOLINFOA), TTF_IDISHWND | TTF_SUBCLASS, owner, reinterpret_cast<UINT_PTR>(owner), {},
                 nullptr, LPSTR_TEXTCALLBACKA, 0};
  ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)));
  SendMessageA(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 30);
  MSG msg;
  auto rest = [&](int x, int y) {
    SetCursorPos(x, y);
    POINT client{x, y};
    ScreenToClient(owner, &client);
    PostMessageA(owner, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y));
  };
  // Pumps the thread's messages until `done` holds; false after a generous deadline.
  auto until = [&](const std::function<bool()>& done) {
    const DWORD start = GetTickCount();
    MSG msg;
    while (!done()) {
      if (GetTickCount() - start > 20000) return false;
      if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      else MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
    }
    return true;
  };
  g_ownerText = "Close";
  g_asked = 0;
  rest(150, 130);
  ASSERT_TRUE(until([&] { return IsWindowVisible(tip) != FALSE; })) << "the tip never showed";
  TooltipContent shown;
  ASSERT_TRUE(platform::user::GetTooltipContent(tip, &shown));
  EXPECT_EQ(shown.text, "Close");
  EXPECT_EQ(g_asked, 1);
  RECT r{};
  GetWindowRect(tip, &r);
  EXPECT_EQ(r.left, 150);
  EXPECT_GT(r.top, 130) << "below the pointer";
  // A press takes it away; resting again brings it back with the text of now.
  PostMessageA(owner, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 30));
  ASSERT_TRUE(until([&] { return IsWindowVisible(tip) == FALSE; }));
  g_ownerText = "Minimise";
  rest(160, 130);
  ASSERT_TRUE(until([&] { return IsWindowVisible(tip) != FALSE; }));
  ASSERT_TRUE(platform::user::GetTooltipContent(tip, &shown));
  EXPECT_EQ(shown.text, "Minimise");
  SendMessageA(tip, TTM_POP, 0, 0);
  EXPECT_FALSE(IsWindowVisible(tip));
  // The pointer moved onto the tip itself: it goes at once, while the pointer has not left the
  // tool's window as far as the tip's own check knows.
  rest(165, 130);
  ASSERT_TRUE(until([&] { return IsWindowVisible(tip) != FALSE; }));
  PostMessageA(tip, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
  ASSERT_TRUE(until([&] { return !PeekMessageA(&msg, tip, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_NOREMOVE); }));
  EXPECT_FALSE(IsWindowVisible(tip)) << "the tip stayed under the pointer";
  // The pointer elsewhere: the tip shown goes by itself.
  rest(170, 130);
  ASSERT_TRUE(until([&] { return IsWindowVisible(tip) != FALSE; }));
  SetCursorPos(600, 500);
  ASSERT_TRUE(until([&] { return IsWindowVisible(tip) == FALSE; })) << "the tip stayed off its tool";
  // Nothing to say: nothing shows, though the owner was asked.
  g_ownerText.clear();
  const int asked = g_asked;
  rest(150, 130);
  ASSERT_TRUE(until([&] { return g_asked > asked; }));
  EXPECT_FALSE(IsWindowVisible(tip));
  DestroyWindow(tip);
  // Input of a tool whose tip went reaches its window alone.
  rest(150, 130);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  DestroyWindow(owner);
}
