// epoll backing of the socket poller; the wake is an eventfd watched under a key of its own.
#include "platform/net/socket_poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform::net {

namespace {

// Callers' keys never take this value: it marks the wake.
constexpr uint64_t kWakeKey = UINT64_MAX;
constexpr int kEventsPerWait = 256;

uint32_t Mask(bool read, bool write) {
  // The peer's half-close is reported only while reading: level-triggered, it would otherwise
  // be reported again at every wait.
  return (read ? static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP) : 0u) | (write ? static_cast<uint32_t>(EPOLLOUT) : 0u);
}

bool Control(int poll, int op, SOCKET s, uint64_t key, bool read, bool write) {
  epoll_event ev{};
  ev.events = Mask(read, write);
  ev.data.u64 = key;
  if (::epoll_ctl(poll, op, static_cast<int>(s), &ev) != 0) {
    WSASetLastError(WSAErrorFromErrno(errno));
    return false;
  }
  return true;
}

}  // namespace

SocketPoller::SocketPoller() {
  poll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (poll_ >= 0 && wake_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    ::epoll_ctl(poll_, EPOLL_CTL_ADD, wake_, &ev);
  }
}

SocketPoller::~SocketPoller() {
  if (poll_ >= 0) ::close(poll_);
  if (wake_ >= 0) ::close(wake_);
}

bool SocketPoller::Watch(SOCKET s, uint64_t key, bool read, bool write) {
  return Control(poll_, EPOLL_CTL_ADD, s, key, read, write);
}

bool SocketPoller::Change(SOCKET s, uint64_t key, bool read, bool write) {
  return Control(poll_, EPOLL_CTL_MOD, s, key, read, write);
}

void SocketPoller::Forget(SOCKET s) { ::epoll_ctl(poll_, EPOLL_CTL_DEL, static_cast<int>(s), nullptr); }

bool SocketPoller::Wait(int timeoutMs, std::vector<PollerEvent>* events) {
  events->clear();
  epoll_event ready[kEventsPerWait];
  const int n = ::epoll_wait(poll_, ready, kEventsPerWait, timeoutMs);
  if (n < 0) {
    if (errno == EINTR) return true;
    WSASetLastError(WSAErrorFromErrno(errno));
    return false;
  }
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.u64 == kWakeKey) {
      uint64_t count = 0;
      while (::read(wake_, &count, sizeof count) > 0) {
      }
      continue;
    }
    PollerEvent e;
    e.key = ready[i].data.u64;
    e.readable = (ready[i].events & (EPOLLIN | EPOLLRDHUP)) != 0;
    e.writable = (ready[i].events & EPOLLOUT) != 0;
    e.failed = (ready[i].events & (EPOLLERR | EPOLLHUP)) != 0;
    events->push_back(e);
  }
  return true;
}

void SocketPoller::Wake() {
  const uint64_t one = 1;
  ssize_t written = ::write(wake_, &one, sizeof one);
  (void)written;  // a full counter already wakes the poller
}

}  // namespace platform::net
