// Zones, security ids, credentials, the popup blocker and page downloads (see security.h).
// Trust is granted by exact origin only: an address that merely mentions the local server
// (in its path or query) is an ordinary web address.
#include "host/security.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "host/container.h"
#include "package/loader.h"
#include "package/vfs.h"
#include "platform/file.h"
#include "platform/html/document/browser.h"
#include "platform/html/document/page_rights.h"
#include "platform/html/document/protocol.h"
#include "platform/kernel.h"
#include "platform/replace_file.h"
#include "platform/safearray.h"
#include "platform/time.h"
#include "platform/variant.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "platform/text.h"

namespace vyr::host {

namespace {

std::mutex& BaseLock() {
  static std::mutex lock;
  return lock;
}
std::string& Base() {
  static std::string base;
  return base;
}

bool IsVyr(const std::string& url) { return url.size() >= 4 && platform::ToLowerAscii(url.substr(0, 4)) == "vyr:"; }

}  // namespace

void SetLocalServerBase(const std::string& base) {
  std::lock_guard<std::mutex> guard(BaseLock());
  Base() = base;
}

const std::string LocalServerBase() {
  std::lock_guard<std::mutex> guard(BaseLock());
  return Base();
}

bool ParseUrlOrigin(const std::string& url, UrlOrigin* origin) {
  if (origin == nullptr) return false;
  // The parser the page loads go through, with the flags its transfers use, so that the host
  // judged here is the host a load would reach ("http:/h", "HTTP:///h", "h:047611", "127.1"
  // and the like included). No scheme is guessed: a load never guesses one either.
  CURLU* handle = curl_url();
  if (handle == nullptr) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  bool ok = url.find('\0') == std::string::npos &&
            curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != '\0';
  if (ok) {
    origin->scheme = platform::ToLowerAscii(scheme);
    origin->host = platform::ToLowerAscii(host);
    origin->port = -1;
    CURLUcode portCode = curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (portCode == CURLUE_OK && port != nullptr) {
      char* end = nullptr;
      long value = std::strtol(port, &end, 10);
      ok = end != port && *end == '\0' && value >= 0 && value <= 65535;
      origin->port = static_cast<int>(value);
    } else if (portCode != CURLUE_NO_PORT) {
      ok = false;
    }
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(handle);
  return ok;
}

namespace {

// "vyr:" followed by an address of another scheme ("vyr:http://...", "vyr:view-source:...")
// names no content of the application's own: a drive letter is no scheme, "file:" and a
// further "vyr:" are judged by what they name.
bool VyrNamesForeignAddress(std::string_view url) {
  for (int depth = 0; depth < 16 && url.size() >= 4 && platform::EqualsNoCase(url.substr(0, 4), "vyr:"); ++depth) {
    url.remove_prefix(4);
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  }
  if (url.size() >= 4 && platform::EqualsNoCase(url.substr(0, 4), "vyr:")) return true;  // nested past reason
  std::string scheme = platform::html::UrlScheme(std::string(url));
  return !scheme.empty() && scheme != "file";
}

}  // namespace

bool IsContainerOwnUrl(const std::string& url) {
  if (IsVyr(url)) return !VyrNamesForeignAddress(url);
  std::string base = LocalServerBase();
  if (base.empty()) return false;
  UrlOrigin a, b;
  if (!ParseUrlOrigin(url, &a) || !ParseUrlOrigin(base, &b)) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool IsRemotePageUrl(const std::string& url) {
  // A container that has shown nothing yet holds no page from anywhere.
  if (url.empty()) return false;
  if (IsContainerOwnUrl(url)) return false;
  // A file from the local disk, and the empty page, come from no server.
  const std::string scheme = platform::html::UrlScheme(url);
  if (scheme == "file") return false;
  if (platform::EqualsNoCase(url.substr(0, url.find_first_of("?#")), "about:blank")) return false;
  // Everything else is remote: web addresses of every spelling, and whatever cannot be told
  // apart with certainty.
  return true;
}

namespace {

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "0.0.0.0" || host == "[::]") return true;
  return host.rfind("127.", 0) == 0 || host.rfind("[::ffff:127.", 0) == 0;
}

}  // namespace

bool IsApplicationAddress(const std::string& url) {
  if (url.find('\0') != std::string::npos) return true;  // never loaded: counts as the strictest kind
  if (IsVyr(url)) return true;
  const std::string scheme = platform::html::UrlScheme(url);
  if (scheme.empty() || scheme == "file") return true;
  if (scheme != "http" && scheme != "https") {
    return scheme != "about" && platform::html::CreateProtocolFor(url) != nullptr;
  }
  const std::string base = LocalServerBase();
  if (base.empty()) return false;
  UrlOrigin a, b;
  if (!ParseUrlOrigin(url, &a) || !ParseUrlOrigin(base, &b)) return false;
  // The local server answers on every loopback name of its port.
  return a.port == b.port && (a.host == b.host || (IsLoopbackHost(a.host) && IsLoopbackHost(b.host)));
}

void HostInstallPageRights() {
  platform::html::AddressRules rules;
  rules.isRemote = &IsRemotePageUrl;
  rules.isApplicationAddress = &IsApplicationAddress;
  platform::html::SetAddressRules(std::move(rules));
  // The definitions are read by the time a container opens.
  platform::html::SetAllowHttpScripts(vyr::package::VYRLoaderState().allowHttpScripts);
}

bool IsRemotePage(const platform::html::WebBrowser& browser) {
  return browser.ShowsRemotePage() || platform::html::CallingPageIsRemote();
}

HRESULT InternetSecurityManager::MapUrlToZone(const std::string& url, DWORD* zone, DWORD) const {
  if (zone == nullptr) return E_POINTER;
  if (!IsContainerOwnUrl(url)) return static_cast<HRESULT>(0x800C0011);
  *zone = URLZONE_LOCAL_MACHINE;
  return S_OK;
}

HRESULT InternetSecurityManager::ProcessUrlAction(const std::string& url, DWORD, uint8_t* policy,
                                                  DWORD policySize) const {
  if (policy == nullptr || policySize < 4 || !IsContainerOwnUrl(url)) return static_cast<HRESULT>(0x800C0011);
  const DWORD allow = URLPOLICY_ALLOW;
  std::memcpy(policy, &allow, 4);
  return S_OK;
}

HRESULT InternetSecurityManager::GetSecurityId(const std::string& url, uint8_t* id, DWORD* idSize) const {
  if (id == nullptr || idSize == nullptr || *idSize < 16) return static_cast<HRESULT>(0x800C0011);
  if (!IsContainerOwnUrl(url)) return static_cast<HRESULT>(0x800C0011);
  std::memset(id, 0, *idSize);
  std::memcpy(id, "file:", 5);
  // The zone as a 32-bit little-endian value after the scheme.
  const uint32_t zone = URLZONE_LOCAL_MACHINE;
  for (int i = 0; i < 4; ++i) id[5 + i] = static_cast<uint8_t>(zone >> (8 * i));
  *idSize = 9;
  return S_OK;
}

void SplitCredentials(const std::string& answer, std::string* user, std::string* password) {
  size_t cut = answer.find_last_of('\\');
  if (cut == std::string::npos) {
    *user = answer;
    password->clear();
    return;
  }
  *user = answer.substr(0, cut);
  *password = answer.substr(cut + 1);
}

HRESULT EvaluateNewWindow(int popupBlocker) { return popupBlocker != 0 ? E_FAIL : S_OK; }

std::string SanitizeDownloadFileName(const std::string& nameIn) {
  // Only the last path component counts: a server may not choose the folder.
  std::string name = nameIn;
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || std::strchr("<>:\"|?*", c) != nullptr) out += '_';
    else out += static_cast<char>(c);
  }
  // Trailing dots and blanks vanish on Windows file systems; leading dots hide or climb.
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
  std::string stem = platform::ToLowerAscii(out.substr(0, out.find('.')));
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "com1", "com2", "com3", "com4",
                                         "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                         "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  for (const char* d : kDevices) if (stem == d) { out = "_" + out; break; }
  if (out.size() > 200) out = out.substr(out.size() - 200);
  if (out.empty()) out = "download";
  return out;
}

std::string ContentDispositionFileName(const std::string& header) {
  std::string lower = platform::ToLowerAscii(header);
  size_t pos = 0;
  while ((pos = lower.find("filename", pos)) != std::string::npos) {
    size_t p = pos + 8;
    while (p < header.size() && (header[p] == ' ' || header[p] == '\t')) ++p;
    if (p < header.size() && header[p] == '=') {
      ++p;
      while (p < header.size() && (header[p] == ' ' || header[p] == '\t')) ++p;
      std::string value;
      if (p < header.size() && header[p] == '"') {
        size_t close = header.find('"', p + 1);
        value = header.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
      } else {
        size_t end = header.find(';', p);
        value = header.substr(p, end == std::string::npos ? std::string::npos : end - p);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      }
      return value;
    }
    pos = p;
  }
  return {};
}

PageDownload::~PageDownload() {
  if (file_ != nullptr) CloseHandle(file_);
}

void PageDownload::Abort(uint32_t reason) {
  aborted_ = true;
  reason_ = reason;
}

bool PageDownload::Begin(const std::string& url, const std::string& contentDisposition, uint32_t size) {
  begun_ = true;
  if (alive_ && !alive_()) {
    Abort(kDownloadNoContainer);
    return false;
  }
  if (url.empty()) {
    Abort(kDownloadNoUrl);
    return false;
  }
  std::string clean = url.substr(0, url.find_first_of("?#"));
  std::string folder, fileName = ContentDispositionFileName(contentDisposition);
  if (!fileName.empty()) {
    UrlOrigin origin;
    folder = ParseUrlOrigin(url, &origin) ? origin.scheme + "://" + origin.host : std::string();
  } else {
    size_t cut = clean.find_last_of("/\\");
    fileName = cut == std::string::npos ? clean : clean.substr(cut + 1);
    folder = cut == std::string::npos ? std::string() : clean.substr(0, cut);
  }
  fileName = SanitizeDownloadFileName(fileName);
  std::string target = choose_ ? choose_(url, folder, fileName, size) : std::string();
  if (cancelled_ && cancelled_()) {
    Abort(kDownloadNoContainer);  // the page cancelled it while it chose
    return false;
  }
  if (target.empty()) {
    Abort(kDownloadNoPath);
    return false;
  }
  target_ = target;
  if (vyr::package::IsVirtualFile(target)) {
    Abort(kDownloadWriteFailed);  // package files are read-only
    return false;
  }
  // Written beside the target and put in its place only once whole: a download that fails or
  // is cancelled leaves the file that was there, and a shorter one never leaves an older tail.
  HANDLE f = CreateReplacementFileA(target.c_str());
  if (f == INVALID_HANDLE_VALUE) {
    Abort(kDownloadOpenFailed);
    return false;
  }
  file_ = f;
  return true;
}

bool PageDownload::Data(const void* bytes, size_t count) {
  if (aborted_) return false;
  if (cancelled_ && cancelled_()) {
    Abort(kDownloadNoContainer);
    return false;
  }
  if (alive_ && !alive_()) {
    Abort(kDownloadNoContainer);  // nobody is left to hear of it: stop the transfer
    return false;
  }
  total_ += count;
  if (file_ == nullptr) return true;  // counted and dropped
  DWORD written = 0;
  if (!WriteFile(file_, bytes, static_cast<DWORD>(count), &written, nullptr) || written != count) {
    Abort(kDownloadWriteFailed);
    return false;
  }
  // Unsigned difference: the tick counter's wrap-around is counted as time that passed.
  uint32_t now = tick_ ? tick_() : GetTickCount();
  if (fire_ && static_cast<uint32_t>(now - lastReport_) > kDownloadReportInterval) {
    lastReport_ = now;
    fire_("VYROnDownloadingFile", {std::to_string(total_)});
  }
  return true;
}

void PageDownload::Stop(HRESULT status) {
  if (!aborted_ && FAILED(status) && total_ > 0) Abort(kDownloadNetworkFailed);
  if (file_ != nullptr) {
    // The page hears of the end once the file is in place, or of the failure to put it there.
    if (!aborted_ && begun_ && SUCCEEDED(status)) {
      if (!CommitReplacementFile(file_)) Abort(kDownloadWriteFailed);
    } else {
      CloseHandle(file_);
    }
    file_ = nullptr;
  }
  if (aborted_ && fire_) fire_("VYROnCancelDownloadFile", {std::to_string(reason_)});
  if (!aborted_ && begun_ && SUCCEEDED(status) && fire_) fire_("VYROnEndDownloadFile", {});
}

HRESULT RunPageDownload(const std::string& url, PageDownload* download) {
  if (download == nullptr) return E_POINTER;
  platform::html::DownloadSink sink;
  sink.begin = [&](const std::string& disposition, uint64_t size) {
    uint32_t announced = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    return download->Begin(url, disposition, announced);
  };
  sink.data = [&](const void* bytes, size_t count) { return download->Data(bytes, count); };
  HRESULT hr = platform::html::DownloadUrl(url, sink);
  download->Stop(hr);
  return hr;
}

bool HostAuthenticate(BrowserContainer* container, std::string* user, std::string* password) {
  if (container == nullptr || user == nullptr || password == nullptr) return false;
  HWND target = container->EventWindow();
  // Only a page that handles the question is asked.
  if (BrowserContainer::FireScriptEventAt(target, "VYROnHTTPAuthenticate", {}, nullptr, VYRDF_RESOLVE_ONLY) !=
      VYRERROR_NOERROR) {
    return false;
  }
  std::vector<VARIANT> args{VARIANT{}, TextArg(container->startUrl)};
  VariantInit(&args[0]);
  if (IDispatch* object = container->ScriptObject()) {
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = object;
    object->AddRef();
  }
  VARIANT answer;
  VariantInit(&answer);
  int code = BrowserContainer::FireScriptEventAt(target, "VYROnHTTPAuthenticate", args, &answer, VYRDF_ACTION_ANSWER);
  ClearArgs(&args);
  std::string text;
  if (answer.vt == VT_BSTR) {
    text = platform::html::VariantText(answer);
  } else if (answer.vt == (VT_ARRAY | VT_VARIANT) && answer.parray != nullptr) {
    VARIANT second;
    if (ListElement(answer.parray, 1, &second)) text = platform::html::VariantText(second);
    VariantClear(&second);
  }
  VariantClear(&answer);
  if (code != VYRACTION_CONTINUE || text.empty()) return false;
  SplitCredentials(text, user, password);
  return true;
}

void HostInstallAuthentication(bool install) {
  if (!install) {
    platform::html::SetAuthenticationProvider(nullptr);
    return;
  }
  // The request runs on the thread of the browser that loads: its container is that thread's.
  platform::html::SetAuthenticationProvider(
      [](HWND window, const std::string&, std::string* user, std::string* password) {
        return HostAuthenticate(BrowserContainer::FromWindow(window), user, password);
      });
}

namespace {

std::mutex& DownloadsLock() {
  static std::mutex lock;
  return lock;
}
std::condition_variable& DownloadsEnded() {
  static std::condition_variable ended;
  return ended;
}
size_t& RunningDownloads() {
  static size_t running = 0;
  return running;
}

// {5B0E6B1C-7D2A-4F0E-9C61-3A8E2F1D4B70}: asks a download handle's object whether it is ours.
const IID kIID_HostDownload = {0x5B0E6B1C, 0x7D2A, 0x4F0E, {0x9C, 0x61, 0x3A, 0x8E, 0x2F, 0x1D, 0x4B, 0x70}};

// The object behind a page's download handle: only a cancelled flag and its status word, so
// that a handle the page keeps after the download ended points at nothing that is gone.
class DownloadObject final : public platform::SingleInterfaceObject<IUnknown> {
 public:
  DownloadObject() : SingleInterfaceObject(kIID_HostDownload) {}
  void Cancel() {
    status = kDownloadNoContainer;
    cancelled = true;
  }
  std::atomic<bool> cancelled{false};
  std::atomic<uint32_t> status{0};
};

DownloadObject* AsDownloadObject(IUnknown* object) {
  if (object == nullptr) return nullptr;
  void* ours = nullptr;
  if (FAILED(object->QueryInterface(kIID_HostDownload, &ours)) || ours == nullptr) return nullptr;
  object->Release();  // the caller keeps the object alive
  return static_cast<DownloadObject*>(static_cast<IUnknown*>(ours));
}

void CancelDownloadHandle(VYRHANDLE* handle) {
  if (handle == nullptr) return;
  if (DownloadObject* download = AsDownloadObject(handle->download)) download->Cancel();
}

void URLDownloadThread(HWND containerWindow, std::string url) {
  HWND eventWindow = nullptr;
  BrowserContainer::CallOnThread(containerWindow, [&](BrowserContainer& c) { eventWindow = c.EventWindow(); });
  auto alive = [&] { return BrowserContainer::Exists(containerWindow); };
  // Every event carries the download's handle first; the page may cancel through it.
  platform::ComPtr<IUnknown> object = platform::ComPtr<IUnknown>::Adopt(HostCreateDownloadObject());
  VARIANT handle;
  VariantInit(&handle);
  handle.vt = VT_NULL;
  {
    VYRJSArray list;
    JSArrayAddDownloadHandle(object.Get(), &list);
    if (!list.elements.empty()) VariantCopy(&handle, &list.elements.front());
  }
  auto deliver = [&](const char* event, std::vector<VARIANT> args, VARIANT* answer, DWORD flags) {
    VARIANT first;
    VariantInit(&first);
    VariantCopy(&first, &handle);
    args.insert(args.begin(), first);
    int code = BrowserContainer::FireScriptEventAt(eventWindow, event, args, answer, flags);
    ClearArgs(&args);
    return code;
  };
  PageDownload download(
      [&](const std::string& event, const std::vector<std::string>& texts) {
        if (!alive()) return;
        std::vector<VARIANT> args;
        for (const std::string& t : texts) args.push_back(UIntArg(static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 10))));
        deliver(event.c_str(), std::move(args), nullptr, VYRDF_NO_CALLER | VYRDF_COALESCE);
      },
      [&](const std::string& address, const std::string& folder, const std::string& name, uint32_t size) {
        VARIANT answer;
        VariantInit(&answer);
        deliver("VYROnBeginDownloadFile", {TextArg(address), TextArg(folder), TextArg(name), UIntArg(size)}, &answer,
                VYRDF_NO_CALLER);
        std::string target = answer.vt == VT_BSTR ? platform::html::VariantText(answer) : std::string();
        VariantClear(&answer);
        return target;
      });
  download.SetContainerCheck(alive);
  download.SetCancelCheck([&] { return HostDownloadCancelled(object.Get()); });
  RunPageDownload(url, &download);
  VariantClear(&handle);
  std::lock_guard<std::mutex> guard(DownloadsLock());
  --RunningDownloads();
  DownloadsEnded().notify_all();
}

}  // namespace

void HostInstallDownloadCanceller() { VYRSetHandleCanceller(VYRHANDLE_DOWNLOAD, &CancelDownloadHandle); }

bool HostDownloadCancelled(IUnknown* download) {
  DownloadObject* object = AsDownloadObject(download);
  return object != nullptr && object->cancelled;
}

IUnknown* HostCreateDownloadObject() { return new DownloadObject(); }

int StartURLDownload(HWND containerWindow, const std::string& url) {
  static std::once_flag installed;
  std::call_once(installed, &HostInstallDownloadCanceller);
  {
    std::lock_guard<std::mutex> guard(DownloadsLock());
    ++RunningDownloads();
  }
  std::thread(URLDownloadThread, containerWindow, url).detach();
  return 1;
}

void HostWaitForDownloads() {
  std::unique_lock<std::mutex> guard(DownloadsLock());
  DownloadsEnded().wait(guard, [] { return RunningDownloads() == 0; });
}

}  // namespace vyr::host
