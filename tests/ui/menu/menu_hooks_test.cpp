// What the menu layer installs into the window layer, driven as users drive it: an edit
// control's context menu answered by posted clicks and keys, the open popup menu hidden when
// its window changes, and the override cursor a popup menu window keeps in its own record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "ui/menu/menu_hooks.h"
#include "ui/menu/menu_window.h"
#include "ui/window/child_controls.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/cursors.h"
#include "ui/window/tracking_tooltips.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

// Menus here are answered by the program itself; a display must not take them over.
const bool kHeadless = [] { return setenv("VYRCC_HEADLESS", "1", 1) == 0; }();

std::vector<UINT> g_editSpied;
// The edit control's procedure from before the spy, which needs it to pass each message on.
WNDPROC g_editProc = nullptr;
LRESULT SpyEditProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Records just the edit commands, relying on their ids lying between kEditCut and kEditUndo; all
  // messages are passed on, recorded or not.
  if (m >= kEditCut && m <= kEditUndo) g_editSpied.push_back(m);
  return CallWindowProcA(g_editProc, h, m, w, l);
}

// The middle of an item, packed as mouse messages carry it: x in the low word, y in the high word.
LPARAM Center(VMENUWINDOW* m, int index) {
  const RECT r = MenuItemRect(m, index);
  return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}
int IndexOf(VMENUWINDOW* m, const std::string& text) {
  for (size_t i = 0; i < m->items.size(); ++i)
    if (m->items[i]->text == text) return static_cast<int>(i);
  return -1;
}

// Gives each test a live top-level window and the menu hooks. Teardown removes the hooks and the
// event sink first, so destroying the window no longer reaches them.
class MenuHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers the control classes before a test creates an "EDIT" window by class name.
    platform::user::RegisterCommonControlClasses();
    platform::user::ResetInput();
    WNDCLASSA wc{};
    wc.lpfnWndProc = CommonWindowProc;
    wc.lpszClassName = "MenuHooksTop";
    RegisterClassA(&wc);
    top = CreateWindowExA(0, "MenuHooksTop", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    CreateWindowAliveEvent(top, SkinHandle(), "menuhooks", 0);
    SetWindowEventSink([](HWND, const char*, const std::vector<WindowEventArg>&, DWORD) { return 104; });
    InstallMenuWindowHooks();
  }
  void TearDown() override {
    SetMenuShownHook(nullptr);
    SetPopupMenuHider(nullptr);
    SetEditContextMenuRunner(nullptr);
    SetMenuCursorSlotLookup(nullptr);
    SetWindowEventSink(nullptr);
    if (IsWindow(top)) DestroyWindow(top);
  }
  HWND top = nullptr;
};

TEST_F(MenuHooks, EditContextMenuIsTrackedAndItsChoiceReachesTheControl) {
  HWND edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 10, 10, 200, 24, top,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(50)), nullptr, nullptr);
  SetWindowTextA(edit, "Alo mundo");
  // The spy goes in before the control is subclassed, so that commands the subclass passes down
  // arrive at the spy and then at the original procedure.
  g_editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SpyEditProc)));
  SubclassChildControl(edit);
  struct Case {
    const char* what;
    std::function<void(HWND, VMENUWINDOW*)> input;
    std::vector<UINT> sent;
  } cases[] = {
      {"click on Limpar",
       [](HWND w, VMENUWINDOW* m) {
         const int i = IndexOf(m, "Limpar");
         PostMessageA(w, WM_MOUSEMOVE, 0, Center(m, i));
         PostMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, Center(m, i));
         PostMessageA(w, WM_LBUTTONUP, 0, Center(m, i));
       },
       {kEditClear}},
      {"keys choose the first item",
       [](HWND w, VMENUWINDOW*) {
         PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
         PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
       },
       {kEditCopy}},
      {"escape chooses nothing", [](HWND w, VMENUWINDOW*) { PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0); }, {}},
  };
  for (const Case& c : cases) {
    // Selects "Alo" anew in each round, because an earlier choice may have changed the text or the
    // selection.
    SendMessageA(edit, EM_SETSEL, 0, 3);
    VMENUWINDOW* shown = nullptr;
    std::string name, skinName, texts;
    HWND owner = nullptr;
    RECT window{};
    // Runs while the menu is open. Input is posted and not sent, so it waits in the queue until
    // the tracking loop fetches it. Names and owner are copied out here because the record no
    // longer exists once tracking ends.
    SetMenuShownHook([&](HWND w, VMENUWINDOW* m) {
      shown = m;
      name = m->name;
      skinName = m->skinName;
      owner = m->ownerWindow;
      GetWindowRect(w, &window);
      for (const auto& item : m->items) texts += (item->IsSeparator() ? "-" : item->text) + " ";
      c.input(w, m);
    });
    g_editSpied.clear();
    // Returns after the menu has closed, so the checks below see the finished choice. The
    // coordinates are where the menu window must appear.
    EXPECT_EQ(SendMessageA(edit, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit), MAKELPARAM(40, 50)), 0) << c.what;
    SetMenuShownHook(nullptr);
    ASSERT_NE(shown, nullptr) << c.what;
    EXPECT_EQ(name, "VYRCCEditContextMenu");
    EXPECT_EQ(skinName, "#vyrcc#edit context menu");
    EXPECT_EQ(owner, edit);
    EXPECT_EQ(window.right - window.left, 302) << c.what << ": 300 of items in the one-pixel frame";
    EXPECT_EQ(window.left, 40) << c.what;
    EXPECT_EQ(window.top, 50) << c.what;
    // Tests for a prefix: rfind from position 0 can match at the start only. The hook wrote a
    // separator as "-", so the third entry is the line between the items.
    EXPECT_EQ(texts.rfind("Copiar Recortar - ", 0), 0u) << texts;
    EXPECT_EQ(g_editSpied, c.sent) << c.what;
    // The old pointer is passed on for checking and not followed, as its record is gone.
    EXPECT_FALSE(VMenuWindowIsValid(shown)) << "the menu goes with its tracking";
  }
}

// A window of the page's thread that reacts to a change of the container window while a menu
// is open: it asks the window layer to hide what pops up over that window.
HWND g_changedWindow = nullptr;
LRESULT ChangeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) return HideWindowPopups(g_changedWindow) + 1;
  return DefWindowProcA(h, m, w, l);
}

TEST_F(MenuHooks, WindowChangesHideTheOpenPopupMenu) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ChangeProc;
  wc.lpszClassName = "MenuHooksChange";
  RegisterClassA(&wc);
  HWND change = CreateWindowExA(0, "MenuHooksChange", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  g_changedWindow = top;
  // One record serves all three rounds, so whatever a round leaves in it has to be put back before
  // the next.
  VMENUWINDOW* menu = CreateVMenuWindowRecord("main", nullptr, top, -1, -1);
  AppendMenuCommandItem("Atender", menu, 11);
  AppendMenuCommandItem("Desligar", menu, 12);
  struct Case {
    const char* what;
    bool visible;
    int32_t ignoreAutoHide;
    int32_t answer;
    int closeReason;
  } cases[] = {
      {"shown window", true, 0, -1, kMenuCloseHidden},
      {"hidden window: nothing to hide", false, 0, 11, kMenuCloseHidden},
      {"menu that ignores auto-hide", true, 1, 11, kMenuCloseHidden},
  };
  for (const Case& c : cases) {
    ShowWindow(top, c.visible ? SW_SHOWNOACTIVATE : SW_HIDE);
    menu->ignoreAutoHide = c.ignoreAutoHide;
    SetMenuShownHook([&](HWND w, VMENUWINDOW*) {
      // The hide request is queued ahead of the keys. If it takes effect, tracking ends with -1
      // before a key can choose; otherwise Down and Return pick the first item and the answer is
      // 11.
      PostMessageA(change, WM_USER, 0, 0);
      PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
    });
    EXPECT_EQ(TrackPopupMenuLoop(menu, 100, 100, 0, MTF_VISIBLE), c.answer) << c.what;
    // The close reason is the same in all three rounds, so the answer above is what tells a hidden
    // menu from a finished choice.
    EXPECT_EQ(menu->closeReason, c.closeReason) << c.what;
    EXPECT_EQ(menu->menuWindow, nullptr) << c.what;
    // Clears the mark of a command that ran, so the next round starts as if nothing had been
    // chosen.
    menu->commandRan = 0;
  }
  VMENUWINDOW_Delete(menu);
  DestroyWindow(change);
}

TEST_F(MenuHooks, PopupMenuWindowsKeepTheirOwnOverrideCursor) {
  EXPECT_EQ(MenuWindowCursorSlot(nullptr), nullptr);
  EXPECT_EQ(MenuWindowCursorSlot(top), nullptr) << "no menu window";
  VMENUWINDOW* menu = CreateVMenuWindowRecord("main", nullptr, top, -1, -1);
  AppendMenuCommandItem("Atender", menu, 11);
  HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
  CursorSlot* slot = nullptr;
  bool handled = false;
  // Taken while the menu is open and checked after it has closed, since the window that holds the
  // cursor is gone by then.
  HCURSOR held = nullptr, afterSecondTake = nullptr, afterOneRelease = nullptr, afterLastRelease = nullptr;
  int32_t holders = 0;
  SetMenuShownHook([&](HWND w, VMENUWINDOW* m) {
    slot = MenuWindowCursorSlot(w);
    SetWindowCursor(hand, w, &handled);
    held = GetWindowCursorHandle(w);
    // Taking the same cursor twice raises the use count to 2. The first null call below then
    // leaves the hand in place, and the second empties the slot.
    SetWindowCursor(hand, w);
    afterSecondTake = m->cursorSlot.cursor;
    holders = m->cursorSlot.useCount;
    SetWindowCursor(nullptr, w);
    afterOneRelease = m->cursorSlot.cursor;
    SetWindowCursor(nullptr, w);
    afterLastRelease = m->cursorSlot.cursor;
    PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  EXPECT_EQ(TrackPopupMenuLoop(menu, 100, 100, 0, MTF_VISIBLE), -1);
  // The slot is part of the menu's record and not of its window, so its address still holds after
  // the window has closed and until the record is deleted.
  EXPECT_EQ(slot, &menu->cursorSlot);
  EXPECT_TRUE(handled);
  EXPECT_EQ(held, hand);
  EXPECT_EQ(afterSecondTake, hand);
  EXPECT_EQ(holders, 2);
  EXPECT_EQ(afterOneRelease, hand);
  EXPECT_EQ(afterLastRelease, nullptr);
  VMENUWINDOW_Delete(menu);
}

}  // namespace
}  // namespace vyr::ui
