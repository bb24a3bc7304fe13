// Interface ids, per-thread COM initialisation counters, task memory and the in-process class
// registry behind CoCreateInstance. No apartments: initialisation only counts, so that
// unbalanced CoUninitialize calls are harmless.
#include "platform/com.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};
const IID IID_IServiceProvider = {0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
const IID IID_IGlobalInterfaceTable = {0x00000146, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_StdGlobalInterfaceTable = {0x00000323, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace platform {
namespace {

thread_local int t_comDepth = 0;

// Orders GUIDs by their raw bytes, not by their numeric fields. The map needs only a consistent
// order in which equal ids compare equal.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

struct ClassRegistry {
  std::mutex lock;
  std::map<GUID, ClassCreator, GuidLess> creators;
};
// The registry is allocated once and never destroyed, so static destructors may still unregister
// classes at exit.
ClassRegistry& Classes() {
  static ClassRegistry* r = new ClassRegistry;
  return *r;
}

}  // namespace

void RegisterClassFactory(REFCLSID clsid, ClassCreator creator) {
  ClassRegistry& r = Classes();
  std::lock_guard<std::mutex> guard(r.lock);
  // A second registration of the same class replaces the first.
  r.creators[clsid] = std::move(creator);
}

void UnregisterClassFactory(REFCLSID clsid) {
  ClassRegistry& r = Classes();
  std::lock_guard<std::mutex> guard(r.lock);
  r.creators.erase(clsid);
}

int ComInitDepth() { return t_comDepth; }

}  // namespace platform

using namespace platform;

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }
// The depth is compared before it is incremented: 0 gives S_OK and becomes 1, the next call gives
// S_FALSE and makes it 2. The flags are ignored, so a differing mode is not refused.
HRESULT CoInitializeEx(void*, DWORD) { return t_comDepth++ == 0 ? S_OK : S_FALSE; }
HRESULT OleInitialize(void* reserved) { return CoInitialize(reserved); }
void CoUninitialize() {
  if (t_comDepth > 0) --t_comDepth;
}
void OleUninitialize() { CoUninitialize(); }

void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
// Size 0 keeps a one-byte block instead of leaving the result to the C library; the caller still
// has to free it.
void* CoTaskMemRealloc(void* block, SIZE_T size) { return std::realloc(block, size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Answered before the registry is searched, so this class needs no registration.
  if (IsEqualCLSID(clsid, CLSID_StdGlobalInterfaceTable))
    return GlobalInterfaceTable()->QueryInterface(iid, object);
  ClassCreator creator;
  {
    ClassRegistry& r = Classes();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.creators.find(clsid);
    if (it == r.creators.end()) return REGDB_E_CLASSNOTREG;
    // The creator is copied so that it can run after the lock is released. It may then create or
    // register other classes itself; under this non-recursive mutex that would deadlock. An
    // unregistration in the meantime does not affect the copy.
    creator = it->second;
  }
  return creator(iid, object);
}
