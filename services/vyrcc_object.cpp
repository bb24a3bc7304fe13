// The "VYRCC" object and its method chain (see vyrcc_object.h). The object never keeps a
// pointer to its container: it finds it again by window on every call, so a call after the
// container closed finds nothing and answers DISP_E_MEMBERNOTFOUND instead of touching it.
#include "services/vyrcc_object.h"

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "core/runtime/variants.h"
#include "host/container.h"
#include "host/security.h"
#include "script/member_table.h"
#include "script/values.h"
#include "services/vyrcc_names.h"

namespace vyr::services {

using vyr::host::BrowserContainer;

namespace {

// What the object remembers of its container: the window to find it by, and whether the
// container may use the application's names (its window flags never change).
struct VYRCCPayload {
  HWND window = nullptr;
  bool allowsVyr = false;
};

// The chain is registered at start-up and read on every call: each slot is one atomic word,
// so a call reads the handlers without taking a lock.
using GroupTable = std::array<VYRMethodHandler, kGroupCount + 1>;
std::array<std::atomic<VYRMethodHandler>, kGroupCount + 1>& Groups() {
  static std::array<std::atomic<VYRMethodHandler>, kGroupCount + 1> groups{};
  return groups;
}
std::atomic<VYRMethodHandler>& OwnMethods() {
  static std::atomic<VYRMethodHandler> own{nullptr};
  return own;
}

GroupTable SnapshotGroups(VYRMethodHandler* own) {
  *own = OwnMethods().load(std::memory_order_acquire);
  GroupTable groups;
  for (size_t g = 0; g < groups.size(); ++g) groups[g] = Groups()[g].load(std::memory_order_acquire);
  return groups;
}

bool IsOwnDispidWithHandler(DISPID id) {
  static const std::unordered_set<DISPID> kAnswered = [] {
    std::unordered_set<DISPID> ids;
    for (size_t i = 0; i < kVYRCCOwnMemberCount; ++i) ids.insert(kVYRCCOwnMembers[i].dispid);
    // The two debug-method names resolve but nothing answers them; VYRGetVersion is answered
    // although its name is not in the table.
    ids.erase(1049);
    ids.erase(1051);
    return ids;
  }();
  return kAnswered.count(id) != 0;
}

bool IsAllNullCall(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* error, IServiceProvider* caller) {
  return id == 0 && lcid == 0 && flags == 0 && params == nullptr && result == nullptr &&
         error == nullptr && caller == nullptr;
}

// Registers every name of the object: each group's, in chain order (a built group may add
// its own registrations in its all-null call), then the object's own.
void RegisterMembers(CVYRDispatchEx* object, const GroupTable& groups) {
  for (int g = kGroupContainerLevel; g <= kGroupCount; ++g) {
    for (size_t i = 0; i < kVYRCCGroupMemberCount; ++i) {
      if (kVYRCCGroupMembers[i].group != g) continue;
      VYRRegisterMember(object, kVYRCCGroupMembers[i].dispid, kVYRCCGroupMembers[i].name, VYRMEMBER_METHOD,
                        VYRACCESS_PRIVATE);
    }
    if (groups[g] != nullptr) groups[g](object, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  for (size_t i = 0; i < kVYRCCOwnMemberCount; ++i) {
    // VYRGetVersion is answered by the name lookup alone, never by the table.
    if (kVYRCCOwnMembers[i].dispid == VYRDISPID_GETVERSION) continue;
    VYRRegisterMember(object, kVYRCCOwnMembers[i].dispid, kVYRCCOwnMembers[i].name, VYRMEMBER_METHOD,
                      VYRACCESS_PRIVATE);
  }
}

}  // namespace

void VYRCCRegisterGroup(VYRCCGroup group, VYRMethodHandler handler) {
  if (group < kGroupContainerLevel || group > kGroupCount) return;
  Groups()[group].store(handler, std::memory_order_release);
}

void VYRCCRegisterOwnMethods(VYRMethodHandler handler) {
  OwnMethods().store(handler, std::memory_order_release);
}

HRESULT VYRCCGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD, DISPID* dispid) {
  if (dispid == nullptr) return E_POINTER;
  *dispid = DISPID_UNKNOWN;
  if (object == nullptr || name == nullptr) return DISP_E_UNKNOWNNAME;
  std::u16string_view n(name);
  if (n == u"VYRGetVersion") {
    *dispid = VYRDISPID_GETVERSION;
    return S_OK;
  }
  // A page that navigation brought in from the network gets nothing else, whatever its
  // container allows: the environment data alone names the user, the machine and its paths.
  if (BrowserContainer* container = VYRCCContainerOf(object)) {
    if (vyr::host::IsRemotePage(container->Browser())) return DISP_E_UNKNOWNNAME;
  }
  if (n == u"VYRGetEnvironmentData") {
    *dispid = VYRDISPID_GETENVIRONMENTDATA;
    return S_OK;
  }
  // Pages outside the application (no "vyr" window flag) see nothing else.
  const auto* payload = static_cast<const VYRCCPayload*>(object->payload);
  if (payload != nullptr && !payload->allowsVyr) return DISP_E_UNKNOWNNAME;
  return VYRFindMember(object, name, dispid);
}

bool VYRCCIsRemotePage(const std::string& url) { return vyr::host::IsRemotePageUrl(url); }

namespace {

// The names VYRCCGetIDsOfNames answers now, by the same rules.
HRESULT VYRCCListNames(CVYRDispatchEx* object, std::vector<std::u16string>* names) {
  names->push_back(u"VYRGetVersion");
  if (BrowserContainer* container = VYRCCContainerOf(object)) {
    if (vyr::host::IsRemotePage(container->Browser())) return S_OK;
  }
  names->push_back(u"VYRGetEnvironmentData");
  const auto* payload = static_cast<const VYRCCPayload*>(object->payload);
  if (payload != nullptr && !payload->allowsVyr) return S_OK;
  std::lock_guard<std::recursive_mutex> guard(object->table->lock);
  object->table->ListNames(names);
  return S_OK;
}

}  // namespace

HRESULT VYRCCInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* error, IServiceProvider* caller) {
  if (result != nullptr) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;  // no `new VYRCC()`
  if (object == nullptr) return DISP_E_MEMBERNOTFOUND;
  VYRMethodHandler own = nullptr;
  GroupTable groups = SnapshotGroups(&own);
  if (IsAllNullCall(dispid, lcid, flags, params, result, error, caller)) {
    if (object->lifecycle.load() == DEXS_CONSTRUCTING) {
      RegisterMembers(object, groups);
    } else if (object->lifecycle.load() == DEXS_DESTROYING) {
      delete static_cast<VYRCCPayload*>(object->payload);
      object->payload = nullptr;
    }
    return S_OK;
  }
  if (VYRCCContainerOf(object) == nullptr) return DISP_E_MEMBERNOTFOUND;
  // An own method read or written as a property is not found here and goes down the chain.
  if ((flags & DISPATCH_METHOD) && own != nullptr && IsOwnDispidWithHandler(dispid)) {
    return own(object, dispid, lcid, flags, params, result, error, caller);
  }
  for (int g = kGroupContainerLevel; g <= kGroupCount; ++g) {
    if (groups[g] == nullptr) continue;
    HRESULT hr = groups[g](object, dispid, lcid, flags, params, result, error, caller);
    if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  }
  return DISP_E_MEMBERNOTFOUND;
}

IDispatchEx* VYRCreateCCObject(BrowserContainer* container) {
  if (container == nullptr) return nullptr;
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", container->Window(), &VYRCCGetIDsOfNames,
                                                  &VYRCCInvoke, kVYRCCObjectFlags);
  object->payload = new VYRCCPayload{container->Window(), container->AllowsVyr()};
  object->nameLister = &VYRCCListNames;
  object->publicMember = [](DISPID id) { return id == VYRDISPID_GETVERSION; };
  return object;
}

BrowserContainer* VYRCCContainerOf(const CVYRDispatchEx* object) {
  // Only a "VYRCC" object carries this record; any other object's private data is not it.
  if (object == nullptr || object->methodHandler != &VYRCCInvoke || object->payload == nullptr) return nullptr;
  HWND window = static_cast<const VYRCCPayload*>(object->payload)->window;
  if (window == nullptr) return nullptr;
  BrowserContainer* container = BrowserContainer::FromWindow(window);
  return container != nullptr && container->Attached() ? container : nullptr;
}

size_t VYRCCMemberCount() {
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, &VYRCCGetIDsOfNames, &VYRCCInvoke,
                                                  kVYRCCObjectFlags);
  size_t count;
  {
    std::lock_guard<std::recursive_mutex> guard(object->table->lock);
    count = object->table->items.size();
  }
  object->Release();
  return count;
}

UINT ArgCount(const DISPPARAMS* params) { return params == nullptr ? 0 : params->cArgs; }

const VARIANT* ScriptArg(const DISPPARAMS* params, UINT index) {
  if (params == nullptr || params->rgvarg == nullptr || index >= params->cArgs) return nullptr;
  const VARIANT* v = &params->rgvarg[params->cArgs - 1 - index];
  for (int depth = 0; v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr && depth < 8; ++depth) {
    v = v->pvarVal;
  }
  return v;
}

int32_t ArgInteger(const DISPPARAMS* params, UINT index) {
  const VARIANT* v = ScriptArg(params, index);
  return v == nullptr ? 0 : ::VariantToInteger(*v);
}

std::string ArgText(const DISPPARAMS* params, UINT index) {
  const VARIANT* v = ScriptArg(params, index);
  if (v == nullptr) return std::string();
  char* text = ::VariantToString(*v);
  std::string out = text != nullptr ? text : "";
  MemFree(text);
  return out;
}

bool ArgBool(const DISPPARAMS* params, UINT index) {
  const VARIANT* v = ScriptArg(params, index);
  return v != nullptr && ::VariantToBool(*v);
}

void SetResultInt(VARIANT* result, int32_t value) {
  if (result == nullptr) return;
  VariantClear(result);
  result->vt = VT_I4;
  result->lVal = value;
}

}  // namespace vyr::services
