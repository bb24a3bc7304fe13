// Zones by exact origin (with the negative cases), the shared security id byte for byte,
// credentials, download names and a download whose network fails after data began.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/security.h"
#include "package/paths.h"
#include "platform/com.h"
#include "script/handles.h"

namespace vyr::host {
namespace {

TEST(SecurityZones, OnlyOwnContentIsLocalMachine) {
  SetLocalServerBase("http://127.0.0.1:8080");
  InternetSecurityManager manager;
  const std::pair<const char*, bool> kCases[] = {
      {"vyr:/index.html", true},
      {"VYR:/index.html", true},
      {"http://127.0.0.1:8080/page.html", true},
      {"HTTP://127.0.0.1:8080", true},
      {"http://127.0.0.1:8081/page.html", false},
      {"https://127.0.0.1:8080/page.html", false},
      {"http://127.0.0.1/page.html", false},
      {"http://evil.example/?next=http://127.0.0.1:8080", false},
      {"http://evil.example/http://127.0.0.1:8080/x", false},
      {"http://127.0.0.1:8080@evil.example/", false},
      {"http://127.0.0.1:8080.evil.example/", false},
      {"file:///C:/x.html", false},
      {"vy:/x", false},
      {"", false},
  };
  for (const auto& [url, local] : kCases) {
    DWORD zone = 99;
    HRESULT hr = manager.MapUrlToZone(url, &zone, 0);
    EXPECT_EQ(hr == S_OK && zone == URLZONE_LOCAL_MACHINE, local) << url;
    uint8_t policy[4] = {1, 1, 1, 1};
    EXPECT_EQ(manager.ProcessUrlAction(url, 0x1400, policy, 4) == S_OK, local) << url;
    if (local) EXPECT_EQ(std::memcmp(policy, "\0\0\0\0", 4), 0);
  }
  SetLocalServerBase("");
  DWORD zone = 0;
  EXPECT_NE(manager.MapUrlToZone("http://127.0.0.1:8080/", &zone, 0), S_OK);
}

// Every spelling that a page load accepts for a web address is remote; what the parser cannot
// read is remote too. Local are only the container's own content, disk files, the empty page
// and the location of a container that showed nothing yet.
TEST(SecurityZones, RemoteIsDecidedByTheParserOfThePageLoadsAndClosedOnDoubt) {
  SetLocalServerBase("http://127.0.0.1:47611");
  const std::pair<const char*, bool> kCases[] = {
      // The container's own server, in the spellings a load reaches it by.
      {"http://127.0.0.1:47611/index.html", false},
      {"http://127.0.0.1:047611/index.html", false},
      {"http:/127.0.0.1:47611/index.html", false},
      {"HTTP:///127.0.0.1:47611/index.html", false},
      {"http://127.1:47611/index.html", false},
      {"http://user@127.0.0.1:47611/", false},
      // Other servers, however written.
      {"http:/host/page.html", true},
      {"http:///host/page.html", true},
      {"HTTP:/host/page.html", true},
      {"HTTP://HOST/PAGE.HTML", true},
      {"http://127.0.0.1:047612/", true},
      {"http://127.0.0.1:0000047611/", false},  // leading zeros only: still the own port
      {"http://127.0.0.1:147611/", true},       // out of range: unparsable
      {"http://127.0.0.1:8080/", true},
      {"http://127.0.0.1/", true},
      {"http://localhost:47611/", true},  // another name: not provably the own server
      {"http:\\\\host\\page.html", true},
      {"http:/\\host/page.html", true},
      {"http://127.0.0.1:47611\\@evil.example/", true},
      {"http://evil.example%2f@127.0.0.1:47611/", false},  // user information; the host is ours
      {"http://127.0.0.1%2f:47611/", true},
      {"http://127.0.0.1:47611@evil.example/", true},
      {"http://evil.example/?http://127.0.0.1:47611/", true},
      {"http://[::1]:47611/", true},
      {"http://[0:0:0:0:0:0:0:1]:47611/", true},
      {"http://b\xC3\xBC" "cher.example/", true},
      {"http://xn--bcher-kva.example/", true},
      {" http://127.0.0.1:47611/", true},
      {"\thttp://127.0.0.1:47611/", true},
      {"http://127.0.0.1:47611/ ", true},
      {"http://evil .example/", true},
      {"https://evil.example/", true},
      {"ftp://evil.example/", true},
      {"ws://evil.example/", true},
      {"view-source:http://evil.example/", true},
      {"view-source:http://127.0.0.1:47611/", true},
      {"javascript:alert(1)", true},
      {"data:text/html,<script>1</script>", true},
      {"//evil.example/page.html", true},
      {"evil.example/page.html", true},
      {"not a url", true},
      // "vyr:" names the application's own files, never another scheme's address.
      {"vyr:/index.html", false},
      {"VYR:\\pages\\a.htm", false},
      {"vyr:C:\\app\\index.html", false},
      {"vyr:file:///C:/app/index.html", false},
      {"vyr://loader/main.html", false},
      {"vyr:http://evil.example/", true},
      {"vyr:HTTP:/evil.example/", true},
      {"vyr:https://evil.example/", true},
      {"vyr:view-source:http://evil.example/", true},
      {"vyr:vyr:http://evil.example/", true},
      {"vyr: http://evil.example/", true},
      // Pages from no server at all.
      {"file:///C:/app/main.html", false},
      {"FILE:///C:/app/main.html", false},
      {"about:blank", false},
      {"ABOUT:BLANK#top", false},
      {"about:blank.evil.example", true},
      {"", false},
  };
  for (const auto& [url, remote] : kCases) EXPECT_EQ(IsRemotePageUrl(url), remote) << url;
  SetLocalServerBase("");
  EXPECT_TRUE(IsRemotePageUrl("http://127.0.0.1:47611/index.html"));  // no server, no own origin
}

// What only the application's pages may load or open: its own schemes, the local disk, the
// local server under every loopback name of its port, and addresses without a scheme.
TEST(SecurityZones, ApplicationAddressesAreTheOwnSchemesTheDiskAndTheLocalServer) {
  SetLocalServerBase("http://127.0.0.1:47611");
  const std::pair<std::string, bool> kCases[] = {
      {"vyr:/app.js", true},
      {"VYR:/child.html?x", true},
      {"vyr:http://evil.example/", true},  // never loaded for a remote page either
      {"file:///C:/app/main.html", true},
      {"File:///etc/passwd", true},
      {"app.js", true},
      {"/app.js", true},
      {"http://127.0.0.1:47611/token/app.js", true},
      {"http://localhost:47611/token/app.js", true},
      {"http://127.1:47611/token/app.js", true},
      {"http://[::1]:47611/token/app.js", true},
      {"http://127.0.0.1:047611/token/app.js", true},
      {"http://127.0.0.1:47612/app.js", false},  // another server on the same machine
      {"http://evil.example/app.js", false},
      {"https://evil.example:47611/app.js", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [url, application] : kCases) EXPECT_EQ(IsApplicationAddress(url), application) << url;
  SetLocalServerBase("");
  EXPECT_FALSE(IsApplicationAddress("http://127.0.0.1:47611/token/app.js"));  // no server runs
}

TEST(SecurityZones, OriginsAreTheHostAndPortALoadWouldReach) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
  } kCases[] = {
      {"http:/Host.Example/a", "http", "host.example", 80},
      {"HTTP:///host/a", "http", "host", 80},
      {"http://127.0.0.1:047611/", "http", "127.0.0.1", 47611},
      {"https://user:pw@[::1]:8443/x", "https", "[::1]", 8443},
      {"http://0x7f.0.0.1:8080/", "http", "127.0.0.1", 8080},
      {"ftp://files.example/x", "ftp", "files.example", 21},
  };
  for (const Case& c : kCases) {
    UrlOrigin origin;
    ASSERT_TRUE(ParseUrlOrigin(c.url, &origin)) << c.url;
    EXPECT_EQ(origin.scheme, c.scheme) << c.url;
    EXPECT_EQ(origin.host, c.host) << c.url;
    EXPECT_EQ(origin.port, c.port) << c.url;
  }
  for (const char* bad : {"", "http://", "http://:80/", "http://h:65536/", "not a url", "c:\\x.html",
                          "http://h\n/", "about:blank"}) {
    UrlOrigin origin;
    EXPECT_FALSE(ParseUrlOrigin(bad, &origin)) << bad;
  }
  EXPECT_FALSE(ParseUrlOrigin(std::string("http://h\0.evil/", 15), nullptr));
  UrlOrigin origin;
  EXPECT_FALSE(ParseUrlOrigin(std::string("http://h\0.evil/", 15), &origin));
}

TEST(SecurityZones, SecurityIdIsFileSchemeAndZone) {
  InternetSecurityManager manager;
  uint8_t id[20];
  std::memset(id, 0xAA, sizeof id);
  DWORD size = 15;
  EXPECT_NE(manager.GetSecurityId("vyr:/a.html", id, &size), S_OK);  // too small: the default
  size = 20;
  ASSERT_EQ(manager.GetSecurityId("vyr:/a.html", id, &size), S_OK);
  EXPECT_EQ(size, 9u);
  const uint8_t kExpected[20] = {'f', 'i', 'l', 'e', ':', 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(id, kExpected, 20), 0);
  size = 20;
  EXPECT_NE(manager.GetSecurityId("http://example.com/", id, &size), S_OK);
}

TEST(Security, CredentialsSplitAtTheLastBackslash) {
  std::string user, password;
  SplitCredentials("DOMAIN\\user\\pa ss", &user, &password);
  EXPECT_EQ(user, "DOMAIN\\user");
  EXPECT_EQ(password, "pa ss");
  SplitCredentials("solo", &user, &password);
  EXPECT_EQ(user, "solo");
  EXPECT_EQ(password, "");
  EXPECT_EQ(EvaluateNewWindow(1), E_FAIL);
  EXPECT_EQ(EvaluateNewWindow(0), S_OK);
}

TEST(Downloads, ServerNamesAreSanitised) {
  const std::pair<const char*, const char*> kNames[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\Windows\\win.ini", "win.ini"},
      {"C:\\boot.ini", "boot.ini"},
      {"a<b>c:d|e?f*g\"h", "a_b_c_d_e_f_g_h"},
      {"tab\there\r\n", "tab_here__"},
      {"..", "download"},
      {"", "download"},
      {"CON.txt", "_CON.txt"},
      {"name. . ", "name"},
      {".hidden", "hidden"},
  };
  for (const auto& [in, out] : kNames) EXPECT_EQ(SanitizeDownloadFileName(in), out) << in;
  EXPECT_EQ(ContentDispositionFileName("attachment; filename=\"a b.txt\""), "a b.txt");
  EXPECT_EQ(ContentDispositionFileName("attachment; FileName = x.zip ; size=3"), "x.zip");
  EXPECT_EQ(ContentDispositionFileName("inline"), "");
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vyr_dl_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Target() const { return vyr::package::FromHostPath((dir_ / "out.bin").string()); }
  std::string Read() const {
    std::ifstream in(dir_ / "out.bin", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
  std::vector<std::string> events_;
  PageDownload::FireFn Fire() {
    return [this](const std::string& e, const std::vector<std::string>& a) { events_.push_back(e + " " + (a.empty() ? "" : a[0])); };
  }
};

// A download that fails part way is reported, and the file it was to replace stays as it was,
// with nothing left beside it.
TEST_F(DownloadTest, NetworkFailureAfterDataIsReported) {
  std::ofstream(dir_ / "out.bin") << "the file that was there";
  std::string offered;
  PageDownload d(Fire(), [&](const std::string&, const std::string& folder, const std::string& name, uint32_t) {
    offered = folder + "|" + name;
    return Target();
  });
  d.SetTickSource([] { return 0u; });
  ASSERT_TRUE(d.Begin("http://h/dir/x.bin", "attachment; filename=\"../../evil.bin\"", 10));
  EXPECT_EQ(offered, "http://h|evil.bin");
  ASSERT_TRUE(d.Data("12345", 5));
  d.Stop(static_cast<HRESULT>(0x800C0007));
  EXPECT_TRUE(d.Aborted());
  EXPECT_EQ(events_, std::vector<std::string>{"VYROnCancelDownloadFile 605"});
  EXPECT_EQ(Read(), "the file that was there");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(DownloadTest, CompleteDownloadReplacesAnOlderLongerFile) {
  std::ofstream(dir_ / "out.bin") << "an older and much longer file";
  PageDownload d(Fire(), [&](const std::string&, const std::string& folder, const std::string& name, uint32_t) {
    EXPECT_EQ(folder, "http://h/dir");
    EXPECT_EQ(name, "x.bin");
    return Target();
  });
  d.SetTickSource([] { return 0u; });
  ASSERT_TRUE(d.Begin("http://h/dir/x.bin?v=1", "", 3));
  d.Data("new", 3);
  d.Stop(S_OK);
  EXPECT_EQ(events_, std::vector<std::string>{"VYROnEndDownloadFile "});
  EXPECT_EQ(Read(), "new");
}

TEST_F(DownloadTest, NoPathOrNoUrlCancels) {
  PageDownload none(Fire(), [](const std::string&, const std::string&, const std::string&, uint32_t) { return std::string(); });
  EXPECT_FALSE(none.Begin("http://h/x", "", 1));
  none.Stop(S_OK);
  PageDownload noUrl(Fire(), nullptr);
  EXPECT_FALSE(noUrl.Begin("", "", 1));
  noUrl.Stop(S_OK);
  EXPECT_EQ(events_, (std::vector<std::string>{"VYROnCancelDownloadFile 1", "VYROnCancelDownloadFile 106"}));
}

// Progress is told at most once per 250 ms of the tick count, the counter's wrap included.
TEST_F(DownloadTest, ProgressIsPacedByTheTickCount) {
  uint32_t now = 0;
  PageDownload d(Fire(), [&](const std::string&, const std::string&, const std::string&, uint32_t) { return Target(); });
  d.SetTickSource([&] { return now; });
  ASSERT_TRUE(d.Begin("http://h/x.bin", "", 0));
  const uint32_t kTicks[] = {100, 250, 251, 400, 501, 502, 0xFFFFFF00u, 0xFFFFFFF0u, 0x100u};
  for (uint32_t t : kTicks) {
    now = t;
    d.Data("ab", 2);
  }
  d.Stop(S_OK);
  EXPECT_EQ(events_, (std::vector<std::string>{"VYROnDownloadingFile 6", "VYROnDownloadingFile 12",
                                               "VYROnDownloadingFile 14", "VYROnDownloadingFile 18",
                                               "VYROnEndDownloadFile "}));
  EXPECT_EQ(Read(), "ababababababababab");
}

// "Cancel" on the page's download handle marks the download object; the transfer stops at its
// next data with reason 307 and keeps what it had written. Other objects are not ours to cancel.
TEST_F(DownloadTest, ScriptCancelThroughTheHandleStopsTheTransfer) {
  HostInstallDownloadCanceller();
  platform::ComPtr<IUnknown> object = platform::ComPtr<IUnknown>::Adopt(HostCreateDownloadObject());
  EXPECT_FALSE(HostDownloadCancelled(object.Get()));
  EXPECT_FALSE(HostDownloadCancelled(nullptr));
  VYRJSArray list;
  JSArrayAddDownloadHandle(object.Get(), &list);
  ASSERT_EQ(list.elements.size(), 1u);
  ASSERT_EQ(list.elements[0].vt, VT_DISPATCH);
  auto* handle = static_cast<IDispatchEx*>(list.elements[0].pdispVal);
  std::ofstream(dir_ / "out.bin") << "kept";
  PageDownload d(Fire(), [&](const std::string&, const std::string&, const std::string&, uint32_t) { return Target(); });
  d.SetTickSource([] { return 0u; });
  d.SetCancelCheck([&] { return HostDownloadCancelled(object.Get()); });
  ASSERT_TRUE(d.Begin("http://h/x.bin", "", 6));
  ASSERT_TRUE(d.Data("abc", 3));
  BSTR name = SysAllocString(u"Cancel");
  DISPID id = DISPID_UNKNOWN;
  ASSERT_EQ(handle->GetDispID(name, 0, &id), S_OK);
  SysFreeString(name);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(handle->InvokeEx(id, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr), S_OK);
  VariantClear(&r);
  EXPECT_TRUE(HostDownloadCancelled(object.Get()));
  EXPECT_FALSE(d.Data("def", 3));
  d.Stop(E_ABORT);
  EXPECT_EQ(events_, std::vector<std::string>{"VYROnCancelDownloadFile 307"});
  EXPECT_EQ(d.AbortReason(), 307u);
  EXPECT_EQ(Read(), "kept");  // a cancelled download leaves the file it was to replace
  // A handle over somebody else's object: "Cancel" leaves it alone.
  struct Foreign : IUnknown {
    HRESULT QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } foreign;
  EXPECT_FALSE(HostDownloadCancelled(&foreign));
}

}  // namespace
}  // namespace vyr::host
