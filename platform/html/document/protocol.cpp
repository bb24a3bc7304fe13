// The protocol registry, the request loop that drives one handler to the end, and the built-in
// "file:", "data:" and http(s) handlers. Sizes are bounded; a handler that fails after data began
// reports the failure, never a short page as success.
#include "platform/html/document/protocol.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/file.h"
#include "platform/html/document/http_exchange.h"
#include "platform/html/document/page_rights.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace platform::html {

namespace {

// CollectingSink starts with this value, so LoadUrl can tell a handler that never reported an
// outcome from one that did, and turns it into E_FAIL.
constexpr HRESULT kNotFinished = MakeHResult(0x8000000A);  // E_PENDING

// Function-local statics are built on first use, so a registration made during another file's
// static initialisation still finds the lock and the map ready. Registry() is touched only while
// this lock is held.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, ProtocolFactory>& Registry() {
  static std::map<std::string, ProtocolFactory> registry;
  return registry;
}

// The credentials callback has a lock of its own, independent of the scheme registry.
std::mutex& AuthLock() {
  static std::mutex lock;
  return lock;
}
AuthenticationProvider& AuthProvider() {
  static AuthenticationProvider provider;
  return provider;
}

// Serves bytes that were fully fetched at Start.
class BufferedProtocol : public InternetProtocol {
 public:
  HRESULT Continue(const PROTOCOLDATA&) override { return S_OK; }
  HRESULT Terminate(DWORD) override { return S_OK; }
  // Hands out the next piece and moves position_ past it. With 20000 bytes held and a buffer of
  // 16384, the calls give 16384, then 3616, then S_FALSE with *read at 0. An empty resource gives
  // S_FALSE at once.
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (position_ >= bytes_.size()) return S_FALSE;
    ULONG n = static_cast<ULONG>(std::min<size_t>(count, bytes_.size() - position_));
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (read) *read = n;
    return S_OK;
  }

 protected:
  // bytes_ must be complete before this call, since both sizes are taken from it. The result is
  // reported last; an empty type is not reported at all, which leaves the sink's type empty.
  HRESULT Deliver(InternetProtocolSink* sink, const std::string& url, const std::string& mime) {
    sink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, url);
    if (!mime.empty()) sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, mime);
    sink->ReportData(BSCF_DATAFULLYAVAILABLE, static_cast<ULONG>(bytes_.size()), static_cast<ULONG>(bytes_.size()));
    sink->ReportResult(S_OK, 0, {});
    return S_OK;
  }
  std::string bytes_;
  size_t position_ = 0;
};

// "file:///C:/dir/a.html" -> "C:\dir\a.html"; percent escapes decoded.
std::string FileUrlToPath(const std::string& url) {
  // Drops the five characters of "file:" and then every leading slash of either kind.
  std::string rest = url.substr(5);
  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.erase(0, 1);
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    // Without two hex digits behind it a percent sign stays as it is: "a%20b" becomes "a b",
    // "100%" is unchanged. The test also keeps std::stoi from throwing on text that is no number.
    if (c == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      c = static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    // The test sees the decoded character, so an escaped slash ("%2F") becomes a backslash too.
    path += c == '/' ? '\\' : c;
  }
  if (path.size() < 2 || path[1] != ':') path = "C:\\" + path;
  return path;
}

class FileProtocol : public BufferedProtocol {
 public:
  HRESULT Start(const std::string& url, InternetProtocolSink* sink, DWORD flags) override {
    // A parse-only start loads nothing and succeeds before the sink is looked at, so the sink may
    // be null in that case.
    if (flags & PI_PARSE_URL) return S_OK;
    if (sink == nullptr) return E_POINTER;
    // CreateFileA takes a C string that ends at the first NUL, so such an address would open
    // another file than its whole text names.
    if (AddressHasNul(url)) {
      sink->ReportResult(INET_E_RESOURCE_NOT_FOUND, ERROR_INVALID_NAME, {});
      return INET_E_RESOURCE_NOT_FOUND;
    }
    std::string path = FileUrlToPath(url);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      sink->ReportResult(INET_E_RESOURCE_NOT_FOUND, GetLastError(), {});
      return INET_E_RESOURCE_NOT_FOUND;
    }
    char chunk[16384];
    DWORD got = 0;
    bool ok = true;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      // The limit is tested before the append, so bytes_ never grows past it. Leaving by break
      // still reaches CloseHandle below.
      if (bytes_.size() + got > kMaxResourceBytes) { ok = false; break; }
      bytes_.append(chunk, got);
    }
    CloseHandle(file);
    if (!ok) {
      sink->ReportResult(E_OUTOFMEMORY, 0, {});
      return E_OUTOFMEMORY;
    }
    // The type is the opened file's, never what the address says after its file name.
    return Deliver(sink, url, MimeTypeFromExtension(path));
  }
};

// The whole answer is fetched inside Start, in one exchange or, after a 401, in two, and is then
// served from memory like a file.
class CurlProtocol : public BufferedProtocol {
 public:
  HRESULT Start(const std::string& url, InternetProtocolSink* sink, DWORD flags) override {
    if (flags & PI_PARSE_URL) return S_OK;
    if (sink == nullptr) return E_POINTER;
    sink->ReportProgress(BINDSTATUS_CONNECTING, url);
    HttpExchange exchange;
    exchange.url = url;
    BindRequest* request = sink->BindInfo();
    if (request != nullptr) {
      // The filter ends each line it keeps with CRLF, so another header line can be appended
      // directly.
      exchange.headers = NavigationHeaderLines(request->headers);
      // Posts() is also true for an empty body when the caller set `post`, so a form without
      // fields is still sent as a POST.
      if (request->Posts()) {
        exchange.method = "POST";
        exchange.body = request->postData;
        // A navigation's body is a form's fields unless the caller names its type.
        if (!HasHeader(exchange.headers, "Content-Type")) {
          exchange.headers += "Content-Type: application/x-www-form-urlencoded\r\n";
        }
      }
    }
    // The address asked for was judged by whoever asked; every address a redirect leads to is
    // put to the binding first, which refuses a hop by failing the report.
    int asked = 0;
    // The first call finds the counter at 0 and passes without a report; from the second on the
    // sink decides. The lambda refers to the local counter, so it must not be used after Start
    // returns.
    exchange.mayRequest = [&asked, sink](const std::string& next) {
      return asked++ == 0 || SUCCEEDED(sink->ReportProgress(BINDSTATUS_REDIRECTING, next));
    };
    HttpOutcome outcome = RunHttpExchange(exchange);
    // The provider is copied under the lock and called without it: a provider that calls
    // SetAuthenticationProvider would otherwise deadlock, and a slow one would hold up other
    // loads.
    AuthenticationProvider provider;
    {
      std::lock_guard<std::mutex> guard(AuthLock());
      provider = AuthProvider();
    }
    std::string user, password;
    // When there is no provider, or it answers false, the 401 stands and ends in the error branch
    // for statuses from 400 up.
    if (outcome.failure.empty() && outcome.status == 401 && provider &&
        provider(sink->BindingWindow(), outcome.url, &user, &password)) {
      // Once more with the page's credentials, to the server that asked for them and to no
      // other that a redirect leads to.
      exchange.url = outcome.url;
      exchange.user = user;
      exchange.password = password;
      exchange.anyAuthentication = true;
      // The second exchange starts from an address that was already allowed. Without the reset its
      // first request would be reported to the sink as a redirect and could be refused.
      asked = 0;
      outcome = RunHttpExchange(exchange);
    }
    if (outcome.failure == "refused") {
      sink->ReportResult(INET_E_REDIRECT_FAILED, 0, {});
      return INET_E_REDIRECT_FAILED;
    }
    // An error page with a body, such as a 404, is a failure too; its status goes to the sink as
    // the error number.
    if (!outcome.failure.empty() || outcome.status >= 400) {
      // Data may have arrived before the failure; the page is still a failed load.
      sink->ReportResult(INET_E_RESOURCE_NOT_FOUND, static_cast<DWORD>(outcome.status), {});
      return INET_E_RESOURCE_NOT_FOUND;
    }
    // This writes into the caller's own request. Both fields must be reset, because either one
    // alone keeps Posts() true.
    if (request != nullptr && outcome.method != exchange.method) {
      // A redirect asked for the answer with a plain GET: that answer stands for no post.
      request->postData.clear();
      request->post = false;
    }
    // Only now are the bytes taken over, so after a failed load Read has nothing to hand out.
    bytes_ = std::move(outcome.body);
    return Deliver(sink, outcome.url,
                   outcome.contentType.empty() ? MimeTypeFromExtension(outcome.url) : outcome.contentType);
  }
};

// "data:[type][;base64],bytes": the bytes the address itself carries (pictures and style
// sheets written into a sheet or a page). Percent escapes are decoded; base64 text may hold
// white space, as sheets break long lines.
bool DecodeDataUrl(const std::string& url, std::string* mime, std::string* bytes) {
  // "data:" is five characters long, so a comma at position 5 is an empty head, as in "data:,hi",
  // and an earlier one lies inside the scheme.
  const size_t comma = url.find(',');
  if (comma == std::string::npos || comma < 5) return false;
  // The head is the type with its parameters. When it is empty or starts with a parameter,
  // "text/plain" is put in front: ";charset=utf-8" becomes "text/plain;charset=utf-8".
  std::string head = url.substr(5, comma - 5);
  bool base64 = false;
  // The marker counts only at the very end of the head, in any case: "image/png;BASE64" leaves
  // "image/png".
  if (head.size() >= 7 && platform::ToLowerAscii(head.substr(head.size() - 7)) == ";base64") {
    base64 = true;
    head.resize(head.size() - 7);
  }
  *mime = head.empty() || head[0] == ';' ? "text/plain" + head : head;
  std::string text;
  // Escapes are decoded before base64 is read, so a padding sign written as "%3D" works like "=".
  for (size_t i = comma + 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
      c = static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    text += c;
  }
  if (!base64) {
    *bytes = std::move(text);
    return true;
  }
  bytes->clear();
  // `bits` takes six bits per character and `held` counts those not yet written. For "TWFu" held
  // runs 6, 12, 10, 8: the second, third and fourth characters each release a byte, giving "Man".
  // Bits already written are shifted out of the unsigned value or masked off.
  uint32_t bits = 0;
  int held = 0, padding = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=') { ++padding; continue; }
    else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') continue;
    else return false;
    if (padding != 0) return false;  // text after the padding
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes->push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // Six bits left over mean a lone last character that cannot make a byte: "T" fails, while "TQ"
  // leaves four and gives one byte. Missing padding is accepted, more than two signs are not.
  return held < 6 && padding <= 2;
}

class DataProtocol : public BufferedProtocol {
 public:
  HRESULT Start(const std::string& url, InternetProtocolSink* sink, DWORD flags) override {
    if (flags & PI_PARSE_URL) return S_OK;
    if (sink == nullptr) return E_POINTER;
    std::string mime;
    // The limit on the address also bounds the result, since neither decoding makes text longer.
    if (url.size() > kMaxResourceBytes || !DecodeDataUrl(url, &mime, &bytes_)) {
      // A decoder that stops at a bad character may already have written bytes, and a failed load
      // must not leave them behind.
      bytes_.clear();
      sink->ReportResult(INET_E_RESOURCE_NOT_FOUND, ERROR_INVALID_DATA, {});
      return INET_E_RESOURCE_NOT_FOUND;
    }
    // This text goes only into a progress report that CollectingSink ignores, so the load's final
    // address stays the full one.
    return Deliver(sink, "data:", mime);
  }
};

// The constructor writes to the registry without locking: its caller already holds RegistryLock(),
// and taking the lock again would deadlock.
struct BuiltIns {
  BuiltIns() {
    Registry()["file"] = [] { return std::make_unique<FileProtocol>(); };
    Registry()["http"] = [] { return std::make_unique<CurlProtocol>(); };
    Registry()["https"] = [] { return std::make_unique<CurlProtocol>(); };
    Registry()["data"] = [] { return std::make_unique<DataProtocol>(); };
  }
};
// The static makes the filling happen once. It comes before every lookup or change, so a later
// registration for "http" replaces the built-in one and is not overwritten.
void EnsureBuiltIns() {
  static BuiltIns builtIns;
}

// LoadUrl's record of one load: handlers write to it during Start and Continue, and LoadUrl reads
// it afterwards. When something is reported twice, the later report stands.
class CollectingSink : public InternetProtocolSink {
 public:
  CollectingSink(HWND window, const std::string& url, const RedirectCheck& mayFollow, BindRequest* request)
      : url(url), window_(window), mayFollow_(mayFollow), request_(request) {}
  // The data is only kept here. LoadUrl calls Continue after Start has returned, so a handler is
  // not entered again from inside its own Start.
  HRESULT Switch(const PROTOCOLDATA& data) override {
    switched = true;
    pending = data;
    return S_OK;
  }
  HRESULT ReportProgress(ULONG status, const std::string& text) override {
    if (status == BINDSTATUS_MIMETYPEAVAILABLE) mime = text;
    if (status == BINDSTATUS_REDIRECTING) {
      // Closed on doubt: without the caller's rule no redirect is followed.
      if (!mayFollow_ || AddressHasNul(text) || !mayFollow_(text)) return E_ACCESSDENIED;
      // Only a hop that was allowed changes the address; after a refusal it still names the last
      // one followed.
      url = text;
    }
    return S_OK;
  }
  // Nothing is read while data is announced; LoadUrl pulls the bytes with Read once the result is
  // in.
  HRESULT ReportData(DWORD, ULONG, ULONG) override { return S_OK; }
  HRESULT ReportResult(HRESULT r, DWORD, const std::string&) override {
    result = r;
    finished = true;
    return S_OK;
  }
  HWND BindingWindow() override { return window_; }
  BindRequest* BindInfo() override { return request_; }

  bool switched = false;
  bool finished = false;
  PROTOCOLDATA pending{};
  HRESULT result = kNotFinished;
  std::string mime;
  std::string url;  // where the bytes come from, after the redirects followed so far

 private:
  HWND window_;
  // Held by reference: the function must live as long as the sink, as LoadUrl's parameter does.
  const RedirectCheck& mayFollow_;
  BindRequest* request_;
};

}  // namespace

// A load that has already copied the old provider goes on using it; the next copy gets the new
// one.
void SetAuthenticationProvider(AuthenticationProvider provider) {
  std::lock_guard<std::mutex> guard(AuthLock());
  AuthProvider() = std::move(provider);
}

void RegisterNameSpace(const std::string& scheme, ProtocolFactory factory) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  EnsureBuiltIns();
  // Stored in lower case because UrlScheme returns lower case, so "HTTP" and "http" share one
  // entry.
  Registry()[platform::ToLowerAscii(scheme)] = std::move(factory);
}

void UnregisterNameSpace(const std::string& scheme) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  // The built-ins go in before the erase. Otherwise removing "file" first thing would be undone
  // when they are filled in later.
  EnsureBuiltIns();
  Registry().erase(platform::ToLowerAscii(scheme));
}

std::string UrlScheme(const std::string& url) {
  size_t colon = url.find(':');
  // A single character before the colon is a drive letter, so a scheme needs at least two.
  if (colon == std::string::npos || colon < 2) return {};
  // A colon further along does not make a scheme: in "/a?t=1:2" the slash already ends the search.
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
  }
  return platform::ToLowerAscii(url.substr(0, colon));
}

std::unique_ptr<InternetProtocol> CreateProtocolFor(const std::string& url) {
  std::string scheme = UrlScheme(url);
  ProtocolFactory factory;
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    EnsureBuiltIns();
    auto it = Registry().find(scheme);
    if (it == Registry().end()) return nullptr;
    // The copy keeps the factory alive even if another thread unregisters the scheme before it is
    // called.
    factory = it->second;
  }
  // Made outside the lock: a handler may itself be made of another scheme's handler.
  return factory();
}

std::string NavigationHeaderLines(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // Lines are cut at LF and a CR before it is dropped, so both line endings work; the last line
    // needs none.
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    const size_t first = value.find_first_not_of(" \t");
    // Blanks around the value go and those inside stay. A value of blanks alone becomes empty and
    // is handled apart, because its search result is npos.
    value = first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of(" \t") - first + 1);
    // A refused line is dropped alone; the lines around it are still sent.
    if (!IsHeaderToken(name) || !IsSafeHeaderValue(value) || IsForbiddenRequestHeader(name) ||
        platform::StartsWithNoCase(name, "VYRCC-")) {
      continue;
    }
    out += name + ": " + value + "\r\n";
  }
  return out;
}

LoadResult LoadUrl(const std::string& url, HWND window, const RedirectCheck& mayFollow, BindRequest* request) {
  LoadResult out;
  if (AddressHasNul(url)) {
    out.result = INET_E_RESOURCE_NOT_FOUND;
    return out;
  }
  std::unique_ptr<InternetProtocol> protocol = CreateProtocolFor(url);
  if (!protocol) {
    out.result = INET_E_RESOURCE_NOT_FOUND;
    return out;
  }
  CollectingSink sink(window, url, mayFollow, request);
  HRESULT hr = protocol->Start(url, &sink, 0);
  // Continue runs on this thread and may still report to the sink, so the outcome is read only
  // after it.
  if (sink.switched) {
    protocol->Continue(sink.pending);
  }
  // A handler may fail in Start without a word to the sink; its return value then counts. A result
  // that was reported takes precedence.
  if (FAILED(hr) && !sink.finished) sink.result = hr;
  out.mimeType = sink.mime;
  out.url = sink.url;
  if (sink.result == S_OK) {
    char chunk[16384];
    ULONG got = 0;
    HRESULT r;
    while ((r = protocol->Read(chunk, sizeof chunk, &got)) == S_OK) {
      // Checked here for every handler, so registered ones that do not limit themselves are
      // bounded too.
      if (out.bytes.size() + got > kMaxResourceBytes) { sink.result = E_OUTOFMEMORY; break; }
      out.bytes.append(chunk, got);
    }
    // After the break above `r` is still S_OK, so the out-of-memory result is not overwritten.
    if (FAILED(r)) sink.result = r;
  }
  protocol->Terminate(0);
  out.result = sink.finished || sink.result != kNotFinished ? sink.result : E_FAIL;
  // A load that failed midway gives no bytes at all, while its type and address stay filled in.
  if (out.result != S_OK) out.bytes.clear();
  return out;
}

namespace {

// Shared by both libcurl callbacks and DownloadUrl during one transfer. `stopped` tells a refusal
// by the sink from a network failure, since libcurl reports an error for both.
struct StreamState {
  const DownloadSink* sink = nullptr;
  CURL* curl = nullptr;
  std::string disposition;
  bool begun = false;
  bool stopped = false;
};

// libcurl passes one header line per call, without a terminating NUL, so the length has to come
// from size * count.
size_t StreamHeader(char* data, size_t size, size_t count, void* self) {
  auto* s = static_cast<StreamState*>(self);
  std::string line(data, size * count);
  // A redirect's headers come first; the last response's header stands.
  if (line.rfind("HTTP/", 0) == 0) s->disposition.clear();
  // The name with its colon is 20 characters, and the rest of the line is the value.
  if (line.size() > 20 && platform::ToLowerAscii(line.substr(0, 20)) == "content-disposition:") {
    std::string value = line.substr(20);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    size_t start = value.find_first_not_of(" \t");
    s->disposition = start == std::string::npos ? std::string() : value.substr(start);
  }
  // Any other number than the bytes received would make libcurl end the transfer.
  return size * count;
}

// Called at the first byte, when the final headers are in. A refusal is returned only once; later
// calls answer true, so `stopped` must be looked at first, as DownloadUrl does.
bool BeginStream(StreamState* s) {
  if (s->begun) return true;
  s->begun = true;
  // libcurl gives -1 for an unknown length, which the sink hears as 0.
  curl_off_t length = -1;
  curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (s->sink->begin && !s->sink->begin(s->disposition, length > 0 ? static_cast<uint64_t>(length) : 0)) {
    s->stopped = true;
    return false;
  }
  return true;
}

size_t StreamData(char* data, size_t size, size_t count, void* self) {
  auto* s = static_cast<StreamState*>(self);
  if (!BeginStream(s)) return 0;
  if (s->sink->data && !s->sink->data(data, size * count)) {
    s->stopped = true;
    return 0;  // aborts the transfer
  }
  return size * count;
}

}  // namespace

HRESULT DownloadUrl(const std::string& url, const DownloadSink& sink) {
  std::string scheme = UrlScheme(url);
  if (scheme != "http" && scheme != "https") return E_INVALIDARG;
  // Two threads may start their first download together; call_once lets one initialise libcurl
  // while the other waits.
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return E_OUTOFMEMORY;
  StreamState state;
  state.sink = &sink;
  state.curl = curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Redirects are followed by libcurl itself, so this limit keeps a server from sending the
  // transfer to another scheme such as "file:".
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // an error page is no download
  // A server that stops sending ends the transfer rather than holding the thread for ever.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
  // Together these two end a transfer that stays below one byte a second for 60 seconds. There is
  // no limit on the total time, so a long download that keeps moving goes on.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &StreamHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &StreamData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  CURLcode code = curl_easy_perform(curl);
  HRESULT result = S_OK;
  // Looked at before `code`, because a stop by the sink also makes libcurl return an error.
  if (state.stopped) {
    result = E_ABORT;
  } else if (code != CURLE_OK) {
    result = INET_E_DOWNLOAD_FAILURE;
  } else if (!BeginStream(&state)) {  // an empty download still begins (and ends)
    result = E_ABORT;
  }
  // Freed only here, since BeginStream may still ask the handle for the length just above.
  curl_easy_cleanup(curl);
  return result;
}

std::string MimeTypeFromExtension(const std::string& url) {
  if (url.empty()) return {};
  // The query and fragment go first, so the dot in "a.css?v=1.2" is not taken for the extension's.
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of("/\\");
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension and ends
  // as "text/plain".
  std::string ext = dot == std::string::npos || (slash != std::string::npos && slash > dot) ? "" : platform::ToLowerAscii(path.substr(dot + 1));
  if (ext == "js" || ext == "vyr") return "text/javascript";
  if (ext == "htm" || ext == "html") return "text/html";
  if (ext == "css") return "text/css";
  if (ext == "htc") return "text/x-component";
  if (ext == "dvc") return "text/x-drovadefs";
  // Requests of an application's data files read them as documents (responseXML).
  if (ext == "xml" || ext == "xsl" || ext == "xslt") return "text/xml";
  return "text/plain";
}

// Only the start is compared, so "text/html; charset=utf-8" counts as well.
bool IsHtmlMimeType(const std::string& mimeType) {
  std::string m = platform::ToLowerAscii(mimeType);
  return m.rfind("text/html", 0) == 0 || m.rfind("application/xhtml", 0) == 0;
}

}  // namespace platform::html
