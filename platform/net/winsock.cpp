// BSD-socket backing of the Winsock subset. Every failure sets the per-thread WSA error;
// no call here may leave errno as the only report of what went wrong.
#include "platform/net/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/net/completion_port_internal.h"
#include "platform/net/interrupted.h"

namespace platform::net {

// The address pointers are cast straight to the kernel's types and the constants are passed on
// unconverted, so sizes and values must match the host's; a mismatch stops the build here instead
// of corrupting addresses at run time.
static_assert(sizeof(SOCKADDR_IN) == sizeof(sockaddr_in));
static_assert(sizeof(SOCKADDR_IN6) == sizeof(sockaddr_in6));
static_assert(sizeof(SOCKADDR_STORAGE) == sizeof(sockaddr_storage));
static_assert(kAfInet == AF_INET && kAfInet6 == AF_INET6 && kSockDgram == SOCK_DGRAM);
static_assert(kSolSocket == SOL_SOCKET && kSoSndBuf == SO_SNDBUF && kSoLinger == SO_LINGER);
static_assert(kSoPriority == SO_PRIORITY && kSoReuseAddr == SO_REUSEADDR && kSoRcvBuf == SO_RCVBUF);
static_assert(kIpTos == IP_TOS && kIpMulticastTtl == IP_MULTICAST_TTL && kIpAddMembership == IP_ADD_MEMBERSHIP);
static_assert(kIpv6Tclass == IPV6_TCLASS && kIpv6V6Only == IPV6_V6ONLY && kIpProtoIpv6 == IPPROTO_IPV6);

namespace {
// Successful calls leave the old value in place, so it is meaningful only right after a failure on
// the same thread.
thread_local int t_last_error = 0;
std::atomic<int> g_startups{0};

// Takes errno as an argument so that it is captured before another call can overwrite it. Callers
// whose failure value is not SOCKET_ERROR ignore the result and return their own.
int Fail(int err) {
  t_last_error = WSAErrorFromErrno(err);
  return SOCKET_ERROR;
}
}  // namespace

int WSAGetLastError() { return t_last_error; }
void WSASetLastError(int error) { t_last_error = error; }

// An errno not listed here comes out as WSAEINVAL, so it needs its own case before callers can
// tell it apart. EWOULDBLOCK has no label because on Linux it equals EAGAIN, and a second label
// with that value would not compile.
int WSAErrorFromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

int WSAStartup(WORD version) {
  // The low byte holds the major version: 0x0202 gives 2 and passes, 0x0101 gives 1 and is
  // refused. A refused call is not counted, and the error code itself is returned, not
  // SOCKET_ERROR.
  if ((version & 0xFF) < 2) {
    t_last_error = WSAEINVAL;
    return WSAEINVAL;
  }
  g_startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  if (g_startups.load() <= 0) {
    t_last_error = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  g_startups.fetch_sub(1);
  return 0;
}

SOCKET socket(int family, int type, int protocol) {
  // Close-on-exec is set as the descriptor is created, so a program started by another thread at
  // that moment cannot inherit it.
  int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    Fail(errno);
    return INVALID_SOCKET;
  }
  return fd;
}

int bind(SOCKET s, const SOCKADDR* address, int length) {
  if (address == nullptr) return Fail(EFAULT);
  // The kernel gets the size that belongs to the family, not the caller's length. A caller may
  // thus pass a whole 128-byte SOCKADDR_STORAGE: 16 bytes are used for IPv4 and 28 for IPv6. Any
  // other family is measured as IPv4.
  socklen_t len = address->sa_family == kAfInet6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (length < static_cast<int>(len)) return Fail(EFAULT);
  if (::bind(static_cast<int>(s), reinterpret_cast<const sockaddr*>(address), len) != 0) return Fail(errno);
  return 0;
}

int closesocket(SOCKET s) {
  // Stops INVALID_SOCKET before it reaches the completion port code.
  if (s < 0) return Fail(ENOTSOCK);
  // A socket served by a completion port is taken out of it first, so that its pending
  // receives come back as aborted and no later completion can name the reused number.
  internal::DetachFromCompletionPort(s);
  // Not repeated on EINTR: Linux has already released the number by then, and a second close could
  // hit a descriptor another thread has just opened.
  if (::close(static_cast<int>(s)) != 0) return Fail(errno);
  return 0;
}

int setsockopt(SOCKET s, int level, int name, const void* value, int length) {
  // A negative length would turn into a huge unsigned one in the cast below.
  if (length < 0) return Fail(EINVAL);
  if (::setsockopt(static_cast<int>(s), level, name, value, static_cast<socklen_t>(length)) != 0) return Fail(errno);
  return 0;
}

int getsockopt(SOCKET s, int level, int name, void* value, int* length) {
  if (length == nullptr || *length < 0) return Fail(EFAULT);
  socklen_t len = static_cast<socklen_t>(*length);
  if (::getsockopt(static_cast<int>(s), level, name, value, &len) != 0) return Fail(errno);
  *length = static_cast<int>(len);
  return 0;
}

int getsockname(SOCKET s, SOCKADDR* address, int* length) {
  // The length is the buffer's capacity on entry and the address's size on return; if the call
  // fails it keeps the caller's value.
  if (address == nullptr || length == nullptr || *length < 0) return Fail(EFAULT);
  socklen_t len = static_cast<socklen_t>(*length);
  if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(address), &len) != 0) return Fail(errno);
  *length = static_cast<int>(len);
  return 0;
}

int sendto(SOCKET s, const void* data, int length, int flags, const SOCKADDR* to, int tolen) {
  if (length < 0 || to == nullptr) return Fail(EINVAL);
  socklen_t len = to->sa_family == kAfInet6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (tolen < static_cast<int>(len)) return Fail(EFAULT);
  ssize_t n = RetryInterrupted([&] {
    // MSG_NOSIGNAL makes a broken connection come back as an error instead of raising SIGPIPE,
    // which would by default end the process.
    return ::sendto(static_cast<int>(s), data, static_cast<size_t>(length), flags | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(to), len);
  });
  if (n < 0) return Fail(errno);
  return static_cast<int>(n);
}

int recvfrom(SOCKET s, void* data, int length, int flags, SOCKADDR* from, int* fromlen) {
  if (length < 0) return Fail(EINVAL);
  socklen_t len = fromlen ? static_cast<socklen_t>(*fromlen) : 0;
  ssize_t n = RetryInterrupted([&] {
    // The kernel overwrites len, so each attempt starts again from the caller's capacity. *fromlen
    // changes only after success: 28 on entry becomes 16 for an IPv4 sender.
    len = fromlen ? static_cast<socklen_t>(*fromlen) : 0;
    return ::recvfrom(static_cast<int>(s), data, static_cast<size_t>(length), flags,
                      reinterpret_cast<sockaddr*>(from), fromlen ? &len : nullptr);
  });
  if (n < 0) return Fail(errno);
  if (fromlen) *fromlen = static_cast<int>(len);
  // Zero is a valid result, such as an empty datagram, and not a failure.
  return static_cast<int>(n);
}

int SetNonBlocking(SOCKET s, bool on) {
  int flags = ::fcntl(static_cast<int>(s), F_GETFL, 0);
  if (flags < 0) return Fail(errno);
  // The other status flags are read first and kept, since F_SETFL replaces the whole set.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(static_cast<int>(s), F_SETFL, flags) != 0) return Fail(errno);
  return 0;
}

int inet_pton(int family, const char* text, void* address) {
  if (text == nullptr || address == nullptr) {
    t_last_error = WSAEFAULT;
    return -1;
  }
  if (family != kAfInet && family != kAfInet6) {
    t_last_error = WSAEAFNOSUPPORT;
    return -1;
  }
  int r = ::inet_pton(family, text, address);
  // The error is set directly because the system call leaves errno alone for malformed text.
  if (r != 1) t_last_error = WSAEINVAL;
  return r == 1 ? 1 : 0;
}

const char* inet_ntop(int family, const void* address, char* text, size_t size) {
  if (address == nullptr || text == nullptr) {
    t_last_error = WSAEFAULT;
    return nullptr;
  }
  const char* r = ::inet_ntop(family, address, text, static_cast<socklen_t>(size));
  // A buffer that is too small gives ENOSPC, which the errno mapping does not list; it is turned
  // into EFAULT so that the caller sees WSAEFAULT rather than WSAEINVAL.
  if (r == nullptr) Fail(errno == ENOSPC ? EFAULT : errno);
  return r;
}

int WSAAddressToStringA(const SOCKADDR* address, DWORD length, char* text, DWORD* size) {
  if (address == nullptr || text == nullptr || size == nullptr) return Fail(EFAULT);
  char host[64];
  // Holds the longest result: 45 characters of IPv6 text, 11 of scope, 2 brackets, a colon and 5
  // port digits make 64, plus the terminator.
  char out[96];
  if (address->sa_family == kAfInet) {
    if (length < sizeof(SOCKADDR_IN)) return Fail(EFAULT);
    const auto* a = reinterpret_cast<const SOCKADDR_IN*>(address);
    if (!::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host)) return Fail(errno);
    uint16_t port = NetworkToHost16(a->sin_port);
    if (port) std::snprintf(out, sizeof out, "%s:%u", host, port);
    else std::snprintf(out, sizeof out, "%s", host);
  } else if (address->sa_family == kAfInet6) {
    if (length < sizeof(SOCKADDR_IN6)) return Fail(EFAULT);
    const auto* a = reinterpret_cast<const SOCKADDR_IN6*>(address);
    if (!::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host)) return Fail(errno);
    uint16_t port = NetworkToHost16(a->sin6_port);
    char scope[16] = "";
    // The scope follows the host after a percent sign, inside the brackets: fe80::1 with scope 2
    // and port 80 gives "[fe80::1%2]:80", and without a port "fe80::1%2".
    if (a->sin6_scope_id) std::snprintf(scope, sizeof scope, "%%%u", a->sin6_scope_id);
    if (port) std::snprintf(out, sizeof out, "[%s%s]:%u", host, scope, port);
    else std::snprintf(out, sizeof out, "%s%s", host, scope);
  } else {
    return Fail(EAFNOSUPPORT);
  }
  size_t need = std::strlen(out) + 1;
  if (*size < need) {
    *size = static_cast<DWORD>(need);
    return Fail(EFAULT);
  }
  std::memcpy(text, out, need);
  *size = static_cast<DWORD>(need);
  return 0;
}

}  // namespace platform::net
