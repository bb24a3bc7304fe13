// The browser object: the navigation sequence and its events, the travel log and ExecWB. A
// navigation asked for while the shown page's code runs (its scripts, a timer, an event
// handler, a native object called from script) is deferred until every script has returned,
// so a document is never destroyed under its own running script. Every page gets its rights
// before its first script runs.
#include "platform/html/document/browser.h"

#include <algorithm>
#include <deque>

#include "platform/com.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/field_editing.h"
#include "platform/html/document/next_turn.h"
#include "platform/html/document/page_window.h"
#include "platform/html/running_scripts.h"
#include "platform/html/script_engine.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "platform/user/clipboard.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "platform/user/popup_menu.h"

namespace platform::html {

namespace {
constexpr DWORD kNavNoHistory = 0x2;  // navNoHistory

// Sets a property of a script object by name (made when missing).
void PutProperty(IDispatchEx* object, const char16_t* name, const VARIANT& value) {
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  if (SUCCEEDED(object->GetDispID(n, fdexNameEnsure | fdexNameCaseSensitive, &id))) {
    VARIANT arg;
    VariantInit(&arg);
    VariantCopy(&arg, &value);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    object->InvokeEx(id, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    VariantClear(&arg);
  }
  SysFreeString(n);
}

VARIANT TextValue(const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  SetVariantText(&v, text);
  return v;
}

// The kind of menu a right-click on the element asks for.
DWORD MenuKind(const DomNode* node) {
  for (const DomNode* n = node; n != nullptr; n = n->parent) {
    if (n->kind != DomNode::kElement) continue;
    if (n->tag == "img") return CONTEXT_MENU_IMAGE;
    if (n->tag == "input" || n->tag == "textarea" || n->tag == "select" || n->tag == "button") {
      return CONTEXT_MENU_CONTROL;
    }
    if (n->tag == "a" && n->Attribute("href") != nullptr) return CONTEXT_MENU_ANCHOR;
    if (n->tag == "table") return CONTEXT_MENU_TABLE;
  }
  return CONTEXT_MENU_DEFAULT;
}
}  // namespace

std::string OriginOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return std::string();
  std::string origin = ToLowerAscii(url.substr(0, colon + 1));
  if (url.compare(colon + 1, 2, "//") == 0) {
    const size_t end = url.find_first_of("/?#\\", colon + 3);
    origin += ToLowerAscii(url.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1));
  }
  return origin;
}

namespace {

}  // namespace

void RunPendingNavigations() { RunDeferredWork(); }

void WebBrowser::DeferNavigation(std::function<void()> run) { DeferToNextTurn(this, std::move(run)); }

size_t WebBrowser::PendingNavigations() const { return DeferredFor(this); }

// Only a page whose own code runs now must stay: another container's page may be replaced
// while the script that asked runs on.
bool WebBrowser::MustDefer() const {
  return document_ != nullptr && document_->Engine() != nullptr && EngineRunsOnThread(document_->Engine());
}

PageRights WebBrowser::CallerRights(bool fromDocument) const {
  if (CallingPageIsRemote()) return PageRights::kRemote;
  if (fromDocument && ShowsRemotePage()) return PageRights::kRemote;
  return PageRights::kApplication;
}

void WebBrowser::SetClientSite(IUnknown* site) { site_ = ComPtr<IUnknown>(site); }

void WebBrowser::AskHostInfo() {
  hostFlags_ = 0;
  hostCss_.clear();
  hostNamespaces_.clear();
  ComPtr<IDocHostUIHandler> handler;
  if (!site_ || FAILED(site_->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(handler.Out()))) ||
      !handler) {
    return;
  }
  DOCHOSTUIINFO info{};
  info.cbSize = sizeof info;
  if (handler->GetHostInfo(&info) != S_OK) return;
  hostFlags_ = info.dwFlags;
  // The texts are the browser's to free.
  if (info.pchHostCss != nullptr) hostCss_ = Utf16ToUtf8(info.pchHostCss);
  if (info.pchHostNs != nullptr) hostNamespaces_ = Utf16ToUtf8(info.pchHostNs);
  CoTaskMemFree(info.pchHostCss);
  CoTaskMemFree(info.pchHostNs);
}

ComPtr<IElementBehaviorFactory> WebBrowser::HostBehaviorFactory() {
  ComPtr<IElementBehaviorFactory> factory;
  ComPtr<IServiceProvider> services;
  if (!site_ || FAILED(site_->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(services.Out()))) ||
      !services) {
    return factory;
  }
  if (FAILED(services->QueryService(IID_IElementBehaviorFactory, IID_IElementBehaviorFactory,
                                    reinterpret_cast<void**>(factory.Out())))) {
    return ComPtr<IElementBehaviorFactory>();
  }
  return factory;
}

bool WebBrowser::HostHandles(DWORD command, DWORD options) {
  if (!site_) return false;
  ComPtr<IOleCommandTarget> target;
  if (FAILED(site_->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(target.Out()))) || !target) {
    return false;
  }
  return target->Exec(&CGID_DocHostCommandHandler, command, options, nullptr, nullptr) == S_OK;
}

WebBrowser::WebBrowser() = default;

WebBrowser::~WebBrowser() {
  ForgetDeferred(this);
  ReleaseDocument();
}

void WebBrowser::UnloadPage() {
  // Heard once, on the page's own thread; the page goes nowhere from its handlers.
  if (!document_ || unloading_ || document_->Unloaded() || document_->Engine() == nullptr ||
      !document_->Engine()->OnOwnerThread()) {
    return;
  }
  unloading_ = true;
  document_->FireUnload();
  unloading_ = false;
}

void WebBrowser::ReleaseDocument() {
  if (!document_ || unloading_) return;
  UnloadPage();
  if (sink_) sink_->DocumentReleasing(document_.get());
  document_->SetSite(nullptr);
  document_.reset();
  // What the page held (its heap, its tree, its layout) is freed now; the system gets it back
  // rather than the process keeping the most any page ever held.
  ReturnFreedHeapToSystem();
}

HRESULT WebBrowser::Navigate2(const std::string& url, DWORD flags, const std::string& headers,
                              const std::string& postData) {
  return Navigate2(url, flags, headers, postData, CallerRights(false));
}

HRESULT WebBrowser::Navigate2(const std::string& url, DWORD flags, const std::string& headers,
                              const std::string& postData, PageRights requester) {
  return Navigate(url, flags, BindRequest{headers, postData, !postData.empty()}, requester);
}

HRESULT WebBrowser::Navigate(const std::string& url, DWORD flags, BindRequest request, PageRights requester) {
  if (unloading_) return S_OK;  // asked by a page that is going
  if (CallingPageIsRemote()) requester = PageRights::kRemote;
  // A body is held whole while it is sent: no larger than any resource a page may load.
  if (request.postData.size() > kMaxResourceBytes) {
    if (sink_) sink_->NavigationRefused(url, "the request body is too large");
    return E_INVALIDARG;
  }
  if (MustDefer() && !inLoadScripts_) {
    DeferNavigation([this, url, flags, request, requester] { Navigate(url, flags, request, requester); });
    return S_OK;
  }
  return Load(url, flags, (flags & kNavNoHistory) == 0, requester, std::move(request));
}

HRESULT WebBrowser::Refresh() {
  if (location_.empty() || unloading_) return S_OK;
  // A reload of a remote page stays remote, whatever its address; a posted page is posted again
  // if the user agrees.
  const PageRights requester = ShowsRemotePage() ? PageRights::kRemote : CallerRights(false);
  if (MustDefer() && !inLoadScripts_) {
    DeferNavigation([this, requester] {
      if (!location_.empty() && UserAllowsResend(shownRequest_)) Load(location_, 0, false, requester, shownRequest_);
    });
    return S_OK;
  }
  if (!UserAllowsResend(shownRequest_)) return S_OK;
  return Load(location_, 0, false, requester, shownRequest_);
}

HRESULT WebBrowser::Stop() {
  stopped_ = true;
  busy_ = false;
  if (sink_) sink_->StatusTextChange("");
  return S_OK;
}

HRESULT WebBrowser::TravelAs(int step, PageRights requester) {
  auto there = [this, step] {
    const int at = travelPosition_ + step;
    return travelPosition_ >= 0 && at >= 0 && at < static_cast<int>(travelLog_.size());
  };
  // The entry is chosen when the navigation runs; the rights are those of who asked now.
  auto travel = [this, step, there](PageRights requester) -> HRESULT {
    if (!there()) return E_FAIL;
    const int at = travelPosition_ + step;
    const std::string entry = travelLog_[at];
    travelRequests_.resize(travelLog_.size());
    // Another place in the page shown (or the page itself, from one of its places): the page
    // stays and goes there.
    auto page = [](const std::string& address) { return address.substr(0, address.find('#')); };
    HRESULT hr = S_OK;
    if (document_ && location_ == document_->Url() && page(entry) == page(location_) &&
        (entry.find('#') != std::string::npos || location_.find('#') != std::string::npos)) {
      travelPosition_ = at;
      location_ = entry;
      document_->NavigateToFragment(entry, false);
    } else {
      if (!UserAllowsResend(travelRequests_[at])) return S_OK;
      // The page shown stands at its entry while it loads: its scripts move on from there.
      const int was = travelPosition_;
      travelPosition_ = at;
      hr = Load(entry, 0, false, requester, travelRequests_[at]);
      if (SUCCEEDED(hr) && shownFrom_ == entry) {
        travelLog_[at] = location_;  // where a redirect led this time
        travelRequests_.resize(travelLog_.size());
        travelRequests_[at] = shownRequest_;
      } else if (shownFrom_ != entry && travelPosition_ == at) {
        travelPosition_ = was;  // not shown, and the page did not go elsewhere either
      }
    }
    if (sink_) {
      sink_->CommandStateChange(CSC_NAVIGATEBACK, travelPosition_ > 0);
      sink_->CommandStateChange(CSC_NAVIGATEFORWARD, travelPosition_ + 1 < static_cast<int>(travelLog_.size()));
    }
    return hr;
  };
  if (!there()) return E_FAIL;
  if (unloading_) return S_OK;
  // Asked from script, also while the page loads: the move waits until no script runs, so
  // that the log's position follows the page the move shows.
  if (MustDefer()) {
    DeferNavigation([travel, requester] { travel(requester); });
    return S_OK;
  }
  return travel(requester);
}

HRESULT WebBrowser::Travel(int step) { return TravelAs(step, CallerRights(false)); }

HRESULT WebBrowser::GoBack() { return Travel(-1); }

HRESULT WebBrowser::GoForward() { return Travel(1); }

HRESULT WebBrowser::ExecWB(DWORD command, DWORD options) {
  const char* own = nullptr;
  DWORD hostCommand = command;
  switch (command) {
    case OLECMDID_REFRESH: return Refresh();
    case OLECMDID_STOP: return Stop();
    case OLECMDID_OPTICAL_ZOOM: return S_OK;  // no layout: zoom has nothing to scale
    case OLECMDID_PRINT: own = "print"; break;
    case OLECMDID_PRINTPREVIEW: own = "preview"; break;
    case OLECMDID_PAGESETUP: own = "pagesetup"; break;
    case OLECMDID_FIND: own = "find"; hostCommand = OLECMDID_SHOWFIND; break;
    default: return E_NOTIMPL;
  }
  if (!document_) return E_FAIL;  // nothing to print or search
  if (!HostHandles(hostCommand, options)) ownUi_.push_back(own);
  return S_OK;
}

bool WebBrowser::ContextMenu(DomNode* node, POINT point) {
  if (!document_ || node == nullptr) return false;
  Document* doc = document_.get();
  ++depth_;
  bool allowed = doc->FireEvent(node, "oncontextmenu");
  --depth_;
  if (document_.get() != doc) return false;  // the handler navigated away
  if (!allowed) return false;                // the page keeps the click to itself
  return ShowMenuOf(node, point);
}

void WebBrowser::OpenContextMenu(DomNode* node, int screenX, int screenY) {
  if (document_ && node != nullptr && node->owner == document_.get()) ShowMenuOf(node, POINT{screenX, screenY});
}

bool WebBrowser::ShowMenuOf(DomNode* node, POINT point) {
  Document* doc = document_.get();
  DWORD kind = MenuKind(node);
  HRESULT hr = E_NOTIMPL;
  ComPtr<IDocHostUIHandler> handler;
  if (site_ && SUCCEEDED(site_->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(handler.Out()))) &&
      handler) {
    ComPtr<IDispatchEx> element = ComPtr<IDispatchEx>::Adopt(doc->ElementObject(node));
    ++depth_;
    hr = handler->ShowContextMenu(kind, &point, nullptr, element.Get());
    --depth_;
  }
  if (hr == S_OK) return false;  // the host showed its own menu, or none
  ownUi_.push_back("menu " + std::to_string(kind));
  if (FieldEditor::IsTextField(node) && node->Attribute("disabled") == nullptr) return ShowFieldMenu(node, point);
  // The browser's own menu: Copy while something is selected, and Select all.
  enum : UINT { kMenuCopy = 1, kMenuSelectAll = 2 };
  const std::string selected = doc->SelectedText();
  std::vector<platform::user::PopupMenuItem> items;
  if (!selected.empty()) items.push_back({"Copiar", kMenuCopy});
  items.push_back({"Selecionar tudo", kMenuSelectAll});
  ++depth_;
  const UINT chosen = platform::user::RunPopupMenu(window_, items, point);
  --depth_;
  if (document_.get() != doc) return true;  // the page went while the menu was open
  if (chosen == kMenuCopy) platform::user::WriteClipboardText(selected);
  if (chosen == kMenuSelectAll) doc->SelectAllText();
  return true;
}

bool WebBrowser::ShowFieldMenu(DomNode* field, POINT point) {
  // A text field's own menu, for the field the click gave the keyboard: each entry does what
  // its keys do there.
  Document* doc = document_.get();
  if (doc->FocusedElement() != field) doc->Focus(field);
  if (doc->FocusedElement() != field) return true;
  const FieldEditor::MenuState can = FieldEditor::MenuOf(*doc, field);
  struct Entry {
    const char* text;
    bool shown;
    int key;
    bool ctrl;
  };
  const Entry entries[] = {{"Desfazer", can.undo, 'Z', true},    {"", true, 0, false},
                           {"Recortar", can.cut, 'X', true},     {"Copiar", can.copy, 'C', true},
                           {"Colar", can.paste, 'V', true},      {"Limpar", can.clear, VK_DELETE, false},
                           {"", true, 0, false},                 {"Selecionar tudo", true, 'A', true}};
  std::vector<platform::user::PopupMenuItem> items;
  for (size_t i = 0; i < std::size(entries); ++i) {
    if (!entries[i].shown) continue;
    // A separator stands only between entries.
    if (entries[i].key == 0 && (items.empty() || items.back().command == 0)) continue;
    items.push_back({entries[i].text, entries[i].key != 0 ? static_cast<UINT>(i + 1) : 0u});
  }
  ++depth_;
  const UINT chosen = platform::user::RunPopupMenu(window_, items, point);
  --depth_;
  if (document_.get() != doc || chosen == 0 || chosen > std::size(entries)) return true;
  // The page may have moved the focus while the menu was open: the entry is for the field only.
  if (doc->FocusedElement() != field) return true;
  const Entry& entry = entries[chosen - 1];
  ++depth_;
  FieldEditor::Key(*doc, entry.key, false, entry.ctrl);
  --depth_;
  return true;
}

HRESULT WebBrowser::TranslateAccelerator(MSG* message) {
  if (message == nullptr) return E_INVALIDARG;
  ComPtr<IDocHostUIHandler> handler;
  if (site_ && SUCCEEDED(site_->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(handler.Out()))) &&
      handler && handler->TranslateAccelerator(message, nullptr, 0) == S_OK) {
    return S_OK;
  }
  if (message->message != WM_KEYDOWN) return S_FALSE;
  auto key = static_cast<UINT>(message->wParam);
  bool control = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
  if (!control) {
    if (key == 0x74) {  // F5
      Refresh();
      return S_OK;
    }
    return S_FALSE;
  }
  switch (key) {
    case 'P': ExecWB(OLECMDID_PRINT, 0); return S_OK;
    case 'F': ExecWB(OLECMDID_FIND, 0); return S_OK;
    case 'N': RequestNewWindow(location_); return S_OK;
    case 'L': ownUi_.push_back("location"); return S_OK;
    case 0x6B: case 0x6D: ownUi_.push_back("zoom"); return S_OK;  // numeric pad + and -
    default: return S_FALSE;
  }
}

void WebBrowser::ReportScriptError(Document* document, const ScriptErrorInfo& error) {
  ComPtr<IOleCommandTarget> target;
  if (!site_ || FAILED(site_->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(target.Out()))) ||
      !target || document->Engine() == nullptr) {
    if (sink_) sink_->ScriptError(error);
    return;
  }
  // The host reads the error from the window's current event object, reached through the
  // document it is handed.
  ScriptEngine* engine = document->Engine();
  ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(engine->CreateEventObject(u"error"));
  VARIANT previous;
  VariantInit(&previous);
  engine->GetGlobal(u"event", &previous);
  if (event) {
    VARIANT v = NumberVariant(error.line);
    PutProperty(event.Get(), u"errorLine", v);
    v = NumberVariant(error.character);
    PutProperty(event.Get(), u"errorCharacter", v);
    v = NumberVariant(error.code);
    PutProperty(event.Get(), u"errorCode", v);
    v = TextValue(error.message);
    PutProperty(event.Get(), u"errorMessage", v);
    VariantClear(&v);
    v = TextValue(error.url);
    PutProperty(event.Get(), u"errorUrl", v);
    VariantClear(&v);
    VARIANT current;
    VariantInit(&current);
    current.vt = VT_DISPATCH;
    current.pdispVal = event.Get();
    engine->SetGlobal(u"event", current);
  }
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_DISPATCH;
  in.pdispVal = document->DocumentObject();
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = target->Exec(&CGID_DocHostCommandHandler, OLECMDID_SHOWSCRIPTERROR, 0, &in, &out);
  engine->SetGlobal(u"event", previous);
  VariantClear(&previous);
  VariantClear(&in);
  // VARIANT_FALSE stops the page's scripts; anything else lets them go on.
  if (SUCCEEDED(hr) && out.vt == VT_BOOL && out.boolVal == 0) document->StopScripts();
  VariantClear(&out);
}

namespace {

// Stores a chrome value; the sink hears only a change.
template <typename Notify>
void SetChrome(bool* field, bool value, WebBrowserEvents* sink, Notify notify) {
  if (*field == value) return;
  *field = value;
  if (sink) notify(sink, value);
}

}  // namespace

void WebBrowser::put_Visible(bool v) {
  SetChrome(&chrome_.visible, v, sink_, [](WebBrowserEvents* s, bool x) { s->OnVisible(x); });
}
void WebBrowser::put_ToolBar(bool v) {
  SetChrome(&chrome_.toolBar, v, sink_, [](WebBrowserEvents* s, bool x) { s->OnToolBar(x); });
}
void WebBrowser::put_MenuBar(bool v) {
  SetChrome(&chrome_.menuBar, v, sink_, [](WebBrowserEvents* s, bool x) { s->OnMenuBar(x); });
}
void WebBrowser::put_StatusBar(bool v) {
  SetChrome(&chrome_.statusBar, v, sink_, [](WebBrowserEvents* s, bool x) { s->OnStatusBar(x); });
}
void WebBrowser::put_FullScreen(bool v) {
  SetChrome(&chrome_.fullScreen, v, sink_, [](WebBrowserEvents* s, bool x) { s->OnFullScreen(x); });
}
void WebBrowser::put_TheaterMode(bool v) {
  SetChrome(&chrome_.theaterMode, v, sink_, [](WebBrowserEvents* s, bool x) { s->OnTheaterMode(x); });
}
void WebBrowser::put_AddressBar(bool v) {
  SetChrome(&chrome_.addressBar, v, sink_, [](WebBrowserEvents* s, bool x) { s->OnAddressBar(x); });
}
void WebBrowser::put_Resizable(bool v) {
  SetChrome(&chrome_.resizable, v, sink_, [](WebBrowserEvents* s, bool x) { s->WindowSetResizable(x); });
}

bool WebBrowser::PageAllowsUnload() {
  if (!document_ || unloading_) return true;
  Document* doc = document_.get();
  std::u16string message;
  ++depth_;
  const bool ask = doc->WantsUserAskedBeforeUnload(&message);
  --depth_;
  if (!ask || document_.get() != doc || doc->Engine() == nullptr) return true;
  const std::u16string text = u"Are you sure you want to leave this page?\n\n" + message +
                              u"\n\nPress OK to continue, or Cancel to stay on the current page.";
  return doc->Engine()->ConfirmWithUser(text);
}

bool WebBrowser::UserAllowsResend(const BindRequest& request) {
  if (!request.Posts()) return true;
  const std::u16string text =
      u"To show this page again, the information sent for it must be sent again.\n\n"
      u"If it placed an order or made a payment, sending it again may do that a second time.\n\n"
      u"Press OK to send it again, or Cancel to stay on the current page.";
  // Asked in the page's own box; without a page that can ask, nothing is sent again.
  Document* doc = document_.get();
  if (doc == nullptr || doc->Engine() == nullptr) return false;
  ++depth_;
  const bool answer = doc->Engine()->ConfirmWithUser(text);
  --depth_;
  return answer && document_.get() == doc;
}

bool WebBrowser::Quit() {
  if (unloading_) return false;  // the page's unload handlers still run on it
  bool cancel = false;
  if (sink_) sink_->WindowClosing(false, &cancel);
  if (cancel) return false;
  ReleaseDocument();
  return true;
}

HRESULT WebBrowser::Load(const std::string& url, DWORD flags, bool record, PageRights requester,
                         BindRequest request) {
  // Refused before anyone hears of it: an address whose NUL would make the loader and the type
  // decision read different names, and the application's own addresses or the local disk asked
  // for by a remote page.
  if (AddressHasNul(url)) {
    if (sink_) sink_->NavigationRefused(url, "the address holds a NUL");
    return E_INVALIDARG;
  }
  if (requester == PageRights::kRemote && IsApplicationAddress(url)) {
    if (sink_) sink_->NavigationRefused(url, "a remote page may not open the application's pages or local files");
    return E_ACCESSDENIED;
  }
  // Only a web server reads a body: any other address loads as it would without one.
  const std::string scheme = UrlScheme(url);
  if (scheme != "http" && scheme != "https") {
    request.postData.clear();
    request.post = false;
  }
  // A page whose unload handlers run stays where it goes.
  if (unloading_) return S_OK;
  bool cancel = false;
  request_ = request;
  if (sink_) sink_->BeforeNavigate2(url, flags, &cancel);
  request_ = BindRequest{};  // they belong to this request only
  if (cancel) return S_OK;
  if (depth_ > 0) {
    // Inside the current page's script: finish that first.
    pendingUrl_ = url;
    pendingRecord_ = record;
    pendingRequester_ = requester;
    pendingRequest_ = std::move(request);
    return S_OK;
  }
  // The page shown may ask the user to stay.
  if (!PageAllowsUnload()) return S_OK;
  stopped_ = false;
  busy_ = true;
  if (sink_) {
    sink_->DownloadBegin();
    sink_->ProgressChange(0, 100);
    sink_->StatusTextChange(url);
  }
  // The page's rights start from who asked and the address asked for; a redirect to a remote
  // address makes them a remote page's, and a hop a remote page may not open is refused. The
  // page then runs at the address its bytes came from, with the rights it has there.
  PageRights rights = RightsForNavigation(url, requester);
  std::string refusedHop;
  const RedirectCheck mayFollow = [&rights, &refusedHop](const std::string& next) {
    if (FollowRedirect(&rights, next)) return true;
    refusedHop = next;
    return false;
  };
  // The place in the page after '#' is the browser's business, never the server's.
  // An address that carries its own bytes is no place to go to: it could be any page, with
  // the rights of whoever made the address.
  LoadResult loaded;
  if (UrlScheme(url) == "data") {
    loaded.result = INET_E_RESOURCE_NOT_FOUND;
  } else {
    loaded = LoadUrl(url.substr(0, url.find('#')), window_, mayFollow, &request);
  }
  if (loaded.result == S_OK) loaded.bytes = DecodeContentBytes(loaded.bytes);
  if (sink_) sink_->DownloadComplete();
  if (!refusedHop.empty() && sink_) {
    sink_->NavigationRefused(refusedHop, "a redirect led a remote page to the application's pages or local files");
  }
  if (loaded.result != S_OK) {
    busy_ = false;
    bool cancelError = false;
    if (sink_) {
      sink_->NavigateError(url, loaded.result, &cancelError);
      sink_->ProgressChange(-1, 100);
    }
    return loaded.result;
  }
  // A redirect's address keeps the place asked for unless it names one of its own.
  std::string address = loaded.url.empty() ? url : loaded.url;
  if (address != url && address.find('#') == std::string::npos && url.find('#') != std::string::npos) {
    address += url.substr(url.find('#'));
  }
  ReleaseDocument();
  AskHostInfo();
  bool isPage = IsHtmlMimeType(loaded.mimeType) ||
                (loaded.mimeType.empty() && IsHtmlMimeType(MimeTypeFromExtension(address)));
  document_ = Document::Parse(isPage ? loaded.bytes : "<html><body><pre></pre></body></html>", address);
  // The rights come before anything of the page can run.
  document_->SetRights(rights);
  if (!isPage) {
    // Anything that is not a page is shown as text, never parsed as markup or run.
    std::vector<DomNode*> pre = document_->GetElementsByTagName("pre");
    if (!pre.empty()) document_->SetInnerText(pre.front(), loaded.bytes);
  }
  document_->SetSite(this);
  // A host that asks for no scroll bars gets a view without them (the page still scrolls).
  document_->SetViewScrollbarsAllowed((hostFlags_ & DOCHOSTUIFLAG_SCROLL_NO) == 0);
  PreparePage(document_.get(), rights);
  location_ = address;
  shownFrom_ = url;
  // What got a posted page, sent again when it is asked for again: the body with the headers
  // that type it. A post a redirect turned into a GET, like any plain request, sends neither.
  shownRequest_ = request.Posts() ? std::move(request) : BindRequest{};
  // Objects that answer by the page's address (the container's object hides its names from
  // remote pages) are asked again.
  ScriptMemberNamesChanged();
  if (record) {
    if (travelPosition_ + 1 < static_cast<int>(travelLog_.size())) travelLog_.resize(travelPosition_ + 1);
    travelLog_.push_back(address);
    travelTitles_.resize(travelLog_.size() - 1);
    travelTitles_.push_back(document_->Title());
    travelRequests_.resize(travelLog_.size() - 1);
    travelRequests_.push_back(shownRequest_);
    travelPosition_ = static_cast<int>(travelLog_.size()) - 1;
  }
  if (sink_) sink_->NavigateComplete2(address);
  if (sink_ && record) {
    sink_->CommandStateChange(CSC_NAVIGATEBACK, travelPosition_ > 0);
    sink_->CommandStateChange(CSC_NAVIGATEFORWARD, travelPosition_ + 1 < static_cast<int>(travelLog_.size()));
  }
  // The lock follows the shown page: secure for a page that came over https.
  const long lock = StartsWithNoCase(address, "https:") ? SECURELOCKICON_SECURE_UNKNOWN_BITS : SECURELOCKICON_UNSECURE;
  if (lock != secureLockIcon_) {
    secureLockIcon_ = lock;
    if (sink_) sink_->SetSecureLockIcon(lock);
  }
  std::string title = document_->Title();
  if (sink_ && !title.empty()) sink_->TitleChange(title);
  Document* doc = document_.get();
  ++depth_;
  const bool wasInLoadScripts = inLoadScripts_;
  inLoadScripts_ = true;
  if (sink_) sink_->DocumentCreated(doc);
  if (!openedName_.empty() && doc->Engine() != nullptr) {
    // The name the opener gave the window is the new page's window name.
    VARIANT name;
    VariantInit(&name);
    SetVariantText(&name, openedName_);
    doc->Engine()->SetGlobal(u"name", name);
    VariantClear(&name);
    openedName_.clear();
  }
  if (openerWindow_ && doc->Engine() != nullptr && OriginOf(address) == openerOrigin_) {
    VARIANT opener;
    VariantInit(&opener);
    opener.vt = VT_DISPATCH;
    opener.pdispVal = openerWindow_.Get();
    doc->Engine()->SetGlobal(u"opener", opener);  // borrowed: the engine takes its own reference
  }
  if (dialog_ && isPage) InstallDialogMembers(doc, dialog_);
  if (isPage) {
    // Elements styled with behaviors get them from the host's factory before the page's
    // scripts run, so the scripts find their members.
    // A remote page gets none: the host's behaviors are native code of the application's.
    doc->SetBehaviorFactory(rights == PageRights::kRemote ? nullptr : HostBehaviorFactory().Get(), hostCss_);
    doc->AttachBehaviors();
  }
  doc->RunScripts();
  if (isPage) doc->DocumentReady();
  // The page's load event comes after its scripts and before the host hears that the
  // document is complete, as in a browser.
  if (isPage) doc->FireLoad();
  if (isPage && address.find('#') != std::string::npos) doc->ScrollToAnchor(address.substr(address.find('#') + 1));
  --depth_;
  inLoadScripts_ = wasInLoadScripts;
  busy_ = false;
  if (sink_ && !stopped_) {
    sink_->ProgressChange(100, 100);
    sink_->DocumentComplete(address);
  }
  if (!pendingUrl_.empty()) {
    std::string next = std::move(pendingUrl_);
    pendingUrl_.clear();
    return Load(next, 0, pendingRecord_, pendingRequester_, std::move(pendingRequest_));
  }
  return S_OK;
}

void WebBrowser::PreparePage(Document* page, PageRights rights) {
  page->SetRights(rights);
  page->SetScriptSourceCheck([rights](const std::string& src) { return MayLoadResource(rights, src, true); });
  // A resource is judged again at every address a redirect leads to, by the rule of its kind.
  auto fetcher = [this, rights](bool script) {
    return [this, rights, script](const std::string& src, std::string* bytes) {
      if (!MayLoadResource(rights, src, script)) return false;
      LoadResult r = LoadUrl(src, window_, [rights, script](const std::string& next) {
        return MayLoadResource(rights, next, script);
      });
      if (r.result != S_OK) return false;
      *bytes = DecodeContentBytes(r.bytes);
      return true;
    };
  };
  page->SetFetcher(fetcher(false));
  page->SetScriptFetcher(fetcher(true));
  page->SetFrameHost(this);
  page->SetScriptErrorHandler([this, page](const ScriptErrorInfo& error) { ReportScriptError(page, error); });
  if (ScriptEngine* engine = page->Engine()) {
    engine->SetTimersRanHandler([this] {
      if (sink_ != nullptr) sink_->ScriptTimersRan();
    });
  }
}

std::unique_ptr<Document> WebBrowser::LoadFramePage(const std::string& url, PageRights holder,
                                                    const BindRequest& request) {
  // Judged as the holder's resource first (a remote page frames nothing of the application's
  // or of the disk), then as a page of its own: its rights are those of its address, or of the
  // address a redirect led to, exactly as if the holder had navigated there.
  if (AddressHasNul(url) || UrlScheme(url) == "data" || !MayLoadResource(holder, url, false)) return nullptr;
  PageRights rights = RightsForNavigation(url, holder);
  LoadResult loaded;
  if (url == kBlankFramePage) {
    // A frame without an address shows an empty page of its holder's, which the holder fills.
    rights = holder;
    loaded.result = S_OK;
    loaded.bytes = "<html><head></head><body></body></html>";
    loaded.mimeType = "text/html";
  } else {
    const RedirectCheck mayFollow = [&rights](const std::string& next) { return FollowRedirect(&rights, next); };
    // Only a web server reads a body (a form its page sent by post).
    const std::string scheme = UrlScheme(url);
    BindRequest sent = scheme == "http" || scheme == "https" ? request : BindRequest{};
    loaded = LoadUrl(url.substr(0, url.find('#')), window_, mayFollow, &sent);
  }
  if (loaded.result != S_OK) return nullptr;
  loaded.bytes = DecodeContentBytes(loaded.bytes);
  std::string address = loaded.url.empty() ? url : loaded.url;
  if (address != url && address.find('#') == std::string::npos && url.find('#') != std::string::npos) {
    address += url.substr(url.find('#'));
  }
  const bool isPage = IsHtmlMimeType(loaded.mimeType) ||
                      (loaded.mimeType.empty() && IsHtmlMimeType(MimeTypeFromExtension(address)));
  std::unique_ptr<Document> page =
      Document::Parse(isPage ? loaded.bytes : "<html><body><pre></pre></body></html>", address);
  if (!isPage) {
    // Anything that is not a page is shown as text, never parsed as markup or run.
    std::vector<DomNode*> pre = page->GetElementsByTagName("pre");
    if (!pre.empty()) page->SetInnerText(pre.front(), loaded.bytes);
    page->StopScripts();
  }
  PreparePage(page.get(), rights);
  if (sink_) sink_->FrameDocumentCreated(page.get());
  return page;
}

void WebBrowser::NavigateFrame(Document* holder, DomNode* frame, const std::string& url, PageRights requester,
                               const BindRequest& request) {
  if (AddressHasNul(url)) {
    if (sink_) sink_->NavigationRefused(url, "the address holds a NUL");
    return;
  }
  if (requester == PageRights::kRemote && IsApplicationAddress(url)) {
    if (sink_) sink_->NavigationRefused(url, "a remote page may not open the application's pages or local files");
    return;
  }
  // The frame's page (or the one whose link named it) may be the one whose input or script
  // asks: the frame changes once that has returned.
  std::shared_ptr<DocumentLink> link = holder->Link();
  DeferNavigation([this, link, frame, url, requester, request] {
    Document* still = link ? link->Here() : nullptr;
    if (still == nullptr) return;
    still->NavigateFrame(frame, url, requester, request);
    // No input or script of the window follows to show the frame's new page: it is shown now.
    if (window_ != nullptr) PostPageRefresh(window_);
  });
}

void WebBrowser::FramePageComplete(Document* page) {
  if (sink_) sink_->FrameDocumentComplete(page);
}

std::vector<TravelEntry> WebBrowser::TravelEntries(DWORD flags) const {
  std::vector<TravelEntry> out;
  for (int i = 0; i < static_cast<int>(travelLog_.size()); ++i) {
    bool take = (i < travelPosition_ && (flags & TLEF_RELATIVE_BACK)) ||
                (i == travelPosition_ && (flags & TLEF_RELATIVE_INCLUDE_CURRENT)) ||
                (i > travelPosition_ && (flags & TLEF_RELATIVE_FORE));
    if (take) out.push_back({travelLog_[i], i < static_cast<int>(travelTitles_.size()) ? travelTitles_[i] : std::string()});
  }
  return out;
}

bool WebBrowser::InsertTravelEntry(int offset, const std::string& url, const std::string& title, bool behind) {
  long at = static_cast<long>(travelPosition_) + offset;
  if (travelPosition_ < 0 || at < 0 || at >= static_cast<long>(travelLog_.size())) return false;
  travelTitles_.resize(travelLog_.size());
  travelRequests_.resize(travelLog_.size());
  size_t index = static_cast<size_t>(at) + (behind ? 1 : 0);
  travelLog_.insert(travelLog_.begin() + static_cast<std::ptrdiff_t>(index), url);
  travelTitles_.insert(travelTitles_.begin() + static_cast<std::ptrdiff_t>(index), title);
  travelRequests_.insert(travelRequests_.begin() + static_cast<std::ptrdiff_t>(index), BindRequest{});
  if (static_cast<int>(index) <= travelPosition_) ++travelPosition_;  // the current page stays current
  return true;
}

bool WebBrowser::RemoveTravelEntry(int offset) {
  long at = static_cast<long>(travelPosition_) + offset;
  // The current entry is the page on show: it cannot be removed.
  if (travelPosition_ < 0 || offset == 0 || at < 0 || at >= static_cast<long>(travelLog_.size())) return false;
  travelTitles_.resize(travelLog_.size());
  travelRequests_.resize(travelLog_.size());
  travelLog_.erase(travelLog_.begin() + at);
  travelTitles_.erase(travelTitles_.begin() + at);
  travelRequests_.erase(travelRequests_.begin() + at);
  if (at < travelPosition_) --travelPosition_;
  return true;
}

void WebBrowser::RequestNewWindow(const std::string& url) {
  IDispatch* opened = OpenNewWindow(url, std::string(), std::string(), NWMF_USERINITED | NWMF_FIRST);
  if (opened != nullptr) opened->Release();
}

IDispatch* WebBrowser::OpenWindow(const std::string& url, const std::string& name, const std::string& features,
                                  bool userInitiated) {
  return OpenNewWindow(url, name, features, NWMF_FIRST | (userInitiated ? NWMF_USERINITED : 0));
}

IDispatch* WebBrowser::OpenNewWindow(const std::string& url, const std::string& name, const std::string& features,
                                     DWORD flags, const BindRequest& request) {
  if (sink_ == nullptr) return nullptr;
  WebBrowser* target = nullptr;
  bool cancel = false;
  sink_->NewWindow3(&target, &cancel, flags, location_, url);
  if (cancel || target == nullptr || target == this) return nullptr;
  const std::string lowerName = ToLowerAscii(name);
  target->openedName_ = lowerName == "_blank" || lowerName == "_new" ? std::string() : name;
  target->ApplyOpenedFeatures(ParseWindowFeatures(features));
  const std::string opener = location_;
  // The opened page reaches the page that opened it when both come from one place.
  if (!OriginOf(opener).empty() && document_ != nullptr && document_->Engine() != nullptr) {
    target->openerWindow_ = ComPtr<IDispatchEx>::Adopt(document_->Engine()->WindowObject());
    target->openerOrigin_ = OriginOf(opener);
  }
  // The new window's page answers to the page that opened it.
  target->Navigate(url, 0, request, CallerRights(true));
  // The opener reaches the new page's script only when both pages come from one place.
  Document* shown = target->document();
  if (shown == nullptr || shown->Engine() == nullptr || OriginOf(opener).empty() ||
      OriginOf(opener) != OriginOf(target->LocationURL())) {
    return nullptr;
  }
  return shown->Engine()->WindowObject();
}

namespace {

// A dialog's window as the browser's window features say it: no tool, menu or address bar; a
// place of its own, else centred on the work area when the features ask for it.
WindowFeatures DialogWindowFeatures(const DialogFeatures& d) {
  WindowFeatures f;
  f.toolBar = f.menuBar = f.addressBar = false;
  f.statusBar = d.status;
  f.scrollBars = d.scroll;
  f.resizable = d.resizable;
  f.width = d.width;
  f.height = d.height;
  f.left = d.left;
  f.top = d.top;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (d.center && (!d.left || !d.top) && d.width && d.height &&
      GetMonitorInfoA(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &info)) {
    const RECT& work = info.rcWork;
    if (!f.left) f.left = work.left + (work.right - work.left - *d.width) / 2;
    if (!f.top) f.top = work.top + (work.bottom - work.top - *d.height) / 2;
  }
  return f;
}

}  // namespace

bool WebBrowser::ShowDialog(const std::string& url, const VARIANT& arguments, const std::string& features, bool modal,
                            bool userInitiated, VARIANT* result) {
  if (sink_ == nullptr) return false;
  // An address the page may not open makes no window at all: a modal dialog with no page in it
  // would hold its opener until the user closed an empty window.
  const char* refused = AddressHasNul(url) ? "the address holds a NUL"
                        : CallerRights(true) == PageRights::kRemote && IsApplicationAddress(url)
                            ? "a remote page may not open the application's pages or local files"
                            : nullptr;
  if (refused != nullptr) {
    sink_->NavigationRefused(url, refused);
    return false;
  }
  auto dialog = std::make_shared<PageDialog>();
  dialog->openerOrigin = OriginOf(location_);
  VariantCopy(&dialog->arguments, &arguments);
  dialog->features = ParseDialogFeatures(features);
  dialog->modal = modal;
  // The host decides where the dialog goes as for any window a page opens: the popup blocker
  // and the application have their say, and a remote page gets no more than it does there.
  WebBrowser* target = nullptr;
  bool cancel = false;
  sink_->NewWindow3(&target, &cancel, NWMF_FIRST | (userInitiated ? NWMF_USERINITED : 0), location_, url);
  if (cancel || target == nullptr || target == this) return false;
  target->openedName_.clear();
  target->dialog_ = dialog;
  target->ApplyOpenedFeatures(DialogWindowFeatures(dialog->features));
  target->Navigate(url, 0, BindRequest{}, CallerRights(true));
  if (!modal) {
    Document* shown = target->document();
    IDispatch* window = nullptr;
    if (shown != nullptr && shown->Engine() != nullptr && !dialog->openerOrigin.empty() &&
        dialog->openerOrigin == OriginOf(target->LocationURL())) {
      window = shown->Engine()->WindowObject();
    }
    sink_->HoldDialog(target, false);
    if (result != nullptr) {
      result->vt = window != nullptr ? VT_DISPATCH : VT_NULL;
      result->pdispVal = window;  // the reference goes with the VARIANT
    } else if (window != nullptr) {
      window->Release();
    }
    return true;
  }
  // The dialog's browser may be gone once the hold ends: only the record is read after it.
  sink_->HoldDialog(target, true);
  if (result != nullptr && !dialog->openerOrigin.empty() && dialog->returnOrigin == dialog->openerOrigin) {
    VariantCopy(result, &dialog->returnValue);
  }
  return true;
}

void WebBrowser::ApplyOpenedFeatures(const WindowFeatures& f) {
  // A window a page opens hears every part of its chrome, also those left as they were.
  const std::pair<bool*, bool> parts[] = {
      {&chrome_.toolBar, f.toolBar},       {&chrome_.menuBar, f.menuBar},         {&chrome_.statusBar, f.statusBar},
      {&chrome_.addressBar, f.addressBar}, {&chrome_.fullScreen, f.fullScreen},   {&chrome_.theaterMode, f.theaterMode},
      {&chrome_.resizable, f.resizable},
  };
  for (const auto& [field, value] : parts) *field = value;
  if (sink_ != nullptr) {
    sink_->OnToolBar(f.toolBar);
    sink_->OnMenuBar(f.menuBar);
    sink_->OnStatusBar(f.statusBar);
    sink_->OnAddressBar(f.addressBar);
    sink_->OnFullScreen(f.fullScreen);
    sink_->OnTheaterMode(f.theaterMode);
    sink_->WindowSetResizable(f.resizable);
  }
  if (f.left) put_Left(*f.left);
  if (f.top) put_Top(*f.top);
  if (f.width) put_Width(*f.width);
  if (f.height) put_Height(*f.height);
  chrome_.visible = true;
  if (sink_ != nullptr) sink_->OnVisible(true);
}

void WebBrowser::put_Left(long value) {
  if (sink_) sink_->WindowSetLeft(value);
}
void WebBrowser::put_Top(long value) {
  if (sink_) sink_->WindowSetTop(value);
}
void WebBrowser::put_Width(long value) {
  if (sink_) sink_->WindowSetWidth(value);
}
void WebBrowser::put_Height(long value) {
  if (sink_) sink_->WindowSetHeight(value);
}

void WebBrowser::CloseWindow() {
  // Only a request: the page's script is still running, so its document stays; the host
  // closes the window later if it agrees.
  bool cancel = false;
  if (sink_) sink_->WindowClosing(false, &cancel);
}

void WebBrowser::StatusTextChanged(const std::string& text) {
  if (sink_) sink_->StatusTextChange(text);
}

// The page's moves and sizes reach the host as the browser's own Left, Top, Width and Height
// would: the host places its window, or only keeps what was asked.
void WebBrowser::PlaceWindow(long left, long top, long width, long height) {
  constexpr long kKeep = ScriptWindowSite::kKeepPlace;
  if (left != kKeep) put_Left(left);
  if (top != kKeep) put_Top(top);
  if (width != kKeep) put_Width(width);
  if (height != kKeep) put_Height(height);
}

ScreenRect WebBrowser::WindowRect() const {
  RECT r{};
  const HWND top = window_ != nullptr ? GetAncestorRoot(window_) : nullptr;
  if (top == nullptr || !GetWindowRect(top, &r)) return ScreenRect{};
  return ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void WebBrowser::FocusWindow() {
  const HWND top = window_ != nullptr ? GetAncestorRoot(window_) : nullptr;
  if (top == nullptr) return;
  SetForegroundWindow(top);
  SetFocus(window_);
}

// window.print goes the way the print key does: the host prints, or the browser's own dialog.
void WebBrowser::PrintPage() { ExecWB(OLECMDID_PRINT, 0); }

void WebBrowser::RequestNavigate(const std::string& url) { NavigateForPage(url, BindRequest{}); }

void WebBrowser::NavigateForPage(const std::string& url, BindRequest request) {
  if (unloading_) return;  // asked by a page that is going
  // The rights are the asking page's, taken now: when the navigation runs that page is gone.
  const PageRights requester = CallerRights(true);
  // A page asks from its own code: its script, or its handling of the user's click or key,
  // which goes on touching the page after the request returns (the click's end, the window's
  // pointer hold). Replaced now, that page would be freed under it. Only the scripts that Load
  // runs for a new page have their navigations taken at once, by Load.
  if (inLoadScripts_) {
    Navigate(url, 0, std::move(request), requester);
    return;
  }
  DeferNavigation([this, url, request, requester] { Navigate(url, 0, request, requester); });
}

void WebBrowser::RequestTravel(int steps) {
  if (steps == 0) {
    Refresh();
  } else {
    TravelAs(steps, CallerRights(true));  // an entry beyond the log's ends is no move
  }
}

void WebBrowser::RequestReload(const std::string& url) {
  // The page shown is got again; a page that went elsewhere meanwhile is left where it went.
  if (document_ && document_->Url() == url) {
    Refresh();
  } else {
    RequestNavigate(url);
  }
}

int WebBrowser::TravelLength() const { return static_cast<int>(travelLog_.size()); }

void WebBrowser::FragmentNavigated(const std::string& url) {
  if (travelPosition_ < 0 || location_ == url) return;
  location_ = url;
  travelLog_.resize(travelPosition_ + 1);
  travelTitles_.resize(travelLog_.size());
  travelRequests_.resize(travelLog_.size());
  travelLog_.push_back(url);
  travelTitles_.push_back(travelTitles_.back());
  travelRequests_.push_back(BindRequest{});
  travelPosition_ = static_cast<int>(travelLog_.size()) - 1;
  if (sink_) {
    sink_->CommandStateChange(CSC_NAVIGATEBACK, true);
    sink_->CommandStateChange(CSC_NAVIGATEFORWARD, false);
  }
}

void WebBrowser::RequestPost(const std::string& url, const std::string& headers, const std::string& body,
                             bool newWindow) {
  // A form without fields posts an empty body.
  const BindRequest request{headers, body, true};
  if (newWindow) {
    IDispatch* opened = OpenNewWindow(url, std::string(), std::string(), NWMF_USERINITED | NWMF_FIRST, request);
    if (opened != nullptr) opened->Release();
    return;
  }
  NavigateForPage(url, request);
}

void WebBrowser::TitleChanged(const std::string& title) {
  if (travelPosition_ >= 0 && travelPosition_ < static_cast<int>(travelLog_.size()) && location_ == travelLog_[travelPosition_]) {
    travelTitles_.resize(travelLog_.size());
    travelTitles_[travelPosition_] = title;
  }
  if (sink_) sink_->TitleChange(title);
}

}  // namespace platform::html
