// The "vyr:" protocol over page preparation: pages from a mounted package and from a folder
// with "@import" assembly and font macros applied byte for byte, the reports a binding sees,
// and the refusal of everything outside the application's roots.
#include <cstring>

#include "host/security.h"
#include "package/assemble.h"
#include "package/loader.h"
#include "host_fixture.h"
#include "platform/html/document/protocol.h"

namespace vyr::host::testing {
namespace {

using platform::html::LoadUrl;

const char kIndex[] = "<html><head>\r\n@import \"lib.js\", \"inline\"\r\n</head><body>x</body></html>\r\n";
const char kLib[] = "function lib() { return 1; }";
const char kCss[] = "body { font-family: %vyrsystemfontname%; font-size: %vyrsystemfontsize%px; }";

// Every prepared text is served behind the UTF-8 byte-order mark.
const std::string kBom = "\xEF\xBB\xBF";

std::string ExpectedIndex() {
  return kBom + "<html><head>\r\n" +
         "<script language=\"javascript\" type=\"text/javascript\" >\r\n\r\n" + kLib + "\r\n\r\n</script>\r\n" +
         "</head><body>x</body></html>\r\n";
}
std::string ExpectedCss() {
  return kBom + "body { font-family: Segoe UI; font-size: 12px; }" + "\r\n/**" +
         "<59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>11</59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>" + "**/\r\n";
}

class VyrProtocolTest : public HostFixture {
 protected:
  void WriteApp() {
    Write("app/index.html", kIndex);
    Write("app/lib.js", kLib);
    Write("app/skin/style.css", kCss);
    Write("app/img.png", std::string("\x89PNG\r\n\x1a\n\0%vyrsystemfontsize%", 28));
    Write("app/two words.png", "two words");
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
    // A page's address escapes the spaces of a file's name.
    EXPECT_EQ(LoadUrl("vyr:/two%20words.png").bytes, "two words");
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
  EXPECT_EQ(LoadUrl("vyr:" + Win("app") + "\\lib.js").bytes, kBom + kLib);
}

// Hostile spellings of addresses that lead out of the roots, or that hide what they name,
// are refused before a byte is read; nothing of the outside file is ever handed out.
TEST_F(VyrProtocolTest, HostileAddressesAreRefused) {
  WriteApp();
  Write("outside/secret.html", "<p>secret</p>");
  Write("app2/index.html", "<p>sibling</p>");
  UseFolder();
  const std::string app = Win("app");
  const std::string kRefused[] = {
      "vyr:/%2e%2e/outside/secret.html",
      "vyr:/%2E%2E%5Coutside%5Csecret.html",
      "vyr:/..%2foutside%2fsecret.html",
      "vyr:\\..\\outside\\secret.html",
      "vyr:/.\\..\\outside\\secret.html",
      "vyr:" + app + "/../outside/secret.html",
      "vyr:" + app + "\\.\\..\\outside\\secret.html",
      "vyr:" + app + "\\skin\\..\\..\\outside\\secret.html",
      "vyr:" + app.substr(0, 2) + "..\\outside\\secret.html",   // drive-relative
      "vyr:Z:\\index.html",
      "vyr:\\\\?\\" + app + "\\index.html",
      "vyr:" + app + "2\\index.html",                            // a sibling sharing the prefix
      "vyr:/" + std::string(5000, 'a') + ".html",
      "vyr:/" + std::string(300, 'a') + "/../index.html",
      "vyr:/",
      "vyr:/skin",
      "vyr:" + app,
      "vyr:",
      std::string("vyr:/index.html\0/../../outside/secret.html", 42),
  };
  for (const std::string& url : kRefused) {
    std::string content;
    EXPECT_EQ(VYRCCPreParseData(url, &content), 0) << url;
    auto r = LoadUrl(url);
    EXPECT_NE(r.result, S_OK) << url;
    EXPECT_TRUE(r.bytes.empty()) << url;
  }
}

// An address with a NUL in it must not name one file to the checks and another to the reader:
// a loose script with a NUL and any other extension behind it is still a script to the policy.
TEST_F(VyrProtocolTest, NulInTheAddressCannotSlipPastThePolicy) {
  WriteApp();
  UseFolder();
  vyr::package::VYRSetPackagePassword("configured");
  std::string content;
  EXPECT_EQ(VYRCCPreParseData("vyr:/lib.js", &content), 0);
  EXPECT_EQ(VYRCCPreParseData(std::string("vyr:/lib.js\0", 12), &content), 0);
  EXPECT_EQ(VYRCCPreParseData(std::string("vyr:/lib.js\0.png", 16), &content), 0);
  EXPECT_TRUE(LoadUrl(std::string("vyr:/lib.js\0.png", 16)).bytes.empty());
  vyr::package::VYRSetPackagePassword("");
}

// Content that is itself a package is opened with the container's password and served as its
// plain body; a header the password does not open, or a lower-case imitation, is refused.
TEST_F(VyrProtocolTest, ContentThatIsAPackageIsOpened) {
  using namespace vyr::package;
  VYRSetPackagePassword("configured");
  const std::string key = VYRGetPackagePassword(false);
  auto single = [](const std::string& keyText, const std::string& plain, uint32_t flags) {
    Bytes data(plain.begin(), plain.end());
    EXPECT_TRUE(VYRPackageWriteSinglePackage(keyText, &data, flags));
    return std::string(data.begin(), data.end());
  };
  Write("app/sealed.js", single(key, "function sealed() { return 2; }", PKG_COMPRESSED | PKG_ENCRYPTED));
  Write("app/sealed.png", single(key, std::string("\x89PNG\0raw", 8), PKG_COMPRESSED | PKG_ENCRYPTED));
  Write("app/otherkey.js", single("another key", "x", PKG_COMPRESSED | PKG_ENCRYPTED));
  std::string lower = single(key, "y", PKG_COMPRESSED | PKG_ENCRYPTED);
  for (size_t i = 0; i < 10; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
  Write("app/lower.png", lower);
  Write("app/short.png", "VYRPACKAGE too short for a header");
  UseFolder();
  std::string content;
  ASSERT_EQ(VYRCCPreParseData("vyr:/sealed.js", &content), 1);
  EXPECT_EQ(content, kBom + "function sealed() { return 2; }");
  ASSERT_EQ(VYRCCPreParseData("vyr:/sealed.png", &content), 1);
  EXPECT_EQ(content, std::string("\x89PNG\0raw", 8));
  for (const char* refused : {"vyr:/otherkey.js", "vyr:/lower.png", "vyr:/short.png"}) {
    EXPECT_EQ(VYRCCPreParseData(refused, &content), 0) << refused;
  }
  VYRSetPackagePassword("");
}

// Script hears 0x80000013 for a file that is there but could not be prepared, in the package
// as on disk, and 0x80000010 for anything that is no file (a folder, a missing name).
TEST_F(VyrProtocolTest, ImportErrorCodeTellsPresentFromMissing) {
  WriteApp();
  Write("app/broken.js", "@import \"missing.js\"\r\nvar x;");  // assembly fails
  for (bool packaged : {false, true}) {
    SCOPED_TRACE(packaged ? "package" : "folder");
    if (packaged) UsePackage();
    else UseFolder();
    std::vector<std::pair<std::string, HRESULT>> errors;
    VyrSetImportErrorHandler([&](HWND, const std::string& url, HRESULT code) { errors.emplace_back(url, code); });
    for (const char* url : {"vyr:/broken.js", "vyr:/skin", "vyr:/none.js"}) EXPECT_NE(LoadUrl(url).result, S_OK) << url;
    const std::vector<std::pair<std::string, HRESULT>> expected{{"vyr:/broken.js", VYRIMPORT_NOT_PREPARED},
                                                                {"vyr:/skin", VYRIMPORT_NOT_FOUND},
                                                                {"vyr:/none.js", VYRIMPORT_NOT_FOUND}};
    EXPECT_EQ(errors, expected);
  }
}

// Content past the size limit is refused as a whole, from the package as from disk; it is
// never served cut short as if it were the whole file.
TEST_F(VyrProtocolTest, ContentOverTheLimitIsRefusedNotCut) {
  using namespace vyr::package;
  constexpr size_t kLimit = 64u << 20;
  VYRCCBuildVFSRoot(0x4D2);
  VYRDefineProtocol(VfsRoot(), "loader", true);
  VfsPut(VfsRoot() + "\\big.png", std::vector<uint8_t>(kLimit + 1, 'x'));
  VfsPut(VfsRoot() + "\\full.png", std::vector<uint8_t>(kLimit, 'y'));
  std::string content;
  EXPECT_EQ(VYRCCPreParseData("vyr:/big.png", &content), 0);
  ASSERT_EQ(VYRCCPreParseData("vyr:/full.png", &content), 1);
  EXPECT_EQ(content.size(), kLimit);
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
  EXPECT_EQ(content, kBom + "say(1); break VYRLOADER; // @exit");
  HostMarkLoaderBlock(url);
  ASSERT_EQ(VYRCCPreParseData(url, &content), 1);
  // The mark stays in front of the block: the label is script, never bytes before the mark.
  EXPECT_EQ(content, kBom + "VYRLOADER: {\r\nsay(1); break VYRLOADER; // @exit\r\n}");
  ASSERT_EQ(VYRCCPreParseData(url, &content), 1);  // the mark is used once
  EXPECT_EQ(content, kBom + "say(1); break VYRLOADER; // @exit");
  std::string unknown = url.substr(0, url.rfind('\\') + 1) + "999.js";
  EXPECT_EQ(VYRCCPreParseData(unknown, &content), 0);
  EXPECT_EQ(VYRCCPreParseData(url.substr(0, url.rfind('\\') + 1) + "x1.js", &content), 0);
}

TEST(PagePreparation, MacroBlockOnlyCountsAtTheEnd) {
  std::string text = "a %vyrsystemfontsize% b";
  PrepareContentMacros("x.html", &text, 0, vyr::package::ASSEMBLE_NESTED);
  EXPECT_EQ(text, "a %vyrsystemfontsize% b\r\n<!--<59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>01"
                  "</59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>-->\r\n");
  std::string plain = "no placeholders";
  PrepareContentMacros("x.js", &plain, 0, vyr::package::ASSEMBLE_NESTED);
  EXPECT_EQ(plain, "no placeholders");
  EXPECT_EQ(FindTagStart("<html>< HEAD x>", "head"), 6u);
  EXPECT_EQ(FindTagStart("head <body>", "head"), std::string::npos);
  EXPECT_EQ(IsPreParsedFileType("a.JSON"), 1);
  EXPECT_EQ(IsPreParsedFileType("a.png"), 0);
}

// A page stored as UTF-16 goes out as UTF-16 again; everything else as UTF-8 behind its mark.
TEST_F(VyrProtocolTest, FinalEncodingFollowsTheStoredFile) {
  // "<p>h\u00e9</p>" is 10 characters.
  const std::string utf16("\xFF\xFE<\0p\0>\0h\0\xE9\0<\0/\0p\0>\0\n\0", 22);
  Write("app/wide.html", utf16);
  Write("app/marked.js", "\xEF\xBB\xBFvar a = '\xC3\xA9';");
  Write("app/plain.css", "p { }");
  Write("app/font.js", "f('%vyrsystemfontname%');");
  std::string wideFont("\xFF\xFE%\0v\0y\0r\0s\0y\0s\0t\0e\0m\0f\0o\0n\0t\0s\0i\0z\0e\0%\0", 40);
  Write("app/widefont.css", wideFont);
  UseFolder();
  struct Case { const char* url; std::string bytes; } cases[] = {
      {"vyr:/wide.html", utf16},
      {"vyr:/marked.js", kBom + "var a = '\xC3\xA9';"},
      {"vyr:/plain.css", kBom + "p { }"},
      {"vyr:/font.js", kBom + "f('Segoe UI');\r\n/**<59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>10"
                       "</59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>**/\r\n"},
  };
  for (const Case& c : cases) {
    std::string content;
    ASSERT_EQ(VYRCCPreParseData(c.url, &content), 1) << c.url;
    EXPECT_EQ(content, c.bytes) << c.url;
  }
  // A UTF-16 file with a font placeholder gets the value in place, still as UTF-16.
  std::string content;
  ASSERT_EQ(VYRCCPreParseData("vyr:/widefont.css", &content), 1);
  std::string expected = "12\r\n/**<59877CC3-064B-4bf9-BCFB-725899B35512:RTINFO>01</59877CC3-064B-4bf9-BCFB-"
                         "725899B35512:RTINFO>**/\r\n";
  std::string wide("\xFF\xFE", 2);
  for (char ch : expected) { wide.push_back(ch); wide.push_back('\0'); }
  EXPECT_EQ(content, wide);
  // The encoder alone: the three kinds.
  std::string t = "h\xC3\xA9";
  ConvertContentEncoding(&t, 0);
  EXPECT_EQ(t, "h\xC3\xA9");
  ConvertContentEncoding(&t, CONTENT_KIND_MARKER);
  EXPECT_EQ(t, kBom + "h\xC3\xA9");
  std::string w = "h\xC3\xA9";
  ConvertContentEncoding(&w, CONTENT_KIND_UTF16LE_BOM);
  EXPECT_EQ(w, std::string("\xFF\xFEh\0\xE9\0", 6));
}

// Pages that end in the information block's closing tag but are too short to hold its two
// flag digits are served as they are (no byte before the page is read as a flag).
TEST_F(VyrProtocolTest, ShortPagesEndingInTheInformationTagAreLeftAlone) {
  const std::string tail = std::string(kRtInfoClose) + "**/\r\n";
  for (const std::string& page : {tail, "x" + tail, "xy" + tail, "10" + tail}) {
    Write("app/short.js", page);
    UseFolder();
    std::string content;
    ASSERT_EQ(VYRCCPreParseData("vyr:/short.js", &content), 1) << page.size();
    EXPECT_EQ(content, kBom + page) << page.size();
  }
}

TEST_F(VyrProtocolTest, CoreScriptPrologueAndItsAddress) {
  EXPECT_EQ(CoreScriptPrologue(1046, "@set @a=1;@set @b=2", "var A=1;"),
            "@cc_on;@set @vyrcctype=0;@set @vyrcclang=1046;@set @vyrccwin32pe=0;@set @vyrccwin32activex=1;"
            "@set @vyrccwin32npapi=2;@set @vyrccmode=0;@set @vyrccrelease=0;@set @vyrccdebug=1;"
            "@set @vyrccsigned=false;\r\n@set @a=1;@set @b=2;\r\nvar A=1;\r\n");
  EXPECT_EQ(CoreScriptPrologue(1033, "", ""),
            "@cc_on;@set @vyrcctype=0;@set @vyrcclang=1033;@set @vyrccwin32pe=0;@set @vyrccwin32activex=1;"
            "@set @vyrccwin32npapi=2;@set @vyrccmode=0;@set @vyrccrelease=0;@set @vyrccdebug=1;"
            "@set @vyrccsigned=false;\r\n\r\n\r\n");
  // A configured core script file follows the prologue; pages load it as "vyr:/VYRCCCore.js".
  Write("app/core.js", "function core() { return 'c'; }");
  UseFolder();
  vyr::package::LoaderState& loader = vyr::package::VYRLoaderState();
  std::string saved = loader.coreScript;
  loader.coreScript = Win("app/core.js");
  HostFreeCoreScript();
  ASSERT_EQ(BuildCoreScriptPrologue(), 1);
  std::string core = CoreScriptText();
  EXPECT_EQ(core.rfind("@cc_on;@set @vyrcctype=0;", 0), 0u);
  const std::string body = "function core() { return 'c'; }";
  ASSERT_GT(core.size(), body.size());
  EXPECT_EQ(core.substr(core.size() - body.size()), body);
  std::string served;
  ASSERT_EQ(VYRCCPreParseData(kCoreScriptUrl, &served), 1);
  EXPECT_EQ(served, kBom + core);
  // A missing configured file fails the build, and with it the address.
  loader.coreScript = Win("app/none.js");
  HostFreeCoreScript();
  EXPECT_EQ(BuildCoreScriptPrologue(), 0);
  EXPECT_EQ(VYRCCPreParseData(kCoreScriptUrl, &served), 0);
  loader.coreScript = saved;
  HostFreeCoreScript();
}

}  // namespace
}  // namespace vyr::host::testing
