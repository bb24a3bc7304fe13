// Native automation objects seen by script: each is a Proxy whose get, set, has, delete,
// ownKeys, call and `new` become GetDispID and InvokeEx on the object. The same native object
// is always the same proxy (a === b); it is released when the collector finds it unreachable.
// The traps never let a script error unwind through C++ frames: they finish their C++ work,
// then throw.
// A get trap is a script call of its own on every read, as dear as the method call it leads
// to; so an object that can list its names (IScriptMemberNames) is settled once script calls
// one of its methods again: every name becomes a property of the proxy's target (a getter
// that asks the object on each read, or, once a name proved to be a method, the function that
// calls it) and the proxy's own handler drops its get trap. Any change of a listed object's
// names unsettles the page's settled objects before script reads them again.
#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/html/engine_internal.h"

namespace platform::html {

namespace {

constexpr const char kNativeKey[] = DUK_HIDDEN_SYMBOL("native");
constexpr const char kTargetKey[] = DUK_HIDDEN_SYMBOL("target");
constexpr const char kDispIdKey[] = DUK_HIDDEN_SYMBOL("dispid");
constexpr const char kNameKey[] = DUK_HIDDEN_SYMBOL("name");
constexpr const char kProxyKey[] = DUK_HIDDEN_SYMBOL("proxy");
// Per target: member name -> the function that calls that method. A method's DISPID is fixed
// for the object's lifetime, so the name is resolved and the function made once; a write or
// delete of the name forgets it.
constexpr const char kMethodCacheKey[] = DUK_HIDDEN_SYMBOL("methods");
// Arguments up to this count are converted without heap work for the argument array.
constexpr size_t kInlineArguments = 8;
constexpr const char kHandlerKey[] = "nativeProxyHandler";
constexpr const char kFinalizerKey[] = "nativeProxyFinalizer";
// The traps but get, for the handlers of the objects that may settle: each such proxy has a
// handler of its own, with these and, while the object is unsettled, the get trap.
constexpr const char kSettlingHandlerKey[] = "nativeProxySettlingHandler";
constexpr const char kGetTrapKey[] = "nativeProxyGetTrap";
constexpr const char kMemberGetterKey[] = "nativeProxyMemberGetter";
constexpr const char kToStringKey[] = "nativeProxyToString";
// The prototype of a settling object's target: nothing is inherited, so a name the object
// does not answer reads as undefined, as through the get trap.
constexpr const char kEmptyPrototypeKey[] = "nativeProxyEmptyPrototype";
constexpr const char kOwnHandlerKey[] = DUK_HIDDEN_SYMBOL("handler");
// Cached-method reads through the get trap before an object settles; doubled each time it is
// unsettled, so an object whose names keep changing is not listed over and over.
constexpr uint32_t kMaxSettleDelayShift = 16;
constexpr size_t kMessageSize = kCallMessageSize;

// A method function's magic number when it has no slot.
constexpr duk_int_t kNoMethodSlot = -1;
constexpr size_t kMethodSlots = INT16_MAX;

std::atomic<uint32_t> gMemberNamesEpoch{1};

}  // namespace

struct NativeHolder {
  IDispatch* dispatch = nullptr;
  IDispatchEx* dispatchEx = nullptr;  // null when the object offers IDispatch only
  IUnknown* identity = nullptr;  // key of the proxy cache; alive while `dispatch` is held
  IScriptMemberNames* names = nullptr;  // null when the object cannot list its names
  void* target = nullptr;   // heap pointer of the proxy's target, which owns this holder
  bool settled = false;
  uint32_t hits = 0;        // cached-method reads through the trap since (un)settling
  uint32_t unsettled = 0;
  bool methodsCached = false;
  std::vector<uint16_t> methodSlots;  // freed with the target
};

void PushStashed(duk_context* ctx, const char* key, void (*make)(duk_context*)) {
  duk_push_heap_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, key)) {
    duk_pop(ctx);
    make(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, key);
  }
  duk_remove(ctx, -2);
}

namespace {

NativeHolder* HolderOfTarget(duk_context* ctx, duk_idx_t target) {
  duk_get_prop_literal(ctx, target, kNativeKey);
  auto* holder = static_cast<NativeHolder*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return holder;
}

// As PushStashed, remembering the value's heap pointer in `kept` for the next push.
void PushKept(duk_context* ctx, void** kept, const char* key, void (*make)(duk_context*)) {
  if (*kept) {
    duk_push_heapptr(ctx, *kept);
    return;
  }
  PushStashed(ctx, key, make);
  *kept = duk_get_heapptr(ctx, -1);
}

// Drops every string-named own property of a target (hidden symbols stay): what settling put
// there, or what an enumeration left.
void ClearMemberProperties(duk_context* ctx, duk_idx_t target) {
  target = duk_normalize_index(ctx, target);
  duk_enum(ctx, target, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
  while (duk_next(ctx, -1, 0)) duk_del_prop(ctx, target);
  duk_pop(ctx);
}

duk_ret_t NativeFinalizer(duk_context* ctx) {
  duk_get_prop_literal(ctx, 0, kNativeKey);
  auto* holder = static_cast<NativeHolder*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  if (!holder) return 0;
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_literal(ctx, 0, kNativeKey);
  // The proxy and its target kept each other alive; both are unreachable now. Forget the
  // proxy before the target can be freed, and break the cycle.
  if (EngineState* s = StateOf(ctx)) {
    auto it = s->proxies.find(holder->identity);
    if (it != s->proxies.end() && it->second == duk_get_heapptr(ctx, 0)) s->proxies.erase(it);
    s->settled.erase(duk_get_heapptr(ctx, 0));
    for (uint16_t slot : holder->methodSlots) {
      if (slot < s->methodSlots.size()) s->methodSlots[slot] = MethodSlot{};
      s->freeMethodSlots.push_back(slot);
    }
  }
  duk_del_prop_literal(ctx, 0, kProxyKey);
  // Its functions point back at the target.
  if (holder->methodsCached) duk_del_prop_literal(ctx, 0, kMethodCacheKey);
  if (holder->names) {
    duk_del_prop_literal(ctx, 0, kOwnHandlerKey);
    if (holder->settled) ClearMemberProperties(ctx, 0);  // settled methods point back too
    holder->names->Release();
  }
  if (holder->dispatchEx) holder->dispatchEx->Release();
  holder->dispatch->Release();
  delete holder;
  return 0;
}

// The engine marks a symbol by a first byte that never starts a character; a name that begins
// with any non-ASCII character is an ordinary name.
bool IsSymbolKey(duk_context* ctx, duk_idx_t key) { return duk_is_symbol(ctx, key) != 0; }

// Native objects read a name up to its first zero character, so a name that holds one would
// reach another member (or make one under a shorter name): it names nothing there. A name that
// begins with a digit reads the position its leading digits give, which the cut leaves as it is.
bool CutShortAtZero(const std::u16string& name) {
  return !name.empty() && !(name[0] >= u'0' && name[0] <= u'9') && name.find(u'\0') != std::u16string::npos;
}

HRESULT ResolveName(NativeHolder* holder, const std::u16string& name, DWORD flags, DISPID* id) {
  *id = DISPID_UNKNOWN;
  if (CutShortAtZero(name)) return DISP_E_UNKNOWNNAME;
  BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  HRESULT hr;
  if (holder->dispatchEx) {
    hr = holder->dispatchEx->GetDispID(text, flags | fdexNameCaseSensitive, id);
  } else {
    LPOLESTR names[1] = {text};
    hr = holder->dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_EN_US, id);
  }
  SysFreeString(text);
  return hr;
}

// The document's host site goes with every call as its caller: native objects tell whose page
// calls by it.
HRESULT Call(EngineState* s, NativeHolder* holder, DISPID id, WORD flags, DISPPARAMS* params,
             VARIANT* result, EXCEPINFO* info) {
  HRESULT hr;
  if (holder->dispatchEx) {
    hr = holder->dispatchEx->InvokeEx(id, LOCALE_EN_US, flags, params, result, info, s->caller);
  } else {
    UINT argError = 0;
    hr = holder->dispatch->Invoke(id, IID_NULL, LOCALE_EN_US, flags, params, result, info, &argError);
  }
  // Script of this page that the call ran was stopped inside the heap: no frame of the heap
  // may go on, so the call's own frames end here too (what they hold is left behind).
  if (s->abandoned) LeaveAbandonedHeap(s);
  return hr;
}

// VariantInit, without leaving this file (every call's arguments and result pass here).
inline void ClearInline(VARIANT* value) {
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
  value->llVal = 0;
}

// Clears a value that may own something (text, object, array, reference); plain numbers and
// flags own nothing, and every call's arguments and result pass here.
inline void ClearValue(VARIANT* value) {
  if (value->vt <= VT_R8 || value->vt == VT_BOOL) {
    value->vt = VT_EMPTY;
    return;
  }
  VariantClear(value);
}

// Arguments (plus an optional `this`) in DISPPARAMS order: the last script argument first.
// A few arguments live in the object itself; more go to the heap.
struct Arguments {
  VARIANT inline_[kInlineArguments];
  std::vector<VARIANT> spill;
  VARIANT* values = inline_;
  size_t count = 0;
  DISPID named[1] = {DISPID_THIS};
  DISPPARAMS params{};
  ~Arguments() {
    for (size_t i = 0; i < count; ++i) ClearValue(&values[i]);
  }
  void Reserve(size_t n) {
    if (n > kInlineArguments) {
      spill.resize(n);
      values = spill.data();
    }
    count = n;
    for (size_t i = 0; i < n; ++i) ClearInline(&values[i]);
  }
  void Finish(bool withThis) {
    params.rgvarg = count ? values : nullptr;
    params.cArgs = static_cast<UINT>(count);
    params.rgdispidNamedArgs = withThis ? named : nullptr;
    params.cNamedArgs = withThis ? 1 : 0;
  }
  // From a script array at `array`.
  void Build(EngineState* s, duk_idx_t array, duk_idx_t thisIndex) {
    duk_context* ctx = s->ctx;
    duk_size_t n = array >= 0 ? duk_get_length(ctx, array) : 0;
    size_t extra = thisIndex >= 0 ? 1 : 0;
    Reserve(n + extra);
    if (thisIndex >= 0) ToVariant(s, thisIndex, &values[0]);
    for (duk_size_t i = 0; i < n; ++i) {
      duk_get_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
      ToVariant(s, -1, &values[extra + n - 1 - i]);
      duk_pop(ctx);
    }
    Finish(thisIndex >= 0);
  }
  // From the value stack slots 0 .. argc-1 of the running native function.
  void BuildFromStack(EngineState* s, duk_idx_t argc) {
    Reserve(static_cast<size_t>(argc));
    for (duk_idx_t i = 0; i < argc; ++i) {
      VARIANT* value = &values[static_cast<size_t>(argc - 1 - i)];
      // Numbers, most arguments of a busy call, skip the general conversion: one engine call
      // instead of two (NaN: no number, or a NaN, which the general one handles too).
      const double number = duk_get_number(s->ctx, i);
      if (!std::isnan(number)) {
        NumberToVariant(number, value);
      } else {
        ToVariant(s, i, value);
      }
    }
    Finish(false);
  }
};

// The cached method function of `key` (a string) on the target at `target`; pushes it and
// answers true, or pushes nothing.
bool PushCachedMethod(duk_context* ctx, duk_idx_t target, duk_idx_t key) {
  target = duk_normalize_index(ctx, target);
  key = duk_normalize_index(ctx, key);
  if (!duk_get_prop_literal(ctx, target, kMethodCacheKey)) {
    duk_pop(ctx);
    return false;
  }
  duk_dup(ctx, key);
  if (duk_get_prop(ctx, -2) && duk_is_function(ctx, -1)) {
    duk_swap_top(ctx, -2);  // cheaper than removing from under the top
    duk_pop(ctx);
    return true;
  }
  duk_pop_2(ctx);
  return false;
}

// Keeps the function on top of the stack as `key`'s method (the function stays on top).
void CacheMethod(duk_context* ctx, duk_idx_t target, duk_idx_t key) {
  target = duk_normalize_index(ctx, target);
  key = duk_normalize_index(ctx, key);
  if (!duk_get_prop_literal(ctx, target, kMethodCacheKey)) {
    duk_pop(ctx);
    duk_push_bare_object(ctx);
    duk_dup_top(ctx);
    duk_put_prop_literal(ctx, target, kMethodCacheKey);
  }
  duk_dup(ctx, key);
  duk_dup(ctx, -3);
  duk_put_prop(ctx, -3);
  duk_pop(ctx);
}

void Settle(EngineState* s, duk_idx_t target, NativeHolder* holder);
void Unsettle(EngineState* s, duk_idx_t target, NativeHolder* holder);
void PushMemberGetter(duk_context* ctx);

// `key` (a string) is no longer taken for a method: a write or delete may have made it
// something else. A settled object reads it through its getter again.
void ForgetMethod(duk_context* ctx, duk_idx_t target, duk_idx_t key, const NativeHolder* holder) {
  target = duk_normalize_index(ctx, target);
  key = duk_normalize_index(ctx, key);
  if (duk_get_prop_literal(ctx, target, kMethodCacheKey)) {
    duk_dup(ctx, key);
    duk_del_prop(ctx, -2);
  }
  duk_pop(ctx);
  if (holder && holder->settled) {
    duk_dup(ctx, key);
    PushMemberGetter(ctx);
    duk_def_prop(ctx, target, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                                  DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_FORCE);
  }
}

// The member name a method function was made for (only needed for a failure's message).
std::u16string MethodName(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_literal(ctx, -1, kNameKey);
  std::u16string name = StringAt(ctx, -1);
  duk_pop_2(ctx);
  return name;
}

// A method member read as a value: calling it invokes the member with DISPATCH_METHOD. The
// arguments go from the value stack straight into the parameter block.
int MethodThunkBody(duk_context* ctx, char* message) {
  EngineState* s = StateOf(ctx);
  const duk_idx_t argc = duk_get_top(ctx);
  // The object and the member come from the function's slot (no property read on a call);
  // a function without one, or past its object's end, reads them from its properties.
  const duk_int_t magic = duk_get_current_magic(ctx);
  duk_push_current_function(ctx);
  NativeHolder* holder = nullptr;
  DISPID id = DISPID_UNKNOWN;
  if (magic >= 0 && static_cast<size_t>(magic) < s->methodSlots.size() &&
      s->methodSlots[static_cast<size_t>(magic)].function == duk_get_heapptr(ctx, -1)) {
    const MethodSlot& slot = s->methodSlots[static_cast<size_t>(magic)];
    holder = slot.holder;
    id = slot.id;
    duk_pop(ctx);
  } else {
    duk_get_prop_literal(ctx, -1, kDispIdKey);
    id = static_cast<DISPID>(duk_get_int(ctx, -1));
    duk_get_prop_literal(ctx, -2, kTargetKey);
    holder = HolderOfTarget(ctx, -1);
    duk_pop_3(ctx);
  }
  if (!holder) {
    snprintf(message, kMessageSize, "object was released");
    return -1;
  }
  Arguments args;
  args.BuildFromStack(s, argc);
  VARIANT result;
  ClearInline(&result);
  EXCEPINFO info{};
  HRESULT hr = Call(s, holder, id, DISPATCH_METHOD, &args.params, &result, &info);
  // The call may have given some object names or taken them away.
  if (gMemberNamesEpoch.load(std::memory_order_acquire) != s->namesEpoch) SyncNativeMembers(s);
  if (FAILED(hr)) {
    FormatCallFailure(s, message, "call of", MethodName(ctx), hr, &info);
    return -1;
  }
  // Most results are a number, a flag or nothing: pushed here, without the general conversion.
  switch (result.vt) {
    case VT_EMPTY: duk_push_undefined(ctx); return 1;
    case VT_I4: duk_push_int(ctx, result.lVal); return 1;
    case VT_R8: duk_push_number(ctx, result.dblVal); return 1;
    case VT_BOOL: duk_push_boolean(ctx, result.boolVal != 0); return 1;
    default: break;
  }
  PushVariant(s, result);
  ClearValue(&result);
  return 1;
}

duk_ret_t MethodThunk(duk_context* ctx) {
  char message[kMessageSize];
  int rc;
  try {
    rc = MethodThunkBody(ctx, message);
  } catch (...) {
    snprintf(message, kMessageSize, "native call failed");
    rc = -1;
  }
  if (rc < 0) return ThrowCallFailure(ctx, message);
  return rc;
}

duk_ret_t NativeToString(duk_context* ctx) {
  duk_push_this(ctx);
  IDispatch* native = NativeBehindProxy(ctx, -1);
  duk_pop(ctx);
  if (native) {
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{};
    UINT argError = 0;
    HRESULT hr = native->Invoke(DISPID_VALUE, IID_NULL, LOCALE_EN_US, DISPATCH_PROPERTYGET,
                                &none, &result, nullptr, &argError);
    VARIANT text;
    VariantInit(&text);
    if (SUCCEEDED(hr) && result.vt != VT_DISPATCH && result.vt != VT_UNKNOWN &&
        SUCCEEDED(VariantChangeType(&text, &result, 0, VT_BSTR))) {
      PushU16(ctx, std::u16string_view(text.bstrVal ? text.bstrVal : u"",
                                       text.bstrVal ? SysStringLen(text.bstrVal) : 0));
      VariantClear(&text);
      VariantClear(&result);
      return 1;
    }
    VariantClear(&result);
  }
  duk_push_string(ctx, "[object]");
  return 1;
}

void MakeToString(duk_context* ctx) { duk_push_c_function(ctx, Native<NativeToString>, 0); }

// A slot for a new method function, or kNoMethodSlot when all are taken.
duk_int_t TakeMethodSlot(EngineState* s, NativeHolder* holder, DISPID id, void* function) {
  size_t slot;
  if (!s->freeMethodSlots.empty()) {
    slot = s->freeMethodSlots.back();
    s->freeMethodSlots.pop_back();
  } else if (s->methodSlots.size() < kMethodSlots) {
    slot = s->methodSlots.size();
    s->methodSlots.emplace_back();
  } else {
    return kNoMethodSlot;
  }
  s->methodSlots[slot] = MethodSlot{function, holder, id};
  holder->methodSlots.push_back(static_cast<uint16_t>(slot));
  return static_cast<duk_int_t>(slot);
}

// Reads member `key` (a string) of the object whose target is at `target`: its value when it
// reads as a property, else the function that calls it as a method.
int ReadMember(duk_context* ctx, duk_idx_t target, duk_idx_t key, NativeHolder* holder, char* message) {
  target = duk_normalize_index(ctx, target);
  key = duk_normalize_index(ctx, key);
  EngineState* s = StateOf(ctx);
  std::u16string name = StringAt(ctx, key);
  DISPID id;
  HRESULT hr = ResolveName(holder, name, 0, &id);
  if (FAILED(hr)) {
    if (name == u"toString") {
      PushStashed(ctx, kToStringKey, MakeToString);
      return 1;
    }
    duk_push_undefined(ctx);
    return 1;
  }
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  DISPPARAMS none{};
  hr = Call(s, holder, id, DISPATCH_PROPERTYGET, &none, &result, &info);
  SyncNativeMembers(s);
  if (SUCCEEDED(hr)) {
    PushVariant(s, result);
    VariantClear(&result);
    return 1;
  }
  if (hr == DISP_E_EXCEPTION) {
    FormatCallFailure(s, message, "read of", name, hr, &info);
    return -1;
  }
  ClearExcepInfo(&info);
  // Not readable as a property: it is a method, read as a function that calls it.
  duk_push_c_function(ctx, Native<MethodThunk>, DUK_VARARGS);
  duk_dup(ctx, target);
  duk_put_prop_literal(ctx, -2, kTargetKey);
  duk_push_int(ctx, id);
  duk_put_prop_literal(ctx, -2, kDispIdKey);
  duk_set_magic(ctx, -1, TakeMethodSlot(s, holder, id, duk_get_heapptr(ctx, -1)));
  duk_dup(ctx, key);
  duk_put_prop_literal(ctx, -2, kNameKey);
  // Only a member that is no property at all is taken for a method from now on.
  if (hr == DISP_E_MEMBERNOTFOUND) {
    CacheMethod(ctx, target, key);
    holder->methodsCached = true;
    if (holder->settled) {
      duk_dup(ctx, key);
      duk_dup(ctx, -2);
      duk_def_prop(ctx, target, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                                    DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_FORCE);
    }
  }
  return 1;
}

// The getter of every member of a settled object: (key) with `this` the proxy.
int MemberGetterBody(duk_context* ctx, char* message) {
  if (duk_get_top(ctx) < 1 || !duk_is_string(ctx, 0)) {
    duk_push_undefined(ctx);
    return 1;
  }
  duk_push_this(ctx);
  NativeHolder* holder = HolderOfTarget(ctx, -1);
  if (!holder || !holder->target) {
    duk_push_undefined(ctx);
    return 1;
  }
  duk_push_heapptr(ctx, holder->target);
  return ReadMember(ctx, -1, 0, holder, message);
}

// get(target, key, receiver)
int TrapGetBody(duk_context* ctx, char* message) {
  // A method read before: its function, without asking the object again (the cache goes with
  // the object, so a hit always has one; symbols are never cached).
  if (PushCachedMethod(ctx, 0, 1)) {
    NativeHolder* holder = HolderOfTarget(ctx, 0);
    // A method called again is likely called many times: settle the object (pays once).
    if (holder && holder->names && !holder->settled &&
        ++holder->hits >= (1u << std::min(holder->unsettled, kMaxSettleDelayShift))) {
      Settle(StateOf(ctx), 0, holder);
    }
    return 1;
  }
  if (IsSymbolKey(ctx, 1)) {
    duk_push_undefined(ctx);
    return 1;
  }
  duk_to_string(ctx, 1);
  NativeHolder* holder = HolderOfTarget(ctx, 0);
  if (!holder) {
    duk_push_undefined(ctx);
    return 1;
  }
  return ReadMember(ctx, 0, 1, holder, message);
}

// set(target, key, value, receiver)
int TrapSetBody(duk_context* ctx, char* message) {
  if (IsSymbolKey(ctx, 1)) {
    duk_push_true(ctx);
    return 1;
  }
  EngineState* s = StateOf(ctx);
  NativeHolder* holder = HolderOfTarget(ctx, 0);
  duk_to_string(ctx, 1);
  std::u16string name = StringAt(ctx, 1);
  if (!holder) {
    snprintf(message, kMessageSize, "object was released");
    return -1;
  }
  ForgetMethod(ctx, 0, 1, holder);
  DISPID id;
  HRESULT hr = ResolveName(holder, name, fdexNameEnsure, &id);
  // A new name was made for the write: the page's settled objects learn of it now.
  SyncNativeMembers(s);
  if (FAILED(hr)) {
    FormatCallFailure(s, message, "write of", name, hr, nullptr);
    return -1;
  }
  VARIANT value;
  ToVariant(s, 2, &value);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  EXCEPINFO info{};
  hr = Call(s, holder, id, DISPATCH_PROPERTYPUT, &params, nullptr, &info);
  VariantClear(&value);
  SyncNativeMembers(s);
  if (FAILED(hr)) {
    FormatCallFailure(s, message, "write of", name, hr, &info);
    return -1;
  }
  duk_push_true(ctx);
  return 1;
}

// has(target, key)
int TrapHasBody(duk_context* ctx, char*) {
  if (IsSymbolKey(ctx, 1)) {
    duk_push_false(ctx);
    return 1;
  }
  NativeHolder* holder = HolderOfTarget(ctx, 0);
  duk_to_string(ctx, 1);
  std::u16string name = StringAt(ctx, 1);
  DISPID id;
  duk_push_boolean(ctx, holder && SUCCEEDED(ResolveName(holder, name, 0, &id)));
  return 1;
}

// deleteProperty(target, key)
int TrapDeleteBody(duk_context* ctx, char*) {
  NativeHolder* holder = HolderOfTarget(ctx, 0);
  if (IsSymbolKey(ctx, 1) || !holder || !holder->dispatchEx) {
    duk_push_false(ctx);
    return 1;
  }
  duk_to_string(ctx, 1);
  ForgetMethod(ctx, 0, 1, holder);
  std::u16string name = StringAt(ctx, 1);
  if (CutShortAtZero(name)) {
    duk_push_true(ctx);  // as for any name the object does not have
    return 1;
  }
  BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  HRESULT hr = holder->dispatchEx->DeleteMemberByName(text, fdexNameCaseSensitive);
  SysFreeString(text);
  SyncNativeMembers(StateOf(ctx));
  duk_push_boolean(ctx, SUCCEEDED(hr));
  return 1;
}

// ownKeys(target): the enumerable members by GetNextDispID/GetMemberName. for-in and
// Object.keys keep only names that the target itself has as enumerable own properties, so the
// target is brought in line with the member list first.
int TrapOwnKeysBody(duk_context* ctx, char*) {
  NativeHolder* holder = HolderOfTarget(ctx, 0);
  // The target's properties become the enumeration's: a settled object asks on reads again.
  if (holder && holder->settled) Unsettle(StateOf(ctx), 0, holder);
  std::vector<std::u16string> names;
  if (holder && holder->dispatchEx) {
    DISPID id = DISPID_STARTENUM;
    for (int guard = 0; guard < 100000; ++guard) {
      DISPID next = DISPID_UNKNOWN;
      if (holder->dispatchEx->GetNextDispID(fdexEnumAll, id, &next) != S_OK) break;
      BSTR name = nullptr;
      if (SUCCEEDED(holder->dispatchEx->GetMemberName(next, &name)) && name) {
        names.emplace_back(name, SysStringLen(name));
      }
      SysFreeString(name);
      id = next;
    }
  }
  // Drop the names the target carried from an earlier enumeration.
  duk_push_array(ctx);
  duk_enum(ctx, 0, DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(ctx, -1, 0)) {
    duk_del_prop(ctx, 0);
  }
  duk_pop(ctx);
  duk_uarridx_t n = 0;
  for (const std::u16string& name : names) {
    PushU16(ctx, name);
    duk_dup_top(ctx);
    duk_push_undefined(ctx);
    duk_def_prop(ctx, 0, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_ENUMERABLE |
                             DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_SET_WRITABLE |
                             DUK_DEFPROP_FORCE);
    duk_put_prop_index(ctx, -2, n++);
  }
  return 1;
}

// apply(target, this, args): the object called as a function, DISPID_VALUE with `this`.
int TrapApplyBody(duk_context* ctx, char* message) {
  EngineState* s = StateOf(ctx);
  NativeHolder* holder = HolderOfTarget(ctx, 0);
  if (!holder) {
    snprintf(message, kMessageSize, "object was released");
    return -1;
  }
  Arguments args;
  args.Build(s, 2, 1);
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  HRESULT hr = Call(s, holder, DISPID_VALUE, DISPATCH_METHOD, &args.params, &result, &info);
  SyncNativeMembers(s);
  if (FAILED(hr)) {
    FormatCallFailure(s, message, "call of", u"object", hr, &info);
    return -1;
  }
  PushVariant(s, result);
  VariantClear(&result);
  return 1;
}

// construct(target, args, newTarget): `new` on the object.
int TrapConstructBody(duk_context* ctx, char* message) {
  EngineState* s = StateOf(ctx);
  NativeHolder* holder = HolderOfTarget(ctx, 0);
  if (!holder) {
    snprintf(message, kMessageSize, "object was released");
    return -1;
  }
  Arguments args;
  args.Build(s, 1, -1);
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  HRESULT hr = Call(s, holder, DISPID_VALUE, DISPATCH_CONSTRUCT, &args.params, &result, &info);
  SyncNativeMembers(s);
  if (FAILED(hr)) {
    FormatCallFailure(s, message, "construction of", u"object", hr, &info);
    return -1;
  }
  PushVariant(s, result);
  VariantClear(&result);
  if (!duk_is_object(ctx, -1)) {
    snprintf(message, kMessageSize, "construction gave no object");
    return -1;
  }
  return 1;
}

template <int (*Body)(duk_context*, char*)>
duk_ret_t Trap(duk_context* ctx) {
  char message[kMessageSize];
  message[0] = '\0';
  int rc;
  try {
    rc = Body(ctx, message);
  } catch (...) {
    snprintf(message, kMessageSize, "native call failed");
    rc = -1;
  }
  if (rc < 0) return ThrowCallFailure(ctx, message);
  return rc;
}

duk_ret_t TargetFunction(duk_context*) { return 0; }

void MakeFinalizer(duk_context* ctx) { duk_push_c_function(ctx, Native<NativeFinalizer>, 1); }
void MakeGetTrap(duk_context* ctx) { duk_push_c_function(ctx, Native<Trap<TrapGetBody>>, 3); }
void MakeMemberGetter(duk_context* ctx) { duk_push_c_function(ctx, Native<Trap<MemberGetterBody>>, DUK_VARARGS); }
void MakeEmptyPrototype(duk_context* ctx) { duk_push_bare_object(ctx); }
void PushMemberGetter(duk_context* ctx) { PushStashed(ctx, kMemberGetterKey, MakeMemberGetter); }

constexpr const char* kSettlingTraps[] = {"set", "has", "deleteProperty", "ownKeys", "apply", "construct"};

// Every trap but get.
void MakeSettlingHandler(duk_context* ctx) {
  duk_push_bare_object(ctx);
  duk_push_c_function(ctx, Native<Trap<TrapSetBody>>, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_push_c_function(ctx, Native<Trap<TrapHasBody>>, 2);
  duk_put_prop_string(ctx, -2, "has");
  duk_push_c_function(ctx, Native<Trap<TrapDeleteBody>>, 2);
  duk_put_prop_string(ctx, -2, "deleteProperty");
  duk_push_c_function(ctx, Native<Trap<TrapOwnKeysBody>>, 1);
  duk_put_prop_string(ctx, -2, "ownKeys");
  duk_push_c_function(ctx, Native<Trap<TrapApplyBody>>, 3);
  duk_put_prop_string(ctx, -2, "apply");
  duk_push_c_function(ctx, Native<Trap<TrapConstructBody>>, 3);
  duk_put_prop_string(ctx, -2, "construct");
}

// Every trap.
void MakeHandler(duk_context* ctx) {
  MakeSettlingHandler(ctx);
  PushStashed(ctx, kGetTrapKey, MakeGetTrap);
  duk_put_prop_string(ctx, -2, "get");
}

// Every name the object answers becomes a property of its target at `target`: a method found
// before as its function, any other name as the getter that asks the object on each read;
// then the proxy's handler gives up its get trap.
void Settle(EngineState* s, duk_idx_t target, NativeHolder* holder) {
  duk_context* ctx = s->ctx;
  target = duk_normalize_index(ctx, target);
  // Names listed from here on are current: changes made before need not unsettle this one.
  SyncNativeMembers(s);
  std::vector<std::u16string> names;
  if (FAILED(holder->names->ListMemberNames(&names))) {
    holder->names->Release();
    holder->names = nullptr;
    return;
  }
  ClearMemberProperties(ctx, target);
  const duk_idx_t top = duk_get_top(ctx);
  PushMemberGetter(ctx);
  if (!duk_get_prop_literal(ctx, target, kMethodCacheKey)) {
    duk_pop(ctx);
    duk_push_bare_object(ctx);
  }
  const duk_idx_t getter = top, methods = top + 1;
  bool hasToString = false;
  for (const std::u16string& name : names) {
    if (name == u"toString") hasToString = true;
    PushU16(ctx, name);
    duk_dup_top(ctx);
    if (duk_get_prop(ctx, methods) && duk_is_function(ctx, -1)) {
      duk_def_prop(ctx, target, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                                    DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_FORCE);
    } else {
      duk_pop(ctx);
      duk_dup(ctx, getter);
      duk_def_prop(ctx, target, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                                    DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_FORCE);
    }
  }
  if (!hasToString) {
    duk_push_literal(ctx, "toString");
    PushStashed(ctx, kToStringKey, MakeToString);
    duk_def_prop(ctx, target, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                                  DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_FORCE);
  }
  duk_set_top(ctx, top);
  duk_get_prop_literal(ctx, target, kOwnHandlerKey);
  duk_del_prop_literal(ctx, -1, "get");
  duk_pop(ctx);
  holder->settled = true;
  holder->hits = 0;
  s->settled.insert(duk_get_heapptr(ctx, target));
}

// Back to the get trap: every read asks the object again.
void Unsettle(EngineState* s, duk_idx_t target, NativeHolder* holder) {
  duk_context* ctx = s->ctx;
  target = duk_normalize_index(ctx, target);
  ClearMemberProperties(ctx, target);
  duk_get_prop_literal(ctx, target, kOwnHandlerKey);
  PushStashed(ctx, kGetTrapKey, MakeGetTrap);
  duk_put_prop_literal(ctx, -2, "get");
  duk_pop(ctx);
  holder->settled = false;
  holder->hits = 0;
  ++holder->unsettled;
  s->settled.erase(duk_get_heapptr(ctx, target));
}

}  // namespace

const IID IID_IScriptMemberNames = {0x3E8D41C7, 0x6A2B, 0x4F90, {0xB1, 0x5C, 0x7D, 0x24, 0xE9, 0x0A, 0x83, 0x56}};
const IID IID_IScriptPlainObject = {0x9B0F6E21, 0x4C3D, 0x4A57, {0x8E, 0x12, 0x5F, 0x60, 0xA7, 0x3B, 0xC4, 0x19}};

void ScriptMemberNamesChanged() { gMemberNamesEpoch.fetch_add(1, std::memory_order_release); }

void SyncNativeMembers(EngineState* s) {
  const uint32_t epoch = gMemberNamesEpoch.load(std::memory_order_acquire);
  if (epoch == s->namesEpoch) return;
  s->namesEpoch = epoch;
  if (s->settled.empty()) return;
  duk_context* ctx = s->ctx;
  const std::vector<void*> targets(s->settled.begin(), s->settled.end());
  for (void* target : targets) {
    duk_push_heapptr(ctx, target);
    if (NativeHolder* holder = HolderOfTarget(ctx, -1)) Unsettle(s, -1, holder);
    duk_pop(ctx);
  }
  s->settled.clear();
}

namespace {

// COM identity: the IUnknown of the object, whatever interface it was handed over as. A key
// only: the holder keeps the object alive.
IUnknown* IdentityOf(IDispatch* object) {
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity) {
    return object;
  }
  identity->Release();
  return identity;
}

// A holder for an object about to reach script; it keeps the object (and its IDispatchEx).
NativeHolder* NewHolder(EngineState* s, IDispatch* object, IUnknown* identity) {
  CollectForNativeObjects(s);
  auto* holder = new NativeHolder();
  holder->dispatch = object;
  holder->identity = identity;
  object->AddRef();
  void* ex = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IDispatchEx, &ex))) holder->dispatchEx = static_cast<IDispatchEx*>(ex);
  return holder;
}

}  // namespace

void PushNativeProxy(EngineState* s, IDispatch* object) {
  duk_context* ctx = s->ctx;
  IUnknown* identity = IdentityOf(object);
  if (PushKnownProxy(ctx, &s->proxies, identity, kProxyKey)) return;
  NativeHolder* holder = NewHolder(s, object, identity);
  if (holder->dispatchEx) {
    void* names = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IScriptMemberNames, &names)) && names) {
      holder->names = static_cast<IScriptMemberNames*>(names);
    }
  }
  // A function target makes the proxy callable and constructable; an object that is no
  // function gets a plain one.
  void* plain = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IScriptPlainObject, &plain)) && plain != nullptr) {
    static_cast<IUnknown*>(plain)->Release();
    duk_push_object(ctx);
  } else {
    duk_push_c_function(ctx, TargetFunction, DUK_VARARGS);
  }
  duk_push_pointer(ctx, holder);
  duk_put_prop_literal(ctx, -2, kNativeKey);
  PushKept(ctx, &s->nativeFinalizer, kFinalizerKey, MakeFinalizer);
  duk_set_finalizer(ctx, -2);
  void* target = duk_get_heapptr(ctx, -1);
  holder->target = target;
  if (holder->names) {
    // Once settled, a name the object does not answer must find nothing on the target.
    PushStashed(ctx, kEmptyPrototypeKey, MakeEmptyPrototype);
    duk_set_prototype(ctx, -2);
    // A handler of its own, which can give up its get trap. The other traps are the shared
    // functions, copied in: a settled read then looks for a get trap in one object only.
    duk_push_bare_object(ctx);
    PushKept(ctx, &s->settlingHandler, kSettlingHandlerKey, MakeSettlingHandler);
    for (const char* trap : kSettlingTraps) {
      duk_get_prop_string(ctx, -1, trap);
      duk_put_prop_string(ctx, -3, trap);
    }
    duk_pop(ctx);
    PushKept(ctx, &s->getTrap, kGetTrapKey, MakeGetTrap);
    duk_put_prop_literal(ctx, -2, "get");
    duk_dup_top(ctx);
    duk_put_prop_literal(ctx, -3, kOwnHandlerKey);
  } else {
    PushKept(ctx, &s->nativeHandler, kHandlerKey, MakeHandler);
  }
  duk_push_proxy(ctx, 0);
  // The target holds its proxy, so that the cache can hand the same proxy out again for as
  // long as either lives; the garbage collector frees the pair together.
  duk_push_heapptr(ctx, target);
  duk_dup(ctx, -2);
  duk_put_prop_literal(ctx, -2, kProxyKey);
  duk_pop(ctx);
  s->proxies[identity] = target;
}

void AdoptNativeObject(EngineState* s, duk_idx_t holderIndex, duk_idx_t proxy, IDispatch* object) {
  duk_context* ctx = s->ctx;
  holderIndex = duk_normalize_index(ctx, holderIndex);
  proxy = duk_normalize_index(ctx, proxy);
  IUnknown* identity = IdentityOf(object);
  NativeHolder* holder = NewHolder(s, object, identity);
  duk_push_pointer(ctx, holder);
  duk_put_prop_literal(ctx, holderIndex, kNativeKey);
  PushKept(ctx, &s->nativeFinalizer, kFinalizerKey, MakeFinalizer);
  duk_set_finalizer(ctx, holderIndex);
  holder->target = duk_get_heapptr(ctx, holderIndex);
  // As a proxy's target: the holder keeps the proxy for the cache to hand out again.
  duk_dup(ctx, proxy);
  duk_put_prop_literal(ctx, holderIndex, kProxyKey);
  s->proxies[identity] = holder->target;
}

void PushNativeToString(duk_context* ctx) { PushStashed(ctx, kToStringKey, MakeToString); }

IDispatch* NativeBehindProxy(duk_context* ctx, duk_idx_t index) {
  if (!duk_is_object(ctx, index)) return nullptr;
  // Hidden symbols bypass the proxy traps and read the target.
  duk_get_prop_literal(ctx, index, kNativeKey);
  auto* holder = static_cast<NativeHolder*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return holder ? holder->dispatch : nullptr;
}

}  // namespace platform::html
