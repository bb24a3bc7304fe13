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

TEST_F(DownloadTest, NetworkFailureAfterDataIsReported) {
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
  EXPECT_EQ(Read(), "12345");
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
  EXPECT_EQ(Read(), "abc");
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
