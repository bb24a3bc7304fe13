// A page's own servers in the real container: its "VYRHTTPServer" reads each request's body one
// way only (chunks decoded for its handler, bodies that cannot be delimited for sure answered
// 400) and hands over the request's own line, body and address whatever headers came, a client that keeps 256 half-sent requests open cannot keep curl's requests out, and
// 256 silent connections cannot keep a talking peer away from its TCP listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/services/application.h"
#include "tests/services/net/load_clients.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;
using namespace vyr::services::net_test;

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

class LocalServers : public ::testing::Test {
 protected:
  void SetUp() override {
    httpPort_ = FreePort();
    tcpPort_ = FreePort();
    vyr::testing::WriteApplication(
        dir_, "var HTTP_PORT = " + std::to_string(httpPort_) + ", TCP_PORT = " + std::to_string(tcpPort_) +
                  ", READY = " + ScriptPath(dir_.File("ready.txt")) + ";\n" + R"js(
var server, listener;
function ready() {
  server = new VYRHTTPServer(HTTP_PORT);
  server.OnRequest = function (r) {
    if (r.RequestLine.indexOf('/own') >= 0) return [0, [r.RequestLine, r.FromIP, typeof r.Id, r.Content, r['X-Kept']].join('|')];
    if (r.RequestLine.indexOf('/quit') >= 0) {
      setTimeout(function () { server.StopListener(); VYRCC.VYRTCPStopListener(listener[2]); VYRCC.VYRCCExit(0); }, 50);
    }
    return [0, 'len=' + r.Content.length + ';' + r.Content];
  };
  var started = server.StartListener();
  listener = VYRCC.VYRTCPStartListener(TCP_PORT);
  VYRCC.VYRWriteTextFile(READY, started + ' ' + listener[0], 0);
}
function VYROnTCPConnect(a) { return 8193; }
function VYROnTCPReceive(a) { VYRCC.VYRTCPSend(a[0], 'echo:' + a[1], 0); }
)js");
    process_ = vyr::testing::StartApplication(dir_);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir_.File("ready.txt")) == "0 0"; }, 50000))
        << ReadFile(dir_.File("run.log"));
  }
  void TearDown() override {
    Curl({Url("/quit")});
    std::string err;
    EXPECT_EQ(vyr::testing::FinishProcess(process_, &err), 0) << err << ReadFile(dir_.File("run.log"));
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(httpPort_) + path; }
  static std::string Curl(std::vector<std::string> arguments) {
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "--max-time", "30"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunTool(argv).out;
  }
  // What the server says to `request` before it closes.
  std::string Raw(const std::string& request) const {
    const int fd = ConnectAndSend(httpPort_, request);
    std::string said;
    ClosedByServer(fd, 30000, &said);
    close(fd);
    return said;
  }

  vyr::testing::Scratch dir_;
  vyr::test::Process process_;
  int httpPort_ = 0, tcpPort_ = 0;
};

TEST_F(LocalServers, RequestBodiesReachTheHandlerOneWayOnly) {
  // curl sends the body in chunks: the handler sees it whole.
  EXPECT_EQ(Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "hello chunked world", Url("/c")}),
            "len=19;hello chunked world");
  struct Case {
    const char* what;
    const char* request;
    const char* answer;
  } cases[] = {
      {"chunks win over a length",
       "POST /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "len=5;hello"},
      {"lengths that differ", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"a length no server can hold", "POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"a negative length", "POST /a HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string said = Raw(c.request);
    EXPECT_NE(said.find(c.answer), std::string::npos) << said;
  }
}

// A client's header named like one of the request's own members stands in for none of them:
// the handler reads the line, the peer's address, the connection's number and the body that
// really came, and the client's other headers as before.
TEST_F(LocalServers, HeadersNamedLikeTheRequestsOwnMembersReplaceNone) {
  struct Case {
    const char* what;
    const char* header;
  } cases[] = {
      {"the request line", "RequestLine: GET /admin HTTP/1.1"},
      {"the body", "Content: forged"},
      {"the connection's number", "Id: forged"},
      {"the peer's address", "FromIP: 10.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string said = Raw(std::string("POST /own HTTP/1.1\r\nX-Kept: yes\r\n") + c.header +
                                 "\r\nContent-Length: 4\r\n\r\nreal");
    EXPECT_NE(said.find("\r\n\r\nPOST /own HTTP/1.1|127.0.0.1|number|real|yes"), std::string::npos) << said;
  }
}

TEST_F(LocalServers, HalfSentRequestsKeepNobodyOut) {
  // One client holds 256 half-sent requests, and opens a new one for each the server closes.
  std::atomic<bool> stop{false};
  std::vector<int> held;
  for (int i = 0; i < 256; ++i) held.push_back(ConnectAndSend(httpPort_, "GET /slow HTTP/1.1\r\nHost: x\r\n"));
  std::thread refill([&] {
    while (!stop) {
      for (int& fd : held) {
        if (fd >= 0 && !ClosedByServer(fd, 0)) continue;
        if (fd >= 0) close(fd);
        fd = ConnectAndSend(httpPort_, "GET /slow HTTP/1.1\r\nHost: x\r\n");
      }
      poll(nullptr, 0, 5);
    }
  });
  int served = 0;
  for (int i = 0; i < 42; ++i) served += Curl({Url("/n?" + std::to_string(i))}) == "len=0;" ? 1 : 0;
  stop = true;
  refill.join();
  CloseAll(held);
  EXPECT_EQ(served, 42);
}

TEST_F(LocalServers, SilentConnectionsKeepNoTalkingPeerAway) {
  std::vector<int> silent;
  for (int i = 0; i < 256; ++i) silent.push_back(ConnectAndSend(tcpPort_, ""));
  const int peer = ConnectAndSend(tcpPort_, "ping");
  ASSERT_GE(peer, 0);
  std::string said;
  ASSERT_TRUE(WaitUntil([&] {
    ClosedByServer(peer, 0, &said);
    return said == "echo:ping";
  })) << said;
  // The oldest silent ones gave way: one address holds a share of the listener, not all of it.
  std::vector<bool> gone(silent.size(), false);
  EXPECT_TRUE(WaitUntil([&] {
    int closed = 0;
    for (size_t i = 0; i < silent.size(); ++i) {
      if (!gone[i]) gone[i] = ClosedByServer(silent[i], 0);
      closed += gone[i] ? 1 : 0;
    }
    return closed >= 256 - 64;
  }));
  close(peer);
  CloseAll(silent);
}

}  // namespace
