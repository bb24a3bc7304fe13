// The completion port over real loopback sockets: posted receives complete with the
// datagram and its sender, closing aborts what is posted, and oversized datagrams are
// reported instead of being delivered cut.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/net/completion_port.h"

namespace pn = platform::net;

namespace {

// Port 0 lets bind pick a free port. The check is an EXPECT because a gtest ASSERT cannot be used
// in a function that returns a value.
pn::SOCKADDR_IN Loopback(uint16_t port) {
  pn::SOCKADDR_IN a{};
  a.sin_family = pn::kAfInet;
  a.sin_port = pn::HostToNetwork16(port);
  EXPECT_EQ(1, pn::inet_pton(pn::kAfInet, "127.0.0.1", &a.sin_addr));
  return a;
}

struct BoundSocket {
  pn::SOCKET s = pn::INVALID_SOCKET;
  uint16_t port = 0;
  BoundSocket() {
    s = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
    pn::SOCKADDR_IN a = Loopback(0);
    EXPECT_EQ(0, pn::bind(s, reinterpret_cast<pn::SOCKADDR*>(&a), sizeof a));
    pn::SOCKADDR_IN got{};
    // The length goes in as the room available, so it must be set before the call. The address
    // read back holds the port the system chose for port 0.
    int len = sizeof got;
    EXPECT_EQ(0, pn::getsockname(s, reinterpret_cast<pn::SOCKADDR*>(&got), &len));
    port = pn::NetworkToHost16(got.sin_port);
  }
  ~BoundSocket() {
    // A test that closes the socket itself sets `s` to INVALID_SOCKET, so it is not closed a
    // second time here.
    if (s != pn::INVALID_SOCKET) pn::closesocket(s);
  }
};

// What one posted receive points to, kept together because it must stay in place until the
// completion arrives. `buf` points into the object's own `buffer`, so a copy would still refer to
// the original's bytes.
struct Receive {
  pn::OVERLAPPED ov{};
  char buffer[64];
  pn::WSABUF buf{sizeof buffer, buffer};
  pn::SOCKADDR_STORAGE from{};
  int fromlen = sizeof from;
};

}  // namespace

TEST(CompletionPort, PostedReceiveCompletesWithDatagramAndSender) {
  HANDLE port = pn::CreateIoCompletionPort(pn::INVALID_SOCKET, nullptr, 0, 0);
  ASSERT_NE(nullptr, port);
  BoundSocket rx, tx;
  // Given an existing port, the same call ties the socket to it and returns that port. The 77
  // comes back as the key of the socket's completions.
  ASSERT_EQ(port, pn::CreateIoCompletionPort(rx.s, port, 77, 0));
  Receive r;
  DWORD n = 0, flags = 0;
  ASSERT_EQ(pn::SOCKET_ERROR, pn::WSARecvFrom(rx.s, &r.buf, 1, &n, &flags, reinterpret_cast<pn::SOCKADDR*>(&r.from),
                                              &r.fromlen, &r.ov, nullptr));
  // Nothing has been sent yet, so the receive cannot finish at once: SOCKET_ERROR with this code
  // means it was queued, not that it failed.
  EXPECT_EQ(pn::WSA_IO_PENDING, pn::WSAGetLastError());
  EXPECT_EQ(pn::kStatusPending, r.ov.Internal);

  pn::SOCKADDR_IN to = Loopback(rx.port);
  ASSERT_EQ(5, pn::sendto(tx.s, "hello", 5, 0, reinterpret_cast<pn::SOCKADDR*>(&to), sizeof to));

  DWORD bytes = 0;
  ULONG_PTR key = 0;
  pn::OVERLAPPED* done = nullptr;
  ASSERT_TRUE(pn::GetQueuedCompletionStatus(port, &bytes, &key, &done, 5000));
  // The OVERLAPPED address is what links a completion to the request that was posted.
  EXPECT_EQ(&r.ov, done);
  EXPECT_EQ(77u, key);
  EXPECT_EQ(5u, bytes);
  EXPECT_EQ(0, std::memcmp(r.buffer, "hello", 5));
  auto* from = reinterpret_cast<pn::SOCKADDR_IN*>(&r.from);
  EXPECT_EQ(tx.port, pn::NetworkToHost16(from->sin_port));
  pn::CloseCompletionPort(port);
}

TEST(CompletionPort, ClosingSocketAbortsPostedReceivesAndNothingFollows) {
  HANDLE port = pn::CreateIoCompletionPort(pn::INVALID_SOCKET, nullptr, 0, 0);
  BoundSocket rx;
  ASSERT_EQ(port, pn::CreateIoCompletionPort(rx.s, port, 5, 0));
  Receive r[3];
  for (auto& x : r) {
    DWORD n, f = 0;
    pn::WSARecvFrom(rx.s, &x.buf, 1, &n, &f, reinterpret_cast<pn::SOCKADDR*>(&x.from), &x.fromlen, &x.ov, nullptr);
  }
  ASSERT_EQ(0, pn::closesocket(rx.s));
  // Keeps the destructor from closing the same number again, which by then could belong to another
  // socket.
  rx.s = pn::INVALID_SOCKET;
  for (int i = 0; i < 3; ++i) {
    DWORD bytes;
    ULONG_PTR key;
    pn::OVERLAPPED* done = nullptr;
    EXPECT_FALSE(pn::GetQueuedCompletionStatus(port, &bytes, &key, &done, 1000));
    // A false result with a non-null OVERLAPPED means a failed operation was taken off the queue;
    // with null, nothing was taken.
    ASSERT_NE(nullptr, done);
    EXPECT_EQ(pn::WSA_OPERATION_ABORTED, pn::WSAGetLastError());
  }
  DWORD bytes;
  ULONG_PTR key;
  pn::OVERLAPPED* done = nullptr;
  // A zero timeout only polls. After three aborts for three receives the queue must be empty, so
  // this times out and leaves `done` null.
  EXPECT_FALSE(pn::GetQueuedCompletionStatus(port, &bytes, &key, &done, 0));
  EXPECT_EQ(nullptr, done);
  EXPECT_EQ(pn::WSA_WAIT_TIMEOUT, pn::WSAGetLastError());
  pn::CloseCompletionPort(port);
}

TEST(CompletionPort, DatagramLargerThanBufferIsReportedNotCut) {
  HANDLE port = pn::CreateIoCompletionPort(pn::INVALID_SOCKET, nullptr, 0, 0);
  BoundSocket rx, tx;
  pn::CreateIoCompletionPort(rx.s, port, 1, 0);
  Receive r;
  DWORD n, f = 0;
  pn::WSARecvFrom(rx.s, &r.buf, 1, &n, &f, reinterpret_cast<pn::SOCKADDR*>(&r.from), &r.fromlen, &r.ov, nullptr);
  // 100 bytes against the 64 that Receive can hold.
  char big[100] = {0};
  pn::SOCKADDR_IN to = Loopback(rx.port);
  pn::sendto(tx.s, big, sizeof big, 0, reinterpret_cast<pn::SOCKADDR*>(&to), sizeof to);
  DWORD bytes;
  ULONG_PTR key;
  pn::OVERLAPPED* done = nullptr;
  EXPECT_FALSE(pn::GetQueuedCompletionStatus(port, &bytes, &key, &done, 5000));
  // The request still completes and is handed back, so its owner can post it again; only the
  // status tells of the size error.
  EXPECT_EQ(&r.ov, done);
  EXPECT_EQ(pn::WSAEMSGSIZE, pn::WSAGetLastError());
  pn::CloseCompletionPort(port);
}

TEST(CompletionPort, PostedCompletionWakesWaiter) {
  HANDLE port = pn::CreateIoCompletionPort(pn::INVALID_SOCKET, nullptr, 0, 0);
  ASSERT_TRUE(pn::PostQueuedCompletionStatus(port, 0, 0, nullptr));
  DWORD bytes = 1;
  // Starts at a value other than the posted 0, so the check below shows that the call wrote it.
  ULONG_PTR key = 1;
  pn::OVERLAPPED* done = nullptr;
  EXPECT_TRUE(pn::GetQueuedCompletionStatus(port, &bytes, &key, &done, INFINITE));
  EXPECT_EQ(0u, key);
  EXPECT_EQ(nullptr, done);
  pn::CloseCompletionPort(port);
}
