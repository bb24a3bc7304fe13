// Socket calls beyond the datagram subset: stream sockets, waits for readability, time-outs,
// the local host name and IPv4 name resolution. Failures set the per-thread WSA error, as
// the Winsock calls they stand for do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/winsock.h"

namespace platform::net {

constexpr int kSockStream = 1;
constexpr int kIpProtoTcp = 6;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAEDISCON = 10101;
constexpr int WSAHOST_NOT_FOUND = 11001;

int connect(SOCKET s, const SOCKADDR* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, SOCKADDR* address, int* length);
// On a blocking socket whose receive or send time-out ran out, the error is WSAETIMEDOUT
// (10060), as Winsock reports it; on a non-blocking socket with nothing to do, 10035.
int recv(SOCKET s, void* data, int length, int flags);
int send(SOCKET s, const void* data, int length, int flags);
int shutdown(SOCKET s, int how);
// SO_SNDTIMEO / SO_RCVTIMEO in milliseconds (0 = none), as Winsock takes them.
int SetSendTimeout(SOCKET s, uint32_t milliseconds);
int SetReceiveTimeout(SOCKET s, uint32_t milliseconds);
// Waits until the socket is readable: 1 readable, 0 the time ran out, -1 error.
int WaitReadable(SOCKET s, int timeoutMs);
// Waits on several sockets at once; `ready` gets one flag per socket. Same results.
int WaitReadableAny(const std::vector<SOCKET>& sockets, int timeoutMs, std::vector<bool>& ready);
// Blocking UDP receive cut to `length` bytes: a datagram longer than the buffer is reported as
// WSAEMSGSIZE (10040) and consumed, never handed on truncated.
int recvfromWhole(SOCKET s, void* data, int length, SOCKADDR* from, int* fromlen);
int gethostname(char* name, int length);
// IPv4 addresses of a host name in resolver order, network byte order. Empty when the name
// does not resolve (WSAHOST_NOT_FOUND).
std::vector<uint32_t> ResolveHostV4(const std::string& name);

}  // namespace platform::net
