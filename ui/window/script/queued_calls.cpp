// The queued-call members of the user-interface group. A call is built here on the calling
// script's thread and handed to the script runtime's delivery, which carries its own copy of
// the arguments to the target container's thread; nothing here keeps a pointer into the
// caller's arguments or into a call record once the call is handed over.
#include "ui/window/script/queued_calls.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/runtime/variants.h"
#include "platform/html/document_access.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "script/values.h"
#include "ui/window/script/container_input_methods.h"
#include "ui/window/script/script_arguments.h"

namespace vyr::ui {
namespace {

using namespace script_args;

// Every call this group makes carries no caller object in front of its arguments.
constexpr DWORD kGroupCallFlags = VYRDF_NO_CALLER;

bool Absent(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_ERROR; }

// A call target or callback as the delivery names it: a function object becomes the text of
// its Global Interface Table cookie, anything else its text. Returns the mode prefix found
// (1 "sync:", 2 "async:", 0 none), which is stripped.
int CallNameOf(const VARIANT& value, std::string* name) {
  name->clear();
  if (value.vt == VT_DISPATCH) {
    if (value.pdispVal == nullptr) return 0;
    const DWORD cookie = GITRegisterInterface(value.pdispVal);
    if (cookie != 0) *name = std::to_string(cookie);
    return 0;
  }
  if (Absent(value) || value.vt == VT_NULL) return 0;
  *name = Text(value);
  return ParseCallModePrefix(name);
}

// The delay argument: milliseconds, or "timer name:milliseconds" (the name before the first
// colon). A text without a colon gives neither.
void ReadDelay(const VARIANT& value, DWORD* delay, std::string* timerName) {
  *delay = 0;
  timerName->clear();
  if (Absent(value) || value.vt == VT_NULL) return;
  if (value.vt != VT_BSTR) {
    const int32_t ms = VariantToInteger(value);
    *delay = ms > 0 ? static_cast<DWORD>(ms) : 0;
    return;
  }
  const std::string text = Text(value);
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return;
  *timerName = text.substr(0, colon);
  const long ms = strtol(text.c_str() + colon + 1, nullptr, 10);
  *delay = ms > 0 ? static_cast<DWORD>(ms) : 0;
}

// The option words, whole words in exact case between blanks, commas or semicolons.
DWORD ReadOptions(const VARIANT& value) {
  if (Absent(value) || value.vt == VT_NULL) return 0;
  const std::string text = Text(value);
  DWORD flags = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of(" \t,;", at);
    const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (word == "immediate") flags |= VYRDF_DELAY_POST_NOW;
    else if (word == "interval") flags |= VYRDF_INTERVAL;
    else if (word == "freeze") flags |= VYRDF_REGISTER_PENDING;
    else if (word == "exclusive") flags |= VYRDF_NO_REENTRY;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return flags;
}

// The call's argument, a copy the delivery owns: a script array becomes one SAFEARRAY whose
// elements are the function's arguments; any other value is the single argument.
bool ReadArgument(const VARIANT& value, VARIANT* out, DWORD* flags) {
  VariantInit(out);
  if (Absent(value)) return false;
  if (value.vt == (VT_ARRAY | VT_VARIANT)) {
    *flags |= VYRDF_EXPAND_ARRAY;
    return SUCCEEDED(VariantCopy(out, &value));
  }
  if (value.vt == VT_DISPATCH && platform::html::ScriptArrayToSafeArray(value, out)) {
    *flags |= VYRDF_EXPAND_ARRAY;
    return true;
  }
  VariantClear(out);
  VariantCopy(out, const_cast<VARIANT*>(&value));
  return true;
}

// The container a call of this group aims at, with its window; null when it does not resolve.
// The empty text names the page's own container; null and undefined do not: they are what a
// failed container lookup leaves behind, and such a call must not land in the calling page.
VYRContainerRef TargetOf(CVYRDispatchEx* object, const DISPPARAMS* params, UINT index) {
  if (index < Count(params) && (Arg(params, index).vt == VT_NULL || Arg(params, index).vt == VT_EMPTY)) return nullptr;
  HWND host = ContainerHostOf(object, params, index);
  VYRContainerRef target = host ? VYRScriptContainerFromWindow(host) : nullptr;
  return target && target->window == host && target->browserAttached ? target : nullptr;
}

std::string FrozenKey(const std::string& name, const VYRContainerRef& target) {
  char id[16];
  snprintf(id, sizeof id, ":%08X", target->id);
  return name + id;
}

HRESULT QueueAPC(CVYRDispatchEx* object, const DISPPARAMS* params, VARIANT* result) {
  VYRContainerRef target = TargetOf(object, params, 0);
  VYRContainerRef own = VYRScriptContainerFromWindow(object->owner);
  if (!target || !own) return List(result, {2});
  const UINT count = Count(params);
  static const VARIANT kMissing{};
  auto optional = [&](UINT i) -> const VARIANT& { return i < count ? Arg(params, i) : kMissing; };

  std::string name;
  const int mode = CallNameOf(Arg(params, 1), &name);
  if (name.empty()) return List(result, {2});
  DWORD flags = kGroupCallFlags | (mode == 1 ? 0 : VYRDF_COALESCE);

  std::string callback;
  CallNameOf(optional(2), &callback);
  DWORD delay = 0;
  std::string timerName;
  ReadDelay(optional(3), &delay, &timerName);
  flags |= ReadOptions(optional(4));
  VARIANT argument;
  const bool hasArgument = ReadArgument(optional(5), &argument, &flags);
  // An asynchronous call's record goes once it ran, before the callback it posts back has run:
  // the callback's own delivery lets go of a callback function's cookie instead. An interval
  // call answers its callback at every run: its record keeps the cookie until it goes.
  if ((flags & VYRDF_COALESCE) && !(flags & VYRDF_INTERVAL) && !callback.empty() &&
      isdigit(static_cast<unsigned char>(callback[0]))) {
    flags |= VYRDF_KEEP_CALLBACK_COOKIE;
  }

  VARIANT holder;
  VariantInit(&holder);
  VYRDeliverAPC(target->window, name.c_str(), callback.empty() ? nullptr : callback.c_str(), own,
                hasArgument ? &argument : nullptr, &holder, flags, own->window, delay,
                timerName.empty() ? nullptr : timerName.c_str());
  VariantClear(&argument);

  VYRJSArray list;
  JSArrayAddInt(&list, 0);
  if ((flags & VYRDF_COALESCE) && delay > 0 && IsNumericVariantType(holder)) {
    const uintptr_t timer = static_cast<uint32_t>(VariantToInteger(holder));
    if (CVYRDispatchEx* handle = VYRCreateHandleObject(nullptr, target->window, VYRHANDLE_TIMER, timer, timer)) {
      JSArrayAddDispatch(&list, handle);
      handle->Release();
    }
  }
  VariantClear(&holder);
  if (result) JSArrayToVariant(&list, result);
  return S_OK;
}

// The delay handle an argument names, or null for any other value or handle kind.
VYRHandleRef DelayHandleOf(const VARIANT& value) {
  VYRHandleRef handle = VYRHandleFromVariant(value);
  return handle && handle->kind == VYRHANDLE_TIMER ? handle : nullptr;
}

}  // namespace

HRESULT VYRCCUIQueuedCallsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                 IServiceProvider* caller) {
  UINT low = 0, high = 0;
  switch (dispid) {
    case kDispidQueueAPC: low = 2, high = kMaxQueueAPCArguments; break;
    case kDispidFreezeAPC: case kDispidUnfreezeAPC: case kDispidAPCSetTimeout: low = high = 2; break;
    case kDispidAPCResetTimeout: low = high = 1; break;
    default: return VYRCCUIContainerInputInvoke(object, dispid, lcid, flags, params, result, error, caller);
  }
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!CountIn(Count(params), low, high)) return DISP_E_BADPARAMCOUNT;

  switch (dispid) {
    case kDispidQueueAPC:
      return QueueAPC(object, params, result);
    case kDispidFreezeAPC: {
      VYRContainerRef target = TargetOf(object, params, 1);
      if (!target) return Number(result, 2);
      VYRFreezePendingCall(FrozenKey(Text(Arg(params, 0)), target));
      return Number(result, 0);
    }
    case kDispidUnfreezeAPC: {
      VYRContainerRef target = TargetOf(object, params, 1);
      if (!target) return Number(result, 2);
      // The held call is queued after the frozen list's lock was left.
      VYRInvocationRef held = VYRUnfreezePendingCall(FrozenKey(Text(Arg(params, 0)), target));
      return Number(result, held ? VYRQueueInvoke(nullptr, held) : 0);
    }
    case kDispidAPCSetTimeout: {
      VYRHandleRef handle = DelayHandleOf(Arg(params, 0));
      if (!handle) return Number(result, 2);
      const int32_t ms = VariantToInteger(Arg(params, 1));
      if (handle->object != 0) VYRSetDelayedInvokeInterval(handle->object, ms > 0 ? static_cast<DWORD>(ms) : 0);
      return Number(result, 0);
    }
    case kDispidAPCResetTimeout: {
      VYRHandleRef handle = DelayHandleOf(Arg(params, 0));
      if (!handle) return Number(result, 2);
      const bool hadTimer = handle->object != 0;
      if (hadTimer) VYRKillDelayedInvoke(handle->object);
      VYRHandleDestroy(true, handle);
      return Number(result, hadTimer ? 0 : 2);
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace vyr::ui
