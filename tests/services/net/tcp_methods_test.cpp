// The TCP methods of "VYRCC" against socat on 127.0.0.1: a peer that connects to a listener
// and sends a text with a zero byte in it, and an echo server for a connection made by
// script. Events reach the page's own functions; the test thread runs them as they come.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "core/waits.h"
#include "page_document.h"
#include "load_clients.h"
#include "peer_process.h"
#include "platform/safearray.h"
#include "services/net/script_server_loop.h"
#include "services/net/tcp_methods.h"

namespace {

using vyr::package::script_test::TempDir;
using vyr::package::script_test::Wide;
using vyr::services::net_test::PageDocument;
using vyr::services::net_test::PeerProcess;

std::vector<VARIANT> Elements(const VARIANT& array) {
  std::vector<VARIANT> out;
  if (array.vt != (VT_ARRAY | VT_VARIANT)) return out;
  LONG high = -1;
  SafeArrayGetUBound(array.parray, 1, &high);
  for (LONG i = 0; i <= high; ++i) {
    VARIANT item;
    VariantInit(&item);
    SafeArrayGetElement(array.parray, &i, &item);
    out.push_back(item);
  }
  return out;
}

class Tcp : public ::testing::Test {
 protected:
  Tcp() {
    vyrcc = CVYRDispatchEx::Create(u"VYRCC", document.window, nullptr, nullptr, 0);
    document.Run(u"var seen = [];"
                 u"function VYROnTCPConnect(a) { seen.push('connect:' + a[0]); return VYRACTION_CONTINUE; }"
                 u"function VYROnTCPReceive(a) { seen.push('receive:' + a[1]); }"
                 u"function VYROnTCPDisconnect(a) { seen.push('disconnect'); }"
                 u"'ready'");
  }
  ~Tcp() override {
    for (VARIANT& v : kept) VariantClear(&v);
    vyrcc->Release();
  }
  // Calls a method with its arguments in script order; the answer's elements (kept alive).
  std::vector<VARIANT> Call(DISPID id, std::vector<VARIANT> args, HRESULT* hr = nullptr) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT rc = VYRCCTCPMethodsInvoke(vyrcc, id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    if (hr) *hr = rc;
    for (VARIANT& v : args) VariantClear(&v);
    std::vector<VARIANT> out = result.vt == VT_I4 ? std::vector<VARIANT>{result} : Elements(result);
    if (result.vt != VT_I4) VariantClear(&result);
    for (const VARIANT& v : out) kept.push_back(v);
    return out;
  }
  static VARIANT Number(LONG n) {
    VARIANT v;
    VariantFromLong(&v, n);
    return v;
  }
  static VARIANT Text(const char* text) {
    VARIANT v;
    VariantFromString(&v, text);
    return v;
  }
  static VARIANT Copy(const VARIANT& source) {
    VARIANT v;
    VariantInit(&v);
    VariantCopy(&v, &source);
    return v;
  }
  // Runs the page's event functions as their calls arrive, until `count` were seen.
  std::u16string SeenAfter(int count) {
    for (;;) {
      const std::u16string seen = document.Run(u"seen.length + '|' + seen.join(',')");
      if (std::stoi(std::string(seen.begin(), seen.begin() + seen.find(u'|'))) >= count) return seen;
      MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0);
      DrainPendingMessages(nullptr);
    }
  }
  PageDocument document;
  CVYRDispatchEx* vyrcc = nullptr;
  std::vector<VARIANT> kept;
  TempDir dir;
};

TEST_F(Tcp, ListenerAcceptsAPeerAndPassesItsTextAsEvents) {
  std::vector<VARIANT> listener = Call(VYRCC_TCPSTARTLISTENER, {Number(0)});
  ASSERT_EQ(listener.size(), 3u);
  EXPECT_EQ(VariantToInteger(listener[0]), 0);
  const int port = VariantToInteger(listener[1]);
  ASSERT_GT(port, 0);
  dir.Write("greeting", std::string("hello\0world", 11));
  PeerProcess peer({"/usr/bin/socat", "-u", "OPEN:" + dir.host() + "/greeting", "TCP:127.0.0.1:" + std::to_string(port)});
  // Script gets the peer, its text up to the zero byte, and its going.
  EXPECT_EQ(SeenAfter(3), u"3|connect:127.0.0.1,receive:hello,disconnect");
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPSTOPLISTENER, {Copy(listener[2])})[0]), 0);
  // A stopped listener is no valid handle any more.
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPCLOSE, {Copy(listener[2])})[0]), 2);
}

TEST_F(Tcp, ConnectionToAnEchoPeerSendsWaitsAndCloses) {
  // The port is chosen here: socat names it once it listens.
  std::vector<VARIANT> probe = Call(VYRCC_TCPSTARTLISTENER, {Number(0)});
  const int port = VariantToInteger(probe[1]);
  Call(VYRCC_TCPCLOSE, {Copy(probe[2])});
  PeerProcess echo({"/usr/bin/socat", "-d", "-d", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                    "EXEC:cat"},
                   true);
  ASSERT_TRUE(echo.WaitForText("listening on"));
  // The port in the host text wins over the port argument.
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::vector<VARIANT> connection = Call(VYRCC_TCPCONNECT, {Text(host.c_str()), Number(80), Number(0)});
  ASSERT_EQ(connection.size(), 4u);
  EXPECT_EQ(VariantToInteger(connection[0]), 0);
  EXPECT_EQ(std::u16string(connection[1].bstrVal), u"127.0.0.1");
  EXPECT_EQ(VariantToInteger(connection[2]), port);
  // Nothing sent yet: a wait with no time answers at once.
  std::vector<VARIANT> nothing = Call(VYRCC_TCPRECEIVE, {Copy(connection[3]), Number(0), Number(0)});
  ASSERT_EQ(nothing.size(), 1u);
  EXPECT_EQ(VariantToInteger(nothing[0]), VYRERROR_TIMEOUT);
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPSEND, {Copy(connection[3]), Text("ping"), Number(0)})[0]), 0);
  EXPECT_EQ(SeenAfter(1), u"1|receive:ping");
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPCLOSE, {Copy(connection[3])})[0]), 0);
  EXPECT_EQ(SeenAfter(2), u"2|receive:ping,disconnect");
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPSEND, {Copy(connection[3]), Text("late"), Number(0)})[0]), 2);
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPRECEIVE, {Copy(connection[3]), Number(0), Number(0)})[0]), 2);
}

// Pieces go either to a waiting Receive or to the page's event, never to both and never to a
// call that already gave up: with Receive calls that give up at once all along the stream,
// every byte the peer echoes arrives exactly once.
TEST_F(Tcp, PiecesAreHandedOverOrDeliveredButNeverLost) {
  std::vector<VARIANT> probe = Call(VYRCC_TCPSTARTLISTENER, {Number(0)});
  const int port = VariantToInteger(probe[1]);
  Call(VYRCC_TCPCLOSE, {Copy(probe[2])});
  PeerProcess echo({"/usr/bin/socat", "-d", "-d", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                    "EXEC:cat"},
                   true);
  ASSERT_TRUE(echo.WaitForText("listening on"));
  document.Run(u"var evented = 0; function VYROnTCPReceive(a) { evented += a[1].length; } 'ok'");
  const std::string host = "127.0.0.1:" + std::to_string(port);
  std::vector<VARIANT> connection = Call(VYRCC_TCPCONNECT, {Text(host.c_str()), Number(0), Number(0)});
  ASSERT_EQ(VariantToInteger(connection[0]), 0);
  constexpr int kSends = 1500;
  const std::string piece(16, 'x');
  size_t handed = 0;
  for (int i = 0; i < kSends; ++i) {
    ASSERT_EQ(VariantToInteger(Call(VYRCC_TCPSEND, {Copy(connection[3]), Text(piece.c_str()), Number(0)})[0]), 0);
    std::vector<VARIANT> answer = Call(VYRCC_TCPRECEIVE, {Copy(connection[3]), Number(i % 3), Number(0)});
    if (VariantToInteger(answer[0]) == 0) handed += std::u16string(answer[1].bstrVal).size();
  }
  const size_t total = piece.size() * kSends;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto evented = [this] {
    const std::u16string text = document.Run(u"evented + ''");
    return static_cast<size_t>(std::stoul(std::string(text.begin(), text.end())));
  };
  while (evented() + handed < total && std::chrono::steady_clock::now() < limit) {
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
    DrainPendingMessages(nullptr);
  }
  EXPECT_EQ(evented() + handed, total);
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPCLOSE, {Copy(connection[3])})[0]), 0);
}

// A peer from another loopback address than 127.0.0.1 (the listener takes all of 127/8).
int ConnectFrom(const char* source, int port, const std::string& text) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      (!text.empty() && send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))) {
    close(fd);
    return -1;
  }
  return fd;
}

size_t Count(const std::u16string& seen, const std::u16string& what) {
  size_t n = 0;
  for (size_t at = seen.find(what); at != std::u16string::npos; at = seen.find(what, at + 1)) ++n;
  return n;
}

// Every peer has a share: a listener full of peers that are talking closes a newcomer at once;
// a silent peer gives its place to a newcomer, oldest first; one address holds at most its
// share, so another address still gets in. Silent peers are closed at the first-byte time-out,
// talking ones at the idle time-out of the loop's clock, each with its disconnect. No peer costs
// a thread.
TEST_F(Tcp, EveryPeerHasAShareAndSilentPeersGiveWay) {
  using namespace vyr::services::net_test;
  constexpr int kCap = 20;
  constexpr int kShare = 12;
  constexpr uint32_t kFirstByteMs = 3000;
  constexpr uint32_t kIdleMs = 50000;
  std::atomic<uint64_t> now{9000000};
  ConnectionLoop& loop = VYRScriptServerLoop();
  loop.SetClock([&now] { return now.load(); });
  VYRTCPSetListenerLimits(kCap, kIdleMs, kFirstByteMs, kShare);
  std::vector<VARIANT> listener = Call(VYRCC_TCPSTARTLISTENER, {Number(0)});
  ASSERT_EQ(listener.size(), 3u);
  const int port = VariantToInteger(listener[1]);
  const size_t threads = ThreadCount();

  // 127.0.0.2 talks and fills its share; its next peer finds no silent one of its own to replace.
  std::vector<int> talking;
  for (int i = 0; i < kShare; ++i) talking.push_back(ConnectFrom("127.0.0.2", port, "t"));
  std::u16string seen = SeenAfter(2 * kShare);
  EXPECT_EQ(Count(seen, u"receive:t"), static_cast<size_t>(kShare));
  const int refused = ConnectFrom("127.0.0.2", port, "late");
  EXPECT_TRUE(ClosedByServer(refused, 20000));

  // 127.0.0.1 stays silent and takes the rest of the cap; newcomers that talk replace them,
  // oldest first.
  std::vector<int> silent;
  for (int i = 0; i < kCap - kShare; ++i) silent.push_back(ConnectAndSend(port, ""));
  seen = SeenAfter(2 * kShare + (kCap - kShare));
  constexpr int kNewcomers = 3;
  std::vector<int> newcomers;
  for (int i = 0; i < kNewcomers; ++i) newcomers.push_back(ConnectAndSend(port, "n"));
  seen = SeenAfter(2 * kShare + (kCap - kShare) + 3 * kNewcomers);  // connect, receive, a replaced one's disconnect
  EXPECT_EQ(Count(seen, u"receive:n"), static_cast<size_t>(kNewcomers));
  for (int i = 0; i < kCap - kShare; ++i) EXPECT_EQ(ClosedByServer(silent[i], i < kNewcomers ? 20000 : 0), i < kNewcomers) << i;
  EXPECT_LE(ThreadCount(), threads);

  // The silent ones left go at the first-byte time-out; the talking ones stay until idle.
  now += kFirstByteMs + 1;
  loop.Poke();
  for (int i = kNewcomers; i < kCap - kShare; ++i) EXPECT_TRUE(ClosedByServer(silent[i], 20000)) << i;
  for (int fd : talking) EXPECT_FALSE(ClosedByServer(fd, 0));
  for (int fd : newcomers) EXPECT_FALSE(ClosedByServer(fd, 0));
  now += kIdleMs;
  loop.Poke();
  for (int fd : talking) EXPECT_TRUE(ClosedByServer(fd, 20000));
  for (int fd : newcomers) EXPECT_TRUE(ClosedByServer(fd, 20000));
  seen = SeenAfter(2 * kShare + 2 * (kCap - kShare) + 2 * kNewcomers + kShare + kNewcomers);
  EXPECT_EQ(Count(seen, u"disconnect"), static_cast<size_t>(kCap - kShare + kShare + kNewcomers));
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPSTOPLISTENER, {Copy(listener[2])})[0]), 0);
  EXPECT_TRUE(WaitUntil([&] { return loop.ConnectionCount() == 0; }));
  CloseAll(talking);
  CloseAll(silent);
  CloseAll(newcomers);
  close(refused);
  VYRTCPSetListenerLimits(kTCPListenerMaxConnections, kTCPListenerIdleTimeoutMs);
  loop.SetClock(nullptr);
}

TEST_F(Tcp, BadArgumentsAndUnknownMembers) {
  HRESULT hr = S_OK;
  Call(VYRCC_TCPSEND, {Number(1)}, &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  Call(60399, {}, &hr);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPSEND, {Number(7), Text("x"), Number(0)})[0]), 2);
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPCONNECT, {Text("300.1.1.1"), Number(80), Number(0)})[0]), 2);
  EXPECT_EQ(VariantToInteger(Call(VYRCC_TCPSTARTLISTENER, {Number(0), Text("not an address")})[0]), 2);
}

}  // namespace
