// COM basics in one include: GUIDs, BSTR, VARIANT, SAFEARRAY, IDispatch(Ex), the Global
// Interface Table, task memory, per-thread initialisation counters and an in-process class
// registry for CoCreateInstance. There are no apartments and no marshalling: all objects are
// in-process, and thread rules are the callers' business.
#pragma once

#include <functional>

#include "platform/bstr.h"
#include "platform/dispatch.h"
#include "platform/git.h"
#include "platform/guid.h"
#include "platform/safearray.h"
#include "platform/unknown.h"
#include "platform/variant.h"

constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHResult(0x80010106);

// Per-thread counters: the first call on a thread gives S_OK, later ones S_FALSE; every
// successful call needs one CoUninitialize.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
HRESULT OleInitialize(void* reserved);
void CoUninitialize();
void OleUninitialize();

void* CoTaskMemAlloc(SIZE_T size);
void* CoTaskMemRealloc(void* block, SIZE_T size);
void CoTaskMemFree(void* block);

// Creates an object of a class registered with platform::RegisterClassFactory (and the Global
// Interface Table's class). REGDB_E_CLASSNOTREG for any other class.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object);

namespace platform {
// Creates a new object and gives the interface asked for (AddRef'd once).
using ClassCreator = std::function<HRESULT(REFIID iid, void** object)>;
void RegisterClassFactory(REFCLSID clsid, ClassCreator creator);
void UnregisterClassFactory(REFCLSID clsid);
// Depth of CoInitialize on the calling thread.
int ComInitDepth();
}  // namespace platform
