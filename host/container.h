// Browser containers: a host window on the creating thread, its browser object, the container's
// event sink turning browser notifications into bookkeeping and "VYROn..." script events
// delivered through the script runtime, and the per-container script object. A container is
// used only on the thread that made it; other threads reach it through its window.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/script_events.h"  // VYRACTION_* answers
#include "platform/dispatch.h"
#include "host/page_script_host.h"
#include "platform/html/document/browser.h"
#include "script/script_container.h"

namespace vyr::host {

// Window flags.
constexpr DWORD WB_ALLOWSVYR = ::WB_ALLOWSVYR;  // one value with the script runtime's record
constexpr DWORD WB_ALLOWSRENAVIGATION = 0x4;
constexpr DWORD WB_SEPARATEDTHREAD = 0x80000;

// Container state bits.
constexpr uint32_t kStateDocumentComplete = 0x1;
constexpr uint32_t kStateLoaderCss = 0x10;
constexpr uint32_t kStateVyrReady = 0x20;
constexpr uint32_t kStateReadyFired = 0x40;
constexpr uint32_t kStateNavigating = 0x80;
constexpr uint32_t kStateNavigated = 0x100;
constexpr uint32_t kStateCompleteSeen = 0x8000000;


class BrowserContainer;
// The window layer's side of a container that shows a page's window: the top-level window
// (one with a window record) around a container's window, null when there is none; the
// frame around that window's page (left, top, right, bottom); and a close request for it
// ("CMSG_CLOSEWINDOW", which asks the window's own closing events).
struct BrowserWindowHooks {
  std::function<HWND(HWND containerWindow)> topWindow;
  std::function<RECT(HWND top)> frameMargins;
  std::function<void(HWND top)> requestClose;
};
void HostSetBrowserWindowHooks(BrowserWindowHooks hooks);

// Makes the container's script object ("VYRCC"), AddRef'd; installed by the services layer.
using ScriptObjectFactory = std::function<IDispatch*(BrowserContainer* container)>;
void HostSetScriptObjectFactory(ScriptObjectFactory factory);

class BrowserContainer final : public platform::html::WebBrowserEvents {
 public:
  // On the calling thread; the container lives until Destroy. `opener` is the container whose
  // page asked for this one (it hears the "Opened" ready events).
  static BrowserContainer* Create(const std::string& name, DWORD windowFlags, BrowserContainer* parent = nullptr,
                                  BrowserContainer* opener = nullptr);
  // The container of a window, for use on that window's thread only.
  static BrowserContainer* FromWindow(HWND window);
  static std::vector<BrowserContainer*> All();
  // Whether the window still has its container (any thread; the answer may age at once).
  static bool Exists(HWND window);
  // Runs `work` with the window's container on the container's own thread and waits for it
  // (at once when the caller is that thread). False when the container is gone, also when it
  // goes before the work ran.
  static bool CallOnThread(HWND window, const std::function<void(BrowserContainer&)>& work);
  // Runs `work` with the window's container on the container's thread after the message being
  // handled now (a page's script may ask for a change that would pull its own document away
  // under it); false when the window has no container. Work still queued for a container that
  // goes is dropped.
  static bool PostToThread(HWND window, std::function<void(BrowserContainer&)> work);
  // Closes the window's container (and its children) on its own thread; true when it was there.
  static bool DestroyWindowContainer(HWND window);
  // Destroys the container and its children; on the container's thread only.
  void Destroy();

  HRESULT Navigate(const std::string& url, const std::string& headers = std::string());
  // False (with its log line) when an application container may not leave its first page.
  bool CheckRenavigation() const;
  platform::html::WebBrowser& Browser() { return browser_; }
  platform::html::Document* CurrentDocument() { return browser_.document(); }
  PageScriptHost& ScriptHost() { return scriptHost_; }
  HWND Window() const { return window_; }
  const std::string& Name() const { return name_; }
  DWORD WindowFlags() const { return windowFlags_; }
  bool AllowsVyr() const { return (windowFlags_ & WB_ALLOWSVYR) != 0; }
  bool Attached() const { return attached_; }
  uint32_t State() const { return state_; }
  BrowserContainer* Parent() const { return parent_; }
  BrowserContainer* Opener() const { return opener_; }
  // Where this container's own script events go: its window, or its parent's for a plain web
  // container (null when a plain container has no parent: nobody hears it).
  HWND EventWindow() const { return eventWindow_; }
  // Sends this container's own script events to another container's window from now on.
  void SetEventWindow(HWND window) { eventWindow_ = window; }
  // Puts the container under another parent of its own thread (a behavior that took the
  // container over names one), which closes it with itself from then on; null: no parent.
  void Reparent(BrowserContainer* parent);
  DWORD ThreadId() const { return thread_; }
  const VYRContainerRef& ScriptRecord() const { return script_; }
  bool BrowserWindowMode() const { return browserWindowMode_; }
  const std::vector<BrowserContainer*>& Children() const { return children_; }
  IDispatch* ScriptObject() const { return scriptObject_.Get(); }
  void SetStateBits(uint32_t bits) { state_ |= bits; }
  void ClearStateBits(uint32_t bits) { state_ &= ~bits; }
  int popupBlocker = 1;
  // Path of the style sheet put into the container's first page of each navigation.
  std::string loaderCss;
  // Namespaces the host adds after its own for an application container.
  std::string loaderNs;
  // The relations the container was made with ("callerfriend", "parentfriend",
  // "notifyparent" words); a behavior that takes the container over applies them anew.
  DWORD friendFlags = 0;
  std::string startUrl;

  // Delivers the script event `name` with the arguments (script order) at this container's
  // event window through the script runtime, with the delivery flags; the runtime's answer
  // (104 when the page has no such function). The script's value goes to `answer` when given.
  int FireScriptEvent(const std::string& name, const std::vector<VARIANT>& args, VARIANT* answer = nullptr,
                      DWORD flags = 0);
  // The same at any window (an opener's or parent's event window).
  static int FireScriptEventAt(HWND target, const std::string& name, const std::vector<VARIANT>& args,
                               VARIANT* answer, DWORD flags);
  // Runs the page's due script timers and re-arms the window timer.
  void PumpScriptTimers();

  // WebBrowserEvents
  void BeforeNavigate2(const std::string& url, DWORD flags, bool* cancel) override;
  void NavigateComplete2(const std::string& url) override;
  void DocumentComplete(const std::string& url) override;
  void NavigateError(const std::string& url, HRESULT status, bool* cancel) override;
  void NewWindow3(bool* cancel, DWORD flags, const std::string& context, const std::string& url) override;
  void NewWindow3(platform::html::WebBrowser** target, bool* cancel, DWORD flags, const std::string& context,
                  const std::string& url) override;
  void TitleChange(const std::string& title) override;
  void WindowClosing(bool childWindow, bool* cancel) override;
  void HoldDialog(platform::html::WebBrowser* dialog, bool modal) override;
  void DocumentCreated(platform::html::Document* document) override;
  void FrameDocumentCreated(platform::html::Document* document) override;
  void FrameDocumentComplete(platform::html::Document* document) override;
  void DocumentReleasing(platform::html::Document* document) override;
  void ScriptError(const platform::html::ScriptErrorInfo& error) override;
  void NavigationRefused(const std::string& url, const std::string& reason) override;
  void StatusTextChange(const std::string& text) override;
  void ScriptTimersRan() override;
  void ProgressChange(long progress, long progressMax) override;
  void CommandStateChange(long command, bool enabled) override;
  void DownloadBegin() override;
  void DownloadComplete() override;
  void OnVisible(bool visible) override;
  void OnToolBar(bool shown) override;
  void OnMenuBar(bool shown) override;
  void OnStatusBar(bool shown) override;
  void OnFullScreen(bool fullScreen) override;
  void OnTheaterMode(bool theaterMode) override;
  void OnAddressBar(bool shown) override;
  void WindowSetResizable(bool resizable) override;
  void SetSecureLockIcon(long level) override;
  void PrivacyImpactedStateChange(bool impacted) override;
  void WindowSetLeft(long left) override;
  void WindowSetTop(long top) override;
  void WindowSetWidth(long width) override;
  void WindowSetHeight(long height) override;
  void ClientToHostWindow(long* width, long* height) override;

  // This container shows a window that a page opened: from now on the browser's window
  // events are kept and reported (never undone).
  void TakeBrowserWindow() { browserWindowMode_ = true; }
  // This container, shown in a window of the application's, takes over the window a page
  // opened: from now on it is a plain web container that may navigate again.
  void TakeOverOpenedWindow();
  // What the browser last reported about its window while this container showed one; a
  // behavior that takes the container over replays these to its page.
  struct ReportedWindow {
    std::string statusText;
    bool visible = false, toolBar = false, menuBar = false, statusBar = false, fullScreen = false,
         theaterMode = false, addressBar = false, resizable = false, privacy = false;
    uint32_t secure = 0;
    // Place and size the page asked for (sizes without the frame); -2 = not asked.
    long left = -2, top = -2, width = -2, height = -2, clientWidth = -2, clientHeight = -2;
    std::set<std::string> seen;  // the events whose values were reported
  };
  const ReportedWindow& Reported() const { return reported_; }
  // Places and sizes the top-level window now around this container as the page last asked
  // (page size, left, top, width, height, each when asked), for a behavior that takes over a
  // container whose requests were only kept.
  void ReplayReportedPlace();
  // While detached (nobody shows the window a page opened), the browser's window events are
  // kept, not reported; a behavior that takes the container over attaches it.
  bool Detached() const { return detached_; }
  void SetDetached(bool detached) { detached_ = detached; }
  // The page asked to close while detached, and whether it asked as a child window.
  bool CloseRequested() const { return closeRequested_; }
  bool ClosingFlag() const { return closingFlag_; }

  const std::string& Title() const { return title_; }
  bool NavigationErrorSeen() const { return navigationError_; }

 private:
  friend struct DoomedContainers;
  BrowserContainer() = default;
  ~BrowserContainer() override;
  void ArmTimer();
  // Keeps a reported window value and tells the page, when this container shows a page's
  // window and is not detached.
  void ReportWindowFlag(bool* field, bool value, const char* event);
  // Moves or sizes the top-level window around this container as the page asked; SWP_ flags.
  void PlaceTopWindow(long left, long top, long width, long height, UINT flags);

  std::string name_;
  DWORD windowFlags_ = 0;
  HWND window_ = nullptr;
  HWND eventWindow_ = nullptr;
  DWORD thread_ = 0;
  BrowserContainer* parent_ = nullptr;
  BrowserContainer* opener_ = nullptr;
  std::vector<BrowserContainer*> children_;
  VYRContainerRef script_;
  bool browserWindowMode_ = false;
  bool detached_ = false;
  bool zoomApplied_ = false;
  bool closeRequested_ = false;
  bool closingFlag_ = false;
  ReportedWindow reported_;
  // alert, confirm, prompt and unheard script errors of this container's pages.
  PageScriptHost scriptHost_{this};
  platform::html::WebBrowser browser_;
  platform::ComPtr<IDispatch> scriptObject_;
  uint32_t state_ = 0;
  bool attached_ = true;
  bool navigationError_ = false;
  bool documentDone_ = false;
  std::string title_;
};

// A request for a new container: carried out on the owner's thread, on the calling thread (an
// address with "tip.html" and no owner), or on a UI thread of its own.
struct ContainerRequest {
  std::string name;
  std::string url;  // navigated to on the container's thread before the request returns
  DWORD windowFlags = 0;
  std::string loaderCss;
  HWND owner = nullptr;   // the window of the container on whose thread the new one lives
  HWND parent = nullptr;  // the parent container's window (same thread as the owner)
};
struct ContainerRequestResult {
  HWND window = nullptr;        // the new container's window; null when none was made
  HRESULT navigation = S_OK;    // the first navigation's result
  bool documentShown = false;   // that navigation left a document
  std::string title;
};
ContainerRequestResult VYRRequestNewContainer(const ContainerRequest& request);
// Closes every container (each on its own thread) and waits for the UI threads to end.
void HostCloseAllContainers();
// UI threads of their own that are still running.
size_t HostContainerThreadCount();

// True on a container UI thread of its own (set by that thread).
bool& IsContainerUIThread();
size_t ContainersOfThread(DWORD thread);
// Windows of the containers without a parent, on every thread.
std::vector<HWND> TopContainerWindows();

// Script argument helpers (VARIANTs owned by the caller's vector; free with ClearArgs).
VARIANT TextArg(const std::string& text);
VARIANT BoolArg(bool value);
VARIANT UIntArg(uint32_t value);
VARIANT IntArg(int32_t value);
void ClearArgs(std::vector<VARIANT>* args);
// The element `index` places after the start of a script's list (a one-dimensional array of
// VARIANTs, whatever its lower bound), copied into `element` (the caller clears it); false when
// the list is shorter.
bool ListElement(SAFEARRAY* list, LONG index, VARIANT* element);

}  // namespace vyr::host
