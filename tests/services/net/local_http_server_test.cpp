// The container's local HTTP server asked on 127.0.0.1 by curl and by plain sockets: an
// application file comes back with its exact head, everything that is not a GET of an
// application file under the process's token gets the 401 refusal, other peers get nothing,
// and a lost or slow connection leaves the server serving.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/logging.h"
#include "core/startup.h"
#include "host/page_preparation.h"
#include "host/security.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "load_clients.h"
#include "peer_process.h"
#include "services/net/local_http_proxy.h"
#include "services/net/local_http_server.h"

namespace {

using vyr::services::net_test::PeerProcess;

std::mutex gLogLock;
std::string gLog;
void KeepLog(const char* text) {
  std::lock_guard<std::mutex> guard(gLogLock);
  gLog += text;
  gLog += '\n';
}

int Connect(int port, const char* from = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string ReadToEnd(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("vyr_local_http_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    // The site is served from "app/site"; "app" is an application root too, so a file beside
    // the site is one that only an escape from the site could reach.
    Write("app/site/style.css", "body { color: red; }\n");
    Write("app/site/images/logo.bin", std::string("\x89PNG\r\n\x1a\n\0\x01", 10));
    Write("app/secret.txt", "secret");
    Write("outside/secret.txt", "secret");
    vyr::package::VfsClearProtocolsForTesting();
    vyr::host::HostClearApplicationRootsForTesting();
    vyr::package::VYRDefineProtocol(Win("app/site"), "loader", true);
    vyr::host::HostAddApplicationRoot(Win("app/site"));
    vyr::host::HostAddApplicationRoot(Win("app"));
    setenv("VYR_LOCAL_TEST_APP", Win("app").c_str(), 1);
    {
      std::lock_guard<std::mutex> guard(gLogLock);
      gLog.clear();
    }
    VYRSetLogSink(KeepLog);
    ASSERT_TRUE(StartLocalHTTPServer());
    port_ = LocalHTTPServerPort();
    const std::string address = LocalHTTPServerLoaderAddress();
    token_ = address.substr(address.rfind('/') + 1);
  }
  void TearDown() override {
    StopLocalHTTPServer();
    VYRSetLogSink(nullptr);
    vyr::package::VfsClearProtocolsForTesting();
    vyr::host::HostClearApplicationRootsForTesting();
    std::filesystem::remove_all(root_);
  }
  void Write(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  std::string Win(const std::string& relative) const { return vyr::package::FromHostPath((root_ / relative).string()); }

  // The raw answer to one request sent in one piece.
  std::string Ask(const std::string& request) {
    int fd = Connect(port_);
    if (fd < 0) return "no connection";
    SendAll(fd, request);
    std::string answer = ReadToEnd(fd);
    close(fd);
    return answer;
  }
  std::string Get(const std::string& target) { return Ask("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"); }
  // curl's whole output (head and body) for the address.
  std::string Curl(const std::vector<std::string>& extra, const std::string& url) {
    const std::string out = (root_ / ("curl" + std::to_string(++curls_))).string();
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--max-time", "30", "-o", out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    PeerProcess curl(argv);
    curl.Wait();
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + token_; }

  std::filesystem::path root_;
  int port_ = 0;
  std::string token_;
  int curls_ = 0;
};

const std::string kRefusal = "HTTP/1.1 401 Only Registered VYRCC Calls\r\nServer: VYRHTTP 1.1\r\nConnection: close\r\n\r\n";

std::string OkHead(size_t length, const std::string& type) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nContent-Type: " + type +
         "\r\nServer: VYRHTTP 1.1\r\nCache-control: private, no-cache\r\nConnection: close\r\n\r\n";
}

TEST_F(LocalServer, CurlGetsApplicationFilesWithExactHeads) {
  std::string css;
  ASSERT_EQ(vyr::host::VYRCCPreParseData("vyr:/style.css", &css), 1);
  EXPECT_EQ(Curl({}, Base() + "/style.css"), OkHead(css.size(), "text/css") + css);
  const std::string logo("\x89PNG\r\n\x1a\n\0\x01", 10);
  EXPECT_EQ(Curl({}, Base() + "/images/logo.bin?v=2#top"), OkHead(logo.size(), "text/plain") + logo);
  // A POST and a missing file are refused the same way.
  EXPECT_EQ(Curl({"-d", "a=1"}, Base() + "/style.css"), kRefusal);
  EXPECT_EQ(Curl({}, Base() + "/missing.css"), kRefusal);
  EXPECT_EQ(Curl({"--http1.0"}, Base() + "/style.css"), kRefusal);
}

TEST_F(LocalServer, ServesOnlyTheApplicationsOwnFilesUnderTheToken) {
  std::string wrong = token_;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  std::string upper = token_;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  const std::string t = "/" + token_;
  const std::string refused[] = {
      "/style.css",                              // no token
      "/" + wrong + "/style.css",                // wrong token
      upper == token_ ? "/X/style.css" : "/" + upper + "/style.css",
      "/" + token_.substr(0, 31) + "/style.css",  // token cut short
      t + "style.css",                           // token not ended by '/'
      t + "/",                                   // no file
      t,
      t + "/../secret.txt",
      t + "/images/../../secret.txt",
      t + "/%VYR_LOCAL_TEST_APP%/secret.txt",
      t + "/%25VYR_LOCAL_TEST_APP%25/secret.txt",
      t + "/../outside/secret.txt",
      t + "/images/../../outside/secret.txt",
      t + "/%2e%2e/outside/secret.txt",
      t + "/..%2foutside%2fsecret.txt",
      t + "/style%2ecss",
      t + "/%TEMP%/secret.txt",
      t + "/$HOME/secret.txt",
      t + "/./style.css",
      t + "/.../style.css",
      t + "//style.css",
      t + "/images//logo.bin",
      t + "/..\\outside\\secret.txt",
      t + "/loader:/style.css",
      t + "/vyr:/style.css",
      t + "/C:/Windows/win.ini",
      t + "/~/secret.txt",
      "http://127.0.0.1" + t + "/style.css",       // absolute form
      t + "/" + std::string(1100, 'a') + ".css",   // target beyond 1,024 characters
  };
  for (const std::string& target : refused) EXPECT_EQ(Get(target), kRefusal) << target;
  EXPECT_EQ(Get(t + "/style.css").substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(LocalServer, LoaderAddressCarriesASecretTokenThatStaysOutOfTheLog) {
  EXPECT_EQ(token_.size(), 32u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(vyr::host::LocalServerBase(), "http://127.0.0.1:" + std::to_string(port_));
  std::string alias;
  bool keep = true;
  ASSERT_TRUE(vyr::package::VYRLookupProtocol("loader2", &alias, &keep));
  EXPECT_EQ(alias, Base());
  Get("/" + token_ + "/style.css");
  Get("/" + token_ + "/../x");
  // A new run of the server draws a new token.
  StopLocalHTTPServer();
  EXPECT_EQ(vyr::host::LocalServerBase(), "");
  ASSERT_TRUE(StartLocalHTTPServer());
  const std::string next = LocalHTTPServerLoaderAddress();
  EXPECT_EQ(next.find(token_), std::string::npos);
  std::lock_guard<std::mutex> guard(gLogLock);
  EXPECT_NE(gLog.find("StartLocalHTTPServer: [OK] listening on 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(gLog.find(token_), std::string::npos);
  EXPECT_EQ(gLog.find(next.substr(next.rfind('/') + 1)), std::string::npos);
}

TEST_F(LocalServer, OtherAddressesAreClosedWithoutAnAnswer) {
  int fd = Connect(port_, "127.0.0.2");
  if (fd < 0) GTEST_SKIP() << "127.0.0.2 is not usable here";
  SendAll(fd, "GET /" + token_ + "/style.css HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadToEnd(fd), "");
  close(fd);
}

TEST_F(LocalServer, LostAndSlowConnectionsLeaveTheServerServing) {
  // A connection reset before its request, one that ends half-way, and an over-long head.
  int reset = Connect(port_);
  ASSERT_GE(reset, 0);
  linger hard{1, 0};
  setsockopt(reset, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(reset);
  int half = Connect(port_);
  ASSERT_GE(half, 0);
  SendAll(half, "GET /" + token_ + "/sty");
  close(half);
  int flood = Connect(port_);
  ASSERT_GE(flood, 0);
  SendAll(flood, "GET /" + std::string(kLocalHTTPMaxRequest + 100, 'a'));
  EXPECT_EQ(ReadToEnd(flood), "");
  close(flood);
  // A request that comes in pieces, while another connection is served in between.
  int slow = Connect(port_);
  ASSERT_GE(slow, 0);
  SendAll(slow, "GET /" + token_ + "/style.css HTTP/1.1\r\n");
  EXPECT_EQ(Get("/" + token_ + "/style.css").substr(0, 15), "HTTP/1.1 200 OK");
  SendAll(slow, "Host: x\r\n");
  SendAll(slow, "\r\n");
  EXPECT_EQ(ReadToEnd(slow).substr(0, 15), "HTTP/1.1 200 OK");
  close(slow);
}

// Clients that connect and send half a request cost no thread: past the cap they are closed at
// once while the server goes on serving; the others are closed at the header time-out (on the
// server's clock) and the server holds no connection afterwards.
TEST_F(LocalServer, SlowClientsAreClosedAtTheHeaderTimeoutAndPastTheCapAtOnce) {
  using namespace vyr::services::net_test;
  std::atomic<uint64_t> now{5000000};
  LocalHTTPServerSetClock([&now] { return now.load(); });
  // The server reads `now` until its clock is put back, also when an assertion ends the test.
  struct ClockPutBack {
    ~ClockPutBack() { LocalHTTPServerSetClock(nullptr); }
  } putBack;
  EXPECT_EQ(Curl({}, Base() + "/style.css").substr(0, 15), "HTTP/1.1 200 OK");
  // curl ends as soon as the whole answer is in; the server closes its side after the last
  // byte left, on its own thread, and until then that connection counts against the cap.
  ASSERT_TRUE(WaitUntil([] { return LocalHTTPServerConnectionCount() == 0; }));
  const size_t threads = ThreadCount();
  std::vector<int> slow;
  for (int i = 0; i < kLocalHTTPMaxConnections; ++i) slow.push_back(ConnectAndSend(port_, "GET /" + token_ + "/sty"));
  ASSERT_TRUE(WaitUntil([] { return LocalHTTPServerConnectionCount() == kLocalHTTPMaxConnections; }));
  std::vector<int> extra;
  for (int i = 0; i < 40; ++i) extra.push_back(ConnectAndSend(port_, "GET /" + token_ + "/style.css HTTP/1.1\r\n\r\n"));
  for (int fd : extra) {
    std::string said;
    EXPECT_TRUE(ClosedByServer(fd, 20000, &said));
    EXPECT_EQ(said, "");  // refused without a word
  }
  EXPECT_LE(ThreadCount(), threads);
  EXPECT_EQ(LocalHTTPServerThreadCount(), 3u);
  // Nothing closed the slow ones yet: the clock has not moved.
  for (int fd : slow) EXPECT_FALSE(ClosedByServer(fd, 0));
  now += kLocalHTTPRequestTimeoutMs + 1;
  LocalHTTPServerSetClock([&now] { return now.load(); });
  for (int fd : slow) EXPECT_TRUE(ClosedByServer(fd, 20000));
  EXPECT_TRUE(WaitUntil([] { return LocalHTTPServerConnectionCount() == 0; }));
  EXPECT_EQ(Curl({}, Base() + "/style.css").substr(0, 15), "HTTP/1.1 200 OK");
  CloseAll(slow);
  CloseAll(extra);
}

TEST(LocalHTTPText, TargetPaths) {
  const std::string token(32, 'a');
  std::string path;
  ASSERT_TRUE(LocalHTTPTargetPath("/" + token + "/a/b-c_d.e(1).html?x=..%2f", token, &path));
  EXPECT_EQ(path, "vyr:/a/b-c_d.e(1).html");
  EXPECT_FALSE(LocalHTTPTargetPath("/" + token + "/a", "", &path));
  EXPECT_FALSE(LocalHTTPTargetPath("/" + token + "/a/ b", token, &path));
  EXPECT_FALSE(LocalHTTPTargetPath("/" + token + "/a/..", token, &path));
  EXPECT_FALSE(LocalHTTPTargetPath("/" + token + "/a\\b", token, &path));
}

TEST(LocalHTTPHooks, HostingStartUpStartsAndShutDownStopsTheServerAndTheProxy) {
  const VYRCCStartupHooks saved = VYRCCHooks();
  static int hostingCalls = 0;
  hostingCalls = 0;
  VYRCCHooks().initializeHosting = [] { return ++hostingCalls; };
  VYRCCHooks().uninitializeHosting = [] { hostingCalls += 10; };
  VYRInstallLocalHTTPServerHooks();
  EXPECT_EQ(VYRCCHooks().initializeHosting(), 1);
  EXPECT_NE(LocalHTTPServerPort(), 0);
  EXPECT_EQ(vyr::host::LocalServerBase(), "http://127.0.0.1:" + std::to_string(LocalHTTPServerPort()));
  EXPECT_EQ(LocalHTTPProxyAddress().rfind("127.0.0.1:", 0), 0u);
  VYRCCHooks().uninitializeHosting();
  EXPECT_EQ(hostingCalls, 11);
  EXPECT_EQ(LocalHTTPServerPort(), 0);
  EXPECT_EQ(LocalHTTPProxyAddress(), "");
  EXPECT_EQ(vyr::host::LocalServerBase(), "");
  VYRCCHooks() = saved;
}

}  // namespace
