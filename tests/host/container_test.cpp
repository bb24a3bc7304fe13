// Containers over real "vyr:" pages: the page hears its container's events in order, may keep
// itself by cancelling a navigation, hears a new-window request and a failed import.
#include "host/browser_utilities.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "host_fixture.h"
#include "platform/html/document/dom.h"
#include "platform/variant.h"

namespace vyr::host::testing {
namespace {

class ContainerTest : public HostFixture {
 protected:
  std::string Global(BrowserContainer* c, const char16_t* name) {
    VARIANT v;
    VariantInit(&v);
    c->CurrentDocument()->Engine()->GetGlobal(name, &v);
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  }
};

const char kEventsPage[] =
    "<html><head><title>Events</title><script>"
    "var log = [];"
    "function VYROnContainerReady(url, top) { log.push('ready ' + url + ' ' + top); }"
    "function VYROnBeforeNavigation(url) { log.push('before ' + url); return url.indexOf('stay') >= 0 ? 8194 : 8193; }"
    "function VYROnWBNewWindowQueryParams(tab, inited, requested, url) { log.push('newwindow ' + tab + ' ' + inited + ' ' + requested + ' ' + url); }"
    "function VYROnImportFileError(url, code) { log.push('import ' + url + ' ' + code); }"
    "</script><script src='missing.js'></script></head>"
    "<body><a id='pop' href='popup.html' target='_blank'>p</a></body></html>";

TEST_F(ContainerTest, PageHearsReadyCancelNewWindowAndImportError) {
  Write("app/index.html", kEventsPage);
  Write("app/other.html", "<p>other</p>");
  UseFolder();
  VyrSetImportErrorHandler([](HWND window, const std::string& url, HRESULT code) {
    BrowserContainer* c = BrowserContainer::FromWindow(window);
    if (c == nullptr || !c->AllowsVyr()) return;
    std::vector<VARIANT> args{TextArg(url), UIntArg(static_cast<uint32_t>(code))};
    c->FireScriptEvent("VYROnImportFileError", args);
    ClearArgs(&args);
  });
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

  // The page keeps itself by answering VYRACTION_CANCEL.
  c->Navigate("vyr:/stay.html");
  EXPECT_EQ(c->Browser().LocationURL(), "vyr:/index.html");
  c->CurrentDocument()->Engine()->ExecScript(u"document.getElementById('pop').click()", u"", &r);
  VariantClear(&r);
  EXPECT_EQ(log(),
            "import vyr:/missing.js 2147483664|ready vyr:/index.html true|before vyr:/stay.html|"
            "newwindow false true false vyr:/popup.html");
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
        "function VYROnWBNewWindowQueryParams(tab, inited, requested, url) { return [null, url, '', 'vyr', '', 'popup']; }"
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
  EXPECT_TRUE(child->AllowsVyr());
  EXPECT_EQ(child->Browser().LocationURL(), "vyr:/popup.html");
  EXPECT_EQ(child->Title(), "Popup");
  c->Destroy();  // takes the child with it
  EXPECT_TRUE(BrowserContainer::All().empty());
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
  EXPECT_EQ(again, "<html><head title='a>b'><title>t</title></head><body></body></html>");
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
  std::string url = "img\\a.png";
  EXPECT_EQ(ResolveVyrUrlInPlace(&url, "C:\\app\\pages\\"), 1);
  EXPECT_EQ(url, "C:\\app\\pages\\img\\a.png");
  std::string empty;
  EXPECT_EQ(ResolveVyrUrlInPlace(&empty, "C:\\app\\"), 0);
  c->Destroy();
}

}  // namespace
}  // namespace vyr::host::testing
