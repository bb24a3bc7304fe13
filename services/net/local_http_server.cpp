// The local HTTP server (see local_http_server.h). One loop thread serves every connection
// from 127.0.0.1, at most kLocalHTTPMaxConnections at a time (more are closed at once), and a
// worker prepares each answer, so a slow or lost connection holds up nobody else, costs no
// thread and never ends the server. A connection gets one request head (up to
// kLocalHTTPMaxRequest bytes within kLocalHTTPRequestTimeoutMs), one answer, and is closed.
#include "services/net/local_http_server.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/runtime/logging.h"
#include "host/page_preparation.h"
#include "host/security.h"
#include "core/startup.h"
#include "package/vfs.h"
#include "platform/html/document/protocol.h"
#include "platform/random.h"
#include "services/net/http_server_object.h"
#include "services/net/local_http_proxy.h"
#include "services/sockets/connection_loop.h"
#include "services/sockets/http_request_reader.h"
#include "services/sockets/socket_routines.h"

namespace {

namespace net = platform::net;

constexpr uint32_t kLoopback = 0x0100007Fu;  // 127.0.0.1 in network order
constexpr char kServerName[] = "VYRHTTP 1.1";
// Workers that read the application's files for the answers.
constexpr int kAnswerWorkers = 2;

struct Server {
  std::unique_ptr<ConnectionLoop> loop;
  uint64_t listener = 0;
  int port = 0;
  std::string token;
};

std::mutex gServerLock;
Server* gServer = nullptr;
ConnectionLoop::Clock gClock;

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

struct LocalConnection {
  // The head only: a body is never read, the answer does not depend on it.
  HTTPRequestReader reader{kLocalHTTPMaxRequest, 0};
  bool answered = false;
};

// Loop thread: a peer from 127.0.0.1 gets its head read; any other is closed without a word.
bool AcceptConnection(Server* server, const LoopConnectionRef& c) {
  if (c->PeerAddress() != kLoopback) return false;
  c->state = std::make_shared<LocalConnection>();
  c->handlers.onData = [server](const LoopConnectionRef& c, const char* data, size_t size) {
    auto* local = static_cast<LocalConnection*>(c->state.get());
    if (local->answered) return;
    local->reader.Feed(data, size);
    if (!local->reader.HeadComplete()) {
      // Too much head: closed without an answer; otherwise the head goes on arriving.
      if (local->reader.Current() == HTTPRequestReader::State::kRefused) c->Close();
      return;
    }
    local->answered = true;
    c->HeadComplete();
    c->SetReading(false);
    const std::string head = local->reader.Head();
    const std::string token = server->token;
    server->loop->RunWork([c, head, token] {
      c->Send(LocalHTTPAnswer(head, token));
      c->CloseAfterSend();
    });
  };
  return true;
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
  VYRSOCKET socket = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  net::SOCKADDR_IN bound{};
  bound.sin_family = net::kAfInet;
  std::memcpy(bound.sin_addr.s_bytes, &kLoopback, 4);
  int length = sizeof bound;
  if (socket == net::INVALID_SOCKET || net::bind(socket, reinterpret_cast<net::SOCKADDR*>(&bound), sizeof bound) != 0 ||
      net::getsockname(socket, reinterpret_cast<net::SOCKADDR*>(&bound), &length) != 0 ||
      net::listen(socket, 128) != 0) {
    VYRCCLogMessage("StartLocalHTTPServer: [FAILED] Error: %d", net::WSAGetLastError());
    CloseSocketExt(&socket);
    delete server;
    return false;
  }
  server->port = net::NetworkToHost16(bound.sin_port);
  server->token = NewToken();
  server->loop = std::make_unique<ConnectionLoop>("local server", kAnswerWorkers);
  if (gClock) server->loop->SetClock(gClock);
  server->listener = server->loop->Listen(
      socket, ConnectionLimits{kLocalHTTPMaxConnections, kLocalHTTPRequestTimeoutMs, kLocalHTTPSendTimeoutMs},
      [server](const LoopConnectionRef& c) { return AcceptConnection(server, c); });
  if (!server->listener) {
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
  // Closes the listener and every connection, and waits for the answers being prepared.
  server->loop->Stop();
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

void LocalHTTPServerSetClock(std::function<uint64_t()> clock) {
  std::lock_guard<std::mutex> guard(gServerLock);
  gClock = clock;
  if (gServer) {
    gServer->loop->SetClock(std::move(clock));
    gServer->loop->Poke();
  }
}

size_t LocalHTTPServerConnectionCount() {
  std::lock_guard<std::mutex> guard(gServerLock);
  return gServer ? gServer->loop->ConnectionCount() : 0;
}

size_t LocalHTTPServerThreadCount() {
  std::lock_guard<std::mutex> guard(gServerLock);
  return gServer ? gServer->loop->ThreadCount() : 0;
}
