// Browser containers and their event sink (see container.h). Every script event is a plain
// call into the page's own engine on the container's thread; a page without the handler is
// simply not told. The container never trusts a page to be alive across a navigation.
#include "host/container.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "host/security.h"
#include "platform/bstr.h"
#include "platform/html/document_access.h"
#include "platform/safearray.h"
#include "platform/user/user.h"
#include "platform/variant.h"

namespace vyr::host {

using platform::ComPtr;
using namespace platform::html;

namespace {

constexpr char kContainerClass[] = "VYRBrowserContainer";
constexpr UINT_PTR kScriptTimerId = 1;

std::mutex& ContainersLock() {
  static std::mutex lock;
  return lock;
}
std::map<HWND, BrowserContainer*>& Containers() {
  static std::map<HWND, BrowserContainer*> containers;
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

LRESULT ContainerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER && wParam == kScriptTimerId) {
    BrowserContainer* c = BrowserContainer::FromWindow(hwnd);
    if (c != nullptr) c->PumpScriptTimers();
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool RegisterContainerClass() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &ContainerWindowProc;
    wc.lpszClassName = kContainerClass;
    return RegisterClassA(&wc) != 0;
  }();
  return registered;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void HostSetScriptObjectFactory(ScriptObjectFactory factory) { Factory() = std::move(factory); }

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

void ClearArgs(std::vector<VARIANT>* args) {
  for (VARIANT& v : *args) VariantClear(&v);
  args->clear();
}

BrowserContainer* BrowserContainer::Create(const std::string& name, DWORD windowFlags, BrowserContainer* parent) {
  auto* c = new BrowserContainer();
  c->name_ = name;
  c->windowFlags_ = windowFlags;
  c->parent_ = parent;
  if (RegisterContainerClass()) {
    c->window_ = CreateWindowExA(0, kContainerClass, name.c_str(), 0, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
  }
  c->browser_.SetWindow(c->window_);
  c->browser_.Advise(c);
  if (Factory()) c->scriptObject_ = ComPtr<IDispatch>::Adopt(Factory()(c));
  std::lock_guard<std::mutex> guard(ContainersLock());
  if (c->window_ != nullptr) Containers()[c->window_] = c;
  else Windowless().push_back(c);
  return c;
}

BrowserContainer* BrowserContainer::FromWindow(HWND window) {
  std::lock_guard<std::mutex> guard(ContainersLock());
  auto it = Containers().find(window);
  return it == Containers().end() ? nullptr : it->second;
}

std::vector<BrowserContainer*> BrowserContainer::All() {
  std::lock_guard<std::mutex> guard(ContainersLock());
  std::vector<BrowserContainer*> out = Windowless();
  for (auto& [w, c] : Containers()) out.push_back(c);
  return out;
}

void BrowserContainer::Destroy() {
  // Children first: they may still call into their parent while they close.
  std::vector<BrowserContainer*> children = std::move(children_);
  for (BrowserContainer* child : children) child->Destroy();
  if (parent_ != nullptr) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  {
    std::lock_guard<std::mutex> guard(ContainersLock());
    if (window_ != nullptr) Containers().erase(window_);
    auto& w = Windowless();
    w.erase(std::remove(w.begin(), w.end(), this), w.end());
  }
  attached_ = false;
  delete this;
}

BrowserContainer::~BrowserContainer() {
  browser_.Advise(nullptr);
  browser_.Quit();
  scriptObject_ = ComPtr<IDispatch>();
  if (window_ != nullptr) {
    KillTimer(window_, kScriptTimerId);
    DestroyWindow(window_);
  }
}

HRESULT BrowserContainer::Navigate(const std::string& url) {
  if (startUrl.empty()) startUrl = url;
  return browser_.Navigate2(url);
}

HRESULT BrowserContainer::FireScriptEvent(const std::string& name, const std::vector<VARIANT>& args, VARIANT* answer) {
  Document* doc = browser_.document();
  if (doc == nullptr || doc->Engine() == nullptr) return S_FALSE;
  std::u16string wide = Utf8ToUtf16(name);
  VARIANT fn;
  VariantInit(&fn);
  HRESULT hr = doc->Engine()->GetGlobal(wide, &fn);
  bool callable = SUCCEEDED(hr) && fn.vt == VT_DISPATCH && fn.pdispVal != nullptr;
  VariantClear(&fn);
  if (!callable) return S_FALSE;
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());  // DISPPARAMS order: last first
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  hr = doc->Engine()->CallGlobal(wide, &params, &result);
  if (answer != nullptr) {
    VariantClear(answer);
    *answer = result;
  } else {
    VariantClear(&result);
  }
  ArmTimer();
  return hr;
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

void BrowserContainer::PumpScriptTimers() {
  Document* doc = browser_.document();
  if (doc != nullptr && doc->Engine() != nullptr) doc->Engine()->RunDueTimers();
  ArmTimer();
}

void BrowserContainer::BeforeNavigate2(const std::string& url, DWORD, bool* cancel) {
  std::vector<VARIANT> args{TextArg(url), TextArg(""), TextArg(""), TextArg(""), BoolArg(false), BoolArg(true)};
  VARIANT answer;
  VariantInit(&answer);
  FireScriptEvent("VYROnBeforeNavigation", args, &answer);
  ClearArgs(&args);
  // The page may refuse to be left: answering VYRACTION_CANCEL keeps it.
  if ((answer.vt == VT_I4 && answer.lVal == VYRACTION_CANCEL) || (answer.vt == VT_R8 && answer.dblVal == VYRACTION_CANCEL)) {
    *cancel = true;
  }
  VariantClear(&answer);
  if (*cancel) return;
  if (url.find('#') == std::string::npos) {
    state_ = kStateNavigating;
    documentDone_ = false;
    navigationError_ = false;
  }
}

void BrowserContainer::DocumentCreated(Document* document) {
  if (!scriptObject_) return;
  // The application's script reaches its container as the global "VYRCC" and as
  // window.external (the loader's own page calls external.VYRCCExit).
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = scriptObject_.Get();
  document->Engine()->SetGlobal(u"VYRCC", v);
  // window.external is the script object only in the application's own containers.
  if (AllowsVyr()) document->Engine()->SetExternal(scriptObject_.Get());
}

void BrowserContainer::NavigateComplete2(const std::string& url) {
  state_ |= kStateNavigated;
  std::vector<VARIANT> args{TextArg(url), BoolArg(false), BoolArg(true)};
  FireScriptEvent("VYROnNavigationComplete", args);
  ClearArgs(&args);
}

void BrowserContainer::DocumentComplete(const std::string& url) {
  state_ |= kStateCompleteSeen | kStateDocumentComplete;
  if (AllowsVyr() && (state_ & kStateVyrReady) == 0) state_ |= kStateVyrReady;
  std::vector<VARIANT> args{TextArg(url), BoolArg(true)};
  if (AllowsVyr()) {
    if ((state_ & kStateReadyFired) == 0) {  // once per navigation
      state_ |= kStateReadyFired;
      if (parent_ != nullptr) parent_->FireScriptEvent("VYROnChildContainerReady", args);
      FireScriptEvent("VYROnContainerReady", args);
    }
  } else {
    if (parent_ != nullptr) parent_->FireScriptEvent("VYROnChildDocumentComplete", args);
    FireScriptEvent("VYROnDocumentComplete", args);
  }
  ClearArgs(&args);
  documentDone_ = true;
  ArmTimer();
}

void BrowserContainer::NavigateError(const std::string& url, HRESULT status, bool* cancel) {
  *cancel = false;
  navigationError_ = true;
  if (!AllowsVyr()) {
    std::vector<VARIANT> args{TextArg(url), TextArg(""), UIntArg(static_cast<uint32_t>(status)), BoolArg(true)};
    VARIANT answer;
    VariantInit(&answer);
    FireScriptEvent("VYROnNavigationError", args, &answer);
    if (answer.vt == VT_I4 && answer.lVal == VYRACTION_CANCEL) *cancel = true;
    VariantClear(&answer);
    ClearArgs(&args);
  } else {
    *cancel = true;
  }
  documentDone_ = true;
}

void BrowserContainer::NewWindow3(bool* cancel, DWORD flags, const std::string&, const std::string& url) {
  *cancel = true;  // the browser's own window is refused; the page decides where it goes
  bool tab = false;
  if (flags & 0x40000) tab = false;
  if (flags & 0x80000) tab = true;
  if (flags & 0x10000) tab = false;
  if (flags & 0x20000) tab = true;
  bool userRequested = (flags & 0x80) != 0;
  bool userInitiated = (flags & 0x2) != 0 || userRequested;
  if (EvaluateNewWindow(popupBlocker) != S_OK && !userInitiated) return;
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
      LONG low = 0, high = -1;
      SafeArrayGetLBound(list.parray, 1, &low);
      SafeArrayGetUBound(list.parray, 1, &high);
      std::string text;
      if (low + index > high) return text;
      LONG at = low + index;
      VARIANT v;
      VariantInit(&v);
      if (SUCCEEDED(SafeArrayGetElement(list.parray, &at, &v))) text = VariantText(v);
      VariantClear(&v);
      return text;
    };
    std::string target = element(1);
    if (target.empty()) target = url;
    std::string flagWords = Lower(element(3));
    std::string childName = element(5);
    // The application's own rights go only with the application's own content.
    DWORD childFlags = AllowsVyr() && flagWords.find("vyr") != std::string::npos && IsContainerOwnUrl(target)
                           ? WB_ALLOWSVYR : 0;
    BrowserContainer* child = Create(childName, childFlags, this);
    children_.push_back(child);
    child->Navigate(target);
  }
  VariantClear(&list);
  VariantClear(&answer);
}

void BrowserContainer::TitleChange(const std::string& title) {
  title_ = title;
  std::vector<VARIANT> args{TextArg(title)};
  FireScriptEvent("VYROnWBTitleChange", args);
  ClearArgs(&args);
}

void BrowserContainer::WindowClosing(bool, bool* cancel) {
  VARIANT answer;
  VariantInit(&answer);
  std::vector<VARIANT> none;
  FireScriptEvent("VYROnContainerClosing", none, &answer);
  if (answer.vt == VT_I4 && answer.lVal == VYRACTION_CANCEL) *cancel = true;
  VariantClear(&answer);
}

}  // namespace vyr::host
