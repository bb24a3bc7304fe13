// "VYRHTTPServer" driven from real page script and asked by curl on 127.0.0.1: the handler sees
// the request and its answer goes back byte for byte; "/Events" long polls take the events the
// page pushes; a busy port is refused; and "VYRGlobal", the store that the pages of one
// top-level window share, with its lock lent to script.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "core/waits.h"
#include "../page_caller.h"
#include "page_document.h"
#include "load_clients.h"
#include "peer_process.h"
#include "platform/time.h"
#include "services/container_object.h"
#include "services/net/http_server_object.h"
#include "services/net/script_server_loop.h"
#include "script/values.h"

namespace {

using vyr::package::script_test::Wide;
using vyr::services::net_test::PageDocument;
using vyr::services::net_test::PeerProcess;

// A socket listening on a free loopback port (so that port is busy while it lives).
class BusyPort {
 public:
  BusyPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~BusyPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port that was free a moment ago.
int FreePort() { return BusyPort().port(); }

class HTTPServer : public ::testing::Test {
 protected:
  struct Registered {
    Registered() { VYRHTTPServerRegisterScriptClasses(); }
  } registered;
  PageDocument document;
  std::u16string Run(const std::u16string& code) { return document.Run(code); }

  // Runs curl with the arguments on another thread while this thread runs the page's calls
  // (and `onPump` after each round); curl's whole output, headers included.
  std::string Curl(const std::vector<std::string>& arguments, const std::function<void()>& onPump = nullptr) {
    const std::string out = dir.host() + "/curl" + std::to_string(++curls);
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "--max-time", "30", "-o", out};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::atomic<bool> done{false};
    std::thread client([&] {
      PeerProcess curl(argv);
      curl.Wait();
      done = true;
    });
    while (!done) {
      MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
      DrainPendingMessages(nullptr);
      if (onPump) onPump();
    }
    client.join();
    return dir.Read("curl" + std::to_string(curls));
  }
  vyr::package::script_test::TempDir dir;
  int curls = 0;
};

TEST_F(HTTPServer, HandlerAnswersCurlByteForByte) {
  const int port = FreePort();
  EXPECT_EQ(Run(u"var seen = []; var s = new VYRHTTPServer(" + Wide(std::to_string(port)) + u");"
                u"s.OnRequest = function (r) {"
                u"  seen.push([r.RequestLine, r.Content, r['X-Test'], r.FromIP, typeof r.Id].join('|'));"
                u"  return [0, 'hi', 'Content-Type: text/html']; };"
                u"[s.Success, s.ErrorCode, s.StartListener()].join(',')"),
            u"false,2,0");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/path?q=1";
  EXPECT_EQ(Curl({"-H", "X-Test:  yes ", "--data-binary", "a=b", url}),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type:text/html\r\nServer:VYRCC\r\n"
            "Cache-control:private, no-cache\r\nConnection:close\r\n\r\nhi");
  EXPECT_EQ(Run(u"seen.join(';')"), u"POST /path?q=1 HTTP/1.1|a=b|yes|127.0.0.1|number");
  // Answers that are no array with a number first, and a server without a handler, give 404.
  Run(u"s.OnRequest = function (r) { return 'text'; }");
  EXPECT_EQ(Curl({url}).substr(0, 35), "HTTP/1.1 404 Not Found\r\nContent-Len");
  EXPECT_EQ(Run(u"s.StopListener() + ',' + s.StopListener()"), u"0,0");
  // Stopped: nobody answers on the port any more.
  EXPECT_EQ(Curl({url}), "");
  // Started again at once on the port its last connections still linger on.
  EXPECT_EQ(Run(u"s.OnRequest = function () { return [0, 'again']; }; s.StartListener() + ''"), u"0");
  EXPECT_EQ(Curl({url}).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(Run(u"s.StopListener() + ''"), u"0");
}

TEST_F(HTTPServer, BusyPortAndCallForms) {
  BusyPort busy;
  EXPECT_EQ(Run(u"var b = new VYRHTTPServer(" + Wide(std::to_string(busy.port())) + u");"
                u"var out = [b.StartListener(), b.StopListener(), b.PushEvent('e', 'd')];"
                u"function t(name, f) { try { f(); out.push(name + ':ok'); } catch (e) { out.push(name); } }"
                u"t('new-two', function () { new VYRHTTPServer(1, 2); });"
                u"t('start-arg', function () { b.StartListener(1); });"
                u"t('push-one', function () { b.PushEvent('x'); });"
                u"out.join(' ')"),
            u"2 0 0 new-two start-arg push-one");
}

TEST_F(HTTPServer, DefaultPortIs7080) {
  {
    // Another program may hold the port on a shared machine; then there is nothing to show.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kHTTPServerDefaultPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
    close(fd);
    if (!free) GTEST_SKIP() << "port 7080 is in use";
  }
  Run(u"var d = new VYRHTTPServer(); d.OnRequest = function () { return [0, 'default']; }; d.StartListener()");
  EXPECT_EQ(Curl({"http://127.0.0.1:7080/"}).substr(0, 15), "HTTP/1.1 200 OK");
  Run(u"d.StopListener()");
}

TEST_F(HTTPServer, EventListenerTakesFreshPushedEvents) {
  std::atomic<uint64_t> now{1000};
  VYRHTTPServerSetEventClock([&now] { return now.load(); });
  const int port = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  Run(u"var kinds = []; var s = new VYRHTTPServer(" + Wide(std::to_string(port)) + u");"
      u"s.OnEventListener = function (r) { kinds.push('listener'); return [VYRACTION_CONTINUE, 'news']; };"
      u"s.OnRequest = function (r) { kinds.push('request'); return [0, 'plain']; };"
      u"s.StartListener()");
  Run(u"s.PushEvent('other', 'not this'); s.PushEvent('news', 'first')");
  EXPECT_EQ(Curl({base + "/Events/x"}).substr(0, 15), "HTTP/1.1 200 OK");
  // A POST of /Events, or a GET over HTTP/1.0, is an ordinary request.
  EXPECT_EQ(Curl({"-d", "x", base + "/Events"}).find("plain") != std::string::npos, true);
  EXPECT_EQ(Curl({"-0", base + "/Events"}).find("plain") != std::string::npos, true);
  EXPECT_EQ(Run(u"kinds.join(',')"), u"listener,request,request");
  EXPECT_EQ(VYRHTTPServerPushedEventCount(document.window), 1u);  // "other" is still queued

  // An event older than ten seconds is dropped; the poll then takes the next fresh one.
  Run(u"s.PushEvent('news', 'stale')");
  now += 11000;
  bool pushed = false;
  const std::string answer = Curl({base + "/Events/y"}, [&] {
    // Pushed by the page once the poll waits (its handler ran).
    if (!pushed && Run(u"kinds.length + ''") == u"4") {
      Run(u"s.PushEvent('news', 'fresh')");
      pushed = true;
    }
  });
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "fresh");
  Run(u"s.StopListener()");
  VYRHTTPServerSetEventClock(nullptr);
}

// A page that goes while its server listens takes the server with it: the port comes free.
TEST_F(HTTPServer, AServerEndsWithItsPage) {
  const int port = FreePort();
  {
    PageDocument page;
    EXPECT_EQ(page.Run(u"var g = new VYRHTTPServer(" + Wide(std::to_string(port)) + u");"
                       u"g.OnRequest = function () { return [0, 'x']; }; g.StartListener() + ''"),
              u"0");
  }
  auto portIsFree = [port] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
    close(fd);
    return free;
  };
  // The accept thread looks at its page every tenth of a second; give it ample time.
  bool freed = false;
  for (int i = 0; i < 500 && !freed; ++i) {
    freed = portIsFree();
    if (!freed) MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
  }
  EXPECT_TRUE(freed);
}

// Many clients that send half a request and wait cost the server no thread and keep nobody
// out: past its cap, each newcomer takes the place of the oldest connection that has not
// finished its head (closed without a word), and is served; the rest are closed at the header
// time-out of the loop's clock, and no connection is left behind.
TEST_F(HTTPServer, SlowClientsGiveWayToNewcomersAndCloseAtTheHeaderTimeout) {
  using namespace vyr::services::net_test;
  constexpr int kCap = 150;
  constexpr int kNewcomers = 100;
  constexpr uint32_t kHeaderMs = 4000;
  std::atomic<uint64_t> now{7000000};
  ConnectionLoop& loop = VYRScriptServerLoop();
  loop.SetClock([&now] { return now.load(); });
  VYRHTTPServerSetLimits(kCap, kHeaderMs, 60000);
  const int port = FreePort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/a";
  Run(u"var s = new VYRHTTPServer(" + Wide(std::to_string(port)) + u");"
      u"s.OnRequest = function (r) { return [0, 'served']; }; s.StartListener()");
  auto served = [&] {
    const std::string answer = Curl({url});
    return answer.substr(0, 15) == "HTTP/1.1 200 OK" && answer.find("served") != std::string::npos;
  };
  EXPECT_TRUE(served());
  const size_t threads = ThreadCount();
  std::vector<int> slow;
  for (int i = 0; i < kCap; ++i) slow.push_back(ConnectAndSend(port, "GET /a HTTP/1.1\r\nHost: x\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return loop.ConnectionCount() == static_cast<size_t>(kCap); }));
  // Each newcomer is answered while the page's handler runs here.
  std::vector<int> newcomers;
  for (int i = 0; i < kNewcomers; ++i) newcomers.push_back(ConnectAndSend(port, "GET /a HTTP/1.1\r\n\r\n"));
  std::vector<std::string> answers(newcomers.size());
  std::vector<bool> closed(newcomers.size(), false);
  auto pump = [] {
    MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
    DrainPendingMessages(nullptr);
  };
  EXPECT_TRUE(WaitUntil(
      [&] {
        bool all = true;
        for (size_t i = 0; i < newcomers.size(); ++i) {
          if (!closed[i]) closed[i] = ClosedByServer(newcomers[i], 0, &answers[i]);
          all = all && closed[i];
        }
        return all;
      },
      30000, pump));
  for (const std::string& answer : answers) EXPECT_NE(answer.find("served"), std::string::npos) << answer;
  EXPECT_LE(ThreadCount(), threads);
  // The slow clients that gave way were the oldest ones, closed with nothing said; one gave way
  // for each newcomer that found the server full (a newcomer may find a slot that another
  // connection left), and the newer ones are still there.
  int gaveWay = 0;
  while (gaveWay < kCap && ClosedByServer(slow[gaveWay], gaveWay < kNewcomers / 2 ? 20000 : 0)) ++gaveWay;
  EXPECT_GE(gaveWay, kNewcomers / 2);
  EXPECT_LE(gaveWay, kNewcomers);
  for (int i = gaveWay; i < kCap; ++i) {
    std::string said;
    EXPECT_FALSE(ClosedByServer(slow[i], 0, &said)) << i;
    EXPECT_EQ(said, "");
  }
  now += kHeaderMs + 1;
  loop.Poke();
  for (int i = gaveWay; i < kCap; ++i) EXPECT_TRUE(ClosedByServer(slow[i], 20000)) << i;
  EXPECT_TRUE(WaitUntil([&] { return loop.ConnectionCount() == 0; }));
  EXPECT_TRUE(served());
  EXPECT_LE(ThreadCount(), threads);
  CloseAll(slow);
  CloseAll(newcomers);
  Run(u"s.StopListener()");
  VYRHTTPServerSetLimits(kHTTPServerMaxConnections, kHTTPServerHeaderTimeoutMs, kHTTPServerIdleTimeoutMs);
  loop.SetClock(nullptr);
}

// A request whose body cannot be delimited for sure is answered 400 and never reaches the
// page; a chunked one reaches it decoded.
TEST_F(HTTPServer, FramingDecidesWhatReachesTheHandler) {
  using namespace vyr::services::net_test;
  const int port = FreePort();
  Run(u"var bodies = []; var s = new VYRHTTPServer(" + Wide(std::to_string(port)) + u");"
      u"s.OnRequest = function (r) { bodies.push(r.Content); return [0, 'len=' + r.Content.length]; };"
      u"s.StartListener()");
  auto pump = [] {
    MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
    DrainPendingMessages(nullptr);
  };
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n",
       "len=4"},
      {"POST /a HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nabcde", "HTTP/1.1 400 Bad Request"},
      {"POST /a HTTP/1.1\r\nContent-Length: 18446744073709551617\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nnot hex\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const int fd = ConnectAndSend(port, c.request);
    std::string said;
    EXPECT_TRUE(WaitUntil([&] { return ClosedByServer(fd, 0, &said); }, 20000, pump));
    EXPECT_NE(said.find(c.answer), std::string::npos) << said;
    close(fd);
  }
  EXPECT_EQ(Run(u"bodies.join('|')"), u"abcd");
  Run(u"s.StopListener()");
}

TEST_F(HTTPServer, PushedEventsAreBounded) {
  Run(u"var s = new VYRHTTPServer(1); for (var i = 0; i < 1100; ++i) s.PushEvent('e', 'x' + i);");
  EXPECT_EQ(VYRHTTPServerPushedEventCount(document.window), kMaxPushedEvents);
}

TEST(HTTPServerText, RequestKindsAndResponses) {
  struct Case {
    const char* head;
    int kind;
  } cases[] = {
      {"GET /Events/x HTTP/1.1\r\n\r\n", 1}, {"post / http/1.1\r\n\r\n", 2}, {"PUT /a HTTP/1.1\r\n", 3},
      {"GET / HTTP/1.0\r\n\r\n", 0},         {"DELETE / HTTP/1.1\r\n", 0},   {"GET / HTTP/1.1", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HTTPRequestKind(c.head), c.kind) << c.head;
  // Script headers keep their order; defaults fill in what they lack; no line break gets through.
  EXPECT_EQ(HTTPServerResponse("ab", "Connection: keep-alive\r\nX-A: 1\r\nX-B: 2\nInjected: yes"),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection:keep-alive\r\nX-A:1\r\n"
            "X-B:2Injected: yes\r\nContent-Type:text/plain\r\nServer:VYRCC\r\nCache-control:private, no-cache\r\n\r\nab");
}

// ---- the shared store ----

TEST_F(HTTPServer, GlobalStoreIsSharedByThePagesOfOneTopWindow) {
  // A second page in a child window of the first.
  HWND childWindow = CreateWindowExA(0, "VYRNetTestPage", "child", WS_CHILD, 0, 0, 5, 5, document.window, nullptr,
                                     nullptr, nullptr);
  vyr::package::script_test::Document child(childWindow);
  EXPECT_EQ(Run(u"var g = new VYRGlobal(); g.color = 'red'; [g.Success, g.ErrorCode, g.SystemErrorCode].join(',')"),
            u"true,0,0");
  EXPECT_EQ(child.Run(u"var g = new VYRGlobal(); g.color + ''"), u"red");
  // Another top-level page has a store of its own.
  PageDocument other;
  EXPECT_EQ(other.Run(u"var g = new VYRGlobal(); typeof g.color"), u"undefined");
}

TEST_F(HTTPServer, ContainerObjectsHandOutTheStoreUnderTheirOwnName) {
  VYRIBCInstall();
  vyr::services::testing::GivePageSite(document.engine.get(), document.container);
  IDispatch* ibc = VYRCreateIBCObject(document.container);
  ASSERT_NE(ibc, nullptr);
  VARIANT window;
  VariantInit(&window);
  document.engine->ExecScript(u"window", u"JScript", &window);
  IDispatchEx* windowEx = nullptr;
  window.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&windowEx));
  SetScriptPropertyDispatch(windowEx, u"ibc", ibc);
  windowEx->Release();
  VariantClear(&window);
  ibc->Release();
  // Both stores see the same members; the values are kept per object name.
  EXPECT_EQ(Run(u"var a = ibc.VYRGlobal, b = new VYRGlobal(); a.shared = 1; b.shared = 2;"
                u"[a.Success, a.TryLock(), a.shared, b.shared, ibc.VYRGlobal.shared].join(',')"),
            u"true,true,1,2,1");
  Run(u"a.Release()");
}

TEST_F(HTTPServer, GlobalLockIsHeldPerThread) {
  Run(u"var g = new VYRGlobal(); window.store = g; g.Lock(); g.TryLock() + ''");
  VARIANT shared;
  VariantInit(&shared);
  ASSERT_EQ(document.engine->ExecScript(u"window.store", u"JScript", &shared), S_OK);
  IDispatchEx* store = nullptr;
  ASSERT_EQ(shared.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&store)), S_OK);
  auto call = [store](DISPID id) {
    DISPPARAMS none{};
    VARIANT r;
    VariantInit(&r);
    store->InvokeEx(id, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr);
    const bool yes = r.vt == VT_BOOL && r.boolVal != VARIANT_FALSE;
    VariantClear(&r);
    return yes;
  };
  bool otherGot = true;
  std::thread([&] {
    // A Release from a thread that took nothing leaves the page's lock alone.
    call(VYRGLOBAL_RELEASE);
    otherGot = call(VYRGLOBAL_TRYLOCK);
  }).join();
  EXPECT_FALSE(otherGot);
  Run(u"store.Release(); store.Release()");
  std::thread([&] {
    otherGot = call(VYRGLOBAL_TRYLOCK);
    if (otherGot) call(VYRGLOBAL_RELEASE);
  }).join();
  EXPECT_TRUE(otherGot);
  store->Release();
  VariantClear(&shared);
}

}  // namespace
