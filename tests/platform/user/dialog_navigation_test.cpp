// The keyboard of a dialog window: Tab and Shift+Tab go round the visible, enabled tab stops
// in creation order (into a control that holds controls), a field reached by Tab is selected
// whole, Return presses the focused button or else the default one, Escape cancels, and a
// control that asks for every key keeps them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/dialog_navigation.h"
#include "platform/user/input.h"
#include "platform/user/user.h"

namespace {

// The control id of each WM_COMMAND the dialog gets, in order. Tests compare the whole list, so a
// missing or doubled command shows.
std::vector<int> g_commands;
// The dialog's answer to DM_GETDEFID: zero names no default, otherwise the low word is the id and
// the high word is DC_HASDEFID.
LRESULT g_defaultId = 0;

LRESULT DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) {
    g_commands.push_back(LOWORD(wParam));
    return 0;
  }
  if (message == DM_GETDEFID) return g_defaultId;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Claims every key through WM_GETDLGCODE, so dialog navigation must not take Tab or Return from
// it.
LRESULT GreedyProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Builds one dialog whose creation order is the tab order under test: first, inner, ok, cancel.
// Between them stand a panel without a tab stop, a hidden field and a disabled button, which Tab
// has to pass over.
class DialogKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The EDIT and BUTTON classes must exist before the controls below are made.
    platform::user::RegisterCommonControlClasses();
    platform::user::ResetInput();
    WNDCLASSA dialogClass{};
    dialogClass.lpfnWndProc = DialogProc;
    dialogClass.lpszClassName = "NavigationDialog";
    RegisterClassA(&dialogClass);
    WNDCLASSA greedyClass{};
    greedyClass.lpfnWndProc = GreedyProc;
    greedyClass.lpszClassName = "GreedyControl";
    RegisterClassA(&greedyClass);
    WNDCLASSA panelClass{};
    panelClass.lpfnWndProc = DefWindowProcA;
    panelClass.lpszClassName = "Panel";
    RegisterClassA(&panelClass);
    dialog = CreateWindowExA(0, "NavigationDialog", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    first = Make("EDIT", WS_TABSTOP, 10, dialog, "first");
    Make("Panel", 0, 11, dialog, "label");  // no tab stop
    // Made without the helper, which would add WS_VISIBLE. It has a tab stop, so being hidden is
    // the one reason to skip it.
    hidden = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_TABSTOP, 0, 0, 10, 10, dialog, nullptr, nullptr, nullptr);
    HWND disabled = Make("BUTTON", WS_TABSTOP, 12, dialog, "off");
    EnableWindow(disabled, FALSE);
    // The group is no tab stop itself; WS_EX_CONTROLPARENT is what lets Tab go into it. It is made
    // before OK, so its inner field comes before OK in the order.
    group = CreateWindowExA(WS_EX_CONTROLPARENT, "Panel", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 50, dialog, nullptr,
                            nullptr, nullptr);
    inner = Make("EDIT", WS_TABSTOP, 13, group, "inner text");
    ok = Make("BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, dialog, "OK");
    cancel = Make("BUTTON", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, dialog, "Cancel");
    // Cleared after the controls are made, so a command sent during creation is not counted.
    g_commands.clear();
    g_defaultId = 0;
  }
  void TearDown() override {
    DestroyWindow(dialog);
    platform::user::ResetInput();
  }
  // For a child window the menu parameter carries the control id, which is widened to pointer size
  // before the cast.
  HWND Make(const char* cls, DWORD style, int id, HWND parent, const char* text) {
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 80, 20, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  // A key pressed in the focused control, as the message loop reads it.
  BOOL Press(int key) {
    // The message is handed straight to IsDialogMessageA without passing through a queue. TRUE
    // means navigation used the key up; FALSE leaves it to the control.
    MSG msg{GetFocus(), WM_KEYDOWN, static_cast<WPARAM>(key), 0, 0, {}};
    return IsDialogMessageA(dialog, &msg);
  }
  HWND dialog = nullptr, first = nullptr, hidden = nullptr, group = nullptr, inner = nullptr, ok = nullptr,
       cancel = nullptr;
};

TEST_F(DialogKeys, TabGoesRoundTheTabStopsBothWays) {
  SetFocus(first);
  // Five presses from the first field: the fourth wraps from Cancel to the start, the fifth shows
  // that the round goes on.
  const HWND forward[] = {inner, ok, cancel, first, inner};
  for (HWND expected : forward) {
    ASSERT_TRUE(Press(VK_TAB));
    EXPECT_EQ(GetFocus(), expected);
  }
  // The field reached by Tab is selected whole.
  DWORD start = 1, end = 0;
  // "inner text" has 10 characters, so a full selection runs from 0 to 10. The start values 1 and
  // 0 would fail if the message wrote nothing.
  SendMessageA(inner, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 10u);
  platform::user::SetKeyDown(VK_SHIFT, true);
  // The focus is still on the inner field, so going back leaves the group, then wraps from the
  // first field to Cancel.
  const HWND backward[] = {first, cancel, ok};
  for (HWND expected : backward) {
    ASSERT_TRUE(Press(VK_TAB));
    EXPECT_EQ(GetFocus(), expected);
  }
  platform::user::SetKeyDown(VK_SHIFT, false);
  // Without a starting control the search gives the first tab stop going forward and the last one
  // going back.
  EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, FALSE), first);
  EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, TRUE), cancel);
  EXPECT_TRUE(g_commands.empty());
}

TEST_F(DialogKeys, ReturnPressesTheFocusedOrDefaultButtonAndEscapeCancels) {
  // No control has the id 7, so that command can come only from the dialog's answer. In the third
  // row the focused Cancel button wins over the same answer.
  struct Case {
    const char* what;
    HWND* focus;
    int key;
    LRESULT defaultId;
    int command;
  } cases[] = {
      {"Return in a field: OK", &first, VK_RETURN, 0, IDOK},
      {"Return in a field: the default the dialog names", &first, VK_RETURN, MAKELONG(7, DC_HASDEFID), 7},
      {"Return on a button: that button", &cancel, VK_RETURN, MAKELONG(7, DC_HASDEFID), IDCANCEL},
      {"Escape anywhere: cancel", &inner, VK_ESCAPE, 0, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before the focus moves, so the move itself must not send a command either.
    g_commands.clear();
    g_defaultId = c.defaultId;
    SetFocus(*c.focus);
    EXPECT_TRUE(Press(c.key));
    EXPECT_EQ(g_commands, std::vector<int>{c.command});
  }
}

TEST_F(DialogKeys, OtherKeysWindowsAndGreedyControlsAreLeftAlone) {
  SetFocus(first);
  EXPECT_FALSE(Press('A'));
  MSG character{first, WM_CHAR, 'a', 0, 0, {}};
  EXPECT_FALSE(IsDialogMessageA(dialog, &character));
  HWND elsewhere = CreateWindowExA(0, "EDIT", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Tab would be taken inside the dialog; here it is left alone because its window is not part of
  // the dialog.
  MSG outside{elsewhere, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_FALSE(IsDialogMessageA(dialog, &outside));
  DestroyWindow(elsewhere);
  HWND greedy = CreateWindowExA(0, "GreedyControl", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, dialog,
                                nullptr, nullptr, nullptr);
  SetFocus(greedy);
  EXPECT_FALSE(Press(VK_TAB));
  EXPECT_FALSE(Press(VK_RETURN));
  // The focus has not moved, so the refused Tab had no side effect.
  EXPECT_EQ(GetFocus(), greedy);
  // A dialog with one tab stop has nowhere to go: the Tab goes on to the control.
  HWND lone = CreateWindowExA(0, "NavigationDialog", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                              nullptr);
  HWND field = Make("EDIT", WS_TABSTOP, 1, lone, "");
  SetFocus(field);
  MSG tab{field, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_FALSE(IsDialogMessageA(lone, &tab));
  DestroyWindow(lone);
  // This covers the refused Return too: it must not press the default button behind the greedy
  // control's back.
  EXPECT_TRUE(g_commands.empty());
}

}  // namespace
