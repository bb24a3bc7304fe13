// The local forwarding proxy driven by curl on 127.0.0.1: requests reach a scripted origin in
// origin form without the proxy's own headers, answers come back byte for byte, CONNECT tunnels
// carry both directions, callers without the secret get 407, and the proxy never forwards to
// itself. Also the head rewriting and the origin lookup on their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "script_test_util.h"
#include "load_clients.h"
#include "peer_process.h"
#include "services/net/local_http_proxy.h"

namespace {

using vyr::services::net_test::PeerProcess;

// An origin that serves `count` connections: it records each request head and answers `reply`;
// with `echo` it answers each head with the head itself as body and keeps the connection for
// the next request (a tunnelled exchange).
class ScriptedOrigin {
 public:
  ScriptedOrigin(std::string reply, int count) : reply_(std::move(reply)), count_(count) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedOrigin() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> heads() {
    thread_.join();
    thread_ = std::thread([] {});
    return heads_;
  }

 private:
  void Serve() {
    for (int i = 0; i < count_; ++i) {
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      heads_.push_back(head);
      send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::string reply_;
  int count_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<std::string> heads_;
  std::thread thread_;
};

class LocalProxy : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartLocalHTTPProxy()); }
  void TearDown() override { StopLocalHTTPProxy(); }
  // curl's output (head and body with -i) and exit code, through the proxy.
  std::string Curl(std::vector<std::string> arguments, bool withSecret = true, int* exitCode = nullptr) {
    const std::string out = dir.host() + "/out" + std::to_string(++runs);
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--max-time", "30", "-o", out,
                                  "--noproxy", "", "-x", "http://" + LocalHTTPProxyAddress()};
    if (withSecret) {
      argv.push_back("-U");
      argv.push_back(LocalHTTPProxyCredentials());
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    PeerProcess curl(argv);
    const int code = curl.Wait();
    if (exitCode) *exitCode = code;
    return dir.Read("out" + std::to_string(runs));
  }
  vyr::package::script_test::TempDir dir;
  int runs = 0;
};

TEST_F(LocalProxy, RequestReachesTheOriginInOriginFormAndTheAnswerComesBackWhole) {
  // No Content-Length: the answer ends when the origin closes, as it was asked to.
  ScriptedOrigin origin("HTTP/1.1 200 OK\r\nX-Origin: yes\r\n\r\nbody without length", 1);
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/a/b?q=1";
  EXPECT_EQ(Curl({"-H", "Proxy-Connection: keep-alive", "-H", "X-Tag: t", url}),
            "HTTP/1.1 200 OK\r\nX-Origin: yes\r\n\r\nbody without length");
  const std::vector<std::string> heads = origin.heads();
  ASSERT_EQ(heads.size(), 1u);
  const std::string& head = heads[0];
  EXPECT_EQ(head.rfind("GET /a/b?q=1 HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(origin.port()) + "\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nX-Tag: t\r\n"), std::string::npos);
  // The secret and the proxy's own headers stay with the proxy.
  EXPECT_EQ(head.find("Proxy-"), std::string::npos) << head;
  EXPECT_EQ(head.find(LocalHTTPProxyCredentials().substr(6)), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 21), "Connection: close\r\n\r\n");
}

TEST_F(LocalProxy, CallersWithoutTheSecretGet407) {
  ScriptedOrigin origin("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/";
  EXPECT_EQ(Curl({url}, false),
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"VYRCC\"\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Curl({"-U", "vyrcc:wrong", url}, false).substr(0, 12), "HTTP/1.1 407");
}

TEST_F(LocalProxy, ConnectTunnelCarriesBothDirections) {
  // Through the tunnel curl speaks plain HTTP to the origin: its request must cross one way
  // and the answer the other.
  ScriptedOrigin origin("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntunnel", 1);
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/through";
  const std::string out = Curl({"-p", url});
  EXPECT_EQ(out.substr(0, 19), "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(out.substr(out.size() - 6), "tunnel");
  const std::vector<std::string> heads = origin.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].rfind("GET /through HTTP/1.1\r\n", 0), 0u);
}

TEST_F(LocalProxy, NeverForwardsToItself) {
  int code = 0;
  EXPECT_EQ(Curl({"http://" + LocalHTTPProxyAddress() + "/loop"}, true, &code), "");
  EXPECT_EQ(code, 52);  // the connection closed without an answer
}

// Clients that send half a request cost the proxy no thread: past its cap they are closed at
// once while it keeps forwarding, and the others are closed at the header time-out of its clock.
TEST_F(LocalProxy, SlowClientsAreClosedAtTheHeaderTimeoutAndPastTheCapAtOnce) {
  using namespace vyr::services::net_test;
  std::atomic<uint64_t> now{3000000};
  LocalHTTPProxySetClock([&now] { return now.load(); });
  // The proxy reads `now` until its clock is put back, also when an assertion ends the test.
  struct ClockPutBack {
    ~ClockPutBack() { LocalHTTPProxySetClock(nullptr); }
  } putBack;
  ScriptedOrigin origin("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 2);
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/";
  EXPECT_EQ(Curl({url}).substr(0, 15), "HTTP/1.1 200 OK");
  const int port = std::stoi(LocalHTTPProxyAddress().substr(LocalHTTPProxyAddress().find(':') + 1));
  const size_t threads = ThreadCount();
  std::vector<int> slow;
  for (int i = 0; i < kProxyMaxConnections; ++i) slow.push_back(ConnectAndSend(port, "GET http://127.0.0.1/ HTTP/1.1\r\n"));
  ASSERT_TRUE(WaitUntil([] { return LocalHTTPProxyReadingCount() == static_cast<size_t>(kProxyMaxConnections); }));
  std::vector<int> extra;
  for (int i = 0; i < 40; ++i) extra.push_back(ConnectAndSend(port, "GET http://127.0.0.1/ HTTP/1.1\r\n\r\n"));
  for (int fd : extra) EXPECT_TRUE(ClosedByServer(fd, 20000));
  EXPECT_LE(ThreadCount(), threads);
  for (int fd : slow) EXPECT_FALSE(ClosedByServer(fd, 0));
  now += kProxyHeaderTimeoutMs + 1;
  LocalHTTPProxySetClock([&now] { return now.load(); });
  for (int fd : slow) EXPECT_TRUE(ClosedByServer(fd, 20000));
  EXPECT_TRUE(WaitUntil([] { return LocalHTTPProxyReadingCount() == 0; }));
  EXPECT_EQ(Curl({url}).substr(0, 15), "HTTP/1.1 200 OK");
  CloseAll(slow);
  CloseAll(extra);
}

TEST(ProxyRequestInfo, OriginFromHostHeaderOrTarget) {
  const std::string longHost(261, 'h');
  const struct {
    std::string head;
    bool ok;
    const char* method;
    const char* host;
    int port;
  } cases[] = {
      {"GET http://a.example/x HTTP/1.1\r\nHost: b.example\r\n\r\n", true, "GET", "b.example", 80},
      {"GET / HTTP/1.1\r\nhost:  c.example:8080 \r\n\r\n", true, "GET", "c.example", 8080},
      {"GET http://d.example:8080/x HTTP/1.1\r\n\r\n", true, "GET", "d.example", 8080},
      {"CONNECT e.example:443 HTTP/1.1\r\n\r\n", true, "CONNECT", "e.example", 443},
      {"GET / HTTP/1.1\r\nX-Host: no\r\n\r\n", false, "", "", 0},  // no origin named
      {"GET / HTTP/1.1\r\nHost: f:99999\r\n\r\n", false, "", "", 0},
      {"GET / HTTP/1.1\r\nHost: f:x\r\n\r\n", false, "", "", 0},
      {"GET / HTTP/1.1\r\nHost: " + longHost + "\r\n\r\n", false, "", "", 0},
      {"", false, "", "", 0},
  };
  for (const auto& c : cases) {
    ProxyRequestInfo info;
    EXPECT_EQ(VYRHTTPProxyGetRequestInfo(c.head, &info), c.ok) << c.head;
    if (!c.ok) continue;
    EXPECT_EQ(info.method, c.method);
    EXPECT_EQ(info.host, c.host);
    EXPECT_EQ(info.port, c.port);
  }
}

TEST(ProxyAdjustRequest, OriginFormWithoutProxyHeadersAndConnectionClose) {
  EXPECT_EQ(VYRHTTPProxyAdjustRequestMessage("GET http://h.example:81/p?q HTTP/1.1\r\nHost: h.example:81\r\n"
                                             "Proxy-Connection: keep-alive\r\nProxy-Authorization: Basic x\r\n"
                                             "connection: keep-alive\r\nAccept: */*\r\n\r\n"),
            "GET /p?q HTTP/1.1\r\nHost: h.example:81\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(VYRHTTPProxyAdjustRequestMessage("GET http://h.example HTTP/1.0\r\n\r\n"),
            "GET / HTTP/1.0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(VYRHTTPProxyAdjustRequestMessage("GET / HTTP/1.1\r\nHost: h\r\n"), "");
  EXPECT_EQ(VYRHTTPProxyAdjustRequestMessage("GARBAGE\r\n\r\n"), "");
}

TEST(HTTPGetHeaderValue, FindsHeaderLinesOnly) {
  std::string value;
  EXPECT_TRUE(HTTPGetHeaderValue("GET /Host: x HTTP/1.1\r\nA: 1\r\nhOsT :\t two \r\n\r\n", "Host", &value));
  EXPECT_EQ(value, "two");
  EXPECT_FALSE(HTTPGetHeaderValue("GET /Host: x HTTP/1.1\r\nA: 1\r\n\r\nHost: body\r\n", "Host", &value));
}

}  // namespace
