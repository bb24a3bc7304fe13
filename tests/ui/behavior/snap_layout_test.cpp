// Snap layout: the placement arithmetic for the position words, paddings and expansions, and
// anchors on real pages following their targets, taking over a target from another anchor,
// mirroring the target's display, and never trusting a behavior id a page wrote itself.
#include <gtest/gtest.h>

#include "platform/html/document/dom.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/snap_layout.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

TEST(SnapLayout, PositionWordsPaddingAndExpansion) {
  const SnapBox target{50, 40, 200, 100};
  struct Case {
    const char* words[4];
    int32_t padding[4];
    int32_t expansion[4];
    SnapBox want;
  };
  const Case cases[] = {
      // Inset by 10 and 20; the right and bottom edges meet the target's.
      {{"10", "20", "auto", "auto"}, {0, 0, 0, 0}, {0, 0, 0, 0}, {60, 60, 190, 80}},
      // 30 pixels wide at the target's right edge.
      {{"-30", "0", "30", "auto"}, {0, 0, 0, 0}, {0, 0, 0, 0}, {220, 40, 30, 100}},
      // Starting at the middle.
      {{"50%", "auto", "auto", "auto"}, {0, 0, 0, 0}, {0, 0, 0, 0}, {150, 40, 100, 100}},
      {{"a", "a", "a", "a"}, {0, 0, 0, 0}, {0, 0, 0, 0}, {50, 40, 200, 100}},
      {{"a", "a", "a", "a"}, {1, 2, 3, 4}, {0, 0, 0, 0}, {51, 42, 196, 94}},
      {{"a", "a", "50%", "25%"}, {0, 0, 0, 0}, {1, 1, 2, 2}, {49, 39, 102, 27}},
      // A negative percentage counts as 0 (the left edge stays); -10 pixels is 10 from the bottom.
      {{"-10%", "-10", "a", "a"}, {0, 0, 0, 0}, {0, 0, 0, 0}, {50, 130, 200, 10}},
      // Page values far out of range end at the integer range's edges.
      {{"a", "a", "a", "a"}, {INT32_MAX, 0, 0, 0}, {0, INT32_MIN, 0, INT32_MIN}, {INT32_MAX, INT32_MAX, 200 - INT32_MAX, 100 + INT32_MIN}},
      {{"2147483647", "a", "a", "a"}, {0, 0, INT32_MIN, 0}, {0, 0, INT32_MAX, 0}, {INT32_MAX, 40, INT32_MAX, 100}},
  };
  for (const Case& c : cases) {
    SnapParams p;
    for (int i = 0; i < 4; ++i) {
      p.position[i] = c.words[i];
      p.padding[i] = c.padding[i];
      p.expansion[i] = c.expansion[i];
    }
    const SnapBox got = ComputeSnap(target, p);
    const std::string label = std::string(c.words[0]) + " " + c.words[1] + " " + c.words[2] + " " + c.words[3];
    EXPECT_EQ(got.left, c.want.left) << label;
    EXPECT_EQ(got.top, c.want.top) << label;
    EXPECT_EQ(got.width, c.want.width) << label;
    EXPECT_EQ(got.height, c.want.height) << label;
  }
}

class SnapPage : public ::testing::Test {
 protected:
  void Load(const std::string& anchors) {
    factory_ = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
    doc_ = Document::Parse(
        "<body style='margin:0'><div id='panel' style='position:absolute;left:50px;top:40px;width:200px;height:100px'>"
        "</div>" + anchors + "</body>",
        "vyr:/app/index.html");
    doc_->SetBehaviorFactory(factory_);
    doc_->AttachBehaviors();
    doc_->RunScripts();
    doc_->DocumentReady();
  }
  void TearDown() override {
    doc_.reset();
    if (factory_ != nullptr) factory_->Release();
  }
  std::string Eval(const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(doc_->Engine()->ExecScript(code, u"", &v), S_OK) << doc_->Engine()->LastError();
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  }
  // The anchor's place as the layout gives it: "left top width height".
  std::string Box(const char16_t* id) {
    return Eval(std::u16string(u"var e = document.getElementById('") + id +
                u"'); e.offsetLeft + ' ' + e.offsetTop + ' ' + e.offsetWidth + ' ' + e.offsetHeight");
  }
  static std::string Anchor(const std::string& id, const std::string& attributes) {
    return "<div id='" + id + "' " + attributes +
           " style='position:absolute;left:0;top:0;width:5px;height:5px;behavior:url(#default#VYRSnap)'></div>";
  }
  BehaviorFactory* factory_ = nullptr;
  std::unique_ptr<Document> doc_;
};

TEST_F(SnapPage, AnchorFollowsItsTarget) {
  Load(Anchor("a", "Snap='panel' SnapPosition='10,20;auto auto'"));
  EXPECT_EQ(Box(u"a"), "60 60 190 80");
  EXPECT_EQ(doc_->BehaviorNames(doc_->GetElementById("panel")), std::vector<std::string>{"VYRSnap"});
  // The target moves and tells its behavior: the anchor follows.
  Eval(u"document.getElementById('panel').style.left = '100px'");
  doc_->FireEvent(doc_->GetElementById("panel"), "onmove");
  EXPECT_EQ(Box(u"a"), "110 60 190 80");
  // Hiding the target hides the anchor; not the other way round.
  Eval(u"document.getElementById('panel').style.display = 'none'");
  EXPECT_EQ(Eval(u"document.getElementById('a').style.display"), "none");
  Eval(u"document.getElementById('panel').style.display = 'block'; document.getElementById('a').style.display = 'none'");
  EXPECT_EQ(Eval(u"document.getElementById('panel').style.display"), "block");
}

TEST_F(SnapPage, PaddingFromTheTargetAndNoSize) {
  Load(Anchor("a", "Snap='panel' SnapNoSize='true' SnapPosition='-30 0 30 auto'"));
  EXPECT_EQ(Box(u"a"), "220 40 5 5");
  Eval(u"var p = document.getElementById('panel'); p.setAttribute('SnapPadding', '1,2;3 4');"
       u"var a = document.getElementById('a'); a.setAttribute('SnapNoSize', 'false'); a.setAttribute('SnapPosition', 'auto');"
       u"a.setAttribute('Snap', 'panel');");
  EXPECT_EQ(Box(u"a"), "51 42 196 94");
}

TEST_F(SnapPage, TheNewestAnchorTakesTheTargetOver) {
  Load(Anchor("a", "Snap='panel'") + Anchor("b", "Snap='panel' SnapPosition='50% auto auto auto'"));
  EXPECT_EQ(Box(u"b"), "150 40 100 100");
  EXPECT_EQ(doc_->BehaviorNames(doc_->GetElementById("panel")), std::vector<std::string>{"VYRSnap"});  // one, shared
  Eval(u"document.getElementById('panel').style.top = '0px'");
  doc_->FireEvent(doc_->GetElementById("panel"), "onresize");
  EXPECT_EQ(Box(u"b"), "150 0 100 100");
  EXPECT_EQ(Box(u"a"), "50 40 200 100");  // the first anchor no longer moves
}

TEST_F(SnapPage, AnIdWrittenByThePageIsCheckedAgainstTheLiveBehaviors) {
  // The page names behavior ids that are not the target's own: they are ignored and the target
  // gets a behavior of its own.
  Load("<div id='other' style='behavior:url(#default#VYRSnap)'></div>");
  ElementBehavior* other = factory_->LastCreated();
  for (const std::string& forged : {std::to_string(other->Id()), std::string("4294967295"), std::string("junk")}) {
    Eval(u"var p = document.getElementById('panel'); p.setAttribute('VYRSnap_47E727AF-4758-46A7-B5CF-FEEB4266874D', '" +
         platform::html::Utf8ToUtf16(forged) + u"'); p.style.behavior = '';");
    Eval(u"var d = document.createElement('div'); d.id = 'x'; d.style.position = 'absolute'; document.body.appendChild(d);"
         u"d.setAttribute('Snap', 'panel'); d.style.behavior = 'url(#default#VYRSnap)';");
    EXPECT_EQ(Box(u"x"), "50 40 200 100") << forged;
    EXPECT_FALSE(other->Snap().active) << forged;
    const std::string id = Eval(u"document.getElementById('panel').getAttribute('VYRSnap_47E727AF-4758-46A7-B5CF-FEEB4266874D')");
    EXPECT_NE(id, forged);
    ElementBehavior* target = ElementBehavior::FromId(static_cast<uint32_t>(std::stoul(id)));
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->Snap().active);
    Eval(u"document.getElementById('x').id = 'gone'");
  }
}

}  // namespace
}  // namespace vyr::ui
