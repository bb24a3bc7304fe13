// The list view behavior driven by a real page's script: columns, items with sub-item texts,
// identifiers that name nothing once deleted, states, check boxes, reading and walking items,
// named values, and rows painted over the element in the list's and the items' colours.
#include <gtest/gtest.h>

#include <vector>

#include "platform/html/document/dom.h"
#include "tests/ui/behavior/page_eval.h"
#include "ui/behavior/element_behavior.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

// Builds small pages whose element carries a list view or header behavior, drives them through the
// page's script, and checks what script reads back against the behavior object, the painted pixels
// or the native header. Each test sets up in the same order: parse, set the factory, attach
// behaviors, take the behavior from LastCreated, run the scripts, then DocumentReady. Events
// raised by clicks wait in a queue, so DeliverPendingBehaviorEvents has to run before script can
// see them. Teardown drops the document before the last reference to the factory.
class ListPage : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
    doc_ = Document::Parse(
        "<body style='margin:0'><div id='l' style='position:absolute;left:0;top:0;width:200px;height:64px;"
        "behavior:url(#default#VYRListView)'></div>"
        "<script>var l = document.getElementById('l');"
        "function add(i, text, subs, options, custom) { return l.AddItem(i, text, subs, options, custom, null, 0); }"
        "</script></body>",
        "vyr:/app/index.html");
    doc_->SetBehaviorFactory(factory_);
    doc_->AttachBehaviors();
    // LastCreated names the list only because the page has a single element with a behavior. The
    // fixture borrows this pointer and never releases it.
    list_ = factory_->LastCreated();
    ASSERT_EQ(doc_->RunScripts(), 0);
    doc_->DocumentReady();
    ASSERT_NE(list_->List(), nullptr);
  }
  void TearDown() override {
    doc_.reset();
    factory_->Release();
  }
  std::string Eval(const std::u16string& code) { return test::Eval(doc_.get(), code); }
  BehaviorFactory* factory_ = nullptr;
  std::unique_ptr<Document> doc_;
  ElementBehavior* list_ = nullptr;
};

// Appending Ann and Bob with -1 and then inserting Zoe at 0 gives the order Zoe 0, Ann 1, Bob 2,
// which the later reads rely on. Returned arrays carry a status in slot 0, so a list of ids is one
// longer than its number of items.
TEST_F(ListPage, ItemsWithSubItemsReadBackInOrder) {
  Eval(u"l.AddColumn(0, 'Name', 80); l.AddColumn(1, 'Number', 60); l.AddColumn(2, 'Note', 60);"
       u"var a = add(-1, 'Ann', '100, \"x, y\"', 'checkbox checked', 'ca');"
       u"var b = add(-1, 'Bob', '200', 'checkbox', 'cb');"
       u"var z = add(0, 'Zoe', '', '', 'cz');");
  EXPECT_EQ(list_->List()->Columns().size(), 3u);
  EXPECT_EQ(Eval(u"l.GetItem(a).join('|')"), "0|1|Ann|0|0|" + Eval(u"a"));
  // Sub-item texts are split at commas, except inside double quotes: 100, "x, y" gives 100 for
  // column 1 and x, y for column 2.
  EXPECT_EQ(Eval(u"l.GetSubItem(a, 1)[2] + '/' + l.GetSubItem(a, 2)[2]"), "100/x, y");
  EXPECT_EQ(Eval(u"l.GetItem(z)[1] + ' ' + l.GetItemCustomParam(b)"), "0 cb");
  // Three items plus the status make 4. Zoe was added without the checkbox option and is still
  // listed as unchecked.
  EXPECT_EQ(Eval(u"l.GetItems(-1, 0).length + ' ' + (l.GetCheckedItems(-1)[1] == a) + ' ' + (l.GetUncheckedItems(-1).join(',') == '0,' + z + ',' + b)"),
            "4 true true");
  // Updating sets the text and the sub-items again.
  EXPECT_EQ(Eval(u"l.UpdateItem(b, 'Bea', 'a,\"b,c\"', 0) + ' ' + l.GetItem(b)[2] + ' ' + l.GetSubItem(b, 2)[2]"),
            "0 Bea b,c");
  // Selected items in control order; walking to the next item.
  Eval(u"l.SetItemState(b, 8, 8); l.SetItemState(z, 8, 8);");
  // Bob was selected before Zoe, yet Zoe comes first: the result follows position, not the order
  // of selection. The filter 0x100 picks the selected items.
  EXPECT_EQ(Eval(u"var s = l.GetItems(-1, 0x100); s.length + ' ' + (s[1] == z) + ' ' + (s[2] == b)"), "3 true true");
  // Here 0x100 turns the walk backwards, unlike its use in GetItems: forward from Zoe is Ann, back
  // from Bob is Ann, and past Bob, the last item, slot 0 holds 104.
  EXPECT_EQ(Eval(u"l.NavigateItems(z, 0)[2] + ' ' + l.NavigateItems(b, 0x100)[2] + ' ' + l.NavigateItems(b, 0)[0]"),
            "Ann Ann 104");
  // Deleting: an identifier that names nothing changes nothing; -1 empties the list.
  EXPECT_EQ(Eval(u"l.DeleteItem(a) + ' ' + l.DeleteItem(a) + ' ' + l.GetItem(a)[0] + ' ' + l.GetItemCustomParam(a).length"),
            "0 0 104 0");
  EXPECT_EQ(Eval(u"l.DeleteItem(-1); l.GetItems(-1, 0).length"), "1");
}

TEST_F(ListPage, RecordMembersAndNamedValues) {
  Eval(u"var a = add(-1, 'Ann', '', '', '');");
  // A name that was never stored gives 2 in the place of the value, the same number the setters
  // below return for an unknown item.
  EXPECT_EQ(Eval(u"l.SetItemExpando(a, 'k', 42) + ' ' + l.GetItemExpando(a, 'k') + ' ' + l.GetItemExpando(a, 'none')"),
            "0 42 2");
  EXPECT_EQ(Eval(u"l.SetItemFont(a, 'Mono', 12, 700, true, false, false) + ' ' + l.SetItemFont(99, 'x', 1, 1, 0, 0, 0)"),
            "0 2");
  EXPECT_EQ(Eval(u"l.SetItemColor(12345, '#FF0000', '') + ' ' + l.RemoveColumn(3) + ' ' + l.AddColumn(-1, 'x', 1)"),
            "2 2 2");
  // Too few arguments are not answered with a status: the call fails as a script error, so
  // ExecScript itself does not return S_OK.
  EXPECT_NE(doc_->Engine()->ExecScript(u"l.AddItem(0, 'too few')", u"", nullptr), S_OK);
}

// The sample points fit rows 16 pixels high: y 8 is in the first, 24 in the second, and 60 is
// below the third, which ends at 48, but still inside the 64 pixel element. Its width is 200, so x
// 150 is inside and 250 outside.
TEST_F(ListPage, RowsPaintInTheirColours) {
  Eval(u"l.SetColor('#FFFFFF', '#FFFFFF', '#000000'); add(-1, '', '', '', ''); var b = add(-1, '', '', '', '');"
       u"add(-1, '', '', '', ''); l.SetItemColor(b, '#00FF00', ''); l.SetItemState(b, 8, 8);");
  std::vector<uint32_t> pixels(300 * 100, 0);
  doc_->SetViewSize(300, 100);
  doc_->Render(pixels.data(), 300, 100, 300 * 4);
  // Holds the buffer by reference, so it reads the newest Render. It steps 300 pixels a row, where
  // Render is given 1200 bytes.
  auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * 300 + x]; };
  EXPECT_EQ(at(150, 8), 0xFFFFFFFFu);   // first row: the list's text background
  EXPECT_EQ(at(150, 24), 0xFF3399FFu);  // second row: selected
  Eval(u"l.SetItemState(b, 0, 8)");
  doc_->Render(pixels.data(), 300, 100, 300 * 4);
  EXPECT_EQ(at(150, 24), 0xFF00FF00u);  // its own colour
  // The colour text goes to the control as it is: #0000FF shows red there.
  Eval(u"l.SetColor('#0000FF', '', '')");
  doc_->Render(pixels.data(), 300, 100, 300 * 4);
  // Windows colour values keep red in the low byte, so 0x0000FF is pure red, 0xFFFF0000 in the
  // buffer. The green used earlier reads the same in both orders and could not show this.
  EXPECT_EQ(at(150, 60), 0xFFFF0000u);  // below the rows: the list's background
  EXPECT_EQ(at(250, 60), 0xFFFFFFFFu);  // outside the element
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

TEST_F(ListPage, PressesSelectRowsAndToggleCheckBoxes) {
  // The inner function gives each handler its own n; using the loop's variable would leave all
  // four with its last value. An entry loses the leading "on" and gets a colon only when the event
  // carries data.
  Eval(u"var a = add(-1, 'Ann', '', 'checkbox', 'ca'); var b = add(-1, 'Bob', '', '', 'cb'); var heard = [];"
       u"var names = ['onitemclick', 'oncheckboxitemclick', 'onitemdblclick', 'oncheckboxitemdblclick'];"
       u"for (var i = 0; i < names.length; i++) (function (n) { l.attachEvent(n, function (e) {"
       u"  heard.push(n.substring(2) + (e.VYREventData ? ':' + e.VYREventData.join(',') : '')); }); })(names[i]);");
  platform::html::DomNode* list = doc_->GetElementById("l");
  auto press = [&](int x, int y, const char* event = "onmousedown") {
    platform::html::EventDetails at{x, y, 1, 0};
    doc_->BubbleEvent(list, event, at);
    DeliverPendingBehaviorEvents();
  };
  press(50, 20);  // Bob's row
  EXPECT_EQ(Eval(u"heard.join('|')"), "itemclick:0," + Eval(u"b"));
  // Ann's check box: toggled, the selection stays.
  press(5, 5);
  EXPECT_EQ(Eval(u"heard = []; ''"), "");
  // The first press on the box checked Ann and left Bob selected. What it made the page hear was
  // cleared just above, so the next check sees the second press alone.
  EXPECT_EQ(Eval(u"(l.GetCheckedItems(-1)[1] == a) + ' ' + (l.GetItems(-1, 0x100)[1] == b)"), "true true");
  press(5, 5);
  // The second press unchecks Ann, so only the status slot is left. The box event carries no data,
  // hence no colon after its name.
  EXPECT_EQ(Eval(u"l.GetCheckedItems(-1).length + ' ' + heard.join('|')"), "1 checkboxitemclick");
  // Below the rows: nothing selected.
  press(50, 60);
  EXPECT_EQ(Eval(u"heard = []; l.GetItems(-1, 0x100).length"), "1");
  press(50, 4, "ondblclick");
  EXPECT_EQ(Eval(u"heard.join('|')"), "itemdblclick:0");
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

TEST(HeaderPage, ColumnsAndTheSortedColumn) {
  auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
  auto doc = Document::Parse("<body><div id='h' style='behavior:url(#default#VYRHeader)'></div></body>",
                             "vyr:/app/index.html");
  doc->SetBehaviorFactory(factory);
  doc->AttachBehaviors();
  ElementBehavior* header = factory->LastCreated();
  doc->RunScripts();
  doc->DocumentReady();
  auto eval = [&](const char16_t* code) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(doc->Engine()->ExecScript(code, u"", &v), S_OK) << doc->Engine()->LastError();
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  };
  EXPECT_EQ(eval(u"var h = document.getElementById('h'); h.VYRAddColumn(0, 'Name', 80, 7) + ' ' + h.VYRAddColumn(5, 'Tel', 60, 8)"),
            "0 0");
  // Tel was inserted at 5, past the end of a one-column header, and became column 1. Index 2 names
  // no column and gives the single entry 2.
  EXPECT_EQ(eval(u"h.VYRGetColumn(1).join('|') + ' ' + h.VYRGetColumn(2).join('|')"), "Tel|60|8 2");
  // The leading empty string makes the plus signs join text, giving 002 instead of a sum. Column 3
  // does not exist and accounts for the 2; the parameter 7 survives the new text and width.
  EXPECT_EQ(eval(u"'' + h.VYRSetColumnText(0, 'Who') + h.VYRSetColumnWidth(0, 90) + h.VYRSetColumnParam(3, 1) + ' ' +"
                 u"h.VYRGetColumn(0).join('|')"),
            "002 Who|90|7");
  eval(u"h.VYRSetSort(1, 2)");
  // Sorted counts from 1 so that 0 can stand for no sorted column: column 1 reads as 2. Sort mode
  // 0 clears it, even though column 1 is passed again.
  EXPECT_EQ(header->Header()->Sorted(), 2);
  EXPECT_EQ(header->Header()->SortedMode(), 2);
  eval(u"h.VYRSetSort(1, 0)");
  EXPECT_EQ(header->Header()->Sorted(), 0);
  doc.reset();
  factory->Release();
}

}  // namespace
}  // namespace vyr::ui

#include "platform/user/controls.h"
#include "ui/window/child_controls.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"

namespace vyr::ui {
namespace {

// A native header of a header element, clicked by the user inside a container window: a click
// on a column title tells the element which column; dividers, the space beyond the titles and
// headers of no element tell nobody.
TEST(HeaderPage, ClicksOnColumnTitlesReachTheElement) {
  // No container window goes to the factory here; the test makes its own native headers and ties
  // one to the element through a window property.
  auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
  auto doc = Document::Parse(
      "<body><div id='h' style='behavior:url(#default#VYRHeader)'></div>"
      "<script>var heard = []; document.getElementById('h').attachEvent('oncolumnclick', function (e) {"
      "  heard.push(e.VYREventData.join(',')); });</script></body>",
      "vyr:/app/index.html");
  doc->SetBehaviorFactory(factory);
  doc->AttachBehaviors();
  ElementBehavior* header = factory->LastCreated();
  ASSERT_EQ(doc->RunScripts(), 0);
  doc->DocumentReady();
  // Delivers, reads and empties the page's record in one go, so each case starts with nothing
  // heard.
  auto heard = [&] {
    DeliverPendingBehaviorEvents();
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(doc->Engine()->ExecScript(u"var out = heard.join('|'); heard = []; out", u"", &v), S_OK);
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  };

  platform::user::RegisterCommonControlClasses();
  WNDCLASSA wc{};
  wc.lpfnWndProc = CommonWindowProc;
  wc.lpszClassName = "HeaderClicksTop";
  RegisterClassA(&wc);
  HWND top = CreateWindowExA(0, "HeaderClicksTop", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  CreateWindowAliveEvent(top, SkinHandle(), "headers", 0);
  SetWindowEventSink([](HWND, const char*, const std::vector<WindowEventArg>&, DWORD) { return 104; });
  SetHeaderColumnClickSink(&FireHeaderColumnClick);
  // The titles cover 0 to 50 and 50 to 100 of a bar 200 wide, which puts a divider at 50 and
  // leaves free space from 100 on. Insert position 9 is past the end, so both items are appended.
  auto makeHeader = [&](int id) {
    HWND native = CreateWindowExA(0, WC_HEADERA, "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 20, top,
                                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    for (int width : {50, 50}) {
      HDITEMA item{};
      item.mask = HDI_WIDTH;
      item.cxy = width;
      SendMessageA(native, HDM_INSERTITEMA, 9, reinterpret_cast<LPARAM>(&item));
    }
    SubclassChildControl(native);
    return native;
  };
  auto click = [](HWND native, int x) {
    SendMessageA(native, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 5));
    SendMessageA(native, WM_LBUTTONUP, 0, MAKELPARAM(x, 5));
  };
  HWND native = makeHeader(60);
  // The property holds the behavior's id and not a pointer, so a click can look it up and find
  // nothing once the behavior is gone.
  SetPropA(native, "CVYRBEHAVIOR", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(header->Id())));
  struct Case {
    int x;
    const char* heard;
  } cases[] = {{70, "1"}, {20, "0"}, {50, ""} /* divider */, {150, ""} /* beyond the titles */};
  for (const Case& c : cases) {
    click(native, c.x);
    EXPECT_EQ(heard(), c.heard) << c.x;
  }
  // A header of no element, and one that names a behavior long gone.
  HWND plain = makeHeader(61);
  click(plain, 70);
  SetPropA(plain, "CVYRBEHAVIOR", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FFFFFF0)));
  click(plain, 70);
  EXPECT_EQ(heard(), "");

  SetHeaderColumnClickSink(nullptr);
  SetWindowEventSink(nullptr);
  DestroyWindow(top);
  doc.reset();
  factory->Release();
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

// A header element in a container window gets a native header over its client rectangle: the
// columns script gives are its titles, a click on one reaches the element, it hides with the
// element and goes with it.
TEST(HeaderPage, TheElementGetsANativeHeaderOverItself) {
  platform::user::RegisterCommonControlClasses();
  WNDCLASSA wc{};
  wc.lpfnWndProc = CommonWindowProc;
  wc.lpszClassName = "HeaderNativeTop";
  RegisterClassA(&wc);
  HWND top = CreateWindowExA(0, "HeaderNativeTop", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(top, SW_SHOWNA);
  CreateWindowAliveEvent(top, SkinHandle(), "headers", 0);
  SetWindowEventSink([](HWND, const char*, const std::vector<WindowEventArg>&, DWORD) { return 104; });
  SetHeaderColumnClickSink(&FireHeaderColumnClick);

  auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, top);
  auto doc = Document::Parse(
      "<body style='margin:0'><div id='h' style='position:absolute;left:10px;top:20px;width:120px;height:24px;"
      "behavior:url(#default#VYRHeader)'></div>"
      "<script>var heard = []; var h = document.getElementById('h');"
      "h.attachEvent('oncolumnclick', function (e) { heard.push(e.VYREventData.join(',')); });</script></body>",
      "vyr:/app/index.html");
  doc->SetBehaviorFactory(factory);
  doc->AttachBehaviors();
  ElementBehavior* header = factory->LastCreated();
  ASSERT_NE(header->Header(), nullptr);
  ASSERT_EQ(doc->RunScripts(), 0);
  EXPECT_EQ(test::Eval(doc.get(), u"h.VYRAddColumn(0, 'Name', 60, 7)"), "0");
  doc->SetViewSize(300, 200);
  doc->DocumentReady();
  HWND native = header->Header()->Native();
  ASSERT_NE(native, nullptr);
  // The header fills a reference container of the page's window.
  ASSERT_NE(GetParent(native), top);
  EXPECT_EQ(GetParent(GetParent(native)), top);
  EXPECT_NE(GetPropA(GetParent(native), "CBEHAVIORREFCONTAINER"), nullptr);
  EXPECT_TRUE(IsWindowVisible(native));
  RECT r{};
  GetWindowRect(native, &r);
  // Turns screen coordinates into client coordinates of top. The count 2 treats the RECT as two
  // points, so both corners are converted and compare with the position and size in the page's
  // style.
  MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right - r.left, 120);
  EXPECT_EQ(r.bottom - r.top, 24);

  // Columns given before and after the header was made are its titles.
  EXPECT_EQ(test::Eval(doc.get(), u"h.VYRAddColumn(1, 'Size', 40, 8)"), "0");
  EXPECT_EQ(test::Eval(doc.get(), u"h.VYRSetColumnText(0, 'File')"), "0");
  ASSERT_EQ(SendMessageA(native, HDM_GETITEMCOUNT, 0, 0), 2);
  char text[64] = {};
  HDITEMA item{};
  item.mask = HDI_WIDTH | HDI_TEXT | HDI_LPARAM;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(native, HDM_GETITEMA, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(text, "Size");
  EXPECT_EQ(item.cxy, 40);
  EXPECT_EQ(item.lParam, 8);
  SendMessageA(native, HDM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(text, "File");

  // The user clicks the second title.
  SendMessageA(native, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(70, 5));
  // The titles are 60 and 40 wide, so x 70 falls in the second, 60 to 100, and the page hears
  // index 1.
  SendMessageA(native, WM_LBUTTONUP, 0, MAKELPARAM(70, 5));
  DeliverPendingBehaviorEvents();
  EXPECT_EQ(test::Eval(doc.get(), u"heard.join('|')"), "1");

  test::Eval(doc.get(), u"h.style.display = 'none'");
  EXPECT_FALSE(IsWindowVisible(native));
  test::Eval(doc.get(), u"h.style.display = 'block'");
  EXPECT_TRUE(IsWindowVisible(native));

  test::Eval(doc.get(), u"document.body.innerHTML = ''");
  // The document is still alive here, so removing the element must destroy the window, without
  // help from the teardown below.
  EXPECT_FALSE(IsWindow(native)) << "the header outlived its element";

  SetHeaderColumnClickSink(nullptr);
  SetWindowEventSink(nullptr);
  DestroyWindow(top);
  doc.reset();
  factory->Release();
}

}  // namespace
}  // namespace vyr::ui
