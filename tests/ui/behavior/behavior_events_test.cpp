// Behaviors on real pages hearing the user's pointer and script's property changes: a press
// and release give the page one click, delivered as the behavior's own after the running
// events; a double click becomes a second press now and a release 10 ms later (on an injected
// clock) and never reaches the page; property changes made by script re-read the behavior's
// styles, in the element's and the page's order.
#include <gtest/gtest.h>

#include "core/macros.h"
#include "platform/html/document/dom.h"
#include "tests/ui/behavior/page_eval.h"
#include "platform/time.h"
#include "ui/behavior/element_behavior.h"

namespace vyr::ui {
namespace {

using platform::html::Document;
using platform::html::DomNode;

using vyr::ui::test::Eval;

// A page with one behavior element at the top left corner (100 x 40) whose events script logs.
class BehaviorPage {
 public:
  // The behavior name is pasted into the style's url, so "VYRButton#big" asks for VYRButton with
  // the style class "big"; the attributes go into the same tag, ahead of the style.
  explicit BehaviorPage(const std::string& behavior, const std::string& attributes = "") {
    factory_ = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
    // The inner function keeps a separate n for each handler; a handler reading names[i] itself
    // would find i already past the end when the event came. An entry is the event name without
    // "on", plus the property for a change, as in "propertychange:style.width".
    doc_ = Document::Parse(
        "<body style='margin:0'><div id='ok' " + attributes +
            " style='position:absolute;left:0;top:0;width:100px;height:40px;behavior:url(#default#" + behavior +
            ")'>OK</div>"
            "<script>var log = []; var b = document.getElementById('ok');"
            "var names = ['onmousedown', 'onmouseup', 'onclick', 'ondblclick', 'onpropertychange'];"
            "for (var i = 0; i < names.length; i++) (function (n) { b.attachEvent(n, function (e) {"
            "  log.push(n.substring(2) + (n == 'onpropertychange' ? ':' + e.propertyName : '')); }); })(names[i]);"
            "</script></body>",
        "vyr:/app/index.html");
    doc_->SetBehaviorFactory(factory_);
    // Behaviors go on before the scripts run, so the script attaches its handlers to an element
    // that already has its behavior.
    doc_->AttachBehaviors();
    // The markup has a single behavior element, so the last one created is the one under test.
    behavior_ = factory_->LastCreated();
    EXPECT_EQ(doc_->RunScripts(), 0);
    doc_->DocumentReady();
  }
  // The queue of pending events is reached without naming a page, so whatever a test leaves in it
  // would be counted by the next one. It is emptied once the document is gone and before the
  // factory is released.
  ~BehaviorPage() {
    doc_.reset();
    DeliverPendingBehaviorEvents();
    factory_->Release();
  }
  Document* doc() { return doc_.get(); }
  ElementBehavior* behavior() { return behavior_; }
  // Reading empties the log, so each check sees just the events since the previous one; an empty
  // string means nothing was heard.
  std::string Log() { return Eval(doc_.get(), u"var t = log.join('|'); log = []; t"); }

 private:
  // Held by hand, unlike the document: the destructor must release it, after the document that
  // uses it.
  BehaviorFactory* factory_;
  std::unique_ptr<Document> doc_;
  ElementBehavior* behavior_;
};

TEST(BehaviorClick, PressAndReleaseGiveThePageOneClickAfterTheRunningEvents) {
  BehaviorPage page("VYRButton");
  page.doc()->PointerMove(10, 10);
  page.doc()->PointerDown(10, 10);
  EXPECT_EQ(Eval(page.doc(), u"b.State"), "down");
  page.doc()->PointerUp(10, 10);
  // The release has only posted the click: the log stops at mouseup until the pending events are
  // delivered, and that delivery counts exactly one.
  EXPECT_EQ(page.Log(), "mousedown|mouseup");
  EXPECT_EQ(Eval(page.doc(), u"b.State"), "over");
  EXPECT_EQ(DeliverPendingBehaviorEvents(), 1);
  EXPECT_EQ(page.Log(), "click");
  EXPECT_EQ(DeliverPendingBehaviorEvents(), 0);

  // A release without a press of this element clicks nothing.
  page.doc()->BubbleEvent(page.doc()->GetElementById("ok"), "onmouseup");
  // The page still hears this mouseup, but with no press before it nothing was posted, so the
  // delivery count stays 0.
  EXPECT_EQ(DeliverPendingBehaviorEvents(), 0);
  EXPECT_EQ(page.Log(), "mouseup");
}

TEST(BehaviorClick, DoubleClickIsAPressNowAndAReleaseTenMillisecondsLater) {
  platform::ManualClock clock(5000);
  // Declared before the page so that it outlives it: the page's destructor delivers pending
  // events, and these must still see the manual clock.
  platform::ScopedClockOverride useClock(&clock);
  BehaviorPage page("VYRButton");
  page.doc()->PointerMove(10, 10);
  page.doc()->PointerDown(10, 10);
  page.doc()->PointerUp(10, 10);
  // Delivers the first click now, so that the log read after the double click holds nothing of the
  // first press.
  DeliverPendingBehaviorEvents();
  EXPECT_EQ(page.Log(), "mousedown|mouseup|click");

  page.doc()->PointerDoubleClick(10, 10);
  EXPECT_EQ(page.Log(), "mousedown");  // the double click itself never reaches the page
  EXPECT_EQ(Eval(page.doc(), u"b.State"), "down");
  // The clock stands at 5009 here, one millisecond short of the release due at 5010; the next step
  // of 1 reaches it.
  clock.AdvanceMs(9);
  DeliverPendingBehaviorEvents();
  EXPECT_EQ(page.Log(), "");
  clock.AdvanceMs(1);
  DeliverPendingBehaviorEvents();  // the release, which posts the click
  DeliverPendingBehaviorEvents();
  EXPECT_EQ(page.Log(), "mouseup|click");
  clock.AdvanceMs(100);
  EXPECT_EQ(DeliverPendingBehaviorEvents(), 0);  // the timer ran once
}

TEST(BehaviorClick, DisabledButtonReplaysNoDoubleClick) {
  platform::ManualClock clock(5000);
  platform::ScopedClockOverride useClock(&clock);
  BehaviorPage page("VYRButton", "VYRDisabled='true'");
  page.doc()->PointerDoubleClick(10, 10);
  // Twice the 10 ms delay, so an empty log means that no release was scheduled, not that one is
  // still waiting.
  clock.AdvanceMs(20);
  DeliverPendingBehaviorEvents();
  EXPECT_EQ(page.Log(), "");
}

TEST(BehaviorClick, DoubleClickReleaseAfterTheElementWentFiresNothing) {
  platform::ManualClock clock(5000);
  platform::ScopedClockOverride useClock(&clock);
  BehaviorPage page("VYRButton");
  page.doc()->PointerDoubleClick(10, 10);
  EXPECT_EQ(page.Log(), "mousedown");
  // Removes the element between the replayed press and its release. The log is a variable of the
  // page's script, not of the element, so it can still be read afterwards.
  Eval(page.doc(), u"document.body.innerHTML = ''");
  clock.AdvanceMs(10);
  DeliverPendingBehaviorEvents();
  EXPECT_EQ(page.Log(), "");
}

TEST(BehaviorPropertyChange, ScriptChangesRereadTheBehaviorsStyles) {
  struct Case {
    const char* behavior;
    const char16_t* script;
    const char* heard;  // what the page's onpropertychange heard
    // How far the script alone raises RepaintCount; requests made while the page was set up are
    // subtracted.
    int repaints;
    // Compared with the whole count, not a difference, so it relies on a new page that has not yet
    // redrawn from scratch.
    int fromScratch;
  };
  // The rows separate three outcomes: a change the page hears but the behavior ignores (0, 0), one
  // that only needs another paint (1, 0), and one that also makes it redraw from scratch (1, 1).
  const Case cases[] = {
      {"VYRButton", u"b.style.width = '50px'", "propertychange:style.width", 0, 0},
      {"VYRButton", u"b.setAttribute('VYRDisabled', 'true')", "propertychange:VYRDisabled", 1, 0},
      {"VYRButton", u"b.style.VYRForceState = '2'", "propertychange:style.VYRForceState", 1, 0},
      {"VYRButton", u"b.className = 'big'", "propertychange:className", 1, 1},
      {"VYRButton", u"b.style.vyrImageFile = 'a.png'", "propertychange:style.vyrImageFile", 1, 1},
      {"VYRButton#big", u"b.style.vyrBigLabel = 'Call'", "propertychange:style.vyrBigLabel", 1, 0},
      {"VYRButton", u"b.setAttribute('EmptyText', 'none')", "propertychange:EmptyText", 1, 1},
      {"VYRCheckBox", u"b.setAttribute('checked', 'true')", "propertychange:checked", 1, 1},
      {"VYRText", u"b.title = 'x'", "propertychange:title", 1, 1},  // text redraws after any change
  };
  for (const Case& c : cases) {
    // Each row gets its own page, so counts and properties from one row cannot reach the next.
    BehaviorPage page(c.behavior);
    const int repaintsBefore = page.behavior()->RepaintCount();
    Eval(page.doc(), c.script);
    const std::string label = std::string(c.behavior) + " " + platform::html::Utf16ToUtf8(c.script);
    EXPECT_EQ(page.Log(), c.heard) << label;
    EXPECT_EQ(page.behavior()->RepaintCount() - repaintsBefore, c.repaints) << label;
    EXPECT_EQ(page.behavior()->RedrawFromScratchCount(), c.fromScratch) << label;
  }
}

TEST(BehaviorPropertyChange, StateFlagsFollowTheirProperties) {
  BehaviorPage page("VYRCheckBox#big");
  // The flags are written in different spellings on purpose: "yes" and "1" both read as true, "no"
  // as false.
  Eval(page.doc(), u"b.setAttribute('VYRDisabled', 'yes'); b.style.VYRForceState = '1'; b.setAttribute('checked', '1');"
                   u"b.style.vyrBigLabel = 'On air'; b.style.vyrBigZOrder = 'above-flow'; b.setAttribute('DrawEnabled', 'no');");
  ElementBehavior* box = page.behavior();
  EXPECT_TRUE(box->Disabled());
  EXPECT_NE(box->StateWord() & kStateDisabledBit, 0u);
  EXPECT_EQ(box->ForcedState(), 1);
  EXPECT_TRUE(box->Checked());
  EXPECT_EQ(box->Label(), "On air");
  // The word "above-flow" is read as the number 6.
  EXPECT_EQ(box->ZOrder(), 6);
  EXPECT_FALSE(box->DrawEnabled());
  // A missing "VYRDisabled" keeps what the behavior had; a missing "checked" is unchecked.
  Eval(page.doc(), u"b.removeAttribute('VYRDisabled'); b.removeAttribute('checked')");
  EXPECT_TRUE(box->Disabled());
  EXPECT_FALSE(box->Checked());
  // Since removing the attribute leaves the button disabled, enabling it again takes an explicit
  // "false".
  Eval(page.doc(), u"b.setAttribute('VYRDisabled', 'false')");
  EXPECT_FALSE(box->Disabled());
}

// With "-1" the first release passes and the second is refused, which BubbleEvent reports as
// false. Setting "0" lets two in a row through. The clock stays at 1000 throughout, so passing
// time plays no part in either result.
TEST(BehaviorPropertyChange, ChangingTheProtectionEndsProtectOnce) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride useClock(&clock);
  BehaviorPage page("VYRButton", "ProtectAgainstAccidentalClick='-1'");
  DomNode* ok = page.doc()->GetElementById("ok");
  EXPECT_TRUE(page.doc()->BubbleEvent(ok, "onmouseup"));
  EXPECT_FALSE(page.doc()->BubbleEvent(ok, "onmouseup"));
  Eval(page.doc(), u"b.setAttribute('ProtectAgainstAccidentalClick', '0')");
  EXPECT_TRUE(page.doc()->BubbleEvent(ok, "onmouseup"));
  EXPECT_TRUE(page.doc()->BubbleEvent(ok, "onmouseup"));
}

TEST(BehaviorPropertyChange, HandlersThatChangePropertiesDoNotRecurse) {
  BehaviorPage page("VYRButton");
  // Setting y runs the handler, which raises n to 1 and sets x, itself a property change. If that
  // inner change were heard too, the handler would call itself without end; n staying 1 shows it
  // is not.
  Eval(page.doc(), u"var n = 0; b.attachEvent('onpropertychange', function () { n++; b.setAttribute('x', n); });"
                   u"b.setAttribute('y', 1);");
  EXPECT_EQ(Eval(page.doc(), u"n"), "1");
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

TEST(BehaviorStyles, TipBecomesTheTitleAndTheLabelFallsBackToVyrLabel) {
  BehaviorPage page("VYRButton#big", "vyrLabel='Plain'");
  // The style class "big" has no label of its own yet, so the plain vyrLabel attribute supplies
  // it.
  EXPECT_EQ(page.behavior()->Label(), "Plain");
  Eval(page.doc(), u"b.style.vyrBigTip = 'Call now'; b.style.vyrBigLabel = 'Call'; b.className = 'x'");
  std::vector<uint32_t> pixels(100 * 50);
  // The last argument is the length of a row in bytes: 100 pixels of 4 bytes each.
  page.doc()->Render(pixels.data(), 100, 50, 400);  // the class styles are read again at the paint
  EXPECT_EQ(Eval(page.doc(), u"b.getAttribute('title')"), "Call now");
  EXPECT_EQ(page.behavior()->Label(), "Call");
  // Counted after the first paint, which has already put the tip into the title, so the second
  // paint is measured alone.
  const int repaints = page.behavior()->RepaintCount();
  page.doc()->Render(pixels.data(), 100, 50, 400);
  EXPECT_EQ(page.behavior()->RepaintCount(), repaints);  // reading the same tip asks for nothing
}

TEST(BehaviorInnerText, MacrosAndLanguageStringsAreExpandedOnce) {
  // Macros and language strings are set without naming a page, so they would outlast this test;
  // its last lines take both back.
  DefineMacro("vyrtestname", "Phone");
  SetLanguageTable({{"greeting", "Ol\xC3\xA1"}});
  auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
  auto doc = Document::Parse(
      "<body><span id='t' style='behavior:url(#default#VYRParseInnerText)'>%vyrtestname%: %[[greeting]]% %[[none]]%</span>"
      "</body>",
      "vyr:/app/index.html");
  doc->SetBehaviorFactory(factory);
  doc->AttachBehaviors();
  doc->RunScripts();
  doc->DocumentReady();
  // The macro gives "Phone" and the known key its UTF-8 text, while the key missing from the table
  // stays as written, marks included.
  EXPECT_EQ(Document::InnerText(doc->GetElementById("t")), "Phone: Ol\xC3\xA1 %[[none]]%");
  // Once: a later text stays as script wrote it.
  Eval(doc.get(), u"var t = document.getElementById('t'); t.innerText = '%vyrtestname%'; t.setAttribute('x', '1')");
  // Setting x after the new text is one more property change, which gives the behavior an occasion
  // to expand again; the text must come through untouched.
  EXPECT_EQ(Document::InnerText(doc->GetElementById("t")), "%vyrtestname%");
  doc.reset();
  factory->Release();
  DefineMacro("-vyrtestname", nullptr);
  SetLanguageTable({});
}

}  // namespace
}  // namespace vyr::ui
