// Helpers that native code uses on a document directly, outside the delivery of calls: calling
// a named function of the page, firing a DOM event at an element with data for the handler and
// reading its answer, cancelling an event, scrolling to an anchor, navigating a container's
// browser (at once or through a posted request) and injecting a script file. They run on the
// document's own thread and stop quietly at the first thing that is missing.
#pragma once

#include <string>

#include "platform/html/document/browser.h"
#include "platform/html/document/dom.h"
#include "platform/safearray.h"
#include "script/script_container.h"
#include "script/values.h"

// A parameter record in DISPPARAMS form (last argument first). With a function object, its
// first slot holds the function and is passed as the named argument DISPID_THIS.
struct VYRDispParams {
  std::vector<VARIANT> slots;
  DISPID thisName = DISPID_THIS;
  bool hasThis = false;
  DISPPARAMS params{};
};
// The array's elements as call arguments: the function object (when given) first, the
// elements in reverse order, the caller object (when given) last, so that the script sees
// (caller, element 0, element 1, ...) and `this` is the function. Null for a bad array.
VYRDispParams* DispParamsFromSafeArray(IDispatch* function, SAFEARRAY* array, IDispatch* caller);
void FreeDispParams(VYRDispParams* record);

// Calls the page's global function `name` (letter case kept) with the array's elements as
// arguments. E_FAIL when the document has no script.
HRESULT InvokeNamedDocumentFunction(platform::html::Document* document, const char* name,
                                    SAFEARRAY* arguments, VARIANT* result);

// Fires `eventName` ("onclick" or "click") at the element with a fresh event object. With an
// attribute name and data, the data is put on the event under that attribute (callers use
// "VYREventData"; the data is consumed) and a handler may answer by setting the attribute
// "VYRReturnValue", which becomes the answer whether or not the event was cancelled. Without
// them the answer is the event's returnValue when no handler cancelled it. `result` receives
// the answer (VT_UI4 0 when nothing could be fired). Returns VARIANT_TRUE unless a handler
// cancelled the event or nothing could be fired.
VARIANT_BOOL FireHTMLElementEvent(platform::html::Document* document,
                                  platform::html::DomNode* element, const char* eventName,
                                  const char* dataAttribute, VARIANT* data, VARIANT* result);
// The same with the list packed into one script array as the data.
VARIANT_BOOL FireHTMLElementEventArgs(platform::html::Document* document,
                                      platform::html::DomNode* element, const char* eventName,
                                      const char* dataAttribute, VYRJSArray* list,
                                      VARIANT* result);
// Stops an event's bubbling and default action; `result` (when given) becomes false. 0.
int CancelHTMLEvent(IDispatch* event, VARIANT* result);

// Brings the anchor named `name` (an <a name> or an element id) into view; false when the page
// has no such anchor.
bool ScrollToAnchor(platform::html::WebBrowser* browser, const char* name);

// Navigation flag: post the request to the container's window instead of navigating now.
constexpr DWORD VYRNAV_ASYNC = 0x4000;
// Navigates the container's browser: the result of its Navigate2, or 1 when the container has
// no browser and no navigator takes it. With VYRNAV_ASYNC the navigation runs later on the
// window's thread and the result is S_OK once it is on its way: through the installed navigator
// for containers whose browser the document host keeps, else as a request posted to the window,
// whose procedure performs it through VYRHandleNavigateRequestMessage. E_INVALIDARG for an empty
// address; E_FAIL for a container without an attached browser, for a posted navigation that
// nothing could perform (no browser and no navigator) and for a request that could not be
// posted. The headers and POST data go with the browser's request (a body makes a request to a
// web server a POST); the target frame is carried along and not used: a container shows one page.
HRESULT VYRContainerNavigate(DWORD flags, const char* targetFrame, const char* url,
                             const char* headers, const char* postData,
                             const VYRContainerRef& container, const VYRContainerRef& source);
// The navigator of containers whose browser a higher library keeps (the document host, through
// the services layer at start-up): `posted` asks for the navigation after the message the
// window's thread handles now. S_OK when done or on its way; a failure when the window has no
// such container, or the browser's own failure.
using VYRContainerNavigator = HRESULT (*)(HWND window, const std::string& url, DWORD flags,
                                          const std::string& headers, const std::string& postData, bool posted);
void VYRSetContainerNavigator(VYRContainerNavigator navigator);
// 1 when the request was posted to the container's window, 0 when it could not be.
int PostNavigateRequest(const char* url, const char* targetFrame, const char* headers,
                        const char* postData, DWORD flags, const VYRContainerRef& container,
                        const VYRContainerRef& source);
// The registered message that carries a posted navigation (lParam: the request's id).
UINT VYRNavigateRequestMessage();
// The container window procedure's half: true when `message` was a navigation request.
bool VYRHandleNavigateRequestMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
size_t VYRPendingNavigateRequestCount();
// Drops the requests aimed at (or made for) a container that goes away.
void VYRCancelNavigateRequests(const VYRContainerRef& container);

// The last script element of the page (the one that runs while a page's scripts load), or null.
platform::html::DomNode* GetLastScriptElement(platform::html::Document* document);

// Reads a script file (by its byte-order mark) and runs it in the document as a script element
// appended to the page. 1 when it ran, 0 when the file cannot be read or the script failed.
int InjectScriptFile(const char* path, platform::html::Document* document);
