// Construction, reference counting, QueryInterface and the object registry of
// CVYRDispatchEx, plus the class factory. An object is known to other threads only by its
// registry id; the id is removed before the object is freed, so a stale id finds nothing.
#include "script/dispatch_ex.h"

#include <unordered_map>

#include "core/runtime/dispatch_kind.h"
#include "core/runtime/variants.h"
#include "platform/com.h"
#include "platform/guid.h"
#include "script/values.h"

namespace {

std::mutex gRegistryLock;
// Never destroyed: threads that outlive the main one (the servers' loop, monitors) may still look
// an id up while the process exits.
std::unordered_map<uint32_t, CVYRDispatchEx*>& Objects() {
  static auto* objects = new std::unordered_map<uint32_t, CVYRDispatchEx*>;
  return *objects;
}
uint32_t gNextId = 1;

std::atomic<LONG> gServerLocks{0};

constexpr size_t kRegistryShrinkBuckets = 1u << 16;

}  // namespace

// The runtime's classifier asks for the same private id, so every container object is
// recognised as one wherever a value is looked at.
const CLSID& VYRProcessClassId() { return ContainerScriptClassId(); }

CVYRDispatchEx* CVYRDispatchEx::Create(const char16_t* name, HWND owner,
                                       VYRPropertyHandler property, VYRMethodHandler method,
                                       DWORD flags, MemberTableRef table) {
  auto* object = new CVYRDispatchEx();
  if (name) {
    object->name = name;
    object->hasName = true;
  }
  object->owner = owner;
  object->propertyHandler = property;
  object->methodHandler = method;
  object->flags = flags;
  object->table = table ? std::move(table) : std::make_shared<MemberTable>((flags & DEXF_ORDERED) != 0);
  {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    do {
      object->id_ = gNextId++;
      if (gNextId == 0) gNextId = 1;
    } while (object->id_ == 0 || Objects().count(object->id_));
    Objects()[object->id_] = object;
  }
  if (method) {
    object->lifecycle = DEXS_CONSTRUCTING;
    method(object, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    object->lifecycle = 0;
  }
  object->references_ = 1;
  return object;
}

HRESULT CVYRDispatchEx::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, VYRProcessClassId()) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_IDispatchEx) || IsEqualIID(iid, IID_IUnknown)) {
    *object = static_cast<IDispatchEx*>(this);
    AddRef();
    return S_OK;
  }
  // Rows answer positions and refuse writes, which no plain object can do: they go as rows.
  if (asRecord_ && methodHandler == VYRReturnInvoke && !(flags & (DEXF_ORDERED | DEXF_RAW)) &&
      IsEqualIID(iid, platform::html::IID_IScriptRecord)) {
    *object = static_cast<platform::html::IScriptRecord*>(&record_);
    AddRef();
    return S_OK;
  }
  if (rowLayout_ && IsEqualIID(iid, platform::html::IID_IScriptRow)) {
    *object = static_cast<platform::html::IScriptRow*>(&row_);
    AddRef();
    return S_OK;
  }
  if (IsEqualIID(iid, platform::html::IID_IScriptMemberNames) && MemberNamesListable()) {
    *object = static_cast<platform::html::IScriptMemberNames*>(&memberNames_);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT CVYRDispatchEx::Record::ReadRecord(platform::html::ScriptRecordSink* sink) {
  return VYRReturnReadRecord(outer_, sink);
}

void CVYRDispatchEx::HandAsRow(platform::html::IScriptRowLayout* layout) {
  if (layout) layout->AddRef();
  if (rowLayout_) rowLayout_->Release();
  rowLayout_ = methodHandler == VYRReturnInvoke ? layout : nullptr;
  if (layout && !rowLayout_) layout->Release();
}

HRESULT CVYRDispatchEx::Row::ReadRow(platform::html::ScriptRowSink* sink) {
  return VYRReturnReadRow(outer_, outer_->rowLayout_, sink);
}

ULONG CVYRDispatchEx::AddRef() { return ++references_; }

ULONG CVYRDispatchEx::Release() {
  ULONG left = --references_;
  if (left != 0) return left;
  {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    Objects().erase(id_);
    // The registry keeps the buckets of the most objects it ever held (a million rows read at
    // once); once almost all are gone, it gives them back. Rare, so the cost is spread thin.
    if (Objects().bucket_count() > kRegistryShrinkBuckets && Objects().size() < Objects().bucket_count() / 16) {
      Objects().rehash(Objects().size() * 2);
    }
  }
  if (methodHandler) {
    lifecycle = DEXS_DESTROYING;
    methodHandler(this, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    lifecycle = 0;
  }
  if (DWORD cookie = readyStateCookie.exchange(0)) GITRevokeInterface(cookie);
  if (rowLayout_) rowLayout_->Release();
  table.reset();
  delete this;
  return 0;
}

HRESULT CVYRDispatchEx::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  // Only the first name is resolved, as script engines ask one name at a time.
  return VYRFindBuiltinMember(this, names[0], 0, &ids[0]);
}

HRESULT CVYRDispatchEx::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* error, UINT*) {
  return CommonInvoke(id, lcid, flags, params, result, error, nullptr);
}

HRESULT CVYRDispatchEx::GetDispID(BSTR name, DWORD grfdex, DISPID* id) {
  if (!id) return E_POINTER;
  return VYRFindBuiltinMember(this, name, grfdex, id);
}

HRESULT CVYRDispatchEx::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* error, IServiceProvider* caller) {
  return CommonInvoke(id, lcid, flags, params, result, error, caller);
}

std::string CVYRDispatchEx::NameAnsi() const {
  std::string out;
  for (char16_t c : name) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

void CVYRDispatchEx::SetErrorDescription(std::string_view text) {
  std::lock_guard<std::mutex> guard(descriptionLock_);
  errorDescription_.assign(text);
}

std::string CVYRDispatchEx::ErrorDescription() const {
  std::lock_guard<std::mutex> guard(descriptionLock_);
  return errorDescription_;
}

void CVYRDispatchEx::ErrorDescriptionTo(VARIANT* out) const {
  std::lock_guard<std::mutex> guard(descriptionLock_);
  VariantFromString(out, errorDescription_.c_str());
}

CVYRDispatchEx* QueryVYRDispatchEx(IUnknown* object) {
  void* out = nullptr;
  if (!object || FAILED(object->QueryInterface(VYRProcessClassId(), &out)) || !out) return nullptr;
  return static_cast<CVYRDispatchEx*>(static_cast<IDispatchEx*>(out));
}

CVYRDispatchEx* VariantToVYRDispatchEx(const VARIANT& value) {
  IDispatch* dispatch = VariantGetDispatch(value);
  if (!dispatch) return nullptr;
  CVYRDispatchEx* object = QueryVYRDispatchEx(dispatch);
  dispatch->Release();
  return object;
}

bool VYRDispatchExHasName(const CVYRDispatchEx* object, const char16_t* name) {
  return object && name && object->HasName(name);
}

bool VariantIsVYRObject(const VARIANT& value, const char16_t* name) {
  CVYRDispatchEx* object = VariantToVYRDispatchEx(value);
  bool match = VYRDispatchExHasName(object, name);
  if (object) object->Release();
  return match;
}

CVYRDispatchEx* VYRDispatchExFromId(uint32_t id) {
  std::lock_guard<std::mutex> guard(gRegistryLock);
  auto it = Objects().find(id);
  if (it == Objects().end()) return nullptr;
  // An object on its way out (count already 0) is not handed out again.
  CVYRDispatchEx* object = it->second;
  if (object->References() == 0) return nullptr;
  object->AddRef();
  return object;
}

size_t VYRLiveObjectCount() {
  std::lock_guard<std::mutex> guard(gRegistryLock);
  return Objects().size();
}

HRESULT CVYRDispatchExClassFactory::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CVYRDispatchExClassFactory::Release() {
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT CVYRDispatchExClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  CVYRDispatchEx* bare = CVYRDispatchEx::Create(nullptr, nullptr, nullptr, nullptr, 0);
  HRESULT hr = bare->QueryInterface(iid, object);
  bare->Release();
  return hr;
}

HRESULT CVYRDispatchExClassFactory::LockServer(BOOL lock) {
  if (lock) {
    ++gServerLocks;
  } else {
    --gServerLocks;
  }
  return S_OK;
}

LONG CVYRDispatchExClassFactory::ServerLocks() { return gServerLocks.load(); }
