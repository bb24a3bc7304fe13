// The "VYRHTTP" worker: waits for queued data, sends the request over libcurl, reads the
// response in pieces into the received list and the output file, and reports each step as
// ready states and handler calls. One worker per opened object.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/runtime/logging.h"
#include "platform/text.h"
#include "platform/kernel.h"
#include "platform/file.h"
#include "platform/time.h"
#include "script/deliver.h"
#include "services/net/http_object.h"
#include "services/net/http_state.h"
#include "services/net/url_cache.h"

namespace vyr::services::net {

using platform::EqualsNoCase;
using platform::Utf8ToWide;
namespace {

// Only one worker at a time asks script for proxy credentials and retries with them.
std::mutex gProxyAuthLock;
std::mutex gProxyCredentialsLock;
// Never destroyed: a worker may still start a request while the process exits.
ProxyCredentials& gProxyCredentials = *new ProxyCredentials;

// Redirects followed before a request fails with kHttpErrorRedirectLoop.
constexpr long kMaxRedirects = 10;
// Resends a status handler may ask for within one cycle; more ends the cycle as it stands.
constexpr int kMaxResends = 8;

std::mutex gShareLocks[CURL_LOCK_DATA_LAST];
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { gShareLocks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { gShareLocks[data].unlock(); }

// The process-wide cookie store every request shares unless it asks for no cookies.
CURLSH* CookieShare() {
  static CURLSH* share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH* made = curl_share_init();
    curl_share_setopt(made, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    return made;
  }();
  return share;
}

uint32_t ErrorFromCurl(CURLcode code, long verifyResult) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kHttpErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kHttpErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kHttpErrorTimeout;
    case CURLE_TOO_MANY_REDIRECTS:
      return kHttpErrorRedirectLoop;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kHttpErrorInvalidUrl;
    case CURLE_PEER_FAILED_VERIFICATION:
      // The certificate check's own reason: expired or not yet valid, wrong name, else its issuer.
      if (verifyResult == 9 || verifyResult == 10) return kHttpErrorCertDate;
      if (verifyResult == 62) return kHttpErrorCertCommonName;
      return kHttpErrorInvalidCA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return kHttpErrorSecureFailure;
    default:
      return kHttpErrorConnectionAborted;
  }
}

struct Cycle {
  CVYRDispatchEx* object = nullptr;
  HttpState* state = nullptr;
  std::string body;
  size_t bodyOffset = 0;
  bool headSeen = false;      // a response head began: the request went out
  bool firstRead = true;      // status handling still to come
  bool resend = false;        // a handler asked for the request again
  bool mayResend = true;      // false once the resends of this cycle are used up
  bool holdsProxyLock = false;
  std::string appliedProxyUser;
  uint64_t lastDataEvent = 0;
  bool readFailedByUs = false;
  bool firstPiece = true;
  std::string pending;  // response bytes short of one whole read
  bool caching = false;   // the whole response is kept for the URL cache
  std::string cacheBody;
  size_t headBytes = 0;      // of the response head being read
  size_t allHeadBytes = 0;   // of every head of this cycle (redirects, interim answers)
  // The receive time-out's clock: it runs once the request's head went out, and every byte that
  // moves, each piece the page gives, and each return from a page's handler starts it again.
  bool requestOut = false;
  uint64_t lastActivity = 0;
  curl_off_t lastUploaded = 0;
  // Streamed body bytes handed to libcurl so far, and whether the page gave more than it declared.
  uint64_t streamHanded = 0;
  bool streamOverrun = false;
};

// The clock starts again when a callback returns (a handler of the page may have run in it).
struct ActivityOnReturn {
  Cycle& cycle;
  ~ActivityOnReturn() { cycle.lastActivity = GetTickCount64(); }
};

// How often the transfer wakes, at the least, to look at the clock and at the stop flags.
constexpr long kTransferTickMs = 100;

// A response head, and all heads of one request's redirects and interim answers together, are
// read only up to these sizes; a peer sending more has the connection dropped.
constexpr size_t kMaxResponseHead = 64 * 1024;
constexpr size_t kMaxResponseHeads = 512 * 1024;

// A number script may set while the request runs, read under the settings' lock.
int32_t LockedSetting(HttpState* s, const int32_t& field) {
  std::lock_guard<std::mutex> guard(s->settingsLock);
  return field;
}

void ReleaseProxyLock(Cycle& cycle) {
  if (cycle.holdsProxyLock) {
    gProxyAuthLock.unlock();
    cycle.holdsProxyLock = false;
  }
}

void SendFinished(Cycle& cycle, uint32_t sendResult) {
  HttpState* s = cycle.state;
  s->sendResult = sendResult;
  // A closed request keeps the failure its closing gave it.
  if (!s->stop) s->result = sendResult;
  HttpFireHandler(cycle.object, s->onDataSent.load(), static_cast<int32_t>(sendResult), true, 1, 0);
  SetEvent(s->sendDone);
}

// Status handling after the first read of a response: false when the request is to go out again.
bool HandleStatus(Cycle& cycle) {
  HttpState* s = cycle.state;
  cycle.firstRead = false;
  int32_t status;
  {
    std::lock_guard<std::mutex> guard(s->receivedLock);
    status = s->statusCode;
  }
  bool again = false;
  if (status == 401 || status == 407) {
    if (!cycle.holdsProxyLock) {
      gProxyAuthLock.lock();
      cycle.holdsProxyLock = true;
    }
    const ProxyCredentials now = CurrentProxyCredentials();
    bool apply = !EqualsNoCase(now.user, cycle.appliedProxyUser);
    if (!apply) {
      VYRJSArray args;
      JSArrayInsertUInt(&args, static_cast<uint32_t>(status), kJSArrayAppend);
      JSArrayAddDispatch(&args, cycle.object);
      apply = s->running && VYRFireScriptEvent(cycle.object->owner, "VYROnQueryHTTPProxyAuthentication", &args,
                                               nullptr, 0x300) == VYRACTION_CONTINUE;
    }
    if (apply) {
      cycle.appliedProxyUser = now.user;
      if (s->mode == kModeTransactional) again = true;
    }
  } else {
    ReleaseProxyLock(cycle);
    if (s->onHeaderStatusChange.load() &&
        HttpFireHandler(cycle.object, s->onHeaderStatusChange.load(), status, true, 1, 0) == VYRACTION_CONTINUE &&
        s->mode == kModeTransactional)
      again = true;
  }
  if (s->running) HttpReadyState(cycle.object, 30, s->result);
  // Past the bound the response is read as it stands.
  return !(again && cycle.mayResend);
}

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto& cycle = *static_cast<Cycle*>(context);
  ActivityOnReturn activity{cycle};
  HttpState* s = cycle.state;
  const size_t length = size * count;
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!cycle.headSeen) {
    cycle.headSeen = true;
    if (s->mode == kModeTransactional) SendFinished(cycle, 0);
  }
  if (line.rfind("HTTP/", 0) == 0) cycle.headBytes = 0;
  cycle.headBytes += length;
  cycle.allHeadBytes += length;
  if (cycle.headBytes > kMaxResponseHead || cycle.allHeadBytes > kMaxResponseHeads) {
    VYRCCLogMessage("VYRHTTP: [ERROR] Response head too long (%u bytes)", static_cast<unsigned>(cycle.allHeadBytes));
    // The cut head is not an answer: nothing of it is reported.
    std::lock_guard<std::mutex> guard(s->receivedLock);
    s->responseHead.clear();
    s->statusCode = 0;
    s->statusText.clear();
    return 0;
  }
  std::lock_guard<std::mutex> guard(s->receivedLock);
  if (line.rfind("HTTP/", 0) == 0) {
    // Every response of a redirect chain (and an interim 1xx) starts the head anew.
    s->responseHead.clear();
    s->responseHead.push_back(line);
    const size_t first = line.find(' ');
    s->statusCode = first == std::string::npos ? 0 : std::atoi(line.c_str() + first + 1);
    const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    s->statusText = second == std::string::npos ? std::string() : line.substr(second + 1);
  } else if (!line.empty()) {
    s->responseHead.push_back(line);
  }
  return length;
}

void StorePiece(Cycle& cycle, const char* data, size_t length) {
  HttpState* s = cycle.state;
  s->bytesReceived += static_cast<uint32_t>(length);
  {
    std::lock_guard<std::mutex> guard(s->receivedLock);
    bool toFile = false;
    {
      std::lock_guard<std::mutex> out(s->outputLock);
      if (s->outputFile != INVALID_HANDLE_VALUE && s->outputFile != nullptr) {
        toFile = true;
        DWORD written = 0;
        WriteFile(s->outputFile, data, static_cast<DWORD>(length), &written, nullptr);
      }
    }
    if (toFile && !s->received.empty())
      s->received.front().assign(data, length);
    else
      s->received.emplace_back(data, length);
  }
  SetEvent(s->dataArrived);
  if (s->running) HttpReadyState(cycle.object, 40, s->result);
}

// Stores one read's worth and tells script; false when script stopped the reading.
bool DeliverPiece(Cycle& cycle, const std::string& piece) {
  HttpState* s = cycle.state;
  StorePiece(cycle, piece.data(), piece.size());
  const int32_t dataRate = LockedSetting(s, s->dataRate);
  if (dataRate > 0) {
    const uint64_t now = GetTickCount64();
    const bool due = now - cycle.lastDataEvent >= static_cast<uint64_t>(dataRate);
    if (due) cycle.lastDataEvent = now;
    if (!due && !cycle.firstPiece) return true;
  }
  cycle.firstPiece = false;
  if (HttpFireHandler(cycle.object, s->onDataAvailable.load(), 0, false, VYRACTION_CONTINUE, 0) !=
      VYRACTION_CONTINUE) {
    s->cancelled = 1;
    cycle.readFailedByUs = true;
    return false;
  }
  return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto& cycle = *static_cast<Cycle*>(context);
  ActivityOnReturn activity{cycle};
  HttpState* s = cycle.state;
  const size_t length = size * count;
  if (s->stop || s->cancelled) return 0;
  if (cycle.firstRead && !HandleStatus(cycle)) {
    cycle.resend = true;
    return 0;  // the rest of this response is dropped with its connection
  }
  cycle.pending.append(data, length);
  if (cycle.caching) {
    if (cycle.cacheBody.size() + length > kMaxUrlCacheBody) {
      cycle.caching = false;
      std::string().swap(cycle.cacheBody);
    } else {
      cycle.cacheBody.append(data, length);
    }
  }
  const size_t piece = static_cast<size_t>(std::max(1, LockedSetting(s, s->receiveBufferSize)));
  while (cycle.pending.size() >= piece) {
    const std::string whole = cycle.pending.substr(0, piece);
    cycle.pending.erase(0, piece);
    if (!DeliverPiece(cycle, whole)) return 0;
  }
  return length;
}

size_t OnStreamRead(char* buffer, size_t size, size_t count, void* context) {
  auto& cycle = *static_cast<Cycle*>(context);
  // Waiting here for the page's next piece is not the answer stalling.
  ActivityOnReturn activity{cycle};
  HttpState* s = cycle.state;
  const size_t room = size * count;
  while (cycle.bodyOffset >= cycle.body.size()) {
    if (s->stop || s->cancelled) return CURL_READFUNC_ABORT;
    if (WaitForSingleObject(s->dataQueued, INFINITE) != WAIT_OBJECT_0 || s->stop) return CURL_READFUNC_ABORT;
    std::lock_guard<std::mutex> guard(s->sendQueueLock);
    cycle.body.clear();
    cycle.bodyOffset = 0;
    for (std::string& item : s->sendQueue) cycle.body += item;
    s->sendQueue.clear();
    if (cycle.streamHanded + cycle.body.size() > s->declaredLength) {
      // The server reads only the declared length: more would go out as the start of another
      // request, and libcurl would wait for ever for the end of this one. The request fails.
      VYRCCLogMessage("VYRHTTP: [ERROR] Streamed body longer than its declared length (%u bytes)",
                      static_cast<unsigned>(s->declaredLength));
      cycle.streamOverrun = true;
      cycle.body.clear();
      return CURL_READFUNC_ABORT;
    }
  }
  const size_t take = std::min(room, cycle.body.size() - cycle.bodyOffset);
  std::memcpy(buffer, cycle.body.data() + cycle.bodyOffset, take);
  cycle.bodyOffset += take;
  cycle.streamHanded += take;
  if (cycle.bodyOffset == cycle.body.size()) {
    // One piece from script went out whole.
    s->bytesSent += static_cast<uint32_t>(cycle.body.size());
    cycle.body.clear();
    cycle.bodyOffset = 0;
    SendFinished(cycle, 0);
  }
  return take;
}

int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& cycle = *static_cast<Cycle*>(context);
  return cycle.state->stop || cycle.state->cancelled ? 1 : 0;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* context) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto& cycle = *static_cast<Cycle*>(context);
  cycle.requestOut = true;
  cycle.lastActivity = GetTickCount64();
  std::lock_guard<std::mutex> guard(cycle.state->receivedLock);
  cycle.state->sentHead.clear();
  std::string text(data, size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) cycle.state->sentHead.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return 0;
}

void Configure(CURL* curl, Cycle& cycle, curl_slist** headers) {
  HttpState* s = cycle.state;
  std::lock_guard<std::mutex> guard(s->settingsLock);
  curl_easy_setopt(curl, CURLOPT_URL, s->requestUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_PORT, static_cast<long>(s->port));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &cycle);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &cycle);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cycle);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &cycle);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, s->userAgent.c_str());
  if (!s->referer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, s->referer.c_str());
  if (EqualsNoCase(s->version, "HTTP/1.0")) curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  else curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);

  // Certificates are checked unless the page asked otherwise for this request.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, (s->openFlags & VYRHTTP_OPEN_IGNORE_CERT_DATE_INVALID) ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, (s->openFlags & VYRHTTP_OPEN_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  if (!s->certificatePath.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "P12");
    curl_easy_setopt(curl, CURLOPT_SSLCERT, s->certificatePath.c_str());
    curl_easy_setopt(curl, CURLOPT_KEYPASSWD, s->certificatePassword.Get().c_str());
  }

  if (!(s->openFlags & VYRHTTP_OPEN_NO_AUTO_REDIRECT)) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  if (!(s->openFlags & VYRHTTP_OPEN_NO_COOKIES)) {
    // Every request reads and fills the one shared store.
    curl_easy_setopt(curl, CURLOPT_SHARE, CookieShare());
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  }
  if (!s->user.empty() && !(s->openFlags & 0x40000)) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, s->user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, s->userPassword.Get().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
  }
  if (s->accessType == 1) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (s->accessType == 3 && !s->proxyName.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, s->proxyName.c_str());
    if (!s->proxyBypass.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, s->proxyBypass.c_str());
  }
  const ProxyCredentials global = CurrentProxyCredentials();
  const std::string& proxyUser = !cycle.appliedProxyUser.empty() ? global.user : s->proxyUser;
  const std::string& proxyPassword = !cycle.appliedProxyUser.empty() ? global.password : s->proxyPassword.Get();
  if (!proxyUser.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
  }
  if (s->connectTimeout >= 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s->connectTimeout));
  // The receive time-out is the transfer loop's own (Transfer): libcurl's low-speed check averages
  // the speed over several seconds, so a stall was seen seconds late, or not at all.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp(s->receiveBufferSize, 1024, 512 * 1024)));

  for (const std::string& line : s->requestHeaders) *headers = curl_slist_append(*headers, line.c_str());
  *headers = curl_slist_append(*headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, *headers);

  if (EqualsNoCase(s->verb, "HEAD")) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (s->streamedRequest) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->declaredLength));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnStreamRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &cycle);
  } else if (!cycle.body.empty() || !EqualsNoCase(s->verb, "GET")) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cycle.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, cycle.body.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  if (!EqualsNoCase(s->verb, "HEAD") && !s->verb.empty()) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, s->verb.c_str());
}

// One request and its response; false when a handler asked for the request again.
// Keeps the response just read in the URL cache when its head allows it.
void StoreInUrlCache(Cycle& cycle) {
  HttpState* s = cycle.state;
  std::vector<std::string> head;
  int status = 0;
  {
    std::lock_guard<std::mutex> guard(s->receivedLock);
    head = s->responseHead;
    status = s->statusCode;
  }
  bool credentials = false;
  std::string url;
  {
    // Script may add headers while the answer arrives.
    std::lock_guard<std::mutex> guard(s->settingsLock);
    credentials = !s->user.empty();
    for (const std::string& line : s->requestHeaders) {
      if (platform::StartsWithNoCase(line, "Authorization:")) credentials = true;
    }
    url = s->requestUrl;
  }
  if (UrlCacheMayStore(status, head, credentials)) {
    UrlCacheStore(url, head, cycle.cacheBody, credentials, static_cast<int64_t>(std::time(nullptr)));
  }
  std::string().swap(cycle.cacheBody);
}

// Runs the transfer, waking at least every kTransferTickMs: it ends early when the page stopped or
// cancelled the request, or when, the request having gone out, nothing moved for the receive
// time-out (CURLE_OPERATION_TIMEDOUT, reported as 12002).
CURLcode Transfer(CURL* curl, Cycle& cycle) {
  HttpState* s = cycle.state;
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode code = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        code = message->data.result;
        done = true;
      }
    }
    if (done || !running) break;
    if (s->stop || s->cancelled) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_off_t uploaded = 0;
    if (curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK && uploaded != cycle.lastUploaded) {
      cycle.lastUploaded = uploaded;
      cycle.lastActivity = GetTickCount64();
    }
    const int32_t timeout = LockedSetting(s, s->receiveTimeout);
    if (cycle.requestOut && timeout > 0 && GetTickCount64() - cycle.lastActivity >= static_cast<uint64_t>(timeout)) {
      code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kTransferTickMs, nullptr);
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return code;
}

bool Perform(Cycle& cycle) {
  HttpState* s = cycle.state;
  CURL* curl = curl_easy_init();
  if (!curl) {
    s->lastError = ERROR_NOT_ENOUGH_MEMORY;
    SendFinished(cycle, 2);
    return true;
  }
  struct Cleanup {
    CURL* curl;
    ~Cleanup() { curl_easy_cleanup(curl); }
  } cleanup{curl};
  s->state = kStateSending;
  s->finished = 0;
  cycle.headSeen = false;
  cycle.firstRead = true;
  cycle.resend = false;
  cycle.readFailedByUs = false;
  cycle.firstPiece = true;
  cycle.pending.clear();
  // Whole GET answers of transactional requests go to the URL cache unless the request said no.
  {
    std::lock_guard<std::mutex> guard(s->settingsLock);
    cycle.caching = (s->verb.empty() || EqualsNoCase(s->verb, "GET")) && s->mode == kModeTransactional &&
                    !(s->openFlags & VYRHTTP_OPEN_DONT_ADD_TO_CACHE);
  }
  cycle.cacheBody.clear();
  cycle.lastDataEvent = GetTickCount64();
  cycle.requestOut = false;
  cycle.lastActivity = GetTickCount64();
  cycle.lastUploaded = 0;
  cycle.streamHanded = 0;
  cycle.streamOverrun = false;
  {
    std::lock_guard<std::mutex> guard(s->receivedLock);
    s->statusCode = 0;
    s->statusText.clear();
    s->responseHead.clear();
  }
  ResetEvent(s->responseComplete);
  bool headValuesFit = true;
  {
    // These go into the request's head as they are: a line break would start lines of the
    // page's own making there, so the request does not go out.
    std::lock_guard<std::mutex> guard(s->settingsLock);
    for (const std::string* value : {&s->userAgent, &s->referer})
      if (value->find_first_of("\r\n") != std::string::npos) headValuesFit = false;
  }
  if (!headValuesFit) {
    VYRCCLogMessage("VYRHTTP: [ERROR] UserAgent or Referer holds a line break: the request is not sent");
    s->lastError = ERROR_INVALID_PARAMETER;
    SendFinished(cycle, 2);
    return true;
  }
  curl_slist* headers = nullptr;
  Configure(curl, cycle, &headers);
  const CURLcode code = Transfer(curl, cycle);
  curl_slist_free_all(headers);
  long verifyResult = 0;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
  if (cycle.resend) return false;
  if (!cycle.headSeen) {
    // Nothing came back: the request itself failed.
    if (cycle.streamOverrun) s->lastError = ERROR_INVALID_PARAMETER;
    else if (!s->stop) s->lastError = code == CURLE_OK ? kHttpErrorConnectionAborted : ErrorFromCurl(code, verifyResult);
    SendFinished(cycle, 2);
    return true;
  }
  s->state = kStateReading;
  if (cycle.firstRead && code == CURLE_OK && !HandleStatus(cycle)) return false;
  if (code == CURLE_OK && !cycle.pending.empty() && !s->cancelled) {
    // The last read of a response is shorter than the others.
    const std::string rest = std::move(cycle.pending);
    cycle.pending.clear();
    DeliverPiece(cycle, rest);
  }
  if (s->cancelled || cycle.readFailedByUs) {
    s->receiveResult = 303;
    s->result = 303;
  } else if (code != CURLE_OK || s->stop) {
    if (cycle.streamOverrun) s->lastError = ERROR_INVALID_PARAMETER;
    else if (!s->stop) s->lastError = ErrorFromCurl(code, verifyResult);
    s->receiveResult = 2;
    s->result = 2;
  } else {
    s->lastError = 0;
    s->receiveResult = 0;
    s->result = 0;
    if (cycle.caching) StoreInUrlCache(cycle);
  }
  return true;
}

void EndCycle(Cycle& cycle) {
  HttpState* s = cycle.state;
  ReleaseProxyLock(cycle);
  s->finished = 1;
  if (s->cancelled) {
    s->result = 303;
    s->receiveResult = 303;
    if (s->running) HttpReadyState(cycle.object, 50, 303);
  }
  // Script sees the last ready state before a waiting call returns.
  if (s->running) HttpReadyState(cycle.object, 60, s->result);
  SetEvent(s->dataArrived);
  SetEvent(s->responseComplete);
}

}  // namespace

void VYRSetProxyCredentialsImpl(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> guard(gProxyCredentialsLock);
  gProxyCredentials.user = user;
  gProxyCredentials.password = password;
}

ProxyCredentials CurrentProxyCredentials() {
  std::lock_guard<std::mutex> guard(gProxyCredentialsLock);
  return gProxyCredentials;
}

void RunHttpWorker(CVYRDispatchEx* object) {
  HttpState* s = HttpStateOf(object);
  CookieShare();
  Cycle cycle;
  cycle.object = object;
  cycle.state = s;
  cycle.appliedProxyUser = CurrentProxyCredentials().user;
  while (s && !s->stop && !s->cancelled) {
    ReleaseProxyLock(cycle);
    // The request goes as it was opened: a `SetOutputStream` after `Open` does not make it streamed.
    if (!s->streamedRequest) {
      if (WaitForSingleObject(s->dataQueued, INFINITE) != WAIT_OBJECT_0 || s->stop) {
        // A closed request keeps the error its closing gave it; only a failed wait has its own.
        if (!s->stop) s->lastError = GetLastError();
        s->result = 2;
        s->sendResult = 2;
        break;
      }
      if (s->running) HttpReadyState(object, 20, 0);
      cycle.body.clear();
      {
        std::lock_guard<std::mutex> guard(s->sendQueueLock);
        for (std::string& item : s->sendQueue) cycle.body += item;
        s->sendQueue.clear();
      }
    } else {
      cycle.body.clear();
      cycle.bodyOffset = 0;
    }
    int resends = 0;
    cycle.mayResend = true;
    while (!Perform(cycle) && !s->stop) {
      HttpOpenOutputFile(s);
      cycle.mayResend = ++resends < kMaxResends;
    }
    EndCycle(cycle);
    if (s->mode == kModeStreamed) break;
  }
  ReleaseProxyLock(cycle);
  if (s) {
    // An Abort before the worker took the data ends it without a cycle: the page's waits must
    // still end. The events live until the object goes, and this worker holds a reference on it.
    s->workerEnded = true;
    if (s->cancelled) {
      s->result = 303;
      s->receiveResult = 303;
    }
    for (HANDLE event : {s->sendDone, s->dataArrived, s->responseComplete}) SetEvent(event);
  }
  object->Release();
}

std::vector<std::string> CookieStoreLines() {
  std::vector<std::string> lines;
  CURL* curl = curl_easy_init();
  if (!curl) return lines;
  curl_easy_setopt(curl, CURLOPT_SHARE, CookieShare());
  curl_slist* cookies = nullptr;
  curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies);
  for (curl_slist* item = cookies; item; item = item->next) lines.emplace_back(item->data);
  curl_slist_free_all(cookies);
  curl_easy_cleanup(curl);
  return lines;
}

void CookieStoreChange(const std::string& command) {
  CURL* curl = curl_easy_init();
  if (!curl) return;
  curl_easy_setopt(curl, CURLOPT_SHARE, CookieShare());
  curl_easy_setopt(curl, CURLOPT_COOKIELIST, command.c_str());
  curl_easy_cleanup(curl);
}

int ExpireCookieImpl(const char* url) {
  if (!url) return 0;
  CURLU* parts = curl_url();
  char* host = nullptr;
  if (curl_url_set(parts, CURLUPART_URL, url, 0) != CURLUE_OK ||
      curl_url_get(parts, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    curl_url_cleanup(parts);
    return 0;
  }
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_SHARE, CookieShare());
  curl_slist* cookies = nullptr;
  curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies);
  int expired = 0;
  const std::string wanted = host;
  for (curl_slist* item = cookies; item; item = item->next) {
    // Netscape form: domain, subdomains flag, path, secure, expiry, name, value (tab separated).
    std::vector<std::string> fields;
    std::string line = item->data;
    size_t start = 0;
    while (true) {
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() < 7) continue;
    std::string domain = fields[0];
    if (domain.rfind("#HttpOnly_", 0) == 0) domain = domain.substr(10);
    if (!domain.empty() && domain.front() == '.') domain = domain.substr(1);
    const bool matches = EqualsNoCase(domain, wanted) ||
                         (wanted.size() > domain.size() &&
                          EqualsNoCase(wanted.substr(wanted.size() - domain.size()), domain) &&
                          wanted[wanted.size() - domain.size() - 1] == '.');
    if (!matches) continue;
    std::string expiry = fields[0] + "\t" + fields[1] + "\t" + fields[2] + "\t" + fields[3] + "\t1\t" + fields[5] +
                         "\t0";
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, expiry.c_str());
    ++expired;
  }
  curl_slist_free_all(cookies);
  curl_easy_cleanup(curl);
  curl_free(host);
  curl_url_cleanup(parts);
  return expired ? 1 : 0;
}

}  // namespace vyr::services::net
