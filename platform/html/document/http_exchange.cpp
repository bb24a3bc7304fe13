// One HTTP exchange (see http_exchange.h). libcurl never follows a redirect by itself here:
// the Location is read against the address that answered, asked of the caller's rule, and only
// then requested, so no hop reaches a server the caller may not reach, and the caller learns
// the address its answer really came from.
#include "platform/html/document/http_exchange.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/html/document/protocol.h"
#include "platform/text.h"

namespace platform::html {

namespace {

struct ExchangeState {
  HttpOutcome* outcome = nullptr;
  const HttpExchange* exchange = nullptr;
  bool tooLarge = false;
};

size_t TakeHeader(char* data, size_t size, size_t count, void* self) {
  auto* s = static_cast<ExchangeState*>(self);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (an interim answer first): only the last one's headers count.
    s->outcome->headers.clear();
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    s->outcome->statusText = second == std::string::npos ? std::string() : line.substr(second + 1);
  } else if (!line.empty() && line.find(':') != std::string::npos) {
    if (s->outcome->headers.size() + line.size() > (1u << 20)) return 0;  // no endless header block
    s->outcome->headers += line + "\r\n";
  }
  return size * count;
}

size_t TakeBody(char* data, size_t size, size_t count, void* self) {
  auto* s = static_cast<ExchangeState*>(self);
  size_t n = size * count;
  if (s->outcome->body.size() + n > kMaxResourceBytes) {
    s->tooLarge = true;
    return 0;  // ends the transfer
  }
  s->outcome->body.append(data, n);
  return n;
}

int TakeProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<ExchangeState*>(self);
  return s->exchange->cancelled && s->exchange->cancelled() ? 1 : 0;
}

// The status a caller reads for a failed network exchange: the codes the system's own internet
// layer gives its pages.
int NetworkFailureStatus(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return 12007;
    case CURLE_COULDNT_CONNECT: return 12029;
    case CURLE_OPERATION_TIMEDOUT: return 12002;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return 12175;
    case CURLE_WEIRD_SERVER_REPLY: return 12152;
    default: return 12030;
  }
}

// The value of the first header of that name, empty when there is none.
std::string HeaderValue(const std::string& headers, const std::string& name) {
  const std::string wanted = ToLowerAscii(name) + ":";
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(at, end - at);
    if (line.size() >= wanted.size() && ToLowerAscii(line.substr(0, wanted.size())) == wanted) {
      const size_t start = line.find_first_not_of(" \t", wanted.size());
      const size_t last = line.find_last_not_of(" \t");
      return start == std::string::npos ? std::string() : line.substr(start, last - start + 1);
    }
    at = end + 2;
  }
  return {};
}

// The header lines without those named (case ignored).
std::string WithoutHeaders(const std::string& headers, std::initializer_list<const char*> names) {
  std::string out;
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(at, end - at);
    std::string name = ToLowerAscii(line.substr(0, line.find(':')));
    bool drop = false;
    for (const char* n : names) drop = drop || name == n;
    if (!drop && !line.empty()) out += line + "\r\n";
    at = end + 2;
  }
  return out;
}

HttpOutcome Failure(const char* failure, int status = 0) {
  HttpOutcome outcome;
  outcome.failure = failure;
  outcome.status = status;
  if (status != 0) outcome.statusText = "Unknown";
  return outcome;
}

void InitCurl() {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool IsHeaderToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c >= 0x80 || !(std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr)) return false;
  }
  return true;
}

bool IsForbiddenRequestHeader(const std::string& name) {
  static const char* const kForbidden[] = {
      "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
      "connection", "content-length", "cookie", "cookie2", "date", "dnt", "expect", "host", "keep-alive",
      "origin", "referer", "te", "trailer", "transfer-encoding", "upgrade", "via"};
  const std::string lower = ToLowerAscii(name);
  for (const char* f : kForbidden) {
    if (lower == f) return true;
  }
  return lower.rfind("proxy-", 0) == 0 || lower.rfind("sec-", 0) == 0;
}

bool IsSafeHeaderValue(const std::string& value) {
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool HasHeader(const std::string& headers, const std::string& name) {
  const std::string lower = ToLowerAscii(headers);
  const std::string wanted = ToLowerAscii(name) + ":";
  return lower.rfind(wanted, 0) == 0 || lower.find("\n" + wanted) != std::string::npos;
}

std::string ResolveRedirect(const std::string& base, const std::string& location) {
  if (location.empty() || location.find('\0') != std::string::npos || base.find('\0') != std::string::npos) return {};
  InitCurl();
  CURLU* handle = curl_url();
  if (handle == nullptr) return {};
  // Other schemes are read too ("vyr:", "file:"), so that the caller's rule judges them rather
  // than the parser dropping them on the way.
  constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  std::string out;
  char* text = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, base.c_str(), kFlags) == CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, location.c_str(), kFlags) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) {
    out = text;
  }
  curl_free(text);
  curl_url_cleanup(handle);
  return out;
}

HttpOutcome RunHttpExchange(const HttpExchange& exchange) {
  InitCurl();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // The caller's own limit counts when it comes first; otherwise the total-time limit ends the
  // exchange as a network failure.
  const bool ownLimitFirst = exchange.timeoutMs > 0 && (exchange.totalLimitMs == 0 || exchange.timeoutMs <= exchange.totalLimitMs);
  const uint32_t limitMs = ownLimitFirst ? exchange.timeoutMs : exchange.totalLimitMs;
  const Clock::time_point deadline = start + std::chrono::milliseconds(limitMs);
  std::string method = exchange.method;
  std::string url = exchange.url;
  std::string body = exchange.body;
  std::string headers = exchange.headers;
  for (int hop = 0;; ++hop) {
    const std::string scheme = UrlScheme(url);
    if ((scheme != "http" && scheme != "https") || !exchange.mayRequest || !exchange.mayRequest(url)) {
      return Failure("refused");
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return Failure("network", 12030);
    HttpOutcome outcome;
    ExchangeState state{&outcome, &exchange};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTransferStallSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTransferStallSeconds);
    if (limitMs > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left > 1 ? left : 1));
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TakeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TakeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TakeProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    }
    curl_slist* list = nullptr;
    size_t at = 0;
    while (at < headers.size()) {
      size_t end = headers.find("\r\n", at);
      if (end == std::string::npos) end = headers.size();
      if (end > at) list = curl_slist_append(list, headers.substr(at, end - at).c_str());
      at = end + 2;
    }
    if (!body.empty() && !HasHeader(headers, "Content-Type")) {
      list = curl_slist_append(list, "Content-Type: text/plain;charset=UTF-8");
    }
    // The body goes at once: no waiting for a server's go-ahead.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (hop == 0 && !exchange.user.empty()) {
      // Sent to the server the caller named and to no other.
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, exchange.anyAuthentication ? CURLAUTH_ANY : CURLAUTH_BASIC);
      curl_easy_setopt(curl, CURLOPT_USERNAME, exchange.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, exchange.password.c_str());
    }
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    outcome.contentType = type != nullptr ? type : "";
    curl_easy_cleanup(curl);
    curl_slist_free_all(list);
    if (exchange.cancelled && exchange.cancelled()) return Failure("aborted");
    if (code != CURLE_OK) {
      // The caller's limit ended it when it passed, or when it comes before the stall limits set
      // above (the transfer's own clock may end it a moment before ours reads the deadline).
      const bool ownLimit = ownLimitFirst && code == CURLE_OPERATION_TIMEDOUT &&
                            (Clock::now() >= deadline || exchange.timeoutMs < kTransferStallSeconds * 1000L);
      if (ownLimit) return Failure("timeout");
      return Failure("network", state.tooLarge ? 12030 : NetworkFailureStatus(code));
    }
    outcome.status = static_cast<int>(status);
    outcome.url = url;
    outcome.method = method;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || !HasHeader(outcome.headers, "Location")) return outcome;
    const std::string next = ResolveRedirect(url, HeaderValue(outcome.headers, "Location"));
    // A redirect the parser cannot even read as an address leads nowhere the caller may go.
    if (next.empty()) return Failure("refused");
    if (hop + 1 > kMaxRedirects) return Failure("network", 12030);
    // A redirect after a form's post asks for the new address with a plain GET.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
      headers = WithoutHeaders(headers, {"content-type"});
    }
    // The caller's own credentials stay with the address the caller named.
    headers = WithoutHeaders(headers, {"authorization"});
    url = next;
  }
}

}  // namespace platform::html
