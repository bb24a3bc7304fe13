// Element geometry and the small element helpers the behaviors share: members of an element's
// script object read and written by name, the element's client rectangle in the coordinates
// of its document's view (offsets and client edges summed up the offsetParent chain, scroll
// positions taken off), whether it and its ancestors are shown, finding an element by id, and
// the window-position flags that place a native window over an element.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dispatch.h"
#include "platform/user/user.h"

namespace vyr::ui {

// A member of a script object read (property get) or written (property put); false when the
// object has no such member or the call fails.
bool GetObjectMember(IDispatch* object, const char16_t* name, VARIANT* out);
bool PutObjectMember(IDispatch* object, const char16_t* name, const VARIANT& value);
bool PutObjectText(IDispatch* object, const char16_t* name, const std::string& text);
// A method call with text arguments; false when the object has no such method or it fails.
bool CallObjectMethod(IDispatch* object, const char16_t* name, const std::u16string* args, int count, VARIANT* out);
int32_t ObjectInt(IDispatch* object, const char16_t* name, int32_t fallback);
std::string ObjectText(IDispatch* object, const char16_t* name);

struct ElementClientRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t scrollX = 0, scrollY = 0;  // scroll positions summed up the chain
};
// False when the element is no element (it has no clientWidth).
bool GetElementClientRect(IDispatch* element, ElementClientRect* out);

// The current style's visibility is not "hidden" and its display not "none" (any case).
bool IsElementDisplayed(IDispatch* element);
// The element and each parent element are displayed.
bool IsElementVisibleUpChain(IDispatch* element);

// The element whose id (or name) is `id` in the element's document (a new reference), or in the
// subtree under `within` when it is given; null when there is none.
IDispatch* FindElementById(IDispatch* anyElement, const std::string& id, IDispatch* within = nullptr);
// Whether two script objects are the same element.
bool SameObject(IUnknown* a, IUnknown* b);

constexpr UINT kPlaceNoChange = 0x607;  // SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING
// The flags that move a window from `current` (relative to its parent) to x, y, width, height:
// 0x605 when only the position differs, 0x606 when only the size does, 0x604 for both, and 0
// when the window is already there (nothing to do).
UINT PlacementFlags(const RECT& current, int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace vyr::ui
