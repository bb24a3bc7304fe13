// Document helpers for native code: named page functions, element events with data for the
// handler, event cancelling, anchors, navigation (direct or posted) and script injection.
// Posted navigation requests are named by registry ids, never by addresses; a request whose
// window went away is dropped with its texts.
#include "script/document_helpers.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/runtime/files.h"
#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "platform/bstr.h"
#include "platform/html/document_access.h"
#include "platform/text.h"

using platform::ComPtr;
using platform::html::Document;
using platform::html::DomNode;

namespace {

// The reference that QueryInterface adds passes to the returned pointer through Adopt. A null
// object, or one without the interface, gives an empty pointer that callers can test.
ComPtr<IDispatchEx> QueryEx(IUnknown* object) {
  if (!object) return ComPtr<IDispatchEx>();
  void* out = nullptr;
  object->QueryInterface(IID_IDispatchEx, &out);
  return ComPtr<IDispatchEx>::Adopt(static_cast<IDispatchEx*>(out));
}

// The id is set back to DISPID_UNKNOWN on failure because a failed lookup may have written
// something else there, so callers have one value to compare with.
DISPID IdOf(IDispatchEx* object, const char16_t* name) {
  BSTR b = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(object->GetDispID(b, fdexNameCaseSensitive, &id))) id = DISPID_UNKNOWN;
  SysFreeString(b);
  return id;
}

// A property put passes the new value as an argument named DISPID_PROPERTYPUT, hence one argument
// and one named argument. `value` is a shallow copy that is not cleared here: whatever it owns
// stays with the caller.
HRESULT PutProperty(IDispatchEx* object, const char16_t* name, VARIANT value) {
  DISPID id = IdOf(object, name);
  if (id == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  return object->InvokeEx(id, LOCALE_EN_US, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                          nullptr);
}

// Calls a method with arguments in script order.
HRESULT CallMethod(IDispatchEx* object, const char16_t* name, std::vector<VARIANT> args,
                   VARIANT* result) {
  DISPID id = IdOf(object, name);
  if (id == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
  // DISPPARAMS wants the last argument first, so {name, data, flags} is passed as flags, data,
  // name. These are shallow copies: nothing is cleared here and the caller still frees its own
  // variants.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                    static_cast<UINT>(reversed.size()), 0};
  return object->InvokeEx(id, LOCALE_EN_US, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

// The caller owns the returned variant and must clear it.
VARIANT Bstr(const char* text) {
  VARIANT v;
  VariantFromString(&v, text);
  return v;
}

// Only a real boolean false cancels. An empty variant, a null or a number 0 does not, so a handler
// that returns nothing leaves the event alive.
bool IsCancel(const VARIANT& value) { return value.vt == VT_BOOL && value.boolVal == VARIANT_FALSE; }

// ---- posted navigation requests ----

struct NavigateRequest {
  VYRContainerRef container;
  VYRContainerRef source;
  // The texts are copies, since the request outlives the call that posted it and the caller's
  // buffers may be gone by then.
  std::string url;
  std::string targetFrame;
  std::string headers;
  std::string postData;
  DWORD flags = 0;
};

// Guards both the request map and gNextNavigateId. The navigator is atomic instead, as it is read
// without this lock.
std::mutex gNavigateLock;
std::map<uint32_t, NavigateRequest> gNavigateRequests;
std::atomic<VYRContainerNavigator> gNavigator{nullptr};
uint32_t gNextNavigateId = 1;

// Building a std::string from a null pointer is undefined, so null optional texts become empty
// here.
std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

// With function f, elements [a, b] and caller c, the slots become f, b, a, c. The record is made
// on the heap because its params point into the record itself: it must not be copied, and
// FreeDispParams releases it.
VYRDispParams* DispParamsFromSafeArray(IDispatch* function, SAFEARRAY* array, IDispatch* caller) {
  auto* record = new VYRDispParams;
  auto addDispatch = [&](IDispatch* object) {
    VARIANT v;
    VariantInit(&v);
    VariantFromDispatch(&v, object);
    record->slots.push_back(v);
  };
  if (function) addDispatch(function);
  if (array) {
    LONG low = 0, high = -1;
    // Just one-dimensional arrays are accepted. On refusal the function slot already added is
    // released with the record. An empty array has an upper bound one below its lower bound, so
    // the loop adds nothing.
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &low)) ||
        FAILED(SafeArrayGetUBound(array, 1, &high))) {
      FreeDispParams(record);
      return nullptr;
    }
    for (LONG i = high; i >= low; --i) {
      VARIANT v;
      VariantInit(&v);
      LONG at = i;
      // An element that cannot be read is passed as an empty variant, so the others keep their
      // argument positions.
      if (FAILED(SafeArrayGetElement(array, &at, &v))) VariantInit(&v);
      record->slots.push_back(v);
    }
  }
  if (caller) addDispatch(caller);
  // Taken only after the last push_back, since a growing vector moves its buffer and would leave
  // rgvarg dangling.
  record->params.rgvarg = record->slots.empty() ? nullptr : record->slots.data();
  record->params.cArgs = static_cast<UINT>(record->slots.size());
  // Named arguments come first in rgvarg, so the single name DISPID_THIS pairs with slot 0, where
  // the function was pushed before anything else.
  if (function) {
    record->hasThis = true;
    record->params.rgdispidNamedArgs = &record->thisName;
    record->params.cNamedArgs = 1;
  }
  return record;
}

void FreeDispParams(VYRDispParams* record) {
  if (!record) return;
  // Destroying the vector would not release the strings and objects inside the variants, so each
  // is cleared first.
  for (VARIANT& v : record->slots) VariantClear(&v);
  delete record;
}

HRESULT InvokeNamedDocumentFunction(Document* document, const char* name, SAFEARRAY* arguments,
                                    VARIANT* result) {
  // Set before the first check, so the caller can read and clear `result` after any failure.
  if (result) VariantInit(result);
  if (!document || !document->Engine() || !name) return E_FAIL;
  ComPtr<IDispatchEx> script = ComPtr<IDispatchEx>::Adopt(document->Engine()->WindowObject());
  if (!script) return E_FAIL;
  BSTR member = platform::BstrFromAnsi(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = script->GetDispID(member, fdexNameCaseSensitive, &id);
  SysFreeString(member);
  if (FAILED(hr)) return hr;
  // Without a function or caller the page's function sees just the array's elements. A null array
  // is a call without arguments; null comes back only for an array that was refused.
  VYRDispParams* params = DispParamsFromSafeArray(nullptr, arguments, nullptr);
  if (!params) return E_INVALIDARG;
  // Receives the return value when the caller wants none, so that it can still be released.
  // Otherwise it stays empty and clearing it does nothing.
  VARIANT local;
  VariantInit(&local);
  constexpr LCID kSystemDefault = 0x800;
  hr = script->InvokeEx(id, kSystemDefault, DISPATCH_METHOD, &params->params,
                        result ? result : &local, nullptr, nullptr);
  VariantClear(&local);
  FreeDispParams(params);
  return hr;
}

VARIANT_BOOL FireHTMLElementEvent(Document* document, DomNode* element, const char* eventName,
                                  const char* dataAttribute, VARIANT* data, VARIANT* result) {
  VARIANT answer;
  VariantFromULong(&answer, 0);
  if (result) VariantInit(result);
  // Each return goes through here, so the early failures also fill `result` and consume `data`.
  auto finish = [&](VARIANT_BOOL fired) {
    if (result) VariantCopy(result, &answer);
    VariantClear(&answer);
    if (data) VariantClear(data);  // consumed in every case
    return fired;
  };
  platform::html::ScriptEngine* engine = document ? document->Engine() : nullptr;
  if (!engine || !element || !eventName || !*eventName || !engine->OnOwnerThread()) {
    return finish(VARIANT_FALSE);
  }
  // "Click", "click" and "onClick" all become the key "onclick", under which handlers are looked
  // up; the event object gets the part after "on", "click".
  std::string key = platform::ToLowerAscii(eventName);
  if (key.rfind("on", 0) != 0) key = "on" + key;
  ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(
      engine->CreateEventObject(platform::html::Utf8ToUtf16(key.substr(2))));
  if (!event) return finish(VARIANT_FALSE);
  bool withData = dataAttribute && *dataAttribute && data;
  if (withData) {
    VARIANT flags;
    VariantFromLong(&flags, 0);
    VARIANT name = Bstr(dataAttribute);
    // The argument list holds shallow copies: `name` is cleared below and `data` in finish. A
    // failure is ignored, and the event then fires without its data.
    CallMethod(event.Get(), u"setAttribute", {name, *data, flags}, nullptr);
    VariantClear(&name);
  }
  // The element's handlers in the document's order: attached, then the assigned property
  // handler, else the attribute's text (run with the event as window.event).
  bool fired = true;
  // A handler that returns false marks the event as cancelled, but the remaining handlers still
  // run.
  auto run = [&](IDispatch* handler) {
    VARIANT r;
    VariantInit(&r);
    engine->FireEvent(handler, event.Get(), &r);
    if (IsCancel(r)) fired = false;
    VariantClear(&r);
  };
  auto handlers = element->handlers[key];  // copy: a handler may detach itself
  for (auto& handler : handlers) run(handler.Get());
  auto assigned = element->propertyHandlers.find(key);
  if (assigned != element->propertyHandlers.end()) {
    // A reference of its own keeps the handler alive if it replaces the element's property while
    // running. A property that is present but null runs nothing, and the attribute's text is not
    // tried either.
    ComPtr<IDispatch> handler = assigned->second;
    if (handler) run(handler.Get());
  } else if (const std::string* text = element->Attribute(key); text && !text->empty()) {
    // The previous window.event is put back afterwards, so an event fired from within another
    // handler does not leave the outer one with the wrong object.
    VARIANT previous;
    engine->GetGlobal(u"event", &previous);
    VARIANT current;
    VariantInit(&current);
    VariantFromDispatch(&current, event.Get());
    engine->SetGlobal(u"event", current);
    VariantClear(&current);
    VARIANT r;
    VariantInit(&r);
    engine->ExecScript(platform::html::Utf8ToUtf16(*text), u"", &r);
    if (IsCancel(r)) fired = false;
    VariantClear(&r);
    engine->SetGlobal(u"event", previous);
    VariantClear(&previous);
  }
  // Read after all handlers have run, because a handler can also cancel by setting this property
  // to false, as CancelHTMLEvent does. A cancelled event without data keeps the initial answer,
  // VT_UI4 0.
  VARIANT returnValue;
  VariantInit(&returnValue);
  BSTR rv = SysAllocString(u"returnValue");
  platform::html::GetPropertyByName(event.Get(), rv, &returnValue);
  SysFreeString(rv);
  if (IsCancel(returnValue)) fired = false;
  if (fired) {
    VariantClear(&answer);
    VariantCopy(&answer, &returnValue);
  }
  VariantClear(&returnValue);
  if (withData) {
    VARIANT got;
    VariantInit(&got);
    VARIANT flags;
    VariantFromLong(&flags, 1);
    VARIANT name = Bstr("VYRReturnValue");
    CallMethod(event.Get(), u"getAttribute", {name, flags}, &got);
    VariantClear(&name);
    VariantClear(&answer);
    // A plain assignment hands the content over to `answer`, which finish clears; clearing `got`
    // as well would release it twice. This replaces the returnValue answer even when no handler
    // set the attribute.
    answer = got;
  }
  return finish(fired ? VARIANT_TRUE : VARIANT_FALSE);
}

VARIANT_BOOL FireHTMLElementEventArgs(Document* document, DomNode* element,
                                      const char* eventName, const char* dataAttribute,
                                      VYRJSArray* list, VARIANT* result) {
  // Not cleared here, because FireHTMLElementEvent consumes its data on every path. A null list
  // passes no data, so the attribute name is then ignored as well.
  VARIANT packed;
  VariantInit(&packed);
  if (list) JSArrayToVariant(list, &packed);
  return FireHTMLElementEvent(document, element, eventName, dataAttribute,
                              list ? &packed : nullptr, result);
}

// The false returnValue is what FireHTMLElementEvent checks once the handlers are done. A null
// event, or one without IDispatchEx, is skipped, yet `result` still becomes false.
int CancelHTMLEvent(IDispatch* event, VARIANT* result) {
  if (ComPtr<IDispatchEx> object = QueryEx(event)) {
    VARIANT yes, no;
    VariantFromBool(&yes, true);
    VariantFromBool(&no, false);
    PutProperty(object.Get(), u"cancelBubble", yes);
    PutProperty(object.Get(), u"returnValue", no);
  }
  if (result) VariantFromBool(result, false);
  return 0;
}

bool ScrollToAnchor(platform::html::WebBrowser* browser, const char* name) {
  Document* document = browser ? browser->document() : nullptr;
  if (!document || !name || !*name) return false;
  DomNode* target = nullptr;
  // The first <a> whose name matches exactly, letter case included, wins over an element with that
  // id.
  for (DomNode* node : document->GetElementsByTagName("a")) {
    const std::string* anchor = node->Attribute("name");
    if (anchor && *anchor == name) {
      target = node;
      break;
    }
  }
  if (!target) target = document->GetElementById(name);
  if (!target) return false;
  // The document host has no layout: the element is asked to show itself when it can.
  if (ComPtr<IDispatchEx> element = ComPtr<IDispatchEx>::Adopt(document->ElementObject(target))) {
    VARIANT top;
    VariantFromBool(&top, true);
    CallMethod(element.Get(), u"scrollIntoView", {top}, nullptr);
  }
  // True means the anchor exists: the outcome of scrollIntoView is not checked.
  return true;
}

HRESULT VYRContainerNavigate(DWORD flags, const char* targetFrame, const char* url,
                             const char* headers, const char* postData,
                             const VYRContainerRef& container, const VYRContainerRef& source) {
  // Nothing to navigate is a failure, never S_OK: callers report success on S_OK.
  if (!url || !*url) return E_INVALIDARG;
  if (!container || !container->browserAttached) return E_FAIL;
  // Loaded once, so the test and the call below use the same pointer even if another thread
  // installs a different navigator in between.
  const VYRContainerNavigator navigator = gNavigator.load();
  if (flags & VYRNAV_ASYNC) {
    // A container whose browser the document host keeps is navigated by the host on the
    // window's thread; others take the request through their window procedure.
    if (!container->browser && navigator) {
      // The flag is taken off because `posted` already asks for the delay: flags 0x4001 arrive as
      // 0x1.
      return navigator(container->window, url, flags & ~VYRNAV_ASYNC, Text(headers), Text(postData), true);
    }
    // Nothing could ever navigate a container without a browser: no request is left waiting.
    if (!container->browser) return E_FAIL;
    return PostNavigateRequest(url, targetFrame, headers, postData, flags & ~VYRNAV_ASYNC,
                               container, source)
               ? S_OK
               : E_FAIL;
  }
  if (container->browser) return container->browser->Navigate2(url, flags, Text(headers), Text(postData));
  if (navigator) return navigator(container->window, url, flags, Text(headers), Text(postData), false);
  // 1 is a success code to SUCCEEDED, so a caller that must know whether anything was navigated
  // has to compare with S_OK.
  return 1;
}

void VYRSetContainerNavigator(VYRContainerNavigator navigator) { gNavigator = navigator; }

UINT VYRNavigateRequestMessage() {
  // Registered once, on first use. The system gives the same number for the same string, so sender
  // and window procedure agree on it.
  static const UINT message = RegisterWindowMessageA("CMSG_VYRVBCNAVIGATEASYNCH");
  return message;
}

int PostNavigateRequest(const char* url, const char* targetFrame, const char* headers,
                        const char* postData, DWORD flags, const VYRContainerRef& container,
                        const VYRContainerRef& source) {
  if (!container) return 0;
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(gNavigateLock);
    // After 0xFFFFFFFF the counter wraps to 0, which is skipped, as are ids of requests still
    // waiting; a reused id therefore cannot overwrite one.
    do {
      id = gNextNavigateId++;
    } while (id == 0 || gNavigateRequests.count(id));
    // Stored before the message is posted, since the window's thread may handle it before
    // PostMessageA returns.
    gNavigateRequests[id] = NavigateRequest{container, source,        Text(url), Text(targetFrame),
                                            Text(headers), Text(postData), flags};
  }
  if (!PostMessageA(container->window, VYRNavigateRequestMessage(), 0, static_cast<LPARAM>(id))) {
    std::lock_guard<std::mutex> guard(gNavigateLock);
    // No message will come for this id, so the entry would otherwise stay in the map and hold its
    // container references.
    gNavigateRequests.erase(id);
    return 0;
  }
  return 1;
}

bool VYRHandleNavigateRequestMessage(HWND, UINT message, WPARAM, LPARAM lParam) {
  if (message != VYRNavigateRequestMessage()) return false;
  NavigateRequest request;
  {
    std::lock_guard<std::mutex> guard(gNavigateLock);
    auto it = gNavigateRequests.find(static_cast<uint32_t>(lParam));
    // The request was cancelled after its message was posted. The message is still ours, so it
    // counts as handled.
    if (it == gNavigateRequests.end()) return true;
    // Moved out and erased under the lock, so a request runs at most once. The navigation itself
    // runs after the lock is released: it may post another request, which takes the same
    // non-recursive mutex.
    request = std::move(it->second);
    gNavigateRequests.erase(it);
  }
  // The flag is cleared again because PostNavigateRequest can be called directly with it set, and
  // the request would then be posted anew instead of performed. The result is dropped: the poster
  // has long returned.
  VYRContainerNavigate(request.flags & ~VYRNAV_ASYNC, request.targetFrame.c_str(),
                       request.url.c_str(), request.headers.c_str(), request.postData.c_str(),
                       request.container, request.source);
  return true;
}

size_t VYRPendingNavigateRequestCount() {
  std::lock_guard<std::mutex> guard(gNavigateLock);
  return gNavigateRequests.size();
}

DomNode* GetLastScriptElement(Document* document) {
  if (!document) return nullptr;
  std::vector<DomNode*> scripts = document->GetElementsByTagName("script");
  return scripts.empty() ? nullptr : scripts.back();
}

void VYRCancelNavigateRequests(const VYRContainerRef& container) {
  if (!container) return;
  // Declared before the guard, so it is destroyed after the guard has unlocked. Releasing
  // container references can then run other code without holding the lock.
  std::vector<NavigateRequest> dropped;  // released outside the lock
  std::lock_guard<std::mutex> guard(gNavigateLock);
  for (auto it = gNavigateRequests.begin(); it != gNavigateRequests.end();) {
    // Requests made for the container go as well as those aimed at it. Their messages may still be
    // queued; VYRHandleNavigateRequestMessage finds no entry for them and does nothing.
    if (it->second.container == container || it->second.source == container) {
      dropped.push_back(std::move(it->second));
      it = gNavigateRequests.erase(it);
    } else {
      ++it;
    }
  }
}

int InjectScriptFile(const char* path, Document* document) {
  if (!path || !document || !document->Engine()) return 0;
  uint8_t* data = nullptr;
  int32_t size = 0;
  if (!ReadWholeFile(path, &data, &size) || !data) return 0;
  std::string text = platform::html::DecodeContentBytes(
      std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)));
  // The bytes were copied into the string above, so the file buffer can go before the script runs.
  MemFree(data);
  DomNode* script = document->CreateElement("script");
  if (script) {
    script->SetAttribute("type", "text/javascript");
    document->SetInnerText(script, text);
    std::vector<DomNode*> heads = document->GetElementsByTagName("head");
    std::vector<DomNode*> bodies = document->GetElementsByTagName("body");
    // The first head is preferred, then the first body. A page with neither leaves the element
    // without a parent, and the script runs all the same.
    DomNode* parent = !heads.empty() ? heads.front() : !bodies.empty() ? bodies.front() : nullptr;
    if (parent) {
      script->parent = parent;
      parent->children.push_back(script);
    }
  }
  VARIANT r;
  VariantInit(&r);
  // This call runs the text, independently of the element added above. Its value is discarded;
  // only success or failure is reported.
  HRESULT hr = document->Engine()->ExecScript(platform::html::Utf8ToUtf16(text), u"JScript", &r);
  VariantClear(&r);
  return SUCCEEDED(hr) ? 1 : 0;
}
