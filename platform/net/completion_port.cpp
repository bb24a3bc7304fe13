// epoll backing of the completion port. A socket is watched only while it has posted
// receives, so unread datagrams wait in the kernel instead of spinning the workers; all
// socket bookkeeping is under the port's lock, which closesocket also takes.
#include "platform/net/completion_port.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/net/completion_port_internal.h"

namespace platform::net {
namespace {

// Emulates a completion queue on top of epoll's readiness events. WSARecvFrom with an overlapped
// only queues a request and arms its socket; a thread inside GetQueuedCompletionStatus later sees
// the socket readable, does the recvfrom and queues the result, which that thread or another
// takes. Sends run at once and queue their result, and an eventfd rouses waiters for work that no
// socket event announces. Two global maps under one lock lead from handles and sockets to a shared
// Port, which guards its queues with its own lock. A socket must be associated before its first
// overlapped receive.
struct PendingReceive {
  OVERLAPPED* overlapped;
  char* buffer;
  ULONG length;
  SOCKADDR* from;
  int* fromlen;
};

struct Completion {
  ULONG_PTR key;
  OVERLAPPED* overlapped;
  DWORD bytes;
  int error;
};

// One associated socket. Receives are completed in posting order from the front of pending, and
// watching mirrors whether epoll is armed for input.
struct Entry {
  ULONG_PTR key = 0;
  std::deque<PendingReceive> pending;
  bool watching = false;
};

// Held through shared_ptr, so a thread still waiting keeps the descriptors open after the port has
// left the registry; the last owner closes them.
struct Port {
  int epoll_fd = -1;
  int wake_fd = -1;
  std::mutex lock;
  std::deque<Completion> ready;
  std::unordered_map<int, Entry> sockets;
  bool closed = false;

  ~Port() {
    if (epoll_fd >= 0) ::close(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }
};

std::mutex g_registry_lock;
// Never destroyed: other threads still close sockets while the process exits.
using PortsByHandle = std::unordered_map<HANDLE, std::shared_ptr<Port>>;
using PortsBySocket = std::unordered_map<SOCKET, std::shared_ptr<Port>>;
PortsByHandle& g_ports = *new PortsByHandle;
PortsBySocket& g_socket_ports = *new PortsBySocket;

std::shared_ptr<Port> FindPort(HANDLE h) {
  std::lock_guard<std::mutex> g(g_registry_lock);
  auto it = g_ports.find(h);
  return it == g_ports.end() ? nullptr : it->second;
}

std::shared_ptr<Port> FindSocketPort(SOCKET s) {
  std::lock_guard<std::mutex> g(g_registry_lock);
  auto it = g_socket_ports.find(s);
  return it == g_socket_ports.end() ? nullptr : it->second;
}

// Caller holds the port lock. A null overlapped is allowed and still queues an entry. Waking a
// waiter is left to the caller.
void Complete(Port& port, OVERLAPPED* ov, ULONG_PTR key, DWORD bytes, int error) {
  if (ov) {
    ov->Internal = static_cast<ULONG_PTR>(error);
    ov->InternalHigh = bytes;
  }
  port.ready.push_back(Completion{key, ov, bytes, error});
}

// Reads as many datagrams as there are posted receives. Caller holds the port lock.
void ServiceReadable(Port& port, int fd) {
  auto it = port.sockets.find(fd);
  // The event may be stale: the socket can be detached between epoll_wait returning and the lock
  // being taken.
  if (it == port.sockets.end()) return;
  Entry& e = it->second;
  while (!e.pending.empty()) {
    PendingReceive& p = e.pending.front();
    socklen_t len = p.fromlen ? static_cast<socklen_t>(*p.fromlen) : 0;
    // MSG_TRUNC makes recvfrom return the datagram's full length, not the part copied: a 1500-byte
    // datagram in a 1200-byte buffer gives 1500 and completes as WSAEMSGSIZE with 1200 bytes.
    ssize_t n = ::recvfrom(fd, p.buffer, p.length, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(p.from),
                           p.from ? &len : nullptr);
    if (n < 0) {
      // Nothing was read; the receive stays posted and the socket armed, so a later event tries it
      // again.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      PendingReceive done = p;
      e.pending.pop_front();
      Complete(port, done.overlapped, e.key, 0, WSAErrorFromErrno(errno));
      continue;
    }
    PendingReceive done = p;
    e.pending.pop_front();
    if (done.fromlen) *done.fromlen = static_cast<int>(len);
    if (static_cast<size_t>(n) > done.length) {
      Complete(port, done.overlapped, e.key, done.length, WSAEMSGSIZE);
    } else {
      Complete(port, done.overlapped, e.key, static_cast<DWORD>(n), 0);
    }
  }
  if (e.pending.empty() && e.watching) {
    epoll_event ev{};
    ev.events = 0;
    ev.data.fd = fd;
    ::epoll_ctl(port.epoll_fd, EPOLL_CTL_MOD, fd, &ev);
    e.watching = false;
  }
}

}  // namespace

HANDLE CreateIoCompletionPort(SOCKET s, HANDLE existing, ULONG_PTR key, DWORD) {
  if (s == INVALID_SOCKET) {
    if (existing != nullptr) {
      WSASetLastError(WSAEINVAL);
      return nullptr;
    }
    auto port = std::make_shared<Port>();
    port->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    port->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (port->epoll_fd < 0 || port->wake_fd < 0) {
      WSASetLastError(WSAErrorFromErrno(errno));
      return nullptr;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = port->wake_fd;
    ::epoll_ctl(port->epoll_fd, EPOLL_CTL_ADD, port->wake_fd, &ev);
    HANDLE h = port.get();
    std::lock_guard<std::mutex> g(g_registry_lock);
    g_ports[h] = port;
    return h;
  }
  std::shared_ptr<Port> port = FindPort(existing);
  if (!port) {
    WSASetLastError(WSAEINVAL);
    return nullptr;
  }
  if (SetNonBlocking(s, true) != 0) return nullptr;
  {
    std::lock_guard<std::mutex> g(g_registry_lock);
    // A socket belongs to at most one port; a second association is refused, even with the same
    // port.
    if (g_socket_ports.count(s)) {
      WSASetLastError(WSAEINVAL);
      return nullptr;
    }
    g_socket_ports[s] = port;
  }
  std::lock_guard<std::mutex> g(port->lock);
  epoll_event ev{};
  ev.events = 0;
  ev.data.fd = static_cast<int>(s);
  if (::epoll_ctl(port->epoll_fd, EPOLL_CTL_ADD, static_cast<int>(s), &ev) != 0) {
    int err = errno;
    // This nests the registry lock inside the port lock. Taking them in the reverse order anywhere
    // could deadlock, so the other functions release the registry lock first.
    std::lock_guard<std::mutex> r(g_registry_lock);
    g_socket_ports.erase(s);
    WSASetLastError(WSAErrorFromErrno(err));
    return nullptr;
  }
  Entry& e = port->sockets[static_cast<int>(s)];
  e.key = key;
  return existing;
}

BOOL CloseCompletionPort(HANDLE h) {
  std::shared_ptr<Port> port;
  {
    std::lock_guard<std::mutex> g(g_registry_lock);
    auto it = g_ports.find(h);
    if (it == g_ports.end()) {
      WSASetLastError(WSAEINVAL);
      return FALSE;
    }
    port = it->second;
    g_ports.erase(it);
    for (auto s = g_socket_ports.begin(); s != g_socket_ports.end();) {
      if (s->second == port) s = g_socket_ports.erase(s);
      else ++s;
    }
  }
  std::lock_guard<std::mutex> g(port->lock);
  port->closed = true;
  // Posted receives are dropped here without a completion. Results already in ready stay available
  // to threads that were inside GetQueuedCompletionStatus, because it looks at ready before
  // closed.
  port->sockets.clear();
  port->Wake();
  return TRUE;
}

BOOL PostQueuedCompletionStatus(HANDLE h, DWORD bytes, ULONG_PTR key, OVERLAPPED* ov) {
  std::shared_ptr<Port> port = FindPort(h);
  if (!port) {
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(port->lock);
  port->ready.push_back(Completion{key, ov, bytes, 0});
  port->Wake();
  return TRUE;
}

// Each waiter does the socket work too: it looks at the queue, sleeps in epoll_wait without the
// lock, services readable sockets, and looks again. A result may therefore be collected by a
// different thread than the one that read it, and then the reader just waits on.
BOOL GetQueuedCompletionStatus(HANDLE h, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** ov, DWORD ms) {
  if (ov) *ov = nullptr;
  std::shared_ptr<Port> port = FindPort(h);
  if (!port || !bytes || !key || !ov) {
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  using Clock = std::chrono::steady_clock;
  const bool forever = ms == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : ms);
  // Ensures one epoll pass even with ms = 0 or a lapsed deadline, so datagrams already in the
  // kernel are read before a time-out is reported.
  bool polled = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(port->lock);
      if (!port->ready.empty()) {
        Completion c = port->ready.front();
        port->ready.pop_front();
        *bytes = c.bytes;
        *key = c.key;
        *ov = c.overlapped;
        if (c.error != 0) {
          WSASetLastError(c.error);
          return FALSE;
        }
        return TRUE;
      }
      if (port->closed) {
        WSASetLastError(WSAEINVAL);
        return FALSE;
      }
    }
    int timeout = -1;
    if (!forever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        if (polled) {
          WSASetLastError(WSA_WAIT_TIMEOUT);
          return FALSE;
        }
        left = 0;
      }
      timeout = static_cast<int>(left);
    }
    epoll_event events[16];
    int n = ::epoll_wait(port->epoll_fd, events, 16, timeout);
    polled = true;
    if (n < 0 && errno != EINTR) {
      WSASetLastError(WSAErrorFromErrno(errno));
      return FALSE;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == port->wake_fd) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(port->wake_fd, &v, sizeof v);
        continue;
      }
      std::lock_guard<std::mutex> g(port->lock);
      ServiceReadable(*port, events[i].data.fd);
    }
  }
}

int WSARecvFrom(SOCKET s, WSABUF* buffers, DWORD count, DWORD* received, DWORD* flags, SOCKADDR* from,
                int* fromlen, OVERLAPPED* ov, void*) {
  if (buffers == nullptr || count != 1) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  if (ov == nullptr) {
    int n = recvfrom(s, buffers[0].buf, static_cast<int>(buffers[0].len), 0, from, fromlen);
    if (n < 0) return SOCKET_ERROR;
    if (received) *received = static_cast<DWORD>(n);
    if (flags) *flags = 0;
    return 0;
  }
  std::shared_ptr<Port> port = FindSocketPort(s);
  if (!port) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  std::lock_guard<std::mutex> g(port->lock);
  auto it = port->sockets.find(static_cast<int>(s));
  if (it == port->sockets.end()) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  // Set before the receive is queued and while the lock is held, so no worker can complete it and
  // then have its result overwritten by the pending status.
  ov->Internal = kStatusPending;
  ov->InternalHigh = 0;
  Entry& e = it->second;
  // Only pointers are stored: the data buffer, from, fromlen and the overlapped must stay valid
  // until the completion is collected.
  e.pending.push_back(PendingReceive{ov, buffers[0].buf, buffers[0].len, from, fromlen});
  if (!e.watching) {
    epoll_event ev{};
    // Level-triggered, so a datagram that arrived before arming is reported too.
    ev.events = EPOLLIN;
    ev.data.fd = static_cast<int>(s);
    ::epoll_ctl(port->epoll_fd, EPOLL_CTL_MOD, static_cast<int>(s), &ev);
    e.watching = true;
  }
  WSASetLastError(WSA_IO_PENDING);
  return SOCKET_ERROR;
}

int WSASendTo(SOCKET s, const WSABUF* buffers, DWORD count, DWORD* sent, DWORD flags, const SOCKADDR* to, int tolen,
              OVERLAPPED* ov, void*) {
  if (buffers == nullptr || count != 1) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  int n = sendto(s, buffers[0].buf, static_cast<int>(buffers[0].len), static_cast<int>(flags), to, tolen);
  if (n < 0) return SOCKET_ERROR;
  if (sent) *sent = static_cast<DWORD>(n);
  if (ov) {
    // The datagram has been handed over by now. A socket with no port gets its result written
    // straight into the overlapped and nothing is queued; one that left the port's table in the
    // meantime completes with key 0.
    std::shared_ptr<Port> port = FindSocketPort(s);
    if (port) {
      std::lock_guard<std::mutex> g(port->lock);
      auto it = port->sockets.find(static_cast<int>(s));
      Complete(*port, ov, it == port->sockets.end() ? 0 : it->second.key, static_cast<DWORD>(n), 0);
      port->Wake();
    } else {
      ov->Internal = 0;
      ov->InternalHigh = static_cast<ULONG_PTR>(n);
    }
  }
  return 0;
}

namespace internal {
// Leaves the registry before the port's table, so a WSARecvFrom that starts later finds no port,
// and one that already holds the port finds no entry; no receive can be added after the abort.
void DetachFromCompletionPort(SOCKET s) {
  std::shared_ptr<Port> port;
  {
    std::lock_guard<std::mutex> g(g_registry_lock);
    auto it = g_socket_ports.find(s);
    if (it == g_socket_ports.end()) return;
    port = it->second;
    g_socket_ports.erase(it);
  }
  std::lock_guard<std::mutex> g(port->lock);
  auto it = port->sockets.find(static_cast<int>(s));
  if (it == port->sockets.end()) return;
  Entry e = std::move(it->second);
  port->sockets.erase(it);
  ::epoll_ctl(port->epoll_fd, EPOLL_CTL_DEL, static_cast<int>(s), nullptr);
  for (const PendingReceive& p : e.pending) Complete(*port, p.overlapped, e.key, 0, WSA_OPERATION_ABORTED);
  port->Wake();
}
}  // namespace internal

}  // namespace platform::net
