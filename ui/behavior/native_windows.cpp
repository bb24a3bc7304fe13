// Reference containers of the element controls: making, placing, notifications and deferred
// refreshes. The container never paints over its control; it only carries it.
#include "ui/behavior/native_windows.h"

#include <atomic>

#include "platform/html/document/dom.h"
#include "platform/html/document/element_object.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/element_geometry.h"
#include "platform/text.h"
#include "ui/controls/control_painting.h"
#include "platform/user/dialog.h"
#include "platform/window/static_control.h"
#include "ui/window/child_controls.h"

namespace vyr::ui {
namespace {

// Carries each element control in a child STATIC window whose window procedure is replaced, and
// ties windows to behaviors through window properties instead of pointers. CreateBehaviorControl
// builds the pair and stores the behavior's id on the control; BehaviorOf looks that id up again
// for each notification or refresh, so a behavior that is gone is simply not found.
// PlaceBehaviorWindow moves the pair over its element, and the followers hung on the element's
// ancestors ask for placement again. DestroyBehaviorControl cuts the tie before it destroys the
// windows.
constexpr const char* kRefContainerMark = "CBEHAVIORREFCONTAINER";
// Holds the STATIC class's own window procedure, to which RefContainerProc passes what it does not
// answer itself.
constexpr const char* kSavedProcProperty = "BEHAVIORREF::PROC";
constexpr const char* kRefreshPendingProperty = "BEHAVIORREF::REFRESH";
// A private message of the reference container: wParam is the control to refresh.
constexpr UINT kRefreshMessage = 0x8000 + 0x3A1;  // WM_APP range

// Walks from the window towards its parents and takes the first behavior id it meets. The
// container is checked for an id before the walk stops there, so a control without an id never
// picks up one from the page's window.
ElementBehavior* BehaviorOf(HWND window) {
  for (HWND w = window; w != nullptr; w = GetParent(w)) {
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetPropA(w, "CVYRBEHAVIOR")));
    if (id != 0) return ElementBehavior::FromId(id);
    if (GetPropA(w, kRefContainerMark) != nullptr) break;  // no further than the control's container
  }
  return nullptr;
}

LRESULT RefContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Read before anything else, because WM_NCDESTROY removes the property below and the message
  // must still reach the saved procedure.
  auto saved = reinterpret_cast<WNDPROC>(GetPropA(window, kSavedProcProperty));
  if (message == WM_NOTIFY && lParam != 0) {
    bool handled = false;
    const LRESULT answer = NotifyElementBehavior(window, reinterpret_cast<NMHDR*>(lParam), &handled);
    return handled ? answer : 0;
  }
  if (message == kRefreshMessage) {
    auto control = reinterpret_cast<HWND>(wParam);
    // The message was posted, so by now the control may be destroyed or sit under another parent;
    // the handle is checked again before use.
    if (control != nullptr && IsWindow(control) && GetParent(control) == window) {
      // Cleared before the refresh runs, so a request made during RefreshNativeWindows posts a new
      // message instead of being dropped as already pending.
      RemovePropA(control, kRefreshPendingProperty);
      if (ElementBehavior* behavior = BehaviorOf(control)) {
        // The extra reference keeps the behavior alive until RefreshNativeWindows has returned,
        // even if that call lets go of the others.
        behavior->AddRef();
        behavior->RefreshNativeWindows();
        behavior->Release();
      }
    }
    return 0;
  }
  if (message == WM_ERASEBKGND || message == WM_PAINT) {
    // The control covers the whole container: nothing of it shows.
    ValidateRect(window, nullptr);
    // For WM_ERASEBKGND, 1 says the background is done. For WM_PAINT the ValidateRect above
    // matters: while an area stays invalid, Windows keeps sending the message.
    return message == WM_ERASEBKGND ? 1 : 0;
  }
  if (message == WM_NCDESTROY) {
    RemovePropA(window, kSavedProcProperty);
    RemovePropA(window, kRefContainerMark);
    RemovePropA(window, "PAINTING::DEFAULT");
  }
  return saved != nullptr ? CallWindowProcA(saved, window, message, wParam, lParam)
                          : DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// The behavior is found from the control named in the header, not from the window that received
// the message. `handled` is cleared first, so each early return leaves it false and
// RefContainerProc answers 0.
LRESULT NotifyElementBehavior(HWND, NMHDR* header, bool* handled) {
  *handled = false;
  ElementBehavior* behavior = header != nullptr ? BehaviorOf(header->hwndFrom) : nullptr;
  if (behavior == nullptr) return 0;
  behavior->AddRef();  // an event handler may let the element go
  const LRESULT answer = behavior->OnNativeNotify(header, handled);
  behavior->Release();
  return answer;
}

namespace {

// Gives the window to show, move or destroy: the reference container when the control has one,
// otherwise the control itself.
HWND TargetOf(HWND control) {
  HWND parent = control != nullptr ? GetParent(control) : nullptr;
  return parent != nullptr && GetPropA(parent, kRefContainerMark) != nullptr ? parent : control;
}

// {6A1F3C52-0D4B-4E8F-9B1E-5C2D7A4E9B10}: what a follower answers to, so an element gets one.
constexpr IID kFollowerIid = {0x6a1f3c52, 0x0d4b, 0x4e8f, {0x9b, 0x1e, 0x5c, 0x2d, 0x7a, 0x4e, 0x9b, 0x10}};

// The handler an ancestor calls on its scroll, move and resize events: the window's element
// controls go where their elements now are.
class AncestorFollower : public IDispatch {
 public:
  explicit AncestorFollower(HWND window) : window_(window) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The private id yields the same IDispatch pointer as the public ones, which is what makes the
    // cast back to AncestorFollower in FollowAncestorsOfElement valid.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kFollowerIid) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the object may be deleted before the return.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    // An event calls its handler through the default member, so no other id is served.
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (result != nullptr) VariantInit(result);
    // The element's handler list can outlive the window; the follower then does nothing and still
    // reports success.
    if (IsWindow(window_)) PlaceContainerNativeWindows(window_);
    return S_OK;
  }
  HWND Window() const { return window_; }

 private:
  HWND window_;
  // Starts at one for the creator; FollowAncestorsOfElement hands that reference to the handler
  // list.
  std::atomic<ULONG> references_{1};
};

}  // namespace

// Only a boolean false refuses the edit. An empty answer lets it go on unchanged, and a text
// answer, even "0", becomes the starting text.
LRESULT AskBeforeLabelEdit(ElementBehavior* owner, VYRJSArray* data, HWND edit) {
  VARIANT packed, answer;
  VariantInit(&packed);
  VariantInit(&answer);
  JSArrayToVariant(data, &packed);
  owner->FireEvent("onbeforelabeledit", ElementBehavior::FireMode::kNow, &packed, &answer);
  LRESULT refuse = 0;
  if (answer.vt == VT_BOOL && answer.boolVal == VARIANT_FALSE) {
    refuse = 1;
  } else if (answer.vt == VT_BSTR && edit != nullptr) {
    // The page gives the text to start from.
    SetWindowTextA(edit, platform::WideToAnsi(platform::html::Utf8ToUtf16(platform::html::VariantText(answer))).c_str());
    // Selects the whole text, so that the first key typed replaces it.
    SendMessageA(edit, EM_SETSEL, 0, static_cast<LPARAM>(-1));
  }
  if (refuse == 0) PaintLabelEditBox(edit);
  VariantClear(&packed);
  VariantClear(&answer);
  return refuse;
}

bool AskAfterLabelEdit(ElementBehavior* owner, VYRJSArray* data, const char* typed) {
  // A cancelled edit appends an empty string, so the page receives the same number of entries
  // either way.
  JSArrayAddWideString(data, platform::AnsiToWide(typed != nullptr ? typed : "").c_str());
  VARIANT packed, answer;
  VariantInit(&packed);
  VariantInit(&answer);
  JSArrayToVariant(data, &packed);
  const bool fired = owner->FireEvent("onafterlabeledit", ElementBehavior::FireMode::kNow, &packed, &answer);
  // The event fires for a cancelled edit too, but its answer cannot make the label stay.
  const bool keep = typed != nullptr && (!fired || VariantToBool(answer));
  VariantClear(&packed);
  VariantClear(&answer);
  return keep;
}

bool FollowAncestorsOfElement(IDispatch* element, HWND documentWindow) {
  platform::html::Document* document = nullptr;
  platform::html::DomNode* node = nullptr;
  if (element == nullptr || documentWindow == nullptr ||
      !platform::html::ElementObjectNode(element, &document, &node) || node == nullptr) {
    return false;
  }
  // Starts at the element itself and climbs to the root, skipping nodes that are not elements.
  for (platform::html::DomNode* n = node; n != nullptr; n = n->parent) {
    if (n->kind != platform::html::DomNode::kElement) continue;
    for (const char* event : {"onscroll", "onresize", "onmove"}) {
      auto& handlers = n->handlers[event];
      bool following = false;
      for (auto& handler : handlers) {
        void* follower = nullptr;
        // Script handlers are expected to refuse the private id; only followers are compared by
        // window. This keeps repeated calls from stacking followers for the same window.
        if (handler && SUCCEEDED(handler->QueryInterface(kFollowerIid, &follower)) && follower != nullptr) {
          following = following || static_cast<AncestorFollower*>(static_cast<IDispatch*>(follower))->Window() == documentWindow;
          static_cast<IDispatch*>(follower)->Release();
        }
      }
      if (following) continue;
      auto* made = new AncestorFollower(documentWindow);
      // Adopt takes over the reference the follower was born with, so no Release follows here.
      handlers.push_back(platform::ComPtr<IDispatch>::Adopt(made));
    }
  }
  return true;
}

HWND CreateBehaviorRefContainer(HWND documentWindow) {
  if (documentWindow == nullptr || !IsWindow(documentWindow)) return nullptr;
  platform::window::RegisterStaticControlClass();
  // WS_VISIBLE is left out: the container has no size yet and stays hidden until
  // PlaceBehaviorWindow shows it.
  constexpr DWORD kStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  HWND window = CreateWindowExA(0, "STATIC", "", kStyle, 0, 0, 0, 0, documentWindow,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBehaviorRefContainerId)), nullptr,
                                nullptr);
  if (window == nullptr) return nullptr;
  SetPropA(window, kRefContainerMark, reinterpret_cast<HANDLE>(1));
  SetPropA(window, "PAINTING::DEFAULT", reinterpret_cast<HANDLE>(1));
  const LONG_PTR saved = SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RefContainerProc));
  // Until this is stored, RefContainerProc finds no saved procedure and falls back to
  // DefWindowProcA.
  SetPropA(window, kSavedProcProperty, reinterpret_cast<HANDLE>(saved));
  return window;
}

HWND CreateBehaviorControl(HWND documentWindow, const char* className, DWORD style, uint32_t behaviorId) {
  platform::user::RegisterCommonControlClasses();
  HWND container = CreateBehaviorRefContainer(documentWindow);
  if (container == nullptr) return nullptr;
  HWND control = CreateWindowExA(0, className, "", style | WS_VISIBLE, 0, 0, 0, 0, container, nullptr, nullptr, nullptr);
  if (control == nullptr) {
    DestroyWindow(container);
    return nullptr;
  }
  // Set only after creation, so notifications sent while the control is being made find no
  // behavior.
  SetPropA(control, "CVYRBEHAVIOR", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(behaviorId)));
  return control;
}

void DestroyBehaviorControl(HWND control) {
  if (control == nullptr || !IsWindow(control)) return;
  RemovePropA(control, "CVYRBEHAVIOR");  // its last notifications reach no behavior
  HWND target = TargetOf(control);
  DestroyWindow(target);
  // Destroying the container takes its children along; this covers a control that still exists
  // afterwards.
  if (target != control && IsWindow(control)) DestroyWindow(control);
}

// Visibility is applied first, and a hidden element returns 0 before anything is measured. Showing
// a window without moving it also returns 0.
int PlaceBehaviorWindow(IDispatch* element, HWND control) {
  if (element == nullptr || control == nullptr || !IsWindow(control)) return 0;
  HWND target = TargetOf(control);
  const bool visible = IsElementVisibleUpChain(element);
  // A tree with the container's own scroll bar beside it places the bar, and itself, as it
  // comes and goes.
  const UINT adjustScroll = RegisterWindowMessageA("CMSG_WINDOWADJUSTRELATEDSCROLL");
  const bool simulatedBar = target != control && GetDlgItem(target, kSimulatedScrollBarId) != nullptr;
  if (simulatedBar) SendMessageA(control, adjustScroll, visible ? 1 : 0, 0);
  // SW_SHOWNA shows the window without activating it, so the focus stays where it was.
  ShowWindow(target, visible ? SW_SHOWNA : SW_HIDE);
  if (!visible) return 0;
  ElementClientRect at;
  if (!GetElementClientRect(element, &at)) return 0;
  RECT current{};
  GetWindowRect(target, &current);
  POINT corner{current.left, current.top};
  // GetWindowRect gives screen coordinates, while the element's rectangle and SetWindowPos work in
  // those of the parent.
  ScreenToClient(GetParent(target), &corner);
  const RECT relative{corner.x, corner.y, corner.x + (current.right - current.left),
                      corner.y + (current.bottom - current.top)};
  const UINT flags = PlacementFlags(relative, at.x, at.y, at.width, at.height);
  // No flags means the window is already in place, which spares a needless move and repaint.
  if (flags == 0) return 0;
  SetWindowPos(target, nullptr, at.x, at.y, at.width, at.height, flags);
  // With a simulated bar the tree arranges itself and the bar. Otherwise the control is set to the
  // container's corner at the same size; clearing 0x2 (SWP_NOMOVE) makes the position 0, 0 count
  // even when the container only changed size.
  if (simulatedBar) SendMessageA(control, adjustScroll, 0, 0);
  else if (target != control) SetWindowPos(control, nullptr, 0, 0, at.width, at.height, flags & ~0x2u);
  return 1;
}

void PostBehaviorControlRefresh(HWND control) {
  if (control == nullptr || !IsWindow(control) || GetPropA(control, kRefreshPendingProperty) != nullptr) return;
  HWND container = TargetOf(control);
  if (container == control) return;
  // The pending mark is set only when the post succeeded; otherwise a failed post would block
  // later requests for this control.
  if (PostMessageA(container, kRefreshMessage, reinterpret_cast<WPARAM>(control), 0))
    SetPropA(control, kRefreshPendingProperty, reinterpret_cast<HANDLE>(1));
}

}  // namespace vyr::ui
