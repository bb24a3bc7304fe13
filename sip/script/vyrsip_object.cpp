// "VYRSIP" objects over SIP transactions. An object is recognised by its method handler, not
// by its name alone, so a foreign object that calls itself "VYRSIP" never has its payload read.
#include "sip/script/vyrsip_object.h"

#include <mutex>

#include "script/member_table.h"
#include "script/script_container.h"
#include "sip/script/vyrsip_members.h"
#include "sip/sip_transaction.h"

namespace {

constexpr char16_t kVYRSIPName[] = u"VYRSIP";
// Built-in members and status members.
constexpr DWORD kVYRSIPObjectFlags = DEXF_NAMED | DEXF_STATUS;

SIPTransactionHandle* PayloadOf(CVYRDispatchEx* object) {
  return static_cast<SIPTransactionHandle*>(object->payload);
}

bool IsVYRSIPObject(const CVYRDispatchEx* object) {
  return object != nullptr && object->methodHandler == VYRSIPInvoke && object->HasName(kVYRSIPName) &&
         object->payload != nullptr;
}

// The transaction's table, made with its first object. The lock only orders two first objects
// made at once on different threads (an event on the listener, a call on the UI thread).
MemberTableRef TableOf(SIPTransaction& t) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (!t.Members) t.Members = std::make_shared<MemberTable>((kVYRSIPObjectFlags & DEXF_ORDERED) != 0);
  return t.Members;
}

}  // namespace

HRESULT VYRSIPInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO*, IServiceProvider* caller) {
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new SIPTransactionHandle();
    VYRSIPRegisterMembers(object);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    SIPTransactionHandle t = std::move(*PayloadOf(object));
    delete PayloadOf(object);
    object->payload = nullptr;
    if (t && t->ScriptObjects.fetch_sub(1) == 1) SIPReleaseEndedTransaction(t);
    return S_OK;
  }
  if (result) VariantInit(result);
  // An object whose container has gone or lost its document does nothing.
  VYRContainerRef container = VYRScriptContainerFromWindow(object->owner);
  if (!container || !container->browserAttached) return DISP_E_EXCEPTION;
  if (flags & DISPATCH_CONSTRUCT) return VYRSIPConstruct(object, params, result, caller);
  return VYRSIPInvokeMember(object, *PayloadOf(object), id, flags, params, result);
}

CVYRDispatchEx* VYRSIPCreateObject(const SIPTransactionHandle& t) {
  if (!t) return nullptr;
  HWND owner = nullptr;
  if (VYRContainerRef container = VYRScriptContainerFromId(SIPGetRootSettings(*t).Container)) {
    owner = container->window;
  }
  CVYRDispatchEx* object =
      CVYRDispatchEx::Create(kVYRSIPName, owner, VYRFindMemberAdapter, VYRSIPInvoke, kVYRSIPObjectFlags, TableOf(*t));
  if (object == nullptr) return nullptr;
  *PayloadOf(object) = t;
  t->ScriptObjects.fetch_add(1);
  return object;
}

int SIPTransactionToVariant(const SIPTransactionHandle& t, VARIANT* out) {
  if (out == nullptr) return 0;
  VariantInit(out);
  CVYRDispatchEx* object = VYRSIPCreateObject(t);
  if (object == nullptr) {
    out->vt = VT_NULL;
    return 1;
  }
  object->AddRef();
  out->vt = VT_DISPATCH;
  out->pdispVal = object;
  object->Release();
  return 1;
}

int SIPTransactionHandleFromDispatch(SIPTransactionHandle* out, IUnknown* object) {
  if (out == nullptr) return 0;
  out->reset();
  CVYRDispatchEx* native = QueryVYRDispatchEx(object);
  if (native == nullptr) return 0;
  if (IsVYRSIPObject(native)) *out = *PayloadOf(native);
  native->Release();
  return *out ? 1 : 0;
}

SIPTransactionHandle SIPTransactionHandleFromVariant(const VARIANT& value) {
  SIPTransactionHandle t;
  IDispatch* dispatch = VariantGetDispatch(value);
  if (dispatch == nullptr) return t;
  SIPTransactionHandleFromDispatch(&t, dispatch);
  dispatch->Release();
  return t;
}
