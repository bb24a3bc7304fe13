#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/dialog_navigation.h"
#include "platform/user/input.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

std::vector<UINT> g_positions;

LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_WINDOWPOSCHANGING) g_positions.push_back(reinterpret_cast<WINDOWPOS*>(l)->flags);
  return DefWindowProcA(h, m, w, l);
}

class Utilities : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "UtilitiesTest";
    RegisterClassA(&wc);
    screen = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    g_positions.clear();
  }
  void TearDown() override {
    for (HWND w : made) DestroyWindow(w);
  }
  HWND Make(int x, int y, int cx, int cy, DWORD style = WS_POPUP, HWND parent = nullptr, const char* text = "") {
    HWND w = CreateWindowExA(0, "UtilitiesTest", text, style, x, y, cx, cy, parent, nullptr, nullptr, nullptr);
    if (!(style & WS_CHILD)) made.push_back(w);
    return w;
  }
  static RECT Rect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
  }
  SIZE screen{};
  std::vector<HWND> made;
};

TEST_F(Utilities, PositionChangesNeverActivateAndKeepTransparentBits) {
  HWND w = Make(0, 0, 50, 50);
  EXPECT_EQ(SetWindowPosExt(SWP_NOZORDER, w, nullptr, 10, 20, 30, 40), TRUE);
  SetPropA(w, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  SetWindowPosExt(SWP_NOZORDER, w, nullptr, 11, 20, 30, 40);
  ASSERT_EQ(g_positions.size(), 2u);
  EXPECT_EQ(g_positions[0], SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(g_positions[1], SWP_NOZORDER | SWP_NOACTIVATE | 0x0100u);
  EXPECT_EQ(Rect(w).left, 11);
  EXPECT_EQ(SetWindowPosExt(0, IdToHandle(0x7FFFFFF1), nullptr, 0, 0, 1, 1), 0);
}

TEST_F(Utilities, RememberedStatesGoWithTheNextShowAndAppBarsStay) {
  HWND w = Make(0, 0, 50, 50);
  SetPropA(w, "SHOWWINDOW::MINIMIZED", reinterpret_cast<HANDLE>(1));
  ShowWindowExt(SW_HIDE, w);
  EXPECT_EQ(GetPropA(w, "SHOWWINDOW::MINIMIZED"), nullptr);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(ShowWindowExt(SW_SHOW, w), FALSE);
  EXPECT_TRUE(IsWindowVisible(w));
  SetPropA(w, "VYRAPPBAR", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(HideWindowExt(w), 0);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(ShowWindowExt(SW_SHOW, nullptr), 0);
}

TEST_F(Utilities, CentringOnTheScreenAndOverTheOwner) {
  HWND box = Make(0, 0, 200, 100);
  CenterWindowOnWorkArea(box, 0x4);
  EXPECT_EQ(Rect(box).left, (screen.cx - 200) / 2);
  EXPECT_EQ(Rect(box).top, (screen.cy - 100) / 2);
  EXPECT_FALSE(IsWindowVisible(box));

  struct Case {
    RECT owner;
    POINT at;
  } cases[] = {
      {{100, 100, 500, 400}, {200, 200}},
      {{screen.cx - 150, 10, screen.cx + 50, 60}, {screen.cx - 200, 0}},  // kept on the screen
      {{-400, -300, -100, -100}, {0, 0}},
      // An owner a script put at the far end of the coordinates: still on the screen.
      {{INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX}, {screen.cx - 200, screen.cy - 100}},
      {{INT32_MIN + 1, INT32_MIN + 1, -1, -1}, {0, 0}},
  };
  for (const Case& c : cases) {
    HWND owner = Make(c.owner.left, c.owner.top, c.owner.right - c.owner.left, c.owner.bottom - c.owner.top);
    CenterWindowOnOwner(box, owner, 0);
    EXPECT_EQ(Rect(box).left, c.at.x) << c.owner.left;
    EXPECT_EQ(Rect(box).top, c.at.y) << c.owner.left;
  }
  EXPECT_TRUE(IsWindowVisible(box));
  // A child-modal box stays in its owner's coordinates.
  HWND owner = Make(300, 300, 400, 300);
  SetPropA(box, "MESSAGEBOX::CHILDMODAL", reinterpret_cast<HANDLE>(1));
  CenterWindowOnOwner(box, owner, 0);
  EXPECT_EQ(Rect(box).left, 100);
  EXPECT_EQ(Rect(box).top, 100);
}

TEST_F(Utilities, CascadeStepsAwayFromWindowsAtTheCentre) {
  HWND w = Make(0, 0, 200, 100);
  const int cx = screen.cx / 2 - 100, cy = screen.cy / 2 - 50;
  CascadeCenterWindow(w, 0x4, {w});  // the window itself is not at the centre yet
  EXPECT_EQ(Rect(w).left, cx);
  EXPECT_EQ(Rect(w).top, cy);
  HWND other = Make(cx + 10, cy - 15, 200, 100);
  HWND moved = Make(0, 0, 200, 100);
  CascadeCenterWindow(moved, 0x4, {other});
  EXPECT_EQ(Rect(moved).left, cx - 25);
  EXPECT_EQ(Rect(moved).top, cy - 25);
}

TEST_F(Utilities, RectangleHelpers) {
  const RECT r{10, 20, 30, 40};
  EXPECT_TRUE(PtInRectInclusive(r, 30, 40));
  EXPECT_TRUE(PtInRectInclusive(r, 10, 20));
  EXPECT_FALSE(PtInRectInclusive(r, 31, 40));

  struct Case {
    RECT insets;
    bool sizeMode;
    RECT out;
  } cases[] = {
      {{2, 3, 4, 5}, false, {12, 23, 26, 35}},
      {{-8, -6, 1, 1}, false, {22, 34, 29, 39}},
      {{2, 3, 50, 50}, false, {12, 23, 12, 23}},  // never a negative size
      {{2, 3, 7, 9}, true, {12, 23, 19, 32}},
  };
  for (const Case& c : cases) {
    RECT got = r;
    ApplyRectInsetsEx(&got, c.insets, c.sizeMode);
    EXPECT_EQ(got.left, c.out.left);
    EXPECT_EQ(got.top, c.out.top);
    EXPECT_EQ(got.right, c.out.right);
    EXPECT_EQ(got.bottom, c.out.bottom);
  }

  HWND w = Make(100, 200, 300, 300);
  RECT inside{150, 180, 250, 260};
  ASSERT_EQ(ScreenRectToWindowRect(&inside, w), 1);
  EXPECT_EQ(inside.left, 50);
  EXPECT_EQ(inside.top, 0);
  EXPECT_EQ(inside.right, 100);  // width
  EXPECT_EQ(inside.bottom, 60);  // height cut by the 20 clipped rows
  EXPECT_EQ(ScreenRectToWindowRect(&inside, nullptr), 0);

  HWND placed = Make(0, 0, 10, 10);
  PlaceOnCursorMonitor(placed, -5, screen.cy - 50, 300, 200, SWP_NOZORDER);
  EXPECT_EQ(Rect(placed).left, 0);
  EXPECT_EQ(Rect(placed).bottom, screen.cy);
  EXPECT_EQ(Rect(placed).right, 300);
}

TEST_F(Utilities, LookupsCaptureValueAndQuitMessages) {
  HWND top = Make(0, 0, 100, 100);
  HWND child = Make(0, 0, 10, 10, WS_CHILD, top, "Entrar");
  HWND grandchild = Make(0, 0, 5, 5, WS_CHILD, child, "OK");
  EXPECT_EQ(FindChildWindowByClassAndText(top, "utilitiestest", "ok"), grandchild);
  EXPECT_EQ(FindChildWindowByClassAndText(top, "", "ENTRAR"), child);
  EXPECT_EQ(FindChildWindowByClassAndText(top, "BUTTON", ""), nullptr);
  EXPECT_EQ(GetControlKindByClass(child), 0);

  EXPECT_EQ(GetCaptureMouseValue(top), 0);
  SetPropA(top, "HWNDCAPTUREMOUSE", reinterpret_cast<HANDLE>(1));  // a stored 0
  EXPECT_EQ(GetCaptureMouseValue(top), 0);
  SetPropA(top, "HWNDCAPTUREMOUSE", reinterpret_cast<HANDLE>(8));
  SetCapture(top);
  EXPECT_EQ(ReleaseMouseCapture(top), 7);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(GetPropA(top, "HWNDCAPTUREMOUSE"), nullptr);

  PostQuitMessage(3);
  MSG msg{};
  bool quit = false;
  EXPECT_EQ(PeekMessageExt(&msg, 0, 0, PM_REMOVE, &quit), FALSE);
  EXPECT_TRUE(quit);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Utilities, DestroyFromAnotherThreadIsPosted) {
  HWND w = Make(0, 0, 10, 10);
  int answer = -1;
  std::thread([&] { answer = DestroyWindowAnyThread(w, false); }).join();
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(IsWindow(w));
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, RegisterWindowMessageA("CMSG_DESTROYWND"));
  EXPECT_EQ(DestroyWindowAnyThread(w, false), TRUE);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(DestroyWindowAnyThread(nullptr, false), 0);
}

TEST_F(Utilities, DragStartsAtThreePixelsWithTheButtonHeld) {
  platform::user::ResetInput();
  struct Case {
    const char* what;
    bool held, swapped;
    int heldKey;
    POINT cursor;
    bool drag;
    bool cleared;
  } cases[] = {
      {"2 pixels", true, false, VK_LBUTTON, {102, 98}, false, false},
      {"3 pixels", true, false, VK_LBUTTON, {100, 103}, true, true},
      {"released", false, false, VK_LBUTTON, {150, 150}, false, true},
      {"swapped buttons, left held", true, true, VK_LBUTTON, {150, 150}, false, true},
      {"swapped buttons, right held", true, true, VK_RBUTTON, {97, 100}, true, true},
  };
  for (const Case& c : cases) {
    platform::user::ResetInput();
    platform::user::SetMouseButtonsSwapped(c.swapped);
    if (c.held) platform::user::SetKeyDown(c.heldKey, true);
    SetCursorPos(c.cursor.x, c.cursor.y);
    int x = 100, y = 100;
    EXPECT_EQ(IsDragThresholdExceeded(&y, &x), c.drag) << c.what;
    EXPECT_EQ(x == -1 && y == -1, c.cleared) << c.what;
  }
  platform::user::ResetInput();
  int x = -1, y = -1;
  platform::user::SetKeyDown(VK_LBUTTON, true);
  EXPECT_FALSE(IsDragThresholdExceeded(&y, &x));  // nothing pending
  platform::user::ResetInput();
}

// A window dragged by its client area on a thread behind its input: the drag starts while the
// move that began it is handled, with more moves queued behind it and the pointer already gone
// on to where the user clicks next. The window follows the pointer from where it was at that
// move, never back, and ends as far from its start as the pointer went.
std::vector<POINT> g_placed;
LRESULT DraggedByClientArea(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_MOUSEMOVE && g_placed.empty()) {
    RECT r{};
    GetWindowRect(h, &r);
    g_placed.push_back({r.left, r.top});
    MoveWindowByCaptionDrag(h);
    return 0;
  }
  if (m == WM_MOVE) g_placed.push_back({static_cast<int16_t>(LOWORD(l)), static_cast<int16_t>(HIWORD(l))});
  return DefWindowProcA(h, m, w, l);
}

TEST_F(Utilities, ADragStartedBehindTheInputFollowsThePointerFromTheMoveThatStartedIt) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DraggedByClientArea;
  wc.lpszClassName = "UtilitiesDragged";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "UtilitiesDragged", "", WS_POPUP, 50, 50, 100, 100, nullptr, nullptr, nullptr, nullptr);
  made.push_back(w);
  g_placed.clear();
  platform::user::ResetInput();
  platform::user::SetKeyDown(VK_LBUTTON, true);
  for (int step = 0; step <= 5; ++step) {
    SetCursorPos(60 + step * 10, 60 + step * 4);
    platform::user::PostPointerMessage(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(10 + step * 10, 10 + step * 4), nullptr);
  }
  platform::user::PostPointerMessage(w, WM_LBUTTONUP, 0, MAKELONG(60, 30), nullptr);
  SetCursorPos(600, 500);
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, w, WM_MOUSEMOVE, WM_MOUSEMOVE));
  DispatchMessageA(&msg);
  ASSERT_GE(g_placed.size(), 2u);
  for (size_t i = 1; i < g_placed.size(); ++i) {
    EXPECT_GE(g_placed[i].x, g_placed[i - 1].x) << "move " << i;
    EXPECT_GE(g_placed[i].y, g_placed[i - 1].y) << "move " << i;
  }
  EXPECT_EQ(Rect(w).left, 100);
  EXPECT_EQ(Rect(w).top, 70);
  platform::user::ResetInput();
  UnregisterClassA("UtilitiesDragged", nullptr);
}

// The windows under the pointer: the deepest one, the direct child of a window (shown and
// enabled only), and whether a point lies over another window than the given one.
TEST_F(Utilities, TheWindowsUnderThePointer) {
  platform::user::ResetInput();
  HWND top = Make(300, 300, 100, 100);
  HWND panel = Make(10, 10, 50, 50, WS_CHILD | WS_VISIBLE, top);
  HWND inner = Make(5, 5, 10, 10, WS_CHILD | WS_VISIBLE, panel);
  HWND off = Make(70, 70, 20, 20, WS_CHILD | WS_VISIBLE, top);
  HWND above = Make(380, 380, 100, 100);
  ShowWindow(top, SW_SHOW);
  struct Case {
    POINT cursor;
    HWND under, child;
  } cases[] = {
      {{317, 317}, inner, panel},  // the deepest window; the direct child of `top`
      {{312, 312}, panel, panel},
      {{305, 305}, top, top},      // over no child
      {{375, 375}, off, off},
      {{250, 250}, nullptr, nullptr},  // outside every window
  };
  for (const Case& c : cases) {
    SetCursorPos(c.cursor.x, c.cursor.y);
    EXPECT_EQ(WindowFromCursor(), c.under) << c.cursor.x;
    EXPECT_EQ(ChildWindowFromCursor(top), c.child) << c.cursor.x;
  }
  // A hidden or disabled child is passed over.
  SetCursorPos(375, 375);
  EnableWindow(off, FALSE);
  EXPECT_EQ(ChildWindowFromCursor(top), top);
  EnableWindow(off, TRUE);
  ShowWindow(off, SW_HIDE);
  EXPECT_EQ(ChildWindowFromCursor(top), top);
  // A window raised above `top` is what lies under the pointer there; `top`'s own tree does
  // not reach it.
  ShowWindow(above, SW_SHOW);
  SetWindowPos(above, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE(IsPointOverOtherWindow(317, 317, top));
  EXPECT_FALSE(IsPointOverOtherWindow(395, 395, top));
  EXPECT_TRUE(IsPointOverOtherWindow(420, 320, top));   // outside `top`
  SetCursorPos(390, 390);
  EXPECT_EQ(WindowFromCursor(), above);
  POINT p{};
  GetCursorPosOverride(&p, -1, 7);
  EXPECT_EQ(p.x, 390);
  EXPECT_EQ(p.y, 7);
  int x = 4, y = 5;
  ResetDragStart(&x, &y);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
  platform::user::ResetInput();
}

// A button of a window that never activates looks pressed while held over it and clicks on
// release, telling its parent; buttons of other windows are left to their own procedure.
TEST_F(Utilities, ButtonsOfANonActivatingWindow) {
  platform::user::ResetInput();
  platform::user::RegisterCommonControlClasses();
  HWND top = Make(500, 100, 100, 60);
  HWND button = CreateWindowExA(0, "BUTTON", "Go", WS_CHILD | WS_VISIBLE, 10, 10, 40, 20, top,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(42)), nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  ShowWindow(top, SW_SHOWNOACTIVATE);
  auto pressed = [&] { return (SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; };
  EXPECT_FALSE(NoActivateButtonMouse(button, 1));  // an ordinary window
  EXPECT_FALSE(pressed());
  SetPropA(top, "NOACTIVATE", reinterpret_cast<HANDLE>(1));

  EXPECT_TRUE(NoActivateButtonMouse(button, 1));
  EXPECT_TRUE(pressed());
  // Held and moved: pressed exactly while the pointer is over the button.
  platform::user::SetKeyDown(VK_LBUTTON, true);
  SetCursorPos(580, 150);
  EXPECT_TRUE(NoActivateButtonMouse(button, 0));
  EXPECT_FALSE(pressed());
  SetCursorPos(520, 120);
  EXPECT_TRUE(NoActivateButtonMouse(button, 0));
  EXPECT_TRUE(pressed());
  platform::user::SetKeyDown(VK_LBUTTON, false);
  EXPECT_FALSE(NoActivateButtonMouse(button, 0));  // nothing held: the caller goes on
  // Released: the button comes up and its parent hears the click.
  MSG msg{};
  while (PeekMessageA(&msg, top, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
  }
  EXPECT_TRUE(NoActivateButtonMouse(button, 3));
  EXPECT_FALSE(pressed());
  ASSERT_TRUE(PeekMessageA(&msg, top, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(button));
  EXPECT_TRUE(NoActivateButtonMouse(button, 7));  // any other phase: nothing to do
  platform::user::ResetInput();
}

// Containers are found from any window inside them, popup menus standing for their owner;
// user input switched off on a container reaches every window in it.
TEST_F(Utilities, ContainersMenusAndTheKindsOfWindows) {
  HWND top = Make(0, 0, 200, 200);
  HWND container = Make(0, 0, 100, 100, WS_CHILD, top);
  HWND inside = Make(0, 0, 10, 10, WS_CHILD, container);
  SetPropA(container, "VYRBASECONTAINER", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(FindBaseContainerWindow(inside), container);
  EXPECT_EQ(FindBaseContainerWindow(container), container);
  EXPECT_EQ(FindParentBaseContainerWindow(container), nullptr);
  EXPECT_EQ(FindParentBaseContainerWindow(inside), container);
  EXPECT_EQ(FindBaseContainerWindow(top), nullptr);

  // A menu window (and a control in it) stands for the window that opened the menu.
  HWND menu = Make(300, 0, 50, 50);
  HWND field = Make(0, 0, 10, 10, WS_CHILD, menu);
  static HWND s_menu = nullptr, s_owner = nullptr;
  s_menu = menu;
  s_owner = inside;
  SetMenuOwnerLookup([](HWND w) -> HWND { return w == s_menu ? s_owner : nullptr; });
  EXPECT_EQ(MapMenuWindow(menu), inside);
  EXPECT_EQ(MapMenuWindow(field), inside);
  EXPECT_EQ(MapMenuWindow(top), top);
  EXPECT_EQ(FindBaseContainerWindow(field), container);
  SetMenuOwnerLookup(nullptr);
  EXPECT_EQ(MapMenuWindow(menu), menu);

  EXPECT_TRUE(IsUserInputEnabled(inside));
  SetPropA(container, "VYRDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
  EXPECT_FALSE(IsUserInputEnabled(inside));
  EXPECT_FALSE(IsUserInputEnabled(container));
  EXPECT_TRUE(IsUserInputEnabled(top));
  RemovePropA(container, "VYRDISABLEUSERINPUT");

  // The dialog codes of container controls.
  platform::user::RegisterCommonControlClasses();
  HWND button = CreateWindowExA(0, "BUTTON", "", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
  HWND label = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
  EXPECT_EQ(DialogCodeForControl(button), 0x2004);
  SetPropA(button, "BUTTON::RADIOBUTTON", reinterpret_cast<HANDLE>(1));
  EXPECT_TRUE(IsRadioButton(button));
  EXPECT_EQ(DialogCodeForControl(button), 0x2044);
  EXPECT_EQ(DialogCodeForControl(label), 0x104);
  EXPECT_EQ(DialogCodeForControl(top), DLGC_WANTALLKEYS);
  EXPECT_EQ(GetWindowBorderWidth(top), 0);
  EXPECT_EQ(GetWindowBorderHeight(nullptr), 0);
  EXPECT_FALSE(IsDialogWindow(top));
}

// The container's dialog templates: the blank pop-up and the details box with its controls.
TEST_F(Utilities, DialogsFromTheContainersTemplates) {
  HWND owner = Make(0, 0, 300, 200);
  HWND blank = CreateBlankDialog(owner, nullptr);
  ASSERT_NE(blank, nullptr);
  EXPECT_TRUE(IsDialogWindow(blank));
  EXPECT_FALSE(IsWindowVisible(blank));
  EXPECT_EQ(GetWindow(blank, GW_OWNER), owner);
  EXPECT_EQ(GetWindow(blank, GW_CHILD), nullptr);  // no controls
  EXPECT_TRUE(GetWindowLongA(blank, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  RECT r{};
  GetWindowRect(blank, &r);
  EXPECT_EQ(r.right - r.left, 27 * 6 / 4);  // 27 x 26 dialog units of an 8-point font
  EXPECT_EQ(r.bottom - r.top, 26 * 13 / 8);
  DestroyWindow(blank);

  static LPARAM s_init = 0;
  HWND details = CreateDialogFromTemplate(
      nullptr, "MESSAGEBOXDETAILS", owner,
      [](HWND, UINT message, WPARAM, LPARAM lParam) -> INT_PTR {
        if (message == WM_INITDIALOG) s_init = lParam;
        return FALSE;
      },
      99);
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(s_init, 99);
  HWND more = GetDlgItem(details, 5100), icon = GetDlgItem(details, 5000);
  ASSERT_NE(more, nullptr);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(GetControlKindByClass(more), 0);
  EXPECT_EQ(DialogCodeForControl(more), 0x2004);
  EXPECT_EQ(DialogCodeForControl(icon), 0x104);
  EXPECT_TRUE(GetWindowLongA(more, GWL_STYLE) & WS_TABSTOP);
  DestroyWindow(details);
  EXPECT_EQ(CreateDialogFromTemplate(nullptr, "NOTATEMPLATE", owner, nullptr, 0), nullptr);
}

}  // namespace
}  // namespace vyr::ui
