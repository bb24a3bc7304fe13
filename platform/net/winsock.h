// The Winsock subset the engine and the container's socket objects call, over BSD sockets.
// Socket errors come back as WSA codes through a per-thread last error; nothing here
// ever blocks a caller except where the Win32 call it stands for would.
#pragma once

#include "platform/types.h"

namespace platform::net {

using SOCKET = intptr_t;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Socket-level constants carry the values of the host system: they are handed to the
// kernel unchanged.
constexpr int kAfUnspec = 0;
constexpr int kAfInet = 2;
constexpr int kAfInet6 = 10;
constexpr int kSockDgram = 2;
constexpr int kIpProtoIp = 0;
constexpr int kIpProtoUdp = 17;
constexpr int kIpProtoIpv6 = 41;
constexpr int kSolSocket = 1;
constexpr int kSoReuseAddr = 2;
constexpr int kSoSndBuf = 7;
constexpr int kSoRcvBuf = 8;
constexpr int kSoPriority = 12;
constexpr int kSoLinger = 13;
constexpr int kIpTos = 1;
constexpr int kIpMulticastTtl = 33;
constexpr int kIpAddMembership = 35;
constexpr int kIpv6Tclass = 67;
constexpr int kIpv6V6Only = 26;

// WSA error codes (Windows values).
constexpr int WSA_IO_PENDING = 997;
constexpr int WSA_OPERATION_ABORTED = 995;
constexpr int WSA_WAIT_TIMEOUT = 258;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;

// Address records with the host system's layout (family in host order, port and
// address in network order). The storage form is 128 bytes, as the engine expects.
struct IN_ADDR {
  uint8_t s_bytes[4];
};
struct IN6_ADDR {
  uint8_t s6_bytes[16];
};
struct SOCKADDR {
  uint16_t sa_family;
  char sa_data[14];
};
struct SOCKADDR_IN {
  uint16_t sin_family;
  uint16_t sin_port;  // network order
  IN_ADDR sin_addr;
  uint8_t sin_zero[8];
};
struct SOCKADDR_IN6 {
  uint16_t sin6_family;
  uint16_t sin6_port;  // network order
  uint32_t sin6_flowinfo;
  IN6_ADDR sin6_addr;
  uint32_t sin6_scope_id;
};
struct alignas(8) SOCKADDR_STORAGE {
  uint16_t ss_family;
  uint8_t ss_pad[126];
};
static_assert(sizeof(SOCKADDR_STORAGE) == 128);
static_assert(sizeof(SOCKADDR_IN) == 16);
static_assert(sizeof(SOCKADDR_IN6) == 28);

struct LINGER {
  int l_onoff;
  int l_linger;
};
struct IP_MREQ {
  IN_ADDR imr_multiaddr;
  IN_ADDR imr_interface;
};

// Byte order of ports and IPv4 words on the wire.
constexpr uint16_t NetworkToHost16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
constexpr uint16_t HostToNetwork16(uint16_t v) { return NetworkToHost16(v); }

// Per-thread last socket error.
int WSAGetLastError();
void WSASetLastError(int error);
// Maps a host errno value to the WSA code.
int WSAErrorFromErrno(int error);

// Winsock start-up is reference-counted as on Windows; sockets work without it here.
int WSAStartup(WORD version);
int WSACleanup();

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const SOCKADDR* address, int length);
int closesocket(SOCKET s);
int setsockopt(SOCKET s, int level, int name, const void* value, int length);
int getsockopt(SOCKET s, int level, int name, void* value, int* length);
int getsockname(SOCKET s, SOCKADDR* address, int* length);
// Blocking forms, for callers that do their own waiting (tests, simple peers).
int sendto(SOCKET s, const void* data, int length, int flags, const SOCKADDR* to, int tolen);
int recvfrom(SOCKET s, void* data, int length, int flags, SOCKADDR* from, int* fromlen);
// Sets or clears non-blocking mode (FIONBIO).
int SetNonBlocking(SOCKET s, bool on);

// Text forms of addresses. inet_pton returns 1 on success, 0 for text that is not an
// address of that family, -1 for an unknown family.
int inet_pton(int family, const char* text, void* address);
const char* inet_ntop(int family, const void* address, char* text, size_t size);
// "a.b.c.d:port" / "[v6]:port" (port omitted when 0), as WSAAddressToStringA writes it.
int WSAAddressToStringA(const SOCKADDR* address, DWORD length, char* text, DWORD* size);

}  // namespace platform::net
