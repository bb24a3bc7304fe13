// The Global Interface Table: a process-wide cookie table through which an object registered
// on one thread is fetched on another. Cookies are 32-bit ids with a generation, never 0, so a
// revoked cookie is refused (E_INVALIDARG) even after its slot is reused. The table holds one
// reference to each registered object until it is revoked.
#pragma once

#include "platform/unknown.h"

struct IGlobalInterfaceTable : IUnknown {
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  // Gives the object queried for `iid` (AddRef'd).
  virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) = 0;
};

extern const IID IID_IGlobalInterfaceTable;
extern const CLSID CLSID_StdGlobalInterfaceTable;

namespace platform {
// The process's table (the same object CoCreateInstance gives for its class id).
IGlobalInterfaceTable* GlobalInterfaceTable();
// Number of live cookies, for leak checks in tests.
size_t GlobalInterfaceTableSize();
}  // namespace platform
