// Browser containers and their event sink (see container.h). Every script event goes through
// the script runtime's delivery, which runs it on the thread of the target window or posts it
// there; a page without the handler is simply not told. The container never trusts a page to
// be alive across a navigation, and leaves the runtime's registry before its document goes.
#include "host/container.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/runtime/logging.h"
#include "core/runtime/system_helpers.h"
#include "core/startup.h"
#include "core/waits.h"
#include "core/runtime/variants.h"
#include "host/browser_utilities.h"
#include "host/document_host_site.h"
#include "host/forwarded_members.h"
#include "host/security.h"
#include "platform/html/document/page_reach.h"
#include "platform/html/document/page_rights.h"
#include "platform/html/document/page_window.h"
#include "platform/bstr.h"
#include "platform/html/document_access.h"
#include "platform/html/running_scripts.h"
#include "platform/html/script_engine.h"
#include "platform/kernel.h"
#include "platform/safearray.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "script/deliver.h"
#include "script/dispatch_ex.h"
#include "script/namespace.h"
#include "script/page_caller.h"
#include "script/new_window_event.h"
#include "script/values.h"
#include "platform/text.h"

namespace vyr::host {

using platform::ComPtr;
using namespace platform::html;

namespace {

constexpr char kContainerClass[] = "VYRBrowserContainer";
constexpr UINT_PTR kScriptTimerId = 1;

struct Entry {
  BrowserContainer* container;
  DWORD thread;
  HWND parentWindow;
};

std::mutex& ContainersLock() {
  static std::mutex lock;
  return lock;
}
std::map<HWND, Entry>& Containers() {
  static std::map<HWND, Entry> containers;
  return containers;
}
std::vector<BrowserContainer*>& Windowless() {
  static std::vector<BrowserContainer*> list;
  return list;
}
ScriptObjectFactory& Factory() {
  static ScriptObjectFactory factory;
  return factory;
}

std::mutex gWindowHooksLock;
BrowserWindowHooks& WindowHooks() {
  static BrowserWindowHooks hooks;
  return hooks;
}
BrowserWindowHooks CurrentWindowHooks() {
  std::lock_guard<std::mutex> guard(gWindowHooksLock);
  return WindowHooks();
}

// The message that carries work from another thread to a container's thread (lParam: the
// work, which lives on the sender's stack while the sender waits).
UINT HostCallMessage() {
  static const UINT message = RegisterWindowMessageA("CMSG_VYRHOSTCALL");
  return message;
}

// The message that carries work posted to a container's thread (lParam: the work's id).
UINT HostPostMessage() {
  static const UINT message = RegisterWindowMessageA("CMSG_VYRHOSTPOST");
  return message;
}

struct PostedWork {
  HWND window = nullptr;
  std::function<void(BrowserContainer&)> work;
};
std::mutex gPostedWorkLock;
std::map<uint32_t, PostedWork>& PostedWorks() {
  static std::map<uint32_t, PostedWork> works;
  return works;
}
uint32_t gNextPostedWork = 1;

// Repaints the page of the window's container when script changed it.
void RefreshShownPage(HWND hwnd) {
  BrowserContainer* c = BrowserContainer::FromWindow(hwnd);
  if (platform::html::Document* doc = c ? c->CurrentDocument() : nullptr) platform::html::RefreshPageWindow(doc, hwnd);
}

LRESULT ContainerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A call into the page (a window event among them) may change how it looks.
  if (VYRHandleInvokeInterfaceMessage(hwnd, msg, wParam, lParam) || VYRHandleInvokeExMessage(hwnd, msg, wParam, lParam)) {
    RefreshShownPage(hwnd);
    return 0;
  }
  if (msg == HostCallMessage()) {
    BrowserContainer* c = BrowserContainer::FromWindow(hwnd);
    if (c == nullptr || lParam == 0) return 0;
    (*reinterpret_cast<const std::function<void(BrowserContainer&)>*>(lParam))(*c);
    // The call may have changed the page, or closed the container: looked up again, the page is
    // shown as it now stands.
    RefreshShownPage(hwnd);
    return 1;
  }
  if (msg == HostPostMessage()) {
    PostedWork posted;
    {
      std::lock_guard<std::mutex> guard(gPostedWorkLock);
      auto it = PostedWorks().find(static_cast<uint32_t>(lParam));
      if (it == PostedWorks().end()) return 0;
      posted = std::move(it->second);
      PostedWorks().erase(it);
    }
    if (BrowserContainer* c = BrowserContainer::FromWindow(hwnd)) posted.work(*c);
    RefreshShownPage(hwnd);
    return 0;
  }
  if (msg == WM_TIMER && wParam == kScriptTimerId) {
    BrowserContainer* c = BrowserContainer::FromWindow(hwnd);
    if (c != nullptr) {
      c->PumpScriptTimers();
      RefreshShownPage(hwnd);
    }
    return 0;
  }
  // Painting, sizing and the user's input belong to the page the window shows.
  if (BrowserContainer* c = BrowserContainer::FromWindow(hwnd)) {
    LRESULT answer = 0;
    platform::html::Document* doc = c->CurrentDocument();
    if (doc && platform::html::PageWindowMessage(doc, hwnd, msg, wParam, lParam, &answer)) return answer;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool RegisterContainerClass() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    // A second press in time is a double click, as pages hear it (and text fields select a
    // word by it).
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &ContainerWindowProc;
    wc.lpszClassName = kContainerClass;
    return RegisterClassA(&wc) != 0;
  }();
  return registered;
}

}  // namespace

bool& IsContainerUIThread() {
  thread_local bool uiThread = false;
  return uiThread;
}

size_t ContainersOfThread(DWORD thread) {
  std::lock_guard<std::mutex> guard(ContainersLock());
  size_t n = 0;
  for (auto& [w, e] : Containers()) n += e.thread == thread ? 1 : 0;
  return n;
}

std::vector<HWND> TopContainerWindows() {
  std::lock_guard<std::mutex> guard(ContainersLock());
  std::vector<HWND> out;
  for (auto& [w, e] : Containers()) {
    if (e.parentWindow == nullptr) out.push_back(w);
  }
  return out;
}

void HostSetScriptObjectFactory(ScriptObjectFactory factory) { Factory() = std::move(factory); }

void HostSetBrowserWindowHooks(BrowserWindowHooks hooks) {
  std::lock_guard<std::mutex> guard(gWindowHooksLock);
  WindowHooks() = std::move(hooks);
}

VARIANT TextArg(const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  SetVariantText(&v, text);
  return v;
}

VARIANT BoolArg(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : 0;
  return v;
}

VARIANT UIntArg(uint32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

VARIANT IntArg(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

bool ListElement(SAFEARRAY* list, LONG index, VARIANT* element) {
  VariantInit(element);
  LONG low = 0, high = -1;
  if (list == nullptr || FAILED(SafeArrayGetLBound(list, 1, &low)) || FAILED(SafeArrayGetUBound(list, 1, &high)))
    return false;
  LONG at = low + index;
  return index >= 0 && at <= high && SUCCEEDED(SafeArrayGetElement(list, &at, element));
}

void ClearArgs(std::vector<VARIANT>* args) {
  for (VARIANT& v : *args) VariantClear(&v);
  args->clear();
}

BrowserContainer* BrowserContainer::Create(const std::string& name, DWORD windowFlags, BrowserContainer* parent,
                                           BrowserContainer* opener) {
  // Its browser judges page addresses by the container's rules.
  HostInstallPageRights();
  auto* c = new BrowserContainer();
  c->name_ = name;
  if (c->name_.empty()) {
    // Every container answers to a name: script finds it, and its page's window is named so.
    char guid[64] = {};
    CreateGuidString(guid, sizeof guid);
    c->name_ = guid;
  }
  c->windowFlags_ = windowFlags;
  c->parent_ = parent;
  c->opener_ = opener;
  c->thread_ = GetCurrentThreadId();
  if (RegisterContainerClass()) {
    c->window_ = CreateWindowExA(0, kContainerClass, name.c_str(), 0, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    // The window layer finds a container's window from any window inside it by this mark.
    if (c->window_ != nullptr) SetPropA(c->window_, "VYRBASECONTAINER", reinterpret_cast<HANDLE>(c));
  }
  // A plain web container reports to the application page around it, never to itself.
  if (c->AllowsVyr()) c->eventWindow_ = c->window_;
  else c->eventWindow_ = parent != nullptr ? parent->window_ : nullptr;
  c->browser_.SetWindow(c->window_);
  c->browser_.Advise(c);
  // The browser asks the container before it shows menus, prints or reports script errors.
  if (IUnknown* site = CreateDocumentHostSite(c)) {
    c->browser_.SetClientSite(site);
    site->Release();
  }
  if (Factory()) c->scriptObject_ = ComPtr<IDispatch>::Adopt(Factory()(c));
  {
    std::lock_guard<std::mutex> guard(ContainersLock());
    if (c->window_ != nullptr) {
      Containers()[c->window_] = Entry{c, c->thread_, parent != nullptr ? parent->window_ : nullptr};
    } else {
      Windowless().push_back(c);
    }
  }
  if (parent != nullptr) parent->children_.push_back(c);  // closed with its parent
  if (c->window_ != nullptr) {
    c->script_ = std::make_shared<VYRScriptContainer>();
    c->script_->window = c->window_;
    c->script_->windowFlags = windowFlags;
    c->script_->name = name;
    c->script_->documentReady = false;  // until its first document exists
    VYRRegisterScriptContainer(c->script_);
  }
  return c;
}

BrowserContainer* BrowserContainer::FromWindow(HWND window) {
  std::lock_guard<std::mutex> guard(ContainersLock());
  auto it = Containers().find(window);
  return it == Containers().end() ? nullptr : it->second.container;
}

bool BrowserContainer::Exists(HWND window) {
  std::lock_guard<std::mutex> guard(ContainersLock());
  return window != nullptr && Containers().count(window) != 0;
}

std::vector<BrowserContainer*> BrowserContainer::All() {
  std::lock_guard<std::mutex> guard(ContainersLock());
  std::vector<BrowserContainer*> out = Windowless();
  for (auto& [w, e] : Containers()) out.push_back(e.container);
  return out;
}

bool BrowserContainer::CallOnThread(HWND window, const std::function<void(BrowserContainer&)>& work) {
  DWORD thread = 0;
  {
    std::lock_guard<std::mutex> guard(ContainersLock());
    auto it = Containers().find(window);
    if (it == Containers().end()) return false;
    thread = it->second.thread;
  }
  if (thread == GetCurrentThreadId()) {
    BrowserContainer* c = FromWindow(window);
    if (c == nullptr) return false;
    work(*c);
    return true;
  }
  // The receiving thread answers 0 when the container went before the work ran.
  return SendMessageA(window, HostCallMessage(), 0, reinterpret_cast<LPARAM>(&work)) == 1;
}

bool BrowserContainer::PostToThread(HWND window, std::function<void(BrowserContainer&)> work) {
  if (!Exists(window)) return false;
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(gPostedWorkLock);
    do {
      id = gNextPostedWork++;
    } while (id == 0 || PostedWorks().count(id));
    PostedWorks()[id] = PostedWork{window, std::move(work)};
  }
  if (PostMessageA(window, HostPostMessage(), 0, static_cast<LPARAM>(id))) return true;
  std::lock_guard<std::mutex> guard(gPostedWorkLock);
  PostedWorks().erase(id);
  return false;
}

bool BrowserContainer::DestroyWindowContainer(HWND window) {
  return CallOnThread(window, [](BrowserContainer& c) { c.Destroy(); });
}

// Containers destroyed while their page's script was on the thread's stack (a dialog's loop or
// a nested call brought the close there): their window is gone and nobody finds them, but the
// page, its browser and the container stay until that script and the native frames that called
// it have returned. A zero-time thread timer frees them once no script runs; a thread that ends
// first frees them as it ends.
struct DoomedContainers {
  std::vector<BrowserContainer*> waiting;
  UINT_PTR timer = 0;
  ~DoomedContainers() { FreeAll(); }
  void FreeAll() {
    if (timer != 0) KillTimer(nullptr, timer);
    timer = 0;
    while (!waiting.empty()) {
      std::vector<BrowserContainer*> now = std::move(waiting);
      waiting.clear();
      for (BrowserContainer* c : now) delete c;
    }
  }
  static DoomedContainers& OfThread() {
    thread_local DoomedContainers doomed;
    return doomed;
  }
  static void OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    DoomedContainers& d = OfThread();
    if (ScriptsRunningOnThread() > 0) {
      // The timer came inside a script's dialog: after that script.
      if (d.timer != 0) KillTimer(nullptr, d.timer);
      d.timer = 0;
      WhenThreadScriptsReturn(&Arm);
      return;
    }
    d.FreeAll();
  }
  // Called where the outermost script returns: still inside the engine's frames, so the
  // freeing itself waits for the thread's next message.
  static void Arm() {
    DoomedContainers& d = OfThread();
    if (d.timer == 0 && !d.waiting.empty()) d.timer = SetTimer(nullptr, 0, 0, &OnTimer);
  }
};

void BrowserContainer::Destroy() {
  // Children first: they may still call into their parent while they close.
  std::vector<BrowserContainer*> children = std::move(children_);
  for (BrowserContainer* child : children) child->Destroy();
  // The page hears that it goes while the application's objects still answer it.
  browser_.UnloadPage();
  if (parent_ != nullptr) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  {
    std::lock_guard<std::mutex> guard(ContainersLock());
    if (window_ != nullptr) Containers().erase(window_);
    auto& w = Windowless();
    w.erase(std::remove(w.begin(), w.end(), this), w.end());
    // Containers opened by this one keep no pointer to it.
    for (auto& [hwnd, e] : Containers()) {
      if (e.container->opener_ == this) e.container->opener_ = nullptr;
    }
  }
  attached_ = false;
  // The window goes first, so that no caller can post a call to it any more; then the calls
  // already waiting on this container are answered, and only then does its document go.
  if (window_ != nullptr) {
    KillTimer(window_, kScriptTimerId);
    DestroyWindow(window_);
    std::lock_guard<std::mutex> guard(gPostedWorkLock);
    for (auto it = PostedWorks().begin(); it != PostedWorks().end();) {
      it = it->second.window == window_ ? PostedWorks().erase(it) : std::next(it);
    }
  }
  if (script_) VYRUnregisterScriptContainer(script_);
  Document* doc = browser_.document();
  if (doc != nullptr && EngineRunsOnThread(doc->Engine())) {
    DoomedContainers::OfThread().waiting.push_back(this);
    WhenThreadScriptsReturn(&DoomedContainers::Arm);
    return;
  }
  delete this;
}

void BrowserContainer::Reparent(BrowserContainer* parent) {
  if (parent == parent_ || parent == this) return;
  if (parent != nullptr && parent->thread_ != thread_) return;  // children close on their parent's thread
  if (parent_ != nullptr) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  parent_ = parent;
  if (parent_ != nullptr) parent_->children_.push_back(this);
  std::lock_guard<std::mutex> guard(ContainersLock());
  auto it = window_ != nullptr ? Containers().find(window_) : Containers().end();
  if (it != Containers().end()) it->second.parentWindow = parent_ != nullptr ? parent_->window_ : nullptr;
}

BrowserContainer::~BrowserContainer() {
  browser_.Advise(nullptr);
  browser_.Quit();
  browser_.SetClientSite(nullptr);
  scriptObject_ = ComPtr<IDispatch>();
  // A UI thread of its own wakes up to see whether it still has containers.
  if (IsContainerUIThread()) PostThreadMessageA(thread_, WM_NULL, 0, 0);
}

HRESULT BrowserContainer::Navigate(const std::string& url, const std::string& headers) {
  if (startUrl.empty()) startUrl = url;
  return browser_.Navigate2(url, 0, headers);
}

bool BrowserContainer::CheckRenavigation() const {
  if (AllowsVyr() && (windowFlags_ & WB_ALLOWSRENAVIGATION) == 0 && (state_ & kStateNavigating) != 0) {
    VYRCCLogMessage("VYRIBCCheckRenavigation: Renavigation inside container not allowed.");
    return false;
  }
  return true;
}

int BrowserContainer::FireScriptEventAt(HWND target, const std::string& name, const std::vector<VARIANT>& args,
                                        VARIANT* answer, DWORD flags) {
  if (target == nullptr) return VYRERROR_NOTFOUND;
  VYRJSArray list;
  for (const VARIANT& v : args) JSArrayAddVariant(&list, &v);
  VARIANT result;
  VariantInit(&result);
  // The page's function receives the list as its arguments, not as one array.
  int code = VYRFireScriptEvent(target, name.c_str(), &list, &result, flags | VYRDF_EXPAND_ARRAY);
  if (answer != nullptr) {
    VariantClear(answer);
    *answer = result;
  } else {
    VariantClear(&result);
  }
  return code;
}

int BrowserContainer::FireScriptEvent(const std::string& name, const std::vector<VARIANT>& args, VARIANT* answer,
                                      DWORD flags) {
  int code = FireScriptEventAt(eventWindow_, name, args, answer, flags);
  ArmTimer();
  return code;
}

void BrowserContainer::ArmTimer() {
  Document* doc = browser_.document();
  if (window_ == nullptr || doc == nullptr || doc->Engine() == nullptr) return;
  int64_t delay = doc->Engine()->NextTimerDelay();
  if (delay < 0) {
    KillTimer(window_, kScriptTimerId);
    return;
  }
  SetTimer(window_, kScriptTimerId, static_cast<UINT>(std::clamp<int64_t>(delay, 1, 60000)), nullptr);
}

void BrowserContainer::ScriptTimersRan() {
  if (window_ != nullptr) RefreshShownPage(window_);
  ArmTimer();
}

void BrowserContainer::PumpScriptTimers() {
  Document* doc = browser_.document();
  if (doc != nullptr && doc->Engine() != nullptr) doc->Engine()->RunDueTimers();
  ArmTimer();
}

void BrowserContainer::BeforeNavigate2(const std::string& url, DWORD, bool*) {
  // The application's own quiet navigations: no event, and the navigation state stays.
  if (browser_.RequestHeaders().find("VYRCC-VYRPragma: navigation-noevent") != std::string::npos) return;
  // The answer is not asked for: a page cannot keep the browser from leaving it this way.
  std::vector<VARIANT> args{TextArg(url), TextArg(""), TextArg(browser_.RequestHeaders()),
                            TextArg(browser_.RequestPostData()), BoolArg(false), BoolArg(true)};
  FireScriptEvent("VYROnBeforeNavigation", args, nullptr, VYRDF_ACTION_ANSWER | VYRDF_COALESCE);
  ClearArgs(&args);
  if (url.find('#') == std::string::npos) {
    // A new page starts without the marks the last one left on the window.
    if (window_ != nullptr) {
      for (const char* mark : {"VYRCNAVIGATIONERROR", "CVYRBASEBEHAVIOR::VYRInitialize",
                               "CVYRBASEBEHAVIOR::VYRRefreshDocument"}) {
        RemovePropA(window_, mark);
      }
    }
    state_ = kStateNavigating;
    documentDone_ = false;
    navigationError_ = false;
  }
}

void BrowserContainer::DocumentCreated(Document* document) {
  // One decision per page: whether it may have come from the network. It keeps the container's
  // script classes from the page and every native object from its calls.
  const bool remotePage = IsRemotePage(browser_) || platform::html::IsRemoteDocument(document);
  // The page's native calls name a caller of its own, which answers as the container's host
  // site and carries the page's number and rights: the objects they reach tell this
  // container's pages from others', and this page from the container's earlier ones.
  ComPtr<IServiceProvider> site;
  if (IUnknown* client = browser_.ClientSite()) {
    client->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(site.Out()));
  }
  const uint32_t page = VYRNewPageNumber();
  IServiceProvider* caller = VYRCreatePageCaller(site.Get(), page, remotePage);
  if (document->Engine()) document->Engine()->SetCaller(caller);
  caller->Release();
  VYRSetShownPage(script_, page, remotePage);
  // The page's lines in the log name its origin; a web page's are within its origin's budget.
  scriptHost_.ShowPage(platform::html::PageReachOf(*document).origin, remotePage);
  if (document->Engine()) document->Engine()->SetHost(&scriptHost_);
  // A page loaded into a window that has its size already (a reload, a later navigation) is
  // laid out at that size from the start; the first page gets it when the window is sized.
  RECT client{};
  if (window_ != nullptr && GetClientRect(window_, &client) && client.right > 0 && client.bottom > 0) {
    document->SetViewSize(client.right, client.bottom);
  }
  if (scriptObject_ && AllowsVyr()) {
    // The application's script reaches its container as the global "VYRCC" and as
    // window.external (the loader's own page calls external.VYRCCExit); a plain web page
    // gets neither.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = scriptObject_.Get();
    document->Engine()->SetGlobal(u"VYRCC", v);
    document->Engine()->SetExternal(scriptObject_.Get());
  }
  if (AllowsVyr()) {
    // An application page's window is named after its container unless it names itself.
    VARIANT name;
    VariantInit(&name);
    document->Engine()->GetGlobal(u"name", &name);
    if (VariantText(name).empty()) {
      VARIANT own = TextArg(name_);
      document->Engine()->SetGlobal(u"name", own);
      VariantClear(&own);
    }
    VariantClear(&name);
  }
  if (script_) {
    // Other threads reach the page through the interface table; this thread does too, so
    // the runtime never holds the engine itself.
    IDispatchEx* windowObject = document->Engine()->WindowObject();
    if (windowObject != nullptr) {
      script_->scriptCookie = GITRegisterInterface(windowObject);
      windowObject->Release();
    }
    script_->documentReady = true;
    // The container's script classes and constants, for the application's own pages only:
    // a page that navigation brought in from the network never gets them, whatever the
    // container allows. The engine is lent for this one call on its own thread.
    if (!remotePage) {
      script_->engine = document->Engine();
      RegisterScriptNamespace(script_);
      script_->engine = nullptr;
    }
  }
}

void BrowserContainer::FrameDocumentCreated(Document* document) {
  ScriptEngine* engine = document->Engine();
  if (engine == nullptr) return;
  engine->SetHost(&scriptHost_);
  // A frame's page has the rights of its own address, never those of the page holding it: a
  // web page in a frame gets a caller of its own that answers as a remote page's, and none of
  // the container's objects.
  const bool remotePage = IsRemotePage(browser_) || platform::html::IsRemoteDocument(document);
  Document* shown = browser_.document();
  if (remotePage || shown == nullptr || shown->Engine() == nullptr || shown->Engine()->Caller() == nullptr) {
    ComPtr<IServiceProvider> site;
    if (IUnknown* client = browser_.ClientSite()) {
      client->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(site.Out()));
    }
    IServiceProvider* caller = VYRCreatePageCaller(site.Get(), VYRNewPageNumber(), true);
    engine->SetCaller(caller);
    caller->Release();
    return;
  }
  // The application's own page in a frame is part of the page on show: its calls are that
  // page's, and it reaches its container as that page does.
  engine->SetCaller(shown->Engine()->Caller());
  if (scriptObject_ && AllowsVyr()) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = scriptObject_.Get();
    engine->SetGlobal(u"VYRCC", v);
    engine->SetExternal(scriptObject_.Get());
  }
  if (script_) {
    // The container's script classes and constants, as its top page has them; the engine is
    // lent for this one call on its own thread.
    script_->engine = engine;
    RegisterScriptNamespace(script_);
    script_->engine = nullptr;
  }
}

void BrowserContainer::FrameDocumentComplete(Document* document) {
  // An application container is ready once, with its top page; a plain web page's host hears
  // each frame's page complete, as not the top one.
  if (AllowsVyr()) return;
  std::vector<VARIANT> args{TextArg(document->Url()), BoolArg(false)};
  if (opener_ != nullptr) FireScriptEventAt(opener_->eventWindow_, "VYROnOpenedDocumentComplete", args, nullptr, 0);
  if (parent_ != nullptr) FireScriptEventAt(parent_->eventWindow_, "VYROnChildDocumentComplete", args, nullptr, 0);
  FireScriptEvent("VYROnDocumentComplete", args);
  ClearArgs(&args);
}

void BrowserContainer::DocumentReleasing(Document*) {
  scriptHost_.PageGone();
  if (!script_) return;
  script_->documentReady = false;
  if (DWORD cookie = script_->scriptCookie) {
    script_->scriptCookie = 0;
    GITRevokeInterface(cookie);
  }
  // The page is no longer shown; what it made for itself (its phone lines) goes with it.
  const uint32_t page = static_cast<uint32_t>(script_->shownPage.load());
  VYRSetShownPage(script_, 0, false);
  VYRPageEnded(script_->id, page);
}

void BrowserContainer::ScriptError(const ScriptErrorInfo& error) {
  // Only a browser without the host's command target reports errors here.
  DeliverPageScriptError(this, error);
}

void BrowserContainer::NavigateComplete2(const std::string& url) {
  state_ |= kStateNavigated;
  std::vector<VARIANT> args{TextArg(url), BoolArg(false), BoolArg(true)};
  FireScriptEvent("VYROnNavigationComplete", args, nullptr, VYRDF_ACTION_ANSWER | VYRDF_COALESCE);
  ClearArgs(&args);
}

void BrowserContainer::DocumentComplete(const std::string& url) {
  state_ |= kStateCompleteSeen | kStateDocumentComplete;
  if (AllowsVyr() && (state_ & kStateVyrReady) == 0) state_ |= kStateVyrReady;
  if (!zoomApplied_) {
    browser_.ExecWB(OLECMDID_OPTICAL_ZOOM, 2);
    zoomApplied_ = true;
  }
  std::vector<VARIANT> args{TextArg(url), BoolArg(true)};
  if (AllowsVyr()) {
    if ((state_ & kStateReadyFired) == 0) {  // once per navigation
      state_ |= kStateReadyFired;
      if (opener_ != nullptr) FireScriptEventAt(opener_->eventWindow_, "VYROnOpenedContainerReady", args, nullptr, VYRDF_COALESCE);
      if (parent_ != nullptr) FireScriptEventAt(parent_->eventWindow_, "VYROnChildContainerReady", args, nullptr, VYRDF_COALESCE);
      FireScriptEvent("VYROnContainerReady", args);
    }
  } else {
    if (opener_ != nullptr) FireScriptEventAt(opener_->eventWindow_, "VYROnOpenedDocumentComplete", args, nullptr, 0);
    if (parent_ != nullptr) FireScriptEventAt(parent_->eventWindow_, "VYROnChildDocumentComplete", args, nullptr, 0);
    FireScriptEvent("VYROnDocumentComplete", args);
    // Every plain web page gets the application's helper script, when it ships one.
    StartBrowserHelperScript(this);
  }
  ClearArgs(&args);
  documentDone_ = true;
  // The window shows the new page (the one it painted before may be gone).
  if (window_ != nullptr) InvalidateRect(window_, nullptr, FALSE);
  ArmTimer();
}

void BrowserContainer::NavigateError(const std::string& url, HRESULT status, bool* cancel) {
  *cancel = false;
  navigationError_ = true;
  if (!AllowsVyr()) {
    std::vector<VARIANT> args{TextArg(url), TextArg(""), UIntArg(static_cast<uint32_t>(status)), BoolArg(true)};
    if (FireScriptEvent("VYROnNavigationError", args, nullptr, VYRDF_ACTION_ANSWER) == VYRACTION_CANCEL) *cancel = true;
    ClearArgs(&args);
  } else {
    VYRCCLogMessage("NAVIGATEERROR: Navigation Error - URL: \"%s\", StatusCode: %d", url.c_str(), static_cast<int>(status));
    if (window_ != nullptr) SetPropA(window_, "VYRCNAVIGATIONERROR", reinterpret_cast<HANDLE>(1));
    *cancel = true;
  }
  documentDone_ = true;
}

void BrowserContainer::NavigationRefused(const std::string& url, const std::string& reason) {
  VYRCCLogMessage("NavigationRefused: \"%s\": %s", url.c_str(), reason.c_str());
}

void BrowserContainer::NewWindow3(bool* cancel, DWORD flags, const std::string& context, const std::string& url) {
  NewWindow3(nullptr, cancel, flags, context, url);
}

namespace {

// The container behind a container script object ("VYRCC" or "VYRIBC"), on this thread only.
BrowserContainer* ContainerOfObject(const VARIANT& value) {
  CVYRDispatchEx* named = VariantToVYRDispatchEx(value);
  if (named == nullptr) return nullptr;
  HWND owner = named->owner;
  named->Release();
  VYRContainerRef record = owner != nullptr ? VYRScriptContainerFromWindow(owner) : nullptr;
  if (!record || record->window == nullptr || GetWindowThreadProcessId(record->window, nullptr) != GetCurrentThreadId()) {
    return nullptr;
  }
  return BrowserContainer::FromWindow(record->window);
}

}  // namespace

void BrowserContainer::NewWindow3(WebBrowser** target, bool* cancel, DWORD flags, const std::string&,
                                  const std::string& url) {
  if (target != nullptr) *target = nullptr;
  *cancel = true;  // the browser's own window is refused; the page decides where it goes
  bool tab = false;
  if (flags & NWMF_SUGGESTWINDOW) tab = false;
  if (flags & NWMF_SUGGESTTAB) tab = true;
  if (flags & NWMF_FORCEWINDOW) tab = false;
  if (flags & NWMF_FORCETAB) tab = true;
  bool userRequested = (flags & NWMF_USERREQUESTED) != 0;
  bool userInitiated = (flags & NWMF_USERINITED) != 0 || userRequested;
  if (EvaluateNewWindow(popupBlocker) != S_OK && !userInitiated) {
    VYRCCLogMessage("NewWindow: window for \"%s\" refused by the popup blocker", url.c_str());
    return;
  }
  const bool remoteOpener = IsRemotePage(browser_);
  std::vector<VARIANT> args{BoolArg(tab), BoolArg(userInitiated), BoolArg(userRequested), TextArg(url)};
  VARIANT answer;
  VariantInit(&answer);
  FireScriptEvent("VYROnWBNewWindowQueryParams", args, &answer);
  ClearArgs(&args);
  // An array answer places the window: [parent, url, arguments, window flags, friend flags, name].
  VARIANT list;
  VariantInit(&list);
  if (answer.vt == VT_DISPATCH && platform::html::ScriptArrayToSafeArray(answer, &list) &&
      list.vt == (VT_ARRAY | VT_VARIANT) && list.parray != nullptr) {
    auto element = [&](LONG index) {
      std::string text;
      VARIANT v;
      if (ListElement(list.parray, index, &v)) text = VariantText(v);
      VariantClear(&v);
      return text;
    };
    std::string address = element(1);
    if (address.empty()) address = url;
    std::string flagWords = platform::ToLowerAscii(element(3));
    std::string childName = element(5);
    // The application's own rights go only with the application's own content, asked for by
    // one of the application's own pages.
    DWORD childFlags = AllowsVyr() && !remoteOpener && flagWords.find("vyr") != std::string::npos &&
                               IsContainerOwnUrl(address)
                           ? WB_ALLOWSVYR
                           : 0;
    BrowserContainer* child = Create(childName, childFlags, this, this);
    child->detached_ = true;
    child->startUrl = address;
    // The third element is the new container's value ("Arguments"), there before the page
    // hears of the container.
    {
      VARIANT given;
      if (ListElement(list.parray, 2, &given) && given.vt != VT_EMPTY)
        VYRSetContainerWindowArgument(child->ScriptRecord(), VYRMakeWindowArgument(given));
      VariantClear(&given);
    }
    HWND childWindow = child->window_;
    // The page decides through the event object's "Result"; this thread keeps serving its
    // messages while it waits. Only a boolean true lets the new container show the page.
    // The page hears the new container as its container object, the one it places with
    // (an element's "AttachFrom", the container members of "VYRCC").
    ComPtr<IDispatch> childObject = ComPtr<IDispatch>::Adopt(VYRCreateIBCObject(child->ScriptRecord()));
    bool accepted = script_ && VYROnWBNewWindow(eventWindow_, script_, childObject.Get(), tab, userInitiated);
    childObject = ComPtr<IDispatch>();
    if (accepted && FromWindow(childWindow) == child) {
      child->TakeBrowserWindow();
      if (childWindow != nullptr) SetPropA(childWindow, "WEBB_INTERNALOPENER", reinterpret_cast<HANDLE>(1));
      if (target != nullptr) {
        // The opener's browser gives it the window's features, then the page.
        *target = &child->browser_;
        *cancel = false;
      } else {
        child->Navigate(address);
      }
    }
  } else {
    std::vector<VARIANT> told{VARIANT{}, VARIANT{}, BoolArg(tab), BoolArg(userInitiated), BoolArg(userRequested)};
    VariantInit(&told[0]);
    VariantInit(&told[1]);
    told[0].vt = VT_NULL;
    told[1].vt = VT_NULL;
    VARIANT taker;
    VariantInit(&taker);
    FireScriptEvent("VYROnWBNewWindow", told, &taker, 0);
    ClearArgs(&told);
    // A container the page answers with (one it showed in a window of its own, on this
    // thread) takes the window over.
    BrowserContainer* taking = ContainerOfObject(taker);
    VariantClear(&taker);
    if (taking != nullptr && taking != this && taking->attached_ && target != nullptr) {
      taking->TakeOverOpenedWindow();
      *target = &taking->browser_;
      *cancel = false;
    } else if (taking != nullptr && target == nullptr) {
      taking->TakeOverOpenedWindow();
      taking->Navigate(url);
    }
  }
  VariantClear(&list);
  VariantClear(&answer);
}

void BrowserContainer::TakeOverOpenedWindow() {
  // The page it shows from now on is whatever the opener loads: it never gets the
  // application's objects, and it may navigate on.
  windowFlags_ = (windowFlags_ & ~WB_ALLOWSVYR) | WB_ALLOWSRENAVIGATION;
  if (script_) script_->windowFlags = windowFlags_;
  detached_ = false;
  browserWindowMode_ = true;
  if (window_ != nullptr) SetPropA(window_, "WEBB_INTERNALOPENER", reinterpret_cast<HANDLE>(1));
}

void BrowserContainer::TitleChange(const std::string& title) {
  title_ = title;
  if (!browserWindowMode_ || detached_) return;
  std::vector<VARIANT> args{TextArg(title)};
  FireScriptEvent("VYROnWBTitleChange", args, nullptr, VYRDF_COALESCE);
  ClearArgs(&args);
}

void BrowserContainer::StatusTextChange(const std::string& text) {
  if (browserWindowMode_) reported_.statusText = text;
}

void BrowserContainer::ReportWindowFlag(bool* field, bool value, const char* event) {
  if (!browserWindowMode_) return;
  *field = value;
  reported_.seen.insert(event);
  if (detached_) return;
  std::vector<VARIANT> args{BoolArg(value)};
  FireScriptEvent(event, args, nullptr, VYRDF_COALESCE);
  ClearArgs(&args);
}

void BrowserContainer::OnVisible(bool v) { ReportWindowFlag(&reported_.visible, v, "VYROnWBVisible"); }
void BrowserContainer::OnToolBar(bool v) { ReportWindowFlag(&reported_.toolBar, v, "VYROnWBToolBar"); }
void BrowserContainer::OnMenuBar(bool v) { ReportWindowFlag(&reported_.menuBar, v, "VYROnWBMenuBar"); }
void BrowserContainer::OnStatusBar(bool v) { ReportWindowFlag(&reported_.statusBar, v, "VYROnWBStatusBar"); }
void BrowserContainer::OnFullScreen(bool v) { ReportWindowFlag(&reported_.fullScreen, v, "VYROnWBFullScreenMode"); }
void BrowserContainer::OnTheaterMode(bool v) { ReportWindowFlag(&reported_.theaterMode, v, "VYROnWBTheaterMode"); }
void BrowserContainer::OnAddressBar(bool v) { ReportWindowFlag(&reported_.addressBar, v, "VYROnWBAddressBar"); }
void BrowserContainer::WindowSetResizable(bool v) { ReportWindowFlag(&reported_.resizable, v, "VYROnWBResizable"); }
void BrowserContainer::PrivacyImpactedStateChange(bool v) { ReportWindowFlag(&reported_.privacy, v, "VYROnWBPrivacy"); }

void BrowserContainer::SetSecureLockIcon(long level) {
  if (!browserWindowMode_) return;
  reported_.secure = static_cast<uint32_t>(level);
  reported_.seen.insert("VYROnWBSecure");
  if (detached_) return;
  std::vector<VARIANT> args{UIntArg(reported_.secure)};
  FireScriptEvent("VYROnWBSecure", args, nullptr, VYRDF_COALESCE);
  ClearArgs(&args);
}

void BrowserContainer::DownloadBegin() {
  if (!browserWindowMode_ || detached_) return;
  FireScriptEvent("VYROnWBTaskBegin", {}, nullptr, VYRDF_COALESCE);
}

void BrowserContainer::DownloadComplete() {
  if (!browserWindowMode_ || detached_) return;
  FireScriptEvent("VYROnWBTaskComplete", {}, nullptr, VYRDF_COALESCE);
}

void BrowserContainer::ProgressChange(long progress, long progressMax) {
  if (!browserWindowMode_ || detached_) return;
  std::vector<VARIANT> args;
  if (progress == -1) {
    FireScriptEvent("VYROnWBTaskComplete", args, nullptr, VYRDF_COALESCE);
    return;
  }
  args = {UIntArg(static_cast<uint32_t>(progressMax)), UIntArg(static_cast<uint32_t>(progress))};
  FireScriptEvent("VYROnWBTaskProgress", args, nullptr, VYRDF_COALESCE);
  ClearArgs(&args);
}

void BrowserContainer::CommandStateChange(long command, bool enabled) {
  if (!browserWindowMode_ || detached_) return;
  const char* name = command == CSC_NAVIGATEBACK ? "VYROnWBNavigationBack"
                     : command == CSC_NAVIGATEFORWARD ? "VYROnWBNavigationForward" : nullptr;
  if (name == nullptr) return;
  std::vector<VARIANT> args{BoolArg(enabled)};
  FireScriptEvent(name, args, nullptr, VYRDF_COALESCE);
  ClearArgs(&args);
}

void BrowserContainer::WindowClosing(bool childWindow, bool* cancel) {
  closingFlag_ = childWindow;
  *cancel = true;  // the browser never closes the window itself
  if (detached_) {
    closeRequested_ = true;
    return;
  }
  const BrowserWindowHooks hooks = CurrentWindowHooks();
  const HWND top = hooks.topWindow && window_ != nullptr ? hooks.topWindow(window_) : nullptr;
  // Only a window of the application's closes; a container outside one is only told.
  if (hooks.topWindow && top == nullptr) return;
  std::vector<VARIANT> args{BoolArg(closingFlag_)};
  int answer = FireScriptEvent("VYROnWBClose", args, nullptr, VYRDF_ACTION_ANSWER);
  ClearArgs(&args);
  if (answer == VYRACTION_CANCEL) return;
  closeRequested_ = true;
  if (top != nullptr && hooks.requestClose) hooks.requestClose(top);
}

void BrowserContainer::HoldDialog(platform::html::WebBrowser* dialog, bool modal) {
  BrowserContainer* shown = nullptr;
  for (BrowserContainer* c : All()) {
    if (&c->browser_ == dialog && c->thread_ == GetCurrentThreadId()) shown = c;
  }
  // A dialog nobody shows (the application only keeps its container) holds nothing: the user
  // could never close it.
  if (shown == nullptr || shown->window_ == nullptr || shown->detached_) return;
  const BrowserWindowHooks hooks = CurrentWindowHooks();
  const HWND dialogTop = hooks.topWindow ? hooks.topWindow(shown->window_) : nullptr;
  const HWND openerTop = hooks.topWindow && window_ != nullptr ? hooks.topWindow(window_) : nullptr;
  if (dialogTop == nullptr || openerTop == nullptr || dialogTop == openerTop) return;
  // Owned by the opener's window: it stays above it and goes with it.
  SetWindowLongPtrA(dialogTop, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(openerTop));
  if (!modal) return;
  const HWND dialogHost = shown->window_;
  VYRCCLogMessage("ModalDialog: \"%s\" holds its opener", dialog->LocationURL().c_str());
  // The opener's window takes no pointer or keys meanwhile; its page's timers still run, and
  // it still paints. One that something else had disabled stays so.
  const bool wasDisabled = EnableWindow(openerTop, FALSE) != FALSE;
  platform::user::SetWindowModalToOwner(dialogTop, true);
  if (IsWindow(dialogHost)) RunModalMessageLoop(dialogHost);
  if (IsWindow(openerTop) && !wasDisabled) {
    EnableWindow(openerTop, TRUE);
    SetForegroundWindow(openerTop);
  }
  VYRCCLogMessage("ModalDialog: closed, the opener takes input again");
}

void BrowserContainer::PlaceTopWindow(long left, long top, long width, long height, UINT flags) {
  const BrowserWindowHooks hooks = CurrentWindowHooks();
  const HWND frame = hooks.topWindow && window_ != nullptr ? hooks.topWindow(window_) : nullptr;
  RECT now{};
  if (frame == nullptr || !GetWindowRect(frame, &now)) return;
  const RECT margins = hooks.frameMargins ? hooks.frameMargins(frame) : RECT{};
  // Missing values keep what the window has; sizes asked for are the page's, so the frame
  // is added around them.
  const long x = left == -2 ? now.left : left;
  const long y = top == -2 ? now.top : top;
  const long w = width == -2 ? now.right - now.left : width + margins.left + margins.right;
  const long h = height == -2 ? now.bottom - now.top : height + margins.top + margins.bottom;
  SetWindowPos(frame, nullptr, static_cast<int>(x), static_cast<int>(y), static_cast<int>(std::max(1L, w)),
               static_cast<int>(std::max(1L, h)), flags | SWP_NOZORDER | SWP_NOACTIVATE);
}

void BrowserContainer::ReplayReportedPlace() {
  const ReportedWindow& r = reported_;
  if (r.clientWidth != -2 && r.clientHeight != -2) PlaceTopWindow(-2, -2, r.clientWidth, r.clientHeight, SWP_NOMOVE);
  if (r.left != -2) PlaceTopWindow(r.left, -2, -2, -2, SWP_NOSIZE);
  if (r.top != -2) PlaceTopWindow(-2, r.top, -2, -2, SWP_NOSIZE);
  if (r.width != -2) PlaceTopWindow(-2, -2, r.width, -2, SWP_NOMOVE);
  if (r.height != -2) PlaceTopWindow(-2, -2, -2, r.height, SWP_NOMOVE);
}

void BrowserContainer::WindowSetLeft(long left) {
  if (!browserWindowMode_) return;
  reported_.left = left;
  if (!detached_) PlaceTopWindow(left, -2, -2, -2, SWP_NOSIZE);
}

void BrowserContainer::WindowSetTop(long top) {
  if (!browserWindowMode_) return;
  reported_.top = top;
  if (!detached_) PlaceTopWindow(-2, top, -2, -2, SWP_NOSIZE);
}

void BrowserContainer::WindowSetWidth(long width) {
  if (!browserWindowMode_) return;
  reported_.width = width;
  if (!detached_) PlaceTopWindow(-2, -2, width, -2, SWP_NOMOVE);
}

void BrowserContainer::WindowSetHeight(long height) {
  if (!browserWindowMode_) return;
  reported_.height = height;
  if (!detached_) PlaceTopWindow(-2, -2, -2, height, SWP_NOMOVE);
}

void BrowserContainer::ClientToHostWindow(long* width, long* height) {
  if (!browserWindowMode_ || width == nullptr || height == nullptr) return;
  reported_.clientWidth = *width;
  reported_.clientHeight = *height;
  if (!detached_) PlaceTopWindow(-2, -2, *width, *height, SWP_NOMOVE);
}

}  // namespace vyr::host
