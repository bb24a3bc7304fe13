// Behaviors painting their elements on real pages, read back from the rendered view: fills
// with their colour, transparency, corners and gradient per style class, and a skinned button
// whose skin class comes from a definitions file, painted in the state its element's mouse
// events, a forced state and the disabled flag give it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "package/drova.h"
#include "platform/html/document/dom.h"
#include "tests/ui/behavior/page_eval.h"
#include "ui/behavior/element_behavior.h"
#include "ui/skin/drova_skins.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

constexpr uint32_t kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

using vyr::ui::test::Eval;

// A white page with the behavior element `markup` laid out at the top left, rendered at 200x100.
class PaintedPage {
 public:
  explicit PaintedPage(const std::string& markup, HWND window = nullptr) {
    factory_ = new BehaviorFactory(kWindowFlagAllowsVyr, window);
    doc_ = Document::Parse("<body style='margin:0;background:#FFFFFF'>" + markup + "</body>", "vyr:/app/index.html");
    doc_->SetBehaviorFactory(factory_);
    doc_->AttachBehaviors();
    behavior_ = factory_->LastCreated();
    doc_->RunScripts();
    doc_->DocumentReady();
    doc_->SetViewSize(200, 100);
  }
  ~PaintedPage() {
    doc_.reset();
    DeliverPendingBehaviorEvents();  // clicks posted by the releases, now to detached behaviors
    factory_->Release();
  }
  uint32_t At(int x, int y) {
    std::vector<uint32_t> pixels(200 * 100, 0);
    doc_->Render(pixels.data(), 200, 100, 200 * 4);
    return pixels[static_cast<size_t>(y) * 200 + x];
  }
  Document* doc() { return doc_.get(); }
  ElementBehavior* behavior() { return behavior_; }

 private:
  BehaviorFactory* factory_;
  std::unique_ptr<Document> doc_;
  ElementBehavior* behavior_;
};

std::string Box(const std::string& behavior, const std::string& style) {
  return "<div id='box' style='position:absolute;left:0;top:0;width:40px;height:20px;" + style +
         ";behavior:url(#default#" + behavior + ")'></div>";
}

TEST(BehaviorPaint, FillsPaintTheirColourTransparencyCornersAndGradient) {
  struct Probe { int x, y; uint32_t color; };
  struct Case { const char* behavior; const char* style; std::vector<Probe> probes; };
  const Case cases[] = {
      {"VYRBkColor", "-vyr-color:#FF0000", {{0, 0, kRed}, {39, 19, kRed}, {40, 10, kWhite}}},
      {"VYRBkColor#panel", "-vyr-panel-color:#0000FF;-vyr-color:#FF0000", {{5, 5, kBlue}}},
      // Alpha 100 leaves 1 of 255 of the colour: white stays almost white.
      {"VYRBkColor", "-vyr-color:#FF0000;-vyr-alpha:100", {{5, 5, 0xFFFFFEFEu}}},
      // The alpha byte written in the colour is replaced: opaque.
      {"VYRBkColor", "-vyr-color:#20FF0000", {{5, 5, kRed}}},
      {"VYRBkColor", "-vyr-color:#FF0000;-vyr-corners:16 16 16 16", {{0, 0, kWhite}, {20, 10, kRed}}},
            // From red at the left edge to blue at the right, sampled at pixel centres.
      {"VYRBkColor", "-vyr-color:#FF0000;-vyr-color2:#0000FF", {{0, 10, 0xFFFC0003u}, {39, 10, 0xFF0300FCu}}},
      {"VYRBkColor", "-vyr-color:#FF0000;DrawEnabled:no", {{5, 5, kWhite}}},
  };
  for (const Case& c : cases) {
    PaintedPage page(Box(c.behavior, c.style));
    for (const Probe& p : c.probes) {
      EXPECT_EQ(page.At(p.x, p.y), p.color) << c.behavior << " " << c.style << " at " << p.x << "," << p.y;
    }
  }
}

TEST(BehaviorPaint, FillFollowsAColourChangedByScript) {
  PaintedPage page(Box("VYRBkColor", "-vyr-color:#FF0000"));
  EXPECT_EQ(page.At(5, 5), kRed);
  Eval(page.doc(), u"document.getElementById('box').style.vyrColor = '#00FF00'");
  EXPECT_EQ(page.At(5, 5), kGreen);
}

// A text behavior draws its element's text (markup) in place of the page's: here at the bottom
// of its box, where the page would have put it at the top. A link of the text lights up
// (underlined) while the pointer is over it and goes out when the pointer leaves.
TEST(BehaviorPaint, TextBehaviorDrawsItsTextInPlaceOfThePagesAndLightsItsLinkUnderThePointer) {
  PaintedPage page(
      "<div id='box' style='position:absolute;left:0;top:0;width:160px;height:60px;color:#FF0000;font-size:16px;"
      "vertical-align:bottom;behavior:url(#default#VYRText)'>[link href=\"js:go()\"]WWW[/link] after</div>");
  ASSERT_EQ(page.behavior()->Type().typeCode, 60005);
  std::vector<uint32_t> pixels(200 * 100, 0);
  auto render = [&] {
    page.doc()->Render(pixels.data(), 200, 100, 200 * 4);
    return pixels;
  };
  auto ink = [](const std::vector<uint32_t>& p, int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < 160; ++x) n += p[static_cast<size_t>(y) * 200 + x] != kWhite;
    return n;
  };
  const std::vector<uint32_t> plain = render();
  EXPECT_EQ(ink(plain, 0, 20), 0) << "the page drew the element's own text too";
  const int drawn = ink(plain, 30, 60);
  EXPECT_GT(drawn, 0) << "the behavior drew no text";
  // Red text: its darkest pixels are red.
  bool red = false;
  for (int y = 30; y < 60 && !red; ++y)
    for (int x = 0; x < 160 && !red; ++x) red = plain[static_cast<size_t>(y) * 200 + x] == kRed;
  EXPECT_TRUE(red);

  // Over the link: its words are underlined, so there is more ink; "after" is no link.
  BehaviorTextOut* record = page.behavior()->TextOut();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->layout);
  POINT onLink{-1, -1};
  for (int y = 30; y < 60 && onLink.x < 0; ++y) {
    for (int x = 0; x < 160 && onLink.x < 0; ++x) {
      const int token = record->layout->HitTest(POINT{x, y});
      if (token >= 0 && record->layout->tokens[static_cast<size_t>(token)].run->linkIndex >= 0) onLink = POINT{x, y};
    }
  }
  ASSERT_GE(onLink.x, 0) << "no point of the laid-out text is on the link";
  page.doc()->PointerMove(onLink.x, onLink.y);
  const std::vector<uint32_t> lit = render();
  EXPECT_GT(ink(lit, 30, 60), drawn) << "the link did not light up";
  EXPECT_EQ(ink(lit, 0, 20), 0);
  // The pointer leaves the element: the link goes out.
  page.doc()->PointerMove(190, 90);
  EXPECT_EQ(render(), plain);
  // Another text in the same box is laid out afresh.
  Eval(page.doc(), u"document.getElementById('box').innerText = 'MMMMMMMMMMMM'");
  EXPECT_NE(ink(render(), 30, 60), drawn);
}

// A rounded box paints its background inside its line, and reads its properties again when
// they change.
TEST(BehaviorPaint, RoundBoxPaintsItsLineAndBackground) {
  PaintedPage page("<div id='box' RoundRectBkColor='#0000FF' RoundRectLineColor='#FF0000' RoundRectLineWidth='2' "
                   "style='position:absolute;left:0;top:0;width:40px;height:20px;"
                   "behavior:url(#default#VYRRoundRect)'></div>");
  ASSERT_EQ(page.behavior()->Type().typeCode, 600010);
  EXPECT_EQ(page.At(20, 10), kBlue);
  EXPECT_EQ(page.At(20, 0), kRed);
  EXPECT_EQ(page.At(60, 10), kWhite);
  Eval(page.doc(), u"document.getElementById('box').setAttribute('RoundRectBkColor', '#00FF00')");
  EXPECT_EQ(page.At(20, 10), kGreen);
}

// An element without text shows its hint, centred and in black, while the hint is enabled.
TEST(BehaviorPaint, EmptyTextShowsInAnElementWithoutText) {
  PaintedPage page(Box("VYRBkColor", "-vyr-color:#FFFFFF"));
  page.doc()->GetElementById("box")->SetAttribute("EmptyText", "MMMM");
  std::vector<uint32_t> pixels(200 * 100, 0);
  auto dark = [&] {
    page.doc()->Render(pixels.data(), 200, 100, 200 * 4);
    int n = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) n += (pixels[static_cast<size_t>(y) * 200 + x] & 0xFF) < 0x80;
    return n;
  };
  EXPECT_EQ(dark(), 0);  // not enabled
  Eval(page.doc(), u"document.getElementById('box').setAttribute('EmptyTextEnabled', 'true')");
  EXPECT_GT(dark(), 0);
  Eval(page.doc(), u"document.getElementById('box').innerText = 'x'");
  // The page's own text "x" is not what this measures: the hint is gone from the centre.
  page.doc()->Render(pixels.data(), 200, 100, 200 * 4);
  int centre = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 12; x < 28; ++x) centre += (pixels[static_cast<size_t>(y) * 200 + x] & 0xFF) < 0x80;
  EXPECT_EQ(centre, 0);
}

class SkinnedButton : public ::testing::Test {
 protected:
  void SetUp() override {
    vyr::package::DrovaClearForTesting();
    SKINInstallDrovaSkins();
    classFile_ = std::string(VYR_BINARY_DIR) + "/behavior_paint_" + std::to_string(::getpid()) + ".dvc";
    std::ofstream(classFile_) << "@define #btn as public\r\n\tlayer1: 1\r\n\tlayer1.type: static\r\n"
                                 "\tlayer1.static.size: 20,10\r\n\tlayer1.static.alignment: lefttop\r\n"
                                 "\tlayer1.image: 1\r\n\tlayer1.image.file: "
                              << VYR_TEST_DATA_DIR << "/button_states.png\r\n";
  }
  void TearDown() override {
    std::remove(classFile_.c_str());
    vyr::package::DrovaSetSkinFactory(nullptr);
    vyr::package::DrovaClearForTesting();
  }
  std::string Button(const std::string& more = "") {
    return "<div id='b' " + more +
           " style='position:absolute;left:0;top:0;width:20px;height:10px;-vyr-big-class:url(\"" + classFile_ +
           "#btn\");behavior:url(#default#VYRButton#big)'></div>";
  }
  std::string classFile_;
};

// The element's image properties go into its skin: the first layer's image with its cell,
// index and effect, three layers cut from it one element height apart, the skin's and a
// layer's own image index.
TEST_F(SkinnedButton, ImagePropertiesGoIntoTheSkinsLayers) {
  const std::string strip = std::string(VYR_TEST_DATA_DIR) + "/button_states.png";
  PaintedPage page("<div id='b' style='position:absolute;left:0;top:0;width:20px;height:10px;-vyr-big-class:url(\"" +
                   classFile_ + "#btn\");-vyr-big-image-file:url(\"" + strip +
                   "\");-vyr-big-image-width:20;-vyr-big-image-height:10;-vyr-big-image-index:2;"
                   "-vyr-big-image-area:0,0,20,10;-vyr-big-layers:3;-vyr-big-image-effect-type:acb;"
                   "-vyr-big-image-effect-acb-alpha:100;-vyr-big-layer2-image-index:1;"
                   "behavior:url(#default#VYRButton#big)'></div>");
  page.At(0, 0);  // the first paint reads the properties
  const SkinHandle& skin = page.behavior()->Skin();
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->layerCount, 3);
  EXPECT_EQ(skin->layers[0].image.file, strip);
  EXPECT_EQ(skin->layers[0].image.width, 20);
  EXPECT_EQ(skin->layers[0].image.height, 10);
  EXPECT_EQ(skin->image.index, 2);
  EXPECT_EQ(skin->layers[0].image.index, 2);
  EXPECT_EQ(skin->layers[1].image.index, 1);
  EXPECT_EQ(skin->layers[0].image.effect.type & SKIN_EFFECT_ACB, SKIN_EFFECT_ACB);
  EXPECT_EQ(skin->layers[0].image.effect.first, 254);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(skin->layers[static_cast<size_t>(i)].image.area.top, i * 10) << i;
    EXPECT_EQ(skin->layers[static_cast<size_t>(i)].image.area.bottom, i * 10 + 10) << i;
  }
}

TEST_F(SkinnedButton, EachStatePaintsItsFrame) {
  PaintedPage page(Button());
  ASSERT_TRUE(page.behavior()->Skin());
  platform::html::DomNode* b = page.doc()->GetElementById("b");
  EXPECT_EQ(page.At(10, 5), kRed);
  page.doc()->BubbleEvent(b, "onmouseover");
  EXPECT_EQ(page.At(10, 5), kGreen);
  page.doc()->BubbleEvent(b, "onmousedown");
  EXPECT_EQ(page.At(10, 5), kBlue);
  page.doc()->BubbleEvent(b, "onmouseup");
  EXPECT_EQ(page.At(10, 5), kGreen);
  page.doc()->BubbleEvent(b, "onmouseout");
  EXPECT_EQ(page.At(10, 5), kRed);
  EXPECT_EQ(page.At(25, 5), kWhite);  // outside the element

  // A forced state stays in force on every paint until script recomputes it.
  Eval(page.doc(), u"document.getElementById('b').VYRForceState(2)");
  EXPECT_EQ(page.At(10, 5), kBlue);
  EXPECT_EQ(page.At(10, 5), kBlue);
  Eval(page.doc(), u"document.getElementById('b').VYRForceState(-1)");
  EXPECT_EQ(page.At(10, 5), kRed);

  // The skin's state set is script's to read; a redraw asks for a paint; a cache reset reads
  // the class again.
  const int repaints = page.behavior()->RepaintCount();
  EXPECT_EQ(Eval(page.doc(), u"var b = document.getElementById('b'); b.StateSet + ' ' + b.VYRRedraw() + ' ' + b.VYRResetCache()"),
            "default 0 0");
  EXPECT_EQ(page.behavior()->RepaintCount(), repaints + 2);
  EXPECT_EQ(page.At(10, 5), kRed);
  EXPECT_EQ(Eval(page.doc(), u"typeof b.VYRPlay"), "undefined");  // a button has no strip to play
}

TEST_F(SkinnedButton, DisabledButtonPaintsItsNormalFrameAndAMissingClassNothing) {
  PaintedPage disabled(Button("VYRDisabled='true'"));
  platform::html::DomNode* b = disabled.doc()->GetElementById("b");
  disabled.doc()->BubbleEvent(b, "onmouseover");
  EXPECT_NE(disabled.behavior()->StateWord() & kStateDisabledBit, 0u);
  EXPECT_EQ(disabled.At(10, 5), kRed);  // the normal frame whatever the mouse does

  PaintedPage missing("<div id='b' style='position:absolute;left:0;top:0;width:20px;height:10px;"
                      "-vyr-class:url(nowhere.dvc#btn);behavior:url(#default#VYRButton)'></div>");
  EXPECT_FALSE(missing.behavior()->Skin());
  EXPECT_EQ(missing.At(10, 5), kWhite);
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

// A progress behavior cuts its percent layer to the value's share of the width, follows a
// value set by script, and paints nothing when its skin has fewer layers than it names.
TEST(BehaviorPaint, ProgressShowsItsValueAsAShareOfTheWidth) {
  vyr::package::DrovaClearForTesting();
  SKINInstallDrovaSkins();
  const std::string file = std::string(VYR_BINARY_DIR) + "/behavior_progress_" + std::to_string(::getpid()) + ".dvc";
  {
    std::ofstream out(file);
    out << "@define #bar as public\r\n";
    for (int layer = 1; layer <= 2; ++layer) {
      const std::string l = "\tlayer" + std::to_string(layer);
      out << l << ": 1\r\n" << l << ".type: vector\r\n" << l << ".vector.round: 1\r\n" << l
          << ".vector.round.corners: 0,0,0,0\r\n" << l << ".state.default: 1\r\n" << l
          << ".state.default.color.back: " << (layer == 1 ? "#0000FF" : "#FF0000") << "\r\n";
    }
  }
  auto bar = [&](int percentLayer) {
    return "<div id='p' VYRProgressPercentValue='50' style='position:absolute;left:0;top:0;width:100px;height:10px;"
           "-vyr-big-class:url(\"" + file + "#bar\");-vyr-big-percent-layer:" + std::to_string(percentLayer) +
           ";behavior:url(#default#VYRProgress#big)'></div>";
  };
  {
    PaintedPage page(bar(2));
    ASSERT_EQ(page.behavior()->Type().typeCode, 600024);
    EXPECT_EQ(page.At(10, 5), kRed);
    EXPECT_EQ(page.At(49, 5), kRed);
    EXPECT_EQ(page.At(51, 5), kBlue);
    Eval(page.doc(), u"document.getElementById('p').setAttribute('VYRProgressPercentValue', '80')");
    EXPECT_EQ(page.At(70, 5), kRed);
    EXPECT_EQ(page.At(90, 5), kBlue);
  }
  {
    PaintedPage page(bar(3));
    EXPECT_EQ(page.At(10, 5), kWhite);
  }
  std::remove(file.c_str());
  vyr::package::DrovaSetSkinFactory(nullptr);
  vyr::package::DrovaClearForTesting();
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

SkinHandle g_backgroundSkin;

// A window-background behavior shows the top window's skin as it lies under the element: the
// page's window sits inside the top window, the element inside the page.
TEST(BehaviorPaint, WindowBackgroundShowsTheTopWindowsSkinUnderTheElement) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "BehaviorBackgroundTest";
  RegisterClassA(&wc);
  HWND top = CreateWindowExA(0, "BehaviorBackgroundTest", "", WS_POPUP, 30, 20, 80, 40, nullptr, nullptr, nullptr,
                             nullptr);
  HWND page = CreateWindowExA(0, "BehaviorBackgroundTest", "", WS_CHILD, 5, 3, 60, 30, top, nullptr, nullptr, nullptr);
  ASSERT_NE(page, nullptr);
  // The top window's skin: a picture of three 20-pixel bands, red, green and blue, at its top left.
  auto defs = vyr::package::DefsCreate();
  vyr::package::DefsSetValue(*defs, "#class.image", "1");
  vyr::package::DefsSetValue(*defs, "#class.image.alignment", "lefttop");
  vyr::package::DefsSetValue(*defs, "#class.image.file", std::string(VYR_TEST_DATA_DIR) + "/button_states.png");
  g_backgroundSkin = SKINCreateSkin(defs);
  SKINReadWindowParts(g_backgroundSkin.get());
  SKINLoadImages(g_backgroundSkin.get());
  SKINSetWindowSkinLookup([](HWND) { return g_backgroundSkin; });
  {
    PaintedPage painted("<div style='position:absolute;left:10px;top:0;width:30px;height:6px;"
                        "behavior:url(#default#VYRWindowBackground)'></div>",
                        page);
    ASSERT_EQ(painted.behavior()->Type().typeCode, 60003);
    // Element (x, 2) lies at (5 + 10 + x, 3 + 2) in the top window.
    EXPECT_EQ(painted.At(10 + 0, 2), kRed);     // top x 15
    EXPECT_EQ(painted.At(10 + 4, 2), kRed);     // top x 19
    EXPECT_EQ(painted.At(10 + 5, 2), kGreen);   // top x 20
    EXPECT_EQ(painted.At(10 + 25, 2), kBlue);   // top x 40
    EXPECT_EQ(painted.At(5, 2), kWhite);        // outside the element
  }
  SKINSetWindowSkinLookup(nullptr);
  g_backgroundSkin = SkinHandle();
  DestroyWindow(top);
}

}  // namespace
}  // namespace vyr::ui
