// Pages from a web server on 127.0.0.1, shown in an application container of the wired
// product, reach none of its native objects, whatever spelling of the address brought them:
// no file is written, no script class is there and the container object answers only its
// version. The same probe in a page from the local disk reaches them all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/wiring/wiring.h"
#include "host/container.h"
#include "host/security.h"
#include "package/paths.h"
#include "tests/host/host_fixture.h"
#include "tests/host/loopback_http_server.h"

namespace {

namespace fs = std::filesystem;
using vyr::host::BrowserContainer;

// Every native door a page might knock on; `copied` tells whether the file copy went through.
const char kProbe[] =
    "<html><body><script>"
    "var found = [typeof VYRSIP, typeof VYRHTTP, typeof VYRHTTPServer, typeof VYRGlobal, typeof VYRBinary].join();"
    "var copied = 'refused';"
    "try { VYRCC.VYRCopyFSFile(SOURCE, TARGET); copied = 'copied'; } catch (e) {}"
    "var environment = 'refused';"
    "try { environment = typeof VYRCC.VYRGetEnvironmentData(); } catch (e) {}"
    "var version = 'refused';"
    "try { version = typeof VYRCC.VYRGetVersion(); } catch (e) {}"
    "</script></body></html>";

class RemotePages : public ::testing::Test {
 protected:
  void SetUp() override {
    VYRInstallContainerWiring();
    char tmpl[] = "/tmp/vyr-remote-pages-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/source.txt") << "secret";
  }
  void TearDown() override {
    vyr::host::HostCloseAllContainers();
    fs::remove_all(dir_);
  }
  // The probe page for a copy into `target`, paths in the container's Windows form.
  std::string Page(const std::string& target) const {
    std::string page = kProbe;
    auto quoted = [](const std::string& path) {
      std::string win = vyr::package::FromHostPath(path), out = "'";
      for (char c : win) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
      return out + "'";
    };
    page.replace(page.find("SOURCE"), 6, quoted(dir_ + "/source.txt"));
    page.replace(page.find("TARGET"), 6, quoted(target));
    return page;
  }
  static std::string Eval(BrowserContainer* c, const char16_t* code) { return vyr::host::testing::EvalInPage(c, code); }
  std::string dir_;
};

TEST_F(RemotePages, NoSpellingOfAWebAddressReachesNativeObjects) {
  // The positive control: the page from the local disk has every door open.
  std::ofstream(dir_ + "/local.html") << Page(dir_ + "/from-local.txt");
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("file://" + dir_ + "/local.html"), S_OK);
  EXPECT_EQ(Eval(app, u"found"), "function,function,function,function,function");
  EXPECT_EQ(Eval(app, u"copied"), "copied");
  EXPECT_EQ(Eval(app, u"environment"), "object");
  EXPECT_TRUE(fs::exists(dir_ + "/from-local.txt"));

  std::map<std::string, std::string> responses;
  const std::string body = Page(dir_ + "/from-web.txt");
  responses["/page.html"] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  vyr::host::testing::LoopbackHttpServer server(responses);
  const std::string hostPort = server.Base().substr(std::string("http://").size());
  const std::string port = hostPort.substr(hostPort.find(':') + 1);
  const std::string spellings[] = {
      server.Base() + "/page.html",
      "http:/" + hostPort + "/page.html",
      "http:///" + hostPort + "/page.html",
      "HTTP:/" + hostPort + "/page.html",
      "HtTp://" + hostPort + "/page.html",
      "http://127.0.0.1:0" + port + "/page.html",
      "http://127.0.0.1:00" + port + "/page.html",
      "http://user@" + hostPort + "/page.html",
      "http://127.1:" + port + "/page.html",
  };
  int loaded = 0;
  for (const std::string& url : spellings) {
    SCOPED_TRACE(url);
    ASSERT_EQ(app->Navigate(url), S_OK);
    ASSERT_EQ(app->Browser().LocationURL(), url);
    ++loaded;
    EXPECT_EQ(Eval(app, u"found"), "undefined,undefined,undefined,undefined,undefined");
    EXPECT_EQ(Eval(app, u"copied"), "refused");
    EXPECT_EQ(Eval(app, u"environment"), "refused");
    EXPECT_EQ(Eval(app, u"version"), "object");  // the version array: the one public name
    EXPECT_FALSE(fs::exists(dir_ + "/from-web.txt"));
  }
  // Every spelling really came from the server.
  EXPECT_EQ(server.Requests("/page.html"), loaded);
}

// Objects an application page made, handed to another page: the same probe uses each of them
// from a page on the local disk, and from a page on a web server is refused every one of them
// (but for the container object's public version), the file it asks for is never written.
TEST_F(RemotePages, APageFromTheNetworkCanUseNoNativeObjectItIsHanded) {
  std::ofstream(dir_ + "/maker.html") << "<html><body><script>"
                                         "var list = new VYRList(); var line = new VYRSIP(); line.User = 'alice';"
                                         "</script></body></html>";
  BrowserContainer* app = BrowserContainer::Create("maker", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("file://" + dir_ + "/maker.html"), S_OK);
  std::string target = vyr::package::FromHostPath(dir_ + "/from-probe.txt"), quoted;
  for (char c : target) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string probe =
      "<html><body><script>"
      "function probe() {"
      "  var out = [];"
      "  function t(what, f) { try { out.push(what + ':' + f()); } catch (e) { out.push(what + ':refused'); } }"
      "  t('list', function () { return typeof list.AddLast('x'); });"
      "  t('line', function () { return line.User; });"
      "  t('write', function () { return typeof container.VYRWriteTextFile('" + quoted + "', 'x', 0); });"
      "  t('version', function () { return typeof container.VYRGetVersion(); });"
      "  return out.join();"
      "}"
      "</script></body></html>";
  std::ofstream(dir_ + "/probe.html") << probe;
  vyr::host::testing::LoopbackHttpServer server(
      {{"/probe.html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(probe.size()) +
                           "\r\nConnection: close\r\n\r\n" + probe}});
  struct Case {
    std::string url;
    std::string answer;
    bool written;
  } cases[] = {
      {"file://" + dir_ + "/probe.html", "list:function,line:alice,write:object,version:object", true},
      {server.Base() + "/probe.html", "list:refused,line:refused,write:refused,version:object", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    fs::remove(dir_ + "/from-probe.txt");
    BrowserContainer* page = BrowserContainer::Create("probe", vyr::host::WB_ALLOWSVYR);
    ASSERT_EQ(page->Navigate(c.url), S_OK);
    for (const auto& [from, to] : {std::pair{u"list", u"list"}, {u"line", u"line"}, {u"VYRCC", u"container"}}) {
      VARIANT v;
      VariantInit(&v);
      ASSERT_EQ(app->CurrentDocument()->Engine()->GetGlobal(from, &v), S_OK);
      ASSERT_EQ(v.vt, VT_DISPATCH);
      page->CurrentDocument()->Engine()->SetGlobal(to, v);
      VariantClear(&v);
    }
    EXPECT_EQ(Eval(page, u"probe()"), c.answer);
    EXPECT_EQ(fs::exists(dir_ + "/from-probe.txt"), c.written);
  }
  EXPECT_EQ(server.Requests("/probe.html"), 1);
}

}  // namespace
