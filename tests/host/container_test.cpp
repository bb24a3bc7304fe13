// Containers over real "vyr:" pages: the page hears its container's events in order, may keep
// itself by cancelling a navigation, hears a new-window request and a failed import.
#include <functional>

#include "core/waits.h"
#include "host/browser_utilities.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "host/hosting.h"
#include "host_fixture.h"
#include "package/vfs.h"
#include "platform/html/document/dom.h"
#include "platform/variant.h"

namespace vyr::host::testing {
namespace {

class ContainerTest : public HostFixture {
 protected:
  std::string Eval(BrowserContainer* c, const char16_t* code) {
    VARIANT v;
    VariantInit(&v);
    c->CurrentDocument()->Engine()->ExecScript(code, u"", &v);
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  }
};

const char kEventsPage[] =
    "<html><head><title>Events</title><script>"
    "var log = [];"
    "function VYROnContainerReady(url, top) { log.push('ready ' + url + ' ' + top); }"
    "function VYROnBeforeNavigation(url) { log.push('before ' + url); return 8194; }"
    "function VYROnWBNewWindowQueryParams(tab, inited, requested, url) { log.push('newwindow ' + tab + ' ' + inited + ' ' + requested + ' ' + url); }"
    "function VYROnImportFileError(url, code) { log.push('import ' + url + ' ' + code); }"
    "</script><script src='missing.js'></script></head>"
    "<body><a id='pop' href='popup.html' target='_blank'>p</a></body></html>";

TEST_F(ContainerTest, PageHearsReadyCancelNewWindowAndImportError) {
  Write("app/index.html", kEventsPage);
  Write("app/other.html", "<p>other</p>");
  UseFolder();
  VyrSetImportErrorHandler(&HostImportErrorHandler);  // as hosting start-up installs it
  BrowserContainer* c = BrowserContainer::Create("test", WB_ALLOWSVYR);
  ASSERT_EQ(c->Navigate("vyr:/index.html"), S_OK);
  EXPECT_EQ(c->Title(), "Events");
  VARIANT r;
  VariantInit(&r);
  auto log = [&] {
    c->CurrentDocument()->Engine()->ExecScript(u"log.join('|')", u"", &r);
    std::string s = platform::html::VariantText(r);
    VariantClear(&r);
    return s;
  };
  EXPECT_EQ(log(), "import vyr:/missing.js 2147483664|ready vyr:/index.html true");
  EXPECT_NE(c->State() & kStateReadyFired, 0u);

  // A failed navigation leaves the page; the import error is told at once, the navigation
  // itself after the fact: the call is posted to the container's window and reaches the page
  // that is there when it runs (so the page also hears of its own arrival).
  c->Navigate("vyr:/stay.html");
  EXPECT_EQ(c->Browser().LocationURL(), "vyr:/index.html");
  EXPECT_EQ(log(), "import vyr:/missing.js 2147483664|ready vyr:/index.html true|import vyr:/stay.html 2147483664");
  DrainPendingMessages(nullptr);
  c->CurrentDocument()->Engine()->ExecScript(u"document.getElementById('pop').click()", u"", &r);
  VariantClear(&r);
  EXPECT_EQ(log(),
            "import vyr:/missing.js 2147483664|ready vyr:/index.html true|import vyr:/stay.html 2147483664|"
            "before vyr:/index.html|before vyr:/stay.html|newwindow false true false vyr:/popup.html");
  // The answer to the navigation event never keeps a page: the handler answers
  // VYRACTION_CANCEL and the container still leaves.
  // Leaving the page for another: the new page has no handlers, nothing breaks.
  ASSERT_EQ(c->Navigate("vyr:/other.html"), S_OK);
  EXPECT_EQ(c->Browser().LocationURL(), "vyr:/other.html");
  c->Destroy();
}

TEST_F(ContainerTest, ContainerWithoutVyrFlagHearsNoImportError) {
  Write("app/index.html", kEventsPage);
  UseFolder();
  int heard = 0;
  VyrSetImportErrorHandler([&](HWND window, const std::string&, HRESULT) {
    BrowserContainer* c = BrowserContainer::FromWindow(window);
    if (c != nullptr && c->AllowsVyr()) ++heard;
  });
  BrowserContainer* c = BrowserContainer::Create("plain", 0);
  ASSERT_EQ(c->Navigate("vyr:/index.html"), S_OK);
  EXPECT_EQ(heard, 0);
  c->Destroy();
}

TEST_F(ContainerTest, NewWindowAnswerOpensAChildContainer) {
  Write("app/index.html",
        "<a id='pop' href='popup.html' target='_blank'>p</a><script>"
        "var told = [];"
        "function VYROnWBNewWindowQueryParams(tab, inited, requested, url) { return [null, url, '', 'vyr', '', 'popup']; }"
        "function VYROnWBNewWindow(event, container, tab, inited) {"
        "  told.push(typeof container + ' ' + tab + ' ' + inited); event.Result = allow; }"
        "var allow = true;"
        "</script>");
  Write("app/popup.html", "<title>Popup</title><script>var rights = typeof VYRCC;</script>");
  UseFolder();
  BrowserContainer* c = BrowserContainer::Create("main", WB_ALLOWSVYR);
  ASSERT_EQ(c->Navigate("vyr:/index.html"), S_OK);
  VARIANT r;
  VariantInit(&r);
  c->CurrentDocument()->Engine()->ExecScript(u"document.getElementById('pop').click()", u"", &r);
  ASSERT_EQ(c->Children().size(), 1u);
  BrowserContainer* child = c->Children()[0];
  EXPECT_EQ(child->Name(), "popup");
  EXPECT_EQ(child->Parent(), c);
  EXPECT_EQ(child->Opener(), c);
  EXPECT_TRUE(child->AllowsVyr());
  EXPECT_TRUE(child->BrowserWindowMode());
  EXPECT_EQ(child->Browser().LocationURL(), "vyr:/popup.html");
  EXPECT_EQ(child->Title(), "Popup");
  EXPECT_EQ(Eval(c, u"told.join('|')"), "object false true");
  // Anything but true: the new container is made but never shows the page.
  c->CurrentDocument()->Engine()->ExecScript(u"allow = 1; document.getElementById('pop').click()", u"", &r);
  ASSERT_EQ(c->Children().size(), 2u);
  EXPECT_EQ(c->Children()[1]->Browser().LocationURL(), "");
  EXPECT_FALSE(c->Children()[1]->BrowserWindowMode());
  c->Destroy();  // takes the children with it
  EXPECT_TRUE(BrowserContainer::All().empty());
}

// A container that shows a window a page opened keeps what the browser reports about that
// window's chrome and tells its page; before that it ignores those reports.
TEST_F(ContainerTest, ShownPageWindowReportsItsChrome) {
  std::string page = "<script>var log = []; function hear(name) { return function (v) {"
                     " log.push(name + (arguments.length ? ' ' + v : '')); }; }";
  for (const char* name : {"Visible", "ToolBar", "MenuBar", "StatusBar", "FullScreenMode", "TheaterMode",
                           "AddressBar", "Resizable", "Secure", "Privacy", "TaskBegin", "TaskComplete"}) {
    page += std::string("var VYROnWB") + name + " = hear('" + name + "');";
  }
  page += "</script>";
  Write("app/index.html", page);
  UseFolder();
  BrowserContainer* c = BrowserContainer::Create("main", WB_ALLOWSVYR);
  ASSERT_EQ(c->Navigate("vyr:/index.html"), S_OK);
  platform::html::WebBrowser& b = c->Browser();
  b.put_ToolBar(false);
  c->DownloadBegin();
  DrainPendingMessages(nullptr);
  EXPECT_EQ(Eval(c, u"log.join('|')"), "");
  EXPECT_FALSE(c->Reported().toolBar);

  c->TakeBrowserWindow();
  using Reported = BrowserContainer::ReportedWindow;
  const struct {
    std::function<void()> change;
    const char* heard;
    bool Reported::*field;
    bool value;
  } kCases[] = {
      {[&] { b.put_ToolBar(true); }, "ToolBar true", &Reported::toolBar, true},
      {[&] { b.put_Visible(false); }, "Visible false", &Reported::visible, false},
      {[&] { b.put_MenuBar(false); }, "MenuBar false", &Reported::menuBar, false},
      {[&] { b.put_StatusBar(false); }, "StatusBar false", &Reported::statusBar, false},
      {[&] { b.put_FullScreen(true); }, "FullScreenMode true", &Reported::fullScreen, true},
      {[&] { b.put_TheaterMode(true); }, "TheaterMode true", &Reported::theaterMode, true},
      {[&] { b.put_AddressBar(false); }, "AddressBar false", &Reported::addressBar, false},
      {[&] { b.put_Resizable(false); }, "Resizable false", &Reported::resizable, false},
      {[&] { c->PrivacyImpactedStateChange(true); }, "Privacy true", &Reported::privacy, true},
      {[&] { c->DownloadBegin(); }, "TaskBegin", nullptr, false},
      {[&] { c->DownloadComplete(); }, "TaskComplete", nullptr, false},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.heard);
    Eval(c, u"log = []");
    k.change();
    DrainPendingMessages(nullptr);
    EXPECT_EQ(Eval(c, u"log.join('|')"), k.heard);
    if (k.field != nullptr) {
      EXPECT_EQ(c->Reported().*k.field, k.value);
    }
  }
  Eval(c, u"log = []");
  c->SetSecureLockIcon(platform::html::SECURELOCKICON_SECURE_UNKNOWN_BITS);
  DrainPendingMessages(nullptr);
  EXPECT_EQ(Eval(c, u"log.join('|')"), "Secure 2");
  EXPECT_EQ(c->Reported().secure, 2u);
  c->Destroy();
}

// The navigation state of an application container: set to exactly 0x80 by a top-level
// navigation, kept by anchors and by the application's quiet navigations, which raise no
// navigation event; the ready events come once per navigation.
TEST_F(ContainerTest, NavigationStateAndReadyOncePerNavigation) {
  Write("app/index.html",
        "<script>var log = [];"
        "function VYROnContainerReady(url) { log.push('ready'); }"
        "function VYROnBeforeNavigation(url) { log.push('before'); }</script>");
  UseFolder();
  BrowserContainer* c = BrowserContainer::Create("main", WB_ALLOWSVYR);
  const uint32_t kFull = kStateNavigating | kStateNavigated | kStateDocumentComplete | kStateVyrReady |
                         kStateReadyFired | kStateCompleteSeen;
  struct Step { const char* url; const char* headers; uint32_t state; const char* heard; } steps[] = {
      {"vyr:/index.html", "", kFull, "ready|before"},
      {"vyr:/index.html#top", "", kFull, "before"},
      {"vyr:/index.html", "Accept: */*\r\nVYRCC-VYRPragma: navigation-noevent\r\n", kFull, ""},
      {"vyr:/index.html", "", kFull, "ready|before"},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(c->Navigate(step.url, step.headers), S_OK) << step.url;
    EXPECT_EQ(c->State(), step.state) << step.url << " " << step.headers;
    DrainPendingMessages(nullptr);  // the navigation event is posted
    EXPECT_EQ(Eval(c, u"log.join('|')"), step.heard) << step.url << " " << step.headers;
  }
  // Once it has navigated, an application container stays on its page unless allowed.
  EXPECT_FALSE(c->CheckRenavigation());
  BrowserContainer* free = BrowserContainer::Create("free", WB_ALLOWSVYR | WB_ALLOWSRENAVIGATION);
  ASSERT_EQ(free->Navigate("vyr:/index.html"), S_OK);
  EXPECT_TRUE(free->CheckRenavigation());
  BrowserContainer* fresh = BrowserContainer::Create("fresh", WB_ALLOWSVYR);
  EXPECT_TRUE(fresh->CheckRenavigation());
  fresh->Destroy();
  free->Destroy();
  c->Destroy();
}

// A failed load marks the application container's window; the next top-level navigation starts
// clean, and the page hears the headers that navigation was made with.
TEST_F(ContainerTest, NavigationErrorMarkLastsUntilTheNextNavigation) {
  Write("app/index.html",
        "<script>var log = [];"
        "function VYROnBeforeNavigation(url, frame, headers) { log.push(url + ' ' + headers); }</script>");
  UseFolder();
  BrowserContainer* c = BrowserContainer::Create("main", WB_ALLOWSVYR);
  c->Navigate("vyr:/missing.html");
  EXPECT_TRUE(c->NavigationErrorSeen());
  EXPECT_EQ(GetPropA(c->Window(), "VYRCNAVIGATIONERROR"), reinterpret_cast<HANDLE>(1));
  ASSERT_EQ(c->Navigate("vyr:/index.html", "X-Page: 1\r\n"), S_OK);
  EXPECT_FALSE(c->NavigationErrorSeen());
  EXPECT_EQ(GetPropA(c->Window(), "VYRCNAVIGATIONERROR"), nullptr);
  DrainPendingMessages(nullptr);
  EXPECT_EQ(Eval(c, u"log[log.length - 1]"), "vyr:/index.html X-Page: 1\r\n");
  c->Destroy();
}

// A container asked for without a name gets one of its own, different for each container.
TEST_F(ContainerTest, UnnamedContainersGetNamesOfTheirOwn) {
  BrowserContainer* first = BrowserContainer::Create("", WB_ALLOWSVYR);
  BrowserContainer* second = BrowserContainer::Create("", WB_ALLOWSVYR);
  BrowserContainer* named = BrowserContainer::Create("main", WB_ALLOWSVYR);
  EXPECT_EQ(first->Name().size(), 36u);
  EXPECT_NE(first->Name(), second->Name());
  EXPECT_EQ(named->Name(), "main");
  named->Destroy();
  second->Destroy();
  first->Destroy();
}

// A failing page script is told to the page that owns the container's events; an application
// page that does not handle it gets the non-fatal error box, which lets it go on.
TEST_F(ContainerTest, ScriptErrorsReachTheApplicationOrTheErrorBox) {
  Write("app/index.html",
        "<script>var errors = [];"
        "function VYROnScriptError(line, ch, message, code, url, app) { errors.push(url + ' ' + app); return 8193; }"
        "</script><script>throw new Error('own');</script>");
  Write("app/bare.html", "<script>var before = 1;</script><script>undefinedFunction();</script><script>var after = 2;</script>");
  Write("app/web.html", "<script>throw 1;</script>");
  UseFolder();
  std::vector<std::string> boxes;
  platform::user::SetMessageBoxObserver([&](const std::string&, const std::string& text, UINT, int answer) {
    boxes.push_back(text.substr(0, text.find('\r')) + " " + std::to_string(answer));
  });
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  EXPECT_EQ(Eval(app, u"errors.join('|')"), "vyr:/index.html true");
  BrowserContainer* web = BrowserContainer::Create("web", 0, app);
  ASSERT_EQ(web->Navigate("vyr:/web.html"), S_OK);
  EXPECT_EQ(Eval(app, u"errors.join('|')"), "vyr:/index.html true|vyr:/web.html false");
  EXPECT_TRUE(boxes.empty());
  BrowserContainer* bare = BrowserContainer::Create("bare", WB_ALLOWSVYR);
  ASSERT_EQ(bare->Navigate("vyr:/bare.html"), S_OK);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("VYRCC.0017"), std::string::npos) << boxes[0];
  EXPECT_EQ(boxes[0].substr(boxes[0].size() - 2), " 1");  // OK: the page goes on
  EXPECT_EQ(Eval(bare, u"before + after"), "3");
  platform::user::SetMessageBoxObserver(nullptr);
  bare->Destroy();
  app->Destroy();
}

// Plain web pages get the application's helper script before their last SCRIPT element, and
// its start function hears the container's start address; application pages never do.
TEST_F(ContainerTest, PlainPagesGetTheHelperScript) {
  Write("app/ext/BHOScript.js", "\xEF\xBB\xBF" "function TNBHO_Start(url) { document.title = 'helped ' + url; }");
  Write("app/web.html", "<title>web</title><script>var page = 1;</script><p>x</p>");
  Write("app/bare.html", "<title>bare</title><p>no script to stand before</p>");
  Write("app/index.html", "<title>app</title><script>var page = 1;</script>");
  UseFolder();
  vyr::package::VYRDefineProtocol(Win("app/ext"), "system.extension", true);
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  BrowserContainer* web = BrowserContainer::Create("web", 0, app);
  ASSERT_EQ(web->Navigate("vyr:/web.html"), S_OK);
  DrainPendingMessages(nullptr);  // the start call is posted
  EXPECT_EQ(web->CurrentDocument()->Title(), "helped vyr:/web.html");
  std::vector<platform::html::DomNode*> scripts = web->CurrentDocument()->GetElementsByTagName("script");
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(*scripts[0]->Attribute("type"), "text/jscript");
  EXPECT_EQ(Eval(app, u"typeof TNBHO_Start"), "undefined");
  EXPECT_EQ(app->CurrentDocument()->Title(), "app");
  ASSERT_EQ(web->Navigate("vyr:/bare.html"), S_OK);
  DrainPendingMessages(nullptr);
  EXPECT_EQ(web->CurrentDocument()->Title(), "bare");

  // The element routine alone: another language inserts nothing; a window error handler is
  // inserted but not run as page code.
  platform::html::Document* doc = app->CurrentDocument();
  platform::html::DomNode* anchor = doc->GetElementsByTagName("script").back();
  EXPECT_EQ(InjectScriptElement(doc, anchor, "page = 2;", "VBScript", false, kInjectInlineText), 0);
  EXPECT_EQ(doc->GetElementsByTagName("script").size(), 1u);
  EXPECT_EQ(InjectScriptElement(doc, anchor, "page = 3;", "JScript", true, kInjectInlineText | kInjectWindowErrorHandler), 1);
  EXPECT_EQ(Eval(app, u"page"), "1");
  EXPECT_EQ(InjectScriptElement(doc, anchor, "page = 4;", "javascript", false, kInjectInlineText), 1);
  EXPECT_EQ(Eval(app, u"page"), "4");
  Write("app/src.js", "page = 5;");
  EXPECT_EQ(InjectScriptSource(doc, anchor, "src.js", "JScript", false), 1);
  EXPECT_EQ(Eval(app, u"page"), "5");
  EXPECT_EQ(doc->GetElementsByTagName("script").size(), 4u);
  EXPECT_EQ(doc->GetElementsByTagName("script").back(), anchor);  // each went in before the anchor
  app->Destroy();
}

// The request's flags as the page hears them, and the popup blocker that only lets requests
// made by the user through.
TEST_F(ContainerTest, NewWindowFlagsAndPopupBlocker) {
  Write("app/index.html",
        "<script>var heard = [];"
        "function VYROnWBNewWindowQueryParams(tab, inited, requested) { heard.push(tab + ' ' + inited + ' ' + requested); }"
        "function VYROnWBNewWindow(event, container, tab, inited, requested) { heard.push('told ' + (event === null)); }"
        "</script>");
  UseFolder();
  BrowserContainer* c = BrowserContainer::Create("main", WB_ALLOWSVYR);
  ASSERT_EQ(c->Navigate("vyr:/index.html"), S_OK);
  struct Case { DWORD flags; const char* heard; } cases[] = {
      {0x2, "false true false"},                 // user-initiated
      {0x80, "false true true"},                 // user-requested implies initiated
      {0x2 | 0x80000, "true true false"},        // suggest tab
      {0x2 | 0x40000 | 0x20000, "true true false"},  // suggest window, but force tab
      {0x2 | 0x80000 | 0x10000, "false true false"},  // suggest tab, but force window
      {0x0, ""},                                 // not by the user: blocked, nobody asked
  };
  for (const Case& k : cases) {
    Eval(c, u"heard = []");
    bool cancel = false;
    c->NewWindow3(&cancel, k.flags, "vyr:/index.html", "vyr:/popup.html");
    EXPECT_TRUE(cancel) << k.flags;  // the browser never opens a window of its own
    std::string expected = *k.heard ? std::string(k.heard) + "|told true" : std::string();
    EXPECT_EQ(Eval(c, u"heard.join('|')"), expected) << k.flags;
  }
  c->popupBlocker = 0;  // with the blocker off the page decides even for script-made requests
  Eval(c, u"heard = []");
  bool cancel = false;
  c->NewWindow3(&cancel, 0, "vyr:/index.html", "vyr:/popup.html");
  EXPECT_EQ(Eval(c, u"heard.join('|')"), "false false false|told true");
  EXPECT_TRUE(c->Children().empty());  // no array answer: no container
  c->Destroy();
}

TEST_F(ContainerTest, LoaderStyleGoesIntoTheFirstPageOfEachNavigation) {
  Write("app/index.html", "<html><head title='a>b'><title>t</title></head><body></body></html>");
  Write("app/loader.css", "body { margin: 0; }");
  UseFolder();
  BrowserContainer* c = BrowserContainer::Create("main", WB_ALLOWSVYR);
  c->loaderCss = Win("app/loader.css");
  ASSERT_EQ(c->Navigate("vyr:/index.html"), S_OK);
  platform::html::DomNode* style = c->CurrentDocument()->GetElementById("VYRLoaderCSS");
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(platform::html::Document::InnerText(style), "\r\nbody { margin: 0; }\r\n");
  std::string again;
  ASSERT_EQ(VYRCCPreParseData("vyr:/index.html", &again, c->Window()), 1);  // a frame of the same page
  EXPECT_EQ(again, "\xEF\xBB\xBF<html><head title='a>b'><title>t</title></head><body></body></html>");
  ASSERT_EQ(c->Navigate("vyr:/index.html"), S_OK);  // the next top-level navigation has it again
  EXPECT_NE(c->CurrentDocument()->GetElementById("VYRLoaderCSS"), nullptr);
  std::string page = "<html><HEAD x=\"1>2\">";
  EXPECT_TRUE(InsertLoaderStyle(&page, "p{}"));
  EXPECT_EQ(page, "<html><HEAD x=\"1>2\">\r\n<STYLE id=\"VYRLoaderCSS\">\r\np{}\r\n</STYLE>\r\n");
  std::string headless = "<body></body>";
  EXPECT_FALSE(InsertLoaderStyle(&headless, "p{}"));
  c->Destroy();
}

TEST_F(ContainerTest, HostSiteAnswers) {
  Write("app/auth.html", "<script>function VYROnHTTPAuthenticate() { return 8193; }</script>");
  Write("app/plain.html", "<p>x</p>");
  UseFolder();
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  BrowserContainer* web = BrowserContainer::Create("web", 0);
  EXPECT_EQ(GetExternal(web), nullptr);
  EXPECT_FALSE(HostServiceAvailable(app, HostService::kAuthenticate));  // no page yet
  app->Navigate("vyr:/auth.html");
  web->Navigate("vyr:/plain.html");
  EXPECT_TRUE(HostServiceAvailable(app, HostService::kAuthenticate));
  EXPECT_FALSE(HostServiceAvailable(web, HostService::kAuthenticate));
  EXPECT_TRUE(HostServiceAvailable(web, HostService::kSecurityManager));
  EXPECT_FALSE(HostServiceAvailable(app, HostService::kHostSecurityManager));
  EXPECT_EQ(GetOverrideKeyPath("Software\\app", nullptr), S_OK);  // null output is left alone
  std::u16string key;
  GetOverrideKeyPath("Software\\app", &key);
  EXPECT_EQ(key, u"Software\\app");
  struct Key { UINT vk; bool ctrl; int app; int web; };
  const Key kKeys[] = {{VK_F5_KEY, false, 1, 0}, {0x4C, true, 1, 1}, {0x4E, true, 1, 0}, {0x50, true, 1, 0},
                       {0x6B, true, 1, 0}, {0x4E, false, 0, 0}, {0x41, true, 0, 0}};
  for (const Key& k : kKeys) {
    EXPECT_EQ(TranslateBrowserAccelerator(app, k.vk, k.ctrl), k.app) << k.vk;
    EXPECT_EQ(TranslateBrowserAccelerator(web, k.vk, k.ctrl), k.web) << k.vk;
  }
  app->Destroy();
  web->Destroy();
}

TEST_F(ContainerTest, BrowserUtilities) {
  Write("app/index.html", "<script>var n = 1;</script>");
  UseFolder();
  BrowserContainer* c = BrowserContainer::Create("utility", WB_ALLOWSVYR);
  EXPECT_EQ(ExecScriptText(u"n = 2", &c->Browser()), 2);  // no page yet
  ASSERT_EQ(c->Navigate("vyr:/index.html"), S_OK);
  EXPECT_EQ(ExecScriptText(u"", &c->Browser()), 2);
  EXPECT_EQ(ExecScriptText(u"n = 2", &c->Browser()), 0);
  EXPECT_EQ(ExecScriptText(u"throw 1", &c->Browser()), 2);
  EXPECT_EQ(GetContainerDocument(c), c->CurrentDocument());
  std::string name;
  EXPECT_EQ(GetContainerWindowName(c, &name), 1);
  EXPECT_EQ(name, "utility");
  EXPECT_EQ(Eval(c, u"window.name"), "utility");  // the page's window carries the container's name
  ExecScriptText(u"window.name = 'renamed'", &c->Browser());
  EXPECT_EQ(GetContainerWindowName(c, &name), 1);
  EXPECT_EQ(name, "renamed");
  std::string url = "img\\a.png";
  EXPECT_EQ(ResolveVyrUrlInPlace(&url, "C:\\app\\pages\\"), 1);
  EXPECT_EQ(url, "C:\\app\\pages\\img\\a.png");
  std::string empty;
  EXPECT_EQ(ResolveVyrUrlInPlace(&empty, "C:\\app\\"), 0);
  c->Destroy();
}

}  // namespace
}  // namespace vyr::host::testing
