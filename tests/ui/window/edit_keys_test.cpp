// Keys in container windows and their controls: the page sees them first and may swallow
// them, Enter presses the default button unless Shift is held or the field is no text field,
// Tab follows the page's order or the tab stops, Escape closes or minimises a window without a
// page, and a menu's edit box tells its menu whether it holds text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/edit_keys.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

// A global, because a window procedure is a plain function and cannot reach the fixture. SetUp
// clears it last, so commands from building the window do not count.
std::vector<WPARAM> g_commands;

// Notes each command and still passes it on. The close message ends here instead: the window is
// destroyed at once, which lets a test see closing through IsWindow. A button press has
// notification code 0 in the high word, so the recorded value is just the control id, 13 for the
// default button.
LRESULT TopProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND) g_commands.push_back(w);
  if (m == CloseWindowMessage()) {
    DestroyWindow(h);
    return 0;
  }
  return CommonWindowProc(h, m, w, l);
}

class EditKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::user::RegisterCommonControlClasses();
    platform::user::ResetInput();
    WNDCLASSA wc{};
    wc.lpfnWndProc = TopProc;
    wc.lpszClassName = "EditKeysTop";
    RegisterClassA(&wc);
    top = CreateWindowExA(0, "EditKeysTop", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    // The empty handle gives the window its record without a skin.
    CreateWindowAliveEvent(top, SkinHandle(), "keys", 0);
    first = Child("EDIT", 10, WS_TABSTOP);
    second = Child("EDIT", 11, WS_TABSTOP);
    skipped = Child("EDIT", 12, 0);
    third = Child("BUTTON", 13, WS_TABSTOP);
    // The control without a tab stop is subclassed too, because a test later moves the focus there
    // and sends it a Tab character.
    for (HWND c : {first, second, skipped, third}) SubclassKeyboardControl(c);
    // The property holds the control id of the button, not its window handle.
    SetPropA(top, "DEFAULTBUTTON", reinterpret_cast<HANDLE>(13));
    // Records an event as its name plus its first argument, such as "VYROnKeyDown:65". That
    // argument must be an int32_t, or std::get throws. The answer is read from the member on every
    // call, so a test can change it midway.
    SetWindowEventSink([this](HWND, const char* event, const std::vector<WindowEventArg>& args, DWORD) {
      std::string s = event;
      if (!args.empty()) s += ":" + std::to_string(std::get<int32_t>(args[0]));
      seen.push_back(s);
      return cancel;
    });
    g_commands.clear();
  }
  void TearDown() override {
    // The sink captures the fixture, so it goes first. Events raised while the window is destroyed
    // then no longer reach it.
    SetWindowEventSink(nullptr);
    platform::user::ResetInput();
    if (IsWindow(top)) DestroyWindow(top);
  }
  HWND Child(const char* cls, int id, DWORD style) {
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 50, 20, top,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
  }
  // Empties the queue without waiting, so whatever a key handler posted is delivered before the
  // test looks. There is no TranslateMessage here: key messages make no characters, and the tests
  // send WM_CHAR themselves.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  HWND top = nullptr, first = nullptr, second = nullptr, skipped = nullptr, third = nullptr;
  std::vector<std::string> seen;
  int cancel = 104;
};

TEST_F(EditKeys, EnterPressesTheDefaultButtonUnlessShiftIsHeld) {
  SendMessageA(first, WM_KEYDOWN, VK_RETURN, 0);
  Pump();
  EXPECT_EQ(g_commands, std::vector<WPARAM>{13});
  g_commands.clear();
  // A sent key message does not change the key state, so Shift has to be set separately, and
  // released again before the next step.
  platform::user::SetKeyDown(VK_SHIFT, true);
  SendMessageA(first, WM_KEYDOWN, VK_RETURN, 0);
  Pump();
  EXPECT_TRUE(g_commands.empty());
  platform::user::SetKeyDown(VK_SHIFT, false);
  // The Enter character never reaches a text field; the page swallows a key it cancels.
  EXPECT_EQ(SendMessageA(first, WM_CHAR, 0x0D, 0), 0);
  // With a page, its cancelling answer swallows the key.
  CreateWindowExA(0, "EditKeysTop", "", WS_CHILD, 0, 0, 10, 10, top,
                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBrowserHostControlId)), nullptr, nullptr);
  // Shift is up and the default button is still set, so the sink's answer is the one thing that
  // changes the outcome here.
  cancel = 8194;
  SendMessageA(first, WM_KEYDOWN, VK_RETURN, 0);
  Pump();
  EXPECT_TRUE(g_commands.empty());
}

TEST_F(EditKeys, TabFollowsThePagesOrderThenTheTabStops) {
  SetFocus(first);
  SendMessageA(first, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), second);
  SendMessageA(second, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), third) << "a control without a tab stop is passed over";
  SendMessageA(third, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), first) << "round again";
  // With Shift the order runs backwards, so the first control wraps round to the last one.
  platform::user::SetKeyDown(VK_SHIFT, true);
  SendMessageA(first, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), third);
  platform::user::SetKeyDown(VK_SHIFT, false);
  // The property holds a window handle and wins over the tab stops: by those, Tab would go from
  // the third control to the first, and this target has no tab stop at all.
  SetPropA(third, "NEXTTAB", skipped);
  SendMessageA(third, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), skipped);
  EXPECT_EQ(SendMessageA(skipped, WM_CHAR, 0x09, 0), 0);
}

TEST_F(EditKeys, EscapeClosesOrMinimisesAWindowWithoutAPage) {
  // The character goes to a child, yet it is the top window that closes. Pump delivers the close
  // message to TopProc.
  SendMessageA(first, WM_CHAR, 0x1B, 0);
  Pump();
  EXPECT_FALSE(IsWindow(top)) << "nobody else decides: the window closes";

  // The first window is gone, so its replacement goes into the same member and TearDown destroys
  // it.
  top = CreateWindowExA(0, "EditKeysTop", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  CreateWindowAliveEvent(top, SkinHandle(), "keys", WF_MINIMIZE);
  EXPECT_EQ(HandleEscapeKey(top), 0);
  EXPECT_TRUE(IsIconic(top));
}

TEST_F(EditKeys, KeysReachThePageWithTheirModifiersAndAMenuEditBoxReportsItsText) {
  platform::user::SetKeyDown(0xA2, true);  // left Ctrl
  // The state was set for the left Ctrl key alone, and the mask still reports Ctrl.
  EXPECT_EQ(GetModifierKeyMask(), 0x4u);
  platform::user::SetKeyDown(0xA2, false);
  HWND host = CreateWindowExA(0, "EditKeysTop", "", WS_CHILD, 0, 0, 10, 10, top,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBrowserHostControlId)), nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  SendMessageA(first, WM_KEYDOWN, 'A', 0);
  SendMessageA(first, WM_KEYUP, 'A', 0);
  // The list is compared whole, so an extra event or a swapped order fails as well. 65 is the key
  // code of 'A'.
  EXPECT_EQ(seen, (std::vector<std::string>{"VYROnKeyDown:65", "VYROnKeyUp:65"}));

  // This property marks the edit box as belonging to a menu; the one checked below reports that it
  // holds text.
  SetPropA(second, "MENUEDITBOX", reinterpret_cast<HANDLE>(1));
  SetFocus(second);
  SendMessageA(second, WM_CHAR, 'x', 0);
  EXPECT_NE(GetPropA(second, "MENUEDITBOXHASDATA"), nullptr);
  SetWindowTextA(second, "");
  SendMessageA(second, WM_CHAR, 'y', 0);  // the control takes it; then it holds text again
  EXPECT_NE(GetPropA(second, "MENUEDITBOXHASDATA"), nullptr);
}

}  // namespace
}  // namespace vyr::ui
