/*
 * Implements a reference-counted IDispatchEx object whose members sit in one vector, where a
 * member's DISPID is its index plus one. Names go in through GetDispID, which fills the vector
 * with the built-in methods on first use and can add value members; the DISPID it gives then goes
 * to InvokeEx, which records the call before acting on it. Slots are flagged deleted rather than
 * erased, so a DISPID keeps its meaning for the object's life. A name added on request, revived or
 * deleted is reported through NamesChanged.
 */
#include "test_object.h"

#include <cstring>

std::atomic<int> TestObject::live{0};

namespace {
// "Grow" (name, value) gives the object a value member from inside a call.
const char16_t* const kMethods[] = {u"Add", u"Echo", u"Fail", u"Count", u"Grow"};
}

HRESULT TestObject::QueryInterface(REFIID iid, void** out) {
  // The pointer leaves as void*, so it is cast to one base first. IUnknown, IDispatch and
  // IDispatchEx get the same address, which COM identity needs.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
      IsEqualIID(iid, IID_IDispatchEx)) {
    *out = static_cast<IDispatchEx*>(this);
    AddRef();
    return S_OK;
  }
  if (listsNames_ && IsEqualIID(iid, platform::html::IID_IScriptMemberNames)) {
    *out = static_cast<platform::html::IScriptMemberNames*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG TestObject::Release() {
  ULONG left = --refs_;
  if (left == 0) {
    // VARIANT has no destructor, so strings and object references in the slots and recorded
    // arguments must be cleared before the vectors go.
    for (Member& m : members_) VariantClear(&m.value);
    for (VARIANT& v : lastArgs) VariantClear(&v);
    delete this;
  }
  return left;
}

HRESULT TestObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) {
  BSTR name = SysAllocString(names[0]);
  HRESULT hr = GetDispID(name, 0, ids);
  SysFreeString(name);
  return hr;
}

void TestObject::EnsureMethods() {
  // The methods fill the vector first and take DISPIDs 1 to 5, so the first value member gets 6.
  if (!members_.empty()) return;
  for (const char16_t* m : kMethods) {
    Member member{m, true, false, {}};
    VariantInit(&member.value);
    members_.push_back(member);
  }
}

void TestObject::NamesChanged() {
  if (listsNames_) platform::html::ScriptMemberNamesChanged();
}

HRESULT TestObject::ListMemberNames(std::vector<std::u16string>* names) {
  EnsureMethods();
  for (const Member& m : members_) {
    if (!m.deleted) names->push_back(m.name);
  }
  return S_OK;
}

void TestObject::SetValue(const std::u16string& name, int32_t value) {
  BSTR text = SysAllocString(name.c_str());
  DISPID id = DISPID_UNKNOWN;
  GetDispID(text, fdexNameEnsure, &id);
  SysFreeString(text);
  // fdexNameEnsure makes the lookup give an id of at least 1, so id - 1 is a valid index. The slot
  // is taken after the call because a new member may move the vector's storage.
  VARIANT& slot = members_[static_cast<size_t>(id) - 1].value;
  VariantClear(&slot);
  slot.vt = VT_I4;
  slot.lVal = value;
}

void TestObject::Remove(const std::u16string& name) {
  BSTR text = SysAllocString(name.c_str());
  DeleteMemberByName(text, 0);
  SysFreeString(text);
}

HRESULT TestObject::GetDispID(BSTR name, DWORD flags, DISPID* id) {
  // Lookups made by GetIDsOfNames and SetValue count too, as both come through here.
  ++nameLookups;
  std::u16string key(name ? name : u"");
  EnsureMethods();
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].name == key && !members_[i].deleted) {
      *id = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  if (!(flags & fdexNameEnsure)) {
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  // Reusing the slot gives the name its former DISPID and keeps one entry per name.
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].name == key) {  // revive a deleted member
      members_[i].deleted = false;
      *id = static_cast<DISPID>(i + 1);
      NamesChanged();
      return S_OK;
    }
  }
  Member member{key, false, false, {}};
  VariantInit(&member.value);
  members_.push_back(member);
  *id = static_cast<DISPID>(members_.size());
  NamesChanged();
  return S_OK;
}

void TestObject::Record(DISPID id, WORD flags, DISPPARAMS* p) {
  for (VARIANT& v : lastArgs) VariantClear(&v);
  lastArgs.clear();
  lastNamed.clear();
  lastFlags = flags;
  lastId = id;
  for (UINT i = 0; p && i < p->cArgs; ++i) {
    VARIANT copy;
    VariantInit(&copy);
    // The copy is the object's own, since the caller may free its arguments once the call returns.
    VariantCopy(&copy, &p->rgvarg[i]);
    lastArgs.push_back(copy);
  }
  for (UINT i = 0; p && i < p->cNamedArgs; ++i) lastNamed.push_back(p->rgdispidNamedArgs[i]);
}

HRESULT TestObject::InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* p, VARIANT* r,
                             EXCEPINFO* e, IServiceProvider* caller) {
  // Recorded before any check, so a refused call leaves its arguments behind too.
  Record(id, flags, p);
  lastCaller = caller;
  if (r) VariantInit(r);
  if (id == DISPID_VALUE) {
    if (flags & DISPATCH_CONSTRUCT) {
      // The new object starts with one reference, which passes to the caller in the result.
      auto* made = new TestObject();
      r->vt = VT_DISPATCH;
      r->pdispVal = made;
      return S_OK;
    }
    if (flags & DISPATCH_METHOD) {
      r->vt = VT_I4;
      r->lVal = static_cast<LONG>(p ? p->cArgs : 0);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  if (id < 1 || static_cast<size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
  Member& m = members_[static_cast<size_t>(id) - 1];
  if (m.method) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (m.name == u"Add") {
      if (p->cArgs != 2) return DISP_E_BADPARAMCOUNT;
      VARIANT a, b;
      VariantInit(&a);
      VariantInit(&b);
      // DISPPARAMS holds arguments last first: for Add(1, 2), rgvarg[1] is 1 and rgvarg[0] is 2.
      VariantChangeType(&a, &p->rgvarg[1], 0, VT_R8);
      VariantChangeType(&b, &p->rgvarg[0], 0, VT_R8);
      r->vt = VT_R8;
      r->dblVal = a.dblVal + b.dblVal;
      return S_OK;
    }
    if (m.name == u"Echo") {
      if (p->cArgs < 1) return DISP_E_BADPARAMCOUNT;
      return VariantCopy(r, &p->rgvarg[p->cArgs - 1]);
    }
    if (m.name == u"Grow") {
      if (!p || p->cArgs != 2 || p->rgvarg[1].vt != VT_BSTR) return DISP_E_BADPARAMCOUNT;
      const std::u16string name(p->rgvarg[1].bstrVal, SysStringLen(p->rgvarg[1].bstrVal));
      VARIANT number;
      VariantInit(&number);
      VariantChangeType(&number, &p->rgvarg[0], 0, VT_I4);
      // SetValue can grow members_ and move the storage m refers to, so m must not be used after
      // this call.
      SetValue(name, number.lVal);
      return S_OK;
    }
    if (m.name == u"Fail") {
      if (e) {
        std::memset(e, 0, sizeof *e);
        e->scode = E_FAIL;
        e->bstrDescription = SysAllocString(u"native says no");
      }
      return DISP_E_EXCEPTION;
    }
    // Only Count gets here. The total includes methods and deleted slots, so a fresh object gives
    // 5.
    r->vt = VT_I4;
    r->lVal = static_cast<LONG>(members_.size());
    return S_OK;
  }
  if (flags & DISPATCH_PROPERTYPUT) {
    if (!p || p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    return VariantCopy(&m.value, &p->rgvarg[0]);
  }
  if (flags & DISPATCH_PROPERTYGET) return VariantCopy(r, &m.value);
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT TestObject::DeleteMemberByName(BSTR name, DWORD) {
  for (Member& m : members_) {
    if (m.name == name && !m.deleted) {
      m.deleted = true;
      NamesChanged();
    }
  }
  return S_OK;
}

HRESULT TestObject::GetMemberName(DISPID id, BSTR* name) {
  if (id < 1 || static_cast<size_t>(id) > members_.size()) return DISP_E_UNKNOWNNAME;
  *name = SysAllocString(members_[static_cast<size_t>(id) - 1].name.c_str());
  return S_OK;
}

HRESULT TestObject::GetNextDispID(DWORD, DISPID id, DISPID* next) {
  // An id is one more than its index, so it is already the index of the next member: after DISPID
  // 6 the scan begins at index 6. DISPID_STARTENUM is negative and has to be mapped to 0.
  size_t start = id == DISPID_STARTENUM ? 0 : static_cast<size_t>(id);
  for (size_t i = start; i < members_.size(); ++i) {
    if (!members_[i].method && !members_[i].deleted) {
      *next = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  return S_FALSE;
}

VARIANT* TestObject::Value(const std::u16string& name) {
  for (Member& m : members_) {
    if (m.name == name && !m.deleted) return &m.value;
  }
  return nullptr;
}
