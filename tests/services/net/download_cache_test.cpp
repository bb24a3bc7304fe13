// Downloads into the cache against Python's http.server on 127.0.0.1: files arrive byte for
// byte under a stable name, queued requests of one container run one after another, failures
// hand nothing over and leave nothing behind, and only web addresses are fetched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "page_document.h"
#include "peer_process.h"
#include "services/net/download_cache.h"

namespace {

using vyr::services::net_test::MakePageWindow;
using vyr::services::net_test::PeerProcess;

// Fetches files from a local web server into a temporary cache folder and compares what arrives
// with what was served. The fixture makes one temporary tree for each test, with the served files
// in "site" and the downloads in "cache", and learns the server's port from its first output line.
// Direct calls return the path of the local file, while queued ones hand it to a callback, so the
// queue test waits on a future.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DownloadCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vyrdlXXXXXX";
    root_ = mkdtemp(tmpl);
    std::filesystem::create_directories(root_ + "/site");
    // Eight signature bytes, 3,000 zeros and "end" make 3,011 bytes. A copy that stops at the
    // first zero or changes line ends would not compare equal.
    image_ = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\0') + "end";
    std::ofstream(root_ + "/site/logo.PNG", std::ios::binary) << image_;
    std::ofstream(root_ + "/site/b.txt") << "second";
    SetDownloadCacheFolder(root_ + "/cache");
    // Port "0" lets the system choose a free port, and "-u" turns off Python's buffering so that
    // the line naming the port arrives at once.
    server_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", root_ + "/site", "0"});
    const std::string line = server_->ReadLine();
    const size_t at = line.find(" port ");
    ASSERT_NE(at, std::string::npos) << line;
    // Skips the six characters of " port " and reads the digits up to the next space.
    port_ = std::atoi(line.c_str() + at + 6);
  }
  void TearDown() override {
    // The server ends before its folder is removed. The cache folder is a setting of the whole
    // process, so it is changed too before the tree goes.
    server_.reset();
    SetDownloadCacheFolder("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code a missing cache folder gives an empty list and no exception, which a test
    // with only failed downloads may rely on.
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/cache", ec))
      names.push_back(entry.path().filename().string());
    return names;
  }

  std::string root_, image_;
  std::unique_ptr<PeerProcess> server_;
  int port_ = 0;
};

TEST(DownloadAddress, DropsTheProtocolPrefixAndCompletesBareAddresses) {
  const struct {
    const char* url;
    const char* address;
  } cases[] = {
      {"vyr:http://h/a.png", "http://h/a.png"}, {"VYR:https://h/a", "https://h/a"},
      {"//h/a.png", "http://h/a.png"},          {"www.h.org/a", "http://www.h.org/a"},
      {"http://h/a", "http://h/a"},             {"file:///etc/passwd", "file:///etc/passwd"},
  };
  // This step only rewrites the text: a file address passes through unchanged and is refused
  // later, by the download.
  for (const auto& c : cases) EXPECT_EQ(DownloadAddress(c.url), c.address) << c.url;
}

TEST_F(DownloadCache, FileArrivesByteForByteUnderAStableName) {
  const std::string first = URLDownloadToCacheFile("vyr:" + Url("/logo.PNG"));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(ReadAll(first), image_);
  // The extension is put in lower case: "logo.PNG" is stored with ".png".
  EXPECT_EQ(first.substr(first.size() - 4), ".png");
  // rfind from position 0 can match only at the start, so this checks that the path begins with
  // the cache folder.
  EXPECT_EQ(first.rfind(root_ + "/cache/", 0), 0u);
  // The same address lands in the same file again.
  EXPECT_EQ(URLDownloadToCacheFile(Url("/logo.PNG")), first);
  EXPECT_EQ(CacheFiles().size(), 1u);
}

TEST_F(DownloadCache, FailuresHandNothingOverAndLeaveNothingBehind) {
  // A 404, two schemes that are not fetched and a refused connection. The file address names a
  // file that exists, so only its scheme can be the reason for the refusal.
  for (const std::string& url : {Url("/missing.png"), std::string("file://") + root_ + "/site/b.txt",
                                 std::string("ftp://127.0.0.1/x"), std::string("http://127.0.0.1:1/refused")}) {
    EXPECT_EQ(URLDownloadToCacheFile(url), "") << url;
  }
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(DownloadCache, QueuedDownloadsOfAContainerRunInTurn) {
  HWND window = MakePageWindow();
  std::promise<std::vector<std::string>> all;
  auto files = std::make_shared<std::vector<std::string>>();
  // Takes no lock, as the downloads of one window run in turn. If the failed request were handed
  // over too, it would be the second entry and the check of got[1] would fail.
  auto collect = [files, &all](const std::string& local) {
    files->push_back(local);
    if (files->size() == 2) all.set_value(*files);
  };
  StartDownloadToCache(Url("/logo.PNG"), collect, window);
  StartDownloadToCache(Url("/missing"), collect, window);  // fails: nothing is handed over
  StartDownloadToCache(Url("/b.txt"), collect, window);
  auto future = all.get_future();
  // The limit turns a queue that stops after the failed request into a test failure instead of a
  // hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::vector<std::string> got = future.get();
  EXPECT_EQ(ReadAll(got[0]), image_);
  EXPECT_EQ(ReadAll(got[1]), "second");
  DestroyWindow(window);
  // Nothing is queued for a window that is gone.
  StartDownloadToCache(Url("/b.txt"), collect, window);
  EXPECT_EQ(QueuedDownloadCount(window), 0u);
}

}  // namespace
