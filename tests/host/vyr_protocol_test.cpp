// The "vyr:" protocol over page preparation: pages from a mounted package and from a folder
// with "@import" assembly and font macros applied byte for byte, the reports a binding sees,
// and the refusal of everything outside the application's roots.
#include <cstring>

#include "host/security.h"
#include "host_fixture.h"
#include "platform/html/document/protocol.h"

namespace vyr::host::testing {
namespace {

using platform::html::LoadUrl;

const char kIndex[] = "<html><head>\r\n@import \"lib.js\", \"inline\"\r\n</head><body>x</body></html>\r\n";
const char kLib[] = "function lib() { return 1; }";
const char kCss[] = "body { font-family: %vyrsystemfontname%; font-size: %vyrsystemfontsize%px; }";

std::string ExpectedIndex() {
  return std::string("<html><head>\r\n") +
         "<script language=\"javascript\" type=\"text/javascript\" >\r\n\r\n" + kLib + "\r\n\r\n</script>\r\n" +
         "</head><body>x</body></html>\r\n";
}
std::string ExpectedCss() {
  return std::string("body { font-family: Segoe UI; font-size: 12px; }") + "\r\n/**" +
         "<59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>11</59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>" + "**/\r\n";
}

class VyrProtocolTest : public HostFixture {
 protected:
  void WriteApp() {
    Write("app/index.html", kIndex);
    Write("app/lib.js", kLib);
    Write("app/skin/style.css", kCss);
    Write("app/img.png", std::string("\x89PNG\r\n\x1a\n\0%vyrsystemfontsize%", 28));
  }
  void ExpectServed() {
    auto page = LoadUrl("vyr:/index.html");
    EXPECT_EQ(page.result, S_OK);
    EXPECT_EQ(page.bytes, ExpectedIndex());
    EXPECT_EQ(page.mimeType, "text/html;charset=utf-8");
    auto css = LoadUrl("vyr:/skin/style.css");
    EXPECT_EQ(css.bytes, ExpectedCss());
    EXPECT_EQ(css.mimeType, "text/css;charset=utf-8");
    // Not a prepared type: served exactly as stored, placeholder and all.
    auto png = LoadUrl("vyr:/img.png");
    EXPECT_EQ(png.bytes, std::string("\x89PNG\r\n\x1a\n\0%vyrsystemfontsize%", 28));
  }
};

TEST_F(VyrProtocolTest, ServesPagesFromAFolder) {
  WriteApp();
  UseFolder();
  ExpectServed();
}

TEST_F(VyrProtocolTest, ServesPagesFromAMountedPackage) {
  WriteApp();
  UsePackage();
  ExpectServed();
}

TEST_F(VyrProtocolTest, RefusesEverythingOutsideTheRoots) {
  WriteApp();
  Write("outside/secret.html", "<p>secret</p>");
  UseFolder();
  std::vector<std::pair<std::string, HRESULT>> errors;
  VyrSetImportErrorHandler([&](HWND, const std::string& url, HRESULT code) { errors.emplace_back(url, code); });
  const std::string kRefused[] = {
      "vyr:" + Win("outside/secret.html"),
      "vyr:/../outside/secret.html",
      "vyr:" + Win("app") + "\\..\\outside\\secret.html",
      "vyr:file:///" + Win("outside/secret.html"),
      "vyr:http://127.0.0.1:1/index.html",
      "vyr:https://example.com/index.html",
      "vyr:\\\\server\\share\\index.html",
      "vyr:/missing.html",
  };
  for (const std::string& url : kRefused) {
    std::string content;
    EXPECT_EQ(VYRCCPreParseData(url, &content), 0) << url;
    auto r = LoadUrl(url);
    EXPECT_NE(r.result, S_OK) << url;
    EXPECT_TRUE(r.bytes.empty()) << url;
  }
  ASSERT_EQ(errors.size(), std::size(kRefused));
  EXPECT_EQ(errors.back(), std::make_pair(std::string("vyr:/missing.html"), VYRIMPORT_NOT_FOUND));
  // The same file reached through the application root is served.
  EXPECT_EQ(LoadUrl("vyr:" + Win("app") + "\\lib.js").bytes, kLib);
}

// A sink that records what the binding is told.
class RecordingSink : public platform::html::InternetProtocolSink {
 public:
  HRESULT Switch(const platform::html::PROTOCOLDATA& d) override { log += "switch " + std::to_string(d.grfFlags) + ";"; return S_OK; }
  HRESULT ReportProgress(ULONG s, const std::string& t) override { log += "progress " + std::to_string(s) + " " + t + ";"; return S_OK; }
  HRESULT ReportData(DWORD f, ULONG p, ULONG m) override {
    log += "data " + std::to_string(f) + " " + std::to_string(p) + "/" + std::to_string(m) + ";";
    return S_OK;
  }
  HRESULT ReportResult(HRESULT r, DWORD, const std::string&) override { log += "result " + std::to_string(r) + ";"; return S_OK; }
  std::string log;
};

TEST_F(VyrProtocolTest, StartReportsInOrderAndReadHandsOutOnce) {
  Write("app/d.dvc", "abc");
  UseFolder();
  VyrProtocol protocol;
  RecordingSink sink;
  EXPECT_EQ(protocol.Start("vyr:/d.dvc", nullptr, 0), E_POINTER);
  EXPECT_EQ(protocol.Start("vyr:/d.dvc", &sink, platform::html::PI_PARSE_URL), S_OK);
  EXPECT_EQ(sink.log, "");
  ASSERT_EQ(protocol.Start("vyr:/d.dvc", &sink, 0), S_OK);
  EXPECT_EQ(sink.log,
            "progress 48 vyr:/d.dvc;progress 1 vyr:/d.dvc;progress 2 vyr:/d.dvc;progress 11 vyr:/d.dvc;"
            "progress 13 text/x-drovadefs;charset=utf-8;data 8 3/3;result 0;");
  char buffer[64];
  ULONG read = 0;
  EXPECT_EQ(protocol.Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "abc");
  EXPECT_EQ(protocol.Read(buffer, sizeof buffer, &read), S_FALSE);
  EXPECT_EQ(read, 0u);
  RecordingSink failed;
  ASSERT_EQ(protocol.Start("vyr:/none.html", &failed, 0), S_OK);
  EXPECT_EQ(failed.log, "switch 65536;");  // no MIME type, no data
  protocol.Continue({});
  EXPECT_EQ(failed.log, "switch 65536;result 1;");
}

TEST_F(VyrProtocolTest, PasswordPolicyRefusesLooseScriptsButNotImages) {
  WriteApp();
  UseFolder();
  vyr::package::VYRSetPackagePassword("configured");
  std::string content;
  EXPECT_EQ(VYRCCPreParseData("vyr:/lib.js", &content), 0);
  EXPECT_EQ(VYRCCPreParseData("vyr:/img.png", &content), 1);
  vyr::package::VYRRegisterSafeURL(Win("app") + "\\lib.js");
  EXPECT_EQ(VYRCCPreParseData("vyr:/lib.js", &content), 1);
  vyr::package::VYRSetPackagePassword("");
}

TEST(VyrUrls, SecurityUrlAndCombine) {
  const std::pair<const char*, const char*> kCases[] = {
      {"vyr:c:\\app\\index.html", "file:///c:\\app\\index.html"},
      {"vyr:file:///c:/x.htm", "file:///c:/x.htm"},
      {"vyr:http://host/p", "http://host/p"},
      {"VYR:http://host/p", "http://host/p"},
  };
  for (const auto& [in, out] : kCases) {
    std::string r;
    EXPECT_EQ(VyrParseSecurityUrl(in, &r), S_OK) << in;
    EXPECT_EQ(r, out);
  }
  std::string r;
  EXPECT_EQ(VyrParseSecurityUrl("vyr:\\pages\\a.htm", &r), platform::html::INET_E_DEFAULT_ACTION);
  EXPECT_EQ(VyrParseSecurityUrl("http://host/p", &r), platform::html::INET_E_DEFAULT_ACTION);
  EXPECT_EQ(VyrCombineUrl("vyr:c:\\app\\pages\\index.html", "#top", &r), S_OK);
  EXPECT_EQ(r, "vyr:c:\\app\\pages\\index.html#top");
  EXPECT_EQ(VyrCombineUrl("vyr:c:\\app\\pages\\index.html", "", &r), platform::html::INET_E_DEFAULT_ACTION);
  EXPECT_EQ(VyrCombineUrl("vyr:c:\\app\\pages\\index.html", "img\\a.png", &r), S_OK);
  EXPECT_EQ(r, "vyr:C:\\app\\pages\\img\\a.png");
}

TEST_F(VyrProtocolTest, TemporaryPagesAndLoaderBlock) {
  HostSetInstanceRoot(Win("app") + "\\appid.9.ic");
  std::string url = MakeTempLoadURL("say(1); @exit", "js");
  std::string content;
  ASSERT_EQ(VYRCCPreParseData(url, &content), 1);
  EXPECT_EQ(content, "say(1); break VYRLOADER; // @exit");
  HostMarkLoaderBlock(url);
  ASSERT_EQ(VYRCCPreParseData(url, &content), 1);
  EXPECT_EQ(content, "VYRLOADER: {\r\nsay(1); break VYRLOADER; // @exit\r\n}");
  ASSERT_EQ(VYRCCPreParseData(url, &content), 1);  // the mark is used once
  EXPECT_EQ(content.rfind("VYRLOADER: {", 0), std::string::npos);
  std::string unknown = url.substr(0, url.rfind('\\') + 1) + "999.js";
  EXPECT_EQ(VYRCCPreParseData(unknown, &content), 0);
  EXPECT_EQ(VYRCCPreParseData(url.substr(0, url.rfind('\\') + 1) + "x1.js", &content), 0);
}

TEST(PagePreparation, MacroBlockOnlyCountsAtTheEnd) {
  std::string text = "a %vyrsystemfontsize% b";
  PrepareContentMacros("x.html", &text);
  EXPECT_EQ(text, "a %vyrsystemfontsize% b\r\n<!--<59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>01"
                  "</59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>-->\r\n");
  std::string plain = "no placeholders";
  PrepareContentMacros("x.js", &plain);
  EXPECT_EQ(plain, "no placeholders");
  EXPECT_EQ(FindTagStart("<html>< HEAD x>", "head"), 6u);
  EXPECT_EQ(FindTagStart("head <body>", "head"), std::string::npos);
  EXPECT_EQ(IsPreParsedFileType("a.JSON"), 1);
  EXPECT_EQ(IsPreParsedFileType("a.png"), 0);
}

}  // namespace
}  // namespace vyr::host::testing
