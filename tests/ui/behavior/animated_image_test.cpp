// Animated image behaviors on a real page: the strip's frame painted over the element, played
// by script at its frames per second on an injected clock, stopped onto its stop frame, and
// stopping by itself at the last frame when asked to.
#include <gtest/gtest.h>

#include <vector>

#include "platform/html/document/dom.h"
#include "platform/time.h"
#include "platform/user/user.h"
#include "ui/behavior/element_behavior.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

class StripPage : public ::testing::Test {
 protected:
  void Load(const std::string& more) {
    factory_ = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
    // button_states.png: three 20 x 10 frames side by side, red, green and blue.
    doc_ = Document::Parse(
        "<body style='margin:0'><div id='s' VYRMotionImagePath='" + std::string(VYR_TEST_DATA_DIR) +
            "/button_states.png' VYRMotionOrientation='H' VYRMotionFrameSize='20,10' VYRMotionFramesPerSecond='10' " +
            more + " style='position:absolute;left:0;top:0;width:20px;height:10px;"
            "behavior:url(#default#VYRAnimatedImage)'></div>"
            "<script>var s = document.getElementById('s');</script></body>",
        "vyr:/app/index.html");
    doc_->SetBehaviorFactory(factory_);
    doc_->AttachBehaviors();
    strip_ = factory_->LastCreated();
    doc_->RunScripts();
    doc_->DocumentReady();
    doc_->SetViewSize(40, 20);
  }
  void TearDown() override {
    doc_.reset();
    Pump();
    factory_->Release();
  }
  uint32_t Shown() {
    std::vector<uint32_t> pixels(40 * 20, 0);
    doc_->Render(pixels.data(), 40, 20, 40 * 4);
    return pixels[5 * 40 + 10];
  }
  // Runs the thread's due timers.
  void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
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
  ElementBehavior* strip_ = nullptr;
};

TEST_F(StripPage, PlaysAtItsFrameRateAndStopsOnItsStopFrame) {
  platform::ManualClock clock(10000);
  platform::ScopedClockOverride useClock(&clock);
  Load("OnStopGoToFrame='2'");
  ASSERT_NE(strip_->Animation(), nullptr);
  EXPECT_EQ(strip_->Animation()->Motion()->frameCount, 3);
  EXPECT_EQ(Shown(), kRed);
  EXPECT_EQ(Eval(u"s.VYRPlay()"), "0");
  clock.AdvanceMs(99);
  Pump();
  EXPECT_EQ(Shown(), kRed);
  clock.AdvanceMs(1);
  Pump();
  EXPECT_EQ(Shown(), kGreen);
  clock.AdvanceMs(100);
  Pump();
  EXPECT_EQ(Shown(), kBlue);
  clock.AdvanceMs(100);
  Pump();
  EXPECT_EQ(Shown(), kRed);  // round again
  EXPECT_EQ(Eval(u"s.VYRStop()"), "0");
  EXPECT_EQ(Shown(), kBlue);  // the stop frame
  clock.AdvanceMs(1000);
  Pump();
  EXPECT_EQ(Shown(), kBlue);  // no timer runs any more
  // A new stop frame shows at once while the strip stands.
  Eval(u"s.setAttribute('OnStopGoToFrame', '1')");
  EXPECT_EQ(Shown(), kGreen);
}

TEST_F(StripPage, InversePlayStopsByItselfAtTheEnd) {
  platform::ManualClock clock(10000);
  platform::ScopedClockOverride useClock(&clock);
  Load("VYRMotionFrame='2' VYRMotionInversePlay='true' AutoStopAtLastFrame='true'");
  EXPECT_EQ(Shown(), kBlue);
  Eval(u"s.VYRPlay()");
  for (uint32_t want : {kGreen, kRed}) {
    clock.AdvanceMs(100);
    Pump();
    EXPECT_EQ(Shown(), want);
  }
  clock.AdvanceMs(100);
  Pump();
  EXPECT_FALSE(strip_->Animation()->Motion()->playing);
  EXPECT_EQ(Shown(), kBlue);  // past the first frame backwards: the strip's last, and it stays
  clock.AdvanceMs(500);
  Pump();
  EXPECT_EQ(Shown(), kBlue);
}

TEST_F(StripPage, OnlyAnimatedImagesPlayAndATimerOutlivingItsElementDoesNothing) {
  platform::ManualClock clock(10000);
  platform::ScopedClockOverride useClock(&clock);
  Load("");
  Eval(u"s.VYRPlay(); document.body.innerHTML = '<div id=b style=\"behavior:url(#default#VYRButton)\"></div>'");
  clock.AdvanceMs(300);
  Pump();  // the strip's timer went with its behavior
  EXPECT_EQ(Eval(u"typeof document.getElementById('b').VYRPlay"), "undefined");
}

}  // namespace
}  // namespace vyr::ui
