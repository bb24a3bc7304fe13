// Loading page bytes: protocol handlers with the asynchronous-protocol shape (Start, Continue,
// Read, Terminate and a sink that hears progress, data and the result), registered per scheme,
// with the built-in "file:" handler and http(s) through libcurl. A handler never runs script.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/types.h"
#include "platform/user/user.h"

namespace platform::html {

constexpr ULONG BINDSTATUS_FINDINGRESOURCE = 1;
constexpr ULONG BINDSTATUS_CONNECTING = 2;
// The load goes on at the address in the text (a server's redirect): a sink that answers with a
// failure refuses that hop, and the load ends with INET_E_REDIRECT_FAILED.
constexpr ULONG BINDSTATUS_REDIRECTING = 3;
constexpr ULONG BINDSTATUS_SENDINGREQUEST = 11;
constexpr ULONG BINDSTATUS_MIMETYPEAVAILABLE = 13;
constexpr ULONG BINDSTATUS_CACHECONTROL = 48;
constexpr DWORD BSCF_DATAFULLYAVAILABLE = 8;
constexpr DWORD PI_PARSE_URL = 0x1;
constexpr HRESULT INET_E_DEFAULT_ACTION = MakeHResult(0x800C0011);
constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = MakeHResult(0x800C0005);
constexpr HRESULT INET_E_REDIRECT_FAILED = MakeHResult(0x800C0014);
constexpr DWORD PARSE_SECURITY_URL = 3;

struct PROTOCOLDATA {
  DWORD grfFlags;
  DWORD dwState;
  void* pData;
  ULONG cbData;
};

// What a request sends besides its address, as the binding hands it to the handler: extra
// request headers ("Name: value" lines, CRLF or LF between them) and a body. A body makes an
// http(s) request a POST; the handlers of other schemes read the address only. The handler
// leaves in it what the request that got the answer carried: a redirect that turned a post into
// a plain GET takes the body away.
struct BindRequest {
  std::string headers;
  std::string postData;
  // A POST also with an empty body (a form without fields).
  bool post = false;
  bool Posts() const { return post || !postData.empty(); }
};

class InternetProtocolSink {
 public:
  virtual ~InternetProtocolSink() = default;
  virtual HRESULT Switch(const PROTOCOLDATA& data) = 0;
  virtual HRESULT ReportProgress(ULONG status, const std::string& text) = 0;
  virtual HRESULT ReportData(DWORD flags, ULONG progress, ULONG progressMax) = 0;
  virtual HRESULT ReportResult(HRESULT result, DWORD error, const std::string& text) = 0;
  // The window of the binding (0 when none): lets a handler find the container it serves.
  virtual HWND BindingWindow() { return nullptr; }
  // The request's headers and body (null for a plain request).
  virtual BindRequest* BindInfo() { return nullptr; }
};

class InternetProtocol {
 public:
  virtual ~InternetProtocol() = default;
  virtual HRESULT Start(const std::string& url, InternetProtocolSink* sink, DWORD flags) = 0;
  virtual HRESULT Continue(const PROTOCOLDATA& data) = 0;
  virtual HRESULT Abort(HRESULT) { return S_OK; }
  virtual HRESULT Terminate(DWORD) = 0;
  // S_OK with data, S_FALSE once everything was handed out.
  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT ParseUrl(const std::string&, DWORD, std::string*) { return INET_E_DEFAULT_ACTION; }
};

using ProtocolFactory = std::function<std::unique_ptr<InternetProtocol>()>;

// Handlers by scheme (without ':', any case); a registration replaces an earlier one.
void RegisterNameSpace(const std::string& scheme, ProtocolFactory factory);
void UnregisterNameSpace(const std::string& scheme);
std::unique_ptr<InternetProtocol> CreateProtocolFor(const std::string& url);
// The scheme of an address in lower case, empty when it has none ("C:\x" has none).
std::string UrlScheme(const std::string& url);

// The whole outcome of one load.
struct LoadResult {
  HRESULT result = E_FAIL;
  std::string mimeType;  // as reported, parameters included
  std::string bytes;
  std::string url;  // the address the bytes came from, after every redirect
};
// Asked for every address a redirect leads to, before anything is asked of it: false refuses
// the hop.
using RedirectCheck = std::function<bool(const std::string& url)>;
// Runs one request to the end on the calling thread (Start, the Switch/Continue round trip,
// Read until S_FALSE, Terminate). `window` is what the sink answers as binding window. A
// redirect is followed only where `mayFollow` allows it (without one, none is). `request` (when
// given) is what the request sends besides its address; the load leaves in it what the request
// that got the answer carried.
LoadResult LoadUrl(const std::string& url, HWND window = nullptr, const RedirectCheck& mayFollow = nullptr,
                   BindRequest* request = nullptr);

// The request headers a navigation names, as lines the transfer may send: each "Name: value"
// line whose name is a token and whose value holds no line break; lines the transfer owns
// (Host, Content-Length, Cookie, ...) and the container's own directives ("VYRCC-" names) are
// left out, as is anything that does not read as a header.
std::string NavigationHeaderLines(const std::string& text);

// Asked when a web server answers 401 for `url` loaded in the browser of `window`: true with
// the user name and password to send in one more request to that same server.
using AuthenticationProvider =
    std::function<bool(HWND window, const std::string& url, std::string* user, std::string* password)>;
void SetAuthenticationProvider(AuthenticationProvider provider);

// One streamed http(s) transfer, for downloads that go to a file as they arrive: `begin`
// hears the Content-Disposition header and the announced size (0 when unknown) before the
// first byte, `data` each chunk; either stops the transfer by answering false.
struct DownloadSink {
  std::function<bool(const std::string& contentDisposition, uint64_t size)> begin;
  std::function<bool(const void* bytes, size_t count)> data;
};
constexpr HRESULT INET_E_DOWNLOAD_FAILURE = MakeHResult(0x800C0008);
// S_OK when all of it arrived; E_ABORT when the sink stopped it; INET_E_DOWNLOAD_FAILURE when
// the network or the server failed, also after data began; E_INVALIDARG for other schemes.
HRESULT DownloadUrl(const std::string& url, const DownloadSink& sink);

// The MIME type deciding how bytes are shown: the extension table, "text/plain" otherwise.
std::string MimeTypeFromExtension(const std::string& url);
bool IsHtmlMimeType(const std::string& mimeType);

// Size limit of one loaded resource; a larger one fails rather than exhausting memory.
constexpr size_t kMaxResourceBytes = 64u << 20;

}  // namespace platform::html
