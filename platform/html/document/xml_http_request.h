// The page's XMLHttpRequest: requests to the application's own content ("vyr:") and to web
// servers (http, https) as the container's rule for the page allows (page_reach.h), synchronous
// or asynchronous. A web request runs on a transfer thread of a small pool; its completion goes
// back to the page's thread as a posted timer message and its handlers run there, never on a
// transfer thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform::html {

class Document;

// Gives the document's script its XMLHttpRequest constructor; before the page's scripts run.
void InstallXmlHttpRequest(Document* document);

// One HTTP exchange as a page's request makes it. Redirects are followed here, each new
// address asked of `mayRequest` first; credentials and the page's Authorization header go only
// with the first request, never after a redirect.
struct HttpExchange {
  std::string method;  // upper case for the common methods
  std::string url;
  std::string headers;  // "Name: value\r\n" lines, checked already
  std::string body;
  std::string user;  // empty: no credentials
  std::string password;
  uint32_t timeoutMs = 0;  // the page's own limit for the whole exchange, 0 for none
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
  // Empty on an answer; else "timeout", "refused" (a redirect the page may not follow),
  // "aborted" or "network".
  std::string failure;
};

// Runs the exchange to its end on the calling thread.
HttpOutcome RunHttpExchange(const HttpExchange& exchange);

// A server that stops sending, or never answers, ends the exchange after this long.
constexpr long kRequestStallSeconds = 60;
// Redirects followed for one request at most.
constexpr int kMaxRequestRedirects = 10;
// Transfer threads that run the pages' asynchronous web requests at once; later ones wait.
constexpr int kMaxRequestThreads = 6;

}  // namespace platform::html
