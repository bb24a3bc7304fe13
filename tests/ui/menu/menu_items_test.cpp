// Owner-drawn menu items: where each part of an item goes, the pixels painted for checked,
// image, colour, sub-menu, separator, title and edit-box items, an edit-box item answered by
// typing into its field, commands reaching a target window, and a menu only measured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "ui/image/draw.h"
#include "ui/menu/menu_layout.h"
#include "ui/menu/menu_window.h"
#include "package/drova.h"
#include "ui/skin/drova_skins.h"

namespace vyr::ui {
namespace {

// The initializer runs before main, so the variable is set before a test creates a window; the
// last argument 1 replaces a value already in the environment.
const bool kHeadless = [] { return setenv("VYRCC_HEADLESS", "1", 1) == 0; }();

// Reads one pixel from the window's surface, in the same window coordinates MenuItemRect uses. A
// missing surface or a point outside it gives 0xDEADBEEF, which matches none of the colours
// expected here, so a wrong coordinate fails a comparison instead of reading outside the buffer.
uint32_t Pixel(HWND window, int x, int y) {
  int w = 0, h = 0;
  uint32_t* pixels = GetWindowSurface(window, &w, &h);
  return pixels && x >= 0 && y >= 0 && x < w && y < h ? pixels[y * w + x] : 0xDEADBEEF;
}

// Compares the four bytes separately, alpha included, and a difference equal to the tolerance
// still passes: with 3, 0x83 is near 0x80 and 0x84 is not.
bool Near(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// Right and bottom lie just outside a rectangle, so a 16-pixel part from 3 to 19 gives 11, a point
// well inside it.
POINT Middle(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Packs the item's middle the way mouse messages carry a position: x in the low word, y in the
// high word, relative to the menu window.
LPARAM Center(VMENUWINDOW* m, int index) {
  const POINT p = Middle(MenuItemRect(m, index));
  return MAKELPARAM(p.x, p.y);
}

// Sets just what the layout cases vary; the text is filled in later by the loop that runs them.
MenuItem Item(uint32_t flags, int32_t textWidth = 0) {
  MenuItem item;
  item.flags = flags;
  item.textWidth = textWidth;
  return item;
}

// Checks the layout arithmetic alone, with no window. Parts 16 high are centred on 22, so they run
// from 14 to 30. In the plain item the mark starts 2 pixels in at 3, the icon follows at 3 + 16 =
// 19, and the text starts 6 pixels after the icon at 19 + 16 + 6 = 41. A large icon is 32 high and
// reaches from 6 to 38, beyond the item's own 10 to 34.
TEST(MenuItemParts, EachPartHasItsPlaceInTheItem) {
  const RECT r{1, 10, 201, 34};  // 24 high: the middle is 22
  struct Case {
    const char* what;
    MenuItem item;
    const char* text;
    bool hasData;
    // The expected parts in the order the rows list them; an empty {} expects an all-zero
    // rectangle, meaning the item has no such part. For the edit box the field starts at 1 + 40 +
    // 16 + 16 + 8 = 81 and ends 4 pixels before the item does, at 197; with data it ends 16
    // earlier, at 181, and the marker takes the room from 181 to 197.
    RECT mark, icon, text_, glyph, field, marker, line;
  } cases[] = {
      {"plain", Item(0), "", false, {3, 14, 19, 30}, {19, 14, 35, 30}, {41, 10, 201, 34}, {}, {}, {}, {}},
      {"no mark area", Item(MIF_NO_MARK_AREA), "", false, {}, {1, 14, 17, 30}, {23, 10, 201, 34}, {}, {}, {}, {}},
      {"no icon area", Item(MIF_NO_ICON_AREA), "", false, {3, 14, 19, 30}, {}, {23, 10, 201, 34}, {}, {}, {}, {}},
      {"large icon", Item(MIF_LARGE_ICON), "", false, {3, 14, 19, 30}, {19, 6, 51, 38}, {57, 10, 201, 34}, {}, {}, {},
       {}},
      {"no margins", Item(MIF_NO_MARGINS), "", false, {3, 14, 19, 30}, {19, 14, 35, 30}, {37, 10, 201, 34}, {}, {},
       {}, {}},
      // A title is a separator too: no mark area; its text starts 4 pixels in.
      {"title separator", Item(MIF_TITLE_SEPARATOR), "", false, {}, {1, 14, 17, 30},
       {5, 10, 201, 34}, {}, {}, {}, {5, 31, 201, 32}},
      {"sub-menu", Item(MIF_SUBMENU), "", false, {3, 14, 19, 30}, {19, 14, 35, 30}, {41, 10, 201, 34},
       {185, 14, 201, 30}, {}, {}, {}},
      {"descending", Item(MIF_DESCENDING), "", false, {3, 14, 19, 30}, {19, 14, 35, 30}, {41, 10, 201, 34},
       {185, 14, 201, 30}, {}, {}, {}},
      // The field starts after the measured text, the mark and icon areas and 8 pixels.
      {"edit box", Item(MIF_EDIT, 40), "", false, {3, 14, 19, 30}, {19, 14, 35, 30}, {41, 10, 201, 34}, {},
       {81, 12, 197, 32}, {}, {}},
      {"edit box with data", Item(MIF_EDIT, 40), "", true, {3, 14, 19, 30}, {19, 14, 35, 30}, {41, 10, 201, 34}, {},
       {81, 12, 181, 32}, {181, 14, 197, 30}, {}},
      // Separators have no mark area; "rindent" starts the line where texts start.
      {"separator", Item(MIF_SEPARATOR), "", false, {}, {}, {}, {}, {}, {}, {1, 15, 201, 16}},
      {"separator rindent", Item(MIF_SEPARATOR), "rindent", false, {}, {}, {}, {}, {}, {}, {23, 15, 201, 16}},
  };
  auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  for (Case& c : cases) {
    // The text matters to the layout in the "rindent" row, where it moves the separator's line
    // from 1 to 23.
    c.item.text = c.text;
    const MenuItemParts p = MenuItemLayout(c.item, r, c.hasData);
    EXPECT_TRUE(same(p.mark, c.mark)) << c.what << " mark " << p.mark.left << "," << p.mark.top;
    EXPECT_TRUE(same(p.icon, c.icon)) << c.what << " icon " << p.icon.left << "," << p.icon.top;
    EXPECT_TRUE(same(p.text, c.text_)) << c.what << " text " << p.text.left;
    EXPECT_TRUE(same(p.glyph, c.glyph)) << c.what << " glyph " << p.glyph.left;
    EXPECT_TRUE(same(p.field, c.field)) << c.what << " field " << p.field.left << "," << p.field.right;
    EXPECT_TRUE(same(p.fieldMarker, c.marker)) << c.what << " marker " << p.fieldMarker.left;
    EXPECT_TRUE(same(p.line, c.line)) << c.what << " line " << p.line.left << "," << p.line.top;
  }
}

// A 32 x 16 strip: cell 0 red, cell 1 blue.
BitmapHandle TwoCellStrip() {
  // The 16 x 16 cells lie side by side, so image index n starts at x = 16 * n.
  HBITMAP bitmap = Create32BitDIBSection(32, 16);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  gdi::FillRectColor(dc, {0, 0, 16, 16}, 0xFFFF0000);
  gdi::FillRectColor(dc, {16, 0, 32, 16}, 0xFF0000FF);
  // The old bitmap goes back before the DC is deleted, so the strip is no longer selected into a
  // DC when the handle is made from it.
  SelectObject(dc, old);
  DeleteDC(dc);
  return NewBitmapObjectHandle(bitmap);
}

// Gives a test its own empty menu. The menu names no skin, which is why the painting checks
// compare with the built-in kMenu colours.
class MenuItems : public ::testing::Test {
 protected:
  void SetUp() override { menu = CreateVMenuWindowRecord("items", nullptr, nullptr, -1, -1); }
  void TearDown() override {
    // The hook's lambda refers to local variables of the test body, which are gone by now, so it
    // is removed before anything else happens to the menu.
    SetMenuShownHook(nullptr);
    VMENUWINDOW_Delete(menu);
  }
  // Shows the menu at (100, 100) and returns the chosen command, or -1 when it closes without one.
  // The loop runs inside this call, so the input has to come from the hook, which is called with
  // the window and its menu once the menu is shown.
  int32_t Track(std::function<void(HWND, VMENUWINDOW*)> input, HWND target = kMenuTargetScript) {
    SetMenuShownHook(std::move(input));
    return TrackPopupMenuLoop(menu, 100, 100, 0, MTF_VISIBLE, target);
  }
  VMENUWINDOW* menu = nullptr;
};

// Builds one item of each kind, samples the surface from inside the hook while the window exists,
// and compares after the loop has ended. Items are addressed by index, 0 to 6, in the order they
// are added here.
TEST_F(MenuItems, EachKindOfItemPaintsItsPartsOnTheSurface) {
  // Image index 1 selects the blue cell of the strip, so painting the wrong cell would show red.
  AddMenuItem(MIF_CHECKED, menu, 11, "Atender", nullptr, -1, 1, nullptr, TwoCellStrip());
  // A colour item's text is the colour itself: "#FF8000" must appear as the opaque pixel
  // 0xFFFF8000.
  AddMenuItem(MIF_COLOR, menu, 12, "#FF8000", nullptr, -1, -1, nullptr);
  AddMenuSeparator(-1, menu, "rindent");
  AddMenuItem(MIF_SUBMENU, menu, 13, "Mais", nullptr, -1, -1, nullptr);
  AddMenuItem(MIF_TITLE_SEPARATOR, menu, 0, "Contatos", nullptr, -1, -1, nullptr);
  AppendMenuCommandItem("Sair", menu, 14);
  AddMenuItem(MIF_EDIT, menu, 15, "Ramal", nullptr, -1, -1, nullptr);

  struct Seen {
    uint32_t check = 0, icon = 0, swatch = 0, swatchBand = 0, swatchRight = 0, beforeLine = 0, line = 0, arrow = 0,
             underline = 0, selected = 0, fieldItem = 0;
    int titleInk = 0, textInk = 0;
    RECT field{}, expectedField{};
  } seen;
  EXPECT_EQ(Track([&](HWND w, VMENUWINDOW* m) {
              // Moving the pointer onto item 5 selects it, and UpdateWindow has pending painting
              // done before the first pixel is read.
              SendMessageA(w, WM_MOUSEMOVE, 0, Center(m, 5));
              UpdateWindow(w);
              // Asks the layout for the parts as they are painted; no text has been typed into the
              // field yet, so hasData is false.
              auto parts = [&](int i) { return MenuItemLayout(*m->items[i], MenuItemRect(m, i), false); };
              const RECT r0 = MenuItemRect(m, 0), r1 = MenuItemRect(m, 1), r2 = MenuItemRect(m, 2),
                         r4 = MenuItemRect(m, 4), r5 = MenuItemRect(m, 5), r6 = MenuItemRect(m, 6);
              const MenuItemParts p0 = parts(0), p1 = parts(1), p2 = parts(2), p3 = parts(3), p4 = parts(4);
              const POINT mark = Middle(p0.mark);
              seen.check = Pixel(w, mark.x, mark.y);
              // Eight pixels in is the middle of a 16-pixel cell.
              seen.icon = Pixel(w, p0.icon.left + 8, Middle(r0).y);
              // Counts pixels that have exactly the text colour. The number depends on the font,
              // so the test just asks for more than none.
              for (int y = r0.top; y < r0.bottom; ++y)
                for (int x = p0.text.left; x < p0.text.right; ++x) seen.textInk += Pixel(w, x, y) == kMenuText;
              seen.swatch = Pixel(w, p1.text.left + 4, Middle(r1).y);
              // One pixel below the item's top is still background, as is the item's right end:
              // the swatch fills neither the full height nor the full width.
              seen.swatchBand = Pixel(w, p1.text.left + 4, r1.top + 1);
              seen.swatchRight = Pixel(w, r1.right - 1, Middle(r1).y);
              // With "rindent" the line starts further right, so two pixels before its start there
              // must be plain background.
              seen.beforeLine = Pixel(w, p2.line.left - 2, p2.line.top);
              seen.line = Pixel(w, (p2.line.left + p2.line.right) / 2, r2.top + 5);
              const POINT glyph = Middle(p3.glyph);
              seen.arrow = Pixel(w, glyph.x - 2, glyph.y);
              // The title's line lies 3 pixels above the item's bottom, as in the layout case
              // where an item ending at 34 has its line at 31.
              seen.underline = Pixel(w, (p4.line.left + p4.line.right) / 2, r4.bottom - 3);
              // Stops above the title's line, so that the line cannot be counted as text.
              for (int y = r4.top; y < r4.bottom - 4; ++y)
                for (int x = p4.text.left; x < p4.text.right; ++x) seen.titleInk += Pixel(w, x, y) == kMenuText;
              // A point near the top right corner keeps clear of the text and shows the item's own
              // background.
              seen.selected = Pixel(w, r5.right - 2, r5.top + 1);
              seen.fieldItem = Pixel(w, r6.right - 2, r6.top + 1);
              ASSERT_TRUE(IsWindow(m->items[6]->editWindow));
              GetWindowRect(m->items[6]->editWindow, &seen.field);
              seen.expectedField = MenuItemLayout(*m->items[6], r6, false).field;
              // The layout's field is relative to the menu window and GetWindowRect answers in
              // screen coordinates, so the expected rectangle is moved by the window's client
              // origin before the two are compared.
              POINT origin{0, 0};
              ClientToScreen(w, &origin);
              OffsetRect(&seen.expectedField, origin.x, origin.y);
              // Posted rather than sent, so the tracking loop handles it after the hook has
              // returned; it ends the loop with -1.
              PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
            }),
            -1);
  EXPECT_EQ(seen.check, kMenuText);
  EXPECT_EQ(seen.icon, 0xFF0000FFu);  // cell 1 of the item's strip
  EXPECT_GT(seen.textInk, 0);
  EXPECT_EQ(seen.swatch, 0xFFFF8000u);
  EXPECT_EQ(seen.swatchBand, kMenuBackground);
  EXPECT_EQ(seen.swatchRight, kMenuBackground);
  EXPECT_EQ(seen.beforeLine, kMenuBackground);
  EXPECT_TRUE(Near(seen.line, kMenuSeparatorLine)) << std::hex << seen.line;
  EXPECT_EQ(seen.arrow, kMenuText);
  EXPECT_TRUE(Near(seen.underline, kMenuSeparatorLine)) << std::hex << seen.underline;
  EXPECT_GT(seen.titleInk, 0);
  EXPECT_EQ(seen.selected, kMenuSelection);
  // An edit-box item that is not selected has the field's background around its field, not the
  // menu's.
  EXPECT_EQ(seen.fieldItem, kMenuFieldBackground);
  EXPECT_EQ(seen.field.left, seen.expectedField.left);
  EXPECT_EQ(seen.field.top, seen.expectedField.top);
  EXPECT_EQ(seen.field.right, seen.expectedField.right);
  EXPECT_EQ(seen.field.bottom, seen.expectedField.bottom);
}

// Follows typed text from the field to the menu's commandData, then checks that choosing another
// item leaves none behind.
TEST_F(MenuItems, AnEditBoxItemAnswersWithWhatWasTypedIntoItsField) {
  AppendMenuCommandItem("Atender", menu, 11);
  AddMenuItem(ParseMenuItemFlags("edit-box"), menu, 12, "Ramal", nullptr, -1, -1, nullptr);
  int widthBefore = 0, widthAfter = 0;
  uint32_t marker = 0;
  HWND field = nullptr;
  const int32_t chosen = Track([&](HWND w, VMENUWINDOW* m) {
    // Kept outside the lambda so that the handle can be tested again once the menu has closed.
    field = m->items[1]->editWindow;
    ASSERT_TRUE(IsWindow(field));
    EXPECT_NE(GetPropA(field, "MENUEDITBOX"), nullptr);
    RECT r{};
    GetWindowRect(field, &r);
    widthBefore = r.right - r.left;
    // Typed text makes room for the marker at the field's end.
    SendMessageA(field, WM_CHAR, '2', 0);
    SendMessageA(field, WM_CHAR, '0', 0);
    UpdateWindow(w);
    // SendMessageA returns after the field has handled the character, so the new width can be read
    // at once.
    GetWindowRect(field, &r);
    widthAfter = r.right - r.left;
    // The item is laid out with hasData true this time, because that is what gives it a marker
    // rectangle.
    const MenuItemParts parts = MenuItemLayout(*m->items[1], MenuItemRect(m, 1), true);
    const POINT at = Middle(parts.fieldMarker);
    marker = Pixel(w, at.x, at.y);
    // A press in the field selects its item; the keys go on into the field; Return chooses.
    PostMessageA(field, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    PostMessageA(field, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    PostMessageA(field, WM_CHAR, '1', 0);
    PostMessageA(field, WM_CHAR, '9', 0);
    PostMessageA(field, WM_KEYDOWN, VK_RETURN, 0);
  });
  // An edit box answers with its item's command; the text itself travels separately in
  // commandData.
  EXPECT_EQ(chosen, 12);
  // '2' and '0' were sent and '1' and '9' posted after the press, so this also shows that the
  // press at (2, 2) neither clears the field nor puts later characters in front.
  EXPECT_EQ(menu->commandData, "2019");
  // The 16 pixels are the width of the marker, the same difference as between the layout's field
  // ends 197 and 181.
  EXPECT_EQ(widthAfter, widthBefore - 16);
  EXPECT_EQ(marker, kMenuText);
  EXPECT_FALSE(IsWindow(field));  // it went with the menu window

  // Another item chosen: no command data.
  EXPECT_EQ(Track([](HWND w, VMENUWINDOW*) {
              // With nothing selected yet, one Down reaches the first item, whose command is 11.
              PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
              PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
            }),
            11);
  EXPECT_EQ(menu->commandData, "");
}

// Messages the target window received, as pairs of message and wParam. It is global because a
// window procedure is a plain function and cannot capture a test's variables.
std::vector<std::pair<UINT, WPARAM>> g_heard;
LRESULT TargetProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Records commands and messages from 0x8000 up; the rest, such as those sent while the window is
  // created, go to the default procedure and leave the record clear.
  if (m == WM_COMMAND || m >= 0x8000) {
    g_heard.emplace_back(m, w);
    // For these messages lParam has to point to a string, here an empty one, so it is read during
    // the call.
    if (m >= 0x8000) EXPECT_STREQ(reinterpret_cast<const char*>(l), "");
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

// Runs the same menu against a target window and against kMenuTargetScript, comparing both the
// returned command and the messages that arrive.
TEST_F(MenuItems, CommandsReachTheTargetWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = TargetProc;
  wc.lpszClassName = "MenuCommandTarget";
  RegisterClassA(&wc);
  HWND target = CreateWindowExA(0, "MenuCommandTarget", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  AppendMenuCommandItem("Atender", menu, 11);
  // With MIF_SEND_MESSAGE the command number is itself the message: the target hears 0x8123 with
  // wParam 0 instead of WM_COMMAND.
  AddMenuItem(MIF_SEND_MESSAGE, menu, 0x8123, "Direto", nullptr, -1, -1, nullptr);
  AddMenuItem(0, menu, 14, "Gravar", "record()", -1, -1, nullptr);
  // Makes a hook that presses Down the given number of times and then Return, so n presses choose
  // the item at index n - 1. The count is captured by value because the hook runs after this
  // lambda has returned.
  auto choose = [](int downs) {
    return [downs](HWND w, VMENUWINDOW*) {
      for (int i = 0; i < downs; ++i) PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
    };
  };
  struct Case {
    const char* what;
    int downs;
    HWND to;
    int32_t command;
    // The exact sequence expected; an empty list means that the target must hear nothing.
    std::vector<std::pair<UINT, WPARAM>> heard;
  } cases[] = {
      {"WM_COMMAND", 1, target, 11, {{WM_COMMAND, 11}}},
      {"its own message", 2, target, 0x8123, {{0x8123, 0}}},
      {"an item with a script runs it instead", 3, target, 14, {}},
      {"script tracking only answers", 1, kMenuTargetScript, 11, {}},
  };
  for (const Case& c : cases) {
    g_heard.clear();
    // Clears what the previous row's command left in the menu, so the rows do not depend on one
    // another.
    menu->commandRan = 0;
    EXPECT_EQ(Track(choose(c.downs), c.to), c.command) << c.what;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    // The queue was emptied just before, so a message that was posted rather than sent would have
    // arrived by now.
    EXPECT_EQ(g_heard, c.heard) << c.what;
  }

  // A submenu's command goes to the target its opener was tracked with.
  VMENUWINDOW* sub = CreateVMenuWindowRecord("sub", nullptr, nullptr, -1, -1);
  AppendMenuCommandItem("Gravar", sub, 20);
  AddMenuItem(MIF_SUBMENU, menu, sub->id, "Mais", nullptr, -1, -1, nullptr, {}, sub);
  g_heard.clear();
  EXPECT_EQ(Track(
                [&](HWND w, VMENUWINDOW* m) {
                  // The hook is called for the submenu as well, and the menu passed in tells the
                  // two apart.
                  if (m == sub) {
                    PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
                    PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
                    return;
                  }
                  // The three items before it can be selected, so the fourth Down lands on "Mais",
                  // and Right opens its submenu. The command chosen there, 20, comes back from the
                  // outer Track.
                  for (int i = 0; i < 4; ++i) PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
                  PostMessageA(w, WM_KEYDOWN, VK_RIGHT, 0);
                },
                target),
            20);
  EXPECT_EQ(g_heard, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, 20}}));
  // The fixture deletes its own menu and no other, so the submenu is deleted here.
  VMENUWINDOW_Delete(sub);
  DestroyWindow(target);
}

TEST_F(MenuItems, ANonModalMenuStaysOpenAndEndsWithTheChosenItemsIndex) {
  AppendMenuCommandItem("Atender", menu, 11);
  AppendMenuCommandItem("Desligar", menu, 12);
  bool shown = false;
  SetMenuShownHook([&](HWND, VMENUWINDOW*) { shown = true; });
  // Without a modal loop the call returns -1 straight away and leaves the window open, so here -1
  // does not mean that the menu was closed.
  EXPECT_EQ(TrackPopupMenuLoop(menu, 100, 100, 0, MTF_NOMODAL | MTF_VISIBLE), -1);
  HWND window = menu->menuWindow;
  ASSERT_TRUE(IsWindow(window));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(shown);  // nobody waits for it
  EXPECT_EQ(menu->tracking, 1);

  // A second showing replaces the window the first left open.
  EXPECT_EQ(TrackPopupMenuLoop(menu, 120, 120, 0, MTF_NOMODAL | MTF_VISIBLE), -1);
  EXPECT_FALSE(IsWindow(window));
  window = menu->menuWindow;
  ASSERT_TRUE(IsWindow(window));

  // The thread's own loop carries the click.
  PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, Center(menu, 1));
  PostMessageA(window, WM_LBUTTONUP, 0, Center(menu, 1));
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  // A non-modal menu stores the item's index, so clicking "Desligar" gives 1 and not its command
  // 12.
  EXPECT_EQ(menu->chosenCommand, 1);
  EXPECT_EQ(menu->tracking, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(menu->menuWindow, nullptr);
}

// Clicks a script link and a file link in one showing of the menu and checks which handlers are
// called.
TEST_F(MenuItems, LinksInItemTextsActOnlyForTheirAllowedSchemes) {
  AppendMenuCommandItem("[link href=\"js:ajuda()\"]Ajuda[/link]", menu, 11);
  AppendMenuCommandItem("[link href=\"file:C:/x.exe\"]Programa[/link]", menu, 12);
  std::vector<std::string> scripts, opened;
  MarkupLinkHandlers handlers;
  handlers.runScript = [&](HWND, const std::string& code) { scripts.push_back(code); };
  handlers.openExternal = [&](const std::string& target) { opened.push_back(target); };
  SetMarkupLinkHandlers(handlers);
  bool openAfterLinks = false;
  EXPECT_EQ(Track([&](HWND w, VMENUWINDOW* m) {
              for (int i : {0, 1}) {
                const MenuItemParts parts = MenuItemLayout(*m->items[i], MenuItemRect(m, i), false);
                // Three pixels into the text, at half its height, is a point on the link's first
                // letter.
                const LPARAM at = MAKELPARAM(parts.text.left + 3, Middle(parts.text).y);
                // Sent, so both clicks are finished before the window's visibility is read below.
                SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
                SendMessageA(w, WM_LBUTTONUP, 0, at);
              }
              openAfterLinks = IsWindowVisible(w) != FALSE;
              PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
            }),
            -1);
  // The handlers refer to vectors local to this test, so they are removed before those go out of
  // scope.
  SetMarkupLinkHandlers({});
  EXPECT_TRUE(openAfterLinks);  // a link is followed instead of choosing its item
  // The handler receives the code without its "js:" prefix.
  EXPECT_EQ(scripts, std::vector<std::string>{"ajuda()"});
  EXPECT_TRUE(opened.empty());  // file: is never followed
}

// Asks for the position alone: the call fills the placement, creates no lasting window, leaves
// tracking at 0 and does not call the hook.
TEST_F(MenuItems, CalculateAreaPlacesWithoutShowing) {
  AppendMenuCommandItem("Atender", menu, 11);
  AppendMenuCommandItem("Desligar", menu, 12);
  bool shown = false;
  SetMenuShownHook([&](HWND, VMENUWINDOW*) { shown = true; });
  const int bottom = GetSystemMetrics(SM_CYSCREEN);
  MenuTrackPlacement placement;
  EXPECT_EQ(TrackPopupMenuLoop(menu, 100, bottom - 5, 0, MTF_CALCULATEAREA, kMenuTargetScript, &placement), -1);
  EXPECT_FALSE(shown);
  EXPECT_EQ(menu->tracking, 0);
  EXPECT_EQ(menu->menuWindow, nullptr);
  // Too low to open downward: it opens upward from the point, to the right.
  EXPECT_EQ(placement.alignment, MENU_ALIGN_UP | MENU_ALIGN_RIGHT);
  // The requested point becomes the window's bottom left corner, since five pixels below it are
  // too few for two items.
  EXPECT_EQ(placement.window.left, 100);
  EXPECT_EQ(placement.window.bottom, bottom - 5);
  EXPECT_EQ(placement.mouse.x, placement.window.left);
  EXPECT_EQ(placement.mouse.y, placement.window.top);
  EXPECT_GT(placement.window.bottom - placement.window.top, 2 * 8);
  // No item here has a submenu, so no room for arrows is asked for.
  EXPECT_FALSE(placement.arrows);
}

// A skin's glyph strip gives the check mark (cell 64), the arrows (32, 112) and the images of
// items that have no image list of their own (cell index x 16).
TEST(SkinnedMenuGlyphs, ComeFromTheSkinsStrip) {
  // Skin definitions are shared by the whole process, so the test starts from an empty set and
  // empties it again at the end.
  vyr::package::DrovaClearForTesting();
  SKINInstallDrovaSkins();
  const std::string text =
      "@define #glyphmenu as public\r\n"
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
      "\tstateset.default: 1\r\n"
      "\tstateset.default.layer1: 1\r\n";
  size_t length = text.size();
  ASSERT_EQ(vyr::package::DrovaLoadDefinitions(0, text, &length), 1);
  // 160 x 16: cell 32 magenta, 64 green, 112 yellow.
  HBITMAP bitmap = Create32BitDIBSection(160, 16);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // The rest of the strip is black, so taking a cell other than the three coloured ones shows up
  // as a wrong colour.
  gdi::FillRectColor(dc, {0, 0, 160, 16}, 0xFF000000);
  gdi::FillRectColor(dc, {32, 0, 48, 16}, 0xFFFF00FF);
  gdi::FillRectColor(dc, {64, 0, 80, 16}, 0xFF00FF00);
  gdi::FillRectColor(dc, {112, 0, 128, 16}, 0xFFFFFF00);
  SelectObject(dc, old);
  DeleteDC(dc);
  BitmapHandle strip = NewBitmapObjectHandle(bitmap);

  VMENUWINDOW* menu = CreateVMenuWindowRecord("glyphs", "#glyphmenu", nullptr, -1, -1);
  // Image 2 begins at 2 * 16 = 32, the same cell the submenu arrow uses, so both checks expect
  // magenta.
  AddMenuItem(MIF_CHECKED, menu, 11, "Mudo", nullptr, -1, 2, nullptr);
  AddMenuItem(MIF_SUBMENU, menu, 12, "Mais", nullptr, -1, -1, nullptr);
  AddMenuItem(MIF_ASCENDING, menu, 13, "Nome", nullptr, -1, -1, nullptr);
  uint32_t check = 0, image = 0, arrow = 0, ascending = 0;
  SetMenuShownHook([&](HWND w, VMENUWINDOW* m) {
    ASSERT_TRUE(m->skin);
    // The strip is put into the skin after the menu is already on the screen, so the whole window
    // is invalidated and repainted before the pixels are read.
    m->skin->imageList.bitmap = strip;
    InvalidateRect(w, nullptr, FALSE);
    UpdateWindow(w);
    auto parts = [&](int i) { return MenuItemLayout(*m->items[i], MenuItemRect(m, i), false); };
    const POINT mark = Middle(parts(0).mark), icon = Middle(parts(0).icon), sub = Middle(parts(1).glyph),
                sort = Middle(parts(2).glyph);
    check = Pixel(w, mark.x, mark.y);
    image = Pixel(w, icon.x, icon.y);
    arrow = Pixel(w, sub.x, sub.y);
    ascending = Pixel(w, sort.x, sort.y);
    PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  EXPECT_EQ(TrackPopupMenuLoop(menu, 100, 100, 0, MTF_VISIBLE), -1);
  // There is no fixture here to do this, and the hook refers to locals of the test.
  SetMenuShownHook(nullptr);
  EXPECT_EQ(check, 0xFF00FF00u);
  EXPECT_EQ(image, 0xFFFF00FFu);  // image 2: the cell at 32
  EXPECT_EQ(arrow, 0xFFFF00FFu);
  EXPECT_EQ(ascending, 0xFFFFFF00u);
  // The menu goes first, while the skin support it was built with is still installed.
  VMENUWINDOW_Delete(menu);
  vyr::package::DrovaSetSkinFactory(nullptr);
  vyr::package::DrovaClearForTesting();
}

}  // namespace
}  // namespace vyr::ui
