// Blocking socket calls under a stream of signals whose handler was installed without
// SA_RESTART (as a fuzzer's or a profiler's timer is): every interruption is taken back up, so
// each call ends only with the outcome its peer gives it. The peer acts only after the call was
// seen interrupted many times; a connect interrupted while the listener has no room finishes
// as that same connection once there is room, never as a failure or a second attempt.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket_extra.h"
#include "platform/net/winsock.h"

namespace {

namespace net = platform::net;

std::atomic<int> g_signals{0};
void OnSignal(int) { g_signals.fetch_add(1); }

// SIGALRM aimed at the constructing thread every 200 microseconds while the object lives.
class InterruptingTimer {
 public:
  InterruptingTimer() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
    sigaction(SIGALRM, &action, &old_);
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = gettid();
    ok_ = timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
    const itimerspec every{{0, 200000}, {0, 200000}};
    ok_ = ok_ && timer_settime(timer_, 0, &every, nullptr) == 0;
  }
  ~InterruptingTimer() {
    if (ok_) timer_delete(timer_);
    sigaction(SIGALRM, &old_, nullptr);
  }
  bool ok() const { return ok_; }

 private:
  struct sigaction old_ {};
  timer_t timer_{};
  bool ok_ = false;
};

// Returns once `count` more signals reached the timed thread (which is blocked meanwhile).
void AfterSignals(int count) {
  const int start = g_signals.load();
  while (g_signals.load() - start < count) poll(nullptr, 0, 1);
}

net::SOCKADDR_IN Loopback(uint16_t port = 0) {
  net::SOCKADDR_IN a{};
  a.sin_family = net::kAfInet;
  a.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
  a.sin_port = net::HostToNetwork16(port);
  return a;
}

// A listening socket on a free loopback port.
net::SOCKET Listen(int backlog, net::SOCKADDR_IN* bound) {
  net::SOCKET s = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  *bound = Loopback();
  net::bind(s, reinterpret_cast<net::SOCKADDR*>(bound), sizeof *bound);
  int length = sizeof *bound;
  net::getsockname(s, reinterpret_cast<net::SOCKADDR*>(bound), &length);
  net::listen(s, backlog);
  return s;
}

net::SOCKET Connected(const net::SOCKADDR_IN& to) {
  net::SOCKET s = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  EXPECT_EQ(net::connect(s, reinterpret_cast<const net::SOCKADDR*>(&to), sizeof to), 0);
  return s;
}

constexpr int kInterruptions = 25;

TEST(InterruptedSocketCalls, AcceptReceiveAndSendGoOnUntilThePeerActs) {
  net::SOCKADDR_IN address{};
  net::SOCKET listener = Listen(4, &address);
  InterruptingTimer timer;
  ASSERT_TRUE(timer.ok());

  // accept: the peer connects only after the call was interrupted many times.
  std::thread peer([&] {
    AfterSignals(kInterruptions);
    net::SOCKET client = Connected(address);
    AfterSignals(kInterruptions);
    const char text[] = "after the signals";
    EXPECT_EQ(net::send(client, text, sizeof text, 0), static_cast<int>(sizeof text));
    // Then it drains what the other side sends, only after that side blocked.
    AfterSignals(kInterruptions);
    std::vector<char> sink(1 << 16);
    size_t total = 0;
    int n;
    while ((n = net::recv(client, sink.data(), static_cast<int>(sink.size()), 0)) > 0) total += static_cast<size_t>(n);
    EXPECT_EQ(total, size_t{8} << 20);
    net::closesocket(client);
  });
  net::SOCKET server = net::accept(listener, nullptr, nullptr);
  ASSERT_NE(server, net::INVALID_SOCKET) << net::WSAGetLastError();

  // recv: the text arrives only after the call was interrupted many times.
  char got[64] = {};
  EXPECT_EQ(net::recv(server, got, sizeof got, 0), static_cast<int>(sizeof "after the signals"));
  EXPECT_STREQ(got, "after the signals");

  // send: more than the socket buffers hold, so the call blocks until the peer reads.
  std::vector<char> block(size_t{8} << 20, 'x');
  size_t sent = 0;
  while (sent < block.size()) {
    const int n = net::send(server, block.data() + sent, static_cast<int>(block.size() - sent), 0);
    ASSERT_GT(n, 0) << net::WSAGetLastError();
    sent += static_cast<size_t>(n);
  }
  net::shutdown(server, net::SD_SEND);
  peer.join();
  net::closesocket(server);
  net::closesocket(listener);
}

TEST(InterruptedSocketCalls, AConnectWaitingForRoomFinishesAsThatConnection) {
  // A listener with room for one waiting connection, which one unaccepted connection takes: the
  // next connect waits for the peer's room (its first attempt is dropped and tried again).
  net::SOCKADDR_IN address{};
  net::SOCKET listener = Listen(0, &address);
  net::SOCKET first = Connected(address);
  InterruptingTimer timer;
  ASSERT_TRUE(timer.ok());
  std::thread room([&] {
    AfterSignals(kInterruptions);
    net::SOCKET taken = net::accept(listener, nullptr, nullptr);
    EXPECT_NE(taken, net::INVALID_SOCKET);
    // The connection the interrupted call made is the one accepted next, and it carries data.
    net::SOCKET second = net::accept(listener, nullptr, nullptr);
    ASSERT_NE(second, net::INVALID_SOCKET);
    char got[8] = {};
    EXPECT_EQ(net::recv(second, got, sizeof got, 0), 3);
    EXPECT_STREQ(got, "abc");
    net::closesocket(second);
    net::closesocket(taken);
  });
  net::SOCKET client = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  const int interruptedBefore = g_signals.load();
  ASSERT_EQ(net::connect(client, reinterpret_cast<const net::SOCKADDR*>(&address), sizeof address), 0)
      << net::WSAGetLastError();
  EXPECT_GE(g_signals.load() - interruptedBefore, kInterruptions);
  EXPECT_EQ(net::send(client, "abc", 3, 0), 3);
  room.join();
  net::closesocket(client);
  net::closesocket(first);
  net::closesocket(listener);
}

TEST(InterruptedSocketCalls, DatagramsAreReceivedWhole) {
  net::SOCKET receiver = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
  net::SOCKADDR_IN address = Loopback();
  ASSERT_EQ(net::bind(receiver, reinterpret_cast<net::SOCKADDR*>(&address), sizeof address), 0);
  int length = sizeof address;
  net::getsockname(receiver, reinterpret_cast<net::SOCKADDR*>(&address), &length);
  InterruptingTimer timer;
  ASSERT_TRUE(timer.ok());
  std::thread peer([&] {
    AfterSignals(kInterruptions);
    net::SOCKET sender = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
    EXPECT_EQ(net::sendto(sender, "one", 3, 0, reinterpret_cast<net::SOCKADDR*>(&address), sizeof address), 3);
    AfterSignals(kInterruptions);
    EXPECT_EQ(net::sendto(sender, "two!", 4, 0, reinterpret_cast<net::SOCKADDR*>(&address), sizeof address), 4);
    net::closesocket(sender);
  });
  char got[16] = {};
  net::SOCKADDR_IN from{};
  int fromLength = sizeof from;
  EXPECT_EQ(net::recvfrom(receiver, got, sizeof got, 0, reinterpret_cast<net::SOCKADDR*>(&from), &fromLength), 3);
  EXPECT_EQ(std::string(got, 3), "one");
  EXPECT_EQ(net::recvfromWhole(receiver, got, sizeof got, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(got, 4), "two!");
  peer.join();
  net::closesocket(receiver);
}

}  // namespace
