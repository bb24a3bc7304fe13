// One delivered call against a container's document: the target and member from the call
// name (a global name, "cookie:name", a function cookie or "JS:" code), the argument layout,
// the invocation, and the reading of the answer as a delivery result or action code. Works on
// whatever thread runs the call; the engine's refusal there is reported as 102, never hidden.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/html/document_access.h"
#include "platform/kernel.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "script/deliver.h"

using platform::ComPtr;

namespace {

// The document's window object as seen from this thread: directly on the container's own
// thread, through the Global Interface Table elsewhere (where its calls will be refused).
ComPtr<IDispatchEx> DocumentScript(const VYRContainerRef& container) {
  // WindowObject's reference is adopted, not added to. On other threads the cookie is resolved
  // through the table, and a failed query leaves out null, which gives an empty pointer.
  if (container->engine && container->engine->OnOwnerThread()) {
    return ComPtr<IDispatchEx>::Adopt(container->engine->WindowObject());
  }
  IUnknown* unknown = GITGetInterface(container->scriptCookie);
  if (!unknown) return ComPtr<IDispatchEx>();
  void* out = nullptr;
  unknown->QueryInterface(IID_IDispatchEx, &out);
  unknown->Release();
  return ComPtr<IDispatchEx>::Adopt(static_cast<IDispatchEx*>(out));
}

// Returns an empty pointer when the cookie yields no object or the object lacks IDispatchEx; the
// caller reports both as VYRERROR_UNEXPECTED.
ComPtr<IDispatchEx> FromCookie(DWORD cookie) {
  IDispatch* dispatch = GITGetDispatch(cookie);
  if (!dispatch) return ComPtr<IDispatchEx>();
  void* out = nullptr;
  dispatch->QueryInterface(IID_IDispatchEx, &out);
  dispatch->Release();
  return ComPtr<IDispatchEx>::Adopt(static_cast<IDispatchEx*>(out));
}

// Runs "JS:" code as the body of a generated global function whose result is the answer.
HRESULT RunSnippet(IDispatchEx* window, const std::string& code, int32_t serial, VARIANT* answer) {
  char name[128];
  // The serial, in hex, sets the global apart from those of other calls on the same container:
  // serial 31 ends in 1F. A nested call thus does not overwrite the answer of the one around it.
  snprintf(name, sizeof name, "VYRCC59877CC3064B4bf9BCFB725899B35512%X",
           static_cast<unsigned>(serial));
  BSTR global = platform::BstrFromAnsi(name);
  DISPID id = DISPID_UNKNOWN;
  // fdexNameEnsure creates the global if it does not exist yet.
  HRESULT hr = window->GetDispID(global, fdexNameEnsure | fdexNameCaseSensitive, &id);
  if (SUCCEEDED(hr)) {
    DISPID named = DISPID_PROPERTYPUT;
    // Stores the still empty answer first, so the global has a known value before the code runs. A
    // property put has to name its value with DISPID_PROPERTYPUT.
    DISPPARAMS put{answer, &named, 1, 1};
    hr = window->InvokeEx(id, LOCALE_EN_US, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
  }
  if (SUCCEEDED(hr)) {
    // For code "return 5" and a global N this builds "N=N_Function(); function N_Function(){
    // return 5 }". The call may stand before the function because script hoists declarations.
    std::string text = std::string(name) + "=" + name + "_Function(); function " + name +
                       "_Function(){ " + code + " }";
    BSTR exec = SysAllocString(u"execScript");
    DISPID execId = DISPID_UNKNOWN;
    hr = window->GetDispID(exec, fdexNameCaseSensitive, &execId);
    SysFreeString(exec);
    if (SUCCEEDED(hr)) {
      VARIANT args[2];
      VariantInit(&args[0]);
      VariantInit(&args[1]);
      // Arguments run last to first, so the language sits in slot 0 and the code, execScript's
      // first parameter, in slot 1.
      args[0].vt = VT_BSTR;
      args[0].bstrVal = SysAllocString(u"JScript");
      args[1].vt = VT_BSTR;
      args[1].bstrVal = platform::BstrFromAnsi(text);
      DISPPARAMS params{args, nullptr, 2, 0};
      hr = window->InvokeEx(execId, LOCALE_EN_US, DISPATCH_METHOD, &params, nullptr, nullptr,
                            nullptr);
      VariantClear(&args[0]);
      VariantClear(&args[1]);
    }
    if (SUCCEEDED(hr)) {
      VariantClear(answer);
      // execScript does not hand back the value of the code, so the answer is read from the global
      // it assigned.
      hr = platform::html::GetPropertyByName(window, global, answer) ? S_OK : E_FAIL;
    }
  }
  SysFreeString(global);
  return hr;
}

}  // namespace

int ResolveScriptCallTarget(const std::string& callName, const VYRContainerRef& target,
                            const VARIANT* argument, DWORD flags, VARIANT* result,
                            HRESULT* hrOut, int32_t serial, const VYRContainerRef& source) {
  if (VYRIsScriptShutdown()) return VYRACTION_CANCEL;
  if (callName.empty() || !target) return VYRERROR_NOTFOUND;
  HRESULT hr = E_UNEXPECTED;
  int code = VYRERROR_NOTFOUND;
  if (result) VariantInit(result);
  VARIANT answer;
  VariantInit(&answer);
  std::string name = callName;
  try {
    ComPtr<IDispatchEx> object;
    size_t colon = name.find(':');
    // "12:onLoad" takes the object behind cookie 12 and leaves "onLoad" as the member. "JS:" code
    // also has a colon but does not start with a digit, so it goes to the document.
    if (isdigit(static_cast<unsigned char>(name[0])) && colon != std::string::npos) {
      object = FromCookie(static_cast<DWORD>(strtoul(name.c_str(), nullptr, 10)));
      if (!object) return VYRERROR_UNEXPECTED;
      name = name.substr(colon + 1);
    } else {
      object = DocumentScript(target);
    }
    // This and the other early error returns leave *hrOut untouched. InvokeScriptFunction presets
    // its own to E_UNEXPECTED, so no callback follows them.
    if (!object) return VYRERROR_NOTFOUND;

    ComPtr<IDispatchEx> function;
    DISPID member = DISPID_UNKNOWN;
    bool snippet = false;
    // Tests the name after the prefix is gone, so "12:34" also ends up calling the function behind
    // cookie 34. A name starting with a digit is thus taken as a cookie, not as a member.
    if (!name.empty() && isdigit(static_cast<unsigned char>(name[0]))) {
      function = FromCookie(static_cast<DWORD>(strtoul(name.c_str(), nullptr, 10)));
      if (!function) return VYRERROR_UNEXPECTED;
      hr = S_OK;
    } else if (platform::StartsWithNoCase(name, "JS:")) {
      snippet = true;
      // The code runs right here and fills the answer, so the argument layout and invocation below
      // are skipped for it.
      hr = RunSnippet(object.Get(), name.substr(3), serial, &answer);
    } else {
      BSTR text = platform::BstrFromAnsi(name);
      hr = object->GetDispID(text, fdexNameCaseSensitive, &member);
      SysFreeString(text);
    }

    if (SUCCEEDED(hr) && (flags & VYRDF_RESOLVE_ONLY)) {
      VariantClear(&answer);
      if (hrOut) *hrOut = S_OK;
      return VYRERROR_NOERROR;
    }
    if (SUCCEEDED(hr) && !snippet) {
      // DISPPARAMS slots, last argument first: the function object (as `this`), then the
      // arguments, then the caller's container object.
      std::vector<VARIANT> slots;
      // Has to be the first slot, because named arguments are matched to the leading slots and
      // DISPID_THIS is the one named.
      if (function) {
        VARIANT self;
        VariantFromDispatch(&self, function.Get());
        slots.push_back(self);
      }
      if (argument) {
        // With the expand flag, an argument that is not an array adds no slot at all.
        SAFEARRAY* array = (flags & VYRDF_EXPAND_ARRAY) ? VariantGetSafeArray(*argument) : nullptr;
        if (array) {
          LONG lower = 0, upper = -1;
          SafeArrayGetLBound(array, 1, &lower);
          SafeArrayGetUBound(array, 1, &upper);
          // Walks from the upper bound down, as slots are in reverse: [a, b] is stored as b, a and
          // script receives a, b. An empty array has its upper bound below the lower one and adds
          // nothing.
          for (LONG i = upper; i >= lower; --i) {
            VARIANT element;
            VariantInit(&element);
            SafeArrayGetElement(array, &i, &element);
            slots.push_back(element);
          }
        } else if (!(flags & VYRDF_EXPAND_ARRAY)) {
          VARIANT copy;
          VariantInit(&copy);
          // A copy, so that clearing the slots after the call leaves the caller's argument intact.
          VariantCopy(&copy, argument);
          slots.push_back(copy);
        }
      }
      // The caller's container object comes last, so that the script sees it first.
      if (source && !(flags & VYRDF_NO_CALLER)) {
        if (IDispatch* caller = VYRCreateIBCObject(source)) {
          VARIANT v;
          VariantInit(&v);
          v.vt = VT_DISPATCH;
          v.pdispVal = caller;
          slots.push_back(v);
        }
      }
      DISPID thisId = DISPID_THIS;
      // A function called with argument x and caller C has the slots this, x, C: three arguments,
      // one of them named, which script sees as f(C, x).
      DISPPARAMS params{slots.empty() ? nullptr : slots.data(), function ? &thisId : nullptr,
                        static_cast<UINT>(slots.size()), function ? 1u : 0u};
      if (function) {
        hr = function->InvokeEx(DISPID_VALUE, 0x409, DISPATCH_METHOD, &params, &answer, nullptr,
                                nullptr);
      } else {
        hr = object->InvokeEx(member, 0x800, DISPATCH_METHOD, &params, &answer, nullptr, nullptr);
      }
      for (VARIANT& v : slots) VariantClear(&v);
    }

    // Only S_OK has its answer read; another success code ends below as VYRERROR_NOERROR without a
    // result.
    if (hr == S_OK) {
      if (!(flags & VYRDF_ACTION_ANSWER)) {
        code = VYRERROR_NOERROR;
        if (result) VariantCopy(result, &answer);
      } else if (answer.vt == VT_DISPATCH) {
        VARIANT array;
        // An array answer such as [1, "x"] gives its first element, 1, as the code and the whole
        // array as the result.
        if (!platform::html::ScriptArrayToSafeArray(answer, &array)) {
          code = VYRERROR_NOTACCEPTABLE;
          hr = E_UNEXPECTED;
        } else {
          SAFEARRAY* items = VariantGetSafeArray(array);
          VARIANT first;
          VariantInit(&first);
          LONG zero = 0;
          if (!items || FAILED(SafeArrayGetElement(items, &zero, &first))) {
            code = VYRERROR_NOTALLOWED;
            // Turns a completed call into a failure, so that InvokeScriptFunction, which wants
            // S_OK, does not send the unusable answer to a callback.
            hr = E_UNEXPECTED;
          } else if (IsNumericVariantType(first)) {
            code = VariantToInteger(first);
            if (result) VariantCopy(result, &array);
          } else {
            code = VYRERROR_NOTALLOWED;
            hr = E_UNEXPECTED;
          }
          VariantClear(&first);
          VariantClear(&array);
        }
      } else if (answer.vt == VT_BOOL) {
        // true lets the action go on and false cancels it.
        code = answer.boolVal ? VYRACTION_CONTINUE : VYRACTION_CANCEL;
      } else if (IsNumericVariantType(answer)) {
        code = VariantToInteger(answer);
      } else {
        code = VYRERROR_NOTALLOWED;
        hr = E_UNEXPECTED;
      }
    } else if (hr == E_ACCESSDENIED) {
      code = VYRERROR_FORBIDDEN;
    } else if (SUCCEEDED(hr)) {
      code = VYRERROR_NOERROR;
    }
  } catch (...) {
    // The code reached so far stands.
  }
  VariantClear(&answer);
  if (hrOut) *hrOut = hr;
  return code;
}

int InvokeScriptFunction(HWND replyWindow, HWND targetWindow, const std::string& callName,
                         const std::string& callbackName, const VARIANT* argument,
                         VARIANT* result, DWORD flags, HRESULT* hrOut,
                         const VYRContainerRef& source) {
  if (VYRIsScriptShutdown()) return VYRACTION_CANCEL;
  HRESULT hr = E_UNEXPECTED;
  VARIANT answer;
  VariantInit(&answer);
  if (result) VariantInit(result);
  // Stands when the target has no container with an attached browser. hr is still E_UNEXPECTED
  // then, so the callback is skipped as well.
  int code = VYRACTION_CONTINUE;
  VYRContainerRef container = VYRScriptContainerFromWindow(targetWindow);
  if (container && container->browserAttached) {
    if (!IsWindow(targetWindow) || !container->documentReady) {
      code = VYRERROR_NOTFOUND;
    } else {
      int32_t serial = ++container->callSerial;
      code = ResolveScriptCallTarget(callName, container, argument, flags, &answer, &hr, serial,
                                     source);
      if (hrOut) *hrOut = hr;
      // Gives the callback and the caller the code where the call left no value, as with a plain
      // numeric action answer or an error.
      if (answer.vt == VT_EMPTY) VariantFromULong(&answer, static_cast<ULONG>(code));
    }
  }
  if (hr == S_OK && !callbackName.empty()) {
    VYRContainerRef reply = VYRScriptContainerFromWindow(replyWindow);
    if (reply && reply->browserAttached) {
      if (!IsWindow(replyWindow)) {
        code = VYRERROR_NOTFOUND;
      } else if (!reply->documentReady) {
        code = VYRERROR_NOTPREPARED;
      } else {
        bool viaDelivery = (flags & VYRDF_REPLY_THROUGH_DELIVERY) != 0;
        if (!viaDelivery) {
          int32_t serial = ++reply->callSerial;
          HRESULT replyHr = E_UNEXPECTED;
          VARIANT replyAnswer;
          VariantInit(&replyAnswer);
          // The first answer becomes the callback's argument, with no caller object in front. From
          // here on, code tells how the callback went, not the first call.
          code = ResolveScriptCallTarget(callbackName, reply, &answer, 0x300, &replyAnswer,
                                         &replyHr, serial, nullptr);
          VariantClear(&replyAnswer);
          // The engine refused the call on this thread, so the reply is delivered to the reply
          // window instead. *hrOut keeps the first call's result in that case.
          if (replyHr == E_ACCESSDENIED) {
            viaDelivery = true;
          } else if (hrOut) {
            *hrOut = replyHr;
          }
        }
        if (viaDelivery) {
          VARIANT argumentCopy;
          VariantInit(&argumentCopy);
          // The delivery gets its own copy, because the answer is still needed for the caller's
          // result below.
          VariantCopy(&argumentCopy, &answer);
          // An interval call's callback is answered again at its next run: the reply keeps the
          // callback's cookie, which goes with the call's record.
          const DWORD replyFlags = 0x301 | ((flags & VYRDF_INTERVAL) ? VYRDF_KEEP_CALL_COOKIE : 0);
          code = VYRDeliverAPC(reply->window, callbackName.c_str(), nullptr, nullptr,
                               &argumentCopy, nullptr, replyFlags);
        }
      }
    }
  }
  if (result) VariantCopy(result, &answer);
  VariantClear(&answer);
  return code;
}
