// The local forwarding proxy (see local_http_proxy.h). One loop thread accepts the clients and
// reads their requests (at most kProxyMaxConnections at a time, each within the header
// time-out), so a client that sends half a request costs no thread; a whole request goes with its
// socket to a thread of its own for the exchange with the origin (at most kProxyMaxConnections
// of those at a time; past either cap a client is closed at once). Every failure is logged and
// ends that connection only.
#include "services/net/local_http_proxy.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/logging.h"
#include "platform/random.h"
#include "platform/text.h"
#include "services/sockets/connection_loop.h"
#include "services/sockets/http_request_reader.h"
#include "services/sockets/socket_routines.h"

namespace {

namespace net = platform::net;

constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network order
constexpr int kPollMs = 100;
constexpr char kUser[] = "vyrcc";
constexpr int kTcpNoDelay = 1;  // option of the TCP level

struct Proxy {
  std::unique_ptr<ConnectionLoop> loop;
  uint64_t listener = 0;
  int port = 0;
  std::string secret;
  std::string authorization;  // the "Basic ..." value a client must send
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable changed;
  int connections = 0;  // exchanges with an origin under way, each on its thread
};

ConnectionLoop::Clock gProxyClock;

std::mutex gProxyLock;
Proxy* gProxy = nullptr;

std::string Base64Of(const std::string& text) {
  Base64Context context;
  Base64InitContext(&context);
  std::string out(Base64EncodedLength(text.size(), 0) + 4, '\0');
  size_t n = Base64Encode(out.data(), text.data(), &context, text.size(), 0);
  n = Base64Finish(out.data() + n, &context);
  out.resize(n);
  return out;
}

// Compares without stopping at the first difference, so timing tells nothing of the secret.
bool SameSecret(const std::string& given, const std::string& secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The request line's words: method, target, version.
std::vector<std::string> RequestLineWords(const std::string& head) {
  std::vector<std::string> words;
  const std::string line = head.substr(0, head.find("\r\n"));
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    const size_t end = line.find_first_of(" \t", start);
    words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    at = end == std::string::npos ? line.size() : end;
  }
  return words;
}

void SetExchangeOptions(VYRSOCKET s) {
  const int on = 1;
  net::setsockopt(s, net::kIpProtoTcp, kTcpNoDelay, &on, sizeof on);
  SetSocketTimeOut(kProxyExchangeTimeoutMs, s);
}

bool SendAll(VYRSOCKET s, const std::string& data) {
  return data.empty() || SendBuffer(s, data.data(), static_cast<int>(data.size()), kSocketRetryTimeout) == 0;
}

// Copies what arrives on either socket to the other until one side closes, fails, or nothing
// moves for `idleMs`, or the proxy stops. With `oneWay` only the origin's bytes are copied (the
// client already said all it had to say).
void Relay(Proxy* proxy, VYRSOCKET client, VYRSOCKET origin, uint32_t idleMs, bool oneWay) {
  char buffer[16384];
  uint32_t idle = 0;
  std::vector<VYRSOCKET> sockets = oneWay ? std::vector<VYRSOCKET>{origin} : std::vector<VYRSOCKET>{client, origin};
  while (!proxy->stop && idle < idleMs) {
    std::vector<bool> ready;
    const int n = net::WaitReadableAny(sockets, kPollMs, ready);
    if (n < 0) return;
    if (n == 0) {
      idle += kPollMs;
      continue;
    }
    idle = 0;
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (!ready[i]) continue;
      const VYRSOCKET from = sockets[i];
      const VYRSOCKET to = from == origin ? client : origin;
      const int got = net::recv(from, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      if (SendBuffer(to, buffer, got, kSocketRetryTimeout) != 0) return;
    }
  }
}

void ExecuteTransaction(Proxy* proxy, VYRSOCKET client, const ProxyRequestInfo& info, const std::string& head,
                        const std::string& body) {
  const int id = static_cast<int>(client);
  int32_t port = info.port;
  const uint32_t address = GetHostIP(&port, info.host.c_str(), true);
  // Never to the proxy itself: a request naming it would feed itself forever.
  if (address == kInaddrNone || (address == kLoopback && port == proxy->port)) {
    VYRCCLogMessage("VYRHTTPProxyExecuteTransaction: [ERROR CREATING SOCKET TO PEER] Connection: %d", id);
    return;
  }
  VYRSOCKET origin = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN to{};
  to.sin_family = net::kAfInet;
  to.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
  std::memcpy(to.sin_addr.s_bytes, &address, 4);
  if (origin == net::INVALID_SOCKET) {
    VYRCCLogMessage("VYRHTTPProxyExecuteTransaction: [ERROR CREATING SOCKET TO PEER] Connection: %d", id);
    return;
  }
  SetExchangeOptions(origin);
  if (net::connect(origin, reinterpret_cast<net::SOCKADDR*>(&to), sizeof to) != 0) {
    VYRCCLogMessage("VYRHTTPProxyExecuteTransaction: [ERROR CONECTING TO PEER] Connection: %d", id);
    CloseSocketExt(&origin);
    return;
  }
  if (platform::EqualsNoCase(info.method, "CONNECT")) {
    if (SendAll(client, "HTTP/1.1 200 OK\r\n\r\n")) Relay(proxy, client, origin, kProxyTunnelIdleMs, false);
  } else if (!SendAll(origin, VYRHTTPProxyAdjustRequestMessage(head))) {
    VYRCCLogMessage("VYRHTTPProxyExecuteTransaction: [ERROR SENDING HEADERS TO PEER] Connection: %d", id);
  } else if (!SendAll(origin, body)) {
    VYRCCLogMessage("VYRHTTPProxyExecuteTransaction: [ERROR SENDING CONTENTS TO PEER] Connection: %d", id);
  } else {
    // The origin was asked to close after its answer: whatever it sends until then is the answer
    // (whatever its framing), and goes to the client as it comes.
    Relay(proxy, client, origin, kProxyExchangeTimeoutMs, true);
  }
  net::shutdown(origin, net::SD_BOTH);
  CloseSocketExt(&origin);
}

// The exchange of one client whose request was read, on its own thread.
void ServeClient(Proxy* proxy, VYRSOCKET client, std::string head, std::string body) {
  const int id = static_cast<int>(client);
  SetExchangeOptions(client);
  ProxyRequestInfo info;
  std::string authorization;
  if (!HTTPGetHeaderValue(head, "Proxy-Authorization", &authorization) ||
      !SameSecret(authorization, proxy->authorization)) {
    SendAll(client,
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"VYRCC\"\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  } else if (!VYRHTTPProxyGetRequestInfo(head, &info)) {
    VYRCCLogMessage("VYRHTTPProxyRequestThread: [ERROR GETTING INFO] Connection: %d", id);
  } else if (VYRHTTPProxyAdjustRequestMessage(head).empty()) {
    VYRCCLogMessage("VYRHTTPProxyAdjustRequestMessage: [ERROR ADJUSTING MESSAGE] Connection: %d", id);
  } else {
    ExecuteTransaction(proxy, client, info, head, body);
  }
  net::shutdown(client, net::SD_BOTH);
  CloseSocketExt(&client);
  std::lock_guard<std::mutex> guard(proxy->lock);
  --proxy->connections;
  proxy->changed.notify_all();
}

// Loop thread: a whole request takes its socket out of the loop to a thread of its own.
void StartExchange(Proxy* proxy, VYRSOCKET client, std::string head, std::string body) {
  {
    std::lock_guard<std::mutex> guard(proxy->lock);
    if (proxy->stop || proxy->connections >= kProxyMaxConnections) {
      CloseSocketExt(&client);
      return;
    }
    ++proxy->connections;
  }
  try {
    std::thread(ServeClient, proxy, client, std::move(head), std::move(body)).detach();
  } catch (...) {
    CloseSocketExt(&client);
    std::lock_guard<std::mutex> guard(proxy->lock);
    --proxy->connections;
    proxy->changed.notify_all();
  }
}

// Loop thread: a new client's request is read here, within the header time-out.
bool AcceptClient(Proxy* proxy, const LoopConnectionRef& c) {
  {
    std::lock_guard<std::mutex> guard(proxy->lock);
    if (proxy->connections >= kProxyMaxConnections) return false;
  }
  VYRCCLogMessage("-VYRHTTPProxyWorkerThread: [NEW TRANSACTION]");
  auto reader = std::make_shared<HTTPRequestReader>();
  c->state = reader;
  c->handlers.onData = [proxy](const LoopConnectionRef& c, const char* data, size_t size) {
    auto* reader = static_cast<HTTPRequestReader*>(c->state.get());
    if (reader->Current() != HTTPRequestReader::State::kNeedMore) return;
    const HTTPRequestReader::State state = reader->Feed(data, size);
    if (state == HTTPRequestReader::State::kRefused) {
      VYRCCLogMessage("VYRHTTPProxyRequestThread: [ERROR RECEIVING] Connection: %d", static_cast<int>(c->Socket()));
      c->Close();
    } else if (state == HTTPRequestReader::State::kComplete) {
      std::string head = reader->Head(), body = reader->Body();
      c->Detach([proxy, head = std::move(head), body = std::move(body)](VYRSOCKET s) mutable {
        StartExchange(proxy, s, std::move(head), std::move(body));
      });
    }
  };
  c->handlers.onPeerClosed = [](const LoopConnectionRef& c) {
    VYRCCLogMessage("VYRHTTPProxyRequestThread: [ERROR RECEIVING] Connection: %d", static_cast<int>(c->Socket()));
    c->Close();
  };
  return true;
}

}  // namespace

bool HTTPGetHeaderValue(const std::string& head, const std::string& name, std::string* value) {
  // Header lines only: the request line is never taken for a header.
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    const std::string line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && platform::EqualsNoCase(Trim(line.substr(0, colon)), name)) {
      *value = Trim(line.substr(colon + 1));
      return true;
    }
    at = end;
  }
  return false;
}

bool VYRHTTPProxyGetRequestInfo(const std::string& head, ProxyRequestInfo* info) {
  const std::vector<std::string> words = RequestLineWords(head);
  if (words.size() < 2) return false;
  info->method = words[0];
  std::string host;
  if (!HTTPGetHeaderValue(head, "Host", &host) || host.empty()) {
    host = words[1];
    // An absolute target names its origin after the scheme.
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) host = host.substr(scheme + 3);
    host = host.substr(0, host.find('/'));
  }
  info->port = 80;
  const size_t colon = host.find(':');
  if (colon != std::string::npos) {
    const std::string digits = host.substr(colon + 1);
    host.resize(colon);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    info->port = std::stoi(digits);
    if (info->port < 1 || info->port > 65535) return false;
  }
  info->host = host;
  return !host.empty() && info->method.size() <= kProxyMaxMethod && host.size() <= kProxyMaxHost;
}

std::string VYRHTTPProxyAdjustRequestMessage(const std::string& head) {
  const size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) return std::string();
  const size_t lineEnd = head.find("\r\n");
  std::vector<std::string> words = RequestLineWords(head);
  if (words.size() != 3) return std::string();
  // Origin form: the path of an absolute target.
  const size_t scheme = words[1].find("://");
  if (scheme != std::string::npos) {
    const size_t path = words[1].find('/', scheme + 3);
    words[1] = path == std::string::npos ? "/" : words[1].substr(path);
  }
  std::string out = words[0] + " " + words[1] + " " + words[2] + "\r\n";
  size_t at = lineEnd + 2;
  while (at < end + 2) {
    const size_t next = head.find("\r\n", at);
    const std::string line = head.substr(at, next - at);
    at = next + 2;
    const std::string name = Trim(line.substr(0, line.find(':')));
    if (platform::StartsWithNoCase(name, "Proxy-") || platform::EqualsNoCase(name, "Connection")) continue;
    out += line + "\r\n";
  }
  return out + "Connection: close\r\n\r\n";
}

bool StartLocalHTTPProxy(int port) {
  std::lock_guard<std::mutex> guard(gProxyLock);
  if (gProxy != nullptr) return true;
  auto* proxy = new Proxy;
  VYRSOCKET socket = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN bound{};
  bound.sin_family = net::kAfInet;
  bound.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
  std::memcpy(bound.sin_addr.s_bytes, &kLoopback, 4);
  int length = sizeof bound;
  if (port < 0 || port > 65535 || socket == net::INVALID_SOCKET ||
      net::bind(socket, reinterpret_cast<net::SOCKADDR*>(&bound), sizeof bound) != 0 ||
      net::getsockname(socket, reinterpret_cast<net::SOCKADDR*>(&bound), &length) != 0 ||
      net::listen(socket, 128) != 0) {
    VYRCCLogMessage("StartLocalHTTPProxy: [FAILED] Error: %d", net::WSAGetLastError());
    CloseSocketExt(&socket);
    delete proxy;
    return false;
  }
  proxy->port = net::NetworkToHost16(bound.sin_port);
  unsigned char bytes[16];
  platform::SecureRandomBytes(bytes, sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    proxy->secret += kHex[b >> 4];
    proxy->secret += kHex[b & 15];
  }
  proxy->authorization = "Basic " + Base64Of(std::string(kUser) + ":" + proxy->secret);
  proxy->loop = std::make_unique<ConnectionLoop>("local proxy", 1);
  if (gProxyClock) proxy->loop->SetClock(gProxyClock);
  proxy->listener = proxy->loop->Listen(
      socket, ConnectionLimits{kProxyMaxConnections, kProxyHeaderTimeoutMs, kProxyExchangeTimeoutMs},
      [proxy](const LoopConnectionRef& c) { return AcceptClient(proxy, c); });
  if (!proxy->listener) {
    delete proxy;
    return false;
  }
  gProxy = proxy;
  VYRCCLogMessage("StartLocalHTTPProxy: [OK] listening on 127.0.0.1:%d", proxy->port);
  return true;
}

void StopLocalHTTPProxy() {
  Proxy* proxy = nullptr;
  {
    std::lock_guard<std::mutex> guard(gProxyLock);
    proxy = gProxy;
    gProxy = nullptr;
  }
  if (proxy == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(proxy->lock);
    proxy->stop = true;
    proxy->changed.notify_all();
  }
  // No more clients, and none whose request is still being read.
  proxy->loop->Stop();
  {
    // Relays see the stop within one poll; a client still being read gives up at its time-out.
    std::unique_lock<std::mutex> guard(proxy->lock);
    proxy->changed.wait(guard, [proxy] { return proxy->connections == 0; });
  }
  delete proxy;
}

std::string LocalHTTPProxyAddress() {
  std::lock_guard<std::mutex> guard(gProxyLock);
  return gProxy ? "127.0.0.1:" + std::to_string(gProxy->port) : std::string();
}

std::string LocalHTTPProxyCredentials() {
  std::lock_guard<std::mutex> guard(gProxyLock);
  return gProxy ? std::string(kUser) + ":" + gProxy->secret : std::string();
}

void LocalHTTPProxySetClock(std::function<uint64_t()> clock) {
  std::lock_guard<std::mutex> guard(gProxyLock);
  gProxyClock = clock;
  if (gProxy) {
    gProxy->loop->SetClock(std::move(clock));
    gProxy->loop->Poke();
  }
}

size_t LocalHTTPProxyReadingCount() {
  std::lock_guard<std::mutex> guard(gProxyLock);
  return gProxy ? gProxy->loop->ConnectionCount() : 0;
}
