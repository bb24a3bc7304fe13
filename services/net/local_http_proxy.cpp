// The local forwarding proxy (see local_http_proxy.h). One accept thread hands each client to a
// thread of its own (at most kProxyMaxConnections at a time); every failure is logged and ends
// that connection only.
#include "services/net/local_http_proxy.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/logging.h"
#include "platform/random.h"
#include "platform/text.h"
#include "services/sockets/socket_routines.h"

namespace {

namespace net = platform::net;

constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network order
constexpr int kPollMs = 100;
constexpr char kUser[] = "vyrcc";
constexpr int kTcpNoDelay = 1;  // option of the TCP level

struct Proxy {
  VYRSOCKET socket = net::INVALID_SOCKET;
  int port = 0;
  std::string secret;
  std::string authorization;  // the "Basic ..." value a client must send
  std::atomic<bool> stop{false};
  std::thread acceptThread;
  std::mutex lock;
  std::condition_variable changed;
  int connections = 0;
};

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

void ServeClient(Proxy* proxy, VYRSOCKET client) {
  const int id = static_cast<int>(client);
  SetExchangeOptions(client);
  std::string head, body;
  ProxyRequestInfo info;
  std::string authorization;
  if (ReceiveHTTPMessage(client, &head, &body) != 1) {
    VYRCCLogMessage("VYRHTTPProxyRequestThread: [ERROR RECEIVING] Connection: %d", id);
  } else if (!HTTPGetHeaderValue(head, "Proxy-Authorization", &authorization) ||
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

void AcceptLoop(Proxy* proxy) {
  while (!proxy->stop) {
    {
      std::unique_lock<std::mutex> guard(proxy->lock);
      proxy->changed.wait(guard, [proxy] { return proxy->stop || proxy->connections < kProxyMaxConnections; });
      if (proxy->stop) break;
    }
    const int ready = net::WaitReadable(proxy->socket, kPollMs);
    if (ready < 0) break;
    if (ready == 0) continue;
    net::SOCKADDR_IN peer{};
    int length = sizeof peer;
    VYRSOCKET client = net::accept(proxy->socket, reinterpret_cast<net::SOCKADDR*>(&peer), &length);
    if (client == net::INVALID_SOCKET) {
      VYRCCLogMessage("VYRHTTPProxyWorkerThread: WSAAccept error %d", net::WSAGetLastError());
      // A failure that repeats at once (no descriptors left) must not spin.
      std::unique_lock<std::mutex> guard(proxy->lock);
      proxy->changed.wait_for(guard, std::chrono::milliseconds(kPollMs), [proxy] { return proxy->stop.load(); });
      continue;
    }
    VYRCCLogMessage("-VYRHTTPProxyWorkerThread: [NEW TRANSACTION]");
    {
      std::lock_guard<std::mutex> guard(proxy->lock);
      ++proxy->connections;
    }
    try {
      std::thread(ServeClient, proxy, client).detach();
    } catch (...) {
      CloseSocketExt(&client);
      std::lock_guard<std::mutex> guard(proxy->lock);
      --proxy->connections;
    }
  }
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
  proxy->socket = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN bound{};
  bound.sin_family = net::kAfInet;
  bound.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
  std::memcpy(bound.sin_addr.s_bytes, &kLoopback, 4);
  int length = sizeof bound;
  if (port < 0 || port > 65535 || proxy->socket == net::INVALID_SOCKET ||
      net::bind(proxy->socket, reinterpret_cast<net::SOCKADDR*>(&bound), sizeof bound) != 0 ||
      net::getsockname(proxy->socket, reinterpret_cast<net::SOCKADDR*>(&bound), &length) != 0 ||
      net::listen(proxy->socket, 128) != 0) {
    VYRCCLogMessage("StartLocalHTTPProxy: [FAILED] Error: %d", net::WSAGetLastError());
    CloseSocketExt(&proxy->socket);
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
  try {
    proxy->acceptThread = std::thread(AcceptLoop, proxy);
  } catch (...) {
    CloseSocketExt(&proxy->socket);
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
  if (proxy->acceptThread.joinable()) proxy->acceptThread.join();
  CloseSocketExt(&proxy->socket);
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
