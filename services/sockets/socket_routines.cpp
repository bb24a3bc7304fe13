// Socket routines over the platform's Winsock layer. The host cache keeps names exactly as
// looked up; entries live for the resolver's time to live (or until the cache is cleared).
#include "services/sockets/socket_routines.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "core/runtime/logging.h"
#include "platform/kernel.h"
#include "platform/net/dns_srv.h"
#include "platform/text.h"
#include "services/sockets/http_request_reader.h"

namespace net = platform::net;

namespace {

// ExpiresAt is in the milliseconds of NowMs, and Address has its first octet in the lowest byte.
struct CacheEntry {
  uint32_t Address = 0;
  uint64_t ExpiresAt = 0;  // 0 = never
};

// Guards the cache, g_resolver and g_clock together.
std::mutex g_cacheLock;
std::map<std::string, CacheEntry>& Cache() {
  // Never destroyed: monitor threads may still look names up while the process exits.
  static auto* cache = new std::map<std::string, CacheEntry>;
  return *cache;
}
HostResolver g_resolver;
std::function<uint64_t()> g_clock;

// Call with g_cacheLock held, since g_clock can be replaced under it. An installed clock therefore
// runs inside the lock and must not call the host cache functions, which would lock it again.
uint64_t NowMs() {
  if (g_clock) return g_clock();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

uint32_t SocketId(VYRSOCKET s) { return static_cast<uint32_t>(s); }

// Strips spaces and tabs only; other white space stays.
std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace

// `*amount` is the size wanted on entry and the bytes received on return, also after an error.
// Without kSocketFirstData it returns 0 only once the whole amount is in. The buffer is zeroed
// first, so the part not received reads as zeros.
int ReceiveBuffer(VYRSOCKET s, char* buffer, int* amount, int flags) {
  if (buffer == nullptr || amount == nullptr || *amount < 0) return net::WSAEFAULT;
  int wanted = *amount;
  std::memset(buffer, 0, static_cast<size_t>(wanted));
  int received = 0;
  *amount = 0;
  while (true) {
    int n = net::recv(s, buffer + received, wanted - received, 0);
    if (n < 0) {
      int error = net::WSAGetLastError();
      // With this flag there is no limit on the retries: the call waits until data, a close or
      // another error.
      if (error == net::WSAETIMEDOUT && (flags & kSocketRetryTimeout)) continue;
      if (error == net::WSAEWOULDBLOCK && (flags & kSocketRetryWouldBlock)) {
        Sleep(1);
        continue;
      }
      VYRCCLogMessage("ReceiveBuffer: Id: %08X - Error: %d, Total Amount: %d, Current Received: %d", SocketId(s), error,
                      wanted, -1);
      return error;
    }
    received += n;
    *amount = received;
    // Tested before n == 0, so a request for zero bytes succeeds instead of being taken for a
    // closed connection.
    if (received >= wanted) return 0;
    if (n == 0) {
      VYRCCLogMessage("ReceiveBuffer: Id: %08X - Connection Closed,  Last Error: %d, Total Amount: %d, Current Received: %d",
                      SocketId(s), net::WSAGetLastError(), wanted, 0);
      // The peer closed before the whole amount came; `*amount` tells how much did.
      return net::WSAEDISCON;
    }
    if (flags & kSocketFirstData) return 0;
  }
}

// Takes one datagram per call. `*size` is the room on entry and the datagram's length on success;
// on an error it is left as it was. An empty datagram is a success with size 0.
int ReceiveFromBuffer(VYRSOCKET s, char* buffer, int* size, int flags, net::SOCKADDR_IN* from) {
  if (buffer == nullptr || size == nullptr || *size < 0) return net::WSAEFAULT;
  std::memset(buffer, 0, static_cast<size_t>(*size));
  while (true) {
    net::SOCKADDR_IN sender{};
    int fromLength = sizeof sender;
    int n = net::recvfromWhole(s, buffer, *size, reinterpret_cast<net::SOCKADDR*>(&sender), &fromLength);
    if (n < 0) {
      int error = net::WSAGetLastError();
      if (error == net::WSAETIMEDOUT && (flags & kSocketRetryTimeout)) continue;
      if (error == net::WSAEWOULDBLOCK && (flags & kSocketRetryWouldBlock)) {
        Sleep(1);
        continue;
      }
      VYRCCLogMessage("ReceiveFromBuffer: Id: %08X - Get Header - Error: %d", SocketId(s), error);
      // A datagram longer than the buffer leaves its first bytes there: the caller may still
      // answer the sender.
      if (error == net::WSAEMSGSIZE && from) *from = sender;
      return error;
    }
    *size = n;
    if (from) *from = sender;
    return 0;
  }
}

// Loops over partial sends until everything is handed to the socket. Answers 0 or 1, not an error
// code: the code is left for WSAGetLastError, and how much went out before the failure is not
// reported.
int SendBuffer(VYRSOCKET s, const char* data, int length, int flags) {
  int sent = 0;
  while (sent < length) {
    int n = net::send(s, data + sent, length - sent, 0);
    if (n < 0) {
      int error = net::WSAGetLastError();
      if (error == net::WSAETIMEDOUT && (flags & kSocketRetryTimeout)) continue;
      if (error == net::WSAEWOULDBLOCK && (flags & kSocketRetryWouldBlock)) {
        Sleep(1);
        continue;
      }
      VYRCCLogMessage("SendBuffer: Id: %08X - #1 Error: %d", SocketId(s), error);
      // Set again because the logging call in between may have changed the last error.
      net::WSASetLastError(error);
      return 1;
    }
    sent += n;
  }
  return 0;
}

// Both 0 and -1 count as no socket.
int CloseSocketExt(VYRSOCKET* s) {
  if (s == nullptr || *s == -1 || *s == 0) return net::WSAENOTSOCK;
  // The caller's variable is cleared before the close, so a second call with it gets WSAENOTSOCK
  // instead of closing a handle that may have been reused.
  VYRSOCKET socket = *s;
  *s = -1;
  net::shutdown(socket, net::SD_BOTH);
  int r = net::closesocket(socket);
  if (r != 0) VYRCCLogMessage("CloseSocketExt: Id: %08X - Error: %d", SocketId(socket), net::WSAGetLastError());
  return r;
}

int SetSocketTimeOut(uint32_t milliseconds, VYRSOCKET s) {
  if (net::SetSendTimeout(s, milliseconds) != 0)
    VYRCCLogMessage("SetSocketTimeOut: Id: %08X (SO_SNDTIMEO) - Error: %d", SocketId(s), net::WSAGetLastError());
  if (net::SetReceiveTimeout(s, milliseconds) != 0)
    VYRCCLogMessage("SetSocketTimeOut: Id: %08X (SO_RCVTIMEO) - Error: %d", SocketId(s), net::WSAGetLastError());
  return 0;
}

// Sets ten-second time-outs both ways, and a linger of 60 seconds, so closing a blocking socket
// may wait that long for unsent data.
int InitializeSocket(VYRSOCKET s) {
  SetSocketTimeOut(10000, s);
  net::LINGER linger{1, 60};
  if (net::setsockopt(s, net::kSolSocket, net::kSoLinger, &linger, sizeof linger) != 0)
    VYRCCLogMessage("InitializeSocket: Id: %08X (SO_LINGER) - Error: %d", SocketId(s), net::WSAGetLastError());
  return 0;
}

// Answers 1 whatever the outcome; a failure shows only in the log. The same holds for
// EnableBlockSocket.
int DisableBlockSocket(VYRSOCKET s) {
  if (net::SetNonBlocking(s, true) != 0)
    VYRCCLogMessage("DisableBlockSocket: Id: %08X - Error: %d", SocketId(s), net::WSAGetLastError());
  return 1;
}

int EnableBlockSocket(VYRSOCKET s) {
  if (net::SetNonBlocking(s, false) != 0)
    VYRCCLogMessage("EnableBlockSocket: Id: %08X - Error: %d", SocketId(s), net::WSAGetLastError());
  return 1;
}

// Time-outs and "would block" are not in this set: after them the connection may still be usable.
bool IsConnectionLostError(int error) {
  return error == net::WSAENOTSOCK || (error >= 10050 && error <= 10054) || error == net::WSAENOTCONN ||
         error == net::WSAEDISCON;
}

uint32_t ParseDottedQuad(std::string_view text) {
  if (text.size() > 67) return 0;
  uint32_t fields[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The last field takes all the remaining text, so "1.2.3.4.5" leaves "4.5" here and fails on
    // its dot.
    size_t end = i < 3 ? text.find('.', start) : text.size();
    if (end == std::string_view::npos) return 0;
    std::string_view part = text.substr(start, end - start);
    if (part.empty() || part.size() > 3) return 0;
    uint32_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 255) return 0;
    fields[i] = v;
    start = end + 1;
  }
  return fields[0] | (fields[1] << 8) | (fields[2] << 16) | (fields[3] << 24);
}

// The reverse of ParseDottedQuad, lowest byte first. The longest result is 15 characters and its
// terminator.
std::string FormatDottedQuad(uint32_t a) {
  char text[20];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, (a >> 24) & 0xFF);
  return text;
}

// DNS first, so that the answer's time to live is known; names only the hosts file knows
// (and resolvers that cannot be reached) fall back to the system lookup, kept until cleared.
HostResolution SystemResolve(const std::string& name) {
  HostResolution r;
  // A name without a dot is not sent to DNS and goes straight to the system lookup.
  if (name.find('.') != std::string::npos && net::DnsQueryA(name, r.Addresses, &r.TtlSeconds) == 0) return r;
  r.Addresses = net::ResolveHostV4(name);
  // Reset in case the failed query wrote a value; GetHostIP stores 0 as an entry that does not
  // expire.
  r.TtlSeconds = 0;
  return r;
}

bool HostResolverInstalled() {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  return static_cast<bool>(g_resolver);
}

// Names already cached keep their addresses until they expire or ClearHostCache runs. A lookup
// under way goes on with the resolver it copied.
void SetHostResolver(HostResolver resolver) {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  g_resolver = std::move(resolver);
}

// Entries keep expiry times worked out on the previous clock, so clear the cache when the two
// clocks do not agree.
void SetHostCacheClock(std::function<uint64_t()> clock) {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  g_clock = std::move(clock);
}

void ClearHostCache() {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  Cache().clear();
}

// Includes expired entries, since one is removed only when its name is looked up again.
int HostCacheCount() {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  return static_cast<int>(Cache().size());
}

// Only checks the characters: "1.2" and "..." pass too, and ParseDottedQuad decides whether the
// text is an address.
static bool LooksNumeric(std::string_view name) {
  for (char c : name)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return !name.empty();
}

// Accepts a name or address with an optional ":port", or null for this machine's own name. Answers
// kInaddrNone on failure. `*port` is written only when the text has a colon, so the caller can set
// a default beforehand.
uint32_t GetHostIP(int32_t* port, const char* host, bool useCache) {
  std::string name;
  if (host != nullptr) {
    std::string_view in(host, strnlen(host, 511));
    name = Trim(in);
    // A text of digits and dots alone is an address: it must be a valid one.
    size_t colon = name.find(':');
    std::string_view hostPart = std::string_view(name).substr(0, colon);
    if (LooksNumeric(hostPart) && ParseDottedQuad(hostPart) == 0 && hostPart != "0.0.0.0") {
      VYRCCLogMessage("GetHostIP: [INVALID] \"%s\"", name.c_str());
      return kInaddrNone;
    }
    if (colon != std::string::npos) {
      std::string portText = name.substr(colon + 1);
      // Text with no number gives 0, and anything after the digits is ignored: "80/x" gives 80.
      // The range is not checked.
      if (port) *port = static_cast<int32_t>(std::strtol(portText.c_str(), nullptr, 10));
      name.resize(colon);
    }
  } else {
    char local[513] = {};
    net::gethostname(local, sizeof local);
    name = local;
  }
  if (name.empty()) {
    VYRCCLogMessage("GetHostIP: [ERROR] \"%s\"", name.c_str());
    return kInaddrNone;
  }
  // Copied under the lock and called outside it, so a slow lookup does not hold up other threads.
  // Two threads may thus resolve the same name at once, and the later one's result stays in the
  // cache.
  HostResolver resolver;
  {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (useCache) {
      // The key is the trimmed text without its port and is case-sensitive, so two spellings of
      // one host make two entries.
      auto it = Cache().find(name);
      if (it != Cache().end()) {
        if (it->second.ExpiresAt == 0 || NowMs() < it->second.ExpiresAt) return it->second.Address;
        Cache().erase(it);
      }
    }
    resolver = g_resolver;
  }
  uint32_t address = 0;
  uint32_t ttl = 0;
  if (LooksNumeric(name)) {
    address = ParseDottedQuad(name);
    if (address == 0) {
      VYRCCLogMessage("GetHostIP: [ERROR] \"%s\"", name.c_str());
      return kInaddrNone;
    }
  } else {
    HostResolution r = resolver ? resolver(name) : SystemResolve(name);
    // The first non-zero address is used; the others are not kept.
    for (uint32_t a : r.Addresses)
      if (a != 0) {
        address = a;
        break;
      }
    ttl = r.TtlSeconds;
  }
  // Failures are not cached, so the next call asks again.
  if (address == 0 || address == kInaddrNone) {
    VYRCCLogMessage("GetHostIP: [ERROR] \"%s\"", name.c_str());
    return kInaddrNone;
  }
  if (useCache) {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    // A time to live of 30 seconds at clock 5000 expires at 35000. It is widened before the
    // multiplication, which would wrap in 32 bits from about 4.3 million seconds. Numeric
    // addresses have a ttl of 0 and do not expire.
    Cache()[name] = CacheEntry{address, ttl ? NowMs() + static_cast<uint64_t>(ttl) * 1000 : 0};
  }
  return address;
}

namespace {

// The comma-separated elements of a field value, each without its blanks; empty ones dropped.
std::vector<std::string> FieldElements(std::string_view value) {
  std::vector<std::string> out;
  size_t at = 0;
  // Taking the last element sets `at` one past the size, which ends the loop. "5, ,5" gives two
  // elements, "5" and "5".
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    std::string element = Trim(value.substr(at, comma - at));
    if (!element.empty()) out.push_back(std::move(element));
    at = comma + 1;
  }
  return out;
}

// At most 16 digits, so the std::stoull calls in HTTPMessageFraming cannot overflow and throw.
// Signs and inner blanks are refused.
bool IsDecimal(const std::string& text) {
  if (text.empty() || text.size() > 16) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Gathers the values of every Content-Length and Transfer-Encoding field first and decides
// afterwards, so a field that is repeated counts the same as one with a comma-separated list.
HTTPFraming HTTPMessageFraming(const std::string& head) {
  HTTPFraming framing;
  const bool response = platform::StartsWithNoCase(head, "HTTP/");
  std::vector<std::string> lengths, codings;
  bool hasLength = false, hasCodings = false, invalid = false;
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string_view line(head.data() + start, end - start);
    // Stays on this line's CRLF, which the next round steps over to reach the following line.
    pos = end < head.size() ? end : std::string::npos;
    const size_t colon = line.find(':');
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    const std::string bare = Trim(name);
    const bool isLength = platform::EqualsNoCase(bare, "content-length");
    const bool isCoding = platform::EqualsNoCase(bare, "transfer-encoding");
    if (!isLength && !isCoding) continue;
    // Blanks between a framing field's name and its colon are read differently by different
    // peers, which is how one message gets read as two.
    if (bare.size() != name.size()) invalid = true;
    std::vector<std::string> elements = FieldElements(line.substr(colon + 1));
    if (isLength) {
      hasLength = true;
      // A length field without a value is refused here, which also means `lengths` is never empty
      // when its front is read below.
      if (elements.empty()) invalid = true;
      lengths.insert(lengths.end(), elements.begin(), elements.end());
    } else {
      hasCodings = true;
      codings.insert(codings.end(), elements.begin(), elements.end());
    }
  }
  if (invalid) {
    framing.kind = HTTPFraming::kInvalid;
    return framing;
  }
  if (hasCodings) {
    // "chunked" must appear once and come last. "gzip, chunked" is kChunked, and "chunked, gzip"
    // is kInvalid. "gzip" alone is kUntilClose for a response but kInvalid for a request, which
    // cannot end its body by closing and still get an answer.
    size_t chunked = 0;
    for (const std::string& c : codings) chunked += platform::EqualsNoCase(c, "chunked") ? 1 : 0;
    const bool endsChunked = !codings.empty() && platform::EqualsNoCase(codings.back(), "chunked");
    if (endsChunked && chunked == 1) framing.kind = HTTPFraming::kChunked;
    else if (response && chunked == 0 && !codings.empty()) framing.kind = HTTPFraming::kUntilClose;
    else framing.kind = HTTPFraming::kInvalid;
    return framing;
  }
  if (hasLength) {
    for (const std::string& l : lengths) {
      if (!IsDecimal(l)) {
        framing.kind = HTTPFraming::kInvalid;
        return framing;
      }
    }
    // Repeated values must name one length (as numbers: leading zeros change no length).
    const unsigned long long first = std::stoull(lengths.front());
    // "5, 05" is one length, and "5, 6" is refused.
    for (const std::string& l : lengths) {
      if (std::stoull(l) != first) {
        framing.kind = HTTPFraming::kInvalid;
        return framing;
      }
    }
    framing.length = static_cast<size_t>(first);
  }
  return framing;
}

// Looks at what has arrived without taking it: waits for data like the receive loop (retrying
// "would block", and a time-out when asked), answers the amount seen or -1 (the peer closed or
// the socket failed).
static int PeekSome(VYRSOCKET s, char* buffer, int length, bool retryTimeout) {
  constexpr int kMsgPeek = 2;  // MSG_PEEK
  while (true) {
    const int n = net::recv(s, buffer, length, kMsgPeek);
    if (n > 0) return n;
    if (n == 0) {
      VYRCCLogMessage("ReceiveHTTPMessage: Id: %08X - Connection Closed", SocketId(s));
      return -1;
    }
    const int error = net::WSAGetLastError();
    if (error == net::WSAEWOULDBLOCK || (retryTimeout && error == net::WSAETIMEDOUT)) {
      // Only "would block" returns at once and needs the pause; a time-out has already waited
      // inside recv.
      if (error == net::WSAEWOULDBLOCK) Sleep(1);
      continue;
    }
    VYRCCLogMessage("ReceiveHTTPMessage: Id: %08X - Error: %d", SocketId(s), error);
    return -1;
  }
}

// Takes `count` bytes that were looked at already out of the socket.
static bool Discard(VYRSOCKET s, size_t count) {
  char sink[4096];
  while (count > 0) {
    int amount = static_cast<int>(std::min(count, sizeof sink));
    // Without kSocketFirstdata the whole amount is taken on success, so the count reaches zero:
    // 10000 bytes go as 4096, 4096 and 1808.
    if (ReceiveBuffer(s, sink, &amount, kSocketRetryWouldBlock | kSocketRetryTimeout) != 0) return false;
    count -= static_cast<size_t>(amount);
  }
  return true;
}

// The head is taken from the socket only up to its blank line (the rest is looked at, not
// taken), and the body only to its end, so whatever follows the message is still in the socket
// for the caller: a body that came with the head of a head-only read, or a next request.
int ReceiveHTTPMessage(VYRSOCKET s, std::string* head, std::string* body, size_t maxHead) {
  // Answers 1 for a good message and 0 for everything else, with `head` and `body` left empty. A
  // null `body` asks for the head alone.
  if (head == nullptr) return 0;
  head->clear();
  if (body) body->clear();
  maxHead = std::min(maxHead, kMaxHTTPHead);
  if (body != nullptr) {
    HTTPRequestReader reader(maxHead, kMaxHTTPBody);
    std::vector<char> chunk(64 * 1024);
    while (reader.Current() == HTTPRequestReader::State::kNeedMore) {
      // A time-out ends the wait for the head, but once the head is whole it is retried, so a slow
      // body is waited for.
      const int seen = PeekSome(s, chunk.data(), static_cast<int>(chunk.size()), reader.HeadComplete());
      if (seen < 0) return 0;
      size_t taken = 0;
      reader.Feed(chunk.data(), static_cast<size_t>(seen), &taken);
      // Only what the reader used leaves the socket. A following request that was seen in the same
      // look stays there.
      if (!Discard(s, taken)) return 0;
    }
    if (reader.Current() != HTTPRequestReader::State::kComplete) {
      VYRCCLogMessage("ReceiveHTTPMessage: Id: %08X - message refused (%d)", SocketId(s), reader.RefusalStatus());
      return 0;
    }
    *head = reader.Head();
    *body = reader.Body();
    return 1;
  }
  std::string buffer;
  char chunk[2048];
  while (true) {
    if (buffer.size() >= maxHead) {
      VYRCCLogMessage("ReceiveHTTPMessage: Id: %08X - head too long", SocketId(s));
      return 0;
    }
    // Never looks at more than the room left, so the head cannot pass maxHead.
    const int seen = PeekSome(s, chunk, static_cast<int>(std::min(sizeof chunk, maxHead - buffer.size())), false);
    if (seen < 0) return 0;
    const size_t before = buffer.size();
    const size_t searchFrom = before >= 3 ? before - 3 : 0;
    buffer.append(chunk, static_cast<size_t>(seen));
    const size_t blank = buffer.find("\r\n\r\n", searchFrom);
    // Counts only this round's bytes up to the blank line's end. With 100 bytes held and the blank
    // line at 98, two more are taken.
    const size_t take = blank == std::string::npos ? static_cast<size_t>(seen) : blank + 4 - before;
    // The bytes looked at are dropped and their place is filled by a real read, which removes
    // exactly that many from the socket.
    buffer.resize(before);
    buffer.append(take, '\0');
    int amount = static_cast<int>(take);
    if (ReceiveBuffer(s, buffer.data() + before, &amount, kSocketRetryWouldBlock) != 0) return 0;
    if (blank != std::string::npos) break;
  }
  const HTTPFraming framing = HTTPMessageFraming(buffer);
  // The body is not read here, but a head whose body could not be delimited is still refused.
  // Unlike the path above, a response that runs until the close is accepted.
  if (framing.kind == HTTPFraming::kInvalid || (framing.kind == HTTPFraming::kLength && framing.length > kMaxHTTPBody)) {
    VYRCCLogMessage("ReceiveHTTPMessage: Id: %08X - body length bad or too large", SocketId(s));
    return 0;
  }
  *head = std::move(buffer);
  return 1;
}

UDPPortRecord::~UDPPortRecord() { CloseSockets(); }

// May be called repeatedly: both handles are invalid afterwards, so the destructor finds nothing
// left to close.
void UDPPortRecord::CloseSockets() {
  if (Socket != net::INVALID_SOCKET && Socket != 0) CloseSocketExt(&Socket);
  if (RTCPSocket != net::INVALID_SOCKET && RTCPSocket != 0) CloseSocketExt(&RTCPSocket);
  Socket = net::INVALID_SOCKET;
  RTCPSocket = net::INVALID_SOCKET;
}

// Tries the ports from firstPort to lastPort inclusive and returns the first that binds, on all
// local addresses. The record holds the bound socket, so the port stays taken for as long as the
// record keeps it. A first port of 0 or less lets the system choose.
std::unique_ptr<UDPPortRecord> FindFreeUDPPort(int firstPort, int lastPort, bool evenOnly, bool reuseAddress) {
  int candidate = std::max(firstPort, 0);
  int last = lastPort;
  while (true) {
    // Rounded up before the range test, so an even port asked for in 5001 to 5001 gives null.
    if (evenOnly && (candidate & 1)) ++candidate;
    if (candidate > 65535 || candidate > last) return nullptr;
    VYRSOCKET s = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
    if (s == net::INVALID_SOCKET) return nullptr;
    bool reuse = reuseAddress && candidate != 0;
    if (reuse) {
      int one = 1;
      if (net::setsockopt(s, net::kSolSocket, net::kSoReuseAddr, &one, sizeof one) != 0) {
        net::closesocket(s);
        ++candidate;
        continue;
      }
    }
    net::SOCKADDR_IN address{};
    address.sin_family = net::kAfInet;
    address.sin_port = net::HostToNetwork16(static_cast<uint16_t>(candidate));
    if (net::bind(s, reinterpret_cast<net::SOCKADDR*>(&address), sizeof address) != 0) {
      net::closesocket(s);
      // Port 0 already left the choice to the system, so there is no next port to try.
      if (candidate == 0) return nullptr;
      ++candidate;
      continue;
    }
    net::SOCKADDR_IN bound{};
    int length = sizeof bound;
    // With port 0 only the socket itself knows which port it was given.
    net::getsockname(s, reinterpret_cast<net::SOCKADDR*>(&bound), &length);
    int port = net::NetworkToHost16(bound.sin_port);
    if (evenOnly && (port & 1)) {
      // Only a port the system chose can be odd here: try its even neighbour once.
      net::closesocket(s);
      if (candidate != 0) return nullptr;
      // The range shrinks to that one port. If the system gave 50001, only 50002 is tried, and if
      // that is taken the next even candidate is past `last` and the search ends.
      candidate = port + 1;
      last = port + 1;
      continue;
    }
    auto record = std::make_unique<UDPPortRecord>();
    record->Socket = s;
    record->Port = port;
    return record;
  }
}

// Finds an even port for RTP with the next one free for RTCP, and returns both bound in one
// record.
std::unique_ptr<UDPPortRecord> FindFreeMediaPorts(int firstPort, int lastPort) {
  // At least 1, so that port 0 never hands the choice to the system and leaves the range.
  int candidate = std::max(firstPort, 1);
  while (true) {
    std::unique_ptr<UDPPortRecord> rtp = FindFreeUDPPort(candidate, lastPort, true, false);
    // The RTCP port must lie in the range too: with a last port of 5000, RTP on 5000 is refused.
    if (!rtp || rtp->Port + 1 > std::min(lastPort, 65535)) return nullptr;
    // Tried while the RTP socket is still bound. If it fails, `rtp` goes out of scope and frees
    // its port before the next round.
    std::unique_ptr<UDPPortRecord> rtcp = FindFreeUDPPort(rtp->Port + 1, rtp->Port + 1, false, false);
    if (rtcp) {
      rtp->RTCPSocket = rtcp->Socket;
      // The socket now belongs to `rtp`; without this the destructor of `rtcp` would close it on
      // return.
      rtcp->Socket = net::INVALID_SOCKET;
      return rtp;
    }
    // The engine binds RTCP on the port above RTP: a port whose neighbour is taken would fail
    // the call when its media starts.
    candidate = rtp->Port + 2;
  }
}
