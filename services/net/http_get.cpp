// Plain-socket GET of an http URL: only the status of the response head matters.
#include "services/net/http_get.h"

#include <cstdlib>
#include <cstring>

#include "core/runtime/records.h"
#include "platform/text.h"

namespace {

namespace net = platform::net;

// Tells whether an http URL answers with status 200, using one blocking IPv4 socket.
// HTTPGetBySocket splits the URL, resolves and connects, HTTPSendGetRequest sends the request and
// collects the head, and HTTPParseStatusLine reads the code from it. Nothing is kept between
// calls, and scope guards release the socket and the URL parts on each return. The Content-Length
// readers and HostPortEquals work on text alone.
constexpr char kGetUserAgent[] = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1 )";
constexpr size_t kVersionLimit = 64;

using platform::EqualsNoCase;

// The socket is closed on every way out.
struct SocketCloser {
  VYRSOCKET s = net::INVALID_SOCKET;
  ~SocketCloser() {
    if (s != net::INVALID_SOCKET) CloseSocketExt(&s);
  }
};

}  // namespace

// A name without a colon after it lets the search go on, but a colon without a usable number ends
// it with 0. "Content-Length : 42" gives 42.
int HTTPGetContentLength(std::string_view head, uint64_t* value) {
  constexpr std::string_view kName = "content-length";
  for (size_t at = 0; at + kName.size() <= head.size(); ++at) {
    if (!EqualsNoCase(head.substr(at, kName.size()), kName)) continue;
    size_t i = at + kName.size();
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    if (i >= head.size() || head[i] != ':') continue;
    ++i;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i, ++digits) {
      // Nineteen digits stay below 2^64, so the sum cannot wrap; a twentieth digit is refused
      // whatever its value, and leading zeros count too.
      if (digits >= 19) return 0;  // would not fit
      v = v * 10 + static_cast<uint64_t>(head[i] - '0');
    }
    if (digits == 0) return 0;
    *value = v;
    return 1;
  }
  return 0;
}

int HTTPGetContentLengthOrZero(std::string_view head, uint64_t* value) {
  *value = 0;
  return HTTPGetContentLength(head, value);
}

int HTTPParseStatusLine(std::string_view head, HTTPStatusLine* status) {
  *status = HTTPStatusLine{};
  if (head.substr(0, 5) != "HTTP/") return 0;
  // Line ends are searched for as well, so a first line without a space is refused instead of
  // borrowing a space from a later header.
  const size_t space = head.find_first_of(" \r\n");
  if (space == std::string_view::npos || head[space] != ' ' || space > kVersionLimit) return 0;
  size_t i = space;
  while (i < head.size() && head[i] == ' ') ++i;
  int code = 0;
  size_t digits = 0;
  // Reads up to four digits so that "2000" is seen as too long rather than taken as 200. "HTTP/1.1
  // 200 OK" gives version "HTTP/1.1" and code 200.
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9' && digits < 4; ++i, ++digits)
    code = code * 10 + (head[i] - '0');
  if (digits != 3 || (i < head.size() && head[i] != ' ' && head[i] != '\r' && head[i] != '\n')) return 0;
  status->Version = std::string(head.substr(0, space));
  status->Code = code;
  // The result is ignored on purpose: a head without a length is still valid and keeps the 0 set
  // by the reset.
  HTTPGetContentLength(head, &status->ContentLength);
  return 1;
}

int SendTextStripTabs(std::string* text, VYRSOCKET s) {
  std::erase(*text, '\t');
  return net::send(s, text->data(), static_cast<int>(text->size()), 0) == net::SOCKET_ERROR ? 0 : 1;
}

int HTTPSendGetRequest(const UrlComponents& url, VYRSOCKET s, std::string* head) {
  // The request names the path only: servers take the origin form from every client, while the
  // absolute form is meant for proxies. The Host line tells the server which site is meant.
  std::string path = url.path && *url.path ? url.path : "/";
  std::string host = url.host ? url.host : "";
  // The port joins the Host line only when the URL names one, so the default 80 is not spelled
  // out.
  if (url.port && *url.port) host += std::string(":") + url.port;
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: " + kGetUserAgent + "\r\n\r\n";
  if (SendTextStripTabs(&request, s) == 0) return 0;
  return ReceiveHTTPMessage(s, head, nullptr, kHTTPGetHeadLimit);
}

int HTTPGetBySocket(const char* url, uint32_t timeoutMs) {
  if (url == nullptr || *url == 0) return 0;
  char* escaped = EscapeURLSpacesCopy(url);
  if (escaped == nullptr) return 0;
  UrlComponents parts;
  const int split = ParseURL(escaped, &parts);
  MemFree(escaped);
  // Set up before the result of the split is tested, so that a failed split releases its parts
  // too.
  struct PartsFree {
    UrlComponents* p;
    ~PartsFree() { FreeUrlComponents(p); }
  } partsFree{&parts};
  if (split == 0 || parts.host == nullptr || *parts.host == 0) return 0;
  // The scheme is compared with its colon. A URL without a scheme counts as http, and "https:" is
  // refused.
  if (parts.scheme && *parts.scheme && !EqualsNoCase(parts.scheme, "http:")) return 0;
  int32_t port = 80;
  if (parts.port && *parts.port) {
    char* end = nullptr;
    const long value = std::strtol(parts.port, &end, 10);
    // The whole text must be a number: "80a" stops at the "a" and is refused, as are 0 and 65536.
    if (*end != 0 || value < 1 || value > 65535) return 0;
    port = static_cast<int32_t>(value);
  }
  // GetHostIP gets the port by pointer and may change it, hence the second range test before the
  // cast to 16 bits.
  const uint32_t address = GetHostIP(&port, parts.host, true);
  if (address == kInaddrNone || port < 1 || port > 65535) return 0;
  SocketCloser socket{net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp)};
  if (socket.s == net::INVALID_SOCKET) return 0;
  InitializeSocket(socket.s);
  SetSocketTimeOut(timeoutMs, socket.s);
  net::SOCKADDR_IN to{};
  to.sin_family = net::kAfInet;
  to.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
  // The address is copied as it stands, already in network byte order, while the port above needs
  // swapping.
  std::memcpy(&to.sin_addr, &address, sizeof address);
  if (net::connect(socket.s, reinterpret_cast<net::SOCKADDR*>(&to), sizeof to) != 0) return 0;
  std::string head;
  if (HTTPSendGetRequest(parts, socket.s, &head) == 0) return 0;
  HTTPStatusLine status;
  return HTTPParseStatusLine(head, &status) && status.Code == 200 ? 1 : 0;
}

// The arguments are not interchangeable: "h:80" equals "h", but "h" does not equal "h:80". Ports
// are compared as text, so "80" and "080" differ.
bool HostPortEquals(std::string_view a, std::string_view b) {
  const size_t ca = a.find(':'), cb = b.find(':');
  if (!EqualsNoCase(a.substr(0, ca), b.substr(0, cb))) return false;
  if (cb == std::string_view::npos) return true;
  return ca != std::string_view::npos && a.substr(ca + 1) == b.substr(cb + 1);
}
