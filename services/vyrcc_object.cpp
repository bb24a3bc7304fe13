// The "VYRCC" object and its method chain (see vyrcc_object.h). A call never reaches a group
// with a detached container, a constructor call, or an own method read as a property.
#include "services/vyrcc_object.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "host/container.h"
#include "platform/bstr.h"
#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"
#include "platform/variant.h"
#include "services/vyrcc_names.h"

namespace vyr::services {

using vyr::host::BrowserContainer;

namespace {

std::mutex& ChainLock() {
  static std::mutex lock;
  return lock;
}
std::array<VYRCCGroupInvoke, kGroupCount + 1>& Groups() {
  static std::array<VYRCCGroupInvoke, kGroupCount + 1> groups;
  return groups;
}
VYRCCGroupInvoke& OwnMethods() {
  static VYRCCGroupInvoke own;
  return own;
}

// The member table: one name to one DISPID, shared by every object (names never change).
const std::map<std::u16string, DISPID>& MemberTable() {
  static const std::map<std::u16string, DISPID> table = [] {
    std::map<std::u16string, DISPID> t;
    for (size_t i = 0; i < kVYRCCGroupMemberCount; ++i) t[kVYRCCGroupMembers[i].name] = kVYRCCGroupMembers[i].dispid;
    for (size_t i = 0; i < kVYRCCOwnMemberCount; ++i) {
      // VYRGetVersion is answered by the name lookup alone, never by the table.
      if (kVYRCCOwnMembers[i].dispid == VYRDISPID_GETVERSION) continue;
      t[kVYRCCOwnMembers[i].name] = kVYRCCOwnMembers[i].dispid;
    }
    return t;
  }();
  return table;
}

bool IsOwnDispid(DISPID id) {
  for (size_t i = 0; i < kVYRCCOwnMemberCount; ++i) if (kVYRCCOwnMembers[i].dispid == id) return true;
  return false;
}

class VYRCCObject final : public platform::html::AutomationObject {
 public:
  explicit VYRCCObject(BrowserContainer* container)
      : AutomationObject(1), window_(container->Window()), container_(container), allowsVyr_(container->AllowsVyr()) {}

  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = DISPID_UNKNOWN;
    if (name == nullptr) return DISP_E_UNKNOWNNAME;
    std::u16string n(name, SysStringLen(name));
    if (n == u"VYRGetVersion") { *id = VYRDISPID_GETVERSION; return S_OK; }
    if (n == u"VYRGetEnvironmentData") { *id = VYRDISPID_GETENVIRONMENTDATA; return S_OK; }
    // Pages outside the application (no "vyr" window flag) see nothing else.
    if (!allowsVyr_) return DISP_E_UNKNOWNNAME;
    auto it = MemberTable().find(n);
    if (it == MemberTable().end()) return DISP_E_UNKNOWNNAME;
    *id = it->second;
    return S_OK;
  }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    if (result != nullptr) VariantInit(result);
    if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;
    BrowserContainer* container = window_ != nullptr ? BrowserContainer::FromWindow(window_) : nullptr;
    if (container == nullptr || container != container_ || !container->Attached()) return DISP_E_MEMBERNOTFOUND;
    VYRCCGroupInvoke own;
    std::array<VYRCCGroupInvoke, kGroupCount + 1> groups;
    {
      std::lock_guard<std::mutex> guard(ChainLock());
      own = OwnMethods();
      groups = Groups();
    }
    if (IsOwnDispid(id) && (flags & DISPATCH_METHOD) && own) {
      HRESULT hr = own(container, id, flags, params, result);
      if (hr != DISP_E_MEMBERNOTFOUND) return hr;
    }
    for (int g = kGroupContainerLevel; g <= kGroupCount; ++g) {
      if (!groups[g]) continue;
      HRESULT hr = groups[g](container, id, flags, params, result);
      if (hr != DISP_E_MEMBERNOTFOUND) return hr;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT GetMemberName(DISPID id, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    for (const auto& [n, d] : MemberTable()) {
      if (d == id) { *name = SysAllocStringLen(n.data(), static_cast<UINT>(n.size())); return S_OK; }
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetNextDispID(DWORD, DISPID, DISPID* next) override {
    if (next) *next = DISPID_UNKNOWN;
    return S_FALSE;
  }

 private:
  ~VYRCCObject() override = default;
  HWND window_;
  BrowserContainer* container_;  // compared only; reached through the live window map
  bool allowsVyr_;
};

}  // namespace

void VYRCCRegisterGroup(VYRCCGroup group, VYRCCGroupInvoke invoke) {
  if (group < kGroupContainerLevel || group > kGroupCount) return;
  std::lock_guard<std::mutex> guard(ChainLock());
  Groups()[group] = std::move(invoke);
}

void VYRCCRegisterOwnMethods(VYRCCGroupInvoke invoke) {
  std::lock_guard<std::mutex> guard(ChainLock());
  OwnMethods() = std::move(invoke);
}

IDispatchEx* VYRCreateCCObject(BrowserContainer* container) {
  if (container == nullptr) return nullptr;
  return new VYRCCObject(container);
}

size_t VYRCCMemberCount() { return MemberTable().size(); }

UINT ArgCount(const DISPPARAMS* params) { return params == nullptr ? 0 : params->cArgs; }

const VARIANT* ScriptArg(const DISPPARAMS* params, UINT index) {
  if (params == nullptr || index >= params->cArgs) return nullptr;
  const VARIANT* v = &params->rgvarg[params->cArgs - 1 - index];
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
  return v;
}

int32_t VariantToInteger(const VARIANT* value) {
  if (value == nullptr) return 0;
  switch (value->vt) {
    case VT_I4: return value->lVal;
    case VT_UI4: return static_cast<int32_t>(value->ulVal);
    case VT_I2: return value->iVal;
    case VT_R8: {
      double d = value->dblVal;
      if (!(d == d) || d > 9.2e18 || d < -9.2e18) return 0;  // NaN and huge values: no number
      return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(d)));
    }
    case VT_BOOL: return value->boolVal != 0 ? 1 : 0;
    case VT_BSTR: {
      // Strings count through their leading digits ("12px" is 12).
      std::string s = platform::html::VariantText(*value);
      return static_cast<int32_t>(std::strtoll(s.c_str(), nullptr, 10));
    }
    default: return 0;
  }
}

std::string VariantToAnsi(const VARIANT* value) {
  return value == nullptr ? std::string() : platform::html::VariantText(*value);
}

bool VariantToBoolean(const VARIANT* value) {
  if (value == nullptr) return false;
  if (value->vt == VT_BSTR) {
    std::string s = VariantToAnsi(value);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (s == "TRUE" || s == "YES") return true;
    if (s == "FALSE" || s == "NO" || s.empty()) return false;
  }
  return VariantToInteger(value) != 0;
}

void SetResultInt(VARIANT* result, int32_t value) {
  if (result == nullptr) return;
  VariantClear(result);
  result->vt = VT_I4;
  result->lVal = value;
}

}  // namespace vyr::services
