// The plain-socket GET against Python's http.server serving a folder, and against a scripted
// peer on 127.0.0.1 that records the request and answers exactly what a case gives it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "peer_process.h"
#include "services/net/http_get.h"

namespace {

using vyr::services::net_test::PeerProcess;

// Runs the socket GET and its parsing helpers against real connections on the loopback address and
// against fixed texts. One server is Python's own on a temporary folder; the other is a thread
// that takes a single connection, stores the request and sends a given reply. Tests that look for
// leaked sockets count the process's open descriptors before a peer is made and after it is gone.
// The count includes the one that reads the folder, which is the same both times and cancels out.
int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Python's http.server on a folder with one file and one sub-folder.
class FolderServer {
 public:
  FolderServer() {
    // mkdtemp writes the chosen name into this array, so it cannot be a literal.
    char tmpl[] = "/tmp/vyrgetXXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/sub");
    std::ofstream(dir_ + "/page one.html") << "<p>here</p>";
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", dir_, "0"});
    // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
    const std::string line = process_->ReadLine();
    const size_t at = line.find(" port ");
    // Without a port in the line port_ stays 0, which the test checks before it sends a request.
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 6);
  }
  ~FolderServer() {
    // The server is stopped first, so that nothing serves the folder while it is removed.
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  std::string dir_;
  std::unique_ptr<PeerProcess> process_;
  int port_ = 0;
};

// Accepts one connection, records the request head and answers `reply`; with `hold` it keeps
// the connection open without answering until the client gives up.
class ScriptedPeer {
 public:
  // The address is left with port 0, so the system picks a free one and getsockname tells which.
  // Listening starts before the constructor returns, so a client may connect at once, even if the
  // thread has not reached accept.
  explicit ScriptedPeer(std::string reply, bool hold = false) : reply_(std::move(reply)), hold_(hold) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    shutdown(listener_, SHUT_RDWR);  // wakes an accept that no client will answer
    // The thread must be done before the descriptor is closed, or accept could be using a number
    // that has been given to something else.
    Join();
    close(listener_);
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Written by the peer's thread, so call Join before reading it.
  const std::string& request() const { return request_; }

 private:
  void Serve() {
    const int c = accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    char chunk[512];
    // A request may come in several pieces. The whole text is searched each time, so an end mark
    // split between two pieces is still found.
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      request_.append(chunk, static_cast<size_t>(n));
    }
    if (hold_) {
      // The client closes when its time-out ends.
      while (recv(c, chunk, sizeof chunk, 0) > 0) {
      }
    } else {
      size_t sent = 0;
      while (sent < reply_.size()) {
        // A client may close before it has read everything, as with a head above the limit.
        // MSG_NOSIGNAL turns that into an error here, where SIGPIPE would end the test program.
        const ssize_t n = send(c, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    // Closing marks the end of the reply; the cases with an unfinished head or an empty answer
    // depend on it.
    close(c);
  }
  std::string reply_;
  bool hold_;
  int listener_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

TEST(HTTPGetBySocket, AnswersOneOnlyForStatus200FromPythonServer) {
  FolderServer server;
  ASSERT_GT(server.port(), 0);
  const struct {
    std::string path;
    int expected;
  } cases[] = {
      {"/page one.html", 1},        // spaces are escaped before the request goes out
      {"/page%20one.html?x=1", 1},  // the query is not sent
      {"/missing.html", 0},         // 404
      {"/sub", 0},                  // 301 to "/sub/": redirects are not followed
      {"/sub/", 1},                 // the folder listing
  };
  for (const auto& c : cases) EXPECT_EQ(HTTPGetBySocket(server.Url(c.path).c_str()), c.expected) << c.path;
}

TEST(HTTPGetBySocket, SendsOriginFormRequestWithHostAndAgentLines) {
  ScriptedPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  // The tab is dropped, the space becomes "%20" and the query is cut off: "/a\tb c/d.png?q=1" goes
  // out as "/ab%20c/d.png".
  EXPECT_EQ(HTTPGetBySocket(peer.Url("/a\tb c/d.png?q=1").c_str()), 1);
  peer.Join();
  // The port differs on each run, so it is cut out of the peer's own address to build the expected
  // Host line.
  const std::string port = peer.Url("").substr(std::string("http://127.0.0.1:").size());
  EXPECT_EQ(peer.request(), "GET /ab%20c/d.png HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                                "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1 )\r\n\r\n");
}

TEST(HTTPGetBySocket, RefusesBadOrOversizedAnswersAndNeverLeaksTheSocket) {
  const struct {
    const char* name;
    std::string reply;
    int expected;
  } cases[] = {
      {"200 with body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 1},
      {"length beyond any cap", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", 0},
      {"length not a number", "HTTP/1.0 200 OK\r\nContent-Length: 12ab\r\n\r\n", 0},
      {"head never ends", "HTTP/1.0 200 OK\r\nX: y\r\n", 0},
      {"head above the limit", "HTTP/1.0 200 OK\r\nX: " + std::string(kHTTPGetHeadLimit, 'a') + "\r\n\r\n", 0},
      {"not HTTP", "SIP/2.0 200 OK\r\n\r\n", 0},
      {"empty answer", "", 0},
      {"code of two digits", "HTTP/1.0 20 OK\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    // Counted before the peer exists and again after the inner block has destroyed it, so a
    // difference comes from a socket the client left open.
    const int before = OpenDescriptors();
    {
      ScriptedPeer peer(c.reply);
      EXPECT_EQ(HTTPGetBySocket(peer.Url("/").c_str()), c.expected) << c.name;
    }
    EXPECT_EQ(OpenDescriptors(), before) << c.name;
  }
}

TEST(HTTPGetBySocket, SilentPeerEndsAtTheTimeOut) {
  const int before = OpenDescriptors();
  {
    ScriptedPeer peer("", true);
    // The peer sends nothing and reads until the client closes, so the time-out of 200 must also
    // close the socket: otherwise the peer's destructor would wait for its thread without end.
    EXPECT_EQ(HTTPGetBySocket(peer.Url("/").c_str(), 200), 0);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(HTTPGetBySocket, UnusableUrlsAnswerZero) {
  // A port nobody listens on: a listener closed before the request.
  int unused = 0;
  {
    ScriptedPeer peer("HTTP/1.0 200 OK\r\n\r\n");
    unused = std::atoi(peer.Url("").c_str() + std::string("http://127.0.0.1:").size());
    // The request shows that the port worked while the peer was alive, and that a 200 without a
    // length is accepted. At the end of the block the listener closes and the port refuses
    // connections.
    EXPECT_EQ(HTTPGetBySocket(peer.Url("/").c_str()), 1);
  }
  // In turn: no address, another scheme, no host, a port above 65535, a port that is not a number,
  // and the port that was just closed.
  for (const std::string& url : {std::string(""), std::string("https://127.0.0.1:1/"), std::string("http://"),
                                std::string("http://127.0.0.1:99999/"), std::string("http://127.0.0.1:x/"),
                                "http://127.0.0.1:" + std::to_string(unused) + "/"})
    EXPECT_EQ(HTTPGetBySocket(url.c_str()), 0) << url;
}

TEST(HTTPParseStatusLine, ReadsVersionCodeAndLength) {
  HTTPStatusLine status;
  // The header's name is matched in any case, and blanks or tabs may stand before its colon.
  ASSERT_EQ(HTTPParseStatusLine("HTTP/1.1 404 Not Found\r\ncontent-LENGTH \t: 42\r\n\r\n", &status), 1);
  EXPECT_EQ(status.Version, "HTTP/1.1");
  EXPECT_EQ(status.Code, 404);
  EXPECT_EQ(status.ContentLength, 42u);
  ASSERT_EQ(HTTPParseStatusLine("HTTP/1.0 200\r\n\r\n", &status), 1);
  // The same object still held 42 from the line before, so a head without a length must reset it
  // to 0.
  EXPECT_EQ(status.ContentLength, 0u);
  // The protocol name, unlike header names, must be in capitals, and the code must have three
  // digits.
  for (const char* bad : {"", "HTTP/", "HTTP/1.0", "http/1.0 200 OK\r\n", "HTTP/1.0 2000 OK\r\n", "HTTP/1.0 abc\r\n"})
    EXPECT_EQ(HTTPParseStatusLine(bad, &status), 0) << bad;
  // The version is limited in length; this one has 75 characters.
  EXPECT_EQ(HTTPParseStatusLine("HTTP/" + std::string(70, '1') + " 200 OK\r\n", &status), 0);
}

TEST(HTTPGetContentLength, FirstNameFollowedByColonCounts) {
  const struct {
    const char* head;
    int found;
    uint64_t value;
  } cases[] = {
      {"X-Content-Length-Note: 7\r\nContent-Length: 9\r\n", 1, 9},  // the first name followed by ':'
      {"Content-Length : 12\r\n", 1, 12},
      {"Content-Length: 18446744073709551615\r\n", 0, 77},  // twenty digits do not fit
      {"Content-Length: x\r\n", 0, 77},
      {"Server: y\r\n", 0, 77},
  };
  for (const auto& c : cases) {
    // A value no case expects to read, so a failed search that writes to the output is noticed.
    uint64_t value = 77;
    EXPECT_EQ(HTTPGetContentLength(c.head, &value), c.found) << c.head;
    EXPECT_EQ(value, c.value) << c.head;
  }
  uint64_t value = 77;
  // Returns 0 for a missing length just the same, but also sets the value to 0, where the plain
  // form leaves it alone.
  EXPECT_EQ(HTTPGetContentLengthOrZero("Server: y\r\n", &value), 0);
  EXPECT_EQ(value, 0u);
}

TEST(HostPortEquals, HostsIgnoreCaseAndPortsMustMatchWhenNamed) {
  // The order of arguments matters: a second name without a port accepts whatever port the first
  // has, but when the second names one, the first must name the same.
  EXPECT_TRUE(HostPortEquals("Example.ORG:80", "example.org"));
  EXPECT_TRUE(HostPortEquals("example.org:80", "EXAMPLE.org:80"));
  EXPECT_FALSE(HostPortEquals("example.org:81", "example.org:80"));
  EXPECT_FALSE(HostPortEquals("example.org", "example.org:80"));
  EXPECT_FALSE(HostPortEquals("example.net", "example.org"));
}

}  // namespace
