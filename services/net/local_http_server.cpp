// The local HTTP server (see local_http_server.h). One accept thread hands each connection from
// 127.0.0.1 to a thread of its own, at most kLocalHTTPMaxConnections at a time, so that a slow or
// lost connection holds up nobody else and never ends the server. A connection gets one request
// head (up to kLocalHTTPMaxRequest bytes within kLocalHTTPRequestTimeoutMs), one answer, and is
// closed.
#include "services/net/local_http_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/runtime/logging.h"
#include "host/page_preparation.h"
#include "host/security.h"
#include "core/startup.h"
#include "package/vfs.h"
#include "platform/html/document/protocol.h"
#include "platform/random.h"
#include "services/net/http_server_object.h"
#include "services/net/local_http_proxy.h"
#include "services/sockets/socket_routines.h"

namespace {

namespace net = platform::net;

constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network order
constexpr char kServerName[] = "VYRHTTP 1.1";
// How often waiting threads look whether the server is stopping.
constexpr int kPollMs = 100;

struct Server {
  VYRSOCKET socket = net::INVALID_SOCKET;
  int port = 0;
  std::string token;
  std::atomic<bool> stop{false};
  std::thread acceptThread;
  std::mutex lock;
  std::condition_variable changed;
  int connections = 0;
};

std::mutex gServerLock;
Server* gServer = nullptr;

uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::string NewToken() {
  unsigned char bytes[16];
  platform::SecureRandomBytes(bytes, sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compares without stopping at the first difference, so timing tells nothing of the token.
bool SameSecret(const char* given, size_t givenLength, const std::string& secret) {
  if (givenLength != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < givenLength; ++i) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

// A path segment the server serves: letters, digits and a few punctuation marks; never empty,
// never made of dots only.
bool SafeSegment(const std::string& segment) {
  if (segment.empty() || segment.find_first_not_of('.') == std::string::npos) return false;
  for (char c : segment) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == '+' || c == '(' || c == ')' || c == ',' || c == '=';
    if (!ok) return false;
  }
  return true;
}

// Reads one request head (up to its blank line) within the time limit; false when the peer
// closed, failed, sent too much or took too long, or the server stops.
bool ReadRequestHead(Server* server, VYRSOCKET s, std::string* head) {
  const uint64_t deadline = SteadyMs() + kLocalHTTPRequestTimeoutMs;
  char chunk[2048];
  while (head->find("\r\n\r\n") == std::string::npos) {
    if (head->size() >= kLocalHTTPMaxRequest || server->stop) return false;
    const uint64_t now = SteadyMs();
    if (now >= deadline) return false;
    const int wait = static_cast<int>(std::min<uint64_t>(deadline - now, kPollMs));
    const int ready = net::WaitReadable(s, wait);
    if (ready < 0) return false;
    if (ready == 0) continue;
    const int room = static_cast<int>(std::min(sizeof chunk, kLocalHTTPMaxRequest - head->size()));
    const int n = net::recv(s, chunk, room, 0);
    if (n <= 0) return false;  // closed or lost: only this connection ends
    head->append(chunk, static_cast<size_t>(n));
  }
  return true;
}

void ServeConnection(Server* server, VYRSOCKET s) {
  net::SetSendTimeout(s, kLocalHTTPSendTimeoutMs);
  std::string head;
  if (ReadRequestHead(server, s, &head)) {
    const std::string answer = LocalHTTPAnswer(head, server->token);
    SendBuffer(s, answer.data(), static_cast<int>(answer.size()), 0);
  }
  CloseSocketExt(&s);
  std::lock_guard<std::mutex> guard(server->lock);
  --server->connections;
  server->changed.notify_all();
}

void AcceptLoop(Server* server) {
  while (!server->stop) {
    {
      // A full house waits here; the listen queue keeps the next peers.
      std::unique_lock<std::mutex> guard(server->lock);
      server->changed.wait(guard, [server] { return server->stop || server->connections < kLocalHTTPMaxConnections; });
      if (server->stop) break;
    }
    const int ready = net::WaitReadable(server->socket, kPollMs);
    if (ready < 0) break;
    if (ready == 0) continue;
    net::SOCKADDR_IN peer{};
    int length = sizeof peer;
    VYRSOCKET s = net::accept(server->socket, reinterpret_cast<net::SOCKADDR*>(&peer), &length);
    if (s == net::INVALID_SOCKET) {
      // A failing accept (no descriptors left, for one) does not spin.
      std::unique_lock<std::mutex> guard(server->lock);
      server->changed.wait_for(guard, std::chrono::milliseconds(kPollMs), [server] { return server->stop.load(); });
      continue;
    }
    uint32_t address = 0;
    std::memcpy(&address, peer.sin_addr.s_bytes, 4);
    if (peer.sin_family != net::kAfInet || address != kLoopback) {
      CloseSocketExt(&s);  // another address: no answer at all
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(server->lock);
      ++server->connections;
    }
    try {
      std::thread(ServeConnection, server, s).detach();
    } catch (...) {
      CloseSocketExt(&s);
      std::lock_guard<std::mutex> guard(server->lock);
      --server->connections;
    }
  }
}

VYRCCStartupHooks gPreviousHooks;

}  // namespace

bool LocalHTTPTargetPath(const std::string& target, const std::string& token, std::string* path) {
  if (token.empty() || target.size() > kLocalHTTPMaxTarget || target.empty() || target[0] != '/') return false;
  // The query and fragment are the page's own; they never choose a file.
  const std::string bare = target.substr(0, target.find_first_of("?#"));
  if (bare.size() < token.size() + 3 || bare[token.size() + 1] != '/') return false;
  if (!SameSecret(bare.data() + 1, token.size(), token)) return false;
  std::string rest = bare.substr(token.size() + 2);
  std::string out = "vyr:";
  size_t start = 0;
  for (;;) {
    const size_t slash = rest.find('/', start);
    const std::string segment = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!SafeSegment(segment)) return false;
    out += "/" + segment;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  *path = out;
  return true;
}

std::string LocalHTTPRefusal() {
  return std::string("HTTP/1.1 401 Only Registered VYRCC Calls\r\nServer: ") + kServerName +
         "\r\nConnection: close\r\n\r\n";
}

std::string LocalHTTPAnswer(const std::string& request, const std::string& token) {
  if (HTTPRequestKind(request) != 1) return LocalHTTPRefusal();
  const std::string line = request.substr(0, request.find("\r\n"));
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  if (first == std::string::npos || last <= first + 1) return LocalHTTPRefusal();
  const std::string target = line.substr(first + 1, last - first - 1);
  std::string path;
  if (!LocalHTTPTargetPath(target, token, &path)) return LocalHTTPRefusal();
  std::string content;
  if (!vyr::host::VYRCCPreParseData(path, &content)) return LocalHTTPRefusal();
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
         "\r\nContent-Type: " + platform::html::MimeTypeFromExtension(path) + "\r\nServer: " + kServerName +
         "\r\nCache-control: private, no-cache\r\nConnection: close\r\n\r\n" + content;
}

bool StartLocalHTTPServer() {
  std::lock_guard<std::mutex> guard(gServerLock);
  if (gServer != nullptr) return true;
  auto* server = new Server;
  server->socket = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN bound{};
  bound.sin_family = net::kAfInet;
  std::memcpy(bound.sin_addr.s_bytes, &kLoopback, 4);
  int length = sizeof bound;
  if (server->socket == net::INVALID_SOCKET ||
      net::bind(server->socket, reinterpret_cast<net::SOCKADDR*>(&bound), sizeof bound) != 0 ||
      net::getsockname(server->socket, reinterpret_cast<net::SOCKADDR*>(&bound), &length) != 0 ||
      net::listen(server->socket, 128) != 0) {
    VYRCCLogMessage("StartLocalHTTPServer: [FAILED] Error: %d", net::WSAGetLastError());
    CloseSocketExt(&server->socket);
    delete server;
    return false;
  }
  server->port = net::NetworkToHost16(bound.sin_port);
  server->token = NewToken();
  try {
    server->acceptThread = std::thread(AcceptLoop, server);
  } catch (...) {
    CloseSocketExt(&server->socket);
    delete server;
    return false;
  }
  gServer = server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port);
  vyr::host::SetLocalServerBase(base);
  vyr::package::VYRDefineProtocol(base + "/" + server->token, "loader2", false);
  // The port only: the token stays out of the log.
  VYRCCLogMessage("StartLocalHTTPServer: [OK] listening on 127.0.0.1:%d", server->port);
  return true;
}

void StopLocalHTTPServer() {
  Server* server = nullptr;
  {
    std::lock_guard<std::mutex> guard(gServerLock);
    server = gServer;
    gServer = nullptr;
  }
  if (server == nullptr) return;
  vyr::host::SetLocalServerBase("");
  {
    std::lock_guard<std::mutex> guard(server->lock);
    server->stop = true;
    server->changed.notify_all();
  }
  if (server->acceptThread.joinable()) server->acceptThread.join();
  CloseSocketExt(&server->socket);
  {
    std::unique_lock<std::mutex> guard(server->lock);
    server->changed.wait(guard, [server] { return server->connections == 0; });
  }
  delete server;
}

std::string LocalHTTPServerLoaderAddress() {
  std::lock_guard<std::mutex> guard(gServerLock);
  return gServer ? "http://127.0.0.1:" + std::to_string(gServer->port) + "/" + gServer->token : std::string();
}

int LocalHTTPServerPort() {
  std::lock_guard<std::mutex> guard(gServerLock);
  return gServer ? gServer->port : 0;
}

void VYRInstallLocalHTTPServerHooks() {
  gPreviousHooks = VYRCCHooks();
  VYRCCHooks().initializeHosting = [] {
    const int rc = gPreviousHooks.initializeHosting ? gPreviousHooks.initializeHosting() : 1;
    if (rc && !StartLocalHTTPServer()) VYRCCLogMessage("VYRCCInitializeHosting: going on without the local server");
    // The forwarding proxy runs beside it, for the container's own clients that hold its secret.
    if (rc && !StartLocalHTTPProxy()) VYRCCLogMessage("VYRCCInitializeHosting: going on without the local proxy");
    return rc;
  };
  VYRCCHooks().uninitializeHosting = [] {
    StopLocalHTTPProxy();
    StopLocalHTTPServer();
    if (gPreviousHooks.uninitializeHosting) gPreviousHooks.uninitializeHosting();
  };
}
