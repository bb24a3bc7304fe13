/*
 * Drives push buttons, check boxes and owner-drawn buttons with sent messages and checks what
 * their parent hears. The parent's window procedure appends its WM_COMMAND and WM_DRAWITEM
 * messages to one global list, which the tests read back. Since SendMessage returns after the
 * message is handled, the list can be checked straight after each input. The list is cleared
 * during setup, and again within a test wherever earlier entries would confuse the count.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/user/controls.h"
#include "platform/user/input.h"

namespace {

// A message the parent received. itemState has a meaning for WM_DRAWITEM and is 0 for WM_COMMAND.
struct Seen {
  UINT msg;
  WPARAM wParam;
  UINT itemState;
};
// Global because the window procedure is a plain function with no access to the fixture.
std::vector<Seen> g_seen;

LRESULT ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND) g_seen.push_back({m, w, 0});
  if (m == WM_DRAWITEM) {
    // The structure belongs to the sender and is good for the duration of the message, so the
    // state is copied out, not the pointer.
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
    g_seen.push_back({m, w, item->itemState});
    return TRUE;
  }
  return DefWindowProcA(h, m, w, l);
}

class ButtonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::user::RegisterCommonControlClasses();
    WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "ButtonTestParent";
    RegisterClassA(&wc);
    parent = CreateWindowExA(0, "ButtonTestParent", "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    g_seen.clear();
  }
  void TearDown() override { DestroyWindow(parent); }
  // Creates an 80 by 30 button, so inside it x runs from 0 to 79 and y from 0 to 29. For a child
  // window the menu argument carries the control's id, which returns in the low word of
  // WM_COMMAND.
  HWND Make(DWORD style, int id) {
    return CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | style, 10, 10, 80, 30, parent,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
  }
  std::vector<WPARAM> Commands() {
    std::vector<WPARAM> out;
    for (const Seen& s : g_seen)
      if (s.msg == WM_COMMAND) out.push_back(s.wParam);
    return out;
  }
  HWND parent = nullptr;
};

TEST_F(ButtonFixture, ClickNeedsDownAndUpInsideTheButton) {
  HWND button = Make(BS_PUSHBUTTON, 5013);
  // The rows probe the edges: (79, 29) is the last point inside, x = 80 the first outside, and y =
  // -1 lies just above.
  struct Case {
    const char* what;
    std::vector<std::pair<UINT, LPARAM>> input;
    size_t clicks;
  } cases[] = {
      {"down and up inside", {{WM_LBUTTONDOWN, MAKELPARAM(5, 5)}, {WM_LBUTTONUP, MAKELPARAM(79, 29)}}, 1},
      {"released outside", {{WM_LBUTTONDOWN, MAKELPARAM(5, 5)}, {WM_LBUTTONUP, MAKELPARAM(80, 5)}}, 0},
      {"released above", {{WM_LBUTTONDOWN, MAKELPARAM(5, 5)}, {WM_LBUTTONUP, MAKELPARAM(5, -1)}}, 0},
      {"up without down", {{WM_LBUTTONUP, MAKELPARAM(5, 5)}}, 0},
  };
  for (const Case& c : cases) {
    g_seen.clear();
    // wParam lists the mouse buttons held down, so it is 0 for the release.
    for (auto [msg, at] : c.input) SendMessageA(button, msg, msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, at);
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), c.clicks) << c.what;
    if (c.clicks) EXPECT_EQ(commands[0], MAKEWPARAM(5013, BN_CLICKED));
    // The pressed look and the capture must be gone even when no click came of it. Otherwise the
    // button would stay stuck and the next row would start from the wrong state.
    EXPECT_EQ(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED, 0) << c.what;
    EXPECT_EQ(GetCapture(), nullptr) << c.what;
  }
}

TEST_F(ButtonFixture, SpaceClicksAndCheckBoxesToggle) {
  HWND button = Make(BS_PUSHBUTTON, 7);
  SendMessageA(button, WM_KEYDOWN, VK_SPACE, 0);
  // The key going down just presses the button. The command follows on release, as with the mouse.
  EXPECT_EQ(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
  SendMessageA(button, WM_KEYUP, VK_SPACE, 0);
  EXPECT_EQ(Commands().size(), 1u);

  HWND check = Make(BS_AUTOCHECKBOX, 8);
  EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessageA(check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageA(check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // The list was not cleared in between: one command from the space bar and two from the BM_CLICK
  // messages make 3.
  EXPECT_EQ(Commands().size(), 3u);
}

TEST_F(ButtonFixture, OwnerDrawnButtonsAskTheirParentWithTheirState) {
  HWND button = Make(BS_OWNERDRAW, 9);
  g_seen.clear();
  SendMessageA(button, BM_SETSTATE, TRUE, 0);
  SendMessageA(button, BM_SETCHECK, BST_CHECKED, 0);
  EnableWindow(button, FALSE);
  // Invalidating and then updating forces a paint now, after all three changes. Earlier changes
  // may have asked for drawing too, so just the last entry is checked.
  InvalidateRect(button, nullptr, FALSE);
  UpdateWindow(button);
  ASSERT_FALSE(g_seen.empty());
  const Seen& last = g_seen.back();
  EXPECT_EQ(last.msg, WM_DRAWITEM);
  EXPECT_EQ(last.wParam, 9u);
  // Compared for equality, so an extra bit such as focus would fail as well.
  EXPECT_EQ(last.itemState, ODS_SELECTED | ODS_CHECKED | ODS_DISABLED);
  // A plain button never asks.
  HWND plain = Make(BS_PUSHBUTTON, 10);
  g_seen.clear();
  InvalidateRect(plain, nullptr, FALSE);
  UpdateWindow(plain);
  EXPECT_TRUE(g_seen.empty());
}

}  // namespace
