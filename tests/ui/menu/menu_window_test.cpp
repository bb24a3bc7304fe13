/*
 * Tests popup menus from placement and measuring to a tracked, painted window. The first tests
 * call the arithmetic directly. The others set a hook that the tracking loop calls once a menu is
 * shown; the hook posts or sends input and reads pixels, and the loop then returns the chosen
 * command or -1. Because the loop blocks, the hook has to be in place before it starts and has to
 * leave something behind that closes the menu. Hover and click-guard tests replace the clock, so
 * time moves just when the test advances it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <functional>
#include <vector>

#include "platform/time.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "ui/menu/menu_layout.h"
#include "ui/menu/menu_window.h"
#include "package/drova.h"
#include "ui/skin/drova_skins.h"
#include "ui/skin/paint.h"

namespace vyr::ui {
namespace {

// Boxes and menus here are answered by the program itself; a display must not take them over.
const bool kHeadless = [] { return setenv("VYRCC_HEADLESS", "1", 1) == 0; }();

// A 1024 x 768 screen and a frame one pixel wide on each side, so a menu of width 100 and natural
// height 50 becomes a window of 102 x 52.
MenuPlacementInput Input(POINT at, int width, int natural) {
  MenuPlacementInput in;
  in.bounds = {0, 0, 1024, 768};
  in.position = at;
  in.width = width;
  in.naturalHeight = natural;
  in.frame = {1, 1, 1, 1};
  return in;
}

// At y = 740 the window would end at 792, below 768, so it ends at the point instead and starts at
// 740 - 52 = 688. At x = 1000 it would end at 1102, so it is set against the right edge, from 922
// to 1024. A submenu overlaps its opener by one pixel, 299 instead of 300; opening upward, its
// bottom is 740 + 24 + 2 = 766.
TEST(MenuPlacement, OpensDownRightWhereItFitsAndFlipsWhereNot) {
  struct Case {
    const char* what;
    POINT at;
    bool submenu;
    uint32_t mode;
    bool opensLeft;
    RECT rect;
    uint32_t alignment;
  } cases[] = {
      {"fits", {100, 100}, false, 0, false, {100, 100, 202, 152}, MENU_ALIGN_DOWN | MENU_ALIGN_RIGHT},
      {"bottom of the screen", {100, 740}, false, 0, false, {100, 688, 202, 740}, MENU_ALIGN_UP | MENU_ALIGN_RIGHT},
      {"forced upward", {100, 100}, false, 0x2, false, {100, 48, 202, 100}, MENU_ALIGN_UP | MENU_ALIGN_RIGHT},
      {"right edge", {1000, 100}, false, 0, false, {922, 100, 1024, 152}, MENU_ALIGN_DOWN | MENU_ALIGN_LEFT},
      {"already left", {100, 100}, false, 0, true, {922, 100, 1024, 152}, MENU_ALIGN_DOWN | MENU_ALIGN_LEFT},
      {"submenu right", {300, 100}, true, 0, false, {299, 100, 401, 152}, MENU_ALIGN_DOWN | MENU_ALIGN_RIGHT},
      {"submenu left", {1000, 100}, true, 0, false, {923, 100, 1025, 152}, MENU_ALIGN_DOWN | MENU_ALIGN_LEFT},
      // A submenu at the bottom: its natural bottom meets the opener's bottom (opener 24 high).
      {"submenu up", {300, 740}, true, 0, false, {299, 714, 401, 766}, MENU_ALIGN_UP | MENU_ALIGN_RIGHT},
  };
  for (const Case& c : cases) {
    MenuPlacementInput in = Input(c.at, 100, 50);
    in.submenu = c.submenu;
    in.openerHeight = 24;
    in.placementMode = c.mode;
    // With this set the menu goes to the right edge even from x = 100, where opening to the right
    // would fit.
    in.opensLeft = c.opensLeft;
    const MenuPlacement out = PlacePopupMenu(in);
    EXPECT_EQ(out.rect.left, c.rect.left) << c.what;
    EXPECT_EQ(out.rect.top, c.rect.top) << c.what;
    EXPECT_EQ(out.rect.right, c.rect.right) << c.what;
    EXPECT_EQ(out.rect.bottom, c.rect.bottom) << c.what;
    EXPECT_EQ(out.alignment, c.alignment) << c.what;
    EXPECT_EQ(out.opensLeft, (c.alignment & MENU_ALIGN_LEFT) != 0) << c.what;
    EXPECT_FALSE(out.scrollButtons) << c.what;
  }
}

// A menu of 2000 cannot fit either way, so it takes the screen's full height and scrolls.
TEST(MenuPlacement, TallMenusGetScrollButtonsAndMinusOneIsAutomatic) {
  MenuPlacementInput in = Input({100, 100}, 100, 2000);
  MenuPlacement out = PlacePopupMenu(in);
  EXPECT_TRUE(out.scrollButtons);
  EXPECT_EQ(out.rect.top, 0);
  EXPECT_EQ(out.rect.bottom, 768);

  in = Input({100, 100}, 100, 50);
  in.requestedWidth = -1;
  in.requestedHeight = -1;
  out = PlacePopupMenu(in);
  EXPECT_EQ(out.rect.right - out.rect.left, 102);
  EXPECT_EQ(out.rect.bottom - out.rect.top, 52);
  // As a limit, 30 is less than the natural 50: the window is 30 plus the 2 frame pixels high and
  // needs scroll buttons.
  in.requestedHeight = -30;
  out = PlacePopupMenu(in);
  EXPECT_EQ(out.rect.bottom - out.rect.top, 32);
  EXPECT_TRUE(out.scrollButtons);
}

TEST(MenuMeasure, WidthFromAreasAndTextHeightsFromItems) {
  VMENUWINDOW* menu = CreateVMenuWindowRecord("m", nullptr, nullptr, -1, -1);
  auto measure = [](const std::string& text, bool bold) {
    return SIZE{static_cast<LONG>(text.size() * (bold ? 8 : 7)), 14};
  };
  AppendMenuCommandItem("Abrir", menu, 1);
  AddMenuSeparator(-1, menu, nullptr);
  AddMenuItem(MIF_SUBMENU | MIF_BOLD, menu, 0, "Mais", nullptr, -1, -1, nullptr);
  const MenuSize size = MeasurePopupMenu(menu, measure);
  EXPECT_TRUE(size.arrows);
  // mark 16 + icon 16 + widest text 35 + 24 + 16 for the arrows.
  EXPECT_EQ(size.width, 107);
  // Text items are 24 high and the separator 10.
  EXPECT_EQ(size.naturalHeight, 24 + 10 + 24);
  // Measuring also stores the width in the item: four bold characters at 8 pixels.
  EXPECT_EQ(menu->items[2]->textWidth, 32);
  VMENUWINDOW_Delete(menu);
}

// Channel by channel within `tolerance` (lines drawn with a gradient are blended).
bool Near(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// Returns a value that is no menu colour when the window has no surface or the point lies outside
// it.
uint32_t Pixel(HWND window, int x, int y) {
  int w = 0, h = 0;
  uint32_t* pixels = GetWindowSurface(window, &w, &h);
  return pixels && x >= 0 && y >= 0 && x < w && y < h ? pixels[y * w + x] : 0xDEADBEEF;
}

// A menu with items 0 "Atender", 1 disabled, 2 a separator and 3 "Desligar"; the tests rely on
// these indexes and on 1 and 2 being unselectable.
class Tracking : public ::testing::Test {
 protected:
  void SetUp() override {
    menu = CreateVMenuWindowRecord("main", nullptr, nullptr, -1, -1);
    AppendMenuCommandItem("Atender", menu, 11);
    AddMenuItem(MIF_DISABLED, menu, 12, "Transferir", nullptr, -1, -1, nullptr);
    AddMenuSeparator(-1, menu, nullptr);
    AppendMenuCommandItem("Desligar", menu, 13);
  }
  void TearDown() override {
    // The hook refers to variables of the finished test, so it goes before the menu does.
    SetMenuShownHook(nullptr);
    VMENUWINDOW_Delete(menu);
  }
  // Blocks until the menu closes, so the input has to be prepared by the hook.
  int32_t Track(std::function<void(HWND, VMENUWINDOW*)> input) {
    SetMenuShownHook(std::move(input));
    return TrackPopupMenuLoop(menu, 100, 100, 0, MTF_VISIBLE);
  }
  static LPARAM Center(VMENUWINDOW* m, int index) {
    const RECT r = MenuItemRect(m, index);
    return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  VMENUWINDOW* menu = nullptr;
};

// The input is posted, so the messages wait in the queue and the loop takes them in order after
// the hook returns.
TEST_F(Tracking, AnswersByPointerKeysAndCloses) {
  struct Case {
    const char* what;
    std::function<void(HWND, VMENUWINDOW*)> input;
    int32_t command;
    int closeReason;
  } cases[] = {
      {"click",
       [](HWND w, VMENUWINDOW* m) {
         PostMessageA(w, WM_MOUSEMOVE, 0, Center(m, 3));
         PostMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, Center(m, 3));
         PostMessageA(w, WM_LBUTTONUP, 0, Center(m, 3));
       },
       13, kMenuCloseHidden},
      {"disabled item",
       [](HWND w, VMENUWINDOW* m) {
         // A click on a disabled item neither chooses nor closes, which is why the Escape after it
         // is what ends the menu.
         PostMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, Center(m, 1));
         PostMessageA(w, WM_LBUTTONUP, 0, Center(m, 1));
         PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
       },
       -1, kMenuCloseEscape},
      {"keys skip the unselectable",
       [](HWND w, VMENUWINDOW*) {
         // The first Down selects item 0 and the second passes 1 and 2 to reach 3, whose command
         // is 13.
         PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
         PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
         PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
       },
       13, kMenuCloseHidden},
      {"release without press", [](HWND w, VMENUWINDOW* m) {
         // A release without a press inside the menu chooses nothing, so the menu is still there
         // for the Escape.
         PostMessageA(w, WM_LBUTTONUP, 0, Center(m, 0));
         PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
       },
       -1, kMenuCloseEscape},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Track(c.input), c.command) << c.what;
    EXPECT_EQ(menu->closeReason, c.closeReason) << c.what;
    EXPECT_EQ(menu->menuWindow, nullptr) << c.what;
    // Put back to 0 so that a command run in one row has no effect on the clicks of the next.
    menu->commandRan = 0;
  }
}

LRESULT CountingProc(HWND h, UINT m, WPARAM w, LPARAM l);
int g_clicks = 0;
LRESULT CountingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Counts the press and still hands it on to the default procedure.
  if (m == WM_LBUTTONDOWN) ++g_clicks;
  return DefWindowProcA(h, m, w, l);
}

// The other window lies at (600, 500), well away from the menu at (100, 100). The press has to do
// two things: close the menu and arrive at its own window.
TEST_F(Tracking, PressOutsideClosesAndStillReachesItsWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = "MenuOutsideTarget";
  RegisterClassA(&wc);
  HWND other = CreateWindowExA(0, "MenuOutsideTarget", "", WS_POPUP, 600, 500, 50, 50, nullptr, nullptr, nullptr,
                               nullptr);
  g_clicks = 0;
  EXPECT_EQ(Track([&](HWND, VMENUWINDOW*) { PostMessageA(other, WM_LBUTTONDOWN, MK_LBUTTON, 0); }), -1);
  EXPECT_EQ(menu->closeReason, kMenuCloseOutside);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  // Whatever was still queued has been dispatched, so exactly one press shows that the menu
  // neither swallowed nor doubled it.
  EXPECT_EQ(g_clicks, 1);
  DestroyWindow(other);
}

// A helper window whose timer presses Escape in the menu being tracked: it ends a menu that
// nothing else would end.
LRESULT EscapeTimerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_TIMER) {
    // A timer repeats until it is killed; stopping it first makes this a single Escape.
    KillTimer(h, w);
    PostMessageA(h, WM_KEYDOWN, VK_ESCAPE, 0);  // the tracking loop hands keys to its menu
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

// Tests the hover time at its boundary, 500 ms against 499, with a clock that jumps instead of
// waiting.
TEST_F(Tracking, APointerRestingOnASubMenuItemOpensItsSubmenu) {
  platform::ManualClock clock(10000);
  // The manual clock is in force until this object goes out of scope.
  platform::ScopedClockOverride scoped(&clock);
  WNDCLASSA wc{};
  wc.lpfnWndProc = EscapeTimerProc;
  wc.lpszClassName = "MenuHoverEscape";
  RegisterClassA(&wc);
  VMENUWINDOW* sub = CreateVMenuWindowRecord("sub", nullptr, nullptr, -1, -1);
  AppendMenuCommandItem("Gravar", sub, 20);
  AddMenuItem(MIF_SUBMENU, menu, sub->id, "Mais", nullptr, -1, -1, nullptr, {}, sub);
  // The opener was added last, so it has the highest index.
  const int32_t opener = static_cast<int32_t>(menu->items.size()) - 1;
  struct Case {
    const char* what;
    uint32_t restMs;
    bool pointerLeaves;  // the pointer goes on to the first item without a move message
    int32_t command;
  } cases[] = {
      {"resting the hover time opens it", 500, false, 20},
      {"a shorter rest opens nothing", 499, false, -1},
      {"a pointer that left the item opens nothing", 500, true, -1},
  };
  for (const Case& c : cases) {
    bool subShown = false;
    HWND escape = nullptr;
    const int32_t command = Track([&](HWND w, VMENUWINDOW* m) {
      // This branch runs when the submenu is shown; it chooses command 20, which tells the outer
      // call that the submenu opened.
      if (m == sub) {
        subShown = true;
        PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
        return;
      }
      // The two words of the LPARAM are taken apart through int16_t, so a negative coordinate
      // would keep its sign.
      POINT at{static_cast<int16_t>(Center(m, opener) & 0xFFFF), static_cast<int16_t>(Center(m, opener) >> 16)};
      SendMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
      ClientToScreen(w, &at);
      // The cursor is really moved as well as reported, because the hover also depends on where
      // the pointer is when the time is up; the row with pointerLeaves shows this.
      SetCursorPos(at.x, at.y);
      if (c.pointerLeaves) {
        // Moves the cursor to item 0 without a message, so the menu still believes the pointer is
        // on the opener until it looks.
        POINT first{static_cast<int16_t>(Center(m, 0) & 0xFFFF), static_cast<int16_t>(Center(m, 0) >> 16)};
        ClientToScreen(w, &first);
        SetCursorPos(first.x, first.y);
      }
      // Created after the move, so at 500 ms, when both timers are due, the menu's own timer comes
      // first and the submenu can open before the Escape. At 499 ms just the Escape is due.
      escape = CreateWindowExA(0, "MenuHoverEscape", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      SetTimer(escape, 1, c.restMs, nullptr);
      clock.AdvanceMs(c.restMs);
    });
    EXPECT_EQ(command, c.command) << c.what;
    EXPECT_EQ(subShown, c.command == 20) << c.what;
    DestroyWindow(escape);
    // When the submenu answers first, the helper's Escape may still be waiting; clearing the queue
    // keeps it from closing the next row's menu.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    menu->commandRan = 0;
    clock.AdvanceMs(kMenuClickGuardMs);
  }
  VMENUWINDOW_Delete(sub);
}

// A helper window whose timer presses Escape twice: once for an open submenu, once for the
// menu under it (an Escape that finds no menu any more is left in the queue).
LRESULT TwoEscapesTimerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_TIMER) {
    // Stopped before posting, so there are two Escapes and no more.
    KillTimer(h, w);
    PostMessageA(h, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageA(h, WM_KEYDOWN, VK_ESCAPE, 0);
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

// While a submenu is open, the pointer coming to rest on another item of the menu that opened
// it closes the submenu; resting on the opener, on an item that cannot be selected, or passing
// over other items without resting leaves it open.
TEST_F(Tracking, APointerRestingOnAnotherItemClosesTheOpenSubmenu) {
  platform::ManualClock clock(10000);
  platform::ScopedClockOverride scoped(&clock);
  WNDCLASSA wc{};
  wc.lpfnWndProc = TwoEscapesTimerProc;
  wc.lpszClassName = "MenuTwoEscapes";
  RegisterClassA(&wc);
  VMENUWINDOW* sub = CreateVMenuWindowRecord("sub", nullptr, nullptr, -1, -1);
  AppendMenuCommandItem("Gravar", sub, 20);
  AppendMenuCommandItem("Apagar", sub, 21);
  AddMenuItem(MIF_SUBMENU, menu, sub->id, "Mais", nullptr, -1, -1, nullptr, {}, sub);
  const int32_t opener = static_cast<int32_t>(menu->items.size()) - 1;
  // One step of the pointer over the opening menu, with the time it stays there.
  struct Move {
    int32_t item;     // the item of the opening menu the pointer goes to
    int32_t dx;       // pixels from the item's centre
    uint32_t restMs;  // test clock moved on after it
  };
  struct Case {
    const char* what;
    std::vector<Move> moves;
    // Decides which close reason the submenu must show; the rows that pass false expect it to stay
    // open until the Escape. In the last row the two moves add up to the full check time on one
    // item, yet the pointer shifted 20 pixels in between, so it did not rest.
    bool subClosedByPointer;  // else the first Escape closes it
  } cases[] = {
      {"resting on another item", {{0, 0, kMenuHoverCheckMs}}, true},
      {"resting on a later item", {{3, 0, kMenuHoverCheckMs}}, true},
      {"back on the opener", {{opener, 0, kMenuHoverCheckMs}}, false},
      {"on an item that cannot be selected", {{1, 0, kMenuHoverCheckMs}}, false},
      {"passing over another item", {{0, -10, kMenuHoverCheckMs - 20}, {0, 10, 20}}, false},
  };
  for (const Case& c : cases) {
    HWND escape = nullptr;
    // A value that neither expected reason uses, so a reason left from the row before cannot pass
    // for this one's.
    sub->closeReason = -1;
    const int32_t command = Track([&](HWND w, VMENUWINDOW* m) {
      if (m == sub) {
        // The moves go to the opening menu's window, not to the submenu's, whose window is what
        // this call of the hook receives.
        HWND parent = menu->menuWindow;
        POINT at{};
        for (size_t k = 0; k < c.moves.size(); ++k) {
          const Move& move = c.moves[k];
          const LPARAM centre = Center(menu, move.item);
          at = {static_cast<int16_t>(centre & 0xFFFF) + move.dx, static_cast<int16_t>(centre >> 16)};
          SendMessageA(parent, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
          // The Escapes come when the moves are done (made after the first move, their timer
          // stands behind the menu's own when both are due).
          if (k == 0) {
            // The sum of the rests, so the Escapes fall due when the last move has had its full
            // time.
            uint32_t total = 0;
            for (const Move& each : c.moves) total += each.restMs;
            escape = CreateWindowExA(0, "MenuTwoEscapes", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                     nullptr);
            SetTimer(escape, 1, total, nullptr);
          }
          // This moves the clock and runs no timers; they are handled when the hook has returned
          // to the loop.
          clock.AdvanceMs(move.restMs);
        }
        ClientToScreen(parent, &at);
        // One call at the end is enough, since the position is looked at after the hook is done
        // and then has to agree with the last move.
        SetCursorPos(at.x, at.y);
        (void)w;
        return;
      }
      // For the opening menu itself: rest on the opener for the hover time, so that the submenu
      // opens and the hook is called again with it.
      POINT at{static_cast<int16_t>(Center(m, opener) & 0xFFFF), static_cast<int16_t>(Center(m, opener) >> 16)};
      SendMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
      ClientToScreen(w, &at);
      SetCursorPos(at.x, at.y);
      clock.AdvanceMs(kMenuHoverOpenMs);
    });
    EXPECT_EQ(command, -1) << c.what;
    // The pointer closes the submenu with kMenuCloseHidden; otherwise the first Escape does it and
    // leaves kMenuCloseEscape.
    EXPECT_EQ(sub->closeReason, c.subClosedByPointer ? kMenuCloseHidden : kMenuCloseEscape) << c.what;
    EXPECT_EQ(menu->closeReason, kMenuCloseEscape) << c.what;
    EXPECT_EQ(sub->menuWindow, nullptr) << c.what;
    DestroyWindow(escape);
    // If the pointer has closed the submenu, one Escape ends the menu and the other is left over;
    // it is removed here.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    clock.AdvanceMs(kMenuClickGuardMs);
  }
  VMENUWINDOW_Delete(sub);
}

// The guard lasts 2000 ms from the first command: a click at 1999 is ignored, one at exactly 2000
// counts. The ignored click does not start the time again, or the third showing would fail.
TEST_F(Tracking, ClicksSoonAfterACommandAreIgnored) {
  platform::ManualClock clock(10000);
  platform::ScopedClockOverride scoped(&clock);
  auto click = [](HWND w, VMENUWINDOW* m) {
    PostMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, Center(m, 0));
    PostMessageA(w, WM_LBUTTONUP, 0, Center(m, 0));
    // Closes the menu when the click was ignored, giving -1.
    PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
  };
  EXPECT_EQ(Track(click), 11);
  clock.AdvanceMs(1999);
  EXPECT_EQ(Track(click), -1);
  clock.AdvanceMs(1);
  EXPECT_EQ(Track(click), 11);
}

// With nothing to select, stepping in either direction has to give up and report false instead of
// going round for ever, and the selection stays at -1.
TEST_F(Tracking, AllUnselectableItemsEndTheKeyWalk) {
  VMENUWINDOW* gray = CreateVMenuWindowRecord("gray", nullptr, nullptr, -1, -1);
  AddMenuItem(MIF_DISABLED, gray, 1, "a", nullptr, -1, -1, nullptr);
  AddMenuItem(MIF_TITLE_SEPARATOR, gray, 0, "b", nullptr, -1, -1, nullptr);
  EXPECT_FALSE(StepMenuSelection(gray, 1));
  EXPECT_FALSE(StepMenuSelection(gray, -1));
  EXPECT_EQ(gray->selection, -1);
  VMENUWINDOW_Delete(gray);
}

TEST_F(Tracking, PaintedMenuShowsFrameSelectionAndSeparator) {
  uint32_t border = 0, background = 0, selected = 0, separator = 0, separatorEnd = 0, unselected = 0;
  RECT window{};
  const int32_t command = Track([&](HWND w, VMENUWINDOW* m) {
    // Moving over an item selects it without a press.
    SendMessageA(w, WM_MOUSEMOVE, 0, Center(m, 0));
    GetWindowRect(w, &window);
    const RECT first = MenuItemRect(m, 0), sep = MenuItemRect(m, 2), last = MenuItemRect(m, 3);
    border = Pixel(w, 0, 0);
    // Just inside the separator's top left corner, above its line, is plain menu background.
    background = Pixel(w, sep.left + 1, sep.top + 1);
    selected = Pixel(w, first.right - 2, first.top + 1);
    // The separator line runs 5 pixels below the item's top, fading in from its ends.
    separator = Pixel(w, (sep.left + sep.right) / 2, sep.top + 5);
    separatorEnd = Pixel(w, sep.left, sep.top + 5);
    // The same corner of an item that is not selected, to show that the selection is painted
    // behind one item.
    unselected = Pixel(w, last.right - 2, last.top + 1);
    PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  EXPECT_EQ(command, -1);
  EXPECT_EQ(window.left, 100);
  EXPECT_EQ(window.top, 100);
  EXPECT_EQ(border, kMenuBorder);
  EXPECT_EQ(background, kMenuBackground);
  EXPECT_EQ(selected, kMenuSelection);
  EXPECT_TRUE(Near(separator, kMenuSeparatorLine)) << std::hex << separator;
  // The line fades out completely at its end, so there it has to look like the background.
  EXPECT_TRUE(Near(separatorEnd, kMenuBackground)) << std::hex << separatorEnd;
  EXPECT_EQ(unselected, kMenuBackground);
}

// A menu that names a skin class paints from it: the class's first layer over the window, its
// item layer behind the selected item (except where the skin reserves room), its colours for
// text and separators.
TEST(SkinnedMenu, PaintsFromItsSkinClassAndKeepsTheReserveFree) {
  // Definitions left by another test would mix with this one's, so they are cleared before the
  // skins are installed.
  vyr::package::DrovaClearForTesting();
  SKINInstallDrovaSkins();
  const std::string text =
      "@define #menu as public\r\n"
      "\tlayer1: 1\r\n"
      "\tlayer1.type: vector\r\n"
      "\tlayer1.vector.round: 1\r\n"
      "\tlayer1.vector.round.corners: 0,0,0,0\r\n"
      "\tlayer1.state.default: 1\r\n"
      "\tlayer1.state.default.color.back: #EEEEEE\r\n"
      "\tlayer2: 1\r\n"
      "\tlayer2.type: vector\r\n"
      "\tlayer2.vector.round: 1\r\n"
      "\tlayer2.vector.round.corners: 0,0,0,0\r\n"
      "\tlayer2.state.default: 1\r\n"
      "\tlayer2.state.default.color.back: #EEEEEE\r\n"
      "\tlayer2.state.default.color.separator: #808080\r\n"
      "\tlayer2.state.over: 1\r\n"
      "\tlayer2.state.over.color.back: #3366CC\r\n"
      "\tstateset.default: 1\r\n"
      "\tstateset.default.layer1: 1\r\n";
  size_t length = text.size();
  ASSERT_EQ(vyr::package::DrovaLoadDefinitions(0, text, &length), 1);
  VMENUWINDOW* menu = CreateVMenuWindowRecord("skinned", "#menu", nullptr, -1, -1);
  AppendMenuCommandItem("Atender", menu, 11);
  AddMenuSeparator(-1, menu, nullptr);
  AppendMenuCommandItem("Desligar", menu, 13);
  uint32_t background = 0, selected = 0, reserved = 0, separator = 0, unselected = 0;
  SetMenuShownHook([&](HWND w, VMENUWINDOW* m) {
    const RECT first = MenuItemRect(m, 0), sep = MenuItemRect(m, 1), last = MenuItemRect(m, 2);
    // The skin exists once the menu is shown, so the hook is the place where its reserve can be
    // set.
    ASSERT_TRUE(m->skin);
    // The skin keeps the right end of the items free of item backgrounds.
    SKINSetMenuReserve(m->skin.get(), first.right - 6, 0, 6, 1000);
    SendMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM((first.left + first.right) / 2, (first.top + first.bottom) / 2));
    background = Pixel(w, 0, 0);
    selected = Pixel(w, first.left + 1, first.top + 1);
    // Two pixels from the right lies in the reserve, so it keeps the window's #EEEEEE although the
    // item is selected, while the left end shows the item layer's #3366CC.
    reserved = Pixel(w, first.right - 2, first.top + 1);
    separator = Pixel(w, (sep.left + sep.right) / 2, sep.top + 5);
    // Eight pixels from the right is outside the reserve, so this really tests the background of
    // an unselected item.
    unselected = Pixel(w, last.right - 8, last.top + 1);
    PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  EXPECT_EQ(TrackPopupMenuLoop(menu, 100, 100, 0, MTF_VISIBLE), -1);
  SetMenuShownHook(nullptr);
  EXPECT_EQ(background, 0xFFEEEEEEu);
  EXPECT_EQ(selected, 0xFF3366CCu);
  EXPECT_EQ(reserved, 0xFFEEEEEEu);
  EXPECT_TRUE(Near(separator, 0xFF808080u)) << std::hex << separator;
  EXPECT_EQ(unselected, 0xFFEEEEEEu);
  // The menu is deleted while the skin support is still installed, and the shared definitions are
  // cleared after it.
  VMENUWINDOW_Delete(menu);
  vyr::package::DrovaSetSkinFactory(nullptr);
  vyr::package::DrovaClearForTesting();
}

// Nothing is queued and no hook is set, so the loop has to notice that no answer can come and
// return -1 by itself instead of waiting for ever.
TEST_F(Tracking, WithoutInputTheMenuClosesWithNoCommand) {
  SetMenuShownHook(nullptr);
  // With a presenter a person could still answer, so the menu would rightly stay open and the test
  // would hang.
  if (platform::user::PresenterActive()) GTEST_SKIP() << "a display can answer the menu";
  EXPECT_EQ(TrackPopupMenuLoop(menu, 100, 100, 0, MTF_VISIBLE), -1);
  EXPECT_EQ(menu->menuWindow, nullptr);
}

}  // namespace
}  // namespace vyr::ui
