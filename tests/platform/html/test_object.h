// A small native automation object for the bridge tests: value members (enumerable), methods,
// expandos on fdexNameEnsure, deletion, a throwing member, and calls/constructs on DISPID_VALUE.
// Records the last DISPPARAMS it saw so tests can check argument order and named arguments.
// Made with `listsNames`, it also lists its names (IScriptMemberNames) and tells every change.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/html/script_engine.h"

class TestObject : public IDispatchEx, public platform::html::IScriptMemberNames {
 public:
  static std::atomic<int> live;
  explicit TestObject(bool listsNames = false) : listsNames_(listsNames) { ++live; }
  ~TestObject() override { --live; }

  // Seen arguments of the last call, in DISPPARAMS order.
  std::vector<VARIANT> lastArgs;
  std::vector<DISPID> lastNamed;
  WORD lastFlags = 0;
  DISPID lastId = 0;
  // The caller (service provider) of the last InvokeEx.
  IServiceProvider* lastCaller = nullptr;
  // How often a name was looked up.
  int nameLookups = 0;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* r,
                 EXCEPINFO* e, UINT*) override {
    return InvokeEx(id, lcid, flags, p, r, e, nullptr);
  }
  HRESULT GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e,
                   IServiceProvider*) override;
  HRESULT DeleteMemberByName(BSTR name, DWORD) override;
  HRESULT DeleteMemberByDispID(DISPID) override { return S_OK; }
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetMemberName(DISPID id, BSTR* name) override;
  HRESULT GetNextDispID(DWORD, DISPID id, DISPID* next) override;
  HRESULT GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }
  HRESULT ListMemberNames(std::vector<std::u16string>* names) override;

  VARIANT* Value(const std::u16string& name);
  // Native-side changes, as another thread or a native call would make them: a value member
  // set (made when missing), and a member taken away.
  void SetValue(const std::u16string& name, int32_t value);
  void Remove(const std::u16string& name);

 private:
  void Record(DISPID id, WORD flags, DISPPARAMS* p);
  struct Member {
    std::u16string name;
    bool method;
    bool deleted;
    VARIANT value;
  };
  void EnsureMethods();
  void NamesChanged();
  std::vector<Member> members_;  // DISPID = index + 1
  std::atomic<ULONG> refs_{1};
  const bool listsNames_;
};
