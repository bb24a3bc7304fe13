// The tree view behavior driven by a real page's script: items added under the hidden root and
// each other, named by handles; the expand routine's events in order with their data, a
// before-event that cancels, silence while the page is feeding the tree, deletion folding an
// emptied parent, states, named values, sorting and searching by custom text, selection and
// removal events, and the rows painted and taking the user's presses.
#include <gtest/gtest.h>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "ui/behavior/element_behavior.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

class TreePage : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
    doc_ = Document::Parse(
        "<body><div id='t' style='width:200px;height:100px;behavior:url(#default#VYRTreeView)'></div>"
        "<script>var t = document.getElementById('t'); var log = []; var veto = false;"
        "var names = ['onitembeforeexpand', 'onitemafterexpand', 'onitembeforecollapse', 'onitemaftercollapse'];"
        "for (var i = 0; i < names.length; i++) (function (n) { t.attachEvent(n, function (e) {"
        "  var d = e.VYREventData; log.push(n.substring(6) + ':' + d.join(','));"
        "  if (veto && n.indexOf('before') > 0) e.returnValue = true; }); })(names[i]);"
        "function add(parent, after, text, options, custom) {"
        "  var r = t.AddItem(parent, after, text, options, 0, custom, null, 0); return r.Success ? r.Item : 0; }"
        "function take() { var s = log.join('|'); log = []; return s; }"
        "</script></body>",
        "vyr:/app/index.html");
    doc_->SetBehaviorFactory(factory_);
    doc_->AttachBehaviors();
    tree_ = factory_->LastCreated();
    ASSERT_EQ(doc_->RunScripts(), 0);
    doc_->DocumentReady();
    ASSERT_NE(tree_->Tree(), nullptr);
  }
  void TearDown() override {
    doc_.reset();
    DeliverPendingBehaviorEvents();
    factory_->Release();
  }
  std::string Eval(const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(doc_->Engine()->ExecScript(code, u"", &v), S_OK) << doc_->Engine()->LastError();
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  }
  BehaviorFactory* factory_ = nullptr;
  std::unique_ptr<Document> doc_;
  ElementBehavior* tree_ = nullptr;
};

TEST_F(TreePage, ItemsGoUnderTheRootInTheOrderAsked) {
  Eval(u"var a = add('root', 'last', 'Alpha', '', 'a'); var c = add(0, 'last', 'Charlie', '', 'c');"
       u"var b = add('root', a, 'Bravo', '', 'b'); var z = add('root', 'first', 'Zulu', '', 'z');"
       u"var both = add('root', 'first last', 'Last anyway', '', 'l'); var r = add('root', 'root', 'Rooted', '', 'r');");
  auto text = [&](const char16_t* getter) { return Eval(getter); };
  EXPECT_EQ(text(u"var out = []; for (var i = t.Get('itemchild', 'root').Item; i; i = t.Get('itemnextsibling', i).Item)"
                 u" out.push(t.Get('itemtext', i).Text); out.join(',')"),
            "Zulu,Alpha,Bravo,Charlie,Last anyway,Rooted");
  EXPECT_EQ(text(u"t.Get('itemparent', a).Item == t.Get('root').Item"), "true");
  EXPECT_EQ(text(u"t.Get('itemcount', 'root', false).Count"), "6");
  // A sibling that is no child of the parent, and an unknown parent, add nothing.
  EXPECT_EQ(text(u"var x = add(a, 'first', 'Child', '', 'x'); add(b, x, 'no', '', '') + ' ' + add(123456, 'last', 'no', '', '')"),
            "0 0");
  EXPECT_EQ(text(u"t.Get('itemcount', 'root', true).Count"), "7");
  // Handles are ids: a removed item's handle names nothing any more.
  EXPECT_EQ(text(u"t.RemoveItem(z).Success + ' ' + t.RemoveItem(z).Success + ' ' + t.Get('itemtext', z).Success"),
            "true false false");
  EXPECT_EQ(text(u"t.RemoveItem('root').Success"), "false");
}

TEST_F(TreePage, ExpandAsksThePageFirstAndTellsItAfter) {
  Eval(u"var p = add('root', 'last', 'Parent', '', 'pc'); var k = add(p, 'last', 'Kid', '', 'kc');");
  EXPECT_EQ(Eval(u"t.ExpandItem(p).Success + ' ' + take()"), "true beforeexpand:" + Eval(u"p") + ",pc,true|afterexpand:" +
                                                                  Eval(u"p") + ",pc");
  EXPECT_EQ(Eval(u"t.Get('itemstate', p).State"), "expanded expandedonce");
  // Expanded before: the first-expansion flag is false.
  EXPECT_EQ(Eval(u"t.CollapseItem(p); take(); t.ExpandItem(p); take()"),
            "beforeexpand:" + Eval(u"p") + ",pc,false|afterexpand:" + Eval(u"p") + ",pc");
  // Collapsing a collapsed item asks and tells nothing.
  EXPECT_EQ(Eval(u"t.CollapseItem(p); take(); t.CollapseItem(p).Success + ' [' + take() + ']'"), "false []");
  // Toggle picks the direction.
  EXPECT_EQ(Eval(u"t.ToggleItem(p); var s = t.Get('itemstate', p).State; take(); s"), "expanded expandedonce");
  EXPECT_EQ(Eval(u"t.ToggleItem(p); take()"), "beforecollapse:" + Eval(u"p") + ",pc|aftercollapse:" + Eval(u"p") + ",pc");
}

TEST_F(TreePage, ABeforeEventThatSaysTrueLeavesTheItemAsItWas) {
  Eval(u"var p = add('root', 'last', 'Parent', '', 'pc'); add(p, 'last', 'Kid', '', 'kc'); veto = true;");
  EXPECT_EQ(Eval(u"t.ExpandItem(p).Success + ' ' + t.Get('itemstate', p).State + '|' + take()"),
            "false |beforeexpand:" + Eval(u"p") + ",pc,true");
  Eval(u"veto = false; t.ExpandItem(p); take(); veto = true;");
  EXPECT_EQ(Eval(u"t.CollapseItem(p).Success + ' ' + t.Get('itemstate', p).State"), "false expanded expandedonce");
}

TEST_F(TreePage, FeedingExpandsWithoutEvents) {
  Eval(u"var p = add('root', 'last', 'Parent', '', 'pc'); add(p, 'last', 'Kid', '', 'kc');");
  EXPECT_EQ(Eval(u"t.Feeding = true; var ok = t.ExpandItem(p).Success; t.CollapseItem(p); ok + ' ' + t.Feeding + ' [' + take() + ']'"),
            "true true []");
  EXPECT_TRUE(tree_->Tree()->Feeding());
  EXPECT_EQ(Eval(u"t.Feeding = false; t.ExpandItem(p); take().split('|').length"), "2");
}

TEST_F(TreePage, ChildrenModeDeletionAndStates) {
  Eval(u"var lazy = add('root', 'last', 'Lazy', 'children:yes', 'lz'); var leaf = add('root', 'last', 'Leaf', '', 'lf');");
  // A leaf does not expand; a parent announced with children does, before it has any.
  EXPECT_EQ(Eval(u"t.ExpandItem(leaf).Success + ' ' + t.ExpandItem(lazy).Success"), "false true");
  EXPECT_EQ(Eval(u"t.Set('children', 999999, 'yes').Success + ' ' + t.Set('children', leaf, 'yes').Success"),
            "false true");
  // Deleting the last child folds the parent and forgets it was opened.
  Eval(u"var p = add('root', 'last', 'P', '', 'p'); var k = add(p, 'last', 'K', '', 'k'); t.ExpandItem(p); t.RemoveItem(k);");
  EXPECT_EQ(Eval(u"'[' + t.Get('itemstate', p).State + ']'"), "[]");
  Eval(u"t.Set('itemstate', leaf, 'bold selected cut')");
  EXPECT_EQ(Eval(u"t.Get('itemstate', leaf).State"), "cut selected");
  EXPECT_EQ(Eval(u"t.SelectItem(lazy); t.Get('itemselected').Item == lazy"), "true");
  EXPECT_EQ(Eval(u"t.Get('itemstate', leaf).State"), "cut");
}

TEST_F(TreePage, NamedValuesSortingAndSearch) {
  Eval(u"var b = add('root', 'last', 'banana', '', 'fruit:b'); var a = add('root', 'last', 'Apple', '', 'fruit:a');"
       u"var c = add('root', 'last', 'cherry', '', 'tree:c'); var a1 = add(a, 'last', 'z-seed', '', 'seed:1');");
  EXPECT_EQ(Eval(u"t.Set('itemexpando', b, 'price', 12).Success + ' ' + t.Get('itemexpando', b, 'price') + ' ' +"
                 u"t.Get('itemexpando', b, 'none') + ' ' + t.Get('itemexpando', 999999, 'price')"),
            "true 12 null null");
  auto order = [&] {
    return Eval(u"var out = []; for (var i = t.Get('itemchild', 'root').Item; i; i = t.Get('itemnextsibling', i).Item)"
                u" out.push(t.Get('itemtext', i).Text); out.join(',')");
  };
  Eval(u"t.AutoSort('root', false, false)");
  EXPECT_EQ(order(), "cherry,banana,Apple");
  Eval(u"t.AutoSort('root', true, false)");
  EXPECT_EQ(order(), "Apple,banana,cherry");
  EXPECT_EQ(Eval(u"t.Get('itembycustom', 'root', 'seed:*', false, false).Success + ' ' +"
                 u"(t.Get('itembycustom', 'root', 'seed:*', true, false).Item == a1) + ' ' +"
                 u"(t.Get('itembycustom', 'root', 'TREE:*', false, false).Item == c)"),
            "false true true");
  EXPECT_EQ(Eval(u"t.Reset().Success + ' ' + t.Get('itemchild', 'root').Success + ' ' + t.Get('itemtext', a).Success"),
            "true false false");
}

TEST_F(TreePage, WrongCallsAreRefused) {
  EXPECT_NE(doc_->Engine()->ExecScript(u"t.AddItem('root', 'last', 'x')", u"", nullptr), S_OK);  // eight arguments
  EXPECT_EQ(Eval(u"t.Set('nonsense', 1).Success + ' ' + t.Get('itemtext').Success"), "false false");
  EXPECT_EQ(Eval(u"t.VYRName"), "VYRTreeView");  // the behavior's own members are still there
}

TEST_F(TreePage, ModeWordsAndCheckStates) {
  const uint32_t before = tree_->Tree()->Style();
  EXPECT_EQ(Eval(u"t.Set('mode', 'lines').Success"), "true");
  EXPECT_EQ(tree_->Tree()->Style(), before | 0x2);
  Eval(u"t.Set('mode', '-lines buttons')");  // one call takes one bit away and adds another
  EXPECT_EQ(tree_->Tree()->Style(), (before & ~0x2u) | 0x1);
  Eval(u"var a = add('root', 'last', 'A', '', 'a');");
  EXPECT_EQ(Eval(u"t.Get('itemcheckstate', a).State"), "undefined");
  EXPECT_EQ(Eval(u"t.Set('itemcheckstate', a, true); t.Get('itemcheckstate', a).State"), "checked");
  EXPECT_EQ(Eval(u"t.Set('itemcheckstate', a, false); t.Get('itemcheckstate', a).State"), "unchecked");
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

TEST_F(TreePage, SelectionAsksThePageAndRemovalTellsIt) {
  Eval(u"var a = add('root', 'last', 'A', '', 'ca'); var b = add('root', 'last', 'B', '', 'cb');"
       u"var kid = add(b, 'last', 'K', '', 'ck'); var heard = []; var keep = false;"
       u"t.attachEvent('onitemselectionchanging', function (e) { heard.push('changing:' + e.VYREventData.join(','));"
       u"  if (keep) e.returnValue = true; });"
       u"t.attachEvent('onitemselectionchanged', function (e) { heard.push('changed:' + e.VYREventData.join(',')); });"
       u"t.attachEvent('onitemremove', function (e) { var d = e.VYREventData;"
       u"  heard.push('remove:' + d[1] + '=' + t.Get('itemcustom', d[0]).Custom); });");
  const std::string a = Eval(u"a"), b = Eval(u"b");
  EXPECT_EQ(Eval(u"t.SelectItem(a).Success + ' ' + heard.join('|')"), "true changing:" + a + ",ca,undefined");
  DeliverPendingBehaviorEvents();
  EXPECT_EQ(Eval(u"heard.join('|')"), "changing:" + a + ",ca,undefined|changed:" + a + ",ca,undefined");
  // A handler that says true keeps the old selection.
  EXPECT_EQ(Eval(u"heard = []; keep = true; t.SelectItem(b).Success + ' ' + (t.Get('itemselected').Item == a)"),
            "false true");
  EXPECT_EQ(Eval(u"heard.join('|')"), "changing:" + b + ",cb," + a + ",ca,undefined");
  // The hidden root is never selected and nobody is asked.
  EXPECT_EQ(Eval(u"heard = []; keep = false; t.SelectItem('root').Success + ' ' + heard.length"), "false 0");
  // Removal: each item of the subtree is announced while it can still be read.
  EXPECT_EQ(Eval(u"heard = []; t.RemoveItem(b); heard.join('|')"), "remove:cb=cb|remove:ck=ck");
  EXPECT_EQ(Eval(u"heard = []; t.Reset(); heard.join('|')"), "remove:ca=ca");
  EXPECT_EQ(Eval(u"t.Get('itemselected').Success"), "false");
}

TEST_F(TreePage, AHandlerThatRemovesItemsWhileOthersGoIsSafe) {
  Eval(u"var p = add('root', 'last', 'P', '', 'p'); var c1 = add(p, 'last', 'C1', '', 'c1');"
       u"var c2 = add(p, 'last', 'C2', '', 'c2'); var other = add('root', 'last', 'O', '', 'o'); var heard = [];"
       u"t.attachEvent('onitemremove', function (e) { heard.push(e.VYREventData[1]);"
       u"  t.RemoveItem(c2); t.RemoveItem(other); });");
  EXPECT_EQ(Eval(u"t.RemoveItem(p).Success + ' ' + heard.join(',') + ' ' + t.Get('itemcount', 'root', true).Count"),
            "true p,o,c1,c2 0");  // items already going cannot be removed again
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

TEST_F(TreePage, RowsArePaintedAndTakeTheUsersPresses) {
  Eval(u"var p = add('root', 'last', 'Parent', '', 'pc'); var k = add(p, 'last', 'Kid', '', 'kc');"
       u"t.attachEvent('onitemselectionchanging', function (e) { log.push('select:' + e.VYREventData.join(',')); });");
  platform::html::DomNode* tree = doc_->GetElementById("t");
  auto press = [&](int x, int y, const char* event = "onmousedown") {
    platform::html::EventDetails at{x, y, 1, 0};
    doc_->BubbleEvent(tree, event, at);
  };
  platform::html::layout::ElementBox box;
  ASSERT_TRUE(doc_->ElementBox(tree, &box));
  const int x0 = box.padding.x, y0 = box.padding.y;
  std::vector<uint32_t> pixels(300 * 200, 0);
  auto at = [&](int x, int y) {
    doc_->SetViewSize(300, 200);
    doc_->Render(pixels.data(), 300, 200, 300 * 4);
    return pixels[static_cast<size_t>(y0 + y) * 300 + x0 + x];
  };
  EXPECT_EQ(tree_->Tree()->VisibleRows().size(), 1u);
  EXPECT_EQ(at(10, 6), 0xFF000000u);  // the plus of the folded parent
  // The button opens the parent through the expand routine.
  press(x0 + 10, y0 + 8);
  EXPECT_EQ(Eval(u"take()"), "beforeexpand:" + Eval(u"p") + ",pc,true|afterexpand:" + Eval(u"p") + ",pc");
  EXPECT_EQ(tree_->Tree()->VisibleRows().size(), 2u);
  EXPECT_EQ(at(10, 6), 0xFFFFFFFFu);  // a minus now: no vertical stroke
  // A press on the kid's row selects it by mouse.
  press(x0 + 60, y0 + 24);
  EXPECT_EQ(Eval(u"take()"), "select:" + Eval(u"k") + ",kc,bymouse");
  EXPECT_EQ(at(190, 24), 0xFF3399FFu);
  EXPECT_EQ(at(190, 8), 0xFFFFFFFFu);
  EXPECT_EQ(Eval(u"(t.HitTest(60, 20).Item == k) + ' ' + t.HitTest(60, 90).Success"), "true false");
  // A double click on the parent's row folds it.
  press(x0 + 60, y0 + 8, "ondblclick");
  EXPECT_EQ(Eval(u"take()"), "beforecollapse:" + Eval(u"p") + ",pc|aftercollapse:" + Eval(u"p") + ",pc");
}

}  // namespace
}  // namespace vyr::ui
