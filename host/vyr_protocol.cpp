// The "vyr:" protocol handler (see vyr_protocol.h). Start prepares the whole content at once
// on the browser's thread; Read hands it out in order. Nothing outside the application's
// package and roots is ever served.
#include "host/vyr_protocol.h"

#include <cstring>
#include <mutex>

#include "host/page_preparation.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/file.h"
#include "platform/text.h"

namespace vyr::host {

using namespace platform::html;

namespace {

// Serves "vyr:" addresses as a pluggable protocol and does the address arithmetic that goes with
// it. A request runs through one handler object: Start fills content_ and tells the sink, and Read
// drains content_ by moving position_. When preparation fails, Start asks the sink for a Switch,
// and Continue then works out why from the kept url_ and tells the import error handler. That
// handler is one per process, shared by all requests and guarded by the lock below. The free
// functions at the end turn addresses into security addresses, combine relative ones and register
// the scheme.
std::mutex& HandlerLock() {
  static std::mutex lock;
  return lock;
}
// Touch the returned reference only while holding HandlerLock, since a request may read it while
// another thread replaces it.
ImportErrorHandler& Handler() {
  static ImportErrorHandler handler;
  return handler;
}

}  // namespace

HRESULT VyrProtocol::Start(const std::string& url, InternetProtocolSink* sink, DWORD flags) {
  // A parse-only call leaves the sink and the object's state untouched.
  if (flags & PI_PARSE_URL) return S_OK;
  if (sink == nullptr) return E_POINTER;
  // The sink and address are kept before anything can fail, because Continue needs both and
  // returns E_UNEXPECTED without a sink.
  sink_ = sink;
  url_ = url;
  content_.clear();
  position_ = 0;
  if (!VYRCCPreParseData(url, &content_, sink->BindingWindow())) {
    // A failed preparation may leave partial text; clearing it makes Read answer S_FALSE at once.
    // The final result is reported by Continue, not here.
    content_.clear();
    PROTOCOLDATA data{0x10000, 0, nullptr, 0};
    sink->Switch(data);
    return S_OK;
  }
  sink->ReportProgress(BINDSTATUS_CACHECONTROL, url);
  sink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, url);
  sink->ReportProgress(BINDSTATUS_CONNECTING, url);
  sink->ReportProgress(BINDSTATUS_SENDINGREQUEST, url);
  // The query and fragment are cut first so that the extension is the file's: "vyr:a/b.html?x=1"
  // is judged as "vyr:a/b.html".
  std::string mime = MimeTypeFromExtension(url.substr(0, url.find_first_of("?#")));
  if (!mime.empty()) {
    if (platform::ToLowerAscii(mime).find("charset") == std::string::npos) mime += ";charset=utf-8";
    sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, mime);
  }
  ULONG size = static_cast<ULONG>(content_.size());
  sink->ReportData(BSCF_DATAFULLYAVAILABLE, size, size);
  sink->ReportResult(S_OK, 0, {});
  return S_OK;
}

HRESULT VyrProtocol::Continue(const PROTOCOLDATA&) {
  if (sink_ == nullptr) return E_UNEXPECTED;
  std::string key = HostResolveVyrPath(url_);
  HRESULT code = VYRIMPORT_NOT_FOUND;
  // "Present" means a package entry or a file (not a folder) that may be served; whether
  // something exists outside the roots is never told.
  DWORD attributes = HostPathInsideRoots(key) ? GetFileAttributesA(key.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (vyr::package::IsVirtualFile(key) ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
    code = VYRIMPORT_NOT_PREPARED;
  }
  ImportErrorHandler handler;
  {
    std::lock_guard<std::mutex> guard(HandlerLock());
    // The handler is copied under the lock and called after it is released, so a handler that
    // installs another one does not deadlock on the non-recursive mutex.
    handler = Handler();
  }
  if (handler) handler(sink_->BindingWindow(), url_, code);
  sink_->ReportResult(S_FALSE, 0, {});
  return S_OK;
}

HRESULT VyrProtocol::Terminate(DWORD) {
  // Only the borrowed sink pointer is dropped; content_ and position_ stay, so Read can still hand
  // out the remaining bytes.
  sink_ = nullptr;
  return S_OK;
}

HRESULT VyrProtocol::Read(void* buffer, ULONG count, ULONG* read) {
  if (read) *read = 0;
  if (position_ >= content_.size()) return S_FALSE;
  // The last piece may be short: 10 bytes read 4 at a time give 4, 4 and 2 with S_OK, then S_FALSE
  // with a count of 0.
  ULONG n = static_cast<ULONG>(std::min<size_t>(count, content_.size() - position_));
  std::memcpy(buffer, content_.data() + position_, n);
  position_ += n;
  if (read) *read = n;
  return S_OK;
}

HRESULT VyrProtocol::ParseUrl(const std::string& url, DWORD action, std::string* out) {
  if (action != PARSE_SECURITY_URL) return INET_E_DEFAULT_ACTION;
  return VyrParseSecurityUrl(url, out);
}

HRESULT VyrParseSecurityUrl(const std::string& url, std::string* out) {
  if (platform::ToLowerAscii(url.substr(0, 4)) != "vyr:") return INET_E_DEFAULT_ACTION;
  std::string rest = url.substr(4);
  std::string prefix;
  bool local = vyr::package::IsLocalPath(rest) || platform::ToLowerAscii(rest.substr(0, 5)) == "file:";
  if (local) prefix = "file:///";
  else if (vyr::package::IsWebAddress(rest)) prefix = "http://";
  else return INET_E_DEFAULT_ACTION;
  if (platform::ToLowerAscii(rest.substr(0, 4)) == prefix.substr(0, 4)) {
    size_t skip = std::min(prefix.size(), rest.size());
    // "https://" is one longer than "http://": keep its scheme as given.
    if (platform::ToLowerAscii(rest.substr(0, 5)) == "https") { *out = rest; return S_OK; }
    while (skip < rest.size() && (rest[skip] == '/' || rest[skip] == '\\')) ++skip;
    rest = rest.substr(skip);
  }
  *out = prefix + rest;
  return S_OK;
}

HRESULT VyrCombineUrl(const std::string& base, const std::string& relative, std::string* out) {
  if (relative.empty()) return INET_E_DEFAULT_ACTION;
  if (relative[0] == '#') {
    *out = base + relative;
    return S_OK;
  }
  std::string b = base;
  if (platform::ToLowerAscii(b.substr(0, 4)) == "vyr:") b.erase(0, 4);
  std::string folder;
  if (vyr::package::IsWebAddress(b)) {
    size_t cut = b.find_last_of('/');
    if (cut != std::string::npos) folder = b.substr(0, cut + 1);
  } else {
    std::string f = b;
    // Either slash may end a folder in a local or package base, so "dir/sub/x.htm" gives the
    // folder "dir\sub\".
    for (char& c : f) if (c == '/') c = '\\';
    size_t cut = f.find_last_of('\\');
    if (cut != std::string::npos) folder = f.substr(0, cut + 1);
  }
  if (folder.size() > 259) folder.clear();
  std::string resolved = relative;
  // An address that cannot be resolved goes on as it was given, and still gets "vyr:" below when
  // it has no scheme.
  if (!vyr::package::VYRResolvePath(&resolved, folder.empty() ? nullptr : folder.c_str())) resolved = relative;
  if (platform::ToLowerAscii(resolved.substr(0, 4)) != "vyr:" && UrlScheme(resolved).empty()) resolved = "vyr:" + resolved;
  *out = resolved;
  return S_OK;
}

void VyrSetImportErrorHandler(ImportErrorHandler handler) {
  std::lock_guard<std::mutex> guard(HandlerLock());
  // An empty function switches the notices off, as Continue tests the handler before calling it.
  Handler() = std::move(handler);
}

void VyrRegisterProtocol() {
  RegisterNameSpace("vyr", [] { return std::make_unique<VyrProtocol>(); });
}

void VyrUnregisterProtocol() { UnregisterNameSpace("vyr"); }

}  // namespace vyr::host
