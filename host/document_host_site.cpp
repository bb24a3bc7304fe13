// The container's host-site answers (see document_host_site.h). Every page decision goes
// through the script runtime's event delivery at the container's event window; a container
// that is gone answers as a page without handlers would.
#include "host/document_host_site.h"

#include <atomic>

#include "core/browser_features.h"
#include "core/runtime/logging.h"
#include "core/startup.h"
#include "host/container.h"
#include "host/page_console.h"
#include "host/security.h"
#include "platform/com.h"
#include "platform/html/console_text.h"
#include "platform/html/document/dom.h"
#include "platform/user/input.h"
#include "platform/variant.h"
#include "script/deliver.h"

namespace vyr::host {

using platform::ComPtr;
using platform::html::INET_E_DEFAULT_ACTION;
using platform::html::ScriptErrorInfo;
using platform::html::Utf16ToUtf8;
using platform::html::Utf8ToUtf16;

const char kHostFormCss[] = "FORM{ behavior: url( #default#VYRForm ); }\r\n";
const char kHostNamespaces[] = "VYRCC;VYRCCX;VYR;";

namespace {

// Installed once at start, before any container window exists; read on the UI threads.
BehaviorFactoryMaker& BehaviorMaker() {
  static BehaviorFactoryMaker maker;
  return maker;
}

// Installed once at start like the behavior maker.
ContextMenuElementWrapper& ElementWrapper() {
  static ContextMenuElementWrapper wrapper;
  return wrapper;
}

OLECHAR* TaskString(const std::string& text) {
  std::u16string wide = Utf8ToUtf16(text);
  auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (out == nullptr) return nullptr;
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = 0;
  return out;
}

// One named property of a script object, read as a browser reads it (locale 0x800).
bool ReadProperty(IDispatch* object, const char16_t* name, VARIANT* value) {
  if (object == nullptr) return false;
  std::u16string copy(name);
  LPOLESTR names[] = {copy.data()};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id))) return false;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VariantInit(value);
  return SUCCEEDED(object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr,
                                  nullptr));
}

ComPtr<IDispatch> ReadObject(IDispatch* object, const char16_t* name) {
  VARIANT v;
  if (!ReadProperty(object, name, &v)) return ComPtr<IDispatch>();
  ComPtr<IDispatch> out(v.vt == VT_DISPATCH ? v.pdispVal : nullptr);
  VariantClear(&v);
  return out;
}

// The error the browser put on the document's window as its current event object.
ScriptErrorInfo ErrorFromDocument(const VARIANT* in) {
  ScriptErrorInfo error;
  if (in == nullptr || in->vt != VT_DISPATCH || in->pdispVal == nullptr) return error;
  ComPtr<IDispatch> window = ReadObject(in->pdispVal, u"parentWindow");
  ComPtr<IDispatch> event = ReadObject(window.Get(), u"event");
  if (!event) return error;
  VARIANT v;
  auto integer = [&](const char16_t* name) {
    int32_t n = 0;
    if (ReadProperty(event.Get(), name, &v)) {
      VARIANT i;
      VariantInit(&i);
      if (SUCCEEDED(VariantChangeType(&i, &v, 0, VT_I4))) n = i.lVal;
      VariantClear(&v);
    }
    return n;
  };
  auto text = [&](const char16_t* name) {
    std::string s;
    if (ReadProperty(event.Get(), name, &v)) {
      s = platform::html::VariantText(v);
      VariantClear(&v);
    }
    return s;
  };
  error.line = integer(u"errorLine");
  error.character = integer(u"errorCharacter");
  error.code = integer(u"errorCode");
  error.message = text(u"errorMessage");
  error.url = text(u"errorUrl");
  return error;
}

// The small service objects: one interface each, the container found again by its window.
template <class Interface>
class ServiceObject : public platform::SingleInterfaceObject<Interface> {
 public:
  ServiceObject(const IID& iid, HWND window) : platform::SingleInterfaceObject<Interface>(iid), window_(window) {}

 protected:
  BrowserContainer* Container() const { return BrowserContainer::FromWindow(window_); }

 private:
  HWND window_;
};

class Authenticator final : public ServiceObject<IAuthenticate> {
 public:
  explicit Authenticator(HWND window) : ServiceObject(IID_IAuthenticate, window) {}
  HRESULT Authenticate(HWND* window, LPOLESTR* user, LPOLESTR* password) override {
    if (user) *user = nullptr;
    if (password) *password = nullptr;
    std::string name, secret;
    if (HostAuthenticate(Container(), &name, &secret)) {
      if (user) *user = TaskString(name);
      if (password && !secret.empty()) *password = TaskString(secret);
      if (window) *window = nullptr;
    }
    return S_OK;
  }
};

class NewWindowManager final : public ServiceObject<INewWindowManager> {
 public:
  explicit NewWindowManager(HWND window) : ServiceObject(IID_INewWindowManager, window) {}
  HRESULT EvaluateNewWindow(LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, BOOL, DWORD, DWORD) override {
    BrowserContainer* c = Container();
    return host::EvaluateNewWindow(c != nullptr ? c->popupBlocker : 1);
  }
};

class DownloadManager final : public ServiceObject<IDownloadManager> {
 public:
  explicit DownloadManager(HWND window) : ServiceObject(IID_IDownloadManager, window) {}
  // The browser's own downloads are its business (the file-download event decides them).
  HRESULT Download(IMoniker*, IBindCtx*, DWORD, LONG, BINDINFO*, LPCOLESTR, LPCOLESTR, UINT) override {
    return E_FAIL;
  }
};

class FocusProtection final : public ServiceObject<IProtectFocus> {
 public:
  explicit FocusProtection(HWND window) : ServiceObject(IID_IProtectFocus, window) {}
  // A page may take the focus only while the application has the active window.
  HRESULT AllowFocusChange(BOOL* allow) override {
    if (allow) *allow = GetActiveWindow() != nullptr ? TRUE : FALSE;
    return S_OK;
  }
};

class SecurityManager final : public platform::SingleInterfaceObject<IInternetSecurityManager> {
 public:
  SecurityManager() : SingleInterfaceObject(IID_IInternetSecurityManager) {}
  HRESULT SetSecuritySite(IInternetSecurityMgrSite*) override { return INET_E_DEFAULT_ACTION; }
  HRESULT GetSecuritySite(IInternetSecurityMgrSite**) override { return INET_E_DEFAULT_ACTION; }
  HRESULT MapUrlToZone(LPCOLESTR url, DWORD* zone, DWORD flags) override {
    if (url == nullptr) return E_INVALIDARG;
    return manager_.MapUrlToZone(Utf16ToUtf8(url), zone, flags);
  }
  HRESULT GetSecurityId(LPCOLESTR url, BYTE* id, DWORD* idSize, DWORD_PTR) override {
    if (url == nullptr) return E_INVALIDARG;
    return manager_.GetSecurityId(Utf16ToUtf8(url), id, idSize);
  }
  HRESULT ProcessUrlAction(LPCOLESTR url, DWORD action, BYTE* policy, DWORD policySize, BYTE*, DWORD, DWORD,
                           DWORD) override {
    if (url == nullptr) return E_INVALIDARG;
    return manager_.ProcessUrlAction(Utf16ToUtf8(url), action, policy, policySize);
  }
  HRESULT QueryCustomPolicy(LPCOLESTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT SetZoneMapping(DWORD, LPCOLESTR, DWORD) override { return INET_E_DEFAULT_ACTION; }
  HRESULT GetZoneMappings(DWORD, IEnumString**, DWORD) override { return INET_E_DEFAULT_ACTION; }

 private:
  InternetSecurityManager manager_;
};

// Hands the one reference of a new object over as the asked interface.
HRESULT HandOver(IUnknown* object, REFIID iid, void** out) {
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

class DocumentHostSite final : public IDocHostUIHandler2, public IOleCommandTarget, public IServiceProvider {
 public:
  explicit DocumentHostSite(BrowserContainer* container)
      : window_(container->Window()), flags_(HostUIFlags(container->WindowFlags())) {}

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IDispatch || iid == IID_IDispatchEx) {
      // Script reaches the container's own object through the site.
      BrowserContainer* c = Container();
      if (c != nullptr && c->ScriptObject() != nullptr) return c->ScriptObject()->QueryInterface(iid, out);
      return E_NOINTERFACE;
    }
    if (iid == IID_IUnknown || iid == IID_IOleClientSite || iid == IID_IDocHostUIHandler ||
        iid == IID_IDocHostUIHandler2) {
      *out = static_cast<IDocHostUIHandler2*>(this);
    } else if (iid == IID_IOleCommandTarget) {
      *out = static_cast<IOleCommandTarget*>(this);
    } else if (iid == IID_IServiceProvider) {
      *out = static_cast<IServiceProvider*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

  // IDocHostUIHandler
  HRESULT ShowContextMenu(DWORD id, POINT* point, IUnknown*, IDispatch* object) override {
    if (object == nullptr) return E_NOTIMPL;
    ComPtr<IDispatch> element;
    if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(element.Out()))) || !element) {
      return E_NOTIMPL;  // the browser shows its own menu
    }
    BrowserContainer* c = Container();
    bool app = c != nullptr && c->AllowsVyr();
    int answer = VYRERROR_NOTFOUND;
    if (c != nullptr) {
      VARIANT target;
      VariantInit(&target);
      target.vt = VT_DISPATCH;
      // The page gets the element through a guard of its container when one is installed.
      IDispatch* wrapped = ElementWrapper() ? ElementWrapper()(element.Get(), c->Window()) : nullptr;
      if (wrapped == nullptr) {
        wrapped = element.Get();
        wrapped->AddRef();
      }
      target.pdispVal = wrapped;
      std::vector<VARIANT> args{UIntArg(id), IntArg(point ? point->x : 0), IntArg(point ? point->y : 0), target};
      answer = c->FireScriptEvent("VYROnContextMenu", args, nullptr, VYRDF_ACTION_ANSWER | VYRDF_EXPAND_ARRAY);
      ClearArgs(&args);
    }
    // An application page shows the browser's menu only when it says so; a web page loses
    // it only when its application cancels it.
    if (app) return answer == VYRACTION_CONTINUE ? E_NOTIMPL : S_OK;
    return answer == VYRACTION_CANCEL ? S_OK : E_NOTIMPL;
  }
  HRESULT GetHostInfo(DOCHOSTUIINFO* info) override {
    if (info == nullptr) return E_INVALIDARG;
    BrowserContainer* c = Container();
    info->cbSize = 20;
    info->dwFlags = flags_;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    std::string css = kHostFormCss;
    if (c != nullptr) css += c->loaderCss;
    info->pchHostCss = TaskString(css);
    info->pchHostNs = nullptr;
    if (c != nullptr && c->AllowsVyr()) info->pchHostNs = TaskString(kHostNamespaces + c->loaderNs);
    return S_OK;
  }
  HRESULT ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                 IOleInPlaceUIWindow*) override {
    return S_OK;
  }
  HRESULT HideUI() override { return S_OK; }
  HRESULT UpdateUI() override { return S_OK; }
  HRESULT EnableModeless(BOOL) override { return E_NOTIMPL; }
  HRESULT OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  // The container's own keys are taken in its message loop, before the browser sees them.
  HRESULT TranslateAccelerator(MSG*, const GUID*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetOptionKeyPath(LPOLESTR* key, DWORD reserved) override { return GetOverrideKeyPath(key, reserved); }
  HRESULT GetDropTarget(IDropTarget*, IDropTarget** target) override {
    if (target) *target = nullptr;
    // None from the host: drops reach the pages through the targets that the element
    // behaviors register for their windows.
    return E_NOTIMPL;
  }
  HRESULT GetExternal(IDispatch** external) override {
    if (external == nullptr) return E_POINTER;
    *external = host::GetExternal(Container());
    return S_OK;
  }
  HRESULT TranslateUrl(DWORD, OLECHAR*, OLECHAR**) override { return S_OK; }
  HRESULT FilterDataObject(IDataObject*, IDataObject**) override { return S_OK; }
  HRESULT GetOverrideKeyPath(LPOLESTR* key, DWORD) override {
    if (key == nullptr) return S_OK;
    BrowserContainer* c = Container();
    *key = TaskString(::GetOverrideKeyPath(c != nullptr && c->AllowsVyr()));
    return S_OK;
  }

  // IOleCommandTarget
  HRESULT QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return OLECMDERR_E_UNKNOWNGROUP; }
  HRESULT Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT* out) override {
    if (group == nullptr || *group != CGID_DocHostCommandHandler) return OLECMDERR_E_UNKNOWNGROUP;
    BrowserContainer* c = Container();
    auto print = [&](const char* event) {
      int answer = c != nullptr ? c->FireScriptEvent(event, {}, nullptr, VYRDF_ACTION_ANSWER) : VYRERROR_NOTFOUND;
      return answer == VYRACTION_CANCEL ? OLECMDERR_E_NOTSUPPORTED : S_OK;
    };
    switch (command) {
      case OLECMDID_PRINT:
      case OLECMDID_SHOWPRINT:
      case OLECMDID_PRINT2: return print("VYROnPrint");
      case OLECMDID_PRINTPREVIEW:
      case OLECMDID_PRINTPREVIEW2: return print("VYROnPrintPreview");
      case OLECMDID_PAGESETUP:
      case OLECMDID_SHOWPAGESETUP: return print("VYROnPageSetup");
      case OLECMDID_SHOWFIND:
        // The browser's find dialog never shows: finding is the page's business.
        if (c != nullptr) c->FireScriptEvent("VYROnShowFind", {}, nullptr, VYRDF_ACTION_ANSWER | VYRDF_COALESCE);
        return S_OK;
      case OLECMDID_SHOWSCRIPTERROR:
        if (c != nullptr) DeliverPageScriptError(c, ErrorFromDocument(in));
        if (out != nullptr) {
          VariantClear(out);
          out->vt = VT_BOOL;
          out->boolVal = VARIANT_TRUE;  // the page's scripts go on
        }
        return S_OK;
      default: return OLECMDERR_E_NOTSUPPORTED;
    }
  }

  // IServiceProvider
  HRESULT QueryService(REFGUID service, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    BrowserContainer* c = Container();
    if (service == SID_VYRContainerScriptObject) {
      if (iid != IID_IDispatchEx || c == nullptr || c->ScriptObject() == nullptr) return E_NOINTERFACE;
      return c->ScriptObject()->QueryInterface(IID_IDispatchEx, out);
    }
    if (service != iid || c == nullptr) return E_NOINTERFACE;
    if (iid == IID_IInternetSecurityManager) return HandOver(new SecurityManager(), iid, out);
    if (iid == IID_IAuthenticate) {
      if (!HostServiceAvailable(c, HostService::kAuthenticate)) return E_NOINTERFACE;
      return HandOver(static_cast<IAuthenticate*>(new Authenticator(window_)), iid, out);
    }
    if (iid == IID_IDownloadManager) return HandOver(static_cast<IDownloadManager*>(new DownloadManager(window_)), iid, out);
    if (iid == IID_INewWindowManager) {
      return HandOver(static_cast<INewWindowManager*>(new NewWindowManager(window_)), iid, out);
    }
    if (iid == IID_IProtectFocus) return HandOver(static_cast<IProtectFocus*>(new FocusProtection(window_)), iid, out);
    if (iid == IID_IElementBehaviorFactory) {
      if (!HostServiceAvailable(c, HostService::kBehaviorFactory)) return E_NOINTERFACE;
      IElementBehaviorFactory* factory = BehaviorMaker()(c);
      if (factory == nullptr) return E_NOINTERFACE;
      HRESULT hr = factory->QueryInterface(iid, out);
      factory->Release();
      return hr;
    }
    // The host security manager and anything else.
    return E_NOINTERFACE;
  }

 private:
  ~DocumentHostSite() = default;
  BrowserContainer* Container() const { return window_ != nullptr ? BrowserContainer::FromWindow(window_) : nullptr; }

  HWND window_;
  DWORD flags_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

void SetBehaviorFactoryMaker(BehaviorFactoryMaker maker) { BehaviorMaker() = std::move(maker); }

void SetContextMenuElementWrapper(ContextMenuElementWrapper wrapper) { ElementWrapper() = std::move(wrapper); }

DWORD HostUIFlags(DWORD windowFlags) {
  DWORD flags = (windowFlags & WB_ALLOWSVYR) != 0 ? 0x0C012094u : 0x0C876096u;
  if ((windowFlags & WB_ALLOWSSCROLLBAR) == 0) flags |= DOCHOSTUIFLAG_SCROLL_NO;
  return flags;
}

IUnknown* CreateDocumentHostSite(BrowserContainer* container) {
  if (container == nullptr) return nullptr;
  return static_cast<IDocHostUIHandler2*>(new DocumentHostSite(container));
}

IDispatch* GetExternal(BrowserContainer* container) {
  if (container == nullptr || !container->AllowsVyr() || container->ScriptObject() == nullptr) return nullptr;
  container->ScriptObject()->AddRef();
  return container->ScriptObject();
}

bool HostServiceAvailable(BrowserContainer* container, HostService service) {
  switch (service) {
    case HostService::kScriptObject: return container != nullptr && container->ScriptObject() != nullptr;
    case HostService::kSecurityManager:
    case HostService::kDownloadManager:
    case HostService::kNewWindowManager:
    case HostService::kProtectFocus: return container != nullptr;
    case HostService::kAuthenticate:
      // Only when the page that hears the container's events can answer the question.
      return container != nullptr &&
             BrowserContainer::FireScriptEventAt(container->EventWindow(), "VYROnHTTPAuthenticate", {}, nullptr,
                                                 VYRDF_RESOLVE_ONLY) == VYRERROR_NOERROR;
    case HostService::kBehaviorFactory: return container != nullptr && static_cast<bool>(BehaviorMaker());
    case HostService::kHostSecurityManager:
    case HostService::kOther: return false;
  }
  return false;
}

HRESULT GetOverrideKeyPath(const std::string& applicationKey, std::u16string* out) {
  if (out != nullptr) *out = Utf8ToUtf16(applicationKey);
  return S_OK;
}

void DeliverPageScriptError(BrowserContainer* container, const ScriptErrorInfo& error) {
  if (container == nullptr) return;
  std::string message = error.message.substr(0, 512);
  std::string url = error.url.substr(0, 512);
  // A web page's errors are its own: a line of its console, within its origin's budget, and
  // never the application's error box, whatever the container allows. Only what that budget
  // lets through is told to whoever hears the container's events.
  const bool webPage = IsRemotePage(container->Browser());
  if (webPage && !WritePageConsoleLine(container->ScriptHost().PageOrigin(), true, "error",
                                       platform::html::ConsoleSafeText("script error: " + message),
                                       platform::html::ConsoleSafeText(url), error.line)) {
    return;
  }
  // An error raised while the page's own error handler runs (or while its box is open) is
  // logged, never delivered again: one error cannot start an endless chain of them.
  static thread_local int reporting = 0;
  int answer = 0;
  if (reporting == 0) {
    ++reporting;
    std::vector<VARIANT> args{IntArg(error.line), IntArg(error.character), TextArg(message), IntArg(error.code),
                              TextArg(url), BoolArg(container->AllowsVyr())};
    answer = container->FireScriptEvent("VYROnScriptError", args, nullptr, VYRDF_ACTION_ANSWER);
    ClearArgs(&args);
    --reporting;
  }
  if (!container->AllowsVyr() || webPage) return;
  VYRCCLogMessage("-VYROnScriptError: IBC: %08X, hwnd: %08X",
                  container->ScriptRecord() ? container->ScriptRecord()->id : 0u,
                  static_cast<unsigned>(HandleToId(container->Window())));
  VYRCCLogMessage(".Linha: %d\r\nCaracter: %d\r\nErro: %s\r\nC\xF3" "digo: %08x\r\nURL: %s\r\n", error.line,
                  error.character, message.c_str(), static_cast<unsigned>(error.code), url.c_str());
  // An application page that does not handle its own script errors is told so by the box,
  // which names the file and the line.
  if (answer == VYRERROR_NOTFOUND && reporting == 0) {
    std::string where = url;
    if (error.line > 0) where += ", Linha: " + std::to_string(error.line);
    ++reporting;
    VYRCCError(message.c_str(), 0x80000017, where.c_str(), false);
    --reporting;
  }
}

int TranslateBrowserAccelerator(BrowserContainer* container, UINT virtualKey, bool controlDown) {
  if (container == nullptr) return 1;
  bool app = container->AllowsVyr();
  if (virtualKey == VK_F5_KEY && app) return 1;  // the application decides when it reloads
  if (controlDown) {
    if (virtualKey == 0x4C) return 1;  // Ctrl+L: no address bar to open
    if (app && (virtualKey == 0x4E || virtualKey == 0x50 || virtualKey == 0x6B || virtualKey == 0x6D)) return 1;
  }
  return 0;
}

int TranslateBrowserAccelerator(BrowserContainer* container, MSG* message) {
  if (container == nullptr || message == nullptr) return 1;
  if (message->message == WM_KEYDOWN) {
    bool control = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
    if (TranslateBrowserAccelerator(container, static_cast<UINT>(message->wParam), control) == 1) return 1;
  }
  return container->Browser().TranslateAccelerator(message) == S_OK ? 0 : 1;
}

}  // namespace vyr::host
