// Script objects and functions handed to native code: an IDispatchEx whose DISPID_VALUE call
// runs the function, whose named members are the object's properties and whose enumeration
// follows its enumerable own keys. Usable only on the heap's thread (E_ACCESSDENIED elsewhere);
// the last Release from any thread only queues the value for the heap to let go.
#include <atomic>
#include <limits>
#include <cstring>

#include "platform/html/engine_internal.h"
#include "platform/kernel.h"
#include "platform/safearray.h"

namespace platform::html {

// {6C1B7A52-0F3E-4E3B-9A44-2E5F0D6B8C11}
const IID IID_IScriptValueWrapper = {0x6C1B7A52, 0x0F3E, 0x4E3B,
                                     {0x9A, 0x44, 0x2E, 0x5F, 0x0D, 0x6B, 0x8C, 0x11}};

namespace {

// Counts the wrappers of all heaps together; atomic because the last Release, and with it the
// destructor, may run on any thread.
std::atomic<size_t> gLiveWrappers{0};

// Holds the number of a stash slot instead of a pointer into the heap, so a wrapper may outlive
// the heap: the methods that touch the heap check thread and liveness first, and the shared state
// stays readable until the last wrapper of it is gone.
class ScriptWrapper final : public IDispatchEx {
 public:
  ScriptWrapper(std::shared_ptr<EngineState> state, uint32_t slot)
      : state_(std::move(state)), slot_(slot) {
    ++gLiveWrappers;
  }
  ~ScriptWrapper() override { --gLiveWrappers; }

  uint32_t slot() const { return slot_; }
  EngineState* state() const { return state_.get(); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // IScriptPlainObject is answered only for a value that cannot be called, so a caller tells
    // records from functions by this query alone. The pointer given out is the IDispatchEx one,
    // and WrapperSlot and WrappedValueJson cast back through that same type.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, IID_IDispatchEx) || IsEqualIID(iid, IID_IScriptValueWrapper) ||
        (IsEqualIID(iid, IID_IScriptPlainObject) && !Callable())) {
      *object = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    ULONG left = --references_;
    if (left == 0) {
      if (state_->alive) {
        // Wrappers of one heap may be released on several threads at once, so the queue is written
        // under its lock. The stash itself is not touched here, as it belongs to the heap's
        // thread.
        std::lock_guard<std::mutex> guard(state_->releaseLock);
        state_->pendingReleases.push_back(slot_);
      }
      // Deleted after the guard's scope has closed: the destructor may drop the last reference to
      // the state, and the lock lives in that state.
      delete this;
    }
    return left;
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // GetDispID takes the length from SysStringLen, which is valid only for a real BSTR, so the
    // plain string is copied into one first.
    BSTR name = SysAllocString(names[0]);
    // Flags of 0 leave out fdexNameEnsure, so asking for a missing name fails and adds no property
    // to the object.
    HRESULT hr = GetDispID(name, 0, &ids[0]);
    SysFreeString(name);
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* error, UINT*) override {
    return InvokeEx(id, lcid, flags, params, result, error, nullptr);
  }

  HRESULT GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* error, IServiceProvider* caller) override;
  HRESULT DeleteMemberByName(BSTR name, DWORD flags) override;
  HRESULT DeleteMemberByDispID(DISPID id) override;
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetMemberName(DISPID id, BSTR* name) override;
  HRESULT GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;
  HRESULT GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }

 private:
  // Must succeed before a method uses the heap's context. The thread is compared first, so that a
  // foreign thread gets E_ACCESSDENIED and never reaches the drain, which works on the heap.
  HRESULT Enter() const {
    if (GetCurrentThreadId() != state_->thread) return E_ACCESSDENIED;
    if (!state_->alive) return E_UNEXPECTED;
    DrainReleases(state_.get());
    return S_OK;
  }

  // Whether the value can be called: another heap sees a plain object (a window, a record of
  // values) as one, with typeof "object". Asked on the heap's own thread only.
  bool Callable() const {
    // Where the heap may not be asked, the answer is true, which makes QueryInterface refuse
    // IScriptPlainObject without touching the value stack.
    if (GetCurrentThreadId() != state_->thread || !state_->alive) return true;
    duk_context* ctx = state_->ctx;
    StashPush(state_.get(), slot_);
    const bool callable = duk_is_callable(ctx, -1) != 0;
    duk_pop(ctx);
    return callable;
  }

  std::shared_ptr<EngineState> state_;
  uint32_t slot_;
  // Starts at one: that reference belongs to whoever receives the pointer from NewScriptWrapper,
  // which does no AddRef.
  std::atomic<ULONG> references_{1};
};

// Pushes the positional arguments of `params` in script order and answers their count; -1,
// with nothing pushed, when the value stack cannot take them: native code (an argument array a
// page queued, say) may hand over more arguments than any script call can carry, and a push
// past the stack's end would end the process.
duk_idx_t PushArguments(EngineState* s, DISPPARAMS* params) {
  if (!params) return 0;
  UINT named = params->cNamedArgs;
  // Both counts are unsigned, so a record with more named than total arguments has to give 0 here;
  // a plain subtraction would wrap to a huge count.
  UINT count = params->cArgs >= named ? params->cArgs - named : 0;
  // Room for the function and `this` besides the arguments.
  constexpr UINT kCallSlots = 2;
  // The first test keeps count + 2 within the signed index type; only then is the cast in the
  // second one valid. duk_check_stack answers 0 when it cannot grow the stack, where
  // duk_require_stack would throw.
  if (count > static_cast<UINT>(INT32_MAX) - kCallSlots ||
      !duk_check_stack(s->ctx, static_cast<duk_idx_t>(count + kCallSlots)))
    return -1;
  // DISPPARAMS holds the named arguments first and the positional ones after them in reverse. With
  // cArgs 3 and cNamedArgs 1, count is 2: rgvarg[2] is pushed first, then rgvarg[1], and rgvarg[0]
  // is left to PushThis.
  for (UINT i = 0; i < count; ++i) PushVariant(s, params->rgvarg[params->cArgs - 1 - i]);
  return static_cast<duk_idx_t>(count);
}

// A call whose arguments the stack could not take fails before anything ran.
HRESULT RefuseArguments(duk_context* ctx, duk_idx_t base) {
  // Also drops the function and the `this` that the caller had already pushed.
  duk_set_top(ctx, base);
  return E_OUTOFMEMORY;
}

// `this` from the named argument DISPID_THIS, or undefined.
void PushThis(EngineState* s, DISPPARAMS* params) {
  if (params && params->rgdispidNamedArgs) {
    // The named arguments open rgvarg in the order of their ids, so the same i indexes both
    // arrays.
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      if (params->rgdispidNamedArgs[i] == DISPID_THIS) {
        PushVariant(s, params->rgvarg[i]);
        return;
      }
    }
  }
  duk_push_undefined(s->ctx);
}

// Ends a guarded call that left one value on the stack, its result or its error, and takes that
// value off. What lay below it stays, so callers that kept more there restore the top themselves.
HRESULT Finish(EngineState* s, duk_int_t rc, VARIANT* result, EXCEPINFO* error) {
  duk_context* ctx = s->ctx;
  if (rc != DUK_EXEC_SUCCESS) {
    // Also a run that was stopped (the heap is then left alone).
    ReportScriptError(s, error);
    if (!s->abandoned) duk_pop(ctx);
    // A native caller that takes no error record (an event delivered to the page) never
    // reports it: the page's host does.
    if (error == nullptr) TellHostOfScriptError(s);
    return DISP_E_EXCEPTION;
  }
  HRESULT hr = S_OK;
  // A null result means the caller does not want the value, which is still popped; a failed
  // conversion becomes the answer of the whole call.
  if (result) hr = ToVariant(s, -1, result);
  duk_pop(ctx);
  return hr;
}

}  // namespace

// An id stands for a name in this heap, not for a property of this object: the same name gives the
// same id on other wrappers of the heap, and InvokeEx looks the property up anew each time.
HRESULT ScriptWrapper::GetDispID(BSTR name, DWORD flags, DISPID* id) {
  if (!id) return E_POINTER;
  *id = DISPID_UNKNOWN;
  if (HRESULT hr = Enter(); FAILED(hr)) return hr;
  EngineState* s = state_.get();
  duk_context* ctx = s->ctx;
  std::string key = U16ToCesu(std::u16string_view(name ? name : u"", name ? SysStringLen(name) : 0));
  StashPush(s, slot_);
  duk_push_lstring(ctx, key.data(), key.size());
  if (const duk_int_t rc = SafeHas(ctx); rc != DUK_EXEC_SUCCESS) {
    // The guarded calls leave one value even when they fail, and it must be popped; after a stop
    // the stack may not be touched at all.
    if (rc != kScriptStopped) duk_pop(ctx);
    return DISP_E_UNKNOWNNAME;
  }
  bool present = duk_get_boolean(ctx, -1);
  duk_pop(ctx);
  if (!present) {
    // With fdexNameEnsure a missing name becomes a property holding undefined, so the id handed
    // out refers to a member that exists.
    if (!(flags & fdexNameEnsure)) return DISP_E_UNKNOWNNAME;
    StashPush(s, slot_);
    duk_push_lstring(ctx, key.data(), key.size());
    duk_push_undefined(ctx);
    duk_int_t rc = SafePut(ctx);
    if (rc == kScriptStopped) return DISP_E_UNKNOWNNAME;
    duk_pop(ctx);
    if (rc != DUK_EXEC_SUCCESS) return DISP_E_UNKNOWNNAME;
  }
  *id = DispIdForName(s, key);
  return S_OK;
}

// Handles three kinds of id in turn: the whole array, the value itself, then a named member. The
// stack has to be back at `base` on return, except after a stopped run, whose stack is left as it
// is.
HRESULT ScriptWrapper::InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* error, IServiceProvider*) {
  if (HRESULT hr = Enter(); FAILED(hr)) return hr;
  EngineState* s = state_.get();
  duk_context* ctx = s->ctx;
  // Initialised, not cleared: the caller's result is output only, and it stays VT_EMPTY on the
  // paths that fail before storing a value.
  if (result) VariantInit(result);
  duk_idx_t base = duk_get_top(ctx);

  if (id == DISPID_SCRIPT_ARRAY) {
    // A script array read as a SAFEARRAY of VARIANTs.
    StashPush(s, slot_);
    if (!(flags & DISPATCH_PROPERTYGET) || !duk_is_array(ctx, -1) || !result) {
      duk_set_top(ctx, base);
      return DISP_E_MEMBERNOTFOUND;
    }
    // The length is the script's to set ("a.length = 4e9" allocates nothing in the heap): the
    // copy may hold no more than the heap itself could, and the elements are read only once
    // the copy was made.
    duk_size_t length = duk_get_length(ctx, -1);
    // The length is bounded before it is narrowed to ULONG. With a heap limit of 48,000,000 bytes
    // and 24-byte VARIANTs, at most 2,000,000 elements pass; a length of 4e9 leaves the array null
    // and the call ends with E_OUTOFMEMORY.
    SAFEARRAY* array = length <= s->heapLimit / sizeof(VARIANT) && length <= std::numeric_limits<ULONG>::max()
                           ? SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(length))
                           : nullptr;
    if (!array) {
      duk_set_top(ctx, base);
      return E_OUTOFMEMORY;
    }
    for (duk_size_t i = 0; i < length; ++i) {
      // SafeGet uses up the object and the key and leaves one value, so it gets a copy and the
      // array itself stays at `base` for the next round.
      duk_dup(ctx, base);
      duk_push_uint(ctx, static_cast<duk_uint_t>(i));
      VARIANT element;
      VariantInit(&element);
      const duk_int_t rc = SafeGet(ctx);
      if (rc == kScriptStopped) {
        // Frees the elements copied so far as well; the heap's stack is left alone.
        SafeArrayDestroy(array);
        return DISP_E_EXCEPTION;
      }
      // An element whose getter throws stays VT_EMPTY and the copy goes on; the pop below then
      // removes the error instead of the value.
      if (rc == DUK_EXEC_SUCCESS) ToVariant(s, -1, &element);
      duk_pop(ctx);
      LONG index = static_cast<LONG>(i);
      // The array takes its own copy of the element, so the local one is cleared on each round.
      SafeArrayPutElement(array, &index, &element);
      VariantClear(&element);
    }
    duk_set_top(ctx, base);
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = array;
    return S_OK;
  }

  if (id == DISPID_VALUE) {
    StashPush(s, slot_);
    bool callable = duk_is_callable(ctx, -1);
    // Construction is tested before a call, so it wins when both flags are set. A value that
    // cannot be called passes both tests and can still answer a property read.
    if ((flags & DISPATCH_CONSTRUCT) && callable) {
      duk_idx_t count = PushArguments(s, params);
      if (count < 0) return RefuseArguments(ctx, base);
      return Finish(s, SafeNew(ctx, count), result, error);
    }
    if ((flags & DISPATCH_METHOD) && callable) {
      PushThis(s, params);
      duk_idx_t count = PushArguments(s, params);
      if (count < 0) return RefuseArguments(ctx, base);
      return Finish(s, SafeCall(ctx, count), result, error);
    }
    if (flags & DISPATCH_PROPERTYGET) {
      // The value of an object as a plain value: its text.
      if (result) {
        const char* text = duk_safe_to_string(ctx, -1);
        std::u16string wide = CesuToU16(text, strlen(text));
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      }
      duk_set_top(ctx, base);
      return S_OK;
    }
    duk_set_top(ctx, base);
    return DISP_E_MEMBERNOTFOUND;
  }

  const std::string* name = NameForDispId(s, id);
  if (!name) return DISP_E_MEMBERNOTFOUND;
  std::string key = *name;  // the table may grow while script runs
  // Tested before the call and read cases, so a put flag wins over any others given with it.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
    StashPush(s, slot_);
    duk_push_lstring(ctx, key.data(), key.size());
    // A property put passes the new value as its named argument, and named arguments come first,
    // hence index 0.
    PushVariant(s, params->rgvarg[0]);
    duk_int_t rc = SafePut(ctx);
    if (rc != DUK_EXEC_SUCCESS) return Finish(s, rc, nullptr, error);
    duk_set_top(ctx, base);
    return S_OK;
  }
  StashPush(s, slot_);
  // The get uses up the copy; the original stays at `base` to serve as `this` if the member is
  // called.
  duk_dup(ctx, base);
  duk_push_lstring(ctx, key.data(), key.size());
  duk_int_t rc = SafeGet(ctx);  // [obj member]
  if (rc != DUK_EXEC_SUCCESS) {
    // Finish takes off only the error value, so the object kept at `base` still has to go.
    HRESULT hr = Finish(s, rc, nullptr, error);
    RestoreTop(s, base);
    return hr;
  }
  // Callers may set the method and get flags together: a member that can be called is then called,
  // and any other falls through to the read below.
  if ((flags & (DISPATCH_METHOD | DISPATCH_CONSTRUCT)) && duk_is_callable(ctx, -1)) {
    if (flags & DISPATCH_CONSTRUCT) {
      // Construction takes no `this`, so the object goes and the member alone lies under the
      // arguments.
      duk_remove(ctx, base);
      duk_idx_t count = PushArguments(s, params);
      if (count < 0) return RefuseArguments(ctx, base);
      HRESULT hr = Finish(s, SafeNew(ctx, count), result, error);
      RestoreTop(s, base);
      return hr;
    }
    duk_swap(ctx, base, base + 1);  // [member obj] = [func this]
    // `this` is the wrapped object here; a named DISPID_THIS is skipped with the other named
    // arguments, unlike in the DISPID_VALUE call.
    duk_idx_t count = PushArguments(s, params);
    if (count < 0) return RefuseArguments(ctx, base);
    HRESULT hr = Finish(s, SafeCall(ctx, count), result, error);
    RestoreTop(s, base);
    return hr;
  }
  if (!(flags & DISPATCH_PROPERTYGET)) {
    duk_set_top(ctx, base);
    return DISP_E_MEMBERNOTFOUND;
  }
  // The member was read either way, so a getter has run even when the caller passes no result.
  HRESULT hr = result ? ToVariant(s, -1, result) : S_OK;
  duk_set_top(ctx, base);
  return hr;
}

HRESULT ScriptWrapper::DeleteMemberByName(BSTR name, DWORD) {
  if (HRESULT hr = Enter(); FAILED(hr)) return hr;
  EngineState* s = state_.get();
  std::string key = U16ToCesu(std::u16string_view(name ? name : u"", name ? SysStringLen(name) : 0));
  duk_idx_t base = duk_get_top(s->ctx);
  StashPush(s, slot_);
  duk_push_lstring(s->ctx, key.data(), key.size());
  duk_int_t rc = SafeDelete(s->ctx);
  RestoreTop(s, base);
  // There is no error record to fill here, so a delete that threw or was stopped is told only as
  // S_FALSE.
  return rc == DUK_EXEC_SUCCESS ? S_OK : S_FALSE;
}

HRESULT ScriptWrapper::DeleteMemberByDispID(DISPID id) {
  if (HRESULT hr = Enter(); FAILED(hr)) return hr;
  const std::string* name = NameForDispId(state_.get(), id);
  if (!name) return S_FALSE;
  // The name is copied out of the table before the delete, which may run script and so make the
  // table grow. The BSTR carries the length that DeleteMemberByName reads.
  std::u16string wide = CesuToU16(name->data(), name->size());
  BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  HRESULT hr = DeleteMemberByName(text, 0);
  SysFreeString(text);
  return hr;
}

HRESULT ScriptWrapper::GetMemberName(DISPID id, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (HRESULT hr = Enter(); FAILED(hr)) return hr;
  const std::string* text = NameForDispId(state_.get(), id);
  // Fails only for an id the heap has no name for; whether this object has such a member is not
  // checked. The caller frees the string.
  if (!text) return DISP_E_UNKNOWNNAME;
  std::u16string wide = CesuToU16(text->data(), text->size());
  *name = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return S_OK;
}

// Keeps no position between calls: the keys are listed anew each time and the current id is found
// by its name. With keys a, b, c, DISPID_STARTENUM gives a, the id of a gives b, and the id of c
// makes start 3 and ends with S_FALSE.
HRESULT ScriptWrapper::GetNextDispID(DWORD, DISPID id, DISPID* next) {
  if (!next) return E_POINTER;
  *next = DISPID_UNKNOWN;
  if (HRESULT hr = Enter(); FAILED(hr)) return hr;
  EngineState* s = state_.get();
  duk_context* ctx = s->ctx;
  duk_idx_t base = duk_get_top(ctx);
  StashPush(s, slot_);
  if (SafeOwnKeys(ctx) != DUK_EXEC_SUCCESS) {
    RestoreTop(s, base);
    return S_FALSE;
  }
  std::vector<std::string> keys;
  duk_size_t length = duk_get_length(ctx, -1);
  for (duk_size_t i = 0; i < length; ++i) {
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
    duk_size_t size = 0;
    const char* text = duk_get_lstring(ctx, -1, &size);
    // Copied because the key strings belong to the heap and may be freed once the stack is cut
    // back.
    if (text) keys.emplace_back(text, size);
    duk_pop(ctx);
  }
  duk_set_top(ctx, base);
  size_t start = 0;
  if (id != DISPID_STARTENUM) {
    const std::string* current = NameForDispId(s, id);
    if (!current) return S_FALSE;
    size_t i = 0;
    while (i < keys.size() && keys[i] != *current) ++i;
    // A name no longer among the keys, such as one deleted since the last call, ends the
    // enumeration.
    if (i == keys.size()) return S_FALSE;
    start = i + 1;
  }
  if (start >= keys.size()) return S_FALSE;
  *next = DispIdForName(s, keys[start]);
  return S_OK;
}

IDispatchEx* NewScriptWrapper(EngineState* s, duk_idx_t index) {
  // Locked before the value is stashed, so that a state already on its way out takes no slot that
  // no wrapper would ever release.
  std::shared_ptr<EngineState> owner = s->self.lock();
  if (!owner) return nullptr;
  uint32_t slot = StashPut(s, index);
  return new ScriptWrapper(std::move(owner), slot);
}

// Answers 0 for null, for an object that is no wrapper and for a wrapper of another heap, since a
// slot number means something only in the stash of its own heap.
uint32_t WrapperSlot(EngineState* s, IUnknown* object) {
  void* raw = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IScriptValueWrapper, &raw)) || !raw) return 0;
  auto* wrapper = static_cast<ScriptWrapper*>(static_cast<IDispatchEx*>(raw));
  uint32_t slot = wrapper->state() == s ? wrapper->slot() : 0;
  wrapper->Release();
  return slot;
}

namespace {
// Runs as the body of a duk_safe_call, because encoding throws on a cyclic object or from a
// script's toJSON.
duk_ret_t EncodeJson(duk_context* ctx, void*) {
  duk_json_encode(ctx, -1);
  return 1;
}
}  // namespace

bool WrappedValueJson(IUnknown* object, std::string* json) {
  void* raw = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IScriptValueWrapper, &raw)) || !raw) return false;
  auto* wrapper = static_cast<ScriptWrapper*>(static_cast<IDispatchEx*>(raw));
  EngineState* owner = wrapper->state();
  bool done = false;
  // `alive` alone is not enough: an abandoned heap's stack may not be touched either. When a
  // condition fails, `json` keeps its old content.
  if (owner != nullptr && owner->alive && !owner->abandoned && owner->thread == GetCurrentThreadId()) {
    duk_context* ctx = owner->ctx;
    const duk_idx_t base = duk_get_top(ctx);
    StashPush(owner, wrapper->slot());
    // Success does not mean text: a function or undefined encodes to undefined, which the string
    // test turns into false.
    if (duk_safe_call(ctx, EncodeJson, nullptr, 1, 1) == DUK_EXEC_SUCCESS && duk_is_string(ctx, -1)) {
      duk_size_t length = 0;
      const char* text = duk_get_lstring(ctx, -1, &length);
      // Copied before the top is restored, as the text belongs to the heap's string.
      json->assign(text, length);
      done = true;
    }
    RestoreTop(owner, base);
  }
  wrapper->Release();
  return done;
}

size_t ScriptEngine::LiveWrapperCount() { return gLiveWrappers.load(); }

}  // namespace platform::html
