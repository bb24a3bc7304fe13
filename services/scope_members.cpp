// Scope members (see scope_members.h).
#include "services/scope_members.h"

#include <string>
#include <vector>

#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "platform/bstr.h"
#include "platform/safearray.h"
#include "script/deliver.h"
#include "script/scope_access.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/vyrcc_object.h"

namespace {

// Keys of the table's own values; script's expando values all begin with "VYRCC.".
const std::u16string kInitializeKey = u"\x01OnInitialize";
// RegisterEvent appends the event's name: registering "tick" stores a true value under
// "\x01Event:tick", and unregistering removes that same key.
const std::u16string kEventKeyPrefix = u"\x01Event:";

// A BSTR is copied by its stored length, so null characters inside it survive. Any other value
// goes through its string form, each byte widened to one character; a null pointer or a value
// without a string form gives an empty text.
std::u16string WideText(const VARIANT* value) {
  if (!value || value->vt != VT_BSTR || !value->bstrVal) {
    char* text = value ? VariantToString(*value) : nullptr;
    std::string ansi = text ? text : "";
    // The converted text is owned here and is let go once the copy exists.
    MemFree(text);
    return std::u16string(ansi.begin(), ansi.end());
  }
  return std::u16string(value->bstrVal, SysStringLen(value->bstrVal));
}

// One matched listener, copied out of the table so that delivery needs neither the table nor its
// lock. The handler is this copy's own and is cleared after its turn.
struct Target {
  VARIANT handler;
  HWND window;
};

}  // namespace

// Works in two passes: the matching handlers are copied under the table's lock, then called one
// after another without it. On the early error returns `result` is left as it was.
int FireScopeEvent(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  const UINT count = vyr::services::ArgCount(params);
  if (!object || count < 1) return VYRERROR_GENERALFAILURE;
  std::u16string name = WideText(vyr::services::ScriptArg(params, 0));
  // The prefix parser works on narrow text and edits it in place, so the name is narrowed, parsed
  // and widened again. Listeners are matched against what is left, not against the text the script
  // passed.
  std::string ansiName(name.begin(), name.end());
  const int mode = ParseCallModePrefix(&ansiName);
  name.assign(ansiName.begin(), ansiName.end());
  std::vector<Target> targets;
  bool anyListener = false;
  {
    MemberTable& table = *object->table;
    // Held for the copying alone. A handler may run on another page's thread and add or remove
    // listeners there: with the lock still held that thread would wait for this one while this one
    // waits for the handler.
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    anyListener = !table.listeners.empty();
    for (const MemberListener& listener : table.listeners) {
      // The event name is the part of the key before its first colon. For a key "tick:7" the colon
      // is at 4, so "tick" (size 4) matches while "tic" and "ticks" do not; a key without a colon
      // matches nothing.
      const size_t colon = listener.key.find(u':');
      if (listener.key.compare(0, colon, name) != 0 || colon != name.size()) continue;
      Target target{{}, listener.callerWindow};
      VariantInit(&target.handler);
      ScriptValueGetVariant(listener.handler, &target.handler);
      targets.push_back(target);
    }
  }
  if (!anyListener) return VYRERROR_NOTFOUND;
  if (targets.empty()) return VYRERROR_GENERALFAILURE;
  DWORD flags = VYRDF_EXPAND_ARRAY | VYRDF_KEEP_CALL_COOKIE;
  if (mode == 2) flags |= VYRDF_COALESCE;
  // Slot i belongs to the i-th matching listener. A handler that is neither a container nor a
  // dispatch object still takes its slot, with an empty answer, and leaves `last` unchanged.
  SAFEARRAY* answers = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(targets.size()));
  int last = VYRERROR_GENERALFAILURE;
  for (size_t i = 0; i < targets.size(); ++i) {
    Target& target = targets[i];
    VARIANT answer;
    VariantInit(&answer);
    CVYRDispatchEx* own = VariantToVYRDispatchEx(target.handler);
    if (own) {
      // A container object gets the event under its own name in its page; other runtime
      // objects take no events.
      if (own->HasName(u"VYRIBC")) {
        VYRJSArray args;
        // Argument 0 is the event's name, so what the handler receives starts at 1.
        for (UINT a = 1; a < count; ++a) JSArrayAddVariant(&args, vyr::services::ScriptArg(params, a));
        // The call goes by the event's name here and no cookie is involved, so the cookie flag is
        // taken out.
        last = VYRFireScriptEvent(own->owner, ansiName.c_str(), &args, &answer, flags & ~VYRDF_KEEP_CALL_COOKIE);
      }
      // The conversion above handed out a reference, which is given back whether or not the object
      // was a container.
      own->Release();
    } else if (target.handler.vt == VT_DISPATCH && target.handler.pdispVal) {
      // A script function (or another automation object) runs in the page that added it.
      const DWORD cookie = GITRegisterObject(target.handler.pdispVal);
      // The function has no name to call it by, so its interface-table cookie in decimal stands in
      // for one: cookie 37 is called as "37".
      char callName[64];
      snprintf(callName, sizeof callName, "%u", static_cast<unsigned>(cookie));
      VYRJSArray args;
      for (UINT a = 1; a < count; ++a) JSArrayAddVariant(&args, vyr::services::ScriptArg(params, a));
      last = VYRFireScriptEvent(target.window, callName, &args, &answer, flags);
      // The registration serves this one call; left in place, it would keep the function alive in
      // the table.
      GITRevokeInterface(cookie);
    }
    LONG index = static_cast<LONG>(i);
    // The array stores its own copy, so the local answer is cleared right after.
    SafeArrayPutElement(answers, &index, &answer);
    VariantClear(&answer);
    VariantClear(&target.handler);
  }
  // With a `result` the array is passed on and must not be destroyed here; without one nobody else
  // would free it.
  if (result) {
    VariantClear(result);
    VariantFromVariantArray(result, answers);
  } else {
    SafeArrayDestroy(answers);
  }
  return last;
}

// Each member checks its call form first, then its argument count, and only then acts. Once those
// pass the call answers S_OK, and a failure of the operation itself shows up in `result`.
HRESULT ScopeMembersInvoke(CVYRDispatchEx* object, DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           DWORD basedCookie) {
  if (!object) return E_POINTER;
  const UINT count = vyr::services::ArgCount(params);
  switch (dispid) {
    case VYRDISPID_DEFINE: {
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const std::u16string name = WideText(vyr::services::ScriptArg(params, 0));
      const int stored = DefineScopeMember(object, name.c_str(), *vyr::services::ScriptArg(params, 1));
      if (result) VariantFromBool(result, stored == 1);
      return S_OK;
    }
    case VYRDISPID_BASED: {
      if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
      // The table hands out a reference of its own, released below after the result was filled.
      // Cookie 0 puts a null object in the result.
      IDispatch* based = basedCookie ? GITGetDispatch(basedCookie) : nullptr;
      if (result) VariantFromDispatch(result, based);
      if (based) based->Release();
      return S_OK;
    }
    case VYRDISPID_REGISTEREVENT: {
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      // This failure code stands when the owner window has no container, when no browser is
      // attached to it, or when the name to remove was not registered.
      int answer = VYRERROR_GENERALFAILURE;
      VYRContainerRef container = VYRScriptContainerFromWindow(object->owner);
      if (container && container->browserAttached) {
        const std::u16string key = kEventKeyPrefix + WideText(vyr::services::ScriptArg(params, 0));
        if (vyr::services::ArgBool(params, 1)) {
          VARIANT yes;
          VariantFromBool(&yes, true);
          if (NamedValueListSet(key, object->table.get(), yes)) answer = VYRERROR_NOERROR;
        } else if (NamedValueListRemove(key, object->table.get()) == 1) {
          answer = VYRERROR_NOERROR;
        }
      }
      vyr::services::SetResultInt(result, answer);
      return S_OK;
    }
    case VYRDISPID_ADDEVENTLISTENER: {
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const std::u16string name = WideText(vyr::services::ScriptArg(params, 0));
      VYRContainerRef container = VYRScriptContainerFromWindow(object->owner);
      // The handler runs in the page of the object's own container.
      const uint32_t id = ListenerAdd(*vyr::services::ScriptArg(params, 1), object,
                                      container ? static_cast<int32_t>(container->id) : 0, object->owner,
                                      name.c_str());
      // This id is what script later passes to RemoveEventListener.
      if (result) VariantFromLong(result, static_cast<LONG>(id));
      return S_OK;
    }
    case VYRDISPID_REMOVEEVENTLISTENER:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      vyr::services::SetResultInt(
          result, ListenerRemove(object, static_cast<uint32_t>(vyr::services::ArgInteger(params, 0))));
      return S_OK;
    case VYRDISPID_FIREEVENT:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      if (count < 1 || count > 1024) return DISP_E_BADPARAMCOUNT;
      // The returned code is dropped: script sees the array of answers, or an untouched result
      // when no listener matched.
      FireScopeEvent(object, params, result);
      return S_OK;
    case VYRDISPID_ONINITIALIZE:
      // A put stores any kind of value, but the read below answers only with an object: after a
      // put of the number 5, a read leaves the result as it was.
      if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (count != 1) return DISP_E_BADPARAMCOUNT;
        NamedValueListSet(kInitializeKey, object->table.get(), *vyr::services::ScriptArg(params, 0));
        return S_OK;
      }
      if (flags & DISPATCH_PROPERTYGET) {
        VARIANT value;
        if (NamedValueListGet(kInitializeKey, &value, object->table.get()) == 1 && value.vt == VT_DISPATCH) {
          if (result) VariantCopy(result, &value);
        }
        VariantClear(&value);
        return S_OK;
      }
      return DISP_E_MEMBERNOTFOUND;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
