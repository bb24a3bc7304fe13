// A browser object with the web-browser automation shape: Navigate2, Refresh, Stop, ExecWB,
// GoBack/GoForward over a travel log, the current document and its window, and the event sink
// it fires in a browser's order. Loading runs on the browser's own thread; nothing here waits
// on another thread or paints.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/document/host_site.h"
#include "platform/html/document/page_dialog.h"
#include "platform/html/document/page_rights.h"
#include "platform/html/document/protocol.h"
#include "platform/html/document/window_features.h"

namespace platform::html {

// NewWindow3 flags.
constexpr DWORD NWMF_USERINITED = 0x2;
constexpr DWORD NWMF_FIRST = 0x4;
constexpr DWORD NWMF_USERREQUESTED = 0x80;
constexpr DWORD NWMF_FORCEWINDOW = 0x10000;
constexpr DWORD NWMF_FORCETAB = 0x20000;
constexpr DWORD NWMF_SUGGESTWINDOW = 0x40000;
constexpr DWORD NWMF_SUGGESTTAB = 0x80000;

class WebBrowser;

// An address's origin: its scheme and authority, lower case ("vyr:" for the container's own
// addresses, which have no authority); empty without a scheme.
std::string OriginOf(const std::string& url);

// ExecWB commands the container uses.
constexpr DWORD OLECMDID_REFRESH = 22;
constexpr DWORD OLECMDID_STOP = 23;
constexpr DWORD OLECMDID_OPTICAL_ZOOM = 63;

// DWebBrowserEvents2 as our own interface; every method has an empty default.
class WebBrowserEvents {
 public:
  virtual ~WebBrowserEvents() = default;
  virtual void BeforeNavigate2(const std::string& /*url*/, DWORD /*flags*/, bool* /*cancel*/) {}
  virtual void NavigateComplete2(const std::string& /*url*/) {}
  virtual void DocumentComplete(const std::string& /*url*/) {}
  virtual void NavigateError(const std::string& /*url*/, HRESULT /*status*/, bool* /*cancel*/) {}
  virtual void NewWindow3(bool* /*cancel*/, DWORD /*flags*/, const std::string& /*context*/,
                          const std::string& /*url*/) {}
  // The same with the place for the browser that is to show the new window: a host that
  // gives one (and leaves cancel false) gets the window's features and the page in it.
  virtual void NewWindow3(WebBrowser** target, bool* cancel, DWORD flags, const std::string& context,
                          const std::string& url) {
    if (target != nullptr) *target = nullptr;
    NewWindow3(cancel, flags, context, url);
  }
  virtual void TitleChange(const std::string& /*title*/) {}
  // The page's timers ran on the browser's own timer: what they changed is to be shown.
  virtual void ScriptTimersRan() {}
  virtual void StatusTextChange(const std::string& /*text*/) {}
  virtual void ProgressChange(long /*progress*/, long /*progressMax*/) {}
  virtual void CommandStateChange(long /*command*/, bool /*enabled*/) {}
  virtual void WindowClosing(bool /*childWindow*/, bool* /*cancel*/) {}
  // A page of this browser opened a dialog, which `dialog` shows (the host gave it through
  // NewWindow3): it stays above this browser's window and closes with it. A modal one also
  // holds this window's input, and the call, with the thread's messages flowing, until the
  // dialog's window is gone.
  virtual void HoldDialog(WebBrowser* /*dialog*/, bool /*modal*/) {}
  // A load began / ended (also when it failed).
  virtual void DownloadBegin() {}
  virtual void DownloadComplete() {}
  // The window's chrome as the page or the host set it; each is heard when its value changes.
  virtual void OnVisible(bool /*visible*/) {}
  virtual void OnToolBar(bool /*shown*/) {}
  virtual void OnMenuBar(bool /*shown*/) {}
  virtual void OnStatusBar(bool /*shown*/) {}
  virtual void OnFullScreen(bool /*fullScreen*/) {}
  virtual void OnTheaterMode(bool /*theaterMode*/) {}
  virtual void OnAddressBar(bool /*shown*/) {}
  virtual void WindowSetResizable(bool /*resizable*/) {}
  // The page (or its opener's features) asks for the window's screen place and size; the
  // size is the page's, without the host's frame.
  virtual void WindowSetLeft(long /*left*/) {}
  virtual void WindowSetTop(long /*top*/) {}
  virtual void WindowSetWidth(long /*width*/) {}
  virtual void WindowSetHeight(long /*height*/) {}
  // The host turns a page size into the size of its window (the values may be changed).
  virtual void ClientToHostWindow(long* /*width*/, long* /*height*/) {}
  // The security of the shown page changed (a SECURELOCKICON_ value).
  virtual void SetSecureLockIcon(long /*level*/) {}
  // Whether the privacy settings restricted something the page uses.
  virtual void PrivacyImpactedStateChange(bool /*impacted*/) {}
  // The document exists and its `document` global is set, before any of its scripts runs:
  // the host publishes its own globals here.
  virtual void DocumentCreated(Document* /*document*/) {}
  // The document is about to go (a new page replaces it, or the browser quits): the host
  // drops whatever it keeps of the document's engine.
  virtual void DocumentReleasing(Document* /*document*/) {}
  // A frame's page exists, with its rights set, before any of its scripts runs; the frame's
  // page completed (it ran its scripts and heard load). The top page hears neither.
  virtual void FrameDocumentCreated(Document* /*document*/) {}
  virtual void FrameDocumentComplete(Document* /*document*/) {}
  // A script of the page failed while it ran.
  virtual void ScriptError(const ScriptErrorInfo& /*error*/) {}
  // A navigation was refused before anything was loaded: an address with a NUL, or a page the
  // remote page that asked for it may not open (`reason` says which, for the log).
  virtual void NavigationRefused(const std::string& /*url*/, const std::string& /*reason*/) {}
};

// Travel-log entry selections.
constexpr DWORD TLEF_RELATIVE_INCLUDE_CURRENT = 0x1;
constexpr DWORD TLEF_RELATIVE_BACK = 0x10;
constexpr DWORD TLEF_RELATIVE_FORE = 0x20;
constexpr DWORD TLEF_ABSOLUTE = 0x31;

struct TravelEntry {
  std::string url;
  std::string title;
};

constexpr long CSC_NAVIGATEFORWARD = 1;
constexpr long CSC_NAVIGATEBACK = 2;

// Security of the shown page. The loader does not report the cipher strength of an https
// connection, so a secure page is "secure, bits unknown".
constexpr long SECURELOCKICON_UNSECURE = 0;
constexpr long SECURELOCKICON_SECURE_UNKNOWN_BITS = 2;

// The browser window's chrome, as the automation properties of the same names hold it.
struct BrowserChrome {
  bool visible = true;
  bool toolBar = true;
  bool menuBar = true;
  bool statusBar = true;
  bool fullScreen = false;
  bool theaterMode = false;
  bool addressBar = true;
  bool resizable = true;
};

// Runs the navigations the thread's scripts asked for, unless a script still runs (then they
// wait for it). Runs by itself from the thread's message loop; tests without one call it.
void RunPendingNavigations();

class WebBrowser : public DocumentSite, private FrameHost {
 public:
  WebBrowser();
  ~WebBrowser() override;

  void Advise(WebBrowserEvents* sink) { sink_ = sink; }
  // The host's site (one reference kept; null drops it). The browser asks it for its UI
  // handler and command target before it shows any UI of its own, and hands a failing
  // script to its command target instead of the event sink.
  void SetClientSite(IUnknown* site);
  IUnknown* ClientSite() const { return site_.Get(); }
  void SetWindow(HWND window) { window_ = window; }
  HWND Window() const { return window_; }

  // Loads the address; S_OK also when the navigation was cancelled (as the control answers),
  // the failure code when the page could not be loaded.
  // Asked while the shown page's own script runs (its code, a timer, a handler, a native object
  // it called), the navigation runs once every script of the thread has returned (the page keeps
  // running until then); another browser's page is replaced at once. The new page's rights
  // follow who asked:
  // a remote page's script (also through the host) leads only to remote pages, and never to
  // the application's own addresses or local files (refused, E_ACCESSDENIED); an address with
  // a NUL is refused (E_INVALIDARG). A server's redirect is a hop of the same navigation: a
  // remote address on the way makes the page a remote one, a hop a remote page may not open is
  // refused (INET_E_REDIRECT_FAILED), and the page shows, with its address and origin, at the
  // address its bytes came from.
  // `headers` go with an http(s) request (those the transfer owns left out); `postData` makes it
  // a POST of those bytes, typed as a form's fields unless the headers name a Content-Type. A
  // redirect 301, 302 or 303 goes on with a plain GET, 307 and 308 post again. The address of
  // another scheme loads as it would without them. A body larger than a loaded resource may be
  // is refused (E_INVALIDARG).
  HRESULT Navigate2(const std::string& url, DWORD flags = 0, const std::string& headers = std::string(),
                    const std::string& postData = std::string());
  // The same for a request whose asker is known (a window a page opens).
  HRESULT Navigate2(const std::string& url, DWORD flags, const std::string& headers, const std::string& postData,
                    PageRights requester);
  // The request headers and body of the navigation being started (for BeforeNavigate2), else
  // empty. Going back or forward to a page that was posted, or refreshing it, posts again.
  const std::string& RequestHeaders() const { return request_.headers; }
  const std::string& RequestPostData() const { return request_.postData; }
  HRESULT Refresh();
  HRESULT Refresh2(int level) { (void)level; return Refresh(); }
  HRESULT Stop();
  HRESULT GoBack();
  HRESULT GoForward();
  // Print, preview, page setup and find go to the host's command target first; the browser
  // shows its own dialog only when the host declines.
  HRESULT ExecWB(DWORD command, DWORD options);
  // A right-click on an element (the page's oncontextmenu runs first and may cancel): the
  // host's ShowContextMenu decides; true when the browser's own menu opened.
  bool ContextMenu(DomNode* node, POINT point);
  // A key message for the browser's accelerators (F5, Ctrl+N/P/F/L, Ctrl with the numeric
  // pad's + and -), after the host's UI handler had its say. S_OK when a key was acted on,
  // S_FALSE when the message should be dispatched normally.
  HRESULT TranslateAccelerator(MSG* message);
  // The browser's own UI that was opened (nothing is drawn; each is recorded by name:
  // "print", "preview", "pagesetup", "find", "menu <id>", "location", "zoom").
  const std::vector<std::string>& OwnUiShown() const { return ownUi_; }
  // What the host's UI handler answered for the page on show (asked before each page is
  // parsed): its flags, style text and namespaces (UTF-8; empty without a handler).
  DWORD HostFlags() const { return hostFlags_; }
  const std::string& HostCss() const { return hostCss_; }
  // The host's element behavior factory, asked of its service provider; null when it has none.
  ComPtr<IElementBehaviorFactory> HostBehaviorFactory();
  const std::string& HostNamespaces() const { return hostNamespaces_; }
  void ClearOwnUiShown() { ownUi_.clear(); }
  // Asks to close the window; false when the sink cancelled.
  bool Quit();
  // Asks the page shown whether it may go (its beforeunload); when it wants the user asked,
  // the user's answer. True without a page.
  bool PageAllowsUnload();
  // Whether a page got by a post may be got again with `request`: a request that posts sends
  // its body again only when the user agrees (a repeated order or payment is the user's
  // choice); one that does not post needs no one's leave.
  bool UserAllowsResend(const BindRequest& request);
  // The page shown hears that it goes (its unload and its frames'), once, while what it uses
  // still answers; the page itself stays until it is released or replaced.
  void UnloadPage();

  // The chrome properties; setting one to a new value tells the sink (OnVisible, OnToolBar,
  // OnMenuBar, OnStatusBar, OnFullScreen, OnTheaterMode, OnAddressBar, WindowSetResizable).
  const BrowserChrome& Chrome() const { return chrome_; }
  void put_Visible(bool value);
  void put_ToolBar(bool value);
  void put_MenuBar(bool value);
  void put_StatusBar(bool value);
  void put_FullScreen(bool value);
  void put_TheaterMode(bool value);
  void put_AddressBar(bool value);
  void put_Resizable(bool value);
  // The window's place and size as a page asks for them (each tells the sink).
  void put_Left(long value);
  void put_Top(long value);
  void put_Width(long value);
  void put_Height(long value);
  // Opens a window as a page's window.open does: the host decides where it goes
  // (NewWindow3); the browser it names gets the features and the page. The new page's window
  // object (one reference) when the opener may reach it, else null.
  // `request` (a form sent by post to a new window) goes with the new page's request.
  IDispatch* OpenNewWindow(const std::string& url, const std::string& name, const std::string& features, DWORD flags,
                           const BindRequest& request = BindRequest{});
  // The SECURELOCKICON_ value of the shown page.
  long SecureLockIcon() const { return secureLockIcon_; }
  // The automation properties RegisterAsBrowser (the browser counts as a named browser window)
  // and RegisterAsDropTarget (the browser itself takes drops; the container takes them for it
  // unless the page asks).
  bool RegisterAsBrowser() const { return registerAsBrowser_; }
  void put_RegisterAsBrowser(bool value) { registerAsBrowser_ = value; }
  bool RegisterAsDropTarget() const { return registerAsDropTarget_; }
  void put_RegisterAsDropTarget(bool value) { registerAsDropTarget_ = value; }

  Document* document() { return document_.get(); }
  // Whether the page on show runs with a remote page's rights (false while none is shown).
  bool ShowsRemotePage() const { return IsRemoteDocument(document_.get()); }
  // Navigations of this browser that wait for its page's script to return.
  size_t PendingNavigations() const;
  const std::string& LocationURL() const { return location_; }
  bool Busy() const { return busy_; }
  const std::vector<std::string>& TravelLog() const { return travelLog_; }
  int TravelPosition() const { return travelPosition_; }
  // The entries the selection flags ask for, oldest first, with the titles their pages had.
  std::vector<TravelEntry> TravelEntries(DWORD flags) const;
  // A new entry beside the one at `offset` from the current entry (in front of it, or behind
  // it with `behind`); false when there is no entry at that offset.
  bool InsertTravelEntry(int offset, const std::string& url, const std::string& title, bool behind);
  bool RemoveTravelEntry(int offset);

  // DocumentSite
  void RequestNewWindow(const std::string& url) override;
  void RequestNavigate(const std::string& url) override;
  void RequestPost(const std::string& url, const std::string& headers, const std::string& body,
                   bool newWindow) override;
  void TitleChanged(const std::string& title) override;
  IDispatch* OpenWindow(const std::string& url, const std::string& name, const std::string& features,
                        bool userInitiated) override;
  bool ShowDialog(const std::string& url, const VARIANT& arguments, const std::string& features, bool modal,
                  bool userInitiated, VARIANT* result) override;
  void CloseWindow() override;
  void StatusTextChanged(const std::string& text) override;
  void PlaceWindow(long left, long top, long width, long height) override;
  ScreenRect WindowRect() const override;
  void FocusWindow() override;
  void PrintPage() override;
  HWND OwnerWindow() const override { return window_; }
  void RequestTravel(int steps) override;
  void RequestReload(const std::string& url) override;
  void FragmentNavigated(const std::string& url) override;
  int TravelLength() const override;
  void OpenContextMenu(DomNode* node, int screenX, int screenY) override;

 private:
  // FrameHost: a frame's page is loaded as a page of its address opened by the frame's holder.
  std::unique_ptr<Document> LoadFramePage(const std::string& url, PageRights holder,
                                          const BindRequest& request) override;
  void FramePageComplete(Document* page) override;
  void NavigateFrame(Document* holder, DomNode* frame, const std::string& url, PageRights requester,
                     const BindRequest& request) override;
  // Gives a page the browser loaded (the shown one or a frame's) its rights, its fetchers
  // judged by them, and where its script errors and timers go.
  void PreparePage(Document* page, PageRights rights);
  // Navigate2 with the whole request.
  HRESULT Navigate(const std::string& url, DWORD flags, BindRequest request, PageRights requester);
  // A navigation the shown page asks for (a link or a form it sends, from its script or from
  // the user's click or key on it): the page goes only once its own code has returned.
  void NavigateForPage(const std::string& url, BindRequest request);
  // The context menu of `node` once the page let it open: the host's ShowContextMenu decides;
  // true when the browser's own menu opened.
  bool ShowMenuOf(DomNode* node, POINT point);
  // The browser's own menu of a text field: Undo, Cut, Copy, Paste, Clear and Select all.
  bool ShowFieldMenu(DomNode* field, POINT point);
  HRESULT Load(const std::string& url, DWORD flags, bool record, PageRights requester, BindRequest request);
  // Back or forward by `step` entries of the travel log, posting again what the entry posted;
  // with the rights of `requester`, or of whoever asks now.
  HRESULT Travel(int step);
  HRESULT TravelAs(int step, PageRights requester);
  // The rights of whoever asks for a navigation now: the calling script's, and the shown
  // page's for requests its document makes (links, windows it opens).
  PageRights CallerRights(bool fromDocument) const;
  // Keeps `run` until no script runs on the thread (see Navigate2).
  void DeferNavigation(std::function<void()> run);
  // True when a navigation asked for now must wait: the page it would replace has code
  // running on the thread.
  bool MustDefer() const;
  friend void RunPendingNavigations();
  void ReleaseDocument();
  // The command target's answer to `command` of the host command group; true when it
  // handled it (S_OK).
  bool HostHandles(DWORD command, DWORD options);
  void ReportScriptError(Document* document, const ScriptErrorInfo& error);

  WebBrowserEvents* sink_ = nullptr;
  ComPtr<IUnknown> site_;
  std::vector<std::string> ownUi_;
  DWORD hostFlags_ = 0;
  std::string hostCss_;
  std::string hostNamespaces_;
  void AskHostInfo();
  HWND window_ = nullptr;
  std::unique_ptr<Document> document_;
  std::string location_;
  // The address the shown page was asked for (location_ is where redirects led).
  std::string shownFrom_;
  std::vector<std::string> travelLog_;
  std::vector<std::string> travelTitles_;  // beside travelLog_, entry for entry
  // Beside travelLog_ too: the headers and body that got each entry's page (empty for a GET).
  std::vector<BindRequest> travelRequests_;
  // What got the page on show, sent again when it is refreshed.
  BindRequest shownRequest_;
  int travelPosition_ = -1;
  bool busy_ = false;
  bool stopped_ = false;
  bool registerAsBrowser_ = false;
  bool registerAsDropTarget_ = false;
  int depth_ = 0;
  // The headers and body of the navigation being started, while its BeforeNavigate2 is heard.
  BindRequest request_;
  std::string pendingUrl_;
  BindRequest pendingRequest_;
  bool pendingRecord_ = true;
  PageRights pendingRequester_ = PageRights::kApplication;
  bool inLoadScripts_ = false;  // Load runs the new page's scripts and load event
  bool unloading_ = false;      // the page's unload handlers run: it may not navigate
  BrowserChrome chrome_;
  // The name a page gave the window it opened here; the next page's window takes it.
  std::string openedName_;
  // The window of the page that opened this one, and that page's origin: window.opener for
  // each page of the same origin this window shows.
  ComPtr<IDispatchEx> openerWindow_;
  std::string openerOrigin_;
  // Set when this browser shows a page's dialog: each page it shows gets the dialog's members.
  std::shared_ptr<PageDialog> dialog_;
  // Gives this browser the chrome, place and size a page asked for when it opened the window.
  void ApplyOpenedFeatures(const WindowFeatures& features);
  long secureLockIcon_ = SECURELOCKICON_UNSECURE;
};

}  // namespace platform::html
