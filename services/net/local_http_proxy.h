// The container's forwarding HTTP proxy on 127.0.0.1. Each client connection gets one request:
// the origin is taken from the "Host" header (or the request target), the request goes out in
// origin form with "Connection: close" and without the proxy's own headers, and the origin's
// answer is relayed back until the origin closes. A CONNECT request is answered "200 OK" and
// then relayed in both directions until either side closes. Only callers that present the
// proxy's secret ("Proxy-Authorization: Basic" of "vyrcc:<secret>") are served; others get
// "407". The proxy never forwards to itself. The secret never appears in the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Longest method and host a request may name.
constexpr size_t kProxyMaxMethod = 260;
constexpr size_t kProxyMaxHost = 260;
// Send and receive time-out of both connections of an ordinary exchange.
constexpr uint32_t kProxyExchangeTimeoutMs = 30000;
// A CONNECT relay with no traffic either way for this long is ended.
constexpr uint32_t kProxyTunnelIdleMs = 24u * 60 * 60 * 1000;
// Clients whose request is being read, and exchanges with origins, at most at a time each (more
// are closed at once); the time a client has to send its whole request head.
constexpr int kProxyMaxConnections = 64;
constexpr uint32_t kProxyHeaderTimeoutMs = 10000;

struct ProxyRequestInfo {
  std::string method;
  std::string host;
  int port = 80;
};
// Method, origin host and port of a request head; false when the head is empty or names a
// method or host that is too long.
bool VYRHTTPProxyGetRequestInfo(const std::string& head, ProxyRequestInfo* info);
// The head as it goes to the origin: the request target in origin form, every "Proxy-*" header
// and "Connection" header dropped and "Connection: close" added; empty when the head has no end.
std::string VYRHTTPProxyAdjustRequestMessage(const std::string& head);
// The value of the first header of the name (any letter case), blanks trimmed; false when none.
bool HTTPGetHeaderValue(const std::string& head, const std::string& name, std::string* value);

// Starts the proxy once per process on 127.0.0.1 (port 0: a free one); true when it runs.
bool StartLocalHTTPProxy(int port = 0);
void StopLocalHTTPProxy();
// The clock of the request time-outs (null: the monotonic clock), for this and later starts;
// and the clients whose request is being read now.
void LocalHTTPProxySetClock(std::function<uint64_t()> clock);
size_t LocalHTTPProxyReadingCount();
// "127.0.0.1:port" while the proxy runs, else empty.
std::string LocalHTTPProxyAddress();
// The "user:password" text the proxy accepts, while it runs; else empty.
std::string LocalHTTPProxyCredentials();
