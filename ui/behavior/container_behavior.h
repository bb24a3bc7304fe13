// The "VYRContainer" behavior: a child container made for the element (its loader, name and
// window flags from the element's properties), whose window lives inside the page's window on
// the element's client rectangle, shown while the element is, and goes when the behavior
// leaves its element. An existing container can be moved into the element instead: its page's
// window events then go to the element's page, which first hears what the container's browser
// reported meanwhile, and one that asked for it goes back where it came from when the element
// lets it go. Script reaches it through the element's members "Loader", "LoaderAsCode",
// "VYRId", "TopMost", "ResetNavigationState", "LoaderCSS", "RegisterEvent" and "Quit".
#pragma once

#include <cstdint>
#include <string>

#include "platform/dispatch.h"
#include "platform/user/user.h"

namespace vyr::host {
class BrowserContainer;
}

namespace vyr::ui {

class ElementBehavior;

// Window flag of a loader given as code (a page's markup) instead of a path.
constexpr DWORD kWindowFlagLoaderAsCode = 0x8000000;
// The most of a "LoaderCSS" file that is taken as the child's style sheet.
constexpr size_t kLoaderCssLimit = 1 << 20;

class HostedContainer {
 public:
  enum Member : DISPID {
    kLoader = 1, kLoaderAsCode = 2, kVYRId = 4, kTopMost = 5, kResetNavigationState = 6, kLoaderCSS = 7,
    kRegisterEvent = 8, kQuit = 1000,
  };
  explicit HostedContainer(ElementBehavior* owner);
  ~HostedContainer();
  HostedContainer(const HostedContainer&) = delete;
  HostedContainer& operator=(const HostedContainer&) = delete;

  // Makes the child container and loads its first page; or, when the element's "AttachFrom"
  // names a live container of this thread (its "VYRIBC" object), moves that container's window
  // into the element, and the element that showed it before lets it go.
  void Create();
  // Whether the container came from another element or window through "AttachFrom".
  bool Attached() const { return attached_; }
  // Forgets the container without closing it: another element took it.
  void LetGo();
  // An attached container whose "VYRIBC" object said "AutoDetachOnClose" goes back, when the
  // element lets it go, to the window and event window it came from, hidden and detached
  // again; true when it went back.
  bool ReturnAttached();
  // Places the child's window on the element's client rectangle (1 when it moved or was
  // sized) and shows it while the element and its ancestors are shown.
  int Place();
  // The child container, or null once it has gone.
  host::BrowserContainer* Container() const;
  // The flags the last placement used (0: the window was already there).
  UINT LastPlacementFlags() const { return lastFlags_; }
  void Close();

  HRESULT GetDispID(const std::u16string& name, DISPID* id) const;
  const char16_t* MemberName(DISPID id) const;
  HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);

 private:
  ElementBehavior* owner_;
  // The live container of this thread that the element's attribute (a "VYRIBC" object) names;
  // null for anything else.
  host::BrowserContainer* NamedContainer(const char* attribute) const;
  // Takes the window of an existing container into the element and puts the container under
  // `parent`; false when it may not be taken.
  bool Attach(host::BrowserContainer* source, host::BrowserContainer* parent);
  // The new container's first page, window argument, style sheet and namespaces, as the
  // element's properties give them.
  void Prepare(host::BrowserContainer* child);
  HWND window_ = nullptr;  // the child container's window; checked against live containers
  UINT lastFlags_ = 0;
  bool attached_ = false;
  // Where an attached container came from: its window's owner mark, parent window and style,
  // and the window its script events went to.
  HANDLE savedOwner_ = nullptr;
  HWND savedParent_ = nullptr;
  LONG savedStyle_ = 0;
  HWND savedEventWindow_ = nullptr;
  HWND savedParentContainer_ = nullptr;  // the window of the container it belonged to
  // Tells the new page what the container's browser reported while nobody showed it, or that
  // its page asked to close meanwhile.
  void ReplayReported(host::BrowserContainer* source);
};

}  // namespace vyr::ui
