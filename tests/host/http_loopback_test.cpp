// Web content over a real HTTP server on 127.0.0.1: a plain container inside an application
// page shows it through libcurl without the application's rights and in no zone of its own;
// the application page hears its events; a transfer that breaks after data began fails the
// page load and, as a download, is reported with the part that arrived on disk.
#include <filesystem>
#include <fstream>

#include "host/container.h"
#include "host/security.h"
#include "host_fixture.h"
#include "loopback_http_server.h"
#include "platform/html/document/dom.h"
#include "platform/variant.h"

namespace vyr::host::testing {
namespace {

std::string Response(const std::string& headers, const std::string& body, size_t announced) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(announced) +
         "\r\nConnection: close\r\n\r\n" + body;
}

const char kWebPage[] =
    "<html><head><title>Web</title></head><body><script>"
    "var rights = typeof VYRCC + ',' + (window.external ? 'external' : 'none');"
    "</script></body></html>";

const char kAppPage[] =
    "<script>var log = [];"
    "function VYROnChildDocumentComplete(url) { log.push('child ' + url); }"
    "function VYROnDocumentComplete(url) { log.push('doc ' + url); }"
    "function VYROnNavigationError(url, frame, status) { log.push('error ' + url); return 8193; }"
    "</script>";

class HttpLoopbackTest : public HostFixture {
 protected:
  std::string Eval(BrowserContainer* c, const char16_t* code) { return EvalInPage(c, code); }
  std::string ReadFile(const std::string& relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(HttpLoopbackTest, WebPageInAPlainContainerAndTransfersThatBreak) {
  const std::string broken = std::string(100, 'x');
  LoopbackHttpServer server({
      {"/page.html", Response("Content-Type: text/html\r\n", kWebPage, sizeof kWebPage - 1)},
      {"/broken.html", Response("Content-Type: text/html\r\n", "<title>Part</title>" + broken, 5000)},
      {"/file.bin", Response("Content-Disposition: attachment; filename=\"../../evil.bin\"\r\n", "0123456789", 10)},
      {"/cut.bin", Response("", broken, 1000)},
  });
  Write("app/index.html", kAppPage);
  UseFolder();
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  BrowserContainer* web = BrowserContainer::Create("web", 0, app);
  EXPECT_EQ(web->EventWindow(), app->Window());  // a plain page never hears its own events

  const std::string page = server.Base() + "/page.html";
  ASSERT_EQ(web->Navigate(page), S_OK);
  EXPECT_EQ(web->Title(), "Web");
  EXPECT_EQ(Eval(web, u"rights"), "undefined,none");
  EXPECT_EQ(Eval(app, u"log.join('|')"), "child " + page + "|doc " + page);
  // Web content is no content of the container's: the security manager leaves it to the
  // system's zones and grants it nothing.
  InternetSecurityManager security;
  DWORD zone = 77;
  EXPECT_EQ(security.MapUrlToZone(page, &zone, 0), platform::html::INET_E_DEFAULT_ACTION);
  EXPECT_EQ(zone, 77u);
  uint8_t policy[4] = {};
  EXPECT_EQ(security.ProcessUrlAction(page, 0x1400, policy, sizeof policy), platform::html::INET_E_DEFAULT_ACTION);
  EXPECT_FALSE(IsContainerOwnUrl(page));

  // The server closes after 100 of 5000 bytes: no part of a page is shown as the page.
  const std::string cut = server.Base() + "/broken.html";
  EXPECT_NE(web->Navigate(cut), S_OK);
  EXPECT_EQ(web->Browser().LocationURL(), page);
  EXPECT_EQ(web->Title(), "Web");
  EXPECT_TRUE(web->NavigationErrorSeen());
  EXPECT_EQ(Eval(app, u"log.join('|')"), "child " + page + "|doc " + page + "|error " + cut);
  EXPECT_EQ(server.Requests("/broken.html"), 1);

  // Downloads go to the file as they arrive, under a name the server cannot steer.
  std::vector<std::string> events;
  std::string offered;
  auto fire = [&](const std::string& e, const std::vector<std::string>& a) {
    events.push_back(e + (a.empty() ? "" : " " + a[0]));
  };
  auto choose = [&](const std::string&, const std::string& folder, const std::string& name, uint32_t size) {
    offered = folder + "|" + name + "|" + std::to_string(size);
    return Win("outside/" + name);
  };
  {
    PageDownload whole(fire, choose);
    whole.SetTickSource([] { return 0u; });
    EXPECT_EQ(RunPageDownload(server.Base() + "/file.bin", &whole), S_OK);
    EXPECT_FALSE(whole.Aborted());
    EXPECT_EQ(offered, "http://127.0.0.1|evil.bin|10");
  }
  EXPECT_EQ(ReadFile("outside/evil.bin"), "0123456789");
  {
    PageDownload part(fire, choose);
    part.SetTickSource([] { return 0u; });
    EXPECT_EQ(RunPageDownload(server.Base() + "/cut.bin", &part), platform::html::INET_E_DOWNLOAD_FAILURE);
    EXPECT_TRUE(part.Aborted());
    EXPECT_EQ(part.AbortReason(), kDownloadNetworkFailed);
    EXPECT_EQ(part.Total(), 100u);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"VYROnEndDownloadFile", "VYROnCancelDownloadFile 605"}));
  // Reported as incomplete, and what arrived never takes the place of a whole file.
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside/cut.bin"));
  // A download refused before it began writes nothing.
  events.clear();
  {
    PageDownload refused(fire, [](const std::string&, const std::string&, const std::string&, uint32_t) {
      return std::string();
    });
    EXPECT_EQ(RunPageDownload(server.Base() + "/file.bin", &refused), E_ABORT);
  }
  EXPECT_EQ(events, std::vector<std::string>{"VYROnCancelDownloadFile 1"});
  {
    PageDownload missing(fire, choose);
    EXPECT_EQ(RunPageDownload(server.Base() + "/none.bin", &missing), platform::html::INET_E_DOWNLOAD_FAILURE);
    EXPECT_EQ(missing.Total(), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside/none.bin"));
  app->Destroy();  // takes the web container with it
  EXPECT_TRUE(BrowserContainer::All().empty());
}

// A server that wants credentials gets them from the application page around the web page,
// and only when that page answers with them.
TEST_F(HttpLoopbackTest, ServerCredentialsComeFromTheApplicationPage) {
  const char kSecret[] = "<title>Secret</title>";
  // "dom\\user" and "pass" as Basic credentials.
  LoopbackHttpServer server({{"/secret.html", Response("Content-Type: text/html\r\n", kSecret, sizeof kSecret - 1)}},
                            {{"/secret.html", "ZG9tXHVzZXI6cGFzcw=="}});
  Write("app/index.html",
        "<script>var asked = []; var answer = [8193, 'dom\\\\user\\\\pass'];"
        "function VYROnHTTPAuthenticate(container, url) { asked.push(url); return answer; }"
        "</script>");
  Write("app/plain.html", "<p>no handler</p>");
  UseFolder();
  HostInstallAuthentication(true);
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  BrowserContainer* web = BrowserContainer::Create("web", 0, app);
  const std::string secret = server.Base() + "/secret.html";
  ASSERT_EQ(web->Navigate(secret), S_OK);
  EXPECT_EQ(web->Title(), "Secret");
  // Refused without credentials, then curl learns the server's method and sends them.
  EXPECT_EQ(server.Requests("/secret.html"), 3);
  EXPECT_EQ(Eval(app, u"asked.join('|')"), secret);
  // An answer without credentials leaves the server's refusal standing.
  Eval(app, u"answer = 8193");
  EXPECT_NE(web->Navigate(secret), S_OK);
  EXPECT_EQ(server.Requests("/secret.html"), 4);  // asked, answered nothing: no second try
  EXPECT_EQ(Eval(app, u"asked.length"), "2");
  // A page without the function is never asked.
  BrowserContainer* plain = BrowserContainer::Create("plain", WB_ALLOWSVYR);
  ASSERT_EQ(plain->Navigate("vyr:/plain.html"), S_OK);
  BrowserContainer* other = BrowserContainer::Create("other", 0, plain);
  EXPECT_NE(other->Navigate(secret), S_OK);
  HostInstallAuthentication(false);
  plain->Destroy();
  app->Destroy();
}

// A page's own download runs on a thread of its own; the page of a container on its UI thread
// chooses the file and hears how it ended.
TEST_F(HttpLoopbackTest, PageDownloadThreadTellsThePage) {
  LoopbackHttpServer server({
      {"/report.pdf", Response("", "%PDF-1.4 tiny", 13)},
      {"/cut.bin", Response("", std::string(100, 'x'), 1000)},
  });
  Write("app/index.html",
        "<title>Downloads</title><script>var log = []; var target = '';"
        "function VYROnBeginDownloadFile(d, url, folder, name, size) {"
        "  log.push('begin ' + name + ' ' + size); return target || 0; }"
        "function VYROnEndDownloadFile(d) { log.push('end'); }"
        "function VYROnCancelDownloadFile(d, reason) { log.push('cancel ' + reason); }"
        "function ReadLog() { return log.join('|'); }</script>");
  UseFolder();
  ContainerRequest request;
  request.name = "downloads";
  request.url = "vyr:/index.html";
  request.windowFlags = WB_ALLOWSVYR;
  HWND window = VYRRequestNewContainer(request).window;
  ASSERT_NE(window, nullptr);
  auto run = [&](const char16_t* code) {
    BrowserContainer::CallOnThread(window, [&](BrowserContainer& c) {
      VARIANT v;
      VariantInit(&v);
      c.CurrentDocument()->Engine()->ExecScript(code, u"", &v);
      VariantClear(&v);
    });
  };
  // The log is read by a call posted after the download's own posted events.
  auto log = [&] {
    VARIANT v;
    VariantInit(&v);
    BrowserContainer::FireScriptEventAt(window, "ReadLog", {}, &v, 0);
    std::string text = platform::html::VariantText(v);
    VariantClear(&v);
    return text;
  };
  std::string target = Win("outside/report.pdf");
  std::u16string set = u"target = '";
  for (char ch : target) {
    if (ch == '\\') set += u"\\\\";
    else set += static_cast<char16_t>(ch);
  }
  set += u"';";
  run(set.c_str());
  ASSERT_EQ(StartURLDownload(window, server.Base() + "/report.pdf"), 1);
  HostWaitForDownloads();
  EXPECT_EQ(ReadFile("outside/report.pdf"), "%PDF-1.4 tiny");
  EXPECT_EQ(log(), "begin report.pdf 13|end");
  // No path from the page: cancelled with reason 1, nothing written.
  run(u"target = ''; log = [];");
  ASSERT_EQ(StartURLDownload(window, server.Base() + "/cut.bin"), 1);
  HostWaitForDownloads();
  EXPECT_EQ(log(), "begin cut.bin 1000|cancel 1");
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside/cut.bin"));
  // The container is gone before the data comes: nobody is told, nothing is written.
  EXPECT_TRUE(BrowserContainer::DestroyWindowContainer(window));
  ASSERT_EQ(StartURLDownload(window, server.Base() + "/report.pdf"), 1);
  HostWaitForDownloads();
  HostCloseAllContainers();
}

// The page cancels through the download handle its events carry: nothing is written and the
// page hears why.
TEST_F(HttpLoopbackTest, PageCancelsItsDownloadThroughTheHandle) {
  LoopbackHttpServer server({{"/report.pdf", Response("", "%PDF-1.4 tiny", 13)}});
  Write("app/index.html",
        "<title>Cancel</title><script>var log = []; var target = '';"
        "function VYROnBeginDownloadFile(d, url, folder, name, size) {"
        "  log.push('begin ' + name + ' ' + (d ? 'handle' : 'none')); d.Cancel(); return target; }"
        "function VYROnEndDownloadFile(d) { log.push('end'); }"
        "function VYROnCancelDownloadFile(d, reason) { log.push('cancel ' + reason); }"
        "function ReadLog() { return log.join('|'); }</script>");
  UseFolder();
  ContainerRequest request;
  request.name = "cancels";
  request.url = "vyr:/index.html";
  request.windowFlags = WB_ALLOWSVYR;
  HWND window = VYRRequestNewContainer(request).window;
  ASSERT_NE(window, nullptr);
  std::string target = Win("outside/report.pdf");
  std::u16string set = u"target = '";
  for (char ch : target) {
    if (ch == '\\') set += u"\\\\";
    else set += static_cast<char16_t>(ch);
  }
  set += u"';";
  BrowserContainer::CallOnThread(window, [&](BrowserContainer& c) {
    VARIANT v;
    VariantInit(&v);
    c.CurrentDocument()->Engine()->ExecScript(set, u"", &v);
    VariantClear(&v);
  });
  ASSERT_EQ(StartURLDownload(window, server.Base() + "/report.pdf"), 1);
  HostWaitForDownloads();
  VARIANT v;
  VariantInit(&v);
  BrowserContainer::FireScriptEventAt(window, "ReadLog", {}, &v, 0);
  EXPECT_EQ(platform::html::VariantText(v), "begin report.pdf handle|cancel 307");
  VariantClear(&v);
  EXPECT_FALSE(std::filesystem::exists(root_ / "outside/report.pdf"));
  HostCloseAllContainers();
}

TEST_F(HttpLoopbackTest, AnApplicationContainerGivesAWebPageNoneOfItsScriptClasses) {
  const char probe[] = "<script>var classes = typeof VYRBinary + ',' + typeof VYRCCGlobal;</script>";
  LoopbackHttpServer server({{"/page.html", Response("Content-Type: text/html\r\n", probe, sizeof probe - 1)}});
  Write("app/index.html", probe);
  UseFolder();
  BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/index.html"), S_OK);
  EXPECT_EQ(Eval(app, u"classes"), "function,function");
  // The same container, taken to a page on the network: the page is not the application's.
  ASSERT_EQ(app->Navigate(server.Base() + "/page.html"), S_OK);
  EXPECT_EQ(Eval(app, u"classes"), "undefined,undefined");
  EXPECT_TRUE(IsRemotePageUrl(server.Base() + "/page.html"));
  EXPECT_FALSE(IsRemotePageUrl("vyr:/index.html"));
  HostCloseAllContainers();
}

// A web page shown in an application container asks, through the same answers an application
// page gives, for a window of the application's own content with the application's rights:
// the request, which carries native objects, never reaches it, and no page is shown. The same
// answer from the application's own page opens the window with them.
TEST_F(HttpLoopbackTest, AWebPageOpensNoApplicationPageWithTheApplicationsRights) {
  const std::string opener =
      "<a id='pop' href='vyr:/popup.html' target='_blank'>p</a><script>"
      "function VYROnWBNewWindowQueryParams(tab, inited, requested, url) { return [null, url, '', 'vyr', '', 'popup']; }"
      "function VYROnWBNewWindow(event, container) { event.Result = true; }"
      "</script>";
  LoopbackHttpServer server({{"/opener.html", Response("Content-Type: text/html\r\n", opener, opener.size())}});
  Write("app/opener.html", opener);
  Write("app/popup.html", "<script>var rights = typeof VYRBinary;</script>");
  UseFolder();
  // The web page's window opens, but the application's page is refused in it: it shows nothing.
  const struct {
    std::string from;
    bool rights;
  } cases[] = {{"vyr:/opener.html", true}, {server.Base() + "/opener.html", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    BrowserContainer* app = BrowserContainer::Create("app", WB_ALLOWSVYR | WB_ALLOWSRENAVIGATION);
    ASSERT_EQ(app->Navigate(c.from), S_OK);
    EXPECT_EQ(Eval(app, u"document.getElementById('pop').click(); 1"), "1");
    ASSERT_EQ(app->Children().size(), 1u);
    BrowserContainer* popup = app->Children()[0];
    if (!c.rights) {
      // The request carries native objects, so it never reaches the web page: nothing is shown.
      EXPECT_EQ(popup->Browser().LocationURL(), "");
      EXPECT_FALSE(popup->AllowsVyr());
      app->Destroy();
      continue;
    }
    EXPECT_EQ(popup->Browser().LocationURL(), "vyr:/popup.html");
    EXPECT_EQ(popup->AllowsVyr(), c.rights);
    if (c.rights) EXPECT_EQ(Eval(popup, u"rights"), "function");
    EXPECT_EQ(popup->CurrentDocument() == nullptr, !c.rights);
    app->Destroy();
  }
}

}  // namespace
}  // namespace vyr::host::testing
