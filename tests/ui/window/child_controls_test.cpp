// Child controls inside a container window: how subclassing prepares each class, the
// notification-area event table, tree-view keys over the hidden root and spacer items (never
// looping over items that may not hold the caret), wheel turns, skinned check states, password
// fields and keys the page cancelled.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "platform/window/static_control.h"
#include "ui/window/child_controls.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/edit_keys.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

// The spies are plain window procedures and cannot capture anything, so what they record and the
// procedure they forward to live at namespace scope. Tests must clear the record before they use
// it.
std::vector<UINT> g_spied;
WNDPROC g_treeProc = nullptr;

// Stands in front of the tree's own procedure to see what reaches it.
LRESULT SpyTreeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_KEYDOWN || m == WM_KEYUP || m == WM_CHAR || m == WM_PASTE) g_spied.push_back(m);
  return CallWindowProcA(g_treeProc, h, m, w, l);
}

class ChildControls : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::user::RegisterCommonControlClasses();
    platform::window::RegisterStaticControlClass();
    platform::user::ResetInput();
    WNDCLASSA wc{};
    wc.lpfnWndProc = CommonWindowProc;
    wc.lpszClassName = "ChildControlsTop";
    RegisterClassA(&wc);
    WNDCLASSA redraw{};
    // The redraw styles are there so that a test can see subclassing take them away.
    redraw.style = 0x3 | CS_DBLCLKS;  // CS_VREDRAW | CS_HREDRAW
    redraw.lpfnWndProc = DefWindowProcA;
    redraw.lpszClassName = "RedrawingChild";
    RegisterClassA(&redraw);
    top = CreateWindowExA(0, "ChildControlsTop", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    CreateWindowAliveEvent(top, SkinHandle(), "children", 0);
    // The sink answers both key events with cancelKeys and everything else with 104. It reads the
    // member through this at each call, so a test can switch cancelling on and off halfway
    // through.
    SetWindowEventSink([this](HWND, const char* event, const std::vector<WindowEventArg>&, DWORD) {
      const std::string name = event;
      return name == "VYROnKeyDown" || name == "VYROnCharCode" ? cancelKeys : 104;
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it is removed before the window is destroyed
    // and before the fixture goes away. Otherwise an event during or after destruction could reach
    // a dead object.
    SetWindowEventSink(nullptr);
    SetTreeItemSelectableTest(nullptr);
    if (IsWindow(top)) DestroyWindow(top);
  }
  // For a child window the menu argument of CreateWindowExA carries the control id, hence the
  // cast. Without a parent the child goes into top and is destroyed together with it.
  HWND Child(const char* cls, DWORD style, int id, HWND parent = nullptr) {
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 120, 60, parent ? parent : top,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }
  HWND top = nullptr;
  int cancelKeys = 104;
};

// Each row is one child with its own id. The answer is that of an enumeration callback, so FALSE
// means both that this window was left alone and that the enumeration ends.
TEST_F(ChildControls, SubclassingPreparesEachClass) {
  constexpr DWORD kClip = WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  struct Case {
    const char* cls;
    DWORD style;
    int id;
    BOOL answer;
    DWORD addedBits;    // style bits it must have afterwards
    DWORD removedBits;  // and must not
  } cases[] = {
      {"STATIC", SS_LEFT | 0x2, 1, TRUE, kClip | 0x10D, 0x2},  // text: owner-drawn and notifying
      {"STATIC", SS_ICON, 2, TRUE, kClip | SS_ICON, 0x10C},
      {"STATIC", 0x07, 3, TRUE, kClip | 0x07, 0x100},           // frames keep their type
      {"STATIC", SS_BITMAP, 4, TRUE, kClip | SS_BITMAP, 0x100},
      {"STATIC", SS_ETCHEDFRAME, 5, TRUE, kClip | SS_ETCHEDFRAME, 0x100},
      {"BUTTON", BS_CHECKBOX, 6, TRUE, kClip | BS_OWNERDRAW, 0},
      {"SysTabControl32", TCS_MULTILINE, kContainerTabControlId, TRUE, kClip, TCS_MULTILINE},
      {"SysTabControl32", TCS_MULTILINE, 77, FALSE, TCS_MULTILINE, kClip},  // a foreign tab stops it
      {"SysHeader32", 0, 8, TRUE, kClip, 0},
      {"RedrawingChild", 0, 9, TRUE, kClip, 0},
  };
  for (const Case& c : cases) {
    HWND w = Child(c.cls, c.style, c.id);
    EXPECT_EQ(SubclassChildControlProc(w, 0), c.answer) << c.cls << " " << c.style;
    EXPECT_EQ(Style(w) & c.addedBits, c.addedBits) << c.cls << " " << c.style;
    EXPECT_EQ(Style(w) & c.removedBits, 0u) << c.cls << " " << c.style;
    // The property marks a window as subclassed, so it must be present exactly when the answer was
    // TRUE; a foreign tab control is left without it.
    EXPECT_EQ(GetPropA(w, kWindowParamProperty) != nullptr, c.answer == TRUE) << c.cls;
  }
  HWND redrawing = FindWindowExA(top, nullptr, "RedrawingChild", nullptr);
  // Class styles belong to the window class and not to one window, so preparing one child changes
  // them for every window of that class.
  EXPECT_EQ(GetClassLongA(redrawing, GCL_STYLE), static_cast<DWORD>(CS_DBLCLKS)) << "the class loses its redraw styles";

  // Edit controls are transparent; a combo box knows its edit part.
  HWND combo = Child("COMBOBOX", CBS_DROPDOWN, 20);
  // The edit part is a child of the combo box. Preparing the part also leaves its handle on the
  // combo box, in EMBEDEDIT.
  HWND part = GetWindow(combo, GW_CHILD);
  EXPECT_TRUE(SubclassChildControl(part));
  EXPECT_NE(GetPropA(part, "TRANSPARENT"), nullptr);
  EXPECT_EQ(GetPropA(combo, "EMBEDEDIT"), part);

  // Twice changes nothing; a window that is no child ends an enumeration.
  HWND button = FindWindowExA(top, nullptr, "BUTTON", nullptr);
  // The first pass turned this button into an owner-drawn one. Setting the type back to a check
  // box makes a second preparation visible, because it would change the type again.
  SetWindowLongA(button, GWL_STYLE, static_cast<LONG>((Style(button) & ~BS_TYPEMASK) | BS_CHECKBOX));
  EXPECT_TRUE(SubclassChildControl(button));
  EXPECT_EQ(Style(button) & BS_TYPEMASK, BS_CHECKBOX);
  EXPECT_FALSE(SubclassChildControl(top));

  // Enumerating stops at the foreign tab control: what follows it stays as it was.
  HWND second = CreateWindowExA(0, "ChildControlsTop", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  // The two buttons are created on either side of the foreign tab control, so the property tells
  // how far the enumeration went.
  HWND before = Child("BUTTON", 0, 1, second);
  Child("SysTabControl32", 0, 55, second);
  HWND after = Child("BUTTON", 0, 2, second);
  SubclassChildWindows(second);
  EXPECT_NE(GetPropA(before, kWindowParamProperty), nullptr);
  EXPECT_EQ(GetPropA(after, kWindowParamProperty), nullptr);
  // TearDown destroys only top, so this second window has to be destroyed by the test.
  DestroyWindow(second);
}

TEST_F(ChildControls, NotificationAreaEvents) {
  struct Row {
    UINT message;
    const char* event;
    const char* button;
  } rows[] = {
      {WM_MOUSEMOVE, "VYROnNAMouseMove", "undefined"}, {WM_LBUTTONDBLCLK, "VYROnNADoubleClick", "any"},
      {WM_LBUTTONDOWN, "VYROnNAMouseDown", "left"},    {WM_LBUTTONUP, "VYROnNAMouseUp", "left"},
      {WM_RBUTTONDOWN, "VYROnNAMouseDown", "right"},   {WM_RBUTTONUP, "VYROnNAMouseUp", "right"},
      {WM_CONTEXTMENU, "VYROnNAContextMenu", "undefined"}, {0x400, "VYROnNAContextMenu", "undefined"},
      {0x401, "VYROnNAContextMenu", "undefined"},      {0x10401, "VYROnNAContextMenu", "undefined"},  // 16 bits
  };
  for (const Row& r : rows) {
    const char* event = nullptr;
    const char* button = nullptr;
    // Both names must be filled in before they are compared, so a message that is not recognised
    // ends the test here. Only the low 16 bits count: 0x10401 is treated as 0x401.
    ASSERT_TRUE(NotificationAreaEvent(r.message, &event, &button)) << r.message;
    EXPECT_STREQ(event, r.event);
    EXPECT_STREQ(button, r.button);
  }
  const char* event = nullptr;
  const char* button = nullptr;
  EXPECT_FALSE(NotificationAreaEvent(WM_MBUTTONDOWN, &event, &button));

  // Through a subclassed child: the sink hears the icon and the event.
  HWND host = Child("RedrawingChild", 0, 2000);
  SubclassChildControl(host);
  std::vector<std::string> heard;
  // The sink writes each call as one line of text and appends "elsewhere" if the window is not the
  // subclassed host, so a single comparison covers all the arguments.
  SetNotificationAreaSink([&](HWND window, UINT icon, const char* e, const char* b, POINT) {
    heard.push_back(std::to_string(icon) + " " + e + " " + b + (window == host ? "" : " elsewhere"));
  });
  // The icon's number travels in wParam and the mouse message in lParam. The middle button has no
  // entry in the table, so the second send adds nothing to what was heard.
  const UINT message = RegisterWindowMessageA("CMSG_NOTIFICATIONAREA");
  SendMessageA(host, message, 7, WM_RBUTTONUP);
  SendMessageA(host, message, 7, WM_MBUTTONUP);
  // The sink refers to variables of this test and is taken out once the sends are done.
  SetNotificationAreaSink(nullptr);
  EXPECT_EQ(heard, std::vector<std::string>{"7 VYROnNAMouseUp right"});

  // Other layers' registered messages reach their handlers; a destroy request destroys.
  AddChildMessageHandler([](HWND, UINT m, WPARAM w, LPARAM, LRESULT* r) {
    // A handler returns false for a message that is not its own and true once it has set the
    // result. The value it stores is what SendMessageA returns: 41 + 1 = 42.
    if (m != RegisterWindowMessageA("CMSG_VYRINVOKEEX")) return false;
    *r = static_cast<LRESULT>(w) + 1;
    return true;
  });
  EXPECT_EQ(SendMessageA(host, RegisterWindowMessageA("CMSG_VYRINVOKEEX"), 41, 0), 42);
  ClearChildMessageHandlers();
  SendMessageA(host, RegisterWindowMessageA("CMSG_DESTROYWND"), 0, 0);
  EXPECT_FALSE(IsWindow(host));
}

std::vector<UINT> g_editSpied;
WNDPROC g_editProc = nullptr;
LRESULT SpyEditProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // A single range check covers the edit commands, so it depends on kEditCut being the lowest and
  // kEditUndo the highest of them.
  if (m >= kEditCut && m <= kEditUndo) g_editSpied.push_back(m);
  return CallWindowProcA(g_editProc, h, m, w, l);
}

TEST_F(ChildControls, EditContextMenu) {
  auto texts = [](const std::vector<EditMenuItem>& items) {
    std::string s;
    // An item without a command is a separator and is written as a dash, which lets a whole menu
    // be compared as one string.
    for (const EditMenuItem& i : items) s += std::string(i.command ? i.text : "-") + " ";
    return s;
  };
  struct Case {
    bool undo, selection, clipboard;
    const char* want;
  } cases[] = {
      {false, false, false, "- "},  // read-only, nothing selected, empty clipboard: separators only
      {true, false, false, "Desfazer - - "},
      {false, true, false, "Copiar Recortar - Limpar - "},
      {false, false, true, "Colar - "},
      {true, true, true, "Desfazer - Copiar Recortar - Colar Limpar - "},
  };
  // An undo item and the copy and cut pair each bring a separator of their own, and a last one is
  // always added. That gives one dash for an empty menu, two with undo alone and three with
  // everything. A selection is also what lets the clear item in.
  for (const Case& c : cases) EXPECT_EQ(texts(EditContextMenuItems(c.undo, c.selection, c.clipboard)), c.want);

  HWND edit = Child("EDIT", 0, 50);
  SetWindowTextA(edit, "Alô");
  // The spy goes in before subclassing, so it sits behind the container's procedure and sees only
  // what that one passes on.
  g_editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SpyEditProc)));
  SubclassChildControl(edit);
  SendMessageA(edit, EM_SETSEL, 0, 2);
  std::string shown;
  POINT where{};
  // The runner takes the place of the popup menu: it notes the items and the position, and returns
  // the command as if the user had picked it.
  SetEditContextMenuRunner([&](HWND, const std::vector<EditMenuItem>& items, POINT at) {
    shown = texts(items);
    where = at;
    return kEditClear;
  });
  // Anything recorded while the control was prepared is dropped, so the final comparison sees the
  // menu command alone.
  g_editSpied.clear();
  EXPECT_EQ(SendMessageA(edit, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit), MAKELPARAM(40, 50)), 0);
  SetEditContextMenuRunner(nullptr);
  EXPECT_EQ(shown, "Copiar Recortar - Limpar - ");
  EXPECT_EQ(where.x, 40);
  EXPECT_EQ(where.y, 50);
  EXPECT_EQ(g_editSpied, std::vector<UINT>{kEditClear}) << "the chosen item's message goes to the control";
}

TEST_F(ChildControls, TheContainersScrollBarTakesTheTreesPlace) {
  // A child counts as visible only if its parents are shown too, so top has to be shown before the
  // bar's visibility can be checked.
  ShowWindow(top, SW_SHOWNOACTIVATE);
  HWND host = CreateWindowExA(0, "RedrawingChild", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, top, nullptr, nullptr, nullptr);
  HWND tree = Child(WC_TREEVIEWA, 0, 41, host);
  // The bar is a sibling of the tree under the same host and is recognised by its control id.
  HWND bar = Child("STATIC", 0, kSimulatedScrollBarId, host);
  SetPropA(tree, "SCROLLBAR:NO", reinterpret_cast<HANDLE>(1));
  SetPropA(tree, "SCROLLBAR:WIDTH", reinterpret_cast<HANDLE>(9));
  SubclassChildControl(tree);
  const UINT adjust = RegisterWindowMessageA("CMSG_WINDOWADJUSTRELATEDSCROLL");

  SCROLLBARINFO info{sizeof(SCROLLBARINFO)};
  ASSERT_TRUE(GetScrollBarInfo(tree, OBJID_VSCROLL, &info));
  EXPECT_EQ(info.rgstate[0], STATE_SYSTEM_INVISIBLE) << "an empty tree has no bar";
  // With no items there is nothing to scroll, so the tree grows from 120 by 60 to the host's full
  // 200 by 100 and the bar stays hidden, even with a wParam of 1.
  SendMessageA(tree, adjust, 1, 0);
  RECT r{};
  GetWindowRect(tree, &r);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 100);
  EXPECT_FALSE(IsWindowVisible(bar));

  for (int i = 0; i < 10; ++i) {
    TVINSERTSTRUCTA in{};
    in.hInsertAfter = TVI_LAST;
    SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in));
  }
  ASSERT_TRUE(GetScrollBarInfo(tree, OBJID_VSCROLL, &info));
  EXPECT_EQ(info.rgstate[0], 0u);
  EXPECT_EQ(info.xyThumbTop, kScrollBarWidth);  // 160 pixels in 100: a 41-pixel thumb at the top
  EXPECT_EQ(info.xyThumbBottom, kScrollBarWidth + 41);
  // Adding items does not place the bar by itself in this test; the adjust message is sent again
  // after the content has outgrown the 100 pixels.
  SendMessageA(tree, adjust, 1, 0);
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_NE(GetPropA(bar, "SCROLLBAR:VISIBLE"), nullptr);
  GetWindowRect(bar, &r);
  // GetWindowRect answers in screen coordinates, so the host's client origin is subtracted. With a
  // host 200 wide and a bar 10 wide, the left edge must be at 190.
  POINT origin{0, 0};
  ClientToScreen(host, &origin);
  EXPECT_EQ(r.left - origin.x, 190) << "along the right edge, SCROLLBAR:WIDTH + 1 wide";
  EXPECT_EQ(r.right - r.left, 10);
  EXPECT_EQ(r.bottom - r.top, 100);

  SendMessageA(tree, WM_VSCROLL, SB_BOTTOM, 0);
  GetScrollBarInfo(tree, OBJID_VSCROLL, &info);
  EXPECT_EQ(info.xyThumbBottom, 100 - kScrollBarWidth) << "the thumb at the end of the track";
  // A hidden parent hides the bar unless forced.
  ShowWindow(host, SW_HIDE);
  SendMessageA(tree, adjust, 0, 0);
  EXPECT_FALSE(IsWindowVisible(bar));
}

TEST_F(ChildControls, HeaderColumnClicks) {
  std::vector<std::string> clicks;
  SetHeaderColumnClickSink([&](HWND, int column) { clicks.push_back("column " + std::to_string(column)); });
  HWND header = Child(WC_HEADERA, 0, 60);
  // Two columns of 50 pixels cover x from 0 to 99. The insert index 9 lies beyond the end, so each
  // column is appended.
  for (int width : {50, 50}) {
    HDITEMA item{};
    item.mask = HDI_WIDTH;
    item.cxy = width;
    SendMessageA(header, HDM_INSERTITEMA, 9, reinterpret_cast<LPARAM>(&item));
  }
  SubclassChildControl(header);
  // Of the three points only 70 is inside a title, that of the second column, whose index is 1.
  // The divider at 50 belongs to resizing, and 110 is past both columns.
  for (int x : {70, 50, 110}) {  // a title, a divider, beyond the titles
    SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 5));
    SendMessageA(header, WM_LBUTTONUP, 0, MAKELPARAM(x, 5));
  }
  EXPECT_EQ(clicks, std::vector<std::string>{"column 1"});

  // Inside a list view the list view tells its parent itself.
  clicks.clear();
  HWND list = Child(WC_LISTVIEWA, LVS_REPORT, 61);
  LVCOLUMNA c{};
  c.mask = LVCF_WIDTH;
  c.cx = 50;
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&c));
  // This header is created by the list view and has the list view as its parent. The click at 20
  // falls inside its only column and would count in a header standing alone.
  HWND inner = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  SubclassChildControl(inner);
  SendMessageA(inner, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 5));
  SendMessageA(inner, WM_LBUTTONUP, 0, MAKELPARAM(20, 5));
  EXPECT_TRUE(clicks.empty());
  SetHeaderColumnClickSink(nullptr);
}

class TreeKeys : public ChildControls {
 protected:
  void SetUp() override {
    // The base fixture comes first because it registers the classes and creates the window that
    // the tree is placed in.
    ChildControls::SetUp();
    tree = Child(WC_TREEVIEWA, 0, 40);
    SetWindowPos(tree, nullptr, 0, 0, 120, 200, SWP_NOMOVE | SWP_NOZORDER);
    // The tree has two top-level items with empty texts. The first is the hidden root that holds
    // the real items, the second is the spacer at the end; neither may take the caret.
    root = Add(TVI_ROOT, "", TVI_FIRST);
    dummy = Add(TVI_ROOT, "", TVI_LAST);
    for (const char* name : {"a", "b", "c", "d"}) items[name] = Add(root, name, TVI_LAST);
    // The root is expanded after its children were added, since an item without children cannot be
    // expanded.
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    // The properties tell the key handling which two items are not real. They are set before the
    // tree is subclassed and before any key is sent.
    SetPropA(tree, kTreeRootProperty, root);
    SetPropA(tree, kTreeDummyProperty, dummy);
    // As with the edit control, the spy is installed first and so lies behind the container's
    // procedure. An empty record then means that the container kept the key for itself.
    g_treeProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(tree, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SpyTreeProc)));
    SubclassChildControl(tree);
    g_spied.clear();
    unselectable.clear();
    current = this;
    // The lambda captures nothing and finds the fixture through current, which must be set by
    // then. It looks only at whether an item is in the map, not at the stored bool, so making an
    // item selectable again means erasing it.
    SetTreeItemSelectableTest([](HWND, HTREEITEM item) { return current->unselectable.count(item) == 0; });
  }
  HTREEITEM Add(HTREEITEM under, const char* text, HTREEITEM after) {
    TVINSERTSTRUCTA in{};
    in.hParent = under;
    in.hInsertAfter = after;
    in.itemex.mask = TVIF_TEXT;
    in.itemex.pszText = const_cast<char*>(text);
    auto h = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
    // Handles are remembered with their texts so that Caret can name an item without asking the
    // tree.
    names[h] = text;
    return h;
  }
  std::string Caret() {
    auto h = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    // No caret reads as "-", while the root or the spacer would read as an empty string, so a
    // caret on the wrong kind of item cannot be mistaken for either.
    return h == nullptr ? "-" : names[h];
  }
  void Press(WPARAM key) { SendMessageA(tree, WM_KEYDOWN, key, 0); }
  HWND tree = nullptr;
  HTREEITEM root = nullptr, dummy = nullptr;
  std::map<std::string, HTREEITEM> items;
  std::map<HTREEITEM, std::string> names;
  std::map<HTREEITEM, bool> unselectable;
  static TreeKeys* current;
};
TreeKeys* TreeKeys::current = nullptr;

TEST_F(TreeKeys, KeysMoveOverTheRealItemsAndPassUnselectableOnes) {
  unselectable[items["b"]] = true;
  struct Step {
    WPARAM key;
    const char* caret;
  } steps[] = {
      {VK_DOWN, "a"},  // no caret: as Home, the root's first child
      {VK_DOWN, "c"},  // past b
      {VK_DOWN, "d"}, {VK_DOWN, "d"},  // the spacer is never the caret
      {VK_UP, "c"},   {VK_UP, "a"},   {VK_UP, "a"},  // the hidden root neither
      {VK_END, "d"},  {VK_HOME, "a"},
  };
  // The steps build on each other, as each press starts from the caret the previous one left.
  // Pressing again at either end must leave the caret in place.
  for (const Step& s : steps) {
    Press(s.key);
    EXPECT_EQ(Caret(), s.caret) << s.key;
  }
  // Selecting a null item removes the caret, which is the start the next key needs.
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, 0);
  Press(VK_UP);  // no caret: as End
  EXPECT_EQ(Caret(), "d");
  EXPECT_TRUE(g_spied.empty()) << "the arrows, Home and End are the container's own";

  // Characters, key releases and pastes never reach the tree.
  SendMessageA(tree, WM_CHAR, 'x', 0);
  SendMessageA(tree, WM_KEYUP, VK_DOWN, 0);
  SendMessageA(tree, WM_PASTE, 0, 0);
  EXPECT_TRUE(g_spied.empty());
  // The page keys are the tree's first.
  Press(VK_PRIOR);
  EXPECT_EQ(g_spied, std::vector<UINT>{WM_KEYDOWN});
}

TEST_F(TreeKeys, NoSelectableItemEndsTheMoveWithoutLooping) {
  // With every real item barred, a search that went round until it found a usable one would hang.
  // The six keys must return and leave the tree without a caret.
  for (auto& [name, item] : items) unselectable[item] = true;
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, 0);
  for (WPARAM key : {VK_DOWN, VK_UP, VK_HOME, VK_END, VK_NEXT, VK_PRIOR}) {
    Press(key);
    EXPECT_EQ(Caret(), "-") << key;
  }
  EXPECT_TRUE(platform::user::TakeKeyEvents().empty()) << "no key presses are made up";

  // With the caret on the last item that may hold it, further moves stay.
  unselectable.erase(items["c"]);
  // From no caret the key acts as Home and passes a and b to reach c. After that d below and both
  // items above are barred, so Down and Up each find nothing and c keeps the caret.
  Press(VK_DOWN);
  EXPECT_EQ(Caret(), "c");
  Press(VK_DOWN);
  Press(VK_UP);
  EXPECT_EQ(Caret(), "c");
}

TEST_F(TreeKeys, WheelTurnsScrollByWholeNotches) {
  auto posted = [&] {
    std::vector<WPARAM> lines;
    // Scrolling is posted and not sent, so it has to be fetched from the queue. Removing the
    // messages also leaves the queue empty for the next turn.
    MSG msg;
    while (PeekMessageA(&msg, tree, WM_VSCROLL, WM_VSCROLL, PM_REMOVE)) lines.push_back(msg.wParam);
    return lines;
  };
  // A notch is 120, and what is left over is carried to the next turn. 60 scrolls nothing, another
  // 60 completes one line up, -250 gives two lines down with -10 left, and -10 - 110 = -120 gives
  // one more.
  struct Turn {
    int delta;
    std::vector<WPARAM> lines;
    intptr_t rest;
  } turns[] = {
      {60, {}, 60},
      {60, {SB_LINEUP}, 0},
      {-250, {SB_LINEDOWN, SB_LINEDOWN}, -10},
      {-110, {SB_LINEDOWN}, 0},
  };
  for (const Turn& t : turns) {
    // The delta sits in the high word and is read as a signed 16-bit number, so the cast to WORD
    // preserves the negative turns.
    EXPECT_EQ(SendMessageA(tree, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(t.delta)), 0), 0);
    EXPECT_EQ(posted(), t.lines) << t.delta;
    EXPECT_EQ(reinterpret_cast<intptr_t>(GetPropA(tree, kWheelDeltaProperty)), t.rest) << t.delta;
  }
}

TEST_F(ChildControls, ButtonsPasswordsAndCancelledKeys) {
  Child("RedrawingChild", 0, 2000);  // the page's window hears the keys first
  HWND button = Child("BUTTON", BS_PUSHBUTTON, 30);
  SubclassChildControl(button);
  for (int press = 1; press <= 3; ++press) {
    SendMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    // Each full click flips the check state although the button was created as a plain push
    // button, so the three presses read 1, 0 and 1.
    EXPECT_EQ(SendMessageA(button, BM_GETCHECK, 0, 0), press % 2) << press;
  }
  SendMessageA(button, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessageA(button, BM_GETCHECK, 0, 0), 1);
  SendMessageA(button, BM_SETCHECK, BST_UNCHECKED, 0);
  // Clearing the check removes the property instead of storing a zero, so its mere presence means
  // checked.
  EXPECT_EQ(GetPropA(button, "checked"), nullptr);

  HWND password = Child("EDIT", ES_PASSWORD, 31);
  SetWindowTextA(password, "s3cret");
  SubclassChildControl(password);
  SetPropA(password, "PASSWORDMAGICNUMBER", reinterpret_cast<HANDLE>(0x4E6A));
  char text[16] = {};
  EXPECT_EQ(SendMessageA(password, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text)), 0)
      << "no property opens a password field";
  {
    // Reading works only while the guard for this window exists, which is why it has its own
    // block. The answer 6 is the length of the text without the terminating zero.
    platform::user::PasswordReadGuard guard(password);
    EXPECT_EQ(SendMessageA(password, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text)), 6);
  }

  // A key the page cancels does not reach the control.
  HWND edit = Child("EDIT", 0, 32);
  SubclassChildControl(edit);
  SendMessageA(edit, WM_CHAR, 'a', 0);
  // The sink reads this value at the next key, so "a" has already arrived and only "b" is
  // cancelled. It is set back afterwards so that later keys are not swallowed.
  cancelKeys = kEventActionCancel;
  SendMessageA(edit, WM_CHAR, 'b', 0);
  cancelKeys = 104;
  GetWindowTextA(edit, text, sizeof text);
  EXPECT_STREQ(text, "a");

  // The window redraws a combo box whose selection changed or whose list closed.
  HWND combo = Child("COMBOBOX", CBS_DROPDOWNLIST, 33);
  RECT dirty{};
  for (WORD code : {CBN_SELCHANGE, CBN_CLOSEUP, CBN_DROPDOWN}) {
    // Clearing the update region first means that whatever is found afterwards came from this one
    // notification. Opening the list must leave it empty.
    ValidateRect(combo, nullptr);
    SendMessageA(top, WM_COMMAND, MAKEWPARAM(33, code), reinterpret_cast<LPARAM>(combo));
    EXPECT_EQ(GetUpdateRect(combo, &dirty, FALSE), code != CBN_DROPDOWN) << code;
  }

  // A tab control asked to show the tab it shows is not redrawn.
  HWND tab = Child("SysTabControl32", 0, kContainerTabControlId);
  SubclassChildControl(tab);
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<char*>("One");
  SendMessageA(tab, TCM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  // Inserting the item may itself ask for a redraw, so the region is emptied before the first tab
  // is selected again.
  ValidateRect(tab, nullptr);
  SendMessageA(tab, TCM_SETCURSEL, 0, 0);
  EXPECT_FALSE(GetUpdateRect(tab, &dirty, FALSE));
}

}  // namespace
}  // namespace vyr::ui
