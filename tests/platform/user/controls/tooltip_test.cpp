// The tracking tip: tools by window and id, text, title and colours kept (bounded), the tip
// sized to its content inside its maximum width, shown where it is tracked but never off the
// screen, hidden on request; calls for unknown tools change nothing.
#include <gtest/gtest.h>

#include <string>

#include "platform/user/controls.h"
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
