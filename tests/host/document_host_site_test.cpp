// The container as its browser's host, over real "vyr:" pages: host flags and style, context
// menus, printing and find decided by the page's events, the keys the container keeps, the
// settings key and the service objects the page's browser may have.
#include "core/browser_features.h"
#include "core/waits.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "host/security.h"
#include "host_fixture.h"
#include "platform/com.h"
#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"
#include "script/page_caller.h"
#include "platform/user/input.h"
#include "platform/variant.h"

namespace vyr::host::testing {
namespace {

using platform::ComPtr;

// Asks the client site of the container's browser for one of its interfaces. The pointer stays
// empty when there is no site or the site refuses the interface, so tests check it before use. The
// reference that QueryInterface adds belongs to the returned ComPtr.
template <class T>
ComPtr<T> SiteAs(BrowserContainer* c, REFIID iid) {
  ComPtr<T> out;
  IUnknown* site = c->Browser().ClientSite();
  if (site != nullptr) site->QueryInterface(iid, reinterpret_cast<void**>(out.Out()));
  return out;
}

// Takes over a string the host allocated with the COM task allocator: copies it to UTF-8 first,
// then frees it, so a pointer passed here must not be used again. A null pointer reads as
// "(null)", which keeps "no text" apart from an empty text, and CoTaskMemFree accepts null.
std::string TakeText(OLECHAR* text) {
  std::string s = text != nullptr ? platform::html::Utf16ToUtf8(text) : "(null)";
  CoTaskMemFree(text);
  return s;
}

class DocumentHostSiteTest : public HostFixture {
 protected:
  // The key state set with SetKeyDown belongs to no container, so it is reset here; a control key
  // left down would change what the next test's key presses mean.
  void TearDown() override {
    platform::user::ResetInput();
    HostFixture::TearDown();
  }
  // Runs script in the container's current page and gives its value as text. Tests use it both to
  // set the page's globals and to read them back. A page must already be loaded, because the
  // document is used without a check.
  std::string Eval(BrowserContainer* c, const char16_t* code) {
    VARIANT v;
    VariantInit(&v);
    c->CurrentDocument()->Engine()->ExecScript(code, u"", &v);
    // The text has to be copied out before VariantClear, which frees a string the variant holds.
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  }
  // A page whose events log what they hear and answer what `answer` holds.
  static std::string LoggingPage(const std::string& body = "") {
    // The handlers share the two globals: each pushes what it heard, then returns `answer` as it
    // stands at that moment. A test therefore sets `answer` and empties `log` before the action it
    // checks. The ids 'para' and 'pic' are what the menu tests look up and expect to read back
    // through el.id.
    return "<script>var log = []; var answer = 0;"
           "function VYROnContextMenu(id, x, y, el) { log.push('menu ' + id + ' ' + x + ',' + y + ' ' + el.id); return answer; }"
           "function VYROnPrint() { log.push('print'); return answer; }"
           "function VYROnPrintPreview() { log.push('preview'); return answer; }"
           "function VYROnPageSetup() { log.push('setup'); return answer; }"
           "function VYROnShowFind() { log.push('find'); return answer; }"
           "</script><body><p id='para'>text</p><img id='pic' src='p.png'>" + body + "</body>";
  }
};

TEST_F(DocumentHostSiteTest, HostInfoGivesFlagsFormRuleAndNamespaces) {
  UseFolder();
  struct Case { DWORD windowFlags; DWORD hostFlags; const char* css; const char* ns; };
  // Allowing the scroll bar takes exactly the bit 0x8 out of the flags: 0x0C01209C becomes
  // 0x0C012094, and 0x0C87609E becomes 0x0C876096. The css and namespaces depend on WB_ALLOWSVYR
  // and the loader texts, not on the scroll bar.
  const Case kCases[] = {
      {WB_ALLOWSVYR, 0x0C01209C, "FORM{ behavior: url( #default#VYRForm ); }\r\n.l{}", "VYRCC;VYRCCX;VYR;ns1;"},
      {WB_ALLOWSVYR | WB_ALLOWSSCROLLBAR, 0x0C012094, "FORM{ behavior: url( #default#VYRForm ); }\r\n.l{}",
       "VYRCC;VYRCCX;VYR;ns1;"},
      // A plain web-browser container: no namespaces, but still the FORM rule.
      {0, 0x0C87609E, "FORM{ behavior: url( #default#VYRForm ); }\r\n.l{}", "(null)"},
      {WB_ALLOWSSCROLLBAR, 0x0C876096, "FORM{ behavior: url( #default#VYRForm ); }\r\n.l{}", "(null)"},
  };
  for (const Case& k : kCases) {
    BrowserContainer* c = BrowserContainer::Create("info", k.windowFlags);
    // The loader texts are set after Create, so the host must read them when GetHostInfo is called
    // and not when the container is made.
    c->loaderCss = ".l{}";
    c->loaderNs = "ns1;";
    ComPtr<IDocHostUIHandler2> ui = SiteAs<IDocHostUIHandler2>(c, IID_IDocHostUIHandler2);
    ASSERT_TRUE(ui);
    // The structure starts zeroed, so the size, flags and texts checked below were written by the
    // host.
    DOCHOSTUIINFO info{};
    ASSERT_EQ(ui->GetHostInfo(&info), S_OK);
    EXPECT_EQ(info.cbSize, 20u);
    EXPECT_EQ(info.dwFlags, k.hostFlags) << std::hex << k.windowFlags;
    EXPECT_EQ(info.dwDoubleClick, 0u);
    // The host's own FORM rule comes first, then a line break, then the loader's css. Namespaces
    // are joined the same way, "VYRCC;VYRCCX;VYR;" followed by "ns1;", but a plain container gives
    // null even though loaderNs is set.
    EXPECT_EQ(TakeText(info.pchHostCss), k.css);
    EXPECT_EQ(TakeText(info.pchHostNs), k.ns);
    c->Destroy();
  }
  // The browser asks before each page and frees what it was handed.
  Write("app/page.html", "<p>x</p>");
  BrowserContainer* shown = BrowserContainer::Create("shown", WB_ALLOWSVYR | WB_ALLOWSSCROLLBAR);
  // Set before Navigate, since the browser fetches the host info on the way to the page. No css is
  // set here, so the host's rule is expected alone.
  shown->loaderNs = "ns2;";
  ASSERT_EQ(shown->Navigate("vyr:/page.html"), S_OK);
  EXPECT_EQ(shown->Browser().HostFlags(), 0x0C012094u);
  EXPECT_EQ(shown->Browser().HostCss(), kHostFormCss);
  EXPECT_EQ(shown->Browser().HostNamespaces(), "VYRCC;VYRCCX;VYR;ns2;");
  shown->Destroy();
  // Without loader texts only the host's own.
  BrowserContainer* c = BrowserContainer::Create("bare", WB_ALLOWSVYR);
  // With both loader texts empty, the results must equal the host constants exactly, without a
  // trailing line break after the css.
  DOCHOSTUIINFO info{};
  SiteAs<IDocHostUIHandler2>(c, IID_IDocHostUIHandler2)->GetHostInfo(&info);
  EXPECT_EQ(TakeText(info.pchHostCss), kHostFormCss);
  EXPECT_EQ(TakeText(info.pchHostNs), kHostNamespaces);
  EXPECT_EQ(SiteAs<IDocHostUIHandler2>(c, IID_IDocHostUIHandler2)->GetHostInfo(nullptr), E_INVALIDARG);
  c->Destroy();
}

TEST_F(DocumentHostSiteTest, ContextMenusAreThePagesToGrant) {
  Write("app/index.html", LoggingPage());
  Write("app/quiet.html", "<body><p id='para'>no handlers</p></body>");
  Write("app/web.html", "<body><p id='para'>web</p><img id='pic' src='p.png'></body>");
  UseFolder();
  // An application page shows the browser's menu only when it answers 8193.
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  platform::html::Document* doc = app->CurrentDocument();
  struct Case { const char* answer; bool menu; };
  // An array grants the menu when its first element is 8193, so a page may return more than the
  // bare number. Zero and a text do not grant it.
  const Case kAppCases[] = {{"8193", true}, {"8194", false}, {"0", false}, {"[8193, 'x']", true}, {"'text'", false}};
  for (const Case& k : kAppCases) {
    // The answer is pasted in as script source, so "[8193, 'x']" becomes a real array and "'text'"
    // a real string. Emptying the log in the same call leaves just this row's event to compare.
    Eval(app, (u"log = []; answer = " + platform::html::Utf8ToUtf16(k.answer) + u";").c_str());
    app->Browser().ClearOwnUiShown();
    EXPECT_EQ(app->Browser().ContextMenu(doc->GetElementById("pic"), POINT{7, 9}), k.menu) << k.answer;
    // Traced for the picture at 7,9: the handler gets menu id 1, x 7, y 9 and the element, which
    // logs "menu 1 7,9 pic". A paragraph gives id 0 instead, as the cases further down show.
    EXPECT_EQ(Eval(app, u"log.join('|')"), "menu 1 7,9 pic") << k.answer;
  }
  // An application page whose script does not answer gives no menu.
  ASSERT_EQ(app->Navigate("vyr:/quiet.html"), S_OK);
  EXPECT_FALSE(app->Browser().ContextMenu(app->CurrentDocument()->GetElementById("para"), POINT{0, 0}));
  // A plain page on its own gives the default menu.
  BrowserContainer* alone = BrowserContainer::Create("alone", 0);
  ASSERT_EQ(alone->Navigate("vyr:/web.html"), S_OK);
  EXPECT_TRUE(alone->Browser().ContextMenu(alone->CurrentDocument()->GetElementById("para"), POINT{0, 0}));
  // The browser's own record confirms that the default menu was really shown, not merely that the
  // call returned true.
  EXPECT_EQ(alone->Browser().OwnUiShown(), std::vector<std::string>{"menu 0"});
  // A plain page inside the application loses its menu only when the application cancels it.
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  // Created with app as its parent and without WB_ALLOWSVYR. Its menu is put to the application's
  // page, which is why the answer is set and the log is read through app although the click is in
  // web.
  BrowserContainer* web = BrowserContainer::Create("web", 0, app);
  ASSERT_EQ(web->Navigate("vyr:/web.html"), S_OK);
  // The default is the reverse of the application's own page: 0 withheld the menu there, while
  // here it leaves the menu in place and 8194 is what takes it away.
  const Case kWebCases[] = {{"8194", false}, {"8193", true}, {"0", true}};
  for (const Case& k : kWebCases) {
    Eval(app, (u"log = []; answer = " + platform::html::Utf8ToUtf16(k.answer) + u";").c_str());
    EXPECT_EQ(web->Browser().ContextMenu(web->CurrentDocument()->GetElementById("para"), POINT{1, 2}), k.menu)
        << k.answer;
    EXPECT_EQ(Eval(app, u"log.join('|')"), "menu 0 1,2 para");
  }
  // Without an object to show the menu for, the browser keeps its own.
  ComPtr<IDocHostUIHandler2> ui = SiteAs<IDocHostUIHandler2>(app, IID_IDocHostUIHandler2);
  POINT at{0, 0};
  Eval(app, u"log = [];");
  // With no object there is no element to hand to the page, so the event is not fired at all: the
  // log stays at length 0, and E_NOTIMPL leaves the menu to the browser.
  EXPECT_EQ(ui->ShowContextMenu(0, &at, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(Eval(app, u"log.length"), "0");
  alone->Destroy();
  // The plain child is not destroyed separately, because a container closes its children with it.
  app->Destroy();
}

// Stands in front of an element: its "id" reads "guard".
class ElementGuard : public platform::html::AutomationObject {
 public:
  ElementGuard() : AutomationObject(1) {}
  // Knows the single name "id", as member 1. That is enough for the logging page, whose handler
  // reads nothing of the element but el.id.
  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    *id = name != nullptr && std::u16string(name) == u"id" ? 1 : DISPID_UNKNOWN;
    return *id == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    // The caller may pass no place for a result. If it does, the variant is initialised before it
    // is filled, and the string allocated for it passes to the caller, who frees it with
    // VariantClear.
    if (result != nullptr) {
      VariantInit(result);
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(u"guard");
    }
    return S_OK;
  }
  HRESULT GetMemberName(DISPID, BSTR*) override { return DISP_E_MEMBERNOTFOUND; }
  // S_FALSE means there are no further members, so enumerating the object finds nothing, not even
  // "id".
  HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return S_FALSE; }
};

TEST_F(DocumentHostSiteTest, ContextMenuElementReachesThePageThroughTheInstalledWrapper) {
  Write("app/index.html", LoggingPage());
  UseFolder();
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  platform::html::Document* doc = app->CurrentDocument();
  // Keeps what the wrapper was given on each call, to prove how often it ran and for which window.
  std::vector<std::pair<IDispatch*, HWND>> asked;
  bool wrap = true;
  // The wrapper is installed for the host as a whole and refers to the locals `asked` and `wrap`.
  // Flipping `wrap` later changes its behaviour without installing it again, and it has to be
  // removed before those locals go out of scope.
  SetContextMenuElementWrapper([&](IDispatch* element, HWND window) -> IDispatch* {
    asked.emplace_back(element, window);
    return wrap ? new ElementGuard() : nullptr;
  });
  Eval(app, u"log = []; answer = 8194;");
  EXPECT_FALSE(app->Browser().ContextMenu(doc->GetElementById("pic"), POINT{3, 4}));
  // The handler still gets the picture's menu id and position, but el.id is now answered by
  // ElementGuard, so "guard" stands where "pic" would be.
  EXPECT_EQ(Eval(app, u"log.join('|')"), "menu 1 3,4 guard");
  // A wrapper that gives nothing back leaves the element as it is.
  wrap = false;
  Eval(app, u"log = [];");
  EXPECT_FALSE(app->Browser().ContextMenu(doc->GetElementById("pic"), POINT{5, 6}));
  EXPECT_EQ(Eval(app, u"log.join('|')"), "menu 1 5,6 pic");
  // One call returned a guard and one returned null, so both count. The same figure after the
  // wrapper is removed shows that the third menu did not consult it.
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& [element, window] : asked) {
    EXPECT_NE(element, nullptr);
    EXPECT_EQ(window, app->Window());
  }
  // Without a wrapper the element goes as it is.
  SetContextMenuElementWrapper(nullptr);
  Eval(app, u"log = [];");
  app->Browser().ContextMenu(doc->GetElementById("pic"), POINT{0, 0});
  EXPECT_EQ(Eval(app, u"log.join('|')"), "menu 1 0,0 pic");
  EXPECT_EQ(asked.size(), 2u);
  app->Destroy();
}

TEST_F(DocumentHostSiteTest, PrintingAndFindAreThePagesToDecide) {
  Write("app/index.html", LoggingPage());
  Write("app/quiet.html", "<p>no handlers</p>");
  UseFolder();
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  // The answer 8194 lets the browser print by itself; any other suppresses its dialog.
  struct Case { DWORD command; const char* answer; const char* heard; const char* own; };
  // `heard` is the event the page logs and `own` the dialog the browser then shows, with nullptr
  // for none. For example, print with 8194 logs "print" and shows "print", while 8193 logs the
  // same but shows nothing. Note that 8194 lets the browser go on here, whereas for a context menu
  // it withholds it.
  const Case kCases[] = {
      {OLECMDID_PRINT, "8194", "print", "print"},
      {OLECMDID_PRINT, "8193", "print", nullptr},
      {OLECMDID_PRINT, "0", "print", nullptr},
      {OLECMDID_PRINTPREVIEW, "8194", "preview", "preview"},
      {OLECMDID_PRINTPREVIEW, "1", "preview", nullptr},
      {OLECMDID_PAGESETUP, "8194", "setup", "pagesetup"},
      // The browser's find dialog never shows.
      {OLECMDID_FIND, "8194", "find", nullptr},
      {OLECMDID_FIND, "8193", "find", nullptr},
  };
  for (const Case& k : kCases) {
    Eval(app, (u"log = []; answer = " + platform::html::Utf8ToUtf16(k.answer) + u";").c_str());
    app->Browser().ClearOwnUiShown();
    // ExecWB gives S_OK whether or not the page suppressed the dialog, so the outcome has to be
    // read from the log and from OwnUiShown.
    EXPECT_EQ(app->Browser().ExecWB(k.command, 0), S_OK);
    DrainPendingMessages(nullptr);  // the find event is coalesced: it runs posted
    EXPECT_EQ(Eval(app, u"log.join('|')"), k.heard) << k.command << " " << k.answer;
    EXPECT_EQ(app->Browser().OwnUiShown(), k.own ? std::vector<std::string>{k.own} : std::vector<std::string>{})
        << k.command << " " << k.answer;
  }
  // The command target's own answers, command by command.
  ComPtr<IOleCommandTarget> target = SiteAs<IOleCommandTarget>(app, IID_IOleCommandTarget);
  ASSERT_TRUE(target);
  Eval(app, u"log = []; answer = 8194;");
  struct Exec { DWORD command; HRESULT result; };
  // With 8194 in force the printing commands come back as not supported, which leaves them to the
  // browser. Command 42 is the one row that counts as handled. The seven commands leave five
  // entries in the log.
  const Exec kExecs[] = {{44, OLECMDERR_E_NOTSUPPORTED}, {49, OLECMDERR_E_NOTSUPPORTED}, {50, OLECMDERR_E_NOTSUPPORTED},
                         {43, OLECMDERR_E_NOTSUPPORTED}, {42, S_OK},  {99, OLECMDERR_E_NOTSUPPORTED},
                         {22, OLECMDERR_E_NOTSUPPORTED}};
  for (const Exec& e : kExecs) {
    EXPECT_EQ(target->Exec(&CGID_DocHostCommandHandler, e.command, 0, nullptr, nullptr), e.result) << e.command;
  }
  // The log is complete only after this, because the find event is posted and not run inside Exec.
  DrainPendingMessages(nullptr);
  EXPECT_EQ(Eval(app, u"log.join('|')"), "print|print|preview|setup|find");
  // A command outside the host's own group, or with no group, is refused before the page hears of
  // it. QueryStatus refuses even the right group. The log length of 5 checked below confirms that
  // none of these fired an event.
  EXPECT_EQ(target->Exec(nullptr, 6, 0, nullptr, nullptr), OLECMDERR_E_UNKNOWNGROUP);
  EXPECT_EQ(target->Exec(&IID_IDispatch, 6, 0, nullptr, nullptr), OLECMDERR_E_UNKNOWNGROUP);
  EXPECT_EQ(target->QueryStatus(&CGID_DocHostCommandHandler, 0, nullptr, nullptr), OLECMDERR_E_UNKNOWNGROUP);
  EXPECT_EQ(Eval(app, u"log.length"), "5");
  // A page without the handlers: the browser's dialogs stay shut.
  ASSERT_EQ(app->Navigate("vyr:/quiet.html"), S_OK);
  app->Browser().ClearOwnUiShown();
  app->Browser().ExecWB(OLECMDID_PRINT, 0);
  EXPECT_TRUE(app->Browser().OwnUiShown().empty());
  app->Destroy();
}

TEST_F(DocumentHostSiteTest, ScriptErrorReachesThePageThroughTheCommandTarget) {
  // The handler sits in the first script block so that it exists before the second one throws. The
  // third block shows whether scripts go on after the error.
  Write("app/index.html",
        "<script>var errors = [];"
        "function VYROnScriptError(line, ch, message, code, url, app) {"
        "  errors.push(typeof line + ' ' + (message.indexOf('broken') >= 0) + ' ' + url + ' ' + app); return 8193; }"
        "</script><script>throw new Error('broken');</script><script>var after = 1;</script>");
  UseFolder();
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  // Read from the left: the line arrives as a number, the message contains "broken", the url is
  // the page's own, the last argument is true, and `after` is 1 because the next script still ran.
  EXPECT_EQ(Eval(app, u"errors.join('|') + ' ' + after"), "number true vyr:/index.html true 1");
  // The out value lets the page's scripts go on.
  ComPtr<IOleCommandTarget> target = SiteAs<IOleCommandTarget>(app, IID_IOleCommandTarget);
  VARIANT out;
  VariantInit(&out);
  // Called with no input variant, so there are no error details to pass on. The page is told all
  // the same, which brings the count from 1 to 2.
  EXPECT_EQ(target->Exec(&CGID_DocHostCommandHandler, 40, 0, nullptr, &out), S_OK);
  EXPECT_EQ(out.vt, VT_BOOL);
  EXPECT_EQ(out.boolVal, VARIANT_TRUE);
  EXPECT_EQ(Eval(app, u"errors.length"), "2");  // an error without details is still told
  app->Destroy();
}

TEST_F(DocumentHostSiteTest, KeysTheContainerKeepsNeverReachTheBrowser) {
  Write("app/index.html", LoggingPage());
  Write("app/web.html", "<p>web</p>");
  UseFolder();
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  BrowserContainer* web = BrowserContainer::Create("web", 0, app);
  ASSERT_EQ(web->Navigate("vyr:/web.html"), S_OK);
  // Sends a key-down for the container's window and returns the result: 0 when the browser took
  // the key, 1 when it did not. The message says nothing about the control key, so SetKeyDown has
  // to be called first.
  auto press = [](BrowserContainer* c, WPARAM key) {
    MSG m{};
    m.hwnd = c->Window();
    m.message = WM_KEYDOWN;
    m.wParam = key;
    return TranslateBrowserAccelerator(c, &m);
  };
  // Ctrl+P in an application page never reaches the browser; in a plain page it does, and
  // the browser asks the application before it prints.
  platform::user::SetKeyDown(VK_CONTROL, true);
  // The answer 0 suppresses the browser's print dialog, so the plain page's Ctrl+P can be followed
  // by its event alone.
  Eval(app, u"log = []; answer = 0;");
  EXPECT_EQ(press(app, 'P'), 1);
  EXPECT_EQ(Eval(app, u"log.join('|')"), "");
  // The plain page's browser acts on the key within the call, and the question goes to the parent
  // application. That is why "print" appears in app's log.
  EXPECT_EQ(press(web, 'P'), 0);
  EXPECT_EQ(Eval(app, u"log.join('|')"), "print");
  struct Case { WPARAM key; bool control; int app; int web; };
  // The last two columns are the results for the application page and the plain page. Ctrl+N gives
  // 1 and 0: withheld in the application, taken in the plain page. Ctrl+F gives 0 in both, Ctrl+L
  // and Ctrl+A give 1 in both. 'P' without control gives 1 even in the plain page, unlike Ctrl+P
  // above.
  const Case kCases[] = {{'L', true, 1, 1},   {'N', true, 1, 0},  {0x6B, true, 1, 0}, {0x6D, true, 1, 0},
                         {'F', true, 0, 0},   {'A', true, 1, 1},  {VK_F5_KEY, false, 1, 0}, {'P', false, 1, 1}};
  for (const Case& k : kCases) {
    platform::user::SetKeyDown(VK_CONTROL, k.control);
    EXPECT_EQ(press(app, k.key), k.app) << k.key;
    EXPECT_EQ(press(web, k.key), k.web) << k.key;
  }
  // F5 reloaded the plain page only.
  EXPECT_EQ(web->Browser().LocationURL(), "vyr:/web.html");
  // A null message or a null container gives 1, the same result as a key the browser does not get.
  EXPECT_EQ(TranslateBrowserAccelerator(app, nullptr), 1);
  EXPECT_EQ(TranslateBrowserAccelerator(nullptr, nullptr), 1);
  app->Destroy();
}

// A script object without members. The tests need its identity alone: they compare the pointer a
// service hands out with the container's ScriptObject().
class FakeScriptObject : public platform::html::AutomationObject {
 public:
  FakeScriptObject() : AutomationObject(1) {}
  HRESULT GetDispID(BSTR, DWORD, DISPID* id) override {
    if (id) *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT InvokeEx(DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetMemberName(DISPID, BSTR*) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return S_FALSE; }
};

// Every document of a container calls native objects with a caller of its own page, which
// answers as the container's site: through it the container's own script object is found.
TEST_F(DocumentHostSiteTest, EveryDocumentCallsWithItsContainersSite) {
  Write("app/one.html", "<p>1</p>");
  Write("app/two.html", "<p>2</p>");
  UseFolder();
  // The factory applies to the whole host, so it is set just around the two Create calls. It makes
  // a new object on each call, which gives the two containers different script objects.
  HostSetScriptObjectFactory([](BrowserContainer*) -> IDispatch* { return new FakeScriptObject(); });
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  BrowserContainer* other = BrowserContainer::Create("other", WB_ALLOWSVYR);
  HostSetScriptObjectFactory(nullptr);
  ComPtr<IServiceProvider> appSite = SiteAs<IServiceProvider>(app, IID_IServiceProvider);
  ComPtr<IServiceProvider> otherSite = SiteAs<IServiceProvider>(other, IID_IServiceProvider);
  ASSERT_TRUE(appSite && otherSite);
  ASSERT_EQ(app->Navigate("vyr:/one.html"), S_OK);
  ASSERT_EQ(other->Navigate("vyr:/one.html"), S_OK);
  // Each page calls with a caller of its own, which tells the page apart from the others.
  VYRCallerPage first, second, third;
  // Both containers show the same url, so a difference between the two pages can come only from
  // the documents themselves.
  ASSERT_TRUE(VYRGetCallerPage(app->CurrentDocument()->Engine()->Caller(), &first));
  ASSERT_TRUE(VYRGetCallerPage(other->CurrentDocument()->Engine()->Caller(), &second));
  EXPECT_NE(first.page, second.page);
  EXPECT_FALSE(first.remote);
  ASSERT_EQ(app->Navigate("vyr:/two.html"), S_OK);
  // Fetched again after navigating, because the caller belongs to the document's engine. The new
  // page value differs from the first although the container is the same.
  IServiceProvider* caller = app->CurrentDocument()->Engine()->Caller();
  ASSERT_TRUE(VYRGetCallerPage(caller, &third));
  EXPECT_NE(third.page, first.page);
  ComPtr<IDispatchEx> own;
  // The page's caller passes the service request on to its container's site, so native code given
  // just this caller can reach the container's script object.
  ASSERT_EQ(caller->QueryService(SID_VYRContainerScriptObject, IID_IDispatchEx, reinterpret_cast<void**>(own.Out())),
            S_OK);
  EXPECT_EQ(own.Get(), static_cast<IDispatchEx*>(app->ScriptObject()));
  app->Destroy();
  other->Destroy();
}

TEST_F(DocumentHostSiteTest, ServicesSettingsKeyAndScriptObject) {
  Write("app/auth.html",
        "<script>function VYROnHTTPAuthenticate(ibc, url) { return [8193, 'dom\\\\user\\\\secret']; }</script>");
  Write("app/plain.html", "<p>x</p>");
  UseFolder();
  HostSetScriptObjectFactory([](BrowserContainer*) -> IDispatch* { return new FakeScriptObject(); });
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  HostSetScriptObjectFactory(nullptr);
  // Created after the factory was removed, so this container has no script object, and the rows
  // below expect E_NOINTERFACE from it.
  BrowserContainer* web = BrowserContainer::Create("web", 0);
  ASSERT_EQ(app->Navigate("vyr:/auth.html"), S_OK);
  ASSERT_EQ(web->Navigate("vyr:/plain.html"), S_OK);
  ComPtr<IServiceProvider> appServices = SiteAs<IServiceProvider>(app, IID_IServiceProvider);
  ComPtr<IServiceProvider> webServices = SiteAs<IServiceProvider>(web, IID_IServiceProvider);
  ASSERT_TRUE(appServices && webServices);
  const IID kElementBehaviorStub = {0x3050F5FC, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
  struct Case { const char* name; const GUID* service; const IID* iid; HRESULT app; HRESULT web; };
  // The two kinds of container differ in two rows, the script object and authentication.
  // Interfaces are matched exactly: the script object is given as IDispatchEx but refused as
  // IDispatch, and a known service asked for with another service's interface is refused too.
  const Case kCases[] = {
      {"script object", &SID_VYRContainerScriptObject, &IID_IDispatchEx, S_OK, E_NOINTERFACE},
      {"script object as IDispatch", &SID_VYRContainerScriptObject, &IID_IDispatch, E_NOINTERFACE, E_NOINTERFACE},
      {"security", &IID_IInternetSecurityManager, &IID_IInternetSecurityManager, S_OK, S_OK},
      {"host security", &IID_IInternetHostSecurityManager, &IID_IInternetHostSecurityManager, E_NOINTERFACE,
       E_NOINTERFACE},
      {"authenticate", &IID_IAuthenticate, &IID_IAuthenticate, S_OK, E_NOINTERFACE},
      {"download", &IID_IDownloadManager, &IID_IDownloadManager, S_OK, S_OK},
      {"new window", &IID_INewWindowManager, &IID_INewWindowManager, S_OK, S_OK},
      {"focus", &IID_IProtectFocus, &IID_IProtectFocus, S_OK, S_OK},
      {"behaviors", &IID_IElementBehaviorFactory, &IID_IElementBehaviorFactory, E_NOINTERFACE, E_NOINTERFACE},
      {"behavior stub", &kElementBehaviorStub, &kElementBehaviorStub, E_NOINTERFACE, E_NOINTERFACE},
      {"service and interface differ", &IID_IProtectFocus, &IID_IDownloadManager, E_NOINTERFACE, E_NOINTERFACE},
  };
  for (const Case& k : kCases) {
    // Starts as a non-null value so that a refusal must actively clear it to pass. On success it
    // holds a reference that the test has to release.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(appServices->QueryService(*k.service, *k.iid, &out), k.app) << k.name;
    EXPECT_EQ(out != nullptr, k.app == S_OK) << k.name;  // cleared on failure
    if (out) static_cast<IUnknown*>(out)->Release();
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(webServices->QueryService(*k.service, *k.iid, &out), k.web) << k.name;
    EXPECT_EQ(out != nullptr, k.web == S_OK) << k.name;
    if (out) static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(appServices->QueryService(IID_IProtectFocus, IID_IProtectFocus, nullptr), E_POINTER);

  // The objects work for their container.
  ComPtr<IAuthenticate> auth;
  ASSERT_EQ(appServices->QueryService(IID_IAuthenticate, IID_IAuthenticate, reinterpret_cast<void**>(auth.Out())), S_OK);
  // Passed in holding the application's window so that the null checked afterwards proves
  // Authenticate wrote it.
  HWND window = app->Window();
  LPOLESTR user = nullptr, password = nullptr;
  // The page's text is split at its last backslash: what stands before it, domain included,
  // becomes the user, and the rest the password. Both strings are the caller's to free, which
  // TakeText does.
  EXPECT_EQ(auth->Authenticate(&window, &user, &password), S_OK);
  EXPECT_EQ(TakeText(user), "dom\\user");
  EXPECT_EQ(TakeText(password), "secret");
  EXPECT_EQ(window, nullptr);
  ComPtr<INewWindowManager> windows;
  webServices->QueryService(IID_INewWindowManager, IID_INewWindowManager, reinterpret_cast<void**>(windows.Out()));
  EXPECT_EQ(windows->EvaluateNewWindow(u"x", u"", u"", u"", FALSE, 0, 0), E_FAIL);  // the popup blocker is on
  // The service object was obtained before this change and still follows it, so the setting is
  // read on each call and not copied when the object is made.
  web->popupBlocker = 0;
  EXPECT_EQ(windows->EvaluateNewWindow(u"x", u"", u"", u"", FALSE, 0, 0), S_OK);
  ComPtr<IDownloadManager> downloads;
  webServices->QueryService(IID_IDownloadManager, IID_IDownloadManager, reinterpret_cast<void**>(downloads.Out()));
  EXPECT_EQ(downloads->Download(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0), E_FAIL);
  ComPtr<IInternetSecurityManager> security;
  webServices->QueryService(IID_IInternetSecurityManager, IID_IInternetSecurityManager,
                            reinterpret_cast<void**>(security.Out()));
  // Starts at 99 so that the zone 0 expected below must have been written. The scheme is given in
  // capitals to show that its case does not matter.
  DWORD zone = 99;
  EXPECT_EQ(security->MapUrlToZone(u"VYR:/index.html", &zone, 0), S_OK);
  EXPECT_EQ(zone, 0u);
  BYTE id[15];
  DWORD idSize = sizeof id;
  // The default action leaves the security id to the browser's own security manager.
  EXPECT_EQ(security->GetSecurityId(u"vyr:/index.html", id, &idSize, 0), platform::html::INET_E_DEFAULT_ACTION);

  // The settings key of each kind of container; GetOptionKeyPath answers alike.
  ComPtr<IDocHostUIHandler2> appUi = SiteAs<IDocHostUIHandler2>(app, IID_IDocHostUIHandler2);
  ComPtr<IDocHostUIHandler2> webUi = SiteAs<IDocHostUIHandler2>(web, IID_IDocHostUIHandler2);
  LPOLESTR key = nullptr;
  ASSERT_EQ(appUi->GetOverrideKeyPath(&key, 0), S_OK);
  // The argument tells an application container (true) from a plain one (false). The leading ::
  // picks the free function at global scope.
  EXPECT_EQ(TakeText(key), ::GetOverrideKeyPath(true));
  ASSERT_EQ(webUi->GetOptionKeyPath(&key, 0), S_OK);
  EXPECT_EQ(TakeText(key), ::GetOverrideKeyPath(false));
  // A null out pointer is accepted here, unlike in GetHostInfo, which answers E_INVALIDARG, and
  // QueryService, which answers E_POINTER.
  EXPECT_EQ(appUi->GetOverrideKeyPath(nullptr, 0), S_OK);

  // window.external and the script object through the site itself.
  IDispatch* external = nullptr;
  ASSERT_EQ(appUi->GetExternal(&external), S_OK);
  ASSERT_NE(external, nullptr);
  external->Release();
  // A plain container also answers S_OK but with a null object, so the pointer has to be tested
  // and not just the result.
  ASSERT_EQ(webUi->GetExternal(&external), S_OK);
  EXPECT_EQ(external, nullptr);
  ComPtr<IDispatchEx> viaSite;
  EXPECT_EQ(app->Browser().ClientSite()->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(viaSite.Out())), S_OK);
  EXPECT_EQ(viaSite.Get(), static_cast<IDispatchEx*>(app->ScriptObject()));
  EXPECT_EQ(web->Browser().ClientSite()->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(viaSite.Out())),
            E_NOINTERFACE);
  void* same = nullptr;
  // Asking the site for the interface it was reached through must give back the same pointer. It
  // is a raw pointer, so its reference is released by hand.
  ASSERT_EQ(app->Browser().ClientSite()->QueryInterface(IID_IOleClientSite, &same), S_OK);
  EXPECT_EQ(same, static_cast<void*>(app->Browser().ClientSite()));
  static_cast<IUnknown*>(same)->Release();

  // A service object outliving its container answers as for a page without handlers.
  app->Destroy();
  // Both still hold addresses that TakeText has freed, so they are cleared before being passed in
  // again.
  user = password = nullptr;
  // `auth` keeps the service object alive but not its container. With no page left to ask, the
  // call still succeeds and simply gives no user.
  EXPECT_EQ(auth->Authenticate(&window, &user, &password), S_OK);
  EXPECT_EQ(user, nullptr);
  web->Destroy();
  // The blocker was switched off on the container, and that setting went with it: without a
  // container the object falls back to refusing new windows.
  EXPECT_EQ(windows->EvaluateNewWindow(u"x", u"", u"", u"", FALSE, 0, 0), E_FAIL);
}

}  // namespace
}  // namespace vyr::host::testing
