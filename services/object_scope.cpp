// "VYRCCObjectScope" (see object_scope.h).
#include "services/object_scope.h"

#include <set>
#include <string>

#include "core/runtime/variants.h"
#include "platform/kernel.h"
#include "script/deliver.h"
#include "script/namespace.h"
#include "script/scope_access.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/container_object.h"
#include "services/scope_members.h"
#include "services/vyrcc_object.h"

namespace {

// Puts a guard object in front of a script object and passes names and calls on to it. Construct
// and VYRCCObjectScopeWrap both end in MakeScope, which files the object in the interface table
// and its flags in the scope table's defaultAccess, read and written under that table's lock. The
// payload keeps just a cookie, so Wrapped fetches a pointer for each use. VYRCCObjectScopeInvoke
// checks access, waits for an exclusive member, reports a first use and then tries the scope's own
// members before the wrapped object's.
constexpr int kNamespaceOrder = 2;
constexpr uint32_t kAllRights = 0xFFFFFFFFu;

// Allocated in the constructing pass and freed in the destroying pass of VYRCCObjectScopeInvoke; a
// zero cookie means that nothing is wrapped.
struct ScopePayload {
  DWORD cookie = 0;  // interface-table cookie of the wrapped object's IDispatchEx
};

// The handler comparison serves as the type check: the payload may be cast only when this class's
// own handler runs the object.
ScopePayload* PayloadOf(CVYRDispatchEx* object) {
  return object && object->methodHandler == VYRCCObjectScopeInvoke ? static_cast<ScopePayload*>(object->payload)
                                                                    : nullptr;
}

// The caller must release the returned reference. Null covers a foreign object, a scope that wraps
// nothing and a cookie that no longer yields an object.
IDispatchEx* Wrapped(CVYRDispatchEx* object) {
  ScopePayload* payload = PayloadOf(object);
  if (!payload || !payload->cookie) return nullptr;
  IUnknown* unknown = GITGetInterface(payload->cookie);
  if (!unknown) return nullptr;
  IDispatchEx* ex = nullptr;
  unknown->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex));
  unknown->Release();
  return ex;
}

CVYRDispatchEx* MakeScope(HWND owner, IUnknown* wrapped, uint32_t flags) {
  CVYRDispatchEx* scope = CVYRDispatchEx::Create(u"VYRCCObjectScope", owner, VYRCCObjectScopeGetDispID,
                                                 VYRCCObjectScopeInvoke, DEXF_NAMED);
  if (!scope) return nullptr;
  IDispatchEx* ex = nullptr;
  if (wrapped) wrapped->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex));
  if (ex) {
    // The payload exists by now because the scope was created with DEXF_NAMED, the flag the
    // constructing pass looks for before it allocates one.
    PayloadOf(scope)->cookie = GITRegisterObject(ex);
    ex->Release();
  }
  {
    std::lock_guard<std::recursive_mutex> guard(scope->table->lock);
    // The pointer was released above and is only tested for null here. A scope that wraps nothing
    // gets flags 0, so it counts as neither prototype nor instance.
    scope->table->defaultAccess = ex ? flags : 0;
    // Pages outside are refused the scope's members, and deleting one is no call that could
    // be checked: the members stay for the owner.
    scope->table->keepsRegisteredMembers = true;
  }
  scope->success = 1;
  return scope;
}

// Case-sensitive search that accepts a hit only between separators or the ends of the text. In
// "public prototypes, prototype" the hit at 7 fails because an "s" follows, and the one at 19 ends
// the text and matches.
bool WholeWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    auto separator = [](char c) { return c == ' ' || c == ',' || c == ';' || c == '\t'; };
    const bool before = at == 0 || separator(text[at - 1]);
    const bool after = at + word.size() == text.size() || separator(text[at + word.size()]);
    if (before && after) return true;
  }
  return false;
}

// Handles three cases: an instance refuses, a prototype builds a new instance, and any other
// object wraps the first argument in a new scope.
HRESULT Construct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result, IServiceProvider* caller) {
  const bool onScope = PayloadOf(object) != nullptr;
  uint32_t flags = 0;
  // The flags are copied so that the table lock is not held while a constructor runs script.
  if (onScope) {
    std::lock_guard<std::recursive_mutex> guard(object->table->lock);
    flags = object->table->defaultAccess;
  }
  if (onScope && (flags & kScopeInstance)) return DISP_E_EXCEPTION;
  if (onScope && (flags & kScopePrototype)) {
    // Only a page of a live container builds instances.
    if (!VYRContainerFromCaller(caller)) return DISP_E_EXCEPTION;
    // Instances are made on the thread of the window that owns the prototype: a caller on
    // another thread waits for that thread to build it.
    IDispatch* instance = nullptr;
    if (GetWindowThreadProcessId(object->owner, nullptr) != GetCurrentThreadId()) {
      // The cookie is passed instead of a pointer, because an interface pointer belongs to the
      // thread that fetched it while the cookie can be resolved on the owner's thread.
      const HRESULT hr = VYRConstructOnOwnerThread(object->owner, PayloadOf(object)->cookie, params, &instance);
      if (FAILED(hr)) return hr;
    } else {
      IDispatchEx* prototype = Wrapped(object);
      if (!prototype) return DISP_E_EXCEPTION;
      VARIANT made;
      VariantInit(&made);
      const HRESULT hr = prototype->InvokeEx(DISPID_VALUE, 1033, DISPATCH_CONSTRUCT, params, &made, nullptr, nullptr);
      prototype->Release();
      if (FAILED(hr)) return hr;
      // The object must be taken out before VariantClear gives up the variant's reference; the
      // reference gained here is released once the new scope has registered the object.
      instance = VariantGetDispatch(made);
      VariantClear(&made);
    }
    if (!instance) return result ? VariantSetNull(result) : 0, S_OK;
    // The instance inherits the prototype's access bits with the prototype bit swapped for the
    // instance bit: 0x11 becomes 0x21. Constructing on the instance is therefore refused.
    CVYRDispatchEx* scope = MakeScope(object->owner, instance, (flags & ~(kScopePrototype | kScopeInstance)) | kScopeInstance);
    instance->Release();
    if (result) VariantFromDispatch(result, scope);
    if (scope) scope->Release();
    return S_OK;
  }
  const UINT count = vyr::services::ArgCount(params);
  if (count != 1 && count != 2) return DISP_E_BADPARAMCOUNT;
  IDispatch* wrapped = VariantGetDispatch(*vyr::services::ScriptArg(params, 0));
  // With a single argument the scope is a private instance.
  uint32_t made = VYRACCESS_PRIVATE | kScopeInstance;
  if (count == 2) {
    const std::string text = vyr::services::ArgText(params, 1);
    // The text is read once for each keyword and the bits are joined. "prototype" then picks the
    // role, and exactly one of the two role bits is added.
    made = ParseMemberModifiers(text.c_str(), "private") | ParseMemberModifiers(text.c_str(), "public");
    made |= WholeWord(text, "prototype") ? kScopePrototype : kScopeInstance;
  }
  CVYRDispatchEx* scope = MakeScope(object->owner, wrapped, made);
  if (wrapped) wrapped->Release();
  if (result) VariantFromDispatch(result, scope);
  if (scope) scope->Release();
  return S_OK;
}

// Tells the scope's initialisation handler about the first use of a declared member.
void NoticeFirstUse(CVYRDispatchEx* scope, IDispatchEx* wrapped, DISPID id, WORD flags, DISPPARAMS* params) {
  VARIANT handler;
  DWORD cookie = 0;
  // Only the cookie is needed to fire the event, so the handler value is cleared at once, whether
  // or not it was found.
  const int found = NamedValueListGet(u"\x01OnInitialize", &handler, scope->table.get(), &cookie);
  VariantClear(&handler);
  if (found != 1 || !cookie || cookie == static_cast<DWORD>(-1)) return;
  // The member's name: looked up by DISPID in a runtime object's own table, else asked for.
  std::u16string memberName;
  if (CVYRDispatchEx* own = QueryVYRDispatchEx(wrapped)) {
    {
      std::lock_guard<std::recursive_mutex> guard(own->table->lock);
      // The name is copied under the table lock, and the lock is gone before the event runs
      // script.
      for (const MemberItem& item : own->table->items) {
        if (item.dispid == id) {
          memberName = item.name;
          break;
        }
      }
    }
    own->Release();
  } else {
    BSTR name = nullptr;
    if (SUCCEEDED(wrapped->GetMemberName(id, &name)) && name) memberName.assign(name, SysStringLen(name));
    SysFreeString(name);
  }
  if (memberName.empty()) return;
  VYRJSArray args;
  JSArrayAddWideString(&args, memberName.c_str());
  // The method flag is tested first, so a call flagged as both method and property get is reported
  // as "method".
  JSArrayAddString(&args, (flags & DISPATCH_METHOD) ? "method" : (flags & DISPATCH_PROPERTYPUT) ? "set" : "get");
  const VARIANT* first = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYPUT)) && vyr::services::ArgCount(params) > 0
                             ? vyr::services::ScriptArg(params, 0)
                             : nullptr;
  // A null takes the place of a missing value, so the handler gets four arguments in fixed
  // positions: name, kind, value and scope.
  if (first) JSArrayAddVariant(&args, first);
  else JSArrayAddNull(&args);
  JSArrayAddDispatch(&args, scope);
  char callName[16];
  // The event is addressed by the cookie in decimal; the longest, 4294967295, needs 11 of the 16
  // bytes with its terminator.
  snprintf(callName, sizeof callName, "%u", static_cast<unsigned>(cookie));
  VYRFireScriptEvent(scope->owner, callName, &args, nullptr, 0x700 | VYRDF_EXPAND_ARRAY);
}

}  // namespace

CVYRDispatchEx* VYRCCObjectScopeWrap(IUnknown* object, HWND owner) {
  if (!object) return nullptr;
  return MakeScope(owner, object, VYRACCESS_PRIVATE | VYRACCESS_PUBLIC | VYRACCESS_PUBLIC_READONLY);
}

// The answer is 0 both for an object that is no scope and for a scope that wraps nothing.
uint32_t VYRCCObjectScopeFlags(IDispatch* scope) {
  CVYRDispatchEx* object = QueryVYRDispatchEx(scope);
  uint32_t flags = 0;
  if (PayloadOf(object)) {
    std::lock_guard<std::recursive_mutex> guard(object->table->lock);
    flags = object->table->defaultAccess;
  }
  if (object) object->Release();
  return flags;
}

HRESULT VYRCCObjectScopeGetDispID(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid) {
  *dispid = DISPID_UNKNOWN;
  IDispatchEx* wrapped = Wrapped(object);
  if (!wrapped) return DISP_E_UNKNOWNNAME;
  // The scope's own members hide members of the same name on the wrapped object.
  HRESULT hr = VYRFindMember(object, name, dispid);
  if (hr != S_OK) {
    BSTR text = SysAllocString(name);
    // The first lookup leaves out fdexNameEnsure so that an existing member is found as it is;
    // creating one is requested only after that lookup failed.
    hr = wrapped->GetDispID(text, grfdex & ~fdexNameEnsure, dispid);
    if (FAILED(hr) && (grfdex & fdexNameEnsure)) hr = wrapped->GetDispID(text, grfdex, dispid);
    SysFreeString(text);
  }
  wrapped->Release();
  return hr;
}

HRESULT VYRCCObjectScopeInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* error, IServiceProvider* caller) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    // Objects created without DEXF_NAMED get no payload; they can construct scopes but have no
    // members to invoke.
    if (object->flags & DEXF_NAMED) {
      object->payload = new ScopePayload;
      RegisterEventMembers(object);
    }
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    if (auto* payload = static_cast<ScopePayload*>(object->payload)) {
      if (payload->cookie) GITRevokeInterface(payload->cookie);
      delete payload;
      object->payload = nullptr;
    }
    return S_OK;
  }
  // This comes before the payload check because the object that constructs scopes need not have a
  // payload itself.
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result, caller);
  if (!PayloadOf(object)) return DISP_E_MEMBERNOTFOUND;
  VYRContainerRef calling = VYRContainerFromCaller(caller);
  if (!calling) return DISP_E_EXCEPTION;
  VYRContainerRef owner = VYRScriptContainerFromWindow(object->owner);
  if (!owner) return DISP_E_EXCEPTION;
  IDispatchEx* wrapped = Wrapped(object);
  if (!wrapped) return DISP_E_MEMBERNOTFOUND;
  HANDLE exclusive = nullptr;
  uint32_t uses = 0;
  if (CheckScopeAccess(object, dispid, flags, kAllRights, owner, calling, &exclusive, &uses) != S_OK) {
    wrapped->Release();
    return DISP_E_EXCEPTION;
  }
  // From here on every path has to reach SetEvent below, or the next user of the exclusive member
  // waits without end. An early return added in between would break this.
  if (exclusive) WaitForSingleObject(exclusive, INFINITE);
  // The handler hears of the first use before the member runs, so it is told even when the call
  // then fails.
  if (uses == 1) NoticeFirstUse(object, wrapped, dispid, flags, params);
  HRESULT hr = ScopeMembersInvoke(object, dispid, flags, params, result);
  // Only "not found" passes the call on to the wrapped object; any other answer from the scope's
  // own members is final.
  if (hr == DISP_E_MEMBERNOTFOUND) {
    hr = wrapped->InvokeEx(dispid, 1033, flags, params, result, error, nullptr);
  }
  if (exclusive) SetEvent(exclusive);
  wrapped->Release();
  return hr;
}

void VYRCCObjectScopeRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRCCObjectScope", u"VYRCCObjectScope", VYRCCObjectScopeGetDispID,
                          VYRCCObjectScopeInvoke});
}
