// The one invocation path of every script object: expando values, the ready-state pair, the
// status members and the browser's ambient properties are served here before the class's
// method handler. Anything thrown below is caught, logged and answered DISP_E_EXCEPTION. A call
// from a remote page is refused here, before any of that.
#include <cstdio>

#include "core/runtime/logging.h"
#include "script/deliver.h"
#include "script/dispatch_ex.h"
#include "script/page_caller.h"
#include "script/script_container.h"
#include "script/values.h"

namespace {

// Arguments are stored last to first, so for a property put slot 0 holds the value being assigned.
const VARIANT* FirstPositional(DISPPARAMS* params) {
  if (!params || params->cArgs == 0 || !params->rgvarg) return nullptr;
  return &params->rgvarg[0];
}

// Lossy, for log texts only: a character from 0x100 up becomes '?', and a surrogate pair becomes
// two.
std::string Ansi(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

// Serves an id that CommonInvoke has already found to be an expando. The id gives the member name,
// the name gives the key, and the value lives in the named value list under that key.
HRESULT ExpandoInvoke(CVYRDispatchEx* object, DISPID id, WORD flags, DISPPARAMS* params,
                      VARIANT* result) {
  std::u16string member;
  {
    // The name is copied out so that the lock is not held while the container is looked up and the
    // value stored.
    std::lock_guard<std::recursive_mutex> guard(object->table->lock);
    member = object->table->expandos[id];
  }
  std::u16string key = ExpandoValueKey(object, member);
  // Tested first, so an invocation that carries both the method and the property-get bit is
  // refused, not read.
  if (flags & DISPATCH_METHOD) return DISP_E_MEMBERNOTFOUND;  // an expando cannot be called
  if (flags & DISPATCH_PROPERTYPUT) {
    const VARIANT* value = FirstPositional(params);
    if (!value) return DISP_E_BADPARAMCOUNT;
    if (VYRContainerRef container = VYRScriptContainerFromWindow(object->owner)) {
      bool trusted = container->flags & (VYRCONTAINER_TRUSTED | VYRCONTAINER_MAINWINDOW);
      // Objects alone are refused here; numbers and texts still reach the store. Either container
      // flag lifts the refusal, and without a container the test does not apply.
      if (!trusted && object->HasName(u"VYRCCGlobal") && value->vt == VT_DISPATCH) {
        VYRCCLogMessage("VYRGLOBAL - Bad Callee: {{\\\"%s\"/}}", Ansi(key).c_str());
        return DISP_E_BADCALLEE;
      }
    }
    if (!NamedValueListSet(key, object->table.get(), *value)) return DISP_E_MEMBERNOTFOUND;
    // An expando holding a value enumerates under its own name.
    std::lock_guard<std::recursive_mutex> guard(object->table->lock);
    // The lock was released since the name was read, so the position is looked up afresh, and a
    // member that is gone is skipped.
    int position = object->table->Find(member);
    if (position >= 0) object->table->items[static_cast<size_t>(position)].kind |= VYRMEMBER_NAMEDVALUE;
    return S_OK;
  }
  if (flags & DISPATCH_PROPERTYGET) {
    return NamedValueListGet(key, result, object->table.get()) == 1 ? S_OK : DISP_E_MEMBERNOTFOUND;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// True means that the id is a status member, even when nothing was read or written; the caller
// then answers S_OK. A put that brings a value wins over a get.
bool StatusMember(CVYRDispatchEx* object, DISPID id, WORD flags, DISPPARAMS* params,
                  VARIANT* result) {
  const VARIANT* value = (flags & DISPATCH_PROPERTYPUT) ? FirstPositional(params) : nullptr;
  bool get = (flags & DISPATCH_PROPERTYGET) && result;
  switch (id) {
    case VYRDISPID_SUCCESS:
      if (value) object->success = VariantToBool(*value) ? 1 : 0;
      else if (get) VariantFromBool(result, object->success != 0);
      return true;
    // Error is the inverse view of the one `success` field: putting true here stores 0, and
    // Success then reads false.
    case VYRDISPID_ERROR:
      if (value) object->success = VariantToBool(*value) ? 0 : 1;
      else if (get) VariantFromBool(result, object->success == 0);
      return true;
    case VYRDISPID_ERRORCODE:
      if (value) object->errorCode = static_cast<uint32_t>(VariantToInteger(*value));
      else if (get) VariantFromULong(result, object->errorCode);
      return true;
    case VYRDISPID_SYSTEMERRORCODE:
      if (value) object->systemErrorCode = static_cast<uint32_t>(VariantToInteger(*value));
      else if (get) VariantFromULong(result, object->systemErrorCode);
      return true;
    case VYRDISPID_ERRORDESCRIPTION:
      if (value) {
        char* text = VariantToString(*value);
        object->SetErrorDescription(text ? text : "");
        MemFree(text);
      } else if (get) {
        object->ErrorDescriptionTo(result);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

// A built-in stage returns only for the access kinds it knows. A plain method call on the
// ready-state members, for example, falls through to methodHandler.
HRESULT CVYRDispatchEx::CommonInvoke(DISPID id, LCID lcid, WORD wFlags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* error,
                                     IServiceProvider* caller) {
  if (!methodHandler) return DISP_E_MEMBERNOTFOUND;
  // A page that may have come from the network reaches no native object, whatever way it got
  // hold of one (an event, a global, another page's object): only the public members answer.
  // The refusal is raised as a script error, so that a refused read fails as loudly as a
  // refused call.
  if (VYRCallerIsRemotePage(caller) && !(publicMember && publicMember(id))) {
    VYRCCLogMessage("!CVYRDispatchEx::CommonInvoke: %s - remote page refused", NameAnsi().c_str());
    // The caller may pass no EXCEPINFO. The structure is zeroed first because its receiver frees
    // the strings in it; the description allocated here becomes the receiver's.
    if (error) {
      *error = EXCEPINFO{};
      error->scode = E_ACCESSDENIED;
      error->bstrDescription = SysAllocString(u"Permission denied");
    }
    return DISP_E_EXCEPTION;
  }
  try {
    // A raw object gets none of the built-in members, so its handler must answer every id itself,
    // but exceptions are still caught here.
    if (flags & DEXF_RAW) {
      return methodHandler(this, id, lcid, wFlags, params, result, error, caller);
    }
    // The mask test spares other ids the table lock. An id in the range that is no expando goes on
    // to the later stages.
    if ((id & VYRDISPID_RANGE_MASK) == VYRDISPID_EXPANDO_BASE) {
      bool expando;
      {
        std::lock_guard<std::recursive_mutex> guard(table->lock);
        expando = table->IsExpando(id);
      }
      if (expando) return ExpandoInvoke(this, id, wFlags, params, result);
    }
    if (id == VYRDISPID_ONREADYSTATECHANGE) {
      if (wFlags & DISPATCH_PROPERTYPUT) {
        if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        // The exchange takes the cookie in one step, so two concurrent puts cannot both revoke it.
        // The old handler goes even when the new value yields no function, which leaves the member
        // cleared.
        if (DWORD old = readyStateCookie.exchange(0)) GITRevokeInterface(old);
        IDispatch* function = VariantGetDispatch(params->rgvarg[0]);
        if (function) {
          readyStateCookie = GITRegisterInterface(function);
          function->Release();
        }
        return S_OK;
      }
      if (wFlags & DISPATCH_PROPERTYGET) {
        // With no handler set, the result stays as the caller passed it and the answer is still
        // S_OK.
        if (DWORD cookie = readyStateCookie.load(); cookie && result) {
          IDispatch* function = GITGetDispatch(cookie);
          if (function) {
            VariantInit(result);
            result->vt = VT_DISPATCH;
            // The reference from GITGetDispatch passes to the result, so there is no Release here.
            result->pdispVal = function;
          }
        }
        return S_OK;
      }
    }
    if (id == VYRDISPID_READYSTATE) {
      // The put goes through VYRSetReadyState so that a changed state also fires the handler. Its
      // answer is ignored.
      if ((wFlags & DISPATCH_PROPERTYPUT) && params && params->cArgs == 1) {
        VYRSetReadyState(static_cast<uint32_t>(VariantToInteger(params->rgvarg[0])), this, 0);
        return S_OK;
      }
      if (wFlags & DISPATCH_PROPERTYGET) {
        if (result) VariantFromULong(result, readyState);
        return S_OK;
      }
    }
    // The range test relies on the status ids lying between these two; a new one needs a place
    // there and a case in StatusMember.
    if ((flags & DEXF_STATUS) && id >= VYRDISPID_SUCCESS && id <= VYRDISPID_ERRORDESCRIPTION &&
        StatusMember(this, id, wFlags, params, result)) {
      return S_OK;
    }
    // If the owner window has no container, these ids go to methodHandler like any other.
    if (!(flags & DEXF_NO_AMBIENT) &&
        (id == DISPID_AMBIENT_USERAGENT || id == DISPID_AMBIENT_DLCONTROL ||
         id == DISPID_AMBIENT_SILENT || id == DISPID_AMBIENT_OFFLINEIFNOTCONNECTED)) {
      if (VYRContainerRef container = VYRScriptContainerFromWindow(owner)) {
        if (result) {
          switch (id) {
            case DISPID_AMBIENT_USERAGENT: VariantFromWideString(result, kAmbientUserAgent); break;
            case DISPID_AMBIENT_DLCONTROL:
              // A negative downloadControl leaves the result untouched, though the call still
              // succeeds.
              if (container->downloadControl >= 0) VariantFromLong(result, container->downloadControl);
              break;
            case DISPID_AMBIENT_SILENT: VariantFromBool(result, false); break;
            // Only DISPID_AMBIENT_OFFLINEIFNOTCONNECTED is left to reach this default.
            default: VariantFromBool(result, true); break;
          }
        }
        return S_OK;
      }
    }
    return methodHandler(this, id, lcid, wFlags, params, result, error, caller);
  } catch (...) {
    VYRCCLogMessage("!CVYRDispatchEx::CommonInvoke: Unexpected exception...");
    return DISP_E_EXCEPTION;
  }
}

// Gives 1 when the state was already set or the handler lets things continue, and 0 for a null
// object, no handler or any other answer.
int VYRSetReadyState(uint32_t state, CVYRDispatchEx* object, uint32_t data) {
  if (!object) return 0;
  // Storing and comparing in one step lets a single thread fire for a change: going from 3 to 4
  // fires, a second 4 returns here.
  if (object->readyState.exchange(state) == state) return 1;
  DWORD cookie = object->readyStateCookie.load();
  if (!cookie) return 0;
  // The handler's script may drop the last outside reference, so one is held until the event has
  // returned.
  object->AddRef();
  VYRJSArray args;
  JSArrayInsertUInt(&args, data, kJSArrayAppend);
  JSArrayAddDispatch(&args, object);
  char name[16];
  // The cookie in decimal serves as the call name. The largest, 4294967295, takes 11 characters
  // with its terminator.
  snprintf(name, sizeof name, "%u", static_cast<unsigned>(cookie));
  // The stored function stays registered: flag 0x400 keeps the cookie the call name names.
  int answer = VYRFireScriptEvent(object->owner, name, &args, nullptr, 0x700);
  object->Release();
  return answer == VYRACTION_CONTINUE ? 1 : 0;
}

// Gives 1 whatever the single registrations answer, unlike RegisterInterfaceMember, which passes
// its result on.
int RegisterEventMembers(CVYRDispatchEx* object) {
  VYRRegisterMember(object, VYRDISPID_ONINITIALIZE, u"OnInitialize", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRDISPID_REGISTEREVENT, u"RegisterEvent", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRDISPID_ADDEVENTLISTENER, u"AddEventListener", VYRMEMBER_METHOD, 13);
  VYRRegisterMember(object, VYRDISPID_REMOVEEVENTLISTENER, u"RemoveEventListener",
                    VYRMEMBER_METHOD, 13);
  VYRRegisterMember(object, VYRDISPID_FIREEVENT, u"FireEvent", VYRMEMBER_METHOD, 1);
  return 1;
}

int RegisterInterfaceMember(CVYRDispatchEx* object) {
  return VYRRegisterMember(object, VYRDISPID_REGISTERINTERFACE, u"RegisterInterface",
                           VYRMEMBER_METHOD, 1);
}
