// The native windows of list, tree and header elements: a reference container ("STATIC",
// control 4000) in the page's window carries the control, so that showing, hiding and placing
// act on the container and the control simply fills it. The container hands the control's
// notifications to the element's behavior, which turns them into the element's events, and
// runs the behaviors' deferred refreshes of their controls.
#pragma once

#include <cstdint>

#include "platform/dispatch.h"
#include "platform/user/controls.h"
#include "platform/user/user.h"
#include "script/values.h"

namespace vyr::ui {

constexpr int kBehaviorRefContainerId = 4000;

// A hidden reference container in `documentWindow` with "CBEHAVIORREFCONTAINER" and
// "PAINTING::DEFAULT" set; null when the window is gone.
HWND CreateBehaviorRefContainer(HWND documentWindow);
// The control `className` with `style` filling a new reference container, naming the behavior
// in "CVYRBEHAVIOR"; null when either window could not be made.
HWND CreateBehaviorControl(HWND documentWindow, const char* className, DWORD style, uint32_t behaviorId);
// Destroys the control and its reference container.
void DestroyBehaviorControl(HWND control);
// Puts the reference container of `control` (or the control itself) on the element's client
// rectangle and shows it while the element and its ancestors are displayed, hides it otherwise;
// the control fills the container. 1 when it moved or changed size.
int PlaceBehaviorWindow(IDispatch* element, HWND control);
// Asks the behavior named by the control's "CVYRBEHAVIOR" to refresh the control after the
// running script returns (one request at a time per control).
void PostBehaviorControlRefresh(HWND control);

class ElementBehavior;

// A notification from a control an element behavior placed: the behavior named by the control
// (or by a window between it and its reference container) answers it and sets `handled`.
LRESULT NotifyElementBehavior(HWND window, NMHDR* header, bool* handled);

// A label edit of the element's control is about to start: the page hears "onbeforelabeledit"
// with `data`. An answer of false refuses the edit (1); a text answer becomes the edit box's
// text; an edit that goes on draws its box. The answer for the control.
LRESULT AskBeforeLabelEdit(ElementBehavior* owner, VYRJSArray* data, HWND edit);
// The label edit ended with `typed` (null: cancelled): the page hears "onafterlabeledit" with
// `data` (the new text appended); the new label stays when the page answers true, or could not
// be asked, and the edit was not cancelled.
bool AskAfterLabelEdit(ElementBehavior* owner, VYRJSArray* data, const char* typed);

// Makes the element and each of its ancestors re-place the native windows of the page's window
// when they scroll, move or are resized (one follower per element and window), so a control
// stays over its element when a box around it scrolls. False when the element is no element of
// a live page.
bool FollowAncestorsOfElement(IDispatch* element, HWND documentWindow);

}  // namespace vyr::ui
