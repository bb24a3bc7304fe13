// The object-id group (see object_id_methods.h). Objects travel between threads through the
// Global Interface Table; an id only names a table entry that holds the object's cookie.
#include "services/object_id_methods.h"

#include <map>
#include <mutex>

#include "core/runtime/dispatch_kind.h"
#include "core/runtime/logging.h"
#include "core/runtime/variants.h"
#include "host/browser_utilities.h"
#include "host/container.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/vyrcc_object.h"

namespace {

// Gives script objects numeric ids and turns those ids back into objects, describes handles and
// values, and puts script elements before a page element. VYRCCObjectIdMethodsInvoke checks the
// DISPID, the object's state and its page before it picks a handler. ObjectToId, IdToObject and
// CloseId share one map behind gIdsLock; they hold the lock for the map alone and make the
// interface-table calls outside it. A wrong argument count is answered with an HRESULT, while
// other failures return S_OK and put VYRERROR_GENERALFAILURE in the result.
struct IdRecord {
  // The record owns this registration: whoever takes the record out of the map has to revoke the
  // cookie. It is never 0 here, because ObjectToId refuses a zero cookie.
  DWORD cookie = 0;
  bool closeOnFirstUse = false;
};

std::mutex gIdsLock;
// Hold gIdsLock for as long as the returned reference or an iterator from it is in use.
std::map<uint32_t, IdRecord>& Ids() {
  static std::map<uint32_t, IdRecord> ids;
  return ids;
}
// Ids are never handed out twice in a run; 0 is no id.
uint32_t gNextId = 0x1000;

void AnswerList(VYRJSArray* list, VARIANT* result) {
  if (result) JSArrayToVariant(list, result);
}

void AnswerFailure(VARIANT* result) {
  VYRJSArray list;
  JSArrayAddInt(&list, VYRERROR_GENERALFAILURE);
  AnswerList(&list, result);
}

// Registers the object first and then files its cookie under the next number. The first success in
// a run answers the list VYRERROR_NOERROR, 4096 (0x1000).
HRESULT ObjectToId(DISPPARAMS* params, VARIANT* result) {
  const UINT count = vyr::services::ArgCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  const VARIANT* value = vyr::services::ScriptArg(params, 0);
  if (!value || value->vt != VT_DISPATCH || !value->pdispVal) return AnswerFailure(result), S_OK;
  // A failed registration returns before the counter is touched, so it uses up no id.
  const DWORD cookie = GITRegisterObject(value->pdispVal);
  if (!cookie) return AnswerFailure(result), S_OK;
  uint32_t id;
  {
    std::lock_guard<std::mutex> guard(gIdsLock);
    id = gNextId++;
    if (gNextId == 0) gNextId = 0x1000;
    Ids()[id] = {cookie, count == 2 && vyr::services::ArgBool(params, 1)};
  }
  VYRJSArray list;
  JSArrayAddInt(&list, VYRERROR_NOERROR);
  VARIANT number;
  VariantFromULong(&number, id);
  JSArrayAddVariant(&list, &number);
  AnswerList(&list, result);
  return S_OK;
}

// Shows the id as signed decimal and as hex, so 0xFFFFFFFF reads "-1 (0xFFFFFFFF)".
void LogInvalidId(uint32_t id) {
  VYRCCLogMessage("*** Invalid Object Id: %d (0x%08X)", static_cast<int>(id), id);
}

HRESULT IdToObject(DISPPARAMS* params, VARIANT* result) {
  if (vyr::services::ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  const uint32_t id = static_cast<uint32_t>(vyr::services::ArgInteger(params, 0));
  IdRecord record;
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(gIdsLock);
    auto it = Ids().find(id);
    if (it != Ids().end()) {
      record = it->second;
      found = true;
      // Lookup and removal happen under one lock, so when two threads present the same one-use id,
      // just one of them finds it.
      if (record.closeOnFirstUse) Ids().erase(it);
    }
  }
  if (!found) {
    LogInvalidId(id);
    return AnswerFailure(result), S_OK;
  }
  // The object has to be fetched before the revoke, since a revoked cookie no longer leads to it.
  // The reference obtained here outlives the registration, and a one-use cookie is revoked even
  // when the fetch failed.
  IDispatch* object = GITGetDispatch(record.cookie);
  if (record.closeOnFirstUse) GITRevokeInterface(record.cookie);
  if (!object) return AnswerFailure(result), S_OK;
  VYRJSArray list;
  JSArrayAddInt(&list, VYRERROR_NOERROR);
  JSArrayAddDispatch(&list, object);
  object->Release();
  AnswerList(&list, result);
  return S_OK;
}

HRESULT CloseId(DISPPARAMS* params, VARIANT* result) {
  if (vyr::services::ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  const uint32_t id = static_cast<uint32_t>(vyr::services::ArgInteger(params, 0));
  DWORD cookie = 0;
  {
    std::lock_guard<std::mutex> guard(gIdsLock);
    auto it = Ids().find(id);
    if (it != Ids().end()) {
      cookie = it->second.cookie;
      Ids().erase(it);
    }
  }
  // A zero cookie means the id was not in the map, so closing the same id a second time answers
  // failure.
  const bool revoked = cookie && GITRevokeInterface(cookie) != 0;
  vyr::services::SetResultInt(result, revoked ? VYRERROR_NOERROR : VYRERROR_GENERALFAILURE);
  return S_OK;
}

// Takes a handle value, not an id from the map. The answer holds the status, the type code, the
// name and the second text, in that order.
HRESULT GetIdInfo(DISPPARAMS* params, VARIANT* result) {
  if (vyr::services::ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  const VARIANT* value = vyr::services::ScriptArg(params, 0);
  VYRHandleRef handle = value ? VYRHandleFromVariant(*value) : nullptr;
  // The type code is read once, so the number tested against 0 is the same one that goes into the
  // answer.
  const int32_t type = handle ? handle->typeCode.load() : 0;
  if (!handle || type == 0) return AnswerFailure(result), S_OK;
  VYRJSArray list;
  JSArrayAddInt(&list, VYRERROR_NOERROR);
  JSArrayAddInt(&list, type);
  JSArrayAddString(&list, handle->name.c_str());
  JSArrayAddString(&list, handle->secondText.c_str());
  AnswerList(&list, result);
  return S_OK;
}

// The element of the page's document that `value` stands for (an element object the page's
// document handed out), or null.
platform::html::DomNode* ElementOf(platform::html::Document* document, const VARIANT* value) {
  if (!document || !value || value->vt != VT_DISPATCH || !value->pdispVal) return nullptr;
  IUnknown* wanted = nullptr;
  // Elements are matched by their IDispatchEx pointer, so the value is first asked for that same
  // interface. The reference is kept until the walk ends, which keeps the pointer valid for each
  // comparison.
  if (FAILED(value->pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&wanted))) || !wanted) {
    return nullptr;
  }
  platform::html::DomNode* found = nullptr;
  for (platform::html::DomNode* node : document->GetElementsByTagName("*")) {
    IDispatchEx* object = document->ElementObject(node);
    const bool same = object == wanted;
    if (object) object->Release();
    if (same) {
      found = node;
      break;
    }
  }
  wanted->Release();
  return found;
}

// "VYRInclude": a SCRIPT element with the source address goes in before the element.
HRESULT Include(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  if (vyr::services::ArgCount(params) != 4) return DISP_E_BADPARAMCOUNT;
  vyr::host::BrowserContainer* container = vyr::services::VYRCCContainerOf(object);
  platform::html::Document* document = vyr::host::GetContainerDocument(container);
  platform::html::DomNode* element = ElementOf(document, vyr::services::ScriptArg(params, 3));
  const std::string url = vyr::services::ArgText(params, 0);
  // Without a matching element or with an empty address the injection is not attempted, and only
  // an answer of 1 from it counts as success.
  const bool done = element && !url.empty() &&
                    vyr::host::InjectScriptSource(document, element, url, vyr::services::ArgText(params, 1),
                                                  vyr::services::ArgBool(params, 2)) == 1;
  vyr::services::SetResultInt(result, done ? VYRERROR_NOERROR : VYRERROR_GENERALFAILURE);
  return S_OK;
}

}  // namespace

// One-use ids that nobody has redeemed yet are counted too.
size_t VYRObjectIdCount() {
  std::lock_guard<std::mutex> guard(gIdsLock);
  return Ids().size();
}

HRESULT VYRCCObjectIdMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || (object->lifecycle & (DEXS_CONSTRUCTING | DEXS_DESTROYING))) return S_OK;
  // Foreign DISPIDs leave here before the container lookup and before VariantInit, so the next
  // group in the chain gets the result untouched.
  switch (dispid) {
    case VYRCC_INCLUDE:
    case VYRCC_OBJECTTOID:
    case VYRCC_IDTOOBJECT:
    case VYRCC_GETIDINFO:
    case VYRCC_CLOSEID:
    case VYRCC_GETOBJECTTYPE:
      break;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  VYRContainerRef container = VYRScriptContainerFromWindow(object->owner);
  if (!container || !container->browserAttached || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (result) VariantInit(result);
  switch (dispid) {
    case VYRCC_INCLUDE: return Include(object, params, result);
    case VYRCC_OBJECTTOID: return ObjectToId(params, result);
    case VYRCC_IDTOOBJECT: return IdToObject(params, result);
    case VYRCC_GETIDINFO: return GetIdInfo(params, result);
    case VYRCC_CLOSEID: return CloseId(params, result);
    default: {
      if (vyr::services::ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
      const VARIANT* value = vyr::services::ScriptArg(params, 0);
      // A missing value stays kDispatchOther and is reported as "UNKNOWN".
      int kind = value ? ClassifyDispatchVariant(*value) : kDispatchOther;
      // The runtime's own objects are recognised by the runtime itself.
      if (kind == kDispatchOther && value) {
        if (CVYRDispatchEx* own = VariantToVYRDispatchEx(*value)) {
          kind = kDispatchContainerObject;
          own->Release();
        }
      }
      if (result) {
        VariantFromString(result, kind == kDispatchHtmlElement ? "DHTML"
                                  : kind == kDispatchContainerObject ? "VYR"
                                                                     : "UNKNOWN");
      }
      return S_OK;
    }
  }
}
