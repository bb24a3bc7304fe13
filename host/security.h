// The container's security decisions for its pages: which addresses run in the local-machine
// zone (the "vyr:" scheme and the container's own local server, compared by scheme, host and
// port exactly), the security id they share, credentials from the page script, the popup
// blocker, and the page-started file download with its sanitised file name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/unknown.h"
#include "platform/user/user.h"

namespace vyr::host {

constexpr DWORD URLZONE_LOCAL_MACHINE = 0;
constexpr DWORD URLPOLICY_ALLOW = 0;

// "http://a.b.c.d:port" of the local server; empty while it does not run.
void SetLocalServerBase(const std::string& base);
const std::string LocalServerBase();

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case; numeric IPv4 spellings in dotted form, IPv6 in brackets
  int port = -1;       // the scheme's default when the address names none (-1 when it has none)
};
// The origin of an absolute address as the page loads parse it (libcurl's URL parser): every
// spelling those loads accept ("http:/host", "HTTP:///host", a port with leading zeros, user
// information before the host) gives the host and port a load would reach. False for anything
// that parser refuses or that names no host.
bool ParseUrlOrigin(const std::string& url, UrlOrigin* origin);
// True when the address is the container's own content: "vyr:" naming a file or package
// path (never "vyr:" before another scheme's address), or the local server itself by
// scheme, host and port.
bool IsContainerOwnUrl(const std::string& url);
// True for a page that may have come from a server other than the container's own: every
// address but the container's own content, "file:" pages, "about:blank" and the empty
// location of a container that has shown nothing. What cannot be parsed counts as remote.
// Such a page never gets the container's native objects.
bool IsRemotePageUrl(const std::string& url);
}  // namespace vyr::host

namespace platform::html {
class WebBrowser;
}

namespace vyr::host {
// The question every native door asks: is the page that calls remote? True while the browser
// shows a page with a remote page's rights (a page from the web, or one a web page led to,
// whatever its address) or while a remote page's script runs on the calling thread.
bool IsRemotePage(const platform::html::WebBrowser& browser);

// True for the application's own addresses and the local disk, which only the application's
// pages may load or open: "vyr:" of every form, the application's other schemes (those with a
// protocol handler other than http and https), "file:", the container's local server (on any
// loopback spelling of its host) and addresses without a scheme.
bool IsApplicationAddress(const std::string& url);
// Gives the browsers the container's address rules: the rights of a page the application opens
// follow IsRemotePageUrl, and remote pages keep off IsApplicationAddress; the application's pages
// include plain http scripts only when the definitions' "security" section allows them.
// Installed by hosting's start and by every new container.
void HostInstallPageRights();

class InternetSecurityManager {
 public:
  HRESULT MapUrlToZone(const std::string& url, DWORD* zone, DWORD flags) const;
  HRESULT ProcessUrlAction(const std::string& url, DWORD action, uint8_t* policy, DWORD policySize) const;
  HRESULT GetSecurityId(const std::string& url, uint8_t* id, DWORD* idSize) const;
};

// Splits a page's credentials answer at its last '\': user before, password after.
void SplitCredentials(const std::string& answer, std::string* user, std::string* password);
// The new-window manager: refused while the container's popup blocker is on.
HRESULT EvaluateNewWindow(int popupBlocker);

// A server-supplied or URL-derived download name made safe as one file name: no folders, no
// "..", no characters a file name may not hold, no device names; never empty.
std::string SanitizeDownloadFileName(const std::string& name);
// The "filename" parameter of a Content-Disposition header, quotes removed; empty when none.
std::string ContentDispositionFileName(const std::string& header);

// Abort reasons of a page-started download.
constexpr uint32_t kDownloadNoPath = 1;
constexpr uint32_t kDownloadNoUrl = 106;
constexpr uint32_t kDownloadNoContainer = 307;
constexpr uint32_t kDownloadOpenFailed = 601;
constexpr uint32_t kDownloadWriteFailed = 604;
// The network failed after data had begun: the file is incomplete.
constexpr uint32_t kDownloadNetworkFailed = 605;

// One download started by a page: the events it raises go to `fire` (event name, arguments as
// text); the page's answer to "VYROnBeginDownloadFile" comes from `chooseTarget` (empty = none).
class PageDownload {
 public:
  using FireFn = std::function<void(const std::string& event, const std::vector<std::string>& args)>;
  using ChooseFn = std::function<std::string(const std::string& url, const std::string& folder,
                                             const std::string& fileName, uint32_t size)>;
  PageDownload(FireFn fire, ChooseFn chooseTarget) : fire_(std::move(fire)), choose_(std::move(chooseTarget)) {}
  ~PageDownload();
  // The tick count that paces "VYROnDownloadingFile" (the system's by default).
  void SetTickSource(std::function<uint32_t()> tick) { tick_ = std::move(tick); }
  // Whether the page's container still exists; a download whose container is gone stops
  // (reason 307) at its start or at its next data.
  void SetContainerCheck(std::function<bool()> alive) { alive_ = std::move(alive); }
  // Whether the page cancelled the download through its handle; a cancelled download stops
  // (reason 307) when the page has chosen its file or at its next data.
  void SetCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  // Start of data; false when the download was stopped.
  bool Begin(const std::string& url, const std::string& contentDisposition, uint32_t size);
  bool Data(const void* bytes, size_t count);
  // The end of the binding with its status: a failure after data began is reported.
  void Stop(HRESULT status);

  bool Aborted() const { return aborted_; }
  uint32_t AbortReason() const { return reason_; }
  const std::string& TargetPath() const { return target_; }
  uint64_t Total() const { return total_; }

 private:
  void Abort(uint32_t reason);
  FireFn fire_;
  ChooseFn choose_;
  std::function<uint32_t()> tick_;
  std::function<bool()> alive_;
  std::function<bool()> cancelled_;
  uint32_t lastReport_ = 0;
  bool begun_ = false;
  HANDLE file_ = nullptr;
  std::string target_;
  uint64_t total_ = 0;
  bool aborted_ = false;
  uint32_t reason_ = 0;
};

class BrowserContainer;
// Credentials for a web server, from the page that hears the container's events: its
// "VYROnHTTPAuthenticate" [container object, start address] answers [8193, "user\\password"].
// False when that page has no such function or gives no credentials.
bool HostAuthenticate(BrowserContainer* container, std::string* user, std::string* password);
// Lets the containers' browsers ask their pages when a web server wants credentials.
void HostInstallAuthentication(bool install);

// Progress of a download is told at most once in this many milliseconds.
constexpr uint32_t kDownloadReportInterval = 250;

// Carries the http(s) download of `url` into `download` on the calling thread (a page's
// download runs on a thread of its own): Begin with the server's name and size, Data as bytes
// arrive, Stop with the transfer's result. The transfer's result.
HRESULT RunPageDownload(const std::string& url, PageDownload* download);

// The download a page starts through its container object: a thread of its own carries it,
// and its events ("VYROnBeginDownloadFile", whose text answer is the target path, then
// "VYROnDownloadingFile", "VYROnEndDownloadFile" or "VYROnCancelDownloadFile") reach the page
// at the container's event window. 1 when the thread started.
int StartURLDownload(HWND containerWindow, const std::string& url);
// The page's download object behind its "VYRHandle" (type 27): "Cancel" on the handle marks
// it cancelled, and the download thread stops the transfer. Installed by StartURLDownload.
void HostInstallDownloadCanceller();
// The download object of a handle, when the handle holds one of ours: whether it was cancelled.
bool HostDownloadCancelled(IUnknown* download);
// A new download object (one reference), as StartURLDownload hands it to the page.
IUnknown* HostCreateDownloadObject();

// Waits until every download thread has ended (hosting shut-down and tests).
void HostWaitForDownloads();

}  // namespace vyr::host
