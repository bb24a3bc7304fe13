// The container's plain socket routines: receive and send loops with retry flags, closing,
// time-outs, host-name resolution with a process-wide cache, dotted quads, the "connection
// gone" error classes, one HTTP message from a stream socket, and free UDP port search.
// Every routine logs its own failure and answers a code; none throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/socket_extra.h"

using VYRSOCKET = platform::net::SOCKET;

// Retry flags of the receive and send loops.
constexpr int kSocketFirstData = 1;      // return after the first call that delivered data
constexpr int kSocketRetryWouldBlock = 2;
constexpr int kSocketRetryTimeout = 8;

constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;

// 0, the Winsock error, or 10101 when the peer closed (amount holds what arrived).
int ReceiveBuffer(VYRSOCKET s, char* buffer, int* amount, int flags);
// 0 (size = datagram length) or the Winsock error. A datagram longer than the buffer is an
// error (10040): it is never handed on cut.
int ReceiveFromBuffer(VYRSOCKET s, char* buffer, int* size, int flags, platform::net::SOCKADDR_IN* from);
// 0 when all was sent; 1 on failure, the Winsock error left as the thread's last.
int SendBuffer(VYRSOCKET s, const char* data, int length, int flags);
// 10038 for -1/0; otherwise the variable is -1 and the result is closesocket's.
int CloseSocketExt(VYRSOCKET* s);
int SetSocketTimeOut(uint32_t milliseconds, VYRSOCKET s);
int InitializeSocket(VYRSOCKET s);
int DisableBlockSocket(VYRSOCKET s);
int EnableBlockSocket(VYRSOCKET s);
bool IsConnectionLostError(int error);

// Address in network byte order, 0 when the text is not a valid dotted quad.
uint32_t ParseDottedQuad(std::string_view text);
std::string FormatDottedQuad(uint32_t networkAddress);

// Host text (name or dotted quad, optionally ":port") to an address in network byte order;
// kInaddrNone on failure. With no text the local host is meant. A name that starts with a
// digit but is not a dotted quad is still looked up (host names may start with digits).
uint32_t GetHostIP(int32_t* port, const char* host, bool useCache);
// The resolver used for names: start-up installs SystemResolve; tests install counting fakes
// (null falls back to the system one as well).
// It answers every address of the name, in network byte order, with the time to live in
// seconds (0 = keep until the cache is cleared).
struct HostResolution {
  std::vector<uint32_t> Addresses;
  uint32_t TtlSeconds = 0;
};
using HostResolver = std::function<HostResolution(const std::string& name)>;
void SetHostResolver(HostResolver resolver);
bool HostResolverInstalled();
// The system's answer: DNS for its time to live, else the system lookup (kept until cleared).
HostResolution SystemResolve(const std::string& name);
// The clock of the cache's time to live (milliseconds; tests inject theirs).
void SetHostCacheClock(std::function<uint64_t()> clock);
// Empties the host cache (the network monitor calls it on an address change).
void ClearHostCache();
int HostCacheCount();

// One HTTP message (head up to and including the blank line, and its body: as many bytes as its
// Content-Length says, or its chunks decoded) from a stream socket. Heads above `maxHead` (at
// most kMaxHTTPHead) and bodies above kMaxHTTPBody are refused, and so is a message whose body
// cannot be delimited for sure (see HTTPMessageFraming). With no body wanted (null) only the
// head is read and checked. Nothing past the message is taken from the socket: bytes that
// arrived with the head (the body of a head-only read, a next request) stay unread for the
// caller. 1 on success; 0 when the peer closed or failed before the message was whole, or the
// message was refused.
constexpr size_t kMaxHTTPHead = 64 * 1024;
constexpr size_t kMaxHTTPBody = 16 * 1024 * 1024;
int ReceiveHTTPMessage(VYRSOCKET s, std::string* head, std::string* body, size_t maxHead = kMaxHTTPHead);

// How the body of a message with this head is delimited. A Transfer-Encoding whose last coding
// is chunked wins over any Content-Length (so two peers can never read one message two ways);
// a request with another Transfer-Encoding, Content-Length values that differ, and one that is
// not a plain decimal number of at most 16 digits cannot be delimited for sure: `kInvalid`.
// A response with a Transfer-Encoding that does not end in chunked lasts until the peer closes.
struct HTTPFraming {
  enum Kind { kLength, kChunked, kUntilClose, kInvalid } kind = kLength;
  size_t length = 0;  // kLength: the body's bytes (0 when the head names none)
};
HTTPFraming HTTPMessageFraming(const std::string& head);

// A bound UDP socket and its port, owned by whoever holds the record. A media reservation
// also holds the port above it, where the call's RTCP goes (RTCPSocket; otherwise invalid).
struct UDPPortRecord {
  VYRSOCKET Socket = platform::net::INVALID_SOCKET;
  int32_t Port = 0;
  VYRSOCKET RTCPSocket = platform::net::INVALID_SOCKET;
  UDPPortRecord() = default;
  UDPPortRecord(const UDPPortRecord&) = delete;
  UDPPortRecord& operator=(const UDPPortRecord&) = delete;
  ~UDPPortRecord();
  // Gives up the port (both ports); the number stays.
  void CloseSockets();
};
std::unique_ptr<UDPPortRecord> FindFreeUDPPort(int firstPort, int lastPort, bool evenOnly, bool reuseAddress);
// The first even port of the range whose odd neighbour is free as well, both bound (0.0.0.0,
// no sharing): the RTP port of a call and its RTCP port. None when no such pair is left.
std::unique_ptr<UDPPortRecord> FindFreeMediaPorts(int firstPort, int lastPort);
