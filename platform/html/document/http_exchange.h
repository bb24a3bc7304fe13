// One HTTP exchange through libcurl, as page loads and page requests make it: redirects are
// followed here one hop at a time, each new address judged before anything is sent to it, and
// every transfer ends, however slowly a server trickles, at its total-time limit. Nothing here
// runs script or knows about pages; the callers say what may be reached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform::html {

// A server that stops sending, or never answers, ends the exchange after this long.
constexpr long kTransferStallSeconds = 60;
// No transfer, however it trickles, lasts longer than this: a server that sends a byte now and
// then would otherwise hold a transfer thread (or the page's own thread) for ever. Long enough
// for the largest resource a page may load over a slow line.
constexpr long kTransferTotalSeconds = 300;
// Redirects followed for one load or request at most.
constexpr int kMaxRedirects = 10;

struct HttpExchange {
  std::string method = "GET";  // upper case for the common methods
  std::string url;
  std::string headers;  // "Name: value\r\n" lines, checked already
  std::string body;
  // Sent with the first request only, never after a redirect. `anyAuthentication` lets the
  // server choose the scheme (after its 401); otherwise basic credentials go at once.
  std::string user;  // empty: no credentials
  std::string password;
  bool anyAuthentication = false;
  uint32_t timeoutMs = 0;  // the caller's own limit for the whole exchange, 0 for none
  uint32_t totalLimitMs = kTransferTotalSeconds * 1000;
  // Asked for the first address and for every address a redirect leads to; false ends the
  // exchange as "refused" before anything is sent there. Required: without it nothing is sent.
  std::function<bool(const std::string& url)> mayRequest;
  // Polled while the transfer runs: true ends it.
  std::function<bool()> cancelled;
};

struct HttpOutcome {
  int status = 0;  // the server's status, or the network failure's code
  std::string statusText;
  std::string headers;  // the last response's "Name: value\r\n" lines
  std::string body;
  std::string contentType;
  // The address the answer came from, after every redirect, and the method of the request
  // that got it (GET where a redirect turned a post into a plain request).
  std::string url;
  std::string method;
  // Empty on an answer; else "timeout" (the caller's own limit), "refused" (a redirect to an
  // address that may not be reached), "aborted" or "network" (also the total-time limit).
  std::string failure;
};

// Runs the exchange to its end on the calling thread.
HttpOutcome RunHttpExchange(const HttpExchange& exchange);

// The absolute address a redirect's Location names, read against the address that answered
// by the same URL parser the transfers use; empty when it names nothing a transfer could
// reach.
std::string ResolveRedirect(const std::string& base, const std::string& location);

// True for a header of that name (case ignored) among "Name: value\r\n" lines.
bool HasHeader(const std::string& headers, const std::string& name);

// Checks of request headers that a page or the application's script names.
// A method or header name: an HTTP token.
bool IsHeaderToken(const std::string& text);
// Headers a page never sets: the transfer itself owns them, and a page that could set them
// could speak for the user or smuggle a second request.
bool IsForbiddenRequestHeader(const std::string& name);
// A value that holds a line break or a zero would end the header early and start another.
bool IsSafeHeaderValue(const std::string& value);

}  // namespace platform::html
