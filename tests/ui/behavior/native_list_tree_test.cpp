// List and tree elements in a page's window get native controls over themselves, in a
// reference container: the list's view, columns and items reach its control, a column inserted
// and removed takes its texts along, the user's label edit ends with Return (kept when the page
// agrees) or Escape (dropped), header tracking and double clicks reach the element; a tree of a
// hundred items expands, scrolls to its last child, reports its scroll position and range and
// edits a label, and the user's keys fold an item through the page's events; the mouse on a
// tree's items reaches the page with the item, a child's click selects its parent item, rows
// keep their own heights, and a tree whose labels are wider than itself scrolls sideways.
#include <gtest/gtest.h>

#include <string>

#include "platform/html/document/dom.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "tests/ui/behavior/page_eval.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/tree_view.h"
#include "ui/controls/control_painting.h"
#include "ui/controls/native_list_tree.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

class NativePage : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::user::RegisterCommonControlClasses();
    WNDCLASSA wc{};
    wc.lpfnWndProc = CommonWindowProc;
    wc.lpszClassName = "NativeListTreeTop";
    RegisterClassA(&wc);
    top_ = CreateWindowExA(0, "NativeListTreeTop", "", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(top_, SW_SHOWNA);
    CreateWindowAliveEvent(top_, SkinHandle(), "lists", 0);
    SetWindowEventSink([](HWND, const char*, const std::vector<WindowEventArg>&, DWORD) { return 104; });
    factory_ = new BehaviorFactory(kWindowFlagAllowsVyr, top_);
    doc_ = Document::Parse(
        "<body style='margin:0'>"
        "<div id='l' style='position:absolute;left:0;top:0;width:200px;height:120px;behavior:url(#default#VYRListView)'></div>"
        "<div id='t' style='position:absolute;left:210px;top:0;width:180px;height:160px;behavior:url(#default#VYRTreeView)'></div>"
        "<script>var l = document.getElementById('l'), t = document.getElementById('t'), heard = [];"
        "function hear(element, name, answer) { element.attachEvent(name, function (e) {"
        "  var data = e.VYREventData || (e.getAttribute && e.getAttribute('VYREventData'));"
        "  heard.push(name + ':' + (data ? data.join(',') : ''));"
        "  if (answer !== undefined) e.returnValue = answer; }); }"
        "function took() { var out = heard.join('|'); heard = []; return out; }"
        "</script></body>",
        "vyr:/app/index.html");
    doc_->SetBehaviorFactory(factory_);
    doc_->AttachBehaviors();
    ASSERT_EQ(doc_->RunScripts(), 0);
    doc_->SetViewSize(400, 300);
    doc_->DocumentReady();
    for (ElementBehavior* b : {Behavior("l"), Behavior("t")}) ASSERT_NE(b, nullptr);
  }
  void TearDown() override {
    doc_.reset();
    factory_->Release();
    SetWindowEventSink(nullptr);
    DestroyWindow(top_);
  }
  // The behavior of the element with that id in this page (ids of behaviors only grow).
  ElementBehavior* Behavior(const char* id) {
    const uint32_t last = factory_->LastCreated() != nullptr ? factory_->LastCreated()->Id() : 0;
    for (uint32_t i = last; i > 0 && i + 16 > last; --i) {
      ElementBehavior* b = ElementBehavior::FromId(i);
      if (b != nullptr && b->ContainerWindow() == top_ && b->ElementId() == id) return b;
    }
    return nullptr;
  }
  std::string Eval(const std::u16string& code) { return test::Eval(doc_.get(), code); }
  // Runs the posted refreshes and the events fired for later.
  void Settle() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    DeliverPendingBehaviorEvents();
  }
  std::string ItemText(HWND list, int index, int sub) {
    char buffer[128] = {};
    LVITEMA get{};
    get.iSubItem = sub;
    get.pszText = buffer;
    get.cchTextMax = sizeof buffer;
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&get));
    return buffer;
  }
  HWND top_ = nullptr;
  BehaviorFactory* factory_ = nullptr;
  std::unique_ptr<Document> doc_;
};

TEST_F(NativePage, TheListShowsItsColumnsAndItemsInAControlOverTheElement) {
  HWND list = Behavior("l")->List()->Native();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(GetParent(GetParent(list)), top_);
  Eval(u"l.SetMode(1); l.AddColumn(0, 'Name', 80); l.AddColumn(1, 'Size', 60); l.AddColumn(2, 'Kind', 60);"
       u"var ids = []; for (var i = 0; i < 30; i++) ids.push(l.AddItem(i, 'Item ' + i, (i * 10) + ', kind' + i, '', 'c' + i, null, 0));");
  Settle();
  RECT r{};
  GetWindowRect(GetParent(list), &r);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 120);
  EXPECT_EQ(GetWindowLongA(list, GWL_STYLE) & LVS_TYPEMASK, static_cast<LONG>(LVS_REPORT));
  ASSERT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 30);
  auto header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(ItemText(list, 3, 0) + "/" + ItemText(list, 3, 1) + "/" + ItemText(list, 3, 2), "Item 3/30/kind3");

  // A column taken out takes its texts along; one put in shows with empty texts.
  EXPECT_EQ(Eval(u"l.RemoveColumn(1)"), "0");
  Settle();
  EXPECT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(ItemText(list, 3, 1), "kind3");
  EXPECT_EQ(Eval(u"l.AddColumn(2, 'Note', 50)"), "0");
  Settle();
  EXPECT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 2, 0), 50);
  // One put between others moves the texts after it one column on.
  EXPECT_EQ(Eval(u"l.AddColumn(1, 'Mid', 40) + ' ' + l.GetSubItem(ids[3], 2)[2]"), "0 kind3");
  Settle();
  EXPECT_EQ(ItemText(list, 3, 1) + "/" + ItemText(list, 3, 2), "/kind3");

  // The last item is brought into view, and stays there when the list is refreshed.
  EXPECT_EQ(Eval(u"l.EnsureItemIsVisible(ids[29])"), "0");
  const LRESULT top = SendMessageA(list, LVM_GETTOPINDEX, 0, 0);
  EXPECT_GT(top, 0);
  Eval(u"l.UpdateItem(ids[0], 'First', '', 0)");
  Settle();
  EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), top);
  EXPECT_EQ(Eval(u"var hit = l.GetItemFromPoint(5, 120 - 20, 0); (hit[0] == 0) + ' ' + (hit[1] == ids[29])"), "true true");

  // Columns the user sizes and double-clicks: the page allows the tracking.
  Eval(u"hear(l, 'onbegintrack', 1); hear(l, 'ontrack', 1); hear(l, 'onendtrack'); hear(l, 'oncolumndblclick');");
  SetCapture(nullptr);
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(80, 5));
  SendMessageA(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(120, 5));
  SendMessageA(header, WM_LBUTTONUP, 0, MAKELPARAM(120, 5));
  Settle();
  EXPECT_EQ(Eval(u"took()"), "onbegintrack:0|ontrack:0,120|onendtrack:0,120");
  EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), 120);
  Eval(u"l.UpdateItem(ids[1], 'Second', '', 0)");
  Settle();
  EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), 120) << "the width the user gave was lost";
  SendMessageA(header, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(150, 5));
  Settle();
  EXPECT_EQ(Eval(u"took()"), "oncolumndblclick:1");
  EXPECT_EQ(Eval(u"l.MarkColumn(1, 2) + ' ' + l.MarkColumn(-1, 0)"), "0 0");
  Settle();
  EXPECT_EQ(GetPropA(header, "HEADER::SORTED"), nullptr);
  EXPECT_EQ(reinterpret_cast<intptr_t>(GetPropA(header, "HEADER::SORTEDMODE")), 2);

  // A disabled element's control takes no input until the element is enabled again.
  Eval(u"l.setAttribute('VYRDisabled', 'true')");
  EXPECT_FALSE(IsWindowEnabled(list));
  Eval(u"l.setAttribute('VYRDisabled', 'false')");
  EXPECT_TRUE(IsWindowEnabled(list));
}

// Columns wider than the list scroll sideways: the scroll bar's codes and the wheel with Shift
// move the rows and the header together, never past the last column, and hit tests follow.
TEST_F(NativePage, WideColumnsScrollSideways) {
  HWND list = Behavior("l")->List()->Native();
  ASSERT_NE(list, nullptr);
  Eval(u"l.SetMode(1); l.AddColumn(0, 'Name', 150); l.AddColumn(1, 'Size', 150);"
       u"var a = l.AddItem(0, 'Ann', '100', '', 'ca', null, 0);");
  Settle();
  auto header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  auto left = [&] {
    RECT bounds{LVIR_BOUNDS, 0, 0, 0};
    SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds));
    return static_cast<int>(bounds.left);
  };
  auto headerLeft = [&] {
    RECT r{};
    GetWindowRect(header, &r);
    POINT p{r.left, r.top};
    ScreenToClient(list, &p);
    return static_cast<int>(p.x);
  };
  SendMessageA(list, WM_HSCROLL, SB_LINERIGHT, 0);
  EXPECT_EQ(left(), -16);
  EXPECT_EQ(headerLeft(), -16);
  SendMessageA(list, WM_HSCROLL, SB_RIGHT, 0);
  EXPECT_EQ(left(), 200 - 300);  // the last column's end at the list's right edge
  SendMessageA(list, WM_HSCROLL, SB_PAGERIGHT, 0);
  EXPECT_EQ(left(), -100);
  // The second column's text now starts at 50: a hit there is on the item, sub-item 1.
  LVHITTESTINFO hit{};
  hit.pt = POINT{60, 25};
  EXPECT_EQ(SendMessageA(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 0);
  EXPECT_EQ(hit.iSubItem, 1);
  // The wheel turned away from the user with Shift held goes back to the left.
  SendMessageA(list, WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, WHEEL_DELTA * 3), 0);
  EXPECT_EQ(left(), 0);
  EXPECT_EQ(headerLeft(), 0);
}

TEST_F(NativePage, ListLabelsAreEditedInAnEditBoxThatReturnKeepsAndEscapeDrops) {
  HWND list = Behavior("l")->List()->Native();
  ASSERT_NE(list, nullptr);
  Eval(u"l.SetMode(1); l.AddColumn(0, 'Name', 120); var a = l.AddItem(0, 'Ann', '', '', 'ca', null, 0);"
       u"var b = l.AddItem(1, 'Bob', '', '', 'cb', null, 0);"
       u"hear(l, 'onbeforelabeledit'); l.attachEvent('onafterlabeledit', function (e) {"
       u"  heard.push('after:' + e.VYREventData.join(',')); e.returnValue = e.VYREventData[2] != 'refused'; });");
  Settle();
  struct Case {
    const char16_t* item;
    const char* typed;
    int key;
    const char* heard;
    const char* label;
  } cases[] = {
      {u"a", "Anna", VK_RETURN, "onbeforelabeledit:0,ca|after:0,ca,Anna", "Anna"},
      {u"b", "Bobby", VK_ESCAPE, "onbeforelabeledit:1,cb|after:1,cb,", "Bob"},
      {u"b", "refused", VK_RETURN, "onbeforelabeledit:1,cb|after:1,cb,refused", "Bob"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(std::u16string(u"l.BeginItemLabelEdit(") + c.item + u")"), "0");
    auto edit = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr) << c.typed;
    EXPECT_EQ(GetFocus(), edit);
    SetWindowTextA(edit, c.typed);
    SendMessageA(edit, WM_KEYDOWN, static_cast<WPARAM>(c.key), 0);
    EXPECT_FALSE(IsWindow(edit)) << "the edit box stayed";
    EXPECT_EQ(Eval(u"took()"), c.heard);
    EXPECT_EQ(Eval(std::u16string(u"l.GetItem(") + c.item + u")[2]"), c.label);
    Settle();
  }
  // Script cancels an open edit: the label stays.
  EXPECT_EQ(Eval(u"l.BeginItemLabelEdit(a)"), "0");
  auto open = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0));
  ASSERT_NE(open, nullptr);
  SetWindowTextA(open, "Dropped");
  EXPECT_EQ(Eval(u"l.CancelItemLabelEdit(0) + ' ' + took() + ' ' + l.GetItem(a)[2]"),
            "0 onbeforelabeledit:0,ca|after:0,ca, Anna");
  EXPECT_FALSE(IsWindow(open));
  // The page may refuse the edit before it starts.
  Eval(u"l.attachEvent('onbeforelabeledit', function (e) { e.returnValue = false; });");
  EXPECT_EQ(Eval(u"l.BeginItemLabelEdit(a)"), "2");
  EXPECT_EQ(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0), 0);
}

TEST_F(NativePage, AHundredItemTreeExpandsScrollsToItsLastChildAndEditsALabel) {
  HWND tree = Behavior("t")->Tree()->Native();
  ASSERT_NE(tree, nullptr);
  Eval(u"var p = t.AddItem('root', 'last', 'Parent', 'children:yes', 16, 'p', null, 0).Item, kids = [];"
       u"for (var i = 0; i < 99; i++) kids.push(t.AddItem(p, 'last', 'Child ' + i, '', 16, 'c' + i, null, 0).Item);"
       u"hear(t, 'onitemafterexpand'); hear(t, 'onitemaftercollapse'); hear(t, 'onkeydown');");
  EXPECT_EQ(Eval(u"t.ExpandItem(p).Success"), "true");
  Settle();
  EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 100 + 2) << "the items, the hidden root and the spacer";
  EXPECT_EQ(Eval(u"took()"), "onitemafterexpand:" + Eval(u"p") + ",p");
  EXPECT_EQ(Eval(u"var r = t.GetScrollRange(); r.Success + ' ' + r.Min + ' ' + r.Max"), "true 0 99");
  EXPECT_EQ(Eval(u"t.GetScrollPosition().Position"), "0");

  EXPECT_EQ(Eval(u"t.ScrollToLastChild(p).Success"), "true");
  RECT client{}, line{};
  GetClientRect(tree, &client);
  *reinterpret_cast<HTREEITEM*>(&line) =
      Behavior("t")->Tree()->NativeItem(static_cast<uint32_t>(std::stoul(Eval(u"kids[98]"))));
  ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&line)));
  EXPECT_GE(line.top, 0);
  EXPECT_LE(line.bottom, client.bottom);
  const int position = std::stoi(Eval(u"t.GetScrollPosition().Position"));
  EXPECT_EQ(position, 100 - 160 / 16);
  EXPECT_EQ(Eval(u"var s = t.SetScrollPosition(0); s.Success + ' ' + s.OldPosition + ' ' + t.GetScrollPosition().Position"),
            "true " + std::to_string(position) + " 0");
  EXPECT_EQ(Eval(u"t.SetItemFirstVisible(kids[50]).Success + ' ' + t.GetScrollPosition().Position"), "true 51");
  // The first item shown reads back as the control shows it, after script's scrolling and the
  // user's alike.
  EXPECT_EQ(Eval(u"t.Get('itemfirstvisible').Item == kids[50]"), "true");
  SendMessageA(tree, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(Eval(u"t.Get('itemfirstvisible').Item == kids[51]"), "true");

  // The label of the last child: Return keeps what was typed when the page agrees.
  Eval(u"t.attachEvent('onafterlabeledit', function (e) { heard.push('after:' + e.VYREventData[2]); e.returnValue = true; });");
  EXPECT_EQ(Eval(u"t.BeginItemLabelEdit(kids[98]).Success"), "true");
  auto edit = reinterpret_cast<HWND>(SendMessageA(tree, TVM_GETEDITCONTROL, 0, 0));
  ASSERT_NE(edit, nullptr);
  SetWindowTextA(edit, "Renamed");
  SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(Eval(u"took() + ' ' + t.Get('itemtext', kids[98]).Text"), "after:Renamed Renamed");
  Settle();
  char text[64] = {};
  TVITEMEXA read{};
  read.mask = TVIF_TEXT;
  read.hItem = Behavior("t")->Tree()->NativeItem(static_cast<uint32_t>(std::stoul(Eval(u"kids[98]"))));
  read.pszText = text;
  read.cchTextMax = sizeof text;
  ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&read)));
  EXPECT_STREQ(text, "Renamed");

  // The user folds the parent from the keyboard: the page hears the key and the collapse.
  EXPECT_EQ(Eval(u"t.SelectItem(p).Success"), "true");
  Settle();
  Eval(u"took()");
  SendMessageA(tree, WM_KEYDOWN, VK_LEFT, 0);
  Settle();
  EXPECT_EQ(Eval(u"took()"), "onkeydown:37|onitemaftercollapse:" + Eval(u"p") + ",p");
  EXPECT_EQ(Eval(u"t.Get('itemstate', p).State"), "expandedonce selected");
  EXPECT_EQ(Eval(u"t.GetScrollRange().Max"), "0");
}

// In a single-expand tree a click that selects an item asks the page, folds the item open
// before and opens the clicked one; a page that answers "skipnew" leaves the clicked one shut.
// An item the pointer rests on shows its tip.
TEST_F(NativePage, ASingleExpandTreeOpensTheClickedItemAndFoldsTheOther) {
  HWND tree = Behavior("t")->Tree()->Native();
  ASSERT_NE(tree, nullptr);
  Eval(u"var a = t.AddItem('root', 'last', 'A', 'children:yes', 16, 'a', null, 0).Item;"
       u"var b = t.AddItem('root', 'last', 'B', 'children:yes', 16, 'b', null, 0).Item;"
       u"var c = t.AddItem('root', 'last', 'C', 'children:yes', 16, 'c', null, 0).Item;"
       u"for (var i = 0; i < 3; i++) { t.AddItem(a, 'last', 'a' + i, '', 16, 'a' + i, null, 0);"
       u"  t.AddItem(b, 'last', 'b' + i, '', 16, 'b' + i, null, 0); t.AddItem(c, 'last', 'c' + i, '', 16, 'c' + i, null, 0); }"
       u"t.Set('mode', 'singleexpand'); t.ExpandItem(a); t.SelectItem(a);"
       u"var answer; t.attachEvent('onitemsingleexpanding', function (e) {"
       u"  heard.push('single:' + e.VYREventData.join(',')); if (answer) e.returnValue = answer; });");
  Settle();
  EXPECT_NE(GetWindowLongA(tree, GWL_STYLE) & TVS_SINGLEEXPAND, 0);
  auto clickItem = [&](const char16_t* item) {
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) =
        Behavior("t")->Tree()->NativeItem(static_cast<uint32_t>(std::stoul(Eval(item))));
    ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
    SendMessageA(tree, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 2, r.top + 4));
    SendMessageA(tree, WM_LBUTTONUP, 0, MAKELPARAM(r.left + 2, r.top + 4));
    Settle();
  };
  Eval(u"took()");
  clickItem(u"b");
  EXPECT_EQ(Eval(u"took()"), Eval(u"'single:' + [b, 'b', a, 'a'].join(',')"));
  EXPECT_EQ(Eval(u"t.Get('itemstate', a).State + '|' + t.Get('itemstate', b).State"),
            "expandedonce|expanded expandedonce selected");
  EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 12 + 2);
  Eval(u"answer = 'skipnew'");
  clickItem(u"c");
  EXPECT_EQ(Eval(u"t.Get('itemstate', b).State + '|' + t.Get('itemstate', c).State"), "expandedonce|selected");

  // The pointer resting on an item shows the item's text in a tip, until it leaves.
  RECT r{};
  *reinterpret_cast<HTREEITEM*>(&r) = Behavior("t")->Tree()->NativeItem(static_cast<uint32_t>(std::stoul(Eval(u"b"))));
  ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
  SendMessageA(tree, WM_MOUSEHOVER, 0, MAKELPARAM(r.left + 2, r.top + 4));
  auto tip = reinterpret_cast<HWND>(SendMessageA(tree, TVM_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tip, nullptr);
  platform::user::TooltipContent content;
  ASSERT_TRUE(platform::user::GetTooltipContent(tip, &content));
  EXPECT_EQ(content.text, "B");
  EXPECT_TRUE(IsWindowVisible(tip));
  SendMessageA(tree, WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(tip));
}

// The mouse on the tree's items, through the hooks the container installs: a button opens its
// item through the page's events, a click on a "child" item tells the page of the child and
// selects the "parent" item, a right click over no item asks for the context menu without an
// item. Every row keeps the height it was added with.
TEST_F(NativePage, ClicksOnTreeItemsReachThePageAndAChildSelectsItsParent) {
  SetTreeItemEvents({FireTreeItemEventToPage, ToggleTreeItemThroughPage});
  HWND tree = Behavior("t")->Tree()->Native();
  ASSERT_NE(tree, nullptr);
  Eval(u"var p = t.AddItem('root', 'last', 'P', 'children:yes parent:yes', 16, 'p', null, 0).Item;"
       u"var c = t.AddItem(p, 'last', 'C', 'child:yes', 16, 'c', null, 0).Item;"
       u"var q = t.AddItem('root', 'last', 'Q', '', 24, 'q', null, 0).Item;"
       u"hear(t, 'onitemclick'); hear(t, 'onitemdblclick'); hear(t, 'onitemafterexpand'); hear(t, 'oncontextmenu');");
  Settle();
  auto line = [&](const char16_t* item) {
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = Behavior("t")->Tree()->NativeItem(static_cast<uint32_t>(std::stoul(Eval(item))));
    EXPECT_TRUE(SendMessageA(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r)));
    return r;
  };
  auto click = [&](UINT down, UINT up, int x, int y) {
    SendMessageA(tree, down, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageA(tree, up, 0, MAKELPARAM(x, y));
    Settle();
  };
  // Below the 1-pixel hidden root: P 16 pixels, Q 24.
  EXPECT_EQ(line(u"p").top, 1);
  EXPECT_EQ(line(u"q").bottom - line(u"q").top, 24);
  // P's button lies in the first 20 pixels of its row.
  click(WM_LBUTTONDOWN, WM_LBUTTONUP, 10, line(u"p").top + 8);
  EXPECT_EQ(Eval(u"took()"), Eval(u"'onitemafterexpand:' + [p, 'p'].join(',')"));
  // C, one level down: its text starts 62 pixels in.
  const RECT child = line(u"c");
  EXPECT_EQ(child.top, 17);
  click(WM_LBUTTONDOWN, WM_LBUTTONUP, 70, child.top + 8);
  EXPECT_EQ(Eval(u"took()"), Eval(u"'onitemclick:' + [c, 'c'].join(',')"));
  EXPECT_EQ(Eval(u"t.Get('itemselected').Item == p"), "true");
  // A double click on Q's text: the page hears it, and the expand routine's telling of the
  // opening (told now, before the click's event that waits for the script to finish).
  click(WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, 50, line(u"q").top + 8);
  EXPECT_EQ(Eval(u"took()"), Eval(u"'onitemafterexpand:' + [q, 'q'].join(',') + '|onitemdblclick:' + [q, 'q'].join(',')"));
  SendMessageA(tree, WM_RBUTTONUP, 0, MAKELPARAM(50, 150));
  Settle();
  EXPECT_EQ(Eval(u"took()"), "oncontextmenu:");
  SetTreeItemEvents({});
}

// The rows are drawn by their kind in the element's colours: a header item with a band along
// its bottom and its left half, a "parent" item past its first 20 pixels while it or its group
// holds the selection, a "child" item past its first 20 pixels and 2 pixels short of its
// bottom; a header whose section holds the selection, and a selected item the element gives
// no colour, show the highlight.
TEST_F(NativePage, RowsAreFilledByTheirKindInTheElementsColours) {
  InstallControlPainting();
  HWND tree = Behavior("t")->Tree()->Native();
  ASSERT_NE(tree, nullptr);
  Eval(u"t.setAttribute('-vyr-color-header', '#FF0000'); t.setAttribute('-vyr-color-parent-selected', '#00FF00');"
       u"t.setAttribute('-vyr-color-child', '#0000FF');"
       u"var h = t.AddItem('root', 'last', 'Head', 'header:yes children:yes', 20, 'h', null, 0).Item;"
       u"var p = t.AddItem(h, 'last', 'Group', 'parent:yes children:yes', 16, 'p', null, 0).Item;"
       u"var c = t.AddItem(p, 'last', 'Member', 'child:yes', 16, 'c', null, 0).Item;"
       u"var o = t.AddItem('root', 'last', 'Other', '', 16, 'o', null, 0).Item;"
       u"t.ExpandItem(h); t.ExpandItem(p); t.SelectItem(o);");
  auto pixel = [&](int x, int y) {
    Settle();
    SendMessageA(tree, WM_PAINT, 0, 0);
    int width = 0, height = 0;
    const uint32_t* px = GetWindowSurface(tree, &width, &height);
    return px != nullptr && x < width && y < height ? px[y * width + x] & 0xFFFFFF : 0xDEADBEEFu;
  };
  constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kHighlight = 0x3399FF;
  // Under the 1-pixel hidden root: Head 1-21, Group 21-37, Member 37-53, Other 53-69.
  EXPECT_EQ(pixel(150, 20), kRed) << "the header's band";
  EXPECT_EQ(pixel(30, 5), kRed) << "the header's left half (past its button)";
  EXPECT_NE(pixel(150, 10), kRed) << "the header's right half";
  EXPECT_NE(pixel(150, 29), kGreen) << "an open parent whose group holds no selection";
  EXPECT_EQ(pixel(150, 44), kBlue);
  EXPECT_NE(pixel(10, 44), kBlue) << "a child's first 20 pixels";
  EXPECT_NE(pixel(150, 52), kBlue) << "a child's last 2 lines";
  EXPECT_EQ(pixel(150, 60), kHighlight) << "the selected item";

  Eval(u"t.SelectItem(p)");
  EXPECT_EQ(pixel(150, 29), kGreen) << "the selected parent";
  EXPECT_NE(pixel(10, 29), kGreen);
  EXPECT_EQ(pixel(150, 10), kHighlight) << "the header of the selected section";
  EXPECT_NE(pixel(150, 44), kBlue) << "the child of the selected parent";
  EXPECT_NE(pixel(150, 60), kHighlight);
  platform::user::SetControlPainter(nullptr);
}

// Labels wider than the tree: with horizontal scrolling allowed the rows move sideways (lines
// of 16 pixels, to the end of the widest label, back with the wheel and Shift); a click on the
// moved text still finds its item. A tree made without it keeps its rows in place.
TEST_F(NativePage, ATreeWithLabelsWiderThanItselfScrollsSideways) {
  HWND tree = Behavior("t")->Tree()->Native();
  ASSERT_NE(tree, nullptr);
  Eval(u"var w = t.AddItem('root', 'last', 'A label much longer than the tree is wide', '', 16, 'w', null, 0).Item;"
       u"hear(t, 'onitemselectionchanged');");
  Settle();
  auto rect = [&](BOOL text) {
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = Behavior("t")->Tree()->NativeItem(static_cast<uint32_t>(std::stoul(Eval(u"w"))));
    EXPECT_TRUE(SendMessageA(tree, TVM_GETITEMRECT, text, reinterpret_cast<LPARAM>(&r)));
    return r;
  };
  SendMessageA(tree, WM_HSCROLL, SB_LINERIGHT, 0);
  EXPECT_EQ(rect(FALSE).left, 0) << "the tree is made without sideways scrolling";

  Eval(u"t.Set('mode', '-nohscroll')");
  Settle();
  SendMessageA(tree, WM_HSCROLL, SB_LINERIGHT, 0);
  EXPECT_EQ(rect(FALSE).left, -16);
  SendMessageA(tree, WM_HSCROLL, SB_RIGHT, 0);
  RECT client{};
  GetClientRect(tree, &client);
  const RECT label = rect(TRUE);
  EXPECT_EQ(label.right, client.right) << "the widest label ends at the right edge";
  EXPECT_LT(label.left, 0);
  SendMessageA(tree, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(label.right - 5, label.top + 8));
  SendMessageA(tree, WM_LBUTTONUP, 0, MAKELPARAM(label.right - 5, label.top + 8));
  Settle();
  EXPECT_EQ(Eval(u"t.Get('itemselected').Item == w"), "true");
  const int scrolled = rect(FALSE).left;
  SendMessageA(tree, WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, WHEEL_DELTA * 2), 0);
  Settle();
  EXPECT_EQ(rect(FALSE).left, std::min(scrolled + 2 * 16, 0));
}

// A list inside a box that scrolls: its control follows the element when the box is scrolled.
TEST(NativeControls, FollowTheirElementWhenABoxAroundItScrolls) {
  platform::user::RegisterCommonControlClasses();
  WNDCLASSA wc{};
  wc.lpfnWndProc = CommonWindowProc;
  wc.lpszClassName = "NativeFollowTop";
  RegisterClassA(&wc);
  HWND top = CreateWindowExA(0, "NativeFollowTop", "", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(top, SW_SHOWNA);
  CreateWindowAliveEvent(top, SkinHandle(), "follow", 0);
  auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, top);
  auto doc = Document::Parse(
      "<body style='margin:0'><div id='box' style='position:absolute;left:0;top:0;width:300px;height:150px;"
      "overflow:auto'><div style='height:120px'></div><div id='l' style='width:200px;height:100px;"
      "behavior:url(#default#VYRListView)'></div><div style='height:400px'></div></div></body>",
      "vyr:/app/index.html");
  doc->SetBehaviorFactory(factory);
  doc->AttachBehaviors();
  ElementBehavior* list = factory->LastCreated();
  ASSERT_EQ(doc->RunScripts(), 0);
  doc->SetViewSize(400, 300);
  doc->DocumentReady();
  ASSERT_NE(list->List()->Native(), nullptr);
  auto topOfControl = [&] {
    RECT r{};
    GetWindowRect(GetParent(list->List()->Native()), &r);
    POINT p{r.left, r.top};
    ScreenToClient(top, &p);
    return static_cast<int>(p.y);
  };
  EXPECT_EQ(topOfControl(), 120);
  test::Eval(doc.get(), u"document.getElementById('box').scrollTop = 70");
  std::vector<platform::html::DomNode*> boxes;
  for (platform::html::DomNode* n : doc->GetElementsByTagName("div")) {
    const std::string* id = n->Attribute("id");
    if (id != nullptr && *id == "box") boxes.push_back(n);
  }
  ASSERT_EQ(boxes.size(), 1u);
  doc->FireEvent(boxes[0], "onscroll");
  EXPECT_EQ(topOfControl(), 50);
  doc.reset();
  factory->Release();
  DestroyWindow(top);
}

}  // namespace
}  // namespace vyr::ui
