// Child containers inside page elements: made from the element's properties, placed over the
// element, driven by the element's members, and closed with the behavior.
#include "ui/behavior/container_behavior.h"

#include "core/runtime/variants.h"
#include "core/runtime/logging.h"
#include "host/container.h"
#include "host/container_friends.h"
#include "package/loader.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/html/document/dom.h"
#include "platform/bstr.h"
#include "platform/kernel.h"
#include "script/deliver.h"
#include "script/values.h"
#include "services/container_object.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/element_geometry.h"
#include "ui/window/window_flags.h"

namespace vyr::ui {

using platform::ComPtr;

namespace {
struct ContainerMember {
  const char16_t* name;
  DISPID id;
};
const ContainerMember kContainerMembers[] = {
    {u"Loader", HostedContainer::kLoader},       {u"LoaderAsCode", HostedContainer::kLoaderAsCode},
    {u"VYRId", HostedContainer::kVYRId},         {u"TopMost", HostedContainer::kTopMost},
    {u"ResetNavigationState", HostedContainer::kResetNavigationState},
    {u"LoaderCSS", HostedContainer::kLoaderCSS}, {u"RegisterEvent", HostedContainer::kRegisterEvent},
    {u"Quit", HostedContainer::kQuit},
};
constexpr const char* kTopMostProperty = "TOPMOST";
// On a child container's window: the id (never the address) of the behavior showing it, and
// the mark of a container moved in from elsewhere.
constexpr const char* kOwnerProperty = "CVYRBEHAVIOR";
constexpr const char* kAttachedProperty = "ATTACHED:FROM";
constexpr const char* kDetachOnCloseProperty = "DETACH:ONCLOSE";

// Whether the container's "VYRIBC" object (its objects share one member table) holds a true
// "AutoDetachOnClose" that script set on it.
bool AutoDetachOnClose(const host::BrowserContainer& container) {
  VARIANT ibc;
  VariantInit(&ibc);
  VariantSetIBC(container.ScriptRecord(), &ibc);
  bool yes = false;
  ComPtr<IDispatchEx> object;
  if (ibc.vt == VT_DISPATCH && ibc.pdispVal != nullptr &&
      SUCCEEDED(ibc.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(object.Out()))) && object) {
    BSTR name = SysAllocString(u"AutoDetachOnClose");
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(object->GetDispID(name, fdexNameCaseSensitive, &id))) {
      VARIANT value;
      VariantInit(&value);
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      if (SUCCEEDED(object->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))) {
        yes = VariantToBool(value);
      }
      VariantClear(&value);
    }
    SysFreeString(name);
  }
  VariantClear(&ibc);
  return yes;
}

// Whether `window` is `inner` or one of its ancestors.
bool IsSelfOrAncestor(HWND window, HWND inner) {
  for (int depth = 0; inner != nullptr && depth < 256; ++depth, inner = GetParent(inner)) {
    if (inner == window) return true;
  }
  return false;
}
}  // namespace

HostedContainer::HostedContainer(ElementBehavior* owner) : owner_(owner) {}

host::BrowserContainer* HostedContainer::NamedContainer(const char* attribute) const {
  std::u16string wide;
  for (const char* c = attribute; *c != 0; ++c) wide.push_back(static_cast<char16_t>(*c));
  VARIANT value;
  if (!owner_->AttributeValue(wide.c_str(), &value)) return nullptr;
  VYRContainerRef named = VYRIBCContainerFromVariant(value);
  VariantClear(&value);
  const HWND window = named ? named->window : nullptr;
  if (window == nullptr || !host::BrowserContainer::Exists(window)) return nullptr;
  // A container keeps the containers it relates to on its own thread.
  if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
    VYRCCLogMessage("HostedContainer: \"%s\" names a container of another thread; it is not used", attribute);
    return nullptr;
  }
  return host::BrowserContainer::FromWindow(window);
}

HostedContainer::~HostedContainer() { Close(); }

host::BrowserContainer* HostedContainer::Container() const {
  // The window is only a name: the container is looked up again each time.
  return window_ != nullptr && host::BrowserContainer::Exists(window_) ? host::BrowserContainer::FromWindow(window_)
                                                                        : nullptr;
}

void HostedContainer::Close() {
  if (ReturnAttached()) return;
  if (host::BrowserContainer* c = Container()) c->Destroy();
  window_ = nullptr;
}

bool HostedContainer::ReturnAttached() {
  host::BrowserContainer* c = Container();
  if (c == nullptr || !attached_ || GetPropA(window_, kDetachOnCloseProperty) == nullptr) return false;
  // A container whose former window is gone has nowhere to go back to: it closes.
  if (savedParent_ != nullptr && !IsWindow(savedParent_)) return false;
  c->SetEventWindow(savedEventWindow_);
  // It belongs again to the container it came from, when that one is still there.
  host::BrowserContainer* before =
      savedParentContainer_ != nullptr && host::BrowserContainer::Exists(savedParentContainer_)
          ? host::BrowserContainer::FromWindow(savedParentContainer_)
          : nullptr;
  if (before != nullptr) c->Reparent(before);
  SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_HIDEWINDOW);
  SetParent(window_, savedParent_);
  SetWindowLongA(window_, GWL_STYLE, savedStyle_ & ~static_cast<LONG>(WS_VISIBLE));
  if (savedOwner_ != nullptr) {
    SetPropA(window_, kOwnerProperty, savedOwner_);
  } else {
    RemovePropA(window_, kOwnerProperty);
  }
  RemovePropA(window_, kAttachedProperty);
  RemovePropA(window_, kDetachOnCloseProperty);
  c->SetDetached(true);
  window_ = nullptr;
  attached_ = false;
  return true;
}

void HostedContainer::ReplayReported(host::BrowserContainer* source) {
  std::vector<VARIANT> args;
  auto fire = [&](const char* name) {
    source->FireScriptEvent(name, args, nullptr, VYRDF_COALESCE);
    host::ClearArgs(&args);
  };
  if (source->CloseRequested()) {
    args.push_back(host::BoolArg(source->ClosingFlag()));
    fire("VYROnWBClose");
    return;
  }
  // The window the page asked for takes the place and size it asked for first.
  source->ReplayReportedPlace();
  const host::BrowserContainer::ReportedWindow& reported = source->Reported();
  auto seen = [&](const char* name) { return reported.seen.count(name) != 0; };
  if (!source->Title().empty()) {
    args.push_back(host::TextArg(source->Title()));
    fire("VYROnWBTitleChange");
  }
  if (!reported.statusText.empty()) {
    args.push_back(host::TextArg(reported.statusText));
    fire("VYROnWBStatusChange");
  }
  if (seen("VYROnWBSecure")) {
    args.push_back(host::UIntArg(reported.secure));
    fire("VYROnWBSecure");
  }
  const std::pair<const char*, bool> flags[] = {
      {"VYROnWBPrivacy", reported.privacy},         {"VYROnWBResizable", reported.resizable},
      {"VYROnWBToolBar", reported.toolBar},         {"VYROnWBMenuBar", reported.menuBar},
      {"VYROnWBStatusBar", reported.statusBar},     {"VYROnWBAddressBar", reported.addressBar},
      {"VYROnWBTheaterMode", reported.theaterMode}, {"VYROnWBFullScreenMode", reported.fullScreen},
      {"VYROnWBVisible", reported.visible},
  };
  for (const auto& [name, value] : flags) {
    if (!seen(name)) continue;
    args.push_back(host::BoolArg(value));
    fire(name);
  }
}

void HostedContainer::LetGo() {
  window_ = nullptr;
  attached_ = false;
}

bool HostedContainer::Attach(host::BrowserContainer* source, host::BrowserContainer* parent) {
  const HWND window = source->Window();
  // A container cannot move into its own page or into one of its descendants' pages, nor
  // belong to itself.
  if (window == nullptr || IsSelfOrAncestor(window, owner_->ContainerWindow()) || parent == source) return false;
  const uint32_t previous = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetPropA(window, kOwnerProperty)));
  if (ElementBehavior* before = previous != 0 ? ElementBehavior::FromId(previous) : nullptr) {
    if (before != owner_ && before->Hosted() != nullptr) before->Hosted()->LetGo();
  }
  window_ = window;
  attached_ = true;
  savedOwner_ = GetPropA(window_, kOwnerProperty);
  savedParent_ = GetParent(window_);
  savedStyle_ = GetWindowLongA(window_, GWL_STYLE);
  // The container now belongs to the parent the element names: the one it belonged to is no
  // longer its friend for that, and its relations are those of its new place.
  host::BrowserContainer* before = source->Parent();
  savedParentContainer_ = before != nullptr ? before->Window() : nullptr;
  if (before != nullptr && before != parent) host::RemoveContainerFriend(window_, before->Window());
  source->Reparent(parent);
  DWORD relations = source->friendFlags;
  if (!source->AllowsVyr()) relations |= FRIEND_NOTIFYPARENT;
  host::AddCreationFriends(window_, (relations & FRIEND_CALLER) != 0,
                           source->Opener() != nullptr ? source->Opener()->Window() : nullptr,
                           (relations & FRIEND_PARENT) != 0, parent->Window());
  // The container's page now speaks to its new parent's page.
  savedEventWindow_ = source->EventWindow();
  source->SetEventWindow(parent->Window());
  SetWindowLongA(window_, GWL_STYLE, static_cast<LONG>(WS_CHILD));
  SetParent(window_, owner_->ContainerWindow());
  ShowWindow(window_, SW_HIDE);
  SetPropA(window_, kAttachedProperty, reinterpret_cast<HANDLE>(1));
  SetPropA(window_, kOwnerProperty, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(owner_->Id())));
  source->SetDetached(false);
  if (AutoDetachOnClose(*source)) SetPropA(window_, kDetachOnCloseProperty, reinterpret_cast<HANDLE>(1));
  ReplayReported(source);
  return true;
}

void HostedContainer::Prepare(host::BrowserContainer* child) {
  bool fromAttribute = false;
  // What the page handed the element as "Arguments" is the new container's window argument,
  // there before its first page runs.
  VARIANT argument;
  if (owner_->AttributeValue(u"Arguments", &argument)) {
    VYRSetContainerWindowArgument(child->ScriptRecord(), VYRMakeWindowArgument(argument));
    VariantClear(&argument);
  }
  // The style sheet file's text styles every page of the new container.
  std::string css;
  if (owner_->TextProperty(u"LoaderCSS", &css, &fromAttribute) && !css.empty()) {
    std::string path = css;
    std::string root;
    bool keep = true;
    const bool rooted = package::VYRLookupProtocol("loader", &root, &keep);
    package::VYRResolvePath(&path, rooted ? root.c_str() : nullptr);
    std::string text;
    if (!package::FileOrVirtualExists(path) || !package::ReadWholeFileText(path, &text)) {
      VYRCCLogMessage("HostedContainer: the style sheet \"%s\" cannot be read; the container has none", css.c_str());
    } else if (text.size() > kLoaderCssLimit) {
      VYRCCLogMessage("HostedContainer: the style sheet \"%s\" is larger than %u bytes; the container has none",
                      css.c_str(), static_cast<unsigned>(kLoaderCssLimit));
    } else {
      child->loaderCss = text;
    }
  }
  std::string namespaces;
  if (owner_->TextProperty(u"LoaderNS", &namespaces, &fromAttribute)) child->loaderNs = namespaces;
  // A loader given as code is a page of its own, kept in memory.
  std::string code, path;
  owner_->TextProperty(u"LoaderAsCode", &code, &fromAttribute);
  owner_->TextProperty(u"Loader", &path, &fromAttribute);
  const bool asCode = !code.empty();
  const std::string loader = asCode ? package::VYRPrepareStartURL(code.c_str(), package::WB_USEADDRESSASCODE,
                                                                  child->WindowFlags())
                                    : path;
  child->startUrl = loader;
  if (!loader.empty()) child->Navigate(loader);
}

void HostedContainer::Create() {
  host::BrowserContainer* own = host::BrowserContainer::FromWindow(owner_->ContainerWindow());
  if (own == nullptr || window_ != nullptr) return;
  // "Parent" names the container a taken container belongs to, and on whose thread a new one
  // lives; without a live container of this thread there, the element's own.
  host::BrowserContainer* parent = NamedContainer("Parent");
  if (parent == nullptr) parent = own;
  VARIANT from;
  if (owner_->AttributeValue(u"AttachFrom", &from)) {
    // Only a live container of this thread is taken; anything else gets a new container.
    VYRContainerRef named = VYRIBCContainerFromVariant(from);
    VariantClear(&from);
    const HWND sourceWindow = named ? named->window : nullptr;
    host::BrowserContainer* source = sourceWindow != nullptr && host::BrowserContainer::Exists(sourceWindow)
                                         ? host::BrowserContainer::FromWindow(sourceWindow)
                                         : nullptr;
    if (source != nullptr && source->ThreadId() == GetCurrentThreadId() && Attach(source, parent)) return;
  }
  std::string code, method, name, attributes;
  bool fromAttribute = false;
  owner_->TextProperty(u"LoaderAsCode", &code, &fromAttribute);
  owner_->TextProperty(u"Method", &method, &fromAttribute);
  owner_->TextProperty(u"Name", &name, &fromAttribute);
  owner_->TextProperty(u"Attributes", &attributes, &fromAttribute);
  DWORD flags = ParseWindowFlags(method.c_str());
  const DWORD friends = ParseWindowFriendFlags(attributes.c_str());
  if (!code.empty()) flags |= kWindowFlagLoaderAsCode;
  // An element's container always has a parent (the one "Parent" names, or the element's
  // own), and lives on its thread: it never gets a thread of its own.
  flags &= ~host::WB_SEPARATEDTHREAD;
  // "RelatedTo" names the container the new one counts as opened by: it hears the new page's
  // ready events and, with "callerfriend", becomes its friend.
  host::BrowserContainer* related = NamedContainer("RelatedTo");
  // A container opened by one without the root flag does not get it either.
  if (related != nullptr && (related->WindowFlags() & host::WB_ROOTWINDOW) == 0) flags &= ~host::WB_ROOTWINDOW;
  host::BrowserContainer* child =
      host::BrowserContainer::Create(name.empty() ? "VYRContainer" : name, flags, parent, related);
  if (child == nullptr) return;
  window_ = child->Window();
  child->friendFlags = friends;
  host::AddCreationFriends(window_, (friends & FRIEND_CALLER) != 0, related != nullptr ? related->Window() : nullptr,
                           (friends & FRIEND_PARENT) != 0, parent->Window());
  // A container told to report to its parent speaks to that parent's page.
  if (friends & FRIEND_NOTIFYPARENT) child->SetEventWindow(parent->Window());
  // The child's window lives inside the page's window, hidden until it is placed.
  SetWindowLongA(window_, GWL_STYLE, static_cast<LONG>(WS_CHILD));
  SetParent(window_, owner_->ContainerWindow());
  ShowWindow(window_, SW_HIDE);
  if (owner_->BoolProperty(u"TopMost", false)) SetPropA(window_, kTopMostProperty, reinterpret_cast<HANDLE>(1));
  SetPropA(window_, kOwnerProperty, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(owner_->Id())));
  Prepare(child);
}

int HostedContainer::Place() {
  ComPtr<IDispatch> element;
  if (window_ == nullptr || !IsWindow(window_) || !owner_->Element(&element)) return 0;
  const bool visible = IsElementVisibleUpChain(element.Get());
  ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
  if (!visible) return 0;
  ElementClientRect at;
  if (!GetElementClientRect(element.Get(), &at)) return 0;
  RECT current{};
  GetWindowRect(window_, &current);
  POINT corner{current.left, current.top};
  ScreenToClient(GetParent(window_), &corner);
  const RECT relative{corner.x, corner.y, corner.x + (current.right - current.left),
                      corner.y + (current.bottom - current.top)};
  lastFlags_ = PlacementFlags(relative, at.x, at.y, at.width, at.height);
  if (lastFlags_ == 0) return 0;
  SetWindowPos(window_, nullptr, at.x, at.y, at.width, at.height, lastFlags_);
  return 1;
}

HRESULT HostedContainer::GetDispID(const std::u16string& name, DISPID* id) const {
  // An element whose container went (or was taken by another element) offers none of its members.
  if (Container() == nullptr) return DISP_E_UNKNOWNNAME;
  for (const ContainerMember& m : kContainerMembers) {
    if (name == m.name) {
      *id = m.id;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

const char16_t* HostedContainer::MemberName(DISPID id) const {
  for (const ContainerMember& m : kContainerMembers) {
    if (m.id == id) return m.name;
  }
  return nullptr;
}

HRESULT HostedContainer::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  host::BrowserContainer* c = Container();
  const bool get = (flags & DISPATCH_PROPERTYGET) != 0, put = (flags & DISPATCH_PROPERTYPUT) != 0,
             call = (flags & DISPATCH_METHOD) != 0;
  const UINT count = params != nullptr ? params->cArgs : 0;
  if (result != nullptr) VariantInit(result);
  if (c == nullptr) return DISP_E_MEMBERNOTFOUND;
  switch (id) {
    case kLoader:
    case kLoaderAsCode:
      if (put) {
        if (count < 1) return DISP_E_BADPARAMCOUNT;
        const std::string text = platform::html::VariantText(params->rgvarg[0]);
        if (text.empty()) return E_INVALIDARG;
        if (!c->CheckRenavigation()) return E_ACCESSDENIED;
        // Code is a page of its own, kept in memory.
        c->startUrl = id == kLoaderAsCode ? package::VYRPrepareStartURL(text.c_str(), package::WB_USEADDRESSASCODE,
                                                                         c->WindowFlags())
                                          : text;
        if (c->startUrl.empty()) return E_INVALIDARG;
        return c->Navigate(c->startUrl);
      }
      if (!get) return DISP_E_MEMBERNOTFOUND;
      if (result != nullptr) platform::html::SetVariantText(result, c->startUrl);
      return S_OK;
    case kVYRId:
      if (put) return E_INVALIDARG;
      if (!get) return DISP_E_MEMBERNOTFOUND;
      if (result != nullptr) VariantSetIBC(c->ScriptRecord(), result);
      return S_OK;
    case kTopMost:
      if (put) {
        if (count < 1) return DISP_E_BADPARAMCOUNT;
        if (VariantToBool(params->rgvarg[0])) {
          SetPropA(window_, kTopMostProperty, reinterpret_cast<HANDLE>(1));
          SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
        } else {
          RemovePropA(window_, kTopMostProperty);
          SetWindowPos(window_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
        }
        return S_OK;
      }
      if (!get) return DISP_E_MEMBERNOTFOUND;
      if (result != nullptr) {
        result->vt = VT_BOOL;
        result->boolVal = GetPropA(window_, kTopMostProperty) != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    case kResetNavigationState:
      if (!call) return DISP_E_MEMBERNOTFOUND;
      // The container may take its page elsewhere again (its first navigation has started).
      c->ClearStateBits(host::kStateNavigating);
      return S_OK;
    case kLoaderCSS:
      if (!get || put) return DISP_E_MEMBERNOTFOUND;
      if (result != nullptr) platform::html::SetVariantText(result, c->loaderCss);
      return S_OK;
    case kRegisterEvent:
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (count < 1) return DISP_E_BADPARAMCOUNT;
      if (result != nullptr) {
        result->vt = VT_BOOL;
        result->boolVal = owner_->RegisterEventName(platform::html::VariantText(params->rgvarg[count - 1])) ? VARIANT_TRUE
                                                                                                            : VARIANT_FALSE;
      }
      return S_OK;
    case kQuit:
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (c->BrowserWindowMode() && result != nullptr) {
        // The page may ask the user to stay (its beforeunload).
        result->vt = VT_BOOL;
        result->boolVal = c->Attached() && !c->Browser().PageAllowsUnload() ? VARIANT_FALSE : VARIANT_TRUE;
      }
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace vyr::ui
