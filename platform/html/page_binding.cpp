// The binding of page objects (see page_binding.h). A page object is a Proxy over a plain
// target whose prototype is its interface's prototype: interface members are found there
// (methods, and accessors that call the object by DISPID with `this` checked), items by
// position come from the object, and any other name is asked of the object (expandos, named
// items, behaviors' members, style properties). The traps and members never let a script
// error unwind through C++ frames: their C++ work ends before anything can throw.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/html/engine_internal.h"

namespace platform::html {

// {C41F7E2A-5B83-4D0E-9F61-3A72B8E05D94}
const IID IID_IPageObject = {0xC41F7E2A, 0x5B83, 0x4D0E, {0x9F, 0x61, 0x3A, 0x72, 0xB8, 0xE0, 0x5D, 0x94}};

bool PageInterfaceIs(const PageInterface* iface, const PageInterface* base) {
  for (; iface != nullptr; iface = iface->parent) {
    if (iface == base) return true;
  }
  return false;
}

namespace {

bool SameName(std::u16string_view a, const char16_t* b, bool caseSensitive) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    char16_t x = a[i], y = b[i];
    if (!caseSensitive) {
      if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
      if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    }
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
}

}  // namespace

const PageMember* FindPageMember(const PageInterface* iface, std::u16string_view name, bool caseSensitive,
                                 const PageInterface** owner) {
  for (; iface != nullptr; iface = iface->parent) {
    for (size_t i = 0; i < iface->memberCount; ++i) {
      if (SameName(name, iface->members[i].name, caseSensitive)) {
        if (owner != nullptr) *owner = iface;
        return &iface->members[i];
      }
    }
  }
  return nullptr;
}

namespace {

constexpr const char kPageKey[] = DUK_HIDDEN_SYMBOL("page");
constexpr const char kPageProxyKey[] = DUK_HIDDEN_SYMBOL("pageProxy");
// Values a page wrote under the name of an interface member that is no accessor (a method or
// a constant): they shadow the prototype's for that object, as own properties would.
constexpr const char kShadowKey[] = DUK_HIDDEN_SYMBOL("pageShadow");
// The name a function for a member the object answers by itself calls.
constexpr const char kMemberNameKey[] = DUK_HIDDEN_SYMBOL("pageMember");
constexpr const char kPrototypesStash[] = "pagePrototypes";
constexpr const char kHandlerStash[] = "pageObjectHandler";
constexpr const char kFinalizerStash[] = "pageObjectFinalizer";
constexpr const char kGetPrototypeOfStash[] = "pageGetPrototypeOf";
// Page objects made between collections at the least (see CollectForNativeObjects).
constexpr size_t kPageObjectsBetweenCollections = 4096;
// The text pages of the mode read when a member is used on an object of another kind, and
// when the object's page has gone.
constexpr char kInvalidCallingObject[] = "Invalid calling object";
constexpr char kPermissionDenied[] = "Permission denied";
// Function slots are magic numbers, which are 16 bits wide.
constexpr size_t kMaxMemberSlots = 32767;

struct PageHolder {
  IDispatchEx* object = nullptr;  // one reference
  IPageObject* page = nullptr;    // one reference
  const PageInterface* iface = nullptr;
  IUnknown* identity = nullptr;   // key of the cache; alive while `object` is held
  void* target = nullptr;
};

PageHolder* HolderAt(duk_context* ctx, duk_idx_t index) {
  if (!duk_is_object(ctx, index)) return nullptr;
  // Hidden symbols bypass the proxy's traps and read the target.
  duk_get_prop_literal(ctx, index, kPageKey);
  auto* holder = static_cast<PageHolder*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return holder;
}

PageHolder* HolderOfThis(duk_context* ctx) {
  duk_push_this(ctx);
  PageHolder* holder = HolderAt(ctx, -1);
  duk_pop(ctx);
  return holder;
}

IUnknown* IdentityOf(IDispatch* object) {
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity) return object;
  identity->Release();
  return identity;
}

// Whether the string key at `index` is an array index; its value in `out`.
bool ArrayIndex(duk_context* ctx, duk_idx_t index, uint32_t* out) {
  duk_size_t length = 0;
  const char* text = duk_get_lstring(ctx, index, &length);
  if (text == nullptr || length == 0 || length > 10 || (length > 1 && text[0] == '0')) return false;
  uint64_t value = 0;
  for (duk_size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (value >= 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// A failed call's text for a page object: its page gone is a denied permission, as the mode
// says of objects of a page that went.
int Failure(EngineState* s, char* message, const char* what, const std::u16string& name, HRESULT hr, EXCEPINFO* info) {
  if (hr == E_ACCESSDENIED) {
    if (info != nullptr) ClearExcepInfo(info);
    s->domExceptionCode = 0;
    snprintf(message, kCallMessageSize, "%s", kPermissionDenied);
    return -1;
  }
  FormatCallFailure(s, message, what, name, hr, info);
  return -1;
}

// Runs the C++ work of a trap or member: a C++ exception it throws is a failed call.
template <typename Body>
int Guarded(char* message, Body&& body) {
  message[0] = '\0';
  try {
    return body();
  } catch (...) {
    snprintf(message, kCallMessageSize, "native call failed");
    return -1;
  }
}

// Arguments of the running native function in DISPPARAMS order (the last first).
struct CallArguments {
  std::vector<VARIANT> values;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{};
  CallArguments(EngineState* s, duk_idx_t first, duk_idx_t count, bool put) {
    values.resize(static_cast<size_t>(count));
    for (duk_idx_t i = 0; i < count; ++i) ToVariant(s, first + i, &values[static_cast<size_t>(count - 1 - i)]);
    params.rgvarg = values.empty() ? nullptr : values.data();
    params.cArgs = static_cast<UINT>(values.size());
    if (put) {
      params.rgdispidNamedArgs = &named;
      params.cNamedArgs = 1;
    }
  }
  ~CallArguments() {
    for (VARIANT& v : values) VariantClear(&v);
  }
};

// Calls the object: pushes the result, or formats the failure (nothing pushed, -1).
int Invoke(EngineState* s, PageHolder* holder, DISPID id, WORD flags, duk_idx_t first, duk_idx_t count,
           const std::u16string& name, char* message) {
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  CallArguments args(s, first, count, put);
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  const HRESULT hr = holder->object->InvokeEx(id, LOCALE_EN_US, flags, &args.params, put ? nullptr : &result, &info,
                                              s->caller);
  // Script of this page that the call ran was stopped inside the heap: no frame of the heap
  // may go on, so the call's own frames end here too (what they hold is left behind).
  if (s->abandoned) LeaveAbandonedHeap(s);
  if (FAILED(hr)) {
    VariantClear(&result);
    return Failure(s, message, flags & DISPATCH_METHOD ? "call of" : put ? "write of" : "read of", name, hr, &info);
  }
  ClearExcepInfo(&info);
  if (put) {
    duk_push_undefined(s->ctx);
  } else {
    PushVariant(s, result);
  }
  VariantClear(&result);
  return 1;
}

enum MemberUse { kCall, kGet, kSet };

// A member of an interface used with `this`: -1 with the text of a failure, -2 for a `this` of
// another kind.
int MemberBody(duk_context* ctx, MemberUse use, char* message) {
  EngineState* s = StateOf(ctx);
  const duk_int_t magic = duk_get_current_magic(ctx);
  if (s == nullptr || magic < 0 || static_cast<size_t>(magic) >= s->pageMemberSlots.size()) return -2;
  const PageMemberSlot slot = s->pageMemberSlots[static_cast<size_t>(magic)];
  PageHolder* holder = HolderOfThis(ctx);
  if (holder == nullptr || !PageInterfaceIs(holder->iface, slot.iface)) return -2;
  const std::u16string name(slot.member->name);
  switch (use) {
    case kCall: return Invoke(s, holder, slot.member->id, DISPATCH_METHOD, 0, duk_get_top(ctx), name, message);
    case kGet: return Invoke(s, holder, slot.member->id, DISPATCH_PROPERTYGET, 0, 0, name, message);
    case kSet: {
      const int rc = Invoke(s, holder, slot.member->id, DISPATCH_PROPERTYPUT, 0, 1, name, message);
      if (rc >= 0) duk_pop(ctx);
      return rc >= 0 ? 0 : rc;
    }
  }
  return -2;
}

template <MemberUse kUse>
duk_ret_t Member(duk_context* ctx) {
  char message[kCallMessageSize];
  const int rc = Guarded(message, [&] { return MemberBody(ctx, kUse, message); });
  if (rc == -2) ThrowFromNative(ctx, DUK_ERR_TYPE_ERROR, kInvalidCallingObject);
  if (rc < 0) return ThrowCallFailure(ctx, message);
  return rc;
}

// A callable page object called as a function: its target is this function, which the engine
// calls for the proxy with the call's arguments.
int CallableTargetBody(duk_context* ctx, char* message) {
  EngineState* s = StateOf(ctx);
  duk_push_current_function(ctx);
  duk_get_prop_literal(ctx, -1, kPageKey);
  auto* holder = static_cast<PageHolder*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  if (s == nullptr || holder == nullptr) return -2;
  return Invoke(s, holder, DISPID_VALUE, DISPATCH_METHOD, 0, duk_get_top(ctx), u"object", message);
}

duk_ret_t CallableTarget(duk_context* ctx) {
  char message[kCallMessageSize];
  const int rc = Guarded(message, [&] { return CallableTargetBody(ctx, message); });
  if (rc == -2) ThrowFromNative(ctx, DUK_ERR_TYPE_ERROR, kInvalidCallingObject);
  if (rc < 0) return ThrowCallFailure(ctx, message);
  return rc;
}

// A member the object answers by itself (a behavior's method, a text field's), called with
// `this`: the name is asked of `this` again, so any object that answers it may be the one.
int DynamicMethodBody(duk_context* ctx, char* message) {
  EngineState* s = StateOf(ctx);
  duk_push_current_function(ctx);
  duk_get_prop_literal(ctx, -1, kMemberNameKey);
  const std::u16string name = StringAt(ctx, -1);
  duk_pop_2(ctx);
  PageHolder* holder = HolderOfThis(ctx);
  if (holder == nullptr) return -2;
  BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = holder->object->GetDispID(text, fdexNameCaseSensitive, &id);
  SysFreeString(text);
  if (FAILED(hr)) return Failure(s, message, "call of", name, hr == E_ACCESSDENIED ? hr : DISP_E_MEMBERNOTFOUND, nullptr);
  return Invoke(s, holder, id, DISPATCH_METHOD, 0, duk_get_top(ctx), name, message);
}

duk_ret_t DynamicMethod(duk_context* ctx) {
  char message[kCallMessageSize];
  const int rc = Guarded(message, [&] { return DynamicMethodBody(ctx, message); });
  if (rc == -2) ThrowFromNative(ctx, DUK_ERR_TYPE_ERROR, kInvalidCallingObject);
  if (rc < 0) return ThrowCallFailure(ctx, message);
  return rc;
}

// Gives the function on top of the stack its name (read-only on functions, so defined).
void NameFunction(duk_context* ctx, const char* name) {
  duk_push_literal(ctx, "name");
  duk_push_string(ctx, name);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
}

void PushToStringTag(duk_context* ctx) {
  duk_get_global_literal(ctx, "Symbol");
  duk_get_prop_literal(ctx, -1, "toStringTag");
  duk_remove(ctx, -2);
}

// Keeps the value on top of the stack alive as long as the heap (it stays on top).
void KeepInStash(duk_context* ctx, const char* key) {
  PushStashed(ctx, key, [](duk_context* c) { duk_push_array(c); });
  duk_dup(ctx, -2);
  duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(duk_get_length(ctx, -2)));
  duk_pop(ctx);
}

}  // namespace

namespace {

void PushPagePrototype(EngineState* s, const PageInterface* iface) {
  duk_context* ctx = s->ctx;
  auto found = s->pagePrototypes.find(iface);
  if (found != s->pagePrototypes.end()) {
    duk_push_heapptr(ctx, found->second);
    return;
  }
  duk_push_object(ctx);
  if (iface->parent != nullptr) {
    PushPagePrototype(s, iface->parent);
    duk_set_prototype(ctx, -2);
  }
  for (size_t i = 0; i < iface->memberCount; ++i) {
    const PageMember& member = iface->members[i];
    const std::string name = U16ToCesu(member.name);
    if (member.kind == PageMember::kConstant) {
      duk_push_lstring(ctx, name.data(), name.size());
      // The DOM's constants are unsigned: NodeFilter.SHOW_ALL is 0xFFFFFFFF, kept as -1.
      duk_push_uint(ctx, static_cast<duk_uint_t>(static_cast<uint32_t>(member.id)));
      duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_CLEAR_WRITABLE |
                                DUK_DEFPROP_CLEAR_CONFIGURABLE);
      continue;
    }
    if (s->pageMemberSlots.size() >= kMaxMemberSlots) continue;
    const auto magic = static_cast<duk_int_t>(s->pageMemberSlots.size());
    s->pageMemberSlots.push_back(PageMemberSlot{iface, &member});
    duk_push_lstring(ctx, name.data(), name.size());
    if (member.kind == PageMember::kMethod) {
      duk_push_c_function(ctx, Native<Member<kCall>>, DUK_VARARGS);
      duk_set_magic(ctx, -1, magic);
      NameFunction(ctx, name.c_str());
      duk_push_literal(ctx, "length");
      duk_push_int(ctx, member.length);
      duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
      duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                                DUK_DEFPROP_SET_CONFIGURABLE);
      continue;
    }
    duk_uint_t flags = DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE;
    duk_push_c_function(ctx, Native<Member<kGet>>, 0);
    duk_set_magic(ctx, -1, magic);
    if (member.kind == PageMember::kProperty) {
      duk_push_c_function(ctx, Native<Member<kSet>>, 1);
      duk_set_magic(ctx, -1, magic);
      flags |= DUK_DEFPROP_HAVE_SETTER;
    }
    duk_def_prop(ctx, (flags & DUK_DEFPROP_HAVE_SETTER) ? -4 : -3, flags);
  }
  PushToStringTag(ctx);
  duk_push_string(ctx, iface->name);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE);
  KeepInStash(ctx, kPrototypesStash);
  s->pagePrototypes.emplace(iface, duk_get_heapptr(ctx, -1));
}

duk_ret_t InterfaceObjectCall(duk_context* ctx) {
  ThrowFromNative(ctx, DUK_ERR_TYPE_ERROR, "Object doesn't support this action");
}

// window[name]: a function that makes nothing, whose prototype is the interface's (so that
// instanceof finds the page's objects), with the interface's constants.
void DefineInterfaceObject(EngineState* s, const PageInterface* iface) {
  duk_context* ctx = s->ctx;
  if (iface->flags & kPageUnnamed) return;
  duk_push_global_object(ctx);
  if (duk_has_prop_string(ctx, -1, iface->name)) {
    duk_pop(ctx);
    return;
  }
  duk_push_string(ctx, iface->name);
  duk_push_c_function(ctx, Native<InterfaceObjectCall>, 0);
  NameFunction(ctx, iface->name);
  duk_push_literal(ctx, "prototype");
  PushPagePrototype(s, iface);
  duk_push_literal(ctx, "constructor");
  duk_dup(ctx, -4);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_CLEAR_CONFIGURABLE | DUK_DEFPROP_FORCE);
  for (const PageInterface* i = iface; i != nullptr; i = i->parent) {
    for (size_t m = 0; m < i->memberCount; ++m) {
      if (i->members[m].kind != PageMember::kConstant) continue;
      const std::string name = U16ToCesu(i->members[m].name);
      duk_push_lstring(ctx, name.data(), name.size());
      duk_push_uint(ctx, static_cast<duk_uint_t>(static_cast<uint32_t>(i->members[m].id)));
      duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_CLEAR_WRITABLE |
                                DUK_DEFPROP_CLEAR_CONFIGURABLE | DUK_DEFPROP_FORCE);
    }
  }
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE);
  duk_pop(ctx);
}

// ---- the traps ----

// The object's own answer for `name`: pushes its value (or the function that calls it) and
// answers 1, answers 0 (nothing pushed) when the object does not know the name, -1 on failure.
int ReadDynamic(EngineState* s, PageHolder* holder, const std::u16string& name, char* message) {
  duk_context* ctx = s->ctx;
  BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = holder->object->GetDispID(text, fdexNameCaseSensitive, &id);
  SysFreeString(text);
  if (hr == E_ACCESSDENIED) return Failure(s, message, "read of", name, hr, nullptr);
  if (FAILED(hr)) return 0;
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  DISPPARAMS none{};
  hr = holder->object->InvokeEx(id, LOCALE_EN_US, DISPATCH_PROPERTYGET, &none, &result, &info, s->caller);
  if (s->abandoned) LeaveAbandonedHeap(s);  // as for a call (Invoke)
  if (SUCCEEDED(hr)) {
    ClearExcepInfo(&info);
    PushVariant(s, result);
    VariantClear(&result);
    return 1;
  }
  VariantClear(&result);
  if (hr == DISP_E_EXCEPTION || hr == E_ACCESSDENIED) return Failure(s, message, "read of", name, hr, &info);
  ClearExcepInfo(&info);
  // Not readable as a value: a method, read as the function that calls it.
  duk_push_c_function(ctx, Native<DynamicMethod>, DUK_VARARGS);
  PushU16(ctx, name);
  duk_put_prop_literal(ctx, -2, kMemberNameKey);
  const std::string utf8 = U16ToCesu(name);
  NameFunction(ctx, utf8.c_str());
  return 1;
}

// Whether the object answers `name` with an item of its own rather than the interface's
// member (kPageNamedFirst).
bool NamedBeforeMember(PageHolder* holder, const std::u16string& name, const PageMember* member) {
  BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = holder->object->GetDispID(text, fdexNameCaseSensitive, &id);
  SysFreeString(text);
  return SUCCEEDED(hr) && id != member->id;
}

// Pushes the shadow store of the target at `target` (made when `make`); false, nothing
// pushed, when it has none.
bool PushShadow(duk_context* ctx, duk_idx_t target, bool make) {
  target = duk_normalize_index(ctx, target);
  if (duk_get_prop_literal(ctx, target, kShadowKey) && duk_is_object(ctx, -1)) return true;
  duk_pop(ctx);
  if (!make) return false;
  duk_push_bare_object(ctx);
  duk_dup_top(ctx);
  duk_put_prop_literal(ctx, target, kShadowKey);
  return true;
}

// get: 1 with the value pushed, 0 to read the target's chain (the prototype's member, or an
// inherited name), -1 on failure.
int GetBody(duk_context* ctx, PageHolder* holder, char* message) {
  EngineState* s = StateOf(ctx);
  uint32_t index = 0;
  if ((holder->iface->flags & kPageIndexed) && ArrayIndex(ctx, 1, &index)) {
    VARIANT item;
    VariantInit(&item);
    const HRESULT hr = holder->page->Item(index, &item);
    if (FAILED(hr)) return Failure(s, message, "read of", u"item", hr, nullptr);
    // Past the last item there is nothing, as in an array (item() answers null).
    if (hr == S_OK) {
      PushVariant(s, item);
    } else {
      duk_push_undefined(ctx);
    }
    VariantClear(&item);
    return 1;
  }
  if (PushShadow(ctx, 0, false)) {
    duk_dup(ctx, 1);
    if (duk_has_prop(ctx, -2)) {
      duk_dup(ctx, 1);
      duk_get_prop(ctx, -2);
      duk_remove(ctx, -2);
      return 1;
    }
    duk_pop(ctx);
  }
  const std::u16string name = StringAt(ctx, 1);
  if (const PageMember* member = FindPageMember(holder->iface, name, true)) {
    if ((holder->iface->flags & kPageNamedFirst) && NamedBeforeMember(holder, name, member)) {
      return ReadDynamic(s, holder, name, message);
    }
    // A listed record's members are its own properties to for-in (placeholders on the
    // target), so they are read here rather than through the prototype they would hide.
    if ((holder->iface->flags & kPageListed) && member->kind != PageMember::kMethod &&
        member->kind != PageMember::kConstant) {
      return Invoke(s, holder, member->id, DISPATCH_PROPERTYGET, 0, 0, name, message);
    }
    return 0;
  }
  const int rc = ReadDynamic(s, holder, name, message);
  return rc;
}

duk_ret_t TrapGet(duk_context* ctx) {
  // [target key receiver]
  if (duk_is_symbol(ctx, 1)) {
    duk_dup(ctx, 1);
    duk_get_prop(ctx, 0);
    return 1;
  }
  duk_to_string(ctx, 1);
  PageHolder* holder = HolderAt(ctx, 0);
  char message[kCallMessageSize];
  const int rc = holder != nullptr ? Guarded(message, [&] { return GetBody(ctx, holder, message); }) : 0;
  if (rc < 0) return ThrowCallFailure(ctx, message);
  if (rc > 0) return 1;
  // The interface's member on the prototype, or a name every object inherits.
  duk_dup(ctx, 1);
  duk_get_prop(ctx, 0);
  return 1;
}

// set: 1 when done, 0 to write through the target, -1 on failure.
int SetBody(duk_context* ctx, PageHolder* holder, char* message) {
  EngineState* s = StateOf(ctx);
  uint32_t index = 0;
  if ((holder->iface->flags & kPageIndexed) && ArrayIndex(ctx, 1, &index)) {
    CallArguments args(s, 2, 1, false);
    const HRESULT hr = holder->page->PutItem(index, args.values[0]);
    return FAILED(hr) ? Failure(s, message, "write of", u"item", hr, nullptr) : 1;
  }
  if (PushShadow(ctx, 0, false)) {
    duk_dup(ctx, 1);
    const bool shadowed = duk_has_prop(ctx, -2);
    if (shadowed) {
      duk_dup(ctx, 1);
      duk_dup(ctx, 2);
      duk_put_prop(ctx, -3);
    }
    duk_pop(ctx);
    if (shadowed) return 1;
  }
  const std::u16string name = StringAt(ctx, 1);
  if (const PageMember* member = FindPageMember(holder->iface, name, true)) {
    if (member->kind == PageMember::kProperty) {
      const int rc = Invoke(s, holder, member->id, DISPATCH_PROPERTYPUT, 2, 1, name, message);
      if (rc < 0) return rc;
      duk_pop(ctx);
      return 1;
    }
    if (member->kind == PageMember::kReadOnly) return 1;  // a read-only property keeps its value
    // A method or constant written over: the object has its own value from now on.
    PushShadow(ctx, 0, true);
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    duk_put_prop(ctx, -3);
    duk_pop(ctx);
    return 1;
  }
  // Anything else is the object's own: an expando, or a name it answers by itself.
  BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = holder->object->GetDispID(text, fdexNameEnsure | fdexNameCaseSensitive, &id);
  SysFreeString(text);
  if (FAILED(hr)) return Failure(s, message, "write of", name, hr, nullptr);
  const int rc = Invoke(s, holder, id, DISPATCH_PROPERTYPUT, 2, 1, name, message);
  if (rc < 0) return rc;
  duk_pop(ctx);
  return 1;
}

duk_ret_t TrapSet(duk_context* ctx) {
  // [target key value receiver]
  if (duk_is_symbol(ctx, 1)) {
    duk_dup(ctx, 1);
    duk_dup(ctx, 2);
    duk_def_prop(ctx, 0, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                             DUK_DEFPROP_SET_CONFIGURABLE);
    duk_push_true(ctx);
    return 1;
  }
  duk_to_string(ctx, 1);
  PageHolder* holder = HolderAt(ctx, 0);
  char message[kCallMessageSize];
  const int rc = holder != nullptr ? Guarded(message, [&] { return SetBody(ctx, holder, message); }) : 1;
  if (rc < 0) return ThrowCallFailure(ctx, message);
  duk_push_true(ctx);
  return 1;
}

int HasBody(duk_context* ctx, PageHolder* holder, bool* has) {
  uint32_t index = 0;
  if ((holder->iface->flags & kPageIndexed) && ArrayIndex(ctx, 1, &index)) {
    uint32_t count = 0;
    *has = SUCCEEDED(holder->page->ItemCount(&count)) && index < count;
    return 1;
  }
  if (PushShadow(ctx, 0, false)) {
    duk_dup(ctx, 1);
    *has = duk_has_prop(ctx, -2);
    duk_pop(ctx);
    if (*has) return 1;
  }
  const std::u16string name = StringAt(ctx, 1);
  if (FindPageMember(holder->iface, name, true) != nullptr) {
    *has = true;
    return 1;
  }
  BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  DISPID id = DISPID_UNKNOWN;
  *has = SUCCEEDED(holder->object->GetDispID(text, fdexNameCaseSensitive, &id));
  SysFreeString(text);
  if (!*has) {
    duk_dup(ctx, 1);
    *has = duk_has_prop(ctx, 0);
  }
  return 1;
}

duk_ret_t TrapHas(duk_context* ctx) {
  // [target key]
  if (duk_is_symbol(ctx, 1)) {
    duk_dup(ctx, 1);
    duk_push_boolean(ctx, duk_has_prop(ctx, 0));
    return 1;
  }
  duk_to_string(ctx, 1);
  PageHolder* holder = HolderAt(ctx, 0);
  bool has = false;
  if (holder != nullptr) {
    try {
      HasBody(ctx, holder, &has);
    } catch (...) {
      has = false;
    }
  }
  duk_push_boolean(ctx, has);
  return 1;
}

void DeleteBody(duk_context* ctx, PageHolder* holder) {
  if (PushShadow(ctx, 0, false)) {
    duk_dup(ctx, 1);
    duk_del_prop(ctx, -2);
    duk_pop(ctx);
  }
  const std::u16string name = StringAt(ctx, 1);
  if (FindPageMember(holder->iface, name, true) != nullptr) return;
  BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  holder->object->DeleteMemberByName(text, fdexNameCaseSensitive);
  SysFreeString(text);
}

duk_ret_t TrapDelete(duk_context* ctx) {
  // [target key]
  if (duk_is_symbol(ctx, 1)) {
    duk_dup(ctx, 1);
    duk_del_prop(ctx, 0);
    duk_push_true(ctx);
    return 1;
  }
  duk_to_string(ctx, 1);
  if (PageHolder* holder = HolderAt(ctx, 0)) {
    try {
      DeleteBody(ctx, holder);
    } catch (...) {
    }
  }
  duk_push_true(ctx);
  return 1;
}

// ownKeys: the items' positions and the names the object lists (its expandos). for-in and
// Object.keys keep only what the target has as enumerable own properties, so the target gets
// them as placeholders (never read: the traps answer every read).
void OwnKeysBody(duk_context* ctx, PageHolder* holder) {
  std::vector<std::u16string> names;
  uint32_t count = 0;
  if ((holder->iface->flags & kPageIndexed) && SUCCEEDED(holder->page->ItemCount(&count))) {
    for (uint32_t i = 0; i < count && i < 100000; ++i) {
      const std::string digits = std::to_string(i);
      names.emplace_back(digits.begin(), digits.end());
    }
  }
  if (holder->iface->flags & kPageListed) {
    for (size_t i = 0; i < holder->iface->memberCount; ++i) names.emplace_back(holder->iface->members[i].name);
  }
  DISPID id = DISPID_STARTENUM;
  for (int guard = 0; guard < 100000; ++guard) {
    DISPID next = DISPID_UNKNOWN;
    if (holder->object->GetNextDispID(fdexEnumAll, id, &next) != S_OK) break;
    BSTR name = nullptr;
    if (SUCCEEDED(holder->object->GetMemberName(next, &name)) && name != nullptr) {
      std::u16string text(name, SysStringLen(name));
      if (FindPageMember(holder->iface, text, true) == nullptr) names.push_back(std::move(text));
    }
    SysFreeString(name);
    id = next;
  }
  duk_enum(ctx, 0, DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(ctx, -1, 0)) duk_del_prop(ctx, 0);
  duk_pop(ctx);
  duk_push_array(ctx);
  duk_uarridx_t n = 0;
  for (const std::u16string& name : names) {
    PushU16(ctx, name);
    duk_dup_top(ctx);
    duk_push_undefined(ctx);
    duk_def_prop(ctx, 0, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                             DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_FORCE);
    duk_put_prop_index(ctx, -2, n++);
  }
}

duk_ret_t TrapOwnKeys(duk_context* ctx) {
  PageHolder* holder = HolderAt(ctx, 0);
  if (holder != nullptr) {
    try {
      OwnKeysBody(ctx, holder);
      return 1;
    } catch (...) {
    }
  }
  duk_push_array(ctx);
  return 1;
}

duk_ret_t PageFinalizer(duk_context* ctx) {
  PageHolder* holder = HolderAt(ctx, 0);
  if (holder == nullptr) return 0;
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_literal(ctx, 0, kPageKey);
  if (EngineState* s = StateOf(ctx)) {
    auto it = s->pageObjects.find(holder->identity);
    if (it != s->pageObjects.end() && it->second == duk_get_heapptr(ctx, 0)) s->pageObjects.erase(it);
  }
  // The proxy and its target kept each other alive; both are unreachable now.
  duk_del_prop_literal(ctx, 0, kPageProxyKey);
  holder->page->Release();
  holder->object->Release();
  delete holder;
  return 0;
}

void MakeHandler(duk_context* ctx) {
  duk_push_bare_object(ctx);
  duk_push_c_function(ctx, Native<TrapGet>, 3);
  duk_put_prop_literal(ctx, -2, "get");
  duk_push_c_function(ctx, Native<TrapSet>, 4);
  duk_put_prop_literal(ctx, -2, "set");
  duk_push_c_function(ctx, Native<TrapHas>, 2);
  duk_put_prop_literal(ctx, -2, "has");
  duk_push_c_function(ctx, Native<TrapDelete>, 2);
  duk_put_prop_literal(ctx, -2, "deleteProperty");
  duk_push_c_function(ctx, Native<TrapOwnKeys>, 1);
  duk_put_prop_literal(ctx, -2, "ownKeys");
}

void MakeFinalizer(duk_context* ctx) { duk_push_c_function(ctx, Native<PageFinalizer>, 1); }

void PushKept(duk_context* ctx, void** kept, const char* key, void (*make)(duk_context*)) {
  if (*kept != nullptr) {
    duk_push_heapptr(ctx, *kept);
    return;
  }
  PushStashed(ctx, key, make);
  *kept = duk_get_heapptr(ctx, -1);
}

// A page object and its proxy hold each other, so only a collection frees them: collect once
// as many were made as were alive after the last one (and a few thousand at least).
void CollectForPageObjects(EngineState* s) {
  const size_t alive = s->pageObjects.size();
  const size_t made = alive > s->pageObjectsAfterCollection ? alive - s->pageObjectsAfterCollection : 0;
  if (made < std::max(kPageObjectsBetweenCollections, s->pageObjectsAfterCollection)) return;
  duk_gc(s->ctx, 0);
  s->pageObjectsAfterCollection = s->pageObjects.size();
}

// Object.getPrototypeOf: a page object's is its target's (the engine answers null for a proxy).
duk_ret_t GetPrototypeOf(duk_context* ctx) {
  if (PageHolder* holder = HolderAt(ctx, 0)) {
    duk_push_heapptr(ctx, holder->target);
    duk_get_prototype(ctx, -1);
    return 1;
  }
  duk_push_heap_stash(ctx);
  duk_get_prop_literal(ctx, -1, kGetPrototypeOfStash);
  duk_push_undefined(ctx);
  duk_dup(ctx, 0);
  // The engine's own answer; its error (no object given) leaves through the native mark.
  if (duk_pcall_method(ctx, 1) != DUK_EXEC_SUCCESS) ThrowValueFromNative(ctx);
  return 1;
}

}  // namespace

void PushPageObject(EngineState* s, IDispatch* object, IPageObject* page) {
  duk_context* ctx = s->ctx;
  IUnknown* identity = IdentityOf(object);
  if (PushKnownProxy(ctx, &s->pageObjects, identity, kPageProxyKey)) return;
  IDispatchEx* ex = nullptr;
  if (FAILED(object->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex))) || ex == nullptr) {
    duk_push_null(ctx);
    return;
  }
  CollectForPageObjects(s);
  auto* holder = new PageHolder();
  holder->object = ex;
  holder->page = page;
  page->AddRef();
  holder->iface = page->Interface();
  holder->identity = identity;
  if (holder->iface != nullptr && (holder->iface->flags & kPageCallable) != 0) {
    duk_push_c_function(ctx, Native<CallableTarget>, DUK_VARARGS);
  } else {
    duk_push_object(ctx);
  }
  if (holder->iface != nullptr) {
    PushPagePrototype(s, holder->iface);
    duk_set_prototype(ctx, -2);
  }
  duk_push_pointer(ctx, holder);
  duk_put_prop_literal(ctx, -2, kPageKey);
  PushKept(ctx, &s->pageFinalizer, kFinalizerStash, MakeFinalizer);
  duk_set_finalizer(ctx, -2);
  void* target = duk_get_heapptr(ctx, -1);
  holder->target = target;
  PushKept(ctx, &s->pageHandler, kHandlerStash, MakeHandler);
  duk_push_proxy(ctx, 0);
  // The target holds its proxy, so the cache hands out the same proxy while either lives.
  duk_push_heapptr(ctx, target);
  duk_dup(ctx, -2);
  duk_put_prop_literal(ctx, -2, kPageProxyKey);
  duk_pop(ctx);
  s->pageObjects[identity] = target;
}

IDispatch* NativeOfPageObject(duk_context* ctx, duk_idx_t index) {
  PageHolder* holder = HolderAt(ctx, index);
  return holder != nullptr ? holder->object : nullptr;
}

void DefinePageInterfaces(EngineState* s, const PageInterface* const* interfaces, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    for (const PageInterface* iface = interfaces[i]; iface != nullptr; iface = iface->parent) {
      DefineInterfaceObject(s, iface);
    }
  }
}

void InstallPageBinding(EngineState* s) {
  duk_context* ctx = s->ctx;
  duk_push_global_object(ctx);
  // The window's class, and its interface object.
  duk_push_object(ctx);
  PushToStringTag(ctx);
  duk_push_literal(ctx, "Window");
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE);
  duk_push_literal(ctx, "Window");
  duk_push_c_function(ctx, Native<InterfaceObjectCall>, 0);
  NameFunction(ctx, "Window");
  duk_push_literal(ctx, "prototype");
  duk_dup(ctx, -4);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_CLEAR_CONFIGURABLE | DUK_DEFPROP_FORCE);
  duk_push_literal(ctx, "constructor");
  duk_dup(ctx, -2);
  duk_def_prop(ctx, -5, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE);
  duk_def_prop(ctx, -4, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE);
  duk_set_prototype(ctx, -2);
  // Object.getPrototypeOf sees through page objects.
  duk_get_prop_literal(ctx, -1, "Object");
  duk_push_heap_stash(ctx);
  duk_get_prop_literal(ctx, -2, "getPrototypeOf");
  duk_put_prop_literal(ctx, -2, kGetPrototypeOfStash);
  duk_pop(ctx);
  duk_push_literal(ctx, "getPrototypeOf");
  duk_push_c_function(ctx, Native<GetPrototypeOf>, 1);
  NameFunction(ctx, "getPrototypeOf");
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE);
  duk_pop_2(ctx);
}

}  // namespace platform::html
