// BSD-socket backing of the stream, wait and resolution calls.
#include "platform/net/socket_extra.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net/interrupted.h"

namespace platform::net {

namespace {

// Gives stream and datagram sockets Winsock behaviour over the BSD calls. The transfer, accept,
// connect and wait wrappers ride out signals, and a failure is turned from errno into a WSA code
// before the failure value is returned. Transfers, connect and accept report through FailIo, which
// separates a lapsed time-out from a non-blocking socket with nothing ready; other system calls
// use the plain Fail. Name resolution returns a list instead, where empty means failure.
int Fail(int err) {
  WSASetLastError(WSAErrorFromErrno(err));
  return SOCKET_ERROR;
}

bool IsBlocking(SOCKET s) {
  int flags = ::fcntl(static_cast<int>(s), F_GETFL, 0);
  return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// Linux reports a lapsed SO_RCVTIMEO/SO_SNDTIMEO as EAGAIN; Winsock callers tell the two
// apart (retry flags 2 and 8), so a blocking socket's EAGAIN becomes the time-out code.
int FailIo(SOCKET s, int err) {
  // On a non-blocking socket the same errno just means not ready, so it falls through to the
  // ordinary mapping.
  if ((err == EAGAIN || err == EWOULDBLOCK) && IsBlocking(s)) {
    WSASetLastError(WSAETIMEDOUT);
    return SOCKET_ERROR;
  }
  if (err == ECONNRESET) {
    WSASetLastError(WSAECONNRESET);
    return SOCKET_ERROR;
  }
  if (err == ENOTCONN) {
    WSASetLastError(WSAENOTCONN);
    return SOCKET_ERROR;
  }
  if (err == ECONNABORTED) {
    WSASetLastError(WSAECONNABORTED);
    return SOCKET_ERROR;
  }
  if (err == ETIMEDOUT) {
    WSASetLastError(WSAETIMEDOUT);
    return SOCKET_ERROR;
  }
  return Fail(err);
}

// Splits the value for timeval: 1500 ms becomes 1 s and 500000 us. Zero gives an empty timeval,
// which the kernel takes as no limit.
int SetTimeout(SOCKET s, int option, uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (::setsockopt(static_cast<int>(s), SOL_SOCKET, option, &tv, sizeof tv) != 0) return Fail(errno);
  return 0;
}

}  // namespace

int connect(SOCKET s, const SOCKADDR* address, int length) {
  if (address == nullptr) return Fail(EFAULT);
  // The kernel gets the exact size for the family, not the caller's length, which only has to be
  // large enough.
  socklen_t len = address->sa_family == kAfInet6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (length < static_cast<int>(len)) return Fail(EFAULT);
  if (ConnectUninterrupted(static_cast<int>(s), reinterpret_cast<const sockaddr*>(address), len) != 0)
    return FailIo(s, errno);
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (::listen(static_cast<int>(s), backlog) != 0) return Fail(errno);
  return 0;
}

SOCKET accept(SOCKET s, SOCKADDR* address, int* length) {
  socklen_t len = length ? static_cast<socklen_t>(*length) : 0;
  int fd = RetryInterrupted([&] {
    // Reset on each attempt, because the kernel uses it for both input and output.
    len = length ? static_cast<socklen_t>(*length) : 0;
    return ::accept4(static_cast<int>(s), reinterpret_cast<sockaddr*>(address), length ? &len : nullptr, SOCK_CLOEXEC);
  });
  if (fd < 0) {
    FailIo(s, errno);
    return INVALID_SOCKET;
  }
  if (length) *length = static_cast<int>(len);
  return fd;
}

int recv(SOCKET s, void* data, int length, int flags) {
  // A negative length would turn into a huge size_t in the cast below.
  if (length < 0) return Fail(EINVAL);
  ssize_t n = RetryInterrupted([&] { return ::recv(static_cast<int>(s), data, static_cast<size_t>(length), flags); });
  if (n < 0) return FailIo(s, errno);
  return static_cast<int>(n);
}

int send(SOCKET s, const void* data, int length, int flags) {
  if (length < 0) return Fail(EINVAL);
  // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
  // which by default ends the process.
  ssize_t n = RetryInterrupted(
      [&] { return ::send(static_cast<int>(s), data, static_cast<size_t>(length), flags | MSG_NOSIGNAL); });
  if (n < 0) return FailIo(s, errno);
  return static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
  int h = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(static_cast<int>(s), h) != 0) return Fail(errno);
  return 0;
}

int SetSendTimeout(SOCKET s, uint32_t milliseconds) { return SetTimeout(s, SO_SNDTIMEO, milliseconds); }
int SetReceiveTimeout(SOCKET s, uint32_t milliseconds) { return SetTimeout(s, SO_RCVTIMEO, milliseconds); }

int WaitReadable(SOCKET s, int timeoutMs) {
  std::vector<bool> ready;
  return WaitReadableAny({s}, timeoutMs, ready);
}

// Returns 1 when at least one socket is ready, whatever the number; ready, indexed like sockets,
// tells which. Zero is a time-out with all flags false.
int WaitReadableAny(const std::vector<SOCKET>& sockets, int timeoutMs, std::vector<bool>& ready) {
  std::vector<pollfd> fds(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) fds[i] = {static_cast<int>(sockets[i]), POLLIN, 0};
  ready.assign(sockets.size(), false);
  const int r = PollUninterrupted(fds.data(), fds.size(), timeoutMs);
  if (r < 0) return Fail(errno);
  if (r == 0) return 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents & POLLNVAL) {
      WSASetLastError(WSAENOTSOCK);
      return SOCKET_ERROR;
    }
    // Errors and hang-ups count as readable, so the caller's next receive returns at once and
    // reports them.
    ready[i] = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
  }
  return 1;
}

int recvfromWhole(SOCKET s, void* data, int length, SOCKADDR* from, int* fromlen) {
  if (length < 0) return Fail(EINVAL);
  socklen_t len = fromlen ? static_cast<socklen_t>(*fromlen) : 0;
  ssize_t n = RetryInterrupted([&] {
    len = fromlen ? static_cast<socklen_t>(*fromlen) : 0;
    return ::recvfrom(static_cast<int>(s), data, static_cast<size_t>(length), MSG_TRUNC,
                      reinterpret_cast<sockaddr*>(from), fromlen ? &len : nullptr);
  });
  if (n < 0) return FailIo(s, errno);
  // Set even for an oversized datagram, which has been taken off the queue by then and cannot be
  // read again.
  if (fromlen) *fromlen = static_cast<int>(len);
  if (n > length) {
    WSASetLastError(WSAEMSGSIZE);
    return SOCKET_ERROR;
  }
  return static_cast<int>(n);
}

int gethostname(char* name, int length) {
  if (name == nullptr || length <= 0) return Fail(EFAULT);
  if (::gethostname(name, static_cast<size_t>(length)) != 0) return Fail(errno);
  // A name cut to fit may lack its terminator.
  name[length - 1] = 0;
  return 0;
}

std::vector<uint32_t> ResolveHostV4(const std::string& name) {
  std::vector<uint32_t> out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  // An embedded NUL would make c_str() end early and look up a shorter name.
  if (name.empty() || name.find('\0') != std::string::npos || ::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) {
    WSASetLastError(WSAHOST_NOT_FOUND);
    return out;
  }
  for (addrinfo* p = list; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    uint32_t a = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    // The resolver may list an address more than once; the first one keeps its place.
    for (uint32_t x : out) seen = seen || x == a;
    if (!seen) out.push_back(a);
  }
  ::freeaddrinfo(list);
  if (out.empty()) WSASetLastError(WSAHOST_NOT_FOUND);
  return out;
}

}  // namespace platform::net
