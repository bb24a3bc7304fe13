// How the objects of the document model (nodes, the document, collections, styles, the
// location) appear to a page's script. Each implements one interface of the model; an
// interface's members live once per page on its prototype object, whose prototype is its
// parent interface's (HTMLSelectElement -> HTMLElement -> Element -> Node -> Object), and the
// window names each interface. Every method and accessor acts on its `this` and refuses a
// `this` of another kind with a script error, as Function.prototype.call promises. Names an
// interface does not list (expandos, the items of a collection or form, a behavior's members,
// style properties) are asked of the object itself.
// This is not the bridge of the container's native objects (native_proxy.cpp): page objects
// only reach script through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dispatch.h"

namespace platform::html {

struct PageMember {
  enum Kind : uint8_t {
    kMethod,    // a function on the prototype
    kProperty,  // an accessor with a setter
    kReadOnly,  // an accessor without one: writes change nothing
    kConstant,  // a number on the interface object and its prototype (its value in `id`)
  };
  const char16_t* name;  // as script spells it
  Kind kind;
  DISPID id;  // the member's DISPID on the object (InvokeEx), or a constant's value
  uint8_t length = 0;  // a method's declared argument count (its function's length)
};

struct PageInterface {
  const char* name;  // the class name script sees ("HTMLSelectElement")
  const PageInterface* parent;
  const PageMember* members;
  size_t memberCount;
  uint32_t flags = 0;
};
// Items by position: obj[n] reads the item, undefined past the last (PageObject::Item).
constexpr uint32_t kPageIndexed = 0x1;
// The window has no object of this name (the interface exists only as a prototype).
constexpr uint32_t kPageUnnamed = 0x2;
// A plain record of values (a client rectangle): for-in and Object.keys list its members, as
// the mode's browser lists them, so that a library copying one ($.extend({}, rect)) gets them.
constexpr uint32_t kPageListed = 0x4;
// The object may be called as a function (the mode's document.all("name")): the call reaches
// its DISPID_VALUE as a method.
constexpr uint32_t kPageCallable = 0x8;
// The object's items by name come before its interface's members (a form's controls: a field
// called "action" is what form.action reads). The object's GetDispID answers such a name with
// another DISPID than the member's.
constexpr uint32_t kPageNamedFirst = 0x10;

// Whether `iface` is `base` or inherits from it.
bool PageInterfaceIs(const PageInterface* iface, const PageInterface* base);
// The member `name` of the interface or of one it inherits from (the nearest one), with the
// interface that declares it; null when none has it. `caseSensitive` false compares ASCII
// letters without case, as native callers may ask.
const PageMember* FindPageMember(const PageInterface* iface, std::u16string_view name, bool caseSensitive,
                                 const PageInterface** owner = nullptr);

// Offered by every object of the document model besides its IDispatchEx, through which its
// members are read, written and called by their DISPIDs.
struct IPageObject : IUnknown {
  virtual const PageInterface* Interface() = 0;
  // Interfaces flagged kPageIndexed: the item at `index` (S_FALSE, nothing set, past the last;
  // a failure when the object's page has gone) and how many there are.
  virtual HRESULT Item(uint32_t index, VARIANT* item) = 0;
  virtual HRESULT ItemCount(uint32_t* count) = 0;
  // obj[n] = value: S_OK when the object took it, S_FALSE when its items are read only (the
  // write is ignored, as for an array that is frozen), a failure for a value it refuses.
  virtual HRESULT PutItem(uint32_t index, const VARIANT& value) = 0;
};
extern const IID IID_IPageObject;

}  // namespace platform::html
