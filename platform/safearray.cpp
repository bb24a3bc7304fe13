// One-dimensional SAFEARRAYs. Element storage is one zeroed block; owned elements (BSTR,
// objects, VARIANTs) are freed with the array. Every index is checked against the bounds.
#include "platform/safearray.h"

#include <cstdlib>
#include <cstring>

#include "platform/dispatch.h"

namespace {

// Zero marks an element type this implementation does not store, and SafeArrayCreate turns it into
// a null result. Pointer-like elements take the host's pointer size, so the stride of a VT_BSTR
// array follows the build.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8: return 8;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 0;
  }
}

// The flags only describe the elements. ReleaseElement and the copying code choose by the vt field
// instead, so a new owning type needs a case in those switches as well as here.
USHORT FeaturesFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    default: return FADF_HAVEVARTYPE;
  }
}

// Frees what one slot owns and leaves the slot null (or VT_EMPTY for a VARIANT), so releasing the
// same slot again does no harm. Plain numbers own nothing and keep their bytes.
void ReleaseElement(SAFEARRAY* a, void* element) {
  switch (a->vt) {
    case VT_BSTR: {
      BSTR* b = static_cast<BSTR*>(element);
      SysFreeString(*b);
      *b = nullptr;
      break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown** u = static_cast<IUnknown**>(element);
      if (*u) (*u)->Release();
      *u = nullptr;
      break;
    }
    case VT_VARIANT: VariantClear(static_cast<VARIANT*>(element)); break;
    default: break;
  }
}

// Half-open range: `to` itself is not released. The index is widened before the multiplication so
// that the byte offset is computed in size_t.
void ReleaseRange(SAFEARRAY* a, ULONG from, ULONG to) {
  for (ULONG i = from; i < to; ++i)
    ReleaseElement(a, static_cast<char*>(a->pvData) + static_cast<size_t>(i) * a->cbElements);
}

// Shared bounds check of the get, put and pointer functions. The index is taken relative to the
// lower bound: with lLbound 5 and 3 elements, index 7 gives slot 2, while index 8 gives 3 and is
// refused. The 64-bit subtraction keeps extreme bounds from overflowing a LONG. Only indices[0] is
// read, and *element is set on success alone.
HRESULT ElementAt(SAFEARRAY* a, LONG* indices, char** element) {
  if (!a || !indices) return E_INVALIDARG;
  int64_t offset = static_cast<int64_t>(indices[0]) - a->rgsabound[0].lLbound;
  if (offset < 0 || offset >= static_cast<int64_t>(a->rgsabound[0].cElements)) return DISP_E_BADINDEX;
  *element = static_cast<char*>(a->pvData) + offset * a->cbElements;
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds) {
  // Any number of dimensions but one gives null, as do a missing bounds pointer and an unsupported
  // type; the caller can't tell these from a failed allocation.
  if (dims != 1 || !bounds) return nullptr;
  ULONG size = ElementSize(type);
  if (size == 0) return nullptr;
  // Computed in 64 bits, since a 32-bit product could wrap and slip under the 2 GB limit:
  // 0x20000000 elements of 8 bytes would come out as 0.
  uint64_t bytes = static_cast<uint64_t>(bounds[0].cElements) * size;
  if (bytes > 0x7FFFFFFFu) return nullptr;
  auto* a = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!a) return nullptr;
  // An empty array still gets one byte, so pvData is non-null for every array that is returned.
  // The zero fill matters too: it makes each slot a null BSTR, a null object or a VT_EMPTY
  // VARIANT, which the release code can handle before anything was stored.
  a->pvData = std::calloc(bytes ? bytes : 1, 1);
  if (!a->pvData) {
    std::free(a);
    return nullptr;
  }
  a->cDims = 1;
  a->fFeatures = FeaturesFor(type);
  a->cbElements = size;
  a->rgsabound[0] = bounds[0];
  a->vt = type;
  return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND b{elements, lowerBound};
  return SafeArrayCreate(type, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  // The lock count is checked before anything is released, so a refused call leaves the array
  // whole. A null array counts as already destroyed.
  if (a->cLocks) return DISP_E_ARRAYISLOCKED;
  ReleaseRange(a, 0, a->rgsabound[0].cElements);
  std::free(a->pvData);
  std::free(a);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  // A null source is not an error; the caller gets S_OK and a null copy.
  if (!source) return S_OK;
  // The new array starts zeroed, with the same type, bounds and stride but no locks, whatever the
  // source's lock count is.
  SAFEARRAY* a = SafeArrayCreate(source->vt, 1, source->rgsabound);
  if (!a) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < source->rgsabound[0].cElements; ++i) {
    char* from = static_cast<char*>(source->pvData) + static_cast<size_t>(i) * a->cbElements;
    char* to = static_cast<char*>(a->pvData) + static_cast<size_t>(i) * a->cbElements;
    switch (a->vt) {
      case VT_BSTR: {
        BSTR b = *reinterpret_cast<BSTR*>(from);
        *reinterpret_cast<BSTR*>(to) = b ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b), SysStringByteLen(b)) : nullptr;
        break;
      }
      case VT_UNKNOWN:
      case VT_DISPATCH: {
        IUnknown* u = *reinterpret_cast<IUnknown**>(from);
        // Objects are shared, not cloned: both arrays point to the same object and each holds its
        // own reference.
        if (u) u->AddRef();
        *reinterpret_cast<IUnknown**>(to) = u;
        break;
      }
      case VT_VARIANT: {
        HRESULT hr = VariantCopy(reinterpret_cast<VARIANT*>(to), reinterpret_cast<VARIANT*>(from));
        if (FAILED(hr)) {
          // Destroying the half-filled copy is possible because the slots not reached yet are
          // still zero; those already copied are released normally.
          SafeArrayDestroy(a);
          return hr;
        }
        break;
      }
      default: std::memcpy(to, from, a->cbElements);
    }
  }
  *copy = a;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* element) {
  if (!element) return E_INVALIDARG;
  char* at;
  HRESULT hr = ElementAt(a, indices, &at);
  if (FAILED(hr)) return hr;
  switch (a->vt) {
    case VT_BSTR: {
      BSTR b = *reinterpret_cast<BSTR*>(at);
      BSTR copy = b ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b), SysStringByteLen(b)) : nullptr;
      // A null result is a failure only when the stored string was not null; a null BSTR is a
      // valid element and is handed out as null.
      if (b && !copy) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(element) = copy;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* u = *reinterpret_cast<IUnknown**>(at);
      if (u) u->AddRef();
      *static_cast<IUnknown**>(element) = u;
      return S_OK;
    }
    case VT_VARIANT: {
      auto* out = static_cast<VARIANT*>(element);
      // The caller's VARIANT may be uninitialized memory, and VariantCopy clears its destination
      // first, so it has to be made empty here. A VARIANT that still owns something would lose it.
      VariantInit(out);
      return VariantCopy(out, reinterpret_cast<VARIANT*>(at));
    }
    default: std::memcpy(element, at, a->cbElements); return S_OK;
  }
}

// As on Windows, a BSTR or an interface is passed as the value itself, a VARIANT or a number
// by pointer.
HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* element) {
  // In each owning case the new value is secured before the old one is released. A failed copy
  // then leaves the element as it was, and storing an element's own current value back into its
  // slot works.
  char* at;
  HRESULT hr = ElementAt(a, indices, &at);
  if (FAILED(hr)) return hr;
  switch (a->vt) {
    case VT_BSTR: {
      BSTR b = static_cast<BSTR>(element);
      BSTR copy = b ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b), SysStringByteLen(b)) : nullptr;
      if (b && !copy) return E_OUTOFMEMORY;
      ReleaseElement(a, at);
      *reinterpret_cast<BSTR*>(at) = copy;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* u = static_cast<IUnknown*>(element);
      // The reference is taken before the old one is dropped; if both are the same object with a
      // count of one, the other order would destroy it.
      if (u) u->AddRef();
      ReleaseElement(a, at);
      *reinterpret_cast<IUnknown**>(at) = u;
      return S_OK;
    }
    case VT_VARIANT: {
      if (!element) return E_INVALIDARG;
      VARIANT copy;
      VariantInit(&copy);
      hr = VariantCopy(&copy, static_cast<VARIANT*>(element));
      if (FAILED(hr)) return hr;
      ReleaseElement(a, at);
      // The bytes move into the slot together with ownership, so the local copy must not be
      // cleared afterwards.
      std::memcpy(at, &copy, sizeof copy);
      return S_OK;
    }
    default:
      if (!element) return E_INVALIDARG;
      std::memcpy(at, element, a->cbElements);
      return S_OK;
  }
}

// Gives a pointer into the array's own storage, without copying or adding a reference. It takes no
// lock, so a later SafeArrayRedim or SafeArrayDestroy can leave it dangling.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* a, LONG* indices, void** element) {
  if (!element) return E_INVALIDARG;
  char* at;
  HRESULT hr = ElementAt(a, indices, &at);
  if (FAILED(hr)) return hr;
  *element = at;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = a->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  // The upper bound is inclusive, so an empty array reports one less than its lower bound: lLbound
  // 0 with no elements gives -1.
  if (!a || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<int64_t>(a->rgsabound[0].lLbound) + a->rgsabound[0].cElements - 1);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* a) { return a ? a->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* type) {
  if (!a || !type) return E_INVALIDARG;
  *type = a->vt;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  // The count stops at 0xFFFF instead of going on; while it is above zero, SafeArrayDestroy and
  // SafeArrayRedim refuse the array.
  if (a->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++a->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  if (a->cLocks == 0) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  // The pointer is given out only once the lock is held, which keeps the storage from being moved
  // or freed. Each successful call needs one SafeArrayUnaccessData.
  HRESULT hr = SafeArrayLock(a);
  if (FAILED(hr)) return hr;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) { return SafeArrayUnlock(a); }

HRESULT SafeArrayRedim(SAFEARRAY* a, SAFEARRAYBOUND* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (a->cLocks) return DISP_E_ARRAYISLOCKED;
  uint64_t bytes = static_cast<uint64_t>(bound->cElements) * a->cbElements;
  if (bytes > 0x7FFFFFFFu) return E_OUTOFMEMORY;
  ULONG old = a->rgsabound[0].cElements;
  // Dropped elements are released while the old block still holds them; after shrinking, their
  // pointers would be gone. The size limit was tested first, so a refused size frees nothing.
  if (bound->cElements < old) ReleaseRange(a, bound->cElements, old);
  void* data = std::realloc(a->pvData, bytes ? bytes : 1);
  // On failure the old block and bounds remain in force. Owned slots released above are already
  // null or empty, so a later destroy does not free them twice.
  if (!data) return E_OUTOFMEMORY;
  // realloc leaves the added bytes undefined, and a garbage BSTR or object pointer there would be
  // freed later as if it were real.
  if (bound->cElements > old)
    std::memset(static_cast<char*>(data) + static_cast<size_t>(old) * a->cbElements, 0,
                static_cast<size_t>(bound->cElements - old) * a->cbElements);
  a->pvData = data;
  // Elements keep their position, not their index: changing the lower bound from 0 to 1 makes the
  // former element 0 answer to index 1.
  a->rgsabound[0] = *bound;
  return S_OK;
}
