// The container's element behaviors: which names a container's factory serves by its "vyr"
// flag, the event-mask words, and behaviors on real pages: a page shown in a container gets
// its styled elements' behaviors from the host, script reads their members on the elements,
// the element's mouse events move the state, a disabled behavior cancels clicks, and the
// page's initialisation element marks its window until it is detached.
#include <gtest/gtest.h>

#include "../../host/host_fixture.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "platform/bstr.h"
#include "platform/html/document/dom.h"
#include "tests/ui/behavior/page_eval.h"
#include "platform/time.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "ui/behavior/element_behavior.h"

namespace vyr::ui {
namespace {

using platform::html::Document;
using platform::html::DomNode;
using platform::html::EventDetails;

// What one FindBehavior call gave: its result and, on success, the concrete behavior behind the
// returned interface, so that tests can read its type record.
struct Made {
  HRESULT hr;
  ElementBehavior* behavior;  // owned by the caller when set
};

Made Find(BehaviorFactory* factory, const char16_t* name) {
  BSTR n = SysAllocString(name);
  IElementBehavior* b = nullptr;
  // The same string serves as both name arguments, and no site is given, so the factory answers
  // here without an element or a page.
  HRESULT hr = factory->FindBehavior(n, n, nullptr, &b);
  SysFreeString(n);
  // LastCreated is read only when the call handed out a behavior, so a refused name reports null.
  // The reference that FindBehavior gave passes to the caller, who must release it.
  return {hr, b != nullptr ? factory->LastCreated() : nullptr};
}

TEST(ElementBehaviorFactory, AnswersPerContainerFlag) {
  struct Case { const char16_t* name; uint32_t flags; HRESULT hr; int32_t type; int32_t painter; int32_t z; uint32_t mask;
                const char* styleClass; };
  // Names match in any case, and what follows "#" becomes the style class: "vyrbutton#big" is
  // served as the button with class "big". With flags 0 the form, dummy and overlay window names
  // are still served, while the button and base names get E_NOINTERFACE, the same answer as an
  // unknown name.
  const Case cases[] = {
      {u"VYRButton", kWindowFlagAllowsVyr, S_OK, 60007, 0x22022, 1, 0xFFFFFFFF, ""},
      {u"VYRButton", 0, E_NOINTERFACE, 0, 0, 0, 0, ""},
      {u"vyrbutton#big", kWindowFlagAllowsVyr, S_OK, 60007, 0x22022, 1, 0xFFFFFFFF, "big"},
      {u"VYRRollover", kWindowFlagAllowsVyr, S_OK, 60006, 0x2022, 1, 0xFFFFFFFF, ""},
      {u"VYRFrame", kWindowFlagAllowsVyr, S_OK, 60006, 0x22022, 3, 0xFFFFFFFF, ""},
      {u"VYRText#caption", kWindowFlagAllowsVyr, S_OK, 60005, 0x2022, 2, 0xF9, "caption"},
      {u"VYRListView", kWindowFlagAllowsVyr, S_OK, 600018, 0x1000, 0, 0x203, ""},
      {u"VYRAudioScope", kWindowFlagAllowsVyr, S_OK, 600022, 0x2002, 7, 0x1, ""},
      {u"VYRBase", 0, E_NOINTERFACE, 0, 0, 0, 0, ""},
      {u"VYRForm", 0, S_OK, 600013, 0x1000, 0, 0x400, ""},
      {u"VYRDummy", 0, S_OK, 60001, 0x1000, 0, 0x201, ""},
      {u"VYROverlayWindow", 0, S_OK, 600025, 0x22002, 8, 0, ""},
      {u"VYRNothing", kWindowFlagAllowsVyr, E_NOINTERFACE, 0, 0, 0, 0, ""},
      {u"", kWindowFlagAllowsVyr, E_NOINTERFACE, 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    auto* factory = new BehaviorFactory(c.flags, nullptr);
    Made made = Find(factory, c.name);
    const std::string label = platform::html::Utf16ToUtf8(c.name) + " flags " + std::to_string(c.flags);
    EXPECT_EQ(made.hr, c.hr) << label;
    if (c.hr == S_OK) {
      ASSERT_NE(made.behavior, nullptr) << label;
      EXPECT_EQ(made.behavior->Type().typeCode, c.type) << label;
      EXPECT_EQ(made.behavior->Type().painterFlags, c.painter) << label;
      EXPECT_EQ(made.behavior->Type().zOrder, c.z) << label;
      EXPECT_EQ(made.behavior->Type().eventMask, c.mask) << label;
      EXPECT_EQ(made.behavior->StyleClass(), c.styleClass) << label;
      EXPECT_TRUE(ElementBehavior::IsBehaviorRecord(made.behavior));
      // The address is kept as a plain pointer because the Release below drops the last reference.
      // IsBehaviorRecord must then answer false for an address whose object is gone, so callers
      // can check a stored pointer before using it.
      const void* gone = made.behavior;
      made.behavior->Release();
      EXPECT_FALSE(ElementBehavior::IsBehaviorRecord(gone));
    } else {
      EXPECT_EQ(made.behavior, nullptr) << label;
    }
    factory->Release();
  }
}

TEST(ElementBehaviorFactory, EventMaskWords) {
  struct Case { const char* words; uint32_t mask; };
  // Bit 0 is set whatever the words are, so an empty list gives 0x1 and "focus" gives 0x1 + 0x2 =
  // 0x3. Spaces, commas and semicolons all separate words: "over out;down up" adds 0x10, 0x20,
  // 0x40 and 0x80 to reach 0xF1. Words match whole, so "overout" adds nothing.
  const Case cases[] = {
      {"", 0x1}, {"any", 0xFFFFFFFF}, {"over, ANY", 0xFFFFFFFF}, {"focus", 0x3}, {"blur", 0x5},
      {"over out;down up", 0xF1}, {"move scroll position", 0x309}, {"overout", 0x1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseBehaviorEventMask(c.words), c.mask) << c.words;
}

using vyr::ui::test::Eval;

TEST(ElementBehaviorPage, MouseEventsMoveTheStateAndDisabledCancelsClicks) {
  auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
  auto doc = Document::Parse(
      "<body><div id='ok' style='behavior:url(#default#VYRButton#big)'>OK</div></body>", "vyr:/app/index.html");
  // The factory has to be in place before AttachBehaviors, which asks it for the behaviors named
  // in the styles. The page styles a single element, so LastCreated right afterwards is that
  // element's button.
  doc->SetBehaviorFactory(factory);
  doc->AttachBehaviors();
  ElementBehavior* button = factory->LastCreated();
  ASSERT_TRUE(ElementBehavior::IsBehaviorRecord(button));
  doc->RunScripts();
  doc->DocumentReady();
  EXPECT_EQ(button->TagName(), "DIV");
  EXPECT_EQ(button->ElementId(), "ok");
  EXPECT_TRUE(button->DocumentReady());

  DomNode* ok = doc->GetElementById("ok");
  Eval(doc.get(), u"var b = document.getElementById('ok'); var clicks = 0;"
                  u"b.attachEvent('onclick', function () { clicks++; });");
  // VYRForceState without an argument reads the forced state, which is -2 before script has set
  // one. The events mask reads as an unsigned number: 4294967295 is 0xFFFFFFFF, the button's mask
  // from its type record.
  EXPECT_EQ(Eval(doc.get(), u"b.VYRName + ' ' + b.State + ' ' + b.VYRForceState() + ' ' + b.VYREventsMask"),
            "VYRButton default -2 4294967295");
  // The right and middle buttons neither press nor click it.
  for (int other : {platform::html::kMouseRight, platform::html::kMouseMiddle}) {
    doc->BubbleEvent(ok, "onmouseover");
    doc->BubbleEvent(ok, "onmousedown", EventDetails{1, 1, other, 0});
    EXPECT_EQ(Eval(doc.get(), u"b.State"), "over") << other;
    doc->BubbleEvent(ok, "onmouseup", EventDetails{1, 1, other, 0});
    // The return value counts the queued events that were delivered, so 0 shows that this release
    // posted no click. The mouseout after it puts the state back to default for the next round.
    EXPECT_EQ(DeliverPendingBehaviorEvents(), 0) << other;
    doc->BubbleEvent(ok, "onmouseout");
  }
  struct Step { const char* event; const char* state; };
  // These events carry no details and still press the button, unlike the right and middle ones
  // above. The release returns to "over", not "default", because the pointer has not left the
  // element yet.
  const Step steps[] = {{"onmouseover", "over"}, {"onmousedown", "down"}, {"onmouseup", "over"},
                        {"onmouseout", "default"}};
  for (const Step& s : steps) {
    doc->BubbleEvent(ok, s.event);
    EXPECT_EQ(Eval(doc.get(), u"b.State"), s.state) << s.event;
  }
  // The release after the press posted the behavior's own click: the element's click that
  // follows is the same click and the page hears it once, after the running events.
  EXPECT_FALSE(doc->FireEvent(ok, "onclick"));
  // The count is still 0 because the posted click waits in the queue. Delivering the queue raises
  // it to 1, which shows that the held click and the posted one reach the page as one.
  EXPECT_EQ(Eval(doc.get(), u"clicks"), "0");
  EXPECT_EQ(DeliverPendingBehaviorEvents(), 1);
  EXPECT_EQ(Eval(doc.get(), u"clicks"), "1");
  EXPECT_TRUE(doc->FireEvent(ok, "onclick"));  // a click of script's own is not held
  EXPECT_EQ(Eval(doc.get(), u"clicks"), "2");
  button->SetDisabled(true);
  // A false result means the event was cancelled. The page's handler did not run either: the count
  // below is still 2.
  EXPECT_FALSE(doc->FireEvent(ok, "onclick"));
  doc->BubbleEvent(ok, "onmousedown");
  EXPECT_EQ(Eval(doc.get(), u"b.State + ' ' + clicks"), "default 2");  // no press while disabled

  // Script sets the mask by words and reads it back as a number: bit 0 plus over (0x10) and out
  // (0x20) is 0x31, or 49.
  Eval(doc.get(), u"b.VYRForceState(2); b.VYREventsMask = 'over out'");
  EXPECT_EQ(button->ForcedState(), 2);
  EXPECT_EQ(Eval(doc.get(), u"b.VYREventsMask"), "49");
  factory->Release();
}

// Releases of the mouse on a protected button, on an injected clock: (ms since start, release
// counts, the page hears the click).
TEST(ElementBehaviorPage, ClickProtectionRefusesReleasesTooSoonAfterTheLastOne) {
  struct Release { uint64_t at; bool counts; };
  struct Case { const char* protect; std::vector<Release> releases; };
  // The wait runs from the last release that counted, not from a refused one: with 500, the
  // release at 1600 counts although the refused one at 1200 is only 400 ms back. The limit itself
  // is enough, since 2099 is 499 ms after 1600 and refused while 2100 is 500 ms after and counts.
  // With -1 only the first release counts, however long the wait.
  const Case cases[] = {
      {"500", {{1000, true}, {1200, false}, {1600, true}, {2099, false}, {2100, true}}},
      {"0", {{1000, true}, {1001, true}}},
      {"-1", {{1000, true}, {5000, false}, {90000, false}}},
      // A negative time other than -1 is never over: only the first release counts.
      {"-7", {{1000, true}, {600000, false}}},
  };
  for (const Case& c : cases) {
    platform::ManualClock clock(0);
    // The override is declared after the clock and so is destroyed before it; the program never
    // reads a clock that is gone. Each case starts again from 0 with a fresh button, so no release
    // carries over.
    platform::ScopedClockOverride useClock(&clock);
    auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
    auto doc = Document::Parse(std::string("<body><div id='ok' ProtectAgainstAccidentalClick='") + c.protect +
                                   "' style='behavior:url(#default#VYRButton)'>OK</div></body>",
                               "vyr:/app/index.html");
    doc->SetBehaviorFactory(factory);
    doc->AttachBehaviors();
    doc->RunScripts();
    doc->DocumentReady();
    Eval(doc.get(), u"var clicks = 0; document.getElementById('ok').attachEvent('onclick', function () { clicks++; });");
    DomNode* ok = doc->GetElementById("ok");
    int expectedClicks = 0;
    for (const Release& r : c.releases) {
      clock.SetMonotonicMs(r.at);
      EXPECT_EQ(doc->BubbleEvent(ok, "onmouseup"), r.counts) << c.protect << " at " << r.at;
      // The click belongs to the release just sent, so a refused release must keep this event from
      // the page too. No press came first, and a counted click is heard at once, without
      // DeliverPendingBehaviorEvents.
      doc->BubbleEvent(ok, "onclick");
      if (r.counts) ++expectedClicks;
      EXPECT_EQ(Eval(doc.get(), u"clicks"), std::to_string(expectedClicks)) << c.protect << " at " << r.at;
    }
    doc.reset();
    factory->Release();
  }
}

// VYRFireEvent runs the handlers inside the call when the name starts with "sync:". With "async:"
// or no prefix it queues the event until DeliverPendingBehaviorEvents runs. Either way the event
// must have been registered first with VYRRegisterEvent, whose second argument decides whether
// ancestors hear it.
TEST(ElementBehaviorPage, CustomEventsFireOnlyWhenRegisteredNowOrAfterTheScript) {
  auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
  auto doc = Document::Parse(
      "<body><div id='outer'><div id='ok' style='behavior:url(#default#VYRButton)'>OK</div></div>"
      "<script>var heard = []; var b = document.getElementById('ok');"
      "b.attachEvent('onpicked', function (e) { heard.push('ok:' + e.VYREventData); });"
      "document.getElementById('outer').attachEvent('onpicked', function (e) { heard.push('outer'); });"
      "</script></body>",
      "vyr:/app/index.html");
  doc->SetBehaviorFactory(factory);
  doc->AttachBehaviors();
  ASSERT_EQ(doc->RunScripts(), 0);
  doc->DocumentReady();
  // Empties the queue of anything left from loading, so that the counts checked below cover only
  // events fired by this test.
  DeliverPendingBehaviorEvents();

  // Not registered: nothing fires, now or later.
  EXPECT_EQ(Eval(doc.get(), u"b.VYRFireEvent('sync:onpicked', 1) + ' ' + heard.length"), "0 0");
  Eval(doc.get(), u"b.VYRFireEvent('onpicked', 1)");
  EXPECT_EQ(DeliverPendingBehaviorEvents(), 0);
  // Registered without bubbling ("BUBBLE" is not the keyword): sync fires at once.
  EXPECT_EQ(Eval(doc.get(), u"b.VYRRegisterEvent('onpicked', 'BUBBLE'); b.VYRFireEvent('sync:onpicked', 5);"
                            u"heard.join('|')"),
            "ok:5");
  // Later: after the script has returned, in order.
  EXPECT_EQ(Eval(doc.get(), u"heard = []; b.VYRFireEvent('async:onpicked', 'a'); b.VYRFireEvent('onpicked');"
                            u"heard.length"),
            "0");
  // Both the "async:" name and the bare one were queued, hence 2. The event fired without data
  // arrives with VYREventData undefined, and the outer element stays silent because this
  // registration does not bubble.
  EXPECT_EQ(DeliverPendingBehaviorEvents(), 2);
  EXPECT_EQ(Eval(doc.get(), u"heard.join('|')"), "ok:a|ok:undefined");
  // With bubbling the ancestors hear it too.
  EXPECT_EQ(Eval(doc.get(), u"heard = []; b.VYRRegisterEvent('onpicked', 'x, bubble'); b.VYRFireEvent('sync:onpicked', 2);"
                            u"heard.join('|')"),
            "ok:2|outer");
  // An event fired for later whose element has gone by then is dropped.
  Eval(doc.get(), u"heard = []; b.VYRFireEvent('onpicked', 3); document.getElementById('outer').innerHTML = '';");
  // The result counts events taken from the queue, so the dropped one still makes it 1. The empty
  // list below is what shows that no handler ran.
  EXPECT_EQ(DeliverPendingBehaviorEvents(), 1);
  EXPECT_EQ(Eval(doc.get(), u"heard.length"), "0");
  doc.reset();
  factory->Release();
}

TEST(ElementBehaviorFactory, KeywordsInOptionLists) {
  struct Case { const char* text; bool found; };
  // The keyword must stand as a whole word, but a value after "=" or ":" does not hide it. Case
  // matters here, unlike in the event-mask words, where "ANY" is taken as "any".
  const Case cases[] = {{"bubble", true}, {"x, bubble", true}, {"bubble=1", true}, {"bubble:yes", true},
                        {"nobubble", false}, {"bubbles", false}, {"BUBBLE", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(HasKeyword(c.text, "bubble"), c.found) << c.text;
}

TEST(ElementBehaviorPage, VYRDisabledFromAttributeOrStyleCancelsPressAndClick) {
  struct Case { const char* markup; const char* script; bool disabled; };
  // The attribute and the style property read their text differently. The attribute disables for
  // "true" and even for "anything", but not for "no", "0" or "false"; the style property disables
  // for "yes" but not for "on". The row that changes the attribute to 'false' shows that a later
  // value replaces the one in the markup.
  const Case cases[] = {
      {"VYRDisabled='true'", "", true},
      {"VYRDisabled='no'", "", false},
      {"VYRDisabled='0'", "", false},
      {"VYRDisabled='anything'", "", true},
      {"", "b.style.VYRDisabled = 'yes'", true},
      {"", "b.style.VYRDisabled = 'on'", false},
      {"VYRDisabled='true'", "b.setAttribute('VYRDisabled', 'false')", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
    auto doc = Document::Parse(std::string("<body><div id='ok' ") + c.markup +
                                   " style='behavior:url(#default#VYRButton)'>OK</div></body>",
                               "vyr:/app/index.html");
    doc->SetBehaviorFactory(factory);
    doc->AttachBehaviors();
    doc->RunScripts();
    doc->DocumentReady();
    // The script runs after the behaviors are attached and the document is ready, so its changes
    // have to be noticed by a live button and not just read at the start.
    Eval(doc.get(), u"var b = document.getElementById('ok');" + platform::html::Utf8ToUtf16(c.script));
    DomNode* ok = doc->GetElementById("ok");
    const std::string label = std::string(c.markup) + " / " + c.script;
    EXPECT_EQ(doc->BubbleEvent(ok, "onmousedown"), !c.disabled) << label;
    EXPECT_EQ(Eval(doc.get(), u"b.State"), c.disabled ? "default" : "down") << label;
    // The press above was never released, so no click of the behavior's own is waiting, and an
    // enabled button lets this one through.
    EXPECT_EQ(doc->FireEvent(ok, "onclick"), !c.disabled) << label;
    doc.reset();
    factory->Release();
  }
}

// Fixture for pages shown in real containers. It installs the element behaviors on top of the
// host's set-up, so containers created by a test get their factories from the installed maker.
class ElementBehaviorHostTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    InstallElementBehaviors();
  }
  void TearDown() override {
    // The maker is cleared before the host is torn down, so that it does not stay installed for
    // tests that expect no behaviors.
    host::SetBehaviorFactoryMaker(nullptr);
    HostFixture::TearDown();
  }
};

TEST_F(ElementBehaviorHostTest, ContainerPagesGetTheirBehaviorsFromTheHost) {
  UseFolder();
  Write("app/index.html",
        "<html><body><script id='VYRInitialize' style='behavior: url( #default#VYRBase )'></script>"
        "<div id='ok' style='behavior:url(#default#VYRButton)'>OK</div><form id='f'></form>"
        "<script>var seen = document.getElementById('ok').VYRName + ' ' + document.getElementById('f').VYRName;</script>"
        "</body></html>");
  // Both containers load the same page and differ only in this flag, so any difference in
  // behaviors below comes from the flag.
  host::BrowserContainer* app = host::BrowserContainer::Create("app", host::WB_ALLOWSVYR);
  host::BrowserContainer* web = host::BrowserContainer::Create("web", 0);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  ASSERT_EQ(web->Navigate("vyr:/index.html"), S_OK);

  Document* appDoc = app->CurrentDocument();
  // The value was taken by the page's own script during loading, so both behaviors were attached
  // before that script ran. The form names no behavior in the markup; it gets VYRForm from the
  // host's style sheet.
  EXPECT_EQ(Eval(appDoc, u"seen"), "VYRButton VYRForm");
  EXPECT_EQ(appDoc->BehaviorNames(appDoc->GetElementById("VYRInitialize")), std::vector<std::string>{"VYRBase"});
  // The window property holds a pointer to the behavior record itself, so it is checked with
  // IsBehaviorRecord and not just for being set.
  HANDLE mark = GetPropA(app->Window(), "CVYRBASEBEHAVIOR::VYRInitialize");
  EXPECT_TRUE(ElementBehavior::IsBehaviorRecord(mark));

  // A plain web container serves only the form behavior of the host's style sheet.
  Document* webDoc = web->CurrentDocument();
  EXPECT_TRUE(webDoc->BehaviorNames(webDoc->GetElementById("ok")).empty());
  EXPECT_EQ(webDoc->BehaviorNames(webDoc->GetElementById("f")), std::vector<std::string>{"VYRForm"});
  EXPECT_EQ(GetPropA(web->Window(), "CVYRBASEBEHAVIOR::VYRInitialize"), nullptr);

  // Taking the initialisation element away detaches it and its window mark goes with it.
  Eval(appDoc, u"document.body.innerHTML = '<p>bye</p>'");
  EXPECT_EQ(GetPropA(app->Window(), "CVYRBASEBEHAVIOR::VYRInitialize"), nullptr);
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

// Forms of a plain web page in a child container: the application's script hears of each form
// and of each submission once, while the web page gets no member of the form behavior.
TEST_F(ElementBehaviorHostTest, FormsOfAWebPageAreReportedToTheApplication) {
  platform::ManualClock clock(50000);
  platform::ScopedClockOverride useClock(&clock);
  UseFolder();
  Write("app/index.html",
        "<html><body><script>var log = [];"
        "function VYROnWBFormElement(ibc, form) { log.push('form:' + form.id); }"
        "function VYROnWBFormSubmit(ibc, form) { log.push('submit:' + form.id); }</script></body></html>");
  Write("app/web.html",
        "<html><body><form id='login'><input name='user'></form>"
        "<script>var seen = typeof document.getElementById('login').VYRName;</script></body></html>");
  host::BrowserContainer* app = host::BrowserContainer::Create("app", host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  // Passing the application's container as the third argument ties the web page to it, so the
  // reports go to the application's script. The application's page is loaded first because its
  // handlers must exist when the form is found.
  host::BrowserContainer* web = host::BrowserContainer::Create("web", 0, app);
  ASSERT_EQ(web->Navigate("vyr:/web.html"), S_OK);
  Document* webDoc = web->CurrentDocument();
  Document* appDoc = app->CurrentDocument();
  // The form has its behavior, since the application hears of it below, yet the page's script
  // cannot see the member.
  EXPECT_EQ(Eval(webDoc, u"seen"), "undefined");
  EXPECT_EQ(Eval(appDoc, u"log.join('|')"), "form:login");
  DomNode* form = webDoc->GetElementById("login");
  webDoc->FireEvent(form, "onsubmit");
  // One millisecond short of 2000 since the reported submission, the next one is taken as a
  // repeat.
  clock.AdvanceMs(1999);
  webDoc->FireEvent(form, "onsubmit");  // the same submission noticed twice
  EXPECT_EQ(Eval(appDoc, u"log.join('|')"), "form:login|submit:login");
  // Now 2000 ms have passed since the reported submission but only 1 ms since the ignored one. The
  // next submission is reported, so an ignored repeat does not restart the wait.
  clock.AdvanceMs(1);
  webDoc->FireEvent(form, "onsubmit");
  EXPECT_EQ(Eval(appDoc, u"log.join('|')"), "form:login|submit:login|submit:login");
  web->Destroy();
  app->Destroy();
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

TEST_F(ElementBehaviorHostTest, StartDragDropAsksTheApplicationWhatToDrag) {
  UseFolder();
  Write("app/index.html",
        "<html><body><div id='item' style='behavior:url(#default#VYRButton)'></div><script>var log = [];"
        "function VYROnDragStart(element, value, text) { log.push('start:' + element.id + ',' + value + ',' + text);"
        "  return '2, 0, report<hello>'; }"
        "function VYROnDragEnd(element, value, text) { log.push('end:' + value); }</script></body></html>");
  host::BrowserContainer* app = host::BrowserContainer::Create("app", host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  Document* doc = app->CurrentDocument();
  EXPECT_EQ(Eval(doc, u"document.getElementById('item').StartDragDrop(7, 'seven')"), "0");
  // The source hears both the start and the end before StartDragDrop returns; the drag runs inside
  // the call.
  EXPECT_EQ(Eval(doc, u"log.join('|')"), "start:item,7,seven|end:7");
  ElementBehavior* b = nullptr;
  // The test has no direct pointer to a behavior that the container created, so it tries ids
  // upwards from 1. Ids without a behavior give null, and the element id together with
  // DocumentReady picks out the live one for this page.
  for (uint32_t id = 1; id < 100000 && b == nullptr; ++id) {
    ElementBehavior* at = ElementBehavior::FromId(id);
    if (at != nullptr && at->ElementId() == "item" && at->DocumentReady()) b = at;
  }
  ASSERT_NE(b, nullptr);
  // LastDrag still holds the request after the drag is over, with the answer already split into
  // name and text.
  ASSERT_TRUE(b->LastDrag().name.has_value());
  EXPECT_EQ(*b->LastDrag().name, "report");
  EXPECT_EQ(b->LastDrag().data, "hello");
  // An answer that is no text starts nothing.
  Eval(doc, u"log = []; VYROnDragStart = function () { log.push('start'); return 5; }");
  EXPECT_EQ(Eval(doc, u"document.getElementById('item').StartDragDrop(1, '')"), "0");
  // There is no "end" entry: the end is reported for a drag that began, and StartDragDrop returns
  // 0 in both cases, so the log is what tells them apart.
  EXPECT_EQ(Eval(doc, u"log.join('|')"), "start");
  app->Destroy();
}

}  // namespace
}  // namespace vyr::ui
