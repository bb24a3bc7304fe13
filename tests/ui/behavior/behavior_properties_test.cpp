// The style property readers on real pages: a tree's colours and style word read from its
// class's properties (a property not set leaves its field), the line colours in COLORREF
// order, the progress bar's cut layer, and a reload after a property change that the painted
// rows show.
#include <gtest/gtest.h>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "ui/behavior/behavior_properties.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/painters.h"
#include "ui/values/values.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

class PropertyPage : public ::testing::Test {
 protected:
  void Open(const char* html) {
    factory_ = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
    doc_ = Document::Parse(html, "vyr:/app/index.html");
    doc_->SetBehaviorFactory(factory_);
    doc_->AttachBehaviors();
    behavior_ = factory_->LastCreated();
    ASSERT_EQ(doc_->RunScripts(), 0);
    doc_->DocumentReady();
  }
  void TearDown() override {
    doc_.reset();
    DeliverPendingBehaviorEvents();
    if (factory_) factory_->Release();
  }
  void Eval(const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(doc_->Engine()->ExecScript(code, u"", &v), S_OK) << doc_->Engine()->LastError();
    VariantClear(&v);
  }
  BehaviorFactory* factory_ = nullptr;
  std::unique_ptr<Document> doc_;
  ElementBehavior* behavior_ = nullptr;
};

TEST_F(PropertyPage, TreeColoursOfTheClassAreReadAndUnsetOnesKept) {
  Open("<body><div id='t' style='width:100px;height:50px;behavior:url(#default#VYRTreeView#big);"
       "-vyr-big-style:7;-vyr-big-color-line:#112233;-vyr-big-color-fore:#010203 #040506;"
       "-vyr-color-back:#FFFFFF'></div></body>");
  // An attribute of the name is read before the style.
  Eval(u"document.getElementById('t').setAttribute('-vyr-big-color-scroll-thumb', '#0000FF')");
  ASSERT_NE(behavior_, nullptr);
  ListTreeColors colors;
  colors.colors[kListTreeBack] = SkinColorPair{1, 0xAB, 0, 0};  // "-vyr-color-back" is not this class's
  ASSERT_EQ(ReadListTreeStyleProperties(&colors, *behavior_), 1);
  EXPECT_EQ(colors.style, 7);
  EXPECT_TRUE(colors.hasLineColor);
  EXPECT_EQ(colors.lineColor & 0xFFFFFF, 0x332211u);  // red and blue swapped
  EXPECT_FALSE(colors.hasInsertMarkColor);
  EXPECT_EQ(colors.colors[kListTreeFore].hasFirst, 1);
  EXPECT_EQ(colors.colors[kListTreeFore].first & 0xFFFFFF, 0x010203u);
  EXPECT_EQ(colors.colors[kListTreeFore].hasSecond, 1);
  EXPECT_EQ(colors.colors[kListTreeFore].second & 0xFFFFFF, 0x040506u);
  EXPECT_EQ(colors.colors[kListTreeScrollThumb].first & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(colors.colors[kListTreeBack].first, 0xABu);
  EXPECT_EQ(colors.colors[kListTreeItem].hasFirst, 0);
  // The thirteen names in their reading order.
  EXPECT_STREQ(kListTreeColorNames[0], "color-fore");
  EXPECT_STREQ(kListTreeColorNames[5], "color-header-selected");
  EXPECT_STREQ(kListTreeColorNames[12], "color-scroll-thumb");
}

TEST_F(PropertyPage, ProgressLayerDefaultsToTheFirst) {
  Open("<body><div id='p' style='behavior:url(#default#VYRProgress)'></div></body>");
  ASSERT_NE(behavior_, nullptr);
  int32_t layer = 0;
  EXPECT_EQ(ReadProgressStyleProperties(&layer, *behavior_), 1);
  EXPECT_EQ(layer, 1);
  Eval(u"document.getElementById('p').setAttribute('-vyr-percent-layer', '3')");
  EXPECT_EQ(ReadProgressStyleProperties(&layer, *behavior_), 1);
  EXPECT_EQ(layer, 3);
}

TEST_F(PropertyPage, AReloadPaintsTheTreeWithItsChangedColours) {
  Open("<body><div id='t' style='width:120px;height:40px;behavior:url(#default#VYRTreeView);"
       "-vyr-color-item-selected:#FF0000'></div>"
       "<script>var t = document.getElementById('t');"
       "var r = t.AddItem('root', 'last', 'Row', '', 0, 'c', null, 0); t.SelectItem(r.Item);</script></body>");
  ASSERT_NE(behavior_, nullptr);
  ASSERT_NE(behavior_->Tree(), nullptr);
  platform::html::DomNode* tree = doc_->GetElementById("t");
  platform::html::layout::ElementBox box;
  ASSERT_TRUE(doc_->ElementBox(tree, &box));
  std::vector<uint32_t> pixels(200 * 100, 0);
  auto selectedRow = [&] {
    doc_->SetViewSize(200, 100);
    doc_->Render(pixels.data(), 200, 100, 200 * 4);
    return pixels[static_cast<size_t>(box.padding.y + 8) * 200 + box.padding.x + 110];
  };
  EXPECT_EQ(selectedRow(), 0xFFFF0000u);
  // A property change makes the tree read its colours again.
  Eval(u"t.setAttribute('-vyr-color-item-selected', '#00FF00')");
  EXPECT_EQ(selectedRow(), 0xFF00FF00u);
  // A reload reads them too and repaints; without its element a behavior reads nothing.
  const int repaintsBefore = behavior_->RepaintCount();
  ASSERT_EQ(ReloadBehaviorProperties(*behavior_), 1);
  EXPECT_GT(behavior_->RepaintCount(), repaintsBefore);
  EXPECT_EQ(selectedRow(), 0xFF00FF00u);
  behavior_->Detach();
  EXPECT_EQ(ReloadBehaviorProperties(*behavior_), 0);
}

TEST_F(PropertyPage, AnAutosizedElementTakesItsLabelsSizeWithinItsBounds) {
  Open("<body><div id='b' style='behavior:url(#default#VYRButton);-vyr-autosize:yes;"
       "-vyr-autosize-height-min:30'></div></body>");
  ASSERT_NE(behavior_, nullptr);
  const std::string face = GetSystemFontFace();
  const SIZE expected = AutosizeButton(u"Hello there", face, GetSystemFontSize(), 0, 0, 0, 0, 30, 0);
  ASSERT_GT(expected.cx, 2);
  EXPECT_EQ(expected.cy, 30);
  // The label property changes: the element is sized (both sizes, the minimum height kept).
  Eval(u"document.getElementById('b').setAttribute('-vyr-label', 'Hello there')");
  platform::html::DomNode* b = doc_->GetElementById("b");
  platform::html::layout::ElementBox box;
  doc_->SetViewSize(400, 200);
  ASSERT_TRUE(doc_->ElementBox(b, &box));
  EXPECT_EQ(box.border.width, expected.cx);
  EXPECT_EQ(box.border.height, 30);
  // Asked again with the same label: nothing to change.
  EXPECT_EQ(ReadAutosizeStyleProperties(*behavior_, "Hello there", face, GetSystemFontSize()), 0);
  // A maximum width cuts it; without "autosize" nothing is sized.
  Eval(u"document.getElementById('b').setAttribute('-vyr-autosize-width-max', '20')");
  SIZE size{};
  EXPECT_EQ(ReadAutosizeStyleProperties(*behavior_, "Hello there", face, GetSystemFontSize(), &size), 1);
  EXPECT_EQ(size.cx, 20);
  Eval(u"document.getElementById('b').setAttribute('-vyr-autosize', 'no')");
  EXPECT_EQ(ReadAutosizeStyleProperties(*behavior_, "Another label", face, GetSystemFontSize()), 0);
}

}  // namespace
}  // namespace vyr::ui
