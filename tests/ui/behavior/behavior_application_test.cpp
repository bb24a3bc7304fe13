// The test application: a container page with a skinned button, a tree view fed from script and
// a list view with sub-items, shown in its container window. The user's mouse messages reach
// the window; the page's script hears the events in order, and the window surface shows the
// button's frame for each state and the list's rows.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "../../host/host_fixture.h"
#include "host/container.h"
#include "host/container_friends.h"
#include "host/document_host_site.h"
#include "package/drova.h"
#include "platform/html/document/dom.h"
#include "platform/kernel.h"
#include "platform/user/input.h"
#include "platform/user/user.h"
#include "services/container_object.h"
#include "ui/behavior/drag_session.h"
#include "platform/user/controls.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/tree_view.h"
#include "ui/controls/control_painting.h"
#include "ui/skin/drova_skins.h"

namespace vyr::ui {
namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

class BehaviorApplication : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    InstallElementBehaviors();
    vyr::package::DrovaClearForTesting();
    SKINInstallDrovaSkins();
    UseFolder();
    std::filesystem::copy_file(std::string(VYR_TEST_DATA_DIR) + "/button_states_hit.png", root_ / "app" / "button_states.png");
    Write("app/skins/button.dvc", "@define #btn as public\r\n\tlayer1: 1\r\n\tlayer1.type: static\r\n"
                                  "\tlayer1.static.size: 20,10\r\n\tlayer1.static.alignment: lefttop\r\n"
                                  "\tlayer1.image: 1\r\n\tlayer1.image.file: " + Win("app/button_states.png") + "\r\n");
    Write("app/index.html",
          "<html><body style='margin:0;background:#FFFFFF'>"
          "<div id='call' style='position:absolute;left:10px;top:10px;width:20px;height:10px;"
          "-vyr-class:url(/skins/button.dvc#btn);behavior:url(#default#VYRButton)'></div>"
          "<div id='tree' style='position:absolute;left:10px;top:40px;width:100px;height:50px;"
          "behavior:url(#default#VYRTreeView)'></div>"
          "<div id='list' style='position:absolute;left:120px;top:40px;width:150px;height:48px;"
          "behavior:url(#default#VYRListView)'></div>"
          "<script>"
          "var log = []; var call = document.getElementById('call');"
          "call.attachEvent('onmousedown', function () { log.push('down'); });"
          "call.attachEvent('onmouseup', function () { log.push('up'); });"
          "call.attachEvent('onclick', function () { log.push('click'); });"
          "var tree = document.getElementById('tree');"
          "tree.attachEvent('onitembeforeexpand', function (e) { log.push('before:' + e.VYREventData[1]); });"
          "tree.attachEvent('onitemafterexpand', function (e) { log.push('after:' + e.VYREventData[1]); });"
          "function feed() {"
          "  tree.Feeding = true;"
          "  var friends = tree.AddItem('root', 'last', 'Friends', '', 0, 'friends', null, 0).Item;"
          "  tree.AddItem(friends, 'last', 'Ann', '', 0, 'ann', null, 0); tree.AddItem(friends, 'last', 'Bob', '', 0, 'bob', null, 0);"
          "  tree.ExpandItem(friends); tree.CollapseItem(friends);"  // silent while feeding
          "  tree.Feeding = false; return friends; }"
          "var friends = feed();"
          "var list = document.getElementById('list');"
          "list.AddColumn(0, 'Name', 70); list.AddColumn(1, 'Number', 80);"
          "var ann = list.AddItem(-1, 'Ann', '100, \"Home, main\"', '', 'ann', null, 0);"
          "list.AddItem(-1, 'Bob', '200', '', 'bob', null, 0);"
          "list.SetColor('', '#FFFFFF', '#000000');"
          "</script></body></html>");
    app_ = host::BrowserContainer::Create("app", host::WB_ALLOWSVYR);
    ASSERT_EQ(app_->Navigate("vyr:/index.html"), S_OK);
    doc_ = app_->CurrentDocument();
    ASSERT_NE(doc_, nullptr);
    SetWindowPos(app_->Window(), nullptr, 0, 0, 300, 120, SWP_NOMOVE | SWP_NOZORDER);
    Paint();
  }
  void TearDown() override {
    app_->Destroy();
    DeliverPendingBehaviorEvents();
    host::SetBehaviorFactoryMaker(nullptr);
    vyr::package::DrovaSetSkinFactory(nullptr);
    vyr::package::DrovaClearForTesting();
    HostFixture::TearDown();
  }
  void Paint() {
    InvalidateRect(app_->Window(), nullptr, FALSE);
    UpdateWindow(app_->Window());
  }
  uint32_t Pixel(int x, int y) {
    int w = 0, h = 0;
    uint32_t* px = GetWindowSurface(app_->Window(), &w, &h);
    return px != nullptr && x < w && y < h ? px[y * w + x] : 0;
  }
  void Mouse(UINT message, int x, int y) {
    SendMessageA(app_->Window(), message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELONG(x, y));
    UpdateWindow(app_->Window());
  }
  std::string Eval(const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(doc_->Engine()->ExecScript(code, u"", &v), S_OK) << doc_->Engine()->LastError();
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  }
  host::BrowserContainer* app_ = nullptr;
  platform::html::Document* doc_ = nullptr;
};

TEST_F(BehaviorApplication, ButtonStatesOnTheWindowAndEventsInOrder) {
  EXPECT_EQ(Pixel(20, 15), kRed);
  Mouse(WM_MOUSEMOVE, 20, 15);
  EXPECT_EQ(Pixel(20, 15), kGreen);
  Mouse(WM_LBUTTONDOWN, 20, 15);
  EXPECT_EQ(Pixel(20, 15), kBlue);
  Mouse(WM_LBUTTONUP, 20, 15);
  EXPECT_EQ(Pixel(20, 15), kGreen);
  DeliverPendingBehaviorEvents();
  Mouse(WM_MOUSEMOVE, 200, 110);
  EXPECT_EQ(Pixel(20, 15), kRed);
  EXPECT_EQ(Eval(u"log.join('|')"), "down|up|click");
  EXPECT_EQ(Pixel(5, 5), kWhite);  // the page around the button
}

// A behavior hands script its skin's class as a "VYRDrova" object, a new one per read; a
// behavior without a skin has none to give.
TEST_F(BehaviorApplication, DrovaClassOfTheSkin) {
  EXPECT_EQ(Eval(u"var d = call.DrovaClass; (d != null) + ' ' + (d.Id > 0) + ' ' + (call.DrovaClass === d)"),
            "true true false");
  EXPECT_EQ(Eval(u"call.DrovaClass.Id == d.Id"), "true");
  EXPECT_EQ(Eval(u"typeof tree.DrovaClass"), "undefined");
  EXPECT_NE(doc_->Engine()->ExecScript(u"call.DrovaClass = 1", u"", nullptr), S_OK);
}

// Pressing a list or tree row and moving the pointer more than a few pixels with the button
// held drags the row's item: the page is asked what to drag with the item and its custom text.
// A release or Escape before that, or a press below the rows, drags nothing.
TEST_F(BehaviorApplication, RowsPressedAndMovedStartADrag) {
  struct Step {
    int x, y;
    bool left, escape;
  };
  std::deque<Step> steps;
  SetDragStepFunction([&steps](DragStep* step) {
    if (steps.empty()) return false;
    const Step s = steps.front();
    steps.pop_front();
    SetCursorPos(s.x, s.y);
    platform::user::SetKeyDown(VK_LBUTTON, s.left);
    platform::user::SetKeyDown(VK_ESCAPE, s.escape);
    return ReadDesktopDragStep(step);
  });
  Eval(u"log = []; function VYROnDragStart(e, v, t) { log.push('drag:' + e.id + ',' + v + ',' + t); return ''; }");
  auto press = [&](int x, int y, std::deque<Step> pointer) {
    steps = std::move(pointer);
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
    EXPECT_TRUE(steps.empty()) << x << "," << y;
  };
  press(130, 45, {{100, 100, true, false}, {104, 96, true, false}, {105, 100, true, false}});  // list row 0
  press(130, 62, {{100, 100, true, false}, {101, 101, true, false}, {101, 101, false, false}});  // released
  press(40, 45, {{0, 0, true, false}, {0, 9, true, false}});                                     // tree row 0
  press(130, 62, {{100, 100, true, false}, {100, 100, true, true}});                             // Escape
  press(130, 84, {});                                                                             // below the rows
  DeliverPendingBehaviorEvents();
  EXPECT_EQ(Eval(u"log.join('|')"), Eval(u"'drag:list,0,ann|drag:tree,' + friends + ',friends'"));
  SetDragStepFunction(nullptr);
  platform::user::ResetInput();
}

// Rows dragged in the list's and the tree's controls (a press, then the pointer moved away with
// the button held) drag their items as rows pressed on the elements do.
TEST_F(BehaviorApplication, RowsDraggedInTheControlsStartADrag) {
  HWND list = nullptr, tree = nullptr;
  for (uint32_t id = 1; id < 4096; ++id) {
    ElementBehavior* b = ElementBehavior::FromId(id);
    if (b == nullptr || b->ContainerWindow() != app_->Window()) continue;
    if (b->List() != nullptr) list = b->List()->Native();
    if (b->Tree() != nullptr) tree = b->Tree()->Native();
  }
  ASSERT_NE(list, nullptr);
  ASSERT_NE(tree, nullptr);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  std::deque<std::pair<int, int>> steps;
  SetDragStepFunction([&steps](DragStep* step) {
    if (steps.empty()) return false;
    SetCursorPos(steps.front().first, steps.front().second);
    steps.pop_front();
    platform::user::SetKeyDown(VK_LBUTTON, false);  // dropped at once
    return ReadDesktopDragStep(step);
  });
  Eval(u"log = []; function VYROnDragStart(e, v, t) { log.push('drag:' + e.id + ',' + v + ',' + t); return ''; }");
  auto drag = [&](HWND control, int x, int y, int moveBy) {
    steps = {{100, 100}};
    SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageA(control, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + moveBy, y));
    SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(x + moveBy, y));
  };
  drag(list, 38, 18, 2);   // within the threshold: no drag
  drag(list, 38, 18, 10);  // the icon of item 0 (the list shows icons)
  drag(tree, 30, 8, 10);  // the tree's first row
  DeliverPendingBehaviorEvents();
  EXPECT_EQ(Eval(u"log.join('|')"), Eval(u"'drag:list,0,ann|drag:tree,' + friends + ',friends'"));
  SetDragStepFunction(nullptr);
  platform::user::ResetInput();
}

TEST_F(BehaviorApplication, TreeFedFromScriptAndListWithSubItems) {
  // Feeding was silent; the user's expand asks and tells the page.
  EXPECT_EQ(Eval(u"log.length + ' ' + tree.Get('itemcount', friends, false).Count"), "0 2");
  EXPECT_EQ(Eval(u"tree.ExpandItem(friends).Success + ' ' + log.join('|')"), "true before:friends|after:friends");
  EXPECT_EQ(Eval(u"list.GetSubItem(ann, 2)[2] + ' ' + list.GetItems(-1, 0).length"), "Home, main 3");
  // The list's rows are in its control over the element, selection included, once the
  // posted refresh ran.
  ElementBehavior* listBehavior = nullptr;
  for (uint32_t id = 1; id < 4096 && listBehavior == nullptr; ++id) {
    ElementBehavior* b = ElementBehavior::FromId(id);
    if (b != nullptr && b->List() != nullptr && b->ContainerWindow() == app_->Window()) listBehavior = b;
  }
  ASSERT_NE(listBehavior, nullptr);
  HWND native = listBehavior->List()->Native();
  ASSERT_NE(native, nullptr);
  auto settle = [] {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  };
  settle();
  ASSERT_EQ(SendMessageA(native, LVM_GETITEMCOUNT, 0, 0), 2);
  char text[64] = {};
  LVITEMA get{};
  get.iSubItem = 1;
  get.pszText = text;
  get.cchTextMax = sizeof text;
  SendMessageA(native, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&get));
  EXPECT_STREQ(text, "100");
  RECT at{};
  GetWindowRect(GetParent(native), &at);
  MapWindowPoints(nullptr, app_->Window(), reinterpret_cast<POINT*>(&at), 2);
  EXPECT_EQ(at.left, 120);
  EXPECT_EQ(at.top, 40);
  Eval(u"list.SetItemState(ann, 8, 8)");
  settle();
  EXPECT_EQ(SendMessageA(native, LVM_GETITEMSTATE, 0, LVIS_SELECTED), static_cast<LRESULT>(LVIS_SELECTED));
}

// The words script sets on the tree's control reach the control, answer what it held before,
// and read back; the item's rows are where the element draws them.
TEST_F(BehaviorApplication, TreeControlWordsReachTheControlAndReadBack) {
  ElementBehavior* treeBehavior = nullptr;
  for (uint32_t id = 1; id < 4096 && treeBehavior == nullptr; ++id) {
    ElementBehavior* b = ElementBehavior::FromId(id);
    if (b != nullptr && b->Tree() != nullptr && b->ContainerWindow() == app_->Window()) treeBehavior = b;
  }
  ASSERT_NE(treeBehavior, nullptr);
  HWND native = treeBehavior->Tree()->Native();
  ASSERT_NE(native, nullptr);
  auto settle = [] {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  };
  // A fresh control: the default colours, a 200 ms scroll time, one cell's indent.
  EXPECT_EQ(Eval(u"var r = tree.Get('insertmarkcolor'); r.Success + ' ' + (r.Color >>> 0).toString(16)"), "true ff000000");
  EXPECT_EQ(Eval(u"tree.Get('scrolltime').Time + ' ' + tree.Get('indent').Indent"), "200 20");
  // Setting answers the previous value and the control holds the new one, red and blue
  // exchanged as the control keeps colours.
  EXPECT_EQ(Eval(u"tree.Set('scrolltime', 350).LastTime + ' ' + tree.Get('scrolltime').Time"), "200 350");
  EXPECT_EQ(Eval(u"(tree.Set('linecolor', 0xFF112233).LastColor >>> 0).toString(16)"), "ff000000");
  EXPECT_EQ(Eval(u"var a = tree.Set('insertmarkcolor', '#FF0000'); var b = tree.Set('insertmarkcolor', 0xFFFF0000);"
                 u"(a.LastColor >>> 0).toString(16) + ' ' + (b.LastColor >>> 0).toString(16)"),
            "ff000000 ffff0000");
  EXPECT_EQ(Eval(u"tree.Set('indent', 24).Success + ' ' + tree.Get('indent').Indent"), "true 24");
  EXPECT_EQ(Eval(u"tree.ExpandItem(friends); var annItem = tree.Get('itemchild', friends).Item;"
                 u"tree.Set('itemselectedimageindex', annItem, 3).Success + ' ' + tree.Set('iteminsertmark', annItem, true).Success"),
            "true true");
  // An item that is not there is refused.
  EXPECT_EQ(Eval(u"tree.Set('iteminsertmark', 987654, false).Success + ' ' + tree.Set('itemselectedimageindex', 987654, 1).Success"),
            "false false");
  settle();
  EXPECT_EQ(SendMessageA(native, TVM_GETSCROLLTIME, 0, 0), 350);
  EXPECT_EQ(SendMessageA(native, TVM_GETINDENT, 0, 0), 24);
  EXPECT_EQ(static_cast<uint32_t>(SendMessageA(native, TVM_GETLINECOLOR, 0, 0)), 0xFF332211u);
  EXPECT_EQ(static_cast<uint32_t>(SendMessageA(native, TVM_GETINSERTMARKCOLOR, 0, 0)), 0xFF0000FFu);
  // Ann's item in the control, found by its text: its selected image and the row it is drawn in.
  HTREEITEM annShown = nullptr;
  for (auto at = reinterpret_cast<HTREEITEM>(SendMessageA(native, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0)); at != nullptr;
       at = reinterpret_cast<HTREEITEM>(SendMessageA(native, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(at)))) {
    char text[32] = {};
    TVITEMEXA read{};
    read.mask = TVIF_TEXT;
    read.hItem = at;
    read.pszText = text;
    read.cchTextMax = sizeof text;
    if (SendMessageA(native, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&read)) && std::string(text) == "Ann") annShown = at;
  }
  ASSERT_NE(annShown, nullptr);
  TVITEMEXA get{};
  get.mask = TVIF_SELECTEDIMAGE;
  get.hItem = annShown;
  ASSERT_TRUE(SendMessageA(native, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get)));
  EXPECT_EQ(get.iSelectedImage, 3);
  RECT row{};
  *reinterpret_cast<HTREEITEM*>(&row) = annShown;
  ASSERT_TRUE(SendMessageA(native, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row)));
  ASSERT_EQ(row.bottom - row.top, 16);
  // Ann is at depth 1: its parts are counted one level deeper, 20 pixels each for button and
  // image, then a 2-pixel gap before the text; the client part leaves the row's first 20.
  RECT client{};
  GetClientRect(native, &client);
  const std::string top = std::to_string(row.top), bottom = std::to_string(row.bottom), w = std::to_string(client.right);
  EXPECT_EQ(Eval(u"var q = tree.Get('itemrects', annItem); q.Success + '|' + q.Client + '|' + q.Button + '|' + q.Image + '|' + q.Text"),
            "true|20, " + top + ", " + std::to_string(client.right - 20) + ", 16|40, " + top + ", 60, " + bottom + "|60, " +
                top + ", 80, " + bottom + "|82, " + top + ", " + w + ", " + bottom);
  EXPECT_EQ(Eval(u"tree.Get('itemrects', 'root').Success"), "false");
  // Three rows of 16 pixels under the one-pixel hidden root: all fit the 50 pixels of the element.
  ASSERT_GE(client.bottom, 49);
  EXPECT_EQ(Eval(u"tree.Get('itemvisiblecount').Count"), "3");
  // The insert mark after "Ann" is a red line along the bottom of its row.
  InstallControlPainting();
  SendMessageA(native, WM_PAINT, 0, 0);
  int width = 0, height = 0;
  const uint32_t* px = GetWindowSurface(native, &width, &height);
  ASSERT_NE(px, nullptr);
  ASSERT_GT(height, row.bottom);
  EXPECT_EQ(px[(row.bottom - 1) * width + 50], kRed);
  EXPECT_NE(px[(row.bottom - 4) * width + 50], kRed);
}

// The tree's own scroll bar gives way to the container's, control 3000 beside the tree in its
// reference container: shown along the element's right edge, 11 pixels wide and as high as
// the element, only while the rows do not fit the element's 50 pixels.
TEST_F(BehaviorApplication, TheTreesScrollBarShowsWhileItsRowsOverflow) {
  ElementBehavior* treeBehavior = nullptr;
  for (uint32_t id = 1; id < 4096 && treeBehavior == nullptr; ++id) {
    ElementBehavior* b = ElementBehavior::FromId(id);
    if (b != nullptr && b->Tree() != nullptr && b->ContainerWindow() == app_->Window()) treeBehavior = b;
  }
  ASSERT_NE(treeBehavior, nullptr);
  HWND native = treeBehavior->Tree()->Native();
  ASSERT_NE(native, nullptr);
  HWND container = GetParent(native);
  HWND bar = nullptr;
  for (HWND c = GetWindow(container, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
    if (GetWindowLongA(c, GWL_ID) == 3000) bar = c;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetPropA(bar, "SCROLLBAR:SIMULATE"), static_cast<HANDLE>(native));
  ShowWindow(app_->Window(), SW_SHOWNA);  // a bar is placed only in a window that shows
  InstallControlPainting();
  auto settle = [&] {
    for (int round = 0; round < 4; ++round) {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      SendMessageA(native, WM_PAINT, 0, 0);
    }
  };
  auto placed = [&](HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    MapWindowPoints(nullptr, container, reinterpret_cast<POINT*>(&r), 2);
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  };
  settle();
  EXPECT_FALSE(IsWindowVisible(bar)) << "one row fits";
  Eval(u"for (var i = 0; i < 10; i++) tree.AddItem('root', 'last', 'Row ' + i, '', 0, 'r' + i, null, 0);");
  settle();
  EXPECT_TRUE(IsWindowVisible(bar)) << "eleven rows of 16 pixels overflow";
  EXPECT_EQ(placed(bar), "89,0,100,50");
  EXPECT_EQ(placed(native), "0,0,100,50");
  Eval(u"tree.Reset();");
  settle();
  EXPECT_FALSE(IsWindowVisible(bar)) << "no rows";
}

TEST_F(BehaviorApplication, SortsByThePagesCompareFunctions) {
  Eval(u"function byCustomDesc(a, b) { return a < b ? 1 : a > b ? -1 : 104; }"
       u"function byNumber(a, b) { return Number(list.GetSubItem(a, 1)[2]) - Number(list.GetSubItem(b, 1)[2]); }"
       u"var flip = 0; function chaos(a, b) { flip++; return flip % 3 ? -1 : 1; }");
  EXPECT_EQ(Eval(u"tree.Sort(friends, 'byCustomDesc', false).Success + ' ' +"
                 u"tree.Get('itemcustom', tree.Get('itemchild', friends).Item).Custom"),
            "true bob");
  Eval(u"list.AddItem(0, 'Zed', '50', '', 'zed', null, 0);");
  EXPECT_EQ(Eval(u"list.SortItems('byNumber') + ' ' + list.GetItems(-1, 0).slice(1).map(function (i) {"
                 u" return list.GetItem(i)[2]; }).join(',')"),
            "0 Zed,Ann,Bob");
  // A function that is no order, or no function at all, leaves every item in the list.
  EXPECT_EQ(Eval(u"list.SortItems('chaos'); list.SortItems('nothing'); list.GetItems(-1, 0).length"), "4");
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

class ContainerElement : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    InstallElementBehaviors();
    UseFolder();
    Write("app/child.html", "<html><body><script>var child = 'here';</script></body></html>");
    Write("app/index.html",
          "<html><body style='margin:0'><div id='box' Loader='vyr:/child.html' Method='vyr' Name='panel' TopMost='true' "
          "style='position:absolute;left:20px;top:30px;width:120px;height:50px;"
          "behavior:url(#default#VYRContainer)'></div>"
          "<script>var ready = 0; document.getElementById('box').VYROnInterfaceReady = function () { ready++; };"
          "</script></body></html>");
    app_ = host::BrowserContainer::Create("app", host::WB_ALLOWSVYR);
    ASSERT_EQ(app_->Navigate("vyr:/index.html"), S_OK);
    doc_ = app_->CurrentDocument();
  }
  void TearDown() override {
    if (app_ != nullptr) app_->Destroy();
    host::SetBehaviorFactoryMaker(nullptr);
    HostFixture::TearDown();
  }
  std::string Eval(const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(doc_->Engine()->ExecScript(code, u"", &v), S_OK) << doc_->Engine()->LastError();
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  }
  host::BrowserContainer* Child() {
    for (host::BrowserContainer* c : app_->Children()) {
      if (c->Name() == "panel") return c;
    }
    return nullptr;
  }
  host::BrowserContainer* app_ = nullptr;
  platform::html::Document* doc_ = nullptr;
};

TEST_F(ContainerElement, AChildContainerLivesOnItsElement) {
  host::BrowserContainer* child = Child();
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(child->AllowsVyr());
  ASSERT_NE(child->CurrentDocument(), nullptr);
  VARIANT v;
  VariantInit(&v);
  child->CurrentDocument()->Engine()->ExecScript(u"child", u"", &v);
  EXPECT_EQ(platform::html::VariantText(v), "here");
  VariantClear(&v);
  // Inside the page's window, on the element's client rectangle.
  EXPECT_EQ(GetParent(child->Window()), app_->Window());
  RECT r{};
  GetWindowRect(child->Window(), &r);
  POINT corner{r.left, r.top};
  ScreenToClient(app_->Window(), &corner);
  EXPECT_EQ(corner.x, 20);
  EXPECT_EQ(corner.y, 30);
  EXPECT_EQ(r.right - r.left, 120);
  EXPECT_EQ(r.bottom - r.top, 50);
  auto shown = [&] { return (GetWindowLongA(child->Window(), GWL_STYLE) & WS_VISIBLE) != 0; };
  EXPECT_TRUE(shown());
  EXPECT_EQ(Eval(u"ready"), "1");
  // Members on the element.
  EXPECT_EQ(Eval(u"var b = document.getElementById('box'); b.Loader + ' ' + b.TopMost"), "vyr:/child.html true");
  EXPECT_EQ(Eval(u"b.TopMost = false; b.TopMost"), "false");
  EXPECT_EQ(GetPropA(child->Window(), "TOPMOST"), nullptr);
  EXPECT_NE(doc_->Engine()->ExecScript(u"b.Loader = ''", u"", nullptr), S_OK);  // an empty loader is refused
  // Hidden with its element; moved with it (placement flags: position only).
  Eval(u"b.style.display = 'none'");
  EXPECT_FALSE(shown());
  Eval(u"b.style.display = 'block'; b.style.left = '60px'");
  doc_->FireEvent(doc_->GetElementById("box"), "onmove");
  EXPECT_TRUE(shown());
  GetWindowRect(child->Window(), &r);
  corner = POINT{r.left, r.top};
  ScreenToClient(app_->Window(), &corner);
  EXPECT_EQ(corner.x, 60);
  // The element goes: its container closes.
  const HWND window = child->Window();
  Eval(u"document.body.innerHTML = ''");
  EXPECT_FALSE(host::BrowserContainer::Exists(window));
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

// An element whose "AttachFrom" names the container another element shows takes that
// container's window; the first element lets it go, and the container closes with the element
// that holds it last. A value that names no container gives the element a new one.
TEST_F(ContainerElement, AttachFromMovesAContainerIntoAnotherElement) {
  VYRIBCInstall();  // "VYRId" hands out the container's "VYRIBC" object
  host::BrowserContainer* child = Child();
  ASSERT_NE(child, nullptr);
  const HWND window = child->Window();
  const size_t children = app_->Children().size();
  Eval(u"var box = document.getElementById('box'); var other = document.createElement('div'); other.id = 'other';"
       u"other.style.position = 'absolute'; other.style.left = '150px'; other.style.top = '0px';"
       u"other.style.width = '60px'; other.style.height = '40px';"
       u"other.AttachFrom = box.VYRId; document.body.appendChild(other);"
       u"other.style.behavior = 'url(#default#VYRContainer)'; 0");
  EXPECT_EQ(app_->Children().size(), children);
  EXPECT_EQ(Eval(u"other.Loader"), "vyr:/child.html");
  EXPECT_EQ(Eval(u"String(box.Loader)"), "undefined");  // box no longer holds it
  EXPECT_NE(GetPropA(window, "ATTACHED:FROM"), nullptr);
  doc_->FireEvent(doc_->GetElementById("other"), "onmove");
  EXPECT_EQ(GetParent(window), app_->Window());
  RECT r{};
  GetWindowRect(window, &r);
  POINT corner{r.left, r.top};
  ScreenToClient(app_->Window(), &corner);
  EXPECT_EQ(corner.x, 150);
  EXPECT_EQ(r.right - r.left, 60);
  // The element that let it go loses its behavior without closing it; the holder closes it.
  Eval(u"box.style.behavior = 'none'; 0");
  EXPECT_TRUE(host::BrowserContainer::Exists(window));
  Eval(u"other.style.behavior = 'none'; 0");
  EXPECT_FALSE(host::BrowserContainer::Exists(window));

  // Something that is no container: a new one.
  Eval(u"var third = document.createElement('div'); third.setAttribute('AttachFrom', 'panel');"
       u"third.setAttribute('Loader', 'vyr:/child.html'); third.setAttribute('Name', 'panel');"
       u"document.body.appendChild(third); third.style.behavior = 'url(#default#VYRContainer)'; 0");
  host::BrowserContainer* fresh = Child();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetPropA(fresh->Window(), "ATTACHED:FROM"), nullptr);
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

// A container that nobody showed (a window a page opened) is taken over by an element: the
// element's page hears what the container's browser reported meanwhile, in order, and the
// container's later window events; one whose "VYRIBC" object asked for it goes back, hidden and
// detached again, to where it came from when the element lets it go.
TEST_F(ContainerElement, AttachedContainersReplayWhatTheyReportedAndGoBackWhenAsked) {
  VYRIBCInstall();
  // Window events may wait in the thread's queue: they are delivered before the log is read.
  auto Heard = [&](const std::u16string& code) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    return Eval(code);
  };
  host::BrowserContainer* child = Child();
  ASSERT_NE(child, nullptr);
  const HWND window = child->Window();
  const HWND ownEvents = child->EventWindow();
  Eval(u"var heard = []; function hear(name) { return function (v) { heard.push(name + ':' + v); }; }"
       u"var names = ['TitleChange', 'StatusChange', 'Secure', 'Privacy', 'Resizable', 'ToolBar', 'MenuBar',"
       u"  'StatusBar', 'AddressBar', 'TheaterMode', 'FullScreenMode', 'Visible', 'Close'];"
       u"for (var i = 0; i < names.length; i++) this['VYROnWB' + names[i]] = hear(names[i]); 0");
  // Nobody shows it: the browser's reports are kept, not told.
  child->TakeBrowserWindow();
  child->SetDetached(true);
  child->OnVisible(true);
  child->TitleChange("Popup");
  child->OnToolBar(false);
  child->SetSecureLockIcon(2);
  child->StatusTextChange("Loading");
  EXPECT_EQ(Heard(u"heard.join(' ')"), "");

  Eval(u"var box = document.getElementById('box'); var ibc = box.VYRId; ibc.AutoDetachOnClose = true;"
       u"var other = document.createElement('div'); other.AttachFrom = ibc; document.body.appendChild(other);"
       u"other.style.behavior = 'url(#default#VYRContainer)'; 0");
  EXPECT_EQ(Heard(u"heard.join(' ')"), "TitleChange:Popup StatusChange:Loading Secure:2 ToolBar:false Visible:true");
  EXPECT_NE(GetPropA(window, "ATTACHED:FROM"), nullptr);
  EXPECT_NE(GetPropA(window, "DETACH:ONCLOSE"), nullptr);
  EXPECT_FALSE(child->Detached());
  EXPECT_EQ(child->EventWindow(), app_->Window());
  // Reports now reach the element's page at once.
  child->OnMenuBar(true);
  EXPECT_EQ(Heard(u"heard.slice(5).join(' ')"), "MenuBar:true");

  // The element lets it go: back, hidden and detached, speaking to its own page again.
  Eval(u"other.style.behavior = 'none'; 0");
  ASSERT_TRUE(host::BrowserContainer::Exists(window));
  EXPECT_EQ(GetPropA(window, "ATTACHED:FROM"), nullptr);
  EXPECT_EQ(GetPropA(window, "DETACH:ONCLOSE"), nullptr);
  EXPECT_EQ(GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE, 0);
  EXPECT_TRUE(child->Detached());
  EXPECT_EQ(child->EventWindow(), ownEvents);
  EXPECT_EQ(GetParent(window), app_->Window());

  // A page that asked to close while nobody showed it: the next taker hears that instead.
  bool cancel = false;
  child->WindowClosing(true, &cancel);
  Eval(u"heard = []; ibc.AutoDetachOnClose = false; var last = document.createElement('div');"
       u"last.AttachFrom = ibc; document.body.appendChild(last); last.style.behavior = 'url(#default#VYRContainer)'; 0");
  EXPECT_EQ(Heard(u"heard.join(' ')"), "Close:true");
  EXPECT_EQ(GetPropA(window, "DETACH:ONCLOSE"), nullptr);
  // Without the request it closes with the element.
  Eval(u"last.style.behavior = 'none'; 0");
  EXPECT_FALSE(host::BrowserContainer::Exists(window));
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

// A container element whose "RelatedTo" names a container counts as opened by it: that
// container's page hears the new page's ready event and, with "callerfriend" among the
// element's "Attributes", is the new container's friend; without it, or with a value that names
// no container, nobody is its opener. A new container's parent is the container "Parent"
// names, else the element's page; "notifyparent" sends its events to that parent.
TEST_F(ContainerElement, RelatedToNamesTheOpenerAndAttributesItsFriends) {
  VYRIBCInstall();
  host::BrowserContainer* first = Child();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->CurrentDocument(), nullptr);
  auto inFirst = [&](const std::u16string& code) {
    MSG msg;  // events may wait in the thread's queue
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(first->CurrentDocument()->Engine()->ExecScript(code, u"", &v), S_OK);
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  };
  inFirst(u"var opened = []; function VYROnOpenedContainerReady(url) { opened.push(String(url)); } 0");
  auto named = [&](const std::string& name) -> host::BrowserContainer* {
    for (host::BrowserContainer* c : app_->Children())
      if (c->Name() == name) return c;
    return nullptr;
  };
  auto make = [&](const std::u16string& name, const std::u16string& setup) {
    Eval(u"var e = document.createElement('div'); e.setAttribute('Loader', 'vyr:/child.html');"
         u"e.setAttribute('Method', 'vyr'); e.setAttribute('Name', '" + name + u"');" + setup +
         u"document.body.appendChild(e); e.style.behavior = 'url(#default#VYRContainer)'; 0");
  };

  make(u"second", u"e.RelatedTo = document.getElementById('box').VYRId; e.setAttribute('Attributes', 'callerfriend');");
  host::BrowserContainer* second = named("second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Opener(), first);
  EXPECT_EQ(second->Parent(), app_);
  EXPECT_EQ(inFirst(u"opened.length + ' ' + /child\\.html$/.test(opened[0])"), "1 true");
  EXPECT_TRUE(host::IsFriendContainer(nullptr, first->ScriptRecord(), second->ScriptRecord()));

  // Related but no friend; then no relation at all, and a text that names no container.
  make(u"third", u"e.RelatedTo = document.getElementById('box').VYRId;");
  ASSERT_NE(named("third"), nullptr);
  EXPECT_EQ(named("third")->Opener(), first);
  EXPECT_FALSE(host::IsFriendContainer(nullptr, first->ScriptRecord(), named("third")->ScriptRecord()));
  EXPECT_EQ(inFirst(u"opened.length"), "2");
  make(u"fourth", u"e.setAttribute('RelatedTo', 'panel'); e.setAttribute('Attributes', 'callerfriend');");
  ASSERT_NE(named("fourth"), nullptr);
  EXPECT_EQ(named("fourth")->Opener(), nullptr);
  EXPECT_EQ(inFirst(u"opened.length"), "2");

  // "Parent" names the parent of a new container: it is that container's child (and closes
  // with it) while its window sits in the element, and "notifyparent" sends its events to that
  // parent's page, not to the element's.
  make(u"fifth", u"e.Parent = document.getElementById('box').VYRId; e.setAttribute('Attributes', 'notifyparent parentfriend');");
  EXPECT_EQ(named("fifth"), nullptr) << "the element's page is not its parent";
  host::BrowserContainer* fifth = nullptr;
  for (host::BrowserContainer* c : first->Children())
    if (c->Name() == "fifth") fifth = c;
  ASSERT_NE(fifth, nullptr);
  EXPECT_EQ(fifth->Parent(), first);
  EXPECT_EQ(fifth->EventWindow(), first->Window());
  EXPECT_EQ(GetParent(fifth->Window()), app_->Window()) << "its window is the element's";
  EXPECT_TRUE(host::IsFriendContainer(nullptr, first->ScriptRecord(), fifth->ScriptRecord()));
  EXPECT_FALSE(host::IsFriendContainer(nullptr, app_->ScriptRecord(), fifth->ScriptRecord()));
  // Without a "Parent" the element's page is the parent.
  make(u"fifth-b", u"e.setAttribute('Attributes', 'notifyparent');");
  ASSERT_NE(named("fifth-b"), nullptr);
  EXPECT_EQ(named("fifth-b")->EventWindow(), app_->Window());

  // A container taken over by an element whose "Parent" names another container belongs to
  // that one from then on: its page speaks to it, it is no longer the friend of the page it
  // belonged to, and with "parentfriend" it is the friend of its new parent. It closes with
  // its new parent.
  make(u"sixth", u"e.setAttribute('Attributes', 'parentfriend');");
  host::BrowserContainer* sixth = named("sixth");
  ASSERT_NE(sixth, nullptr);
  ASSERT_TRUE(host::IsFriendContainer(nullptr, app_->ScriptRecord(), sixth->ScriptRecord()));
  Eval(u"var taker = document.createElement('div'); taker.AttachFrom = e.VYRId;"
       u"taker.Parent = document.getElementById('box').VYRId; document.body.appendChild(taker);"
       u"taker.style.behavior = 'url(#default#VYRContainer)'; 0");
  EXPECT_NE(GetPropA(sixth->Window(), "ATTACHED:FROM"), nullptr);
  EXPECT_EQ(sixth->Parent(), first);
  EXPECT_EQ(named("sixth"), nullptr);  // no longer among the page's own containers
  EXPECT_EQ(sixth->EventWindow(), first->Window());
  EXPECT_FALSE(host::IsFriendContainer(nullptr, app_->ScriptRecord(), sixth->ScriptRecord()));
  EXPECT_TRUE(host::IsFriendContainer(nullptr, first->ScriptRecord(), sixth->ScriptRecord()));
  const HWND sixthWindow = sixth->Window();
  first->Destroy();
  EXPECT_FALSE(host::BrowserContainer::Exists(sixthWindow));
  EXPECT_EQ(named("second")->EventWindow(), named("second")->Window());
}

// A new container takes what its element gives it: "Arguments" as the value its page reads
// first, the text of the "LoaderCSS" file as the style of its pages, "LoaderNS" as the
// namespaces its pages get, and "LoaderAsCode" as its first page's markup (the "Loader" path
// then counts for nothing); setting "LoaderAsCode" later shows the new markup.
TEST_F(ContainerElement, WhatTheElementGivesItsNewContainer) {
  VYRIBCInstall();
  Write("app/child.css", "body { background: #00FF00; }");
  Eval(u"var e = document.createElement('div'); e.setAttribute('Loader', 'vyr:/child.html');"
       u"e.setAttribute('Method', 'vyr'); e.setAttribute('Name', 'given');"
       u"e.Arguments = {number: 7, text: 'seven'}; e.setAttribute('LoaderCSS', 'vyr:/child.css');"
       u"e.setAttribute('LoaderNS', 'MINE;');"
       u"e.setAttribute('LoaderAsCode', '<html><body style=\"margin:0\"><script>var coded = 5;</script></body></html>');"
       u"e.style.position = 'absolute'; e.style.left = '150px'; e.style.top = '0px';"
       u"e.style.width = '40px'; e.style.height = '30px';"
       u"document.body.appendChild(e); e.style.behavior = 'url(#default#VYRContainer)'; 0");
  host::BrowserContainer* given = nullptr;
  for (host::BrowserContainer* c : app_->Children())
    if (c->Name() == "given") given = c;
  ASSERT_NE(given, nullptr);
  ASSERT_NE(given->CurrentDocument(), nullptr);
  auto inGiven = [&](const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(given->CurrentDocument()->Engine()->ExecScript(code, u"", &v), S_OK);
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  };
  EXPECT_EQ(inGiven(u"typeof coded == 'number' ? coded : -1"), "5");  // the code, not child.html
  EXPECT_EQ(inGiven(u"typeof child"), "undefined");
  EXPECT_NE(given->WindowFlags() & kWindowFlagLoaderAsCode, 0u);
  // The value its page reads as its arguments is the object the element held.
  VARIANT given_arguments;
  ASSERT_TRUE(VYRCopyContainerWindowArgument(given->ScriptRecord(), &given_arguments));
  ASSERT_EQ(given_arguments.vt, VT_DISPATCH);
  auto member = [&](const char16_t* name) {
    platform::ComPtr<IDispatchEx> ex;
    std::string text;
    if (FAILED(given_arguments.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) || !ex)
      return text;
    BSTR n = SysAllocString(name);
    DISPID id = DISPID_UNKNOWN;
    const HRESULT found = ex->GetDispID(n, fdexNameCaseSensitive, &id);
    SysFreeString(n);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT v;
    VariantInit(&v);
    if (SUCCEEDED(found) && SUCCEEDED(ex->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)))
      text = platform::html::VariantText(v);
    VariantClear(&v);
    return text;
  };
  EXPECT_EQ(member(u"number") + " " + member(u"text"), "7 seven");
  VariantClear(&given_arguments);
  EXPECT_EQ(given->loaderCss, "body { background: #00FF00; }");
  EXPECT_EQ(given->Browser().HostNamespaces(), "VYRCC;VYRCCX;VYR;MINE;");
  // The page is drawn with the style sheet's background.
  InvalidateRect(given->Window(), nullptr, FALSE);
  UpdateWindow(given->Window());
  int w = 0, h = 0;
  const uint32_t* px = GetWindowSurface(given->Window(), &w, &h);
  ASSERT_NE(px, nullptr);
  ASSERT_GT(w * h, 0);
  EXPECT_EQ(px[(h / 2) * w + w / 2] & 0xFFFFFF, 0x00FF00u);

  // New markup through the member: refused while the container's first page stands, taken
  // once the page let it navigate again.
  EXPECT_EQ(Eval(u"try { e.LoaderAsCode = '<html><body><script>var coded = 6;</script></body></html>'; 'taken' }"
                 u" catch (x) { 'refused' }"),
            "refused");
  EXPECT_EQ(inGiven(u"coded"), "5");
  Eval(u"e.ResetNavigationState(); e.LoaderAsCode = '<html><body><script>var coded = 6;</script></body></html>'; 0");
  EXPECT_EQ(inGiven(u"coded"), "6");

  // A style sheet that is not there leaves the container without one.
  Eval(u"var f = document.createElement('div'); f.setAttribute('Loader', 'vyr:/child.html');"
       u"f.setAttribute('Name', 'nocss'); f.setAttribute('LoaderCSS', 'vyr:/missing.css');"
       u"document.body.appendChild(f); f.style.behavior = 'url(#default#VYRContainer)'; 0");
  host::BrowserContainer* plain = nullptr;
  for (host::BrowserContainer* c : app_->Children())
    if (c->Name() == "nocss") plain = c;
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->loaderCss, "");
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

// "Quit" on an element whose container took over a window a page opened asks that page whether
// it may go: true when it does not ask or the user lets it go, false when the user keeps it
// (the page then stays); an element whose container shows the application's own pages answers
// nothing.
TEST_F(ContainerElement, QuitAsksTheTakenOverPageWhetherItMayGo) {
  host::BrowserContainer* child = Child();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(Eval(u"var b = document.getElementById('box'); typeof b.Quit()"), "undefined");
  child->TakeOverOpenedWindow();
  EXPECT_EQ(Eval(u"String(b.Quit())"), "true");
  platform::html::Document* page = child->CurrentDocument();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->Engine()->ExecScript(u"window.onbeforeunload = function () { return 'The form is not sent.'; }; 0",
                                       u"", nullptr),
            S_OK);
  std::vector<std::string> shown;
  for (const char* answer : {"cancel", "ok"}) {
    platform::user::SetMessageBoxPolicy([&shown, answer](const std::string&, const std::string& text, UINT) {
      shown.push_back(text);
      return platform::user::MessageBoxAnswerFromText(answer);
    });
    EXPECT_EQ(Eval(u"String(b.Quit())"), std::string(answer) == "ok" ? "true" : "false") << answer;
  }
  platform::user::SetMessageBoxPolicy(nullptr);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].find("The form is not sent."), std::string::npos) << shown[0];
  // Asking is all "Quit" does: the page is still shown.
  EXPECT_EQ(child->CurrentDocument(), page);
}

}  // namespace
}  // namespace vyr::ui
