// What the page's painter asks of a behavior besides its drawing, on real pages rendered into
// pixel views: the expansion area its element names, the drawing cache dropped on resizes (all
// but the ones to skip), the hit test that sends clicks through a disabled, hit-disabled or
// see-through skinned element to its parent, and blinking driven by the timer's ticks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "core/timers.h"
#include "package/drova.h"
#include "platform/html/document/dom.h"
#include "tests/ui/behavior/page_eval.h"
#include "platform/user/input.h"
#include "ui/behavior/blink_timer.h"
#include "ui/behavior/element_behavior.h"
#include "ui/skin/drova_skins.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

constexpr uint32_t kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000;

using vyr::ui::test::Eval;

// A white 100x60 page whose element "box" carries a behavior; clicks on "outer" (the box's
// parent) and on the box are logged with the element they were meant for.
class Page {
 public:
  explicit Page(const std::string& box) {
    factory_ = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
    doc_ = Document::Parse(
        "<body style='margin:0;background:#FFFFFF'><div id='outer' "
        "style='position:absolute;left:0;top:0;width:100px;height:60px'>" + box +
            "</div><script>var got = [];"
            "document.getElementById('outer').onclick = function () { got.push(event.srcElement.id); };"
            "</script></body>",
        "vyr:/app/index.html");
    doc_->SetBehaviorFactory(factory_);
    doc_->AttachBehaviors();
    behavior_ = factory_->LastCreated();
    doc_->RunScripts();
    doc_->DocumentReady();
    doc_->SetViewSize(100, 60);
  }
  ~Page() {
    doc_.reset();
    DeliverPendingBehaviorEvents();
    factory_->Release();
  }
  uint32_t At(int x, int y) {
    std::vector<uint32_t> pixels(100 * 60, 0);
    doc_->Render(pixels.data(), 100, 60, 100 * 4);
    return pixels[static_cast<size_t>(y) * 100 + x];
  }
  std::string Click(int x, int y) {
    Eval(doc(), u"got = []");
    doc_->PointerDown(x, y);
    doc_->PointerUp(x, y);
    DeliverPendingBehaviorEvents();
    return Eval(doc(), u"got.join(',')");
  }
  Document* doc() { return doc_.get(); }
  ElementBehavior* behavior() { return behavior_; }

 private:
  BehaviorFactory* factory_;
  std::unique_ptr<Document> doc_;
  ElementBehavior* behavior_;
};

// A red fill at 10,10, 40 x 20.
std::string RedBox(const std::string& attributes, const std::string& style = "") {
  return "<div id='box' " + attributes +
         " style='position:absolute;left:10px;top:10px;width:40px;height:20px;-vyr-color:#FF0000;" + style +
         ";behavior:url(#default#VYRBkColor)'></div>";
}

TEST(PainterHooks, ExpandAreaWidensThePaintedFill) {
  struct Probe { int x, y; uint32_t color; };
  struct Case { std::string attributes, style; std::vector<Probe> probes; };
  const Case cases[] = {
      {"", "", {{10, 10, kRed}, {9, 15, kWhite}, {49, 29, kRed}, {50, 15, kWhite}, {20, 30, kWhite}}},
      {"VYRBehaviorExpandArea='2,3,4,5'", "",
       {{8, 15, kRed}, {7, 15, kWhite}, {53, 15, kRed}, {54, 15, kWhite}, {20, 7, kRed}, {20, 6, kWhite},
        {20, 34, kRed}, {20, 35, kWhite}}},
      {"", "VYRBehaviorExpandArea:1,1,1,1", {{9, 9, kRed}, {8, 9, kWhite}, {50, 30, kRed}, {51, 30, kWhite}}},
      // Negative values paint inside the element.
      {"VYRBehaviorExpandArea='-2,0,0,0'", "", {{11, 15, kWhite}, {12, 15, kRed}}},
      // A value counts only when a comma follows it: "5,5" widens the left side alone.
      {"VYRBehaviorExpandArea='5,5'", "", {{5, 15, kRed}, {4, 15, kWhite}, {20, 9, kWhite}}},
  };
  for (const Case& c : cases) {
    Page page(RedBox(c.attributes, c.style));
    for (const Probe& p : c.probes) {
      EXPECT_EQ(page.At(p.x, p.y), p.color) << c.attributes << c.style << " at " << p.x << "," << p.y;
    }
  }
}

// A scroll-bar element at 10,10, 40 x 50 whose content is `content` pixels high, with a bar
// 12 pixels wide: green track, blue buttons, black thumb.
std::string ScrollBox(int content) {
  return "<div id='box' style='position:absolute;left:10px;top:10px;width:40px;height:50px;overflow:auto;"
         "-vyr-width:12;-vyr-color-scroll-back:#00FF00;-vyr-color-scroll:#0000FF;-vyr-color-scroll-thumb:#000000;"
         "behavior:url(#default#VYRScrollBar)'><div style='height:" + std::to_string(content) + "px'></div></div>";
}

TEST(PainterHooks, ScrollBarsPaintPastTheSystemBarOnlyWhenTheContentOverflows) {
  constexpr uint32_t kGreen = 0xFF00FF00, kBlack = 0xFF000000;
  // The painter reaches (bar width - system bar width + 1) pixels past the element's right edge
  // and draws the bar in the rightmost 12 pixels of that.
  const int right = 10 + 40 + 12 - GetSystemMetrics(SM_CXVSCROLL) + 1;
  const int buttons = GetSystemMetrics(SM_CYVSCROLL) + 1;
  Page page(ScrollBox(200));
  ElementPainterInfo info;
  ASSERT_EQ(page.behavior()->GetPainterInfo(&info), S_OK);
  EXPECT_EQ(info.expand.right, right - 50);
  EXPECT_EQ(info.expand.left, 0);
  // Thumb: (50 - b)^2 / 200 rows (at least 10) from b below the top; the track below it.
  const int thumb = std::max(10, (50 - buttons) * (50 - buttons) / 200);
  EXPECT_EQ(page.At(right - 6, 10 + buttons + thumb / 2), kBlack);
  const int trackBelowThumb = (10 + buttons + thumb + 60 - buttons) / 2;  // above the bottom button
  EXPECT_EQ(page.At(right - 6, trackBelowThumb), kGreen);
  EXPECT_EQ(page.At(right - 13, trackBelowThumb), kWhite);  // left of the bar

  // Scrolled to the end, the thumb is at the bottom of its track.
  Eval(page.doc(), u"document.getElementById('box').scrollTop = 150");
  EXPECT_EQ(page.At(right - 6, 10 + buttons + thumb / 2), kGreen);

  // Content that fits draws no bar.
  Page fits(ScrollBox(20));
  EXPECT_EQ(fits.At(right - 6, 35), kWhite);
}

TEST(PainterHooks, ResizesDropTheCacheExceptTheOnesToSkip) {
  Page page(RedBox(""));
  page.At(0, 0);
  EXPECT_EQ(page.behavior()->ResetCacheCount(), 1);  // its first size
  page.At(0, 0);
  EXPECT_EQ(page.behavior()->ResetCacheCount(), 1);
  page.behavior()->SetResizeSkipCount(2);
  const int expected[] = {1, 1, 2, 3};
  int width = 40;
  for (int want : expected) {
    width += 5;
    Eval(page.doc(), u"document.getElementById('box').style.width = '" +
                         platform::html::Utf8ToUtf16(std::to_string(width)) + u"px'");
    EXPECT_EQ(page.At(10 + width - 1, 15), kRed);  // painted at its new size
    EXPECT_EQ(page.behavior()->ResetCacheCount(), want) << width;
  }
  EXPECT_EQ(page.behavior()->ResizeSkipCount(), 0);
}

TEST(PainterHooks, ClicksGoThroughElementsThePainterDoesNotHit) {
  struct Case { std::string attributes; const char* click; };
  const Case cases[] = {
      {"", "box"},
      {"HITDisabled='true'", "outer"},
      {"HITDisabled='false'", "box"},
      {"VYRDisabled='true'", "outer"},
  };
  for (const Case& c : cases) {
    Page page(RedBox(c.attributes));
    page.At(0, 0);
    EXPECT_EQ(page.Click(20, 15), c.click) << c.attributes;
    EXPECT_EQ(Eval(page.doc(), u"document.elementFromPoint(20, 15).id"), c.click) << c.attributes;
    EXPECT_EQ(page.Click(60, 15), "outer");  // beside the box
  }
  // A hit-disabled element that is enabled again takes clicks again.
  Page page(RedBox("HITDisabled='true'"));
  EXPECT_EQ(page.Click(20, 15), "outer");
  Eval(page.doc(), u"document.getElementById('box').setAttribute('HITDisabled', 'false')");
  EXPECT_EQ(page.Click(20, 15), "box");
}

class SkinHitMask : public ::testing::Test {
 protected:
  void SetUp() override {
    vyr::package::DrovaClearForTesting();
    SKINInstallDrovaSkins();
    classFile_ = std::string(VYR_BINARY_DIR) + "/painter_hooks_" + std::to_string(::getpid()) + ".dvc";
    // Three state frames and, after them, the hit mask: see-through on its left half.
    std::ofstream(classFile_) << "@define #btn as public\r\n\tlayer1: 1\r\n\tlayer1.type: static\r\n"
                                 "\tlayer1.static.size: 20,10\r\n\tlayer1.static.alignment: lefttop\r\n"
                                 "\tlayer1.image: 1\r\n\tlayer1.image.file: "
                              << VYR_TEST_DATA_DIR << "/button_states_hit.png\r\n";
  }
  void TearDown() override {
    std::remove(classFile_.c_str());
    vyr::package::DrovaSetSkinFactory(nullptr);
    vyr::package::DrovaClearForTesting();
  }
  std::string classFile_;
};

TEST_F(SkinHitMask, TheMaskFrameDecidesWhereTheSkinnedElementIsHit) {
  Page page("<div id='box' style='position:absolute;left:10px;top:10px;width:20px;height:10px;"
            "-vyr-class:url(\"" + classFile_ + "#btn\");behavior:url(#default#VYRButton)'></div>");
  EXPECT_EQ(page.At(12, 12), kRed);  // painted on both halves
  EXPECT_EQ(page.At(27, 12), kRed);
  EXPECT_EQ(page.Click(12, 12), "outer");
  const std::string onButton = page.Click(27, 12);
  EXPECT_EQ(onButton.substr(0, 3), "box");
  EXPECT_EQ(onButton.find("outer"), std::string::npos);
  // Hovering the see-through half leaves the button in its normal state.
  page.doc()->PointerMove(12, 12);
  EXPECT_EQ(page.At(12, 12), kRed);
}

TEST(PainterHooks, BlinkingElementsFollowTheTimersPhase) {
  Page page(RedBox("blink='1'"));
  EXPECT_EQ(page.At(20, 15), kRed);  // the first paint reads "blink"
  ASSERT_TRUE(page.behavior()->Blink());
  EXPECT_TRUE(IsBehaviorBlinking(page.behavior()));
  EXPECT_EQ(BlinkingBehaviorCount(), 1u);
  for (int turn = 0; turn < 2; ++turn) {
    const int before = VYRBlinkPhase();
    // The phase turns over once every 41 ticks.
    for (int i = 0; i < 41; ++i) VYRTimerTick();
    ASSERT_NE(VYRBlinkPhase(), before);
    EXPECT_EQ(DeliverBlinkPhases(), 1);
    EXPECT_EQ(page.behavior()->BlinkPhase(), VYRBlinkPhase());
    EXPECT_EQ(page.At(20, 15), VYRBlinkPhase() == 1 ? kWhite : kRed) << turn;
  }
  // Script turns the blinking off: the element shows and the list lets it go.
  Eval(page.doc(), u"document.getElementById('box').setAttribute('blink', '0')");
  EXPECT_FALSE(IsBehaviorBlinking(page.behavior()));
  EXPECT_EQ(page.behavior()->BlinkPhase(), 0);
  EXPECT_EQ(page.At(20, 15), kRed);
  for (int i = 0; i < 41; ++i) VYRTimerTick();
  EXPECT_EQ(DeliverBlinkPhases(), 0);
}

TEST(PainterHooks, ADetachedElementLeavesTheBlinkList) {
  {
    Page page(RedBox("blink='yes'"));
    page.At(0, 0);
    EXPECT_EQ(BlinkingBehaviorCount(), 1u);
    Eval(page.doc(), u"document.body.innerHTML = ''");
    EXPECT_EQ(BlinkingBehaviorCount(), 0u);
  }
  {
    Page page(RedBox("blink='yes'"));
    page.At(0, 0);
    EXPECT_EQ(BlinkingBehaviorCount(), 1u);
  }
  EXPECT_EQ(BlinkingBehaviorCount(), 0u);  // the page went with it
}

}  // namespace
}  // namespace vyr::ui
