// The IUnknown and IDispatch half shared by the native objects that pages script: reference
// counting, the three interface ids, and names and calls routed to GetDispID and InvokeEx.
// Members can be neither deleted nor typed; a derived object only answers its own names.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "platform/bstr.h"
#include "platform/dispatch.h"

namespace platform::html {

class AutomationObject : public IDispatchEx {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IDispatchEx) {
      *object = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Only the first name is looked up: named arguments are not offered.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_POINTER;
    BSTR n = SysAllocString(names[0]);
    HRESULT hr = GetDispID(n, 0, &ids[0]);
    SysFreeString(n);
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* error, UINT*) override {
    return InvokeEx(id, lcid, flags, params, result, error, nullptr);
  }
  // By default an object lists no members to script's enumeration.
  HRESULT GetMemberName(DISPID, BSTR*) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT GetNextDispID(DWORD, DISPID, DISPID* next) override {
    if (next) *next = DISPID_UNKNOWN;
    return S_FALSE;
  }
  HRESULT DeleteMemberByName(BSTR, DWORD) override { return S_FALSE; }
  HRESULT DeleteMemberByDispID(DISPID) override { return S_FALSE; }
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetNameSpaceParent(IUnknown** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }

 protected:
  // GetDispID for an object with a fixed table of names (matched with case): the name's
  // DISPID, or DISP_E_UNKNOWNNAME.
  template <size_t N>
  static HRESULT DispIdFromTable(const std::pair<const char16_t*, DISPID> (&table)[N], BSTR name, DISPID* id) {
    if (id == nullptr) return E_POINTER;
    const std::u16string n = name != nullptr ? std::u16string(name, SysStringLen(name)) : std::u16string();
    for (const auto& [text, dispid] : table) {
      if (n == text) {
        *id = dispid;
        return S_OK;
      }
    }
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  // `refs` is the count the object starts with: 1 when the creator owns the first reference.
  explicit AutomationObject(ULONG refs) : refs_(refs) {}
  ~AutomationObject() override = default;

 private:
  std::atomic<ULONG> refs_;
};

}  // namespace platform::html
