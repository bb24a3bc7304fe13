// Element behaviors on a real page: elements styled with a behavior (inline, by the host's
// style sheet, or later from script) get one from the host's factory, hear Init, content-ready
// and document-ready in that order, offer their members on the element's script object, see
// the element's events before the page does, and are detached when the element or page goes.
#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/host_site.h"
#include "platform/variant.h"

namespace platform::html {
namespace {

using Log = std::vector<std::string>;

// Loads small pages with a test factory whose behaviors write each step into a shared Log, then
// compares that log with the expected one. The usual path is Parse, SetBehaviorFactory,
// AttachBehaviors, RunScripts and DocumentReady; attaching before the scripts run is what lets
// them use a behavior's members. ElementId reads `id` through the site's element, so a log entry
// with an id also proves that the element could still be reached. The page tests declare log and
// factory before the document, because behaviors write to the log even while they are destroyed.
std::string ElementId(IElementBehaviorSite* site) {
  ComPtr<IDispatch> element;
  if (site->GetElement(element.Out()) != S_OK || !element) return "(none)";
  ComPtr<IDispatchEx> ex;
  element->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()));
  BSTR name = SysAllocString(u"id");
  DISPID id = 0;
  ex->GetDispID(name, 0, &id);
  SysFreeString(name);
  VARIANT v;
  VariantInit(&v);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ex->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
  std::string text = VariantText(v);
  VariantClear(&v);
  return text;
}

// A behavior like the container's controls: a mouse state, a disabled flag that cancels clicks,
// and two script members.
class TestBehavior : public AutomationObject, public IElementBehavior, public IElementBehaviorEvents {
 public:
  TestBehavior(std::string name, Log* log) : AutomationObject(1), name_(std::move(name)), log_(log) {}
  // Answers the two behavior interfaces here and leaves the rest to AutomationObject. The casts
  // matter: each base has its own address inside the object, so a plain `this` would hand out the
  // wrong pointer.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IElementBehavior) {
      *object = static_cast<IElementBehavior*>(this);
    } else if (iid == IID_IElementBehaviorEvents) {
      *object = static_cast<IElementBehaviorEvents*>(this);
    } else {
      return AutomationObject::QueryInterface(iid, object);
    }
    AddRef();
    return S_OK;
  }
  // All bases share AutomationObject's count, so a reference taken through one interface can be
  // released through another.
  ULONG AddRef() override { return AutomationObject::AddRef(); }
  ULONG Release() override { return AutomationObject::Release(); }

  HRESULT Init(IElementBehaviorSite* site) override {
    site_ = ComPtr<IElementBehaviorSite>(site);
    log_->push_back("init " + name_ + " #" + ElementId(site));
    return S_OK;
  }
  // Anything other than content-ready is logged as "document".
  HRESULT Notify(LONG event, VARIANT*) override {
    log_->push_back((event == BEHAVIOREVENT_CONTENTREADY ? "content " : "document ") + name_);
    return S_OK;
  }
  HRESULT Detach() override {
    // The id has to be read before the site is dropped on the next line; afterwards ElementId
    // would have nothing to ask.
    log_->push_back("detach " + name_ + " #" + ElementId(site_.Get()));
    site_ = ComPtr<IElementBehaviorSite>();
    return S_OK;
  }
  // Mouse events only change the state, and only clicks are logged, so hovering leaves the log as
  // it was. `cancel` is written just when the behavior is disabled; otherwise the caller's value
  // stands.
  HRESULT OnElementEvent(BSTR name, IDispatch*, VARIANT_BOOL* cancel) override {
    std::string key = Utf16ToUtf8(std::u16string(name, SysStringLen(name)));
    if (key == "onmouseover") state_ = "over";
    if (key == "onmouseout") state_ = "default";
    if (key == "onmousedown") state_ = "down";
    if (key == "onclick") {
      log_->push_back("click " + name_ + (disabled_ ? " cancelled" : ""));
      if (disabled_) *cancel = VARIANT_TRUE;
    }
    return S_OK;
  }

  enum : DISPID { kState = 7, kSetDisabled = 9 };
  // The names are case-sensitive. An unknown one is answered with an error, and the element then
  // handles it as its own property, as the `b.mine` check shows.
  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    std::u16string n(name, SysStringLen(name));
    if (n == u"VYRState") { *id = kState; return S_OK; }
    if (n == u"VYRSetDisabled") { *id = kSetDisabled; return S_OK; }
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  // The state is returned whatever the call flags say. The setter wants exactly one argument, and
  // a value that is not a boolean counts as false: passing the number 1 enables the behavior.
  HRESULT InvokeEx(DISPID id, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    if (id == kState) {
      if (result != nullptr) SetVariantText(result, state_);
      return S_OK;
    }
    if (id == kSetDisabled) {
      if (params == nullptr || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      disabled_ = params->rgvarg[0].vt == VT_BOOL && params->rgvarg[0].boolVal != 0;
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return S_FALSE; }
  // Null before Init and after Detach. The pointer carries no reference, so a caller that needs
  // the site for longer must take one.
  IElementBehaviorSite* Site() const { return site_.Get(); }

 private:
  ~TestBehavior() override { log_->push_back("destroyed " + name_); }
  std::string name_;
  Log* log_;
  ComPtr<IElementBehaviorSite> site_;
  std::string state_ = "default";
  bool disabled_ = false;
};

class TestFactory : public IElementBehaviorFactory {
 public:
  explicit TestFactory(Log* log) : log_(log) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IElementBehaviorFactory) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }  // lives on the test's stack
  // Logs before it decides, so a name it turns down shows as a "find" entry with no "init" after
  // it.
  HRESULT FindBehavior(BSTR name, BSTR url, IElementBehaviorSite*, IElementBehavior** behavior) override {
    std::string n = Utf16ToUtf8(std::u16string(name, SysStringLen(name)));
    log_->push_back("find " + n + " " + Utf16ToUtf8(std::u16string(url, SysStringLen(url))));
    if (n != "VYRTestButton" && n != "VYRForm") return E_NOINTERFACE;
    last = new TestBehavior(n, log_);
    *behavior = last;
    return S_OK;
  }
  ULONG refs_ = 1;
  // The latest behavior handed out, without a reference of its own: usable only while the document
  // keeps that behavior.
  TestBehavior* last = nullptr;

 private:
  Log* log_;
};

std::string Eval(Document* doc, const std::u16string& code) {
  VARIANT r;
  // Gives VariantText and VariantClear a valid value even if the script stores no result.
  VariantInit(&r);
  doc->Engine()->ExecScript(code, u"", &r);
  std::string text = VariantText(r);
  VariantClear(&r);
  return text;
}

// Covers four cases: b1 names a known behavior, s one the factory turns down, h a file rather than
// a #default# name, so the factory is not asked, and f has no style and depends on the host's
// sheet. The script reads a member while the page is still running.
constexpr char kPage[] =
    "<html><body>"
    "<div id='b1' style='width:40px; behavior: url(#default#VYRTestButton)'>Press</div>"
    "<span id='s' style='behavior:url(#default#VYRUnknown)'>x</span>"
    "<div id='h' style='behavior:url(parts/button.htc)'>y</div>"
    "<div id='holder'><form id='f'></form></div>"
    "<script>var early = document.getElementById('b1').VYRState;</script>"
    "</body></html>";

TEST(BehaviorAttach, StyledElementsGetBehaviorsInOrderAndLoseThemWithThePage) {
  Log log;
  TestFactory factory(&log);
  {
    auto doc = Document::Parse(kPage, "vyr:/app/index.html");
    doc->SetBehaviorFactory(&factory, "FORM{ behavior: url( #default#VYRForm ); }\r\n.l{}");
    doc->AttachBehaviors();
    EXPECT_EQ(doc->RunScripts(), 0);
    doc->DocumentReady();
    EXPECT_EQ(Eval(doc.get(), u"early"), "default");  // members were there for the page's scripts
    EXPECT_EQ(doc->BehaviorNames(doc->GetElementById("b1")), std::vector<std::string>{"VYRTestButton"});
    EXPECT_TRUE(doc->BehaviorNames(doc->GetElementById("s")).empty());
    EXPECT_TRUE(doc->BehaviorNames(doc->GetElementById("h")).empty());
    Log expected = {
        "find VYRTestButton #default#VYRTestButton", "init VYRTestButton #b1", "content VYRTestButton",
        "find VYRUnknown #default#VYRUnknown",
        "find VYRForm #default#VYRForm", "init VYRForm #f", "content VYRForm",
        "document VYRTestButton", "document VYRForm",
    };
    // document-ready comes in element order of the attach map; both come after all content-ready.
    ASSERT_EQ(log.size(), expected.size());
    // The first seven entries have a fixed order, and b1 hears content-ready before the next
    // element is looked up. The last two are only counted, since their order is left open.
    EXPECT_EQ(Log(log.begin(), log.begin() + 7), Log(expected.begin(), expected.begin() + 7));
    EXPECT_EQ(std::count(log.begin() + 7, log.end(), "document VYRTestButton"), 1);
    EXPECT_EQ(std::count(log.begin() + 7, log.end(), "document VYRForm"), 1);
    log.clear();
  }
  // The page went: every behavior detached while its element could still be asked for, then freed.
  std::sort(log.begin(), log.end());
  // Sorting puts "destroyed" ahead of "detach", so this checks which steps happened and not their
  // order.
  EXPECT_EQ(log, (Log{"destroyed VYRForm", "destroyed VYRTestButton", "detach VYRForm #f",
                      "detach VYRTestButton #b1"}));
}

TEST(BehaviorAttach, MembersAndEventsReachTheBehaviorBeforeThePage) {
  Log log;
  TestFactory factory(&log);
  auto doc = Document::Parse(kPage, "vyr:/app/index.html");
  // No sheet is given here, so the form gets no behavior and only b1 writes to the log.
  doc->SetBehaviorFactory(&factory);
  doc->AttachBehaviors();
  doc->RunScripts();
  doc->DocumentReady();
  DomNode* b1 = doc->GetElementById("b1");
  // `clicks` and `b` are globals of the page, so the later Eval calls find them again.
  Eval(doc.get(), u"var clicks = 0; var b = document.getElementById('b1');"
                  u"b.attachEvent('onclick', function () { clicks++; });");
  doc->BubbleEvent(b1, "onmouseover");
  EXPECT_EQ(Eval(doc.get(), u"b.VYRState"), "over");
  doc->BubbleEvent(b1, "onmousedown");
  EXPECT_EQ(Eval(doc.get(), u"b.VYRState"), "down");

  log.clear();
  // FireEvent answers true when nothing cancelled the event.
  EXPECT_TRUE(doc->FireEvent(b1, "onclick"));
  EXPECT_EQ(Eval(doc.get(), u"clicks"), "1");
  Eval(doc.get(), u"b.VYRSetDisabled(true)");
  EXPECT_FALSE(doc->FireEvent(b1, "onclick"));  // the behavior cancelled it: the page never heard it
  EXPECT_EQ(Eval(doc.get(), u"clicks"), "1");
  EXPECT_EQ(log, (Log{"click VYRTestButton", "click VYRTestButton cancelled"}));
  // A name the behavior does not have is still the element's own expando.
  EXPECT_EQ(Eval(doc.get(), u"b.mine = 3; b.mine"), "3");
}

TEST(BehaviorAttach, StyleGivenLaterAttachesAndRemovalDetaches) {
  Log log;
  TestFactory factory(&log);
  auto doc = Document::Parse(kPage, "vyr:/app/index.html");
  doc->SetBehaviorFactory(&factory);
  doc->AttachBehaviors();
  doc->RunScripts();
  doc->DocumentReady();
  log.clear();

  // A behavior given after the page is ready hears content- and document-ready at once.
  Eval(doc.get(), u"var h = document.getElementById('h'); h.style.behavior = 'url(#default#VYRTestButton)';");
  EXPECT_EQ(log, (Log{"find VYRTestButton #default#VYRTestButton", "init VYRTestButton #h",
                      "content VYRTestButton", "document VYRTestButton"}));
  EXPECT_EQ(Eval(doc.get(), u"h.VYRState"), "default");
  log.clear();
  // Setting the same style again attaches nothing more; taking it away detaches.
  Eval(doc.get(), u"h.style.behavior = 'url(#default#VYRTestButton)';");
  EXPECT_TRUE(log.empty());
  Eval(doc.get(), u"h.style.behavior = '';");
  // "destroyed" shows that reading h.VYRState earlier left no reference behind that would keep the
  // behavior alive.
  EXPECT_EQ(log, (Log{"detach VYRTestButton #h", "destroyed VYRTestButton"}));
  EXPECT_EQ(Eval(doc.get(), u"typeof h.VYRState"), "undefined");
  log.clear();

  // An element that leaves the page through its parent's innerHTML is detached; the member a
  // script looked up earlier answers nothing any more.
  Eval(doc.get(), u"var f = document.getElementById('f');");
  doc->SetBehaviorFactory(&factory, "form{behavior:url(#default#VYRForm)}");
  // The form was already on the page when the sheet changed, so the document is told to look at
  // its style again.
  doc->StyleChanged(doc->GetElementById("f"));
  EXPECT_EQ(Eval(doc.get(), u"typeof f.VYRState"), "string");
  log.clear();
  Eval(doc.get(), u"document.getElementById('holder').innerHTML = '<i>gone</i>';");
  EXPECT_EQ(log, (Log{"detach VYRForm #f", "destroyed VYRForm"}));
  // The script variable still holds the element after it left the page, so this asks a live object
  // that has lost its behavior.
  EXPECT_EQ(Eval(doc.get(), u"typeof f.VYRState"), "undefined");
}

TEST(BehaviorAttach, BehaviorsFireEventsAtTheirElementWithData) {
  Log log;
  TestFactory factory(&log);
  auto doc = Document::Parse(
      "<body><div id='outer'><div id='b1' style='behavior:url(#default#VYRTestButton)'></div></div>"
      "<script>var heard = [];"
      "document.getElementById('b1').attachEvent('onpicked', function (e) { heard.push('b1 ' + e.VYREventData + ' ' + e.srcElement.id); e.returnValue = 'kept'; });"
      "document.getElementById('outer').attachEvent('onpicked', function (e) { heard.push('outer ' + e.VYREventData); });"
      "</script></body>",
      "vyr:/app/index.html");
  doc->SetBehaviorFactory(&factory);
  doc->AttachBehaviors();
  ASSERT_EQ(doc->RunScripts(), 0);
  doc->DocumentReady();
  // The page has a single behavior, so `last` is the one on b1.
  IElementBehaviorSite* site = factory.last->Site();
  ASSERT_NE(site, nullptr);
  BSTR name = SysAllocString(u"onpicked");
  VARIANT data, result;
  VariantInit(&data);
  VariantInit(&result);
  data.vt = VT_I4;
  data.lVal = 5;
  // TRUE lets the event bubble from b1 to outer. The returnValue set by b1's handler comes back in
  // `result`, although outer's handler runs later and sets none.
  EXPECT_EQ(site->FireElementEvent(name, TRUE, &data, &result), S_OK);
  EXPECT_EQ(VariantText(result), "kept");
  VariantClear(&result);
  // An empty variant reaches the script as undefined, and FALSE keeps the event at b1, so outer
  // adds no second entry.
  VariantInit(&data);  // no data, no bubbling
  EXPECT_EQ(site->FireElementEvent(name, FALSE, &data, nullptr), S_OK);
  EXPECT_EQ(Eval(doc.get(), u"heard.join('|')"), "b1 5 b1|outer 5|b1 undefined b1");
  // Once its element has gone the site fires nothing.
  ComPtr<IElementBehaviorSite> kept(site);
  // `kept` holds the site beyond the behavior's Detach, which drops the behavior's own reference.
  // Emptying outer takes b1 off the page; the site must then answer with an error and not reach
  // for its element.
  doc->SetInnerHtml(doc->GetElementById("outer"), "");
  doc->SetInnerHtml(doc->Root(), "");
  EXPECT_EQ(kept->FireElementEvent(name, TRUE, &data, nullptr), E_UNEXPECTED);
  SysFreeString(name);
}

TEST(BehaviorAttach, NamesOfStyleValuesAndSheets) {
  struct Case { const char* value; std::vector<std::string> names; };
  const Case cases[] = {
      {"url(#default#VYRButton)", {"VYRButton"}},
      {"url( '#default#VYRText#caption' ) url(\"#DEFAULT#VYRImage\")", {"VYRText#caption", "VYRImage"}},
      {"url(parts/x.htc), url(#default#VYRDummy)", {"VYRDummy"}},
      {"url(#default#)", {}},
      {"url(#default#VYRButton", {}},
      {"", {}},
  };
  // Names come out in order, without quotes or spaces; #default# matches in either case, and a
  // later # stays part of the name. File urls, an empty name and an unclosed bracket give nothing.
  for (const Case& c : cases) EXPECT_EQ(BehaviorNamesOfStyle(c.value), c.names) << c.value;

  using Rules = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(TagBehaviorsOfSheet("FORM{ behavior: url( #default#VYRForm ); }\r\n.l{}"),
            (Rules{{"form", "url( #default#VYRForm )"}}));
  // The selector list is split at commas and only bare tags count: div.x and #i are skipped, while
  // BUTTON, lowercased, and p each get the same value. The property name matches in capitals too.
  EXPECT_EQ(TagBehaviorsOfSheet("div.x, BUTTON , p{color:red;BEHAVIOR:url(#default#VYRButton)} #i{behavior:url(#default#A)}"),
            (Rules{{"button", "url(#default#VYRButton)"}, {"p", "url(#default#VYRButton)"}}));
  // A sheet cut off inside its last rule still gives that rule.
  EXPECT_EQ(TagBehaviorsOfSheet("form{behavior:url(#default#VYRForm)"), (Rules{{"form", "url(#default#VYRForm)"}}));
  // Stray braces give no rules and no failure.
  EXPECT_TRUE(TagBehaviorsOfSheet("}{").empty());
}

}  // namespace
}  // namespace platform::html
