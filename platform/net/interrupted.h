// System calls on sockets that a signal may interrupt. A handler installed without SA_RESTART
// (a profiler's or a watchdog's timer, a fuzzer's time-out) makes a blocking call end with
// EINTR although nothing went wrong: the call is made again. A connect cannot be made again
// (the attempt goes on in the kernel and a second one fails with EALREADY): its outcome is
// waited for instead. Header only, so that every layer that opens sockets shares it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

namespace platform::net {

// Makes `call` again while it fails with EINTR; its last result (errno as it left it).
template <typename Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// poll() that goes on after a signal with the time that is left (a negative time waits for
// ever); its result as poll's.
inline int PollUninterrupted(pollfd* fds, nfds_t count, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int left = timeoutMs;
    if (timeoutMs > 0) {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      left = rest > 0 ? static_cast<int>(rest) : 0;
    }
    const int ready = ::poll(fds, count, left);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// connect() whose interruption waits for the attempt already under way: writability within the
// socket's send time-out (the limit a blocking connect keeps), then the attempt's own outcome.
// 0, or -1 with errno set. A non-blocking socket answers EINPROGRESS as it would have.
inline int ConnectUninterrupted(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) == 0) return 0;
  if (errno != EINTR) return -1;
  timeval limit{};
  socklen_t size = sizeof limit;
  int timeoutMs = -1;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, &size) == 0 && (limit.tv_sec || limit.tv_usec)) {
    timeoutMs = static_cast<int>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
    if (timeoutMs == 0) timeoutMs = 1;
  }
  pollfd p{fd, POLLOUT, 0};
  const int ready = PollUninterrupted(&p, 1, timeoutMs);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  int error = 0;
  size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

}  // namespace platform::net
