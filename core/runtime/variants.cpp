// VARIANT helpers. Conversions read only what the type tag says the VARIANT holds, follow
// by-reference VARIANTs to a bounded depth, and never convert an out-of-range double by a cast
// that is undefined.
#include "core/runtime/variants.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/records.h"
#include "core/runtime/strings.h"
#include "platform/git.h"
#include "platform/text.h"

namespace {

// Deref compares the whole tag with this value, so VT_BYREF | VT_BSTR and other by-reference types
// do not match and are left for the calling reader to handle.
constexpr VARTYPE kByRefVariant = VT_BYREF | VT_VARIANT;

// Follows VT_BYREF VT_VARIANT chains (at most 16 links, so a cycle cannot hang).
const VARIANT* Deref(const VARIANT* v) {
  // A null pvarVal also ends the walk, so callers must test the result for null.
  for (int i = 0; i < 16 && v && v->vt == kByRefVariant; ++i) v = v->pvarVal;
  // Still a reference after 16 links means a cycle or too deep a chain, and gives null like a
  // broken link.
  return (v && v->vt == kByRefVariant) ? nullptr : v;
}

// Drops the fraction and keeps the low 32 bits, so 2.9 gives 2 and 4294967295.0 gives -1.
int32_t FromDouble(double d) {
  // The limits lie just inside the int64_t range (about 9.223e18), which keeps the cast below
  // defined. NaN and the infinities give 0.
  if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d))));
}

int32_t FromBstr(BSTR text) {
  if (!text || !*text) return 0;
  // Only the first 16 characters count, as the container has always read numbers from text.
  std::u16string head(text, std::min<size_t>(SysStringLen(text), 16));
  const std::string ansi = platform::WideToAnsi(head);
  // Parsing stops at the first character that is not part of a decimal number: "12.9" gives 12 and
  // "abc" gives 0. Sixteen characters cannot overflow a long long.
  const long long value = std::strtoll(ansi.c_str(), nullptr, 10);
  // Keeps the low 32 bits, so the text "4294967295" gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

}  // namespace

int VariantFromBool(VARIANT* v, bool value) { return VariantFromBoolValue(v, value ? VARIANT_TRUE : VARIANT_FALSE); }

int VariantFromBoolValue(VARIANT* v, VARIANT_BOOL value) {
  if (!v) return 0;
  // VariantInit releases nothing, here and in the other builders. A destination that still owns a
  // string, array or object must be cleared first, or that value leaks.
  VariantInit(v);
  v->vt = VT_BOOL;
  v->boolVal = value;
  return 1;
}

int VariantFromLong(VARIANT* v, LONG value) {
  if (!v) return 0;
  VariantInit(v);
  v->vt = VT_I4;
  v->lVal = value;
  return 1;
}

int VariantFromULong(VARIANT* v, ULONG value) {
  if (!v) return 0;
  VariantInit(v);
  v->vt = VT_UI4;
  v->ulVal = value;
  return 1;
}

int VariantFromDouble(VARIANT* v, double value) {
  if (!v) return 0;
  VariantInit(v);
  v->vt = VT_R8;
  v->dblVal = value;
  return 1;
}

int VariantFromInt64Parts(VARIANT* v, LONG high, ULONG low) {
  // The high part carries the sign and the low part is added unsigned: high -1 with low 4294967295
  // gives -4294967296 + 4294967295 = -1. A double is exact up to 2^53; larger magnitudes may be
  // rounded.
  return VariantFromDouble(v, static_cast<double>(high) * 4294967296.0 + static_cast<double>(low));
}

int VariantFromWideString(VARIANT* v, const WCHAR* text) {
  if (!v) return 0;
  VariantInit(v);
  v->vt = VT_BSTR;
  v->bstrVal = SysAllocString(text ? text : u"");
  return 1;
}

int VariantFromString(VARIANT* v, const char* ansi) {
  if (!v) return 0;
  VariantInit(v);
  v->vt = VT_BSTR;
  v->bstrVal = platform::BstrFromAnsi(ansi ? ansi : "");
  return 1;
}

int VariantFromUTF8(VARIANT* v, const char* utf8) {
  if (!v) return 0;
  VariantInit(v);
  v->vt = VT_BSTR;
  v->bstrVal = platform::BstrFromUtf8(utf8 ? utf8 : "");
  return 1;
}

int VariantSetNull(VARIANT* v) {
  if (!v) return 0;
  VariantInit(v);
  v->vt = VT_NULL;
  return 1;
}

int VariantFromDispatch(VARIANT* v, IDispatch* object) {
  if (!v) return 0;
  if (!object) return VariantSetNull(v);
  VariantInit(v);
  // The VARIANT gets its own reference, which VariantClear later releases; the caller keeps the
  // one it came with.
  object->AddRef();
  v->vt = VT_DISPATCH;
  v->pdispVal = object;
  return 1;
}

int VariantFromUnknown(VARIANT* v, IUnknown* object) {
  if (!v) return 0;
  if (!object) return VariantSetNull(v);
  VariantInit(v);
  object->AddRef();
  v->vt = VT_UNKNOWN;
  v->punkVal = object;
  return 1;
}

int VariantFromByteArray(VARIANT* v, SAFEARRAY* bytes) {
  if (!v) return 0;
  VariantInit(v);
  v->vt = VT_ARRAY | VT_UI1;
  // The array is stored, not copied. Clearing the VARIANT destroys it, so the caller must not
  // destroy it as well.
  v->parray = bytes;
  return 1;
}

int VariantFromVariantArray(VARIANT* v, SAFEARRAY* variants) {
  if (!v) return 0;
  VariantInit(v);
  v->vt = VT_ARRAY | VT_VARIANT;
  v->parray = variants;
  return 1;
}

int VariantFromVariantRef(VARIANT* v, VARIANT* target) {
  if (!v) return 0;
  VariantInit(v);
  v->vt = kByRefVariant;
  // Stores just the address: the target must outlive this VARIANT, and clearing this one leaves
  // the target untouched.
  v->pvarVal = target;
  return 1;
}

VARIANT* VariantFromByteString(VARIANT* v, const char* text) {
  if (!v) return nullptr;
  VariantFromVariantArray(v, StringToByteVariantArray(text ? text : ""));
  return v;
}

HRESULT VariantSetLong(VARIANT* v, LONG value) {
  VariantFromLong(v, value);
  return S_OK;
}
HRESULT VariantSetULong(VARIANT* v, ULONG value) {
  VariantFromULong(v, value);
  return S_OK;
}
HRESULT VariantSetDispatch(VARIANT* v, IDispatch* object) {
  VariantFromDispatch(v, object);
  return S_OK;
}
HRESULT VariantFromStringResult(VARIANT* v, const char* ansi) {
  VariantFromString(v, ansi);
  return S_OK;
}

// These tests compare the whole tag without following references, so a by-reference VARIANT fails
// them even where a converter below could read it.
bool IsVariantArrayType(const VARIANT& v) { return v.vt == (VT_ARRAY | VT_VARIANT); }
bool IsEmptyVariantType(const VARIANT& v) { return v.vt == VT_EMPTY; }
bool IsDispatchVariantType(const VARIANT& v) { return v.vt == VT_DISPATCH; }
bool IsBoolVariantType(const VARIANT& v) { return v.vt == VT_BOOL; }
bool IsBSTRVariantType(const VARIANT& v) { return v.vt == VT_BSTR; }

bool IsNumericVariantType(const VARIANT& v) {
  switch (v.vt) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_DECIMAL: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

IDispatch* VariantGetDispatch(const VARIANT& v) {
  const VARIANT* p = Deref(&v);
  if (!p) return nullptr;
  IDispatch* object = nullptr;
  if (p->vt == VT_DISPATCH) object = p->pdispVal;
  else if (p->vt == (VT_BYREF | VT_DISPATCH) && p->ppdispVal) object = *p->ppdispVal;
  else if (p->vt == (VT_BYREF | VT_UNKNOWN) && p->ppunkVal) object = static_cast<IDispatch*>(*p->ppunkVal);
  // The reference is taken for the caller, who must release it; the VARIANT keeps its own.
  if (object) object->AddRef();
  return object;
}

// Returns the array still owned by the VARIANT, with no copy made. The caller must not destroy it
// or use it after the VARIANT is cleared.
SAFEARRAY* VariantGetSafeArray(const VARIANT& v) {
  const VARIANT* p = Deref(&v);
  if (!p || !(p->vt & VT_ARRAY)) return nullptr;
  if (p->vt & VT_BYREF) return p->pparray ? *p->pparray : nullptr;
  return p->parray;
}

int32_t VariantToInteger(const VARIANT& v) {
  // Script passes integers as VT_I4: nearly every native method's numbers come this way.
  if (v.vt == VT_I4) return v.lVal;
  const VARIANT* p = Deref(&v);
  if (!p) return 0;
  const bool byRef = (p->vt & VT_BYREF) != 0;
  // All the by-reference pointers share storage with byref in the union, so this one test covers
  // each case of the switch.
  if (byRef && !p->byref) return 0;
  switch (p->vt & ~VT_BYREF) {
    case VT_BSTR: return FromBstr(byRef ? *p->pbstrVal : p->bstrVal);
    case VT_I1: return byRef ? *p->pcVal : p->cVal;
    case VT_UI1: return byRef ? *p->pbVal : p->bVal;
    case VT_I2: return byRef ? *p->piVal : p->iVal;
    case VT_UI2: return byRef ? *p->puiVal : p->uiVal;
    case VT_I4: return byRef ? *p->plVal : p->lVal;
    case VT_UI4: return static_cast<int32_t>(byRef ? *p->pulVal : p->ulVal);
    case VT_INT: return byRef ? *p->pintVal : p->intVal;
    case VT_R4: {
      ULONG out = 0;
      // A failed conversion gives 0. The unsigned result keeps its bits, so 4294967040.0f becomes
      // -256.
      return SUCCEEDED(VarUI4FromR4(byRef ? *p->pfltVal : p->fltVal, &out)) ? static_cast<int32_t>(out) : 0;
    }
    case VT_R8: return FromDouble(byRef ? *p->pdblVal : p->dblVal);
    // Tags without a case give 0, among them VT_EMPTY, VT_NULL and VT_BOOL.
    default: return 0;
  }
}

// Numbers are not formatted: a type other than a string or VT_NULL gives null, while VT_NULL and a
// null BSTR give empty text. The extra bytes leave the caller room to append in place.
char* VariantToString(const VARIANT& v, size_t extra) {
  const VARIANT* p = Deref(&v);
  if (!p) return nullptr;
  if (p->vt == VT_NULL) return DuplicateString("", extra);
  if (p->vt != VT_BSTR && p->vt != (VT_BYREF | VT_BSTR)) return nullptr;
  BSTR text = p->vt == VT_BSTR ? p->bstrVal : (p->pbstrVal ? *p->pbstrVal : nullptr);
  if (!text) return DuplicateString("", extra);
  const std::string ansi = platform::WideToAnsi(std::u16string_view(text, SysStringLen(text)));
  // No terminator is written below; the spare byte requested here has to come back from MemAlloc
  // as zero.
  char* out = static_cast<char*>(MemAlloc(ansi.size() + extra + 1));
  std::memcpy(out, ansi.data(), ansi.size());
  return out;
}

void VariantInitCopy(VARIANT* destination, const VARIANT* source) {
  // VariantCopy clears its destination first, so uninitialised memory must be made VT_EMPTY before
  // the call.
  VariantInit(destination);
  if (source) VariantCopy(destination, source);
}

int CopyVariant(VARIANT* destination, const VARIANT* source) {
  if (!destination) return 0;
  VariantInitCopy(destination, source);
  return 1;
}

int VariantInitResult(VARIANT* v) {
  if (v) VariantInit(v);
  return 1;
}

int VariantClearResult(VARIANT* v) {
  if (v) VariantClear(v);
  return 1;
}

// The struct has no destructor and copying it shares the pointer, so call this on one copy only. A
// second call on the same object does nothing.
void VariantArray::Destroy() {
  for (int32_t i = 0; i < count; ++i) VariantClear(&items[i]);
  delete[] items;
  items = nullptr;
  count = 0;
}

VariantArray CopyVariantArguments(const DISPPARAMS* params) {
  VariantArray copy;
  // Also keeps the unsigned subtraction below from wrapping when there are no positional
  // arguments.
  if (!params || !params->rgvarg || params->cArgs <= params->cNamedArgs) return copy;
  copy.count = static_cast<int32_t>(params->cArgs - params->cNamedArgs);
  copy.items = new VARIANT[static_cast<size_t>(copy.count)];
  // Named arguments come first in rgvarg and are skipped: with cArgs 5 and cNamedArgs 2, entries 2
  // to 4 are copied. DISPPARAMS holds arguments in reverse, so items[0] is the last positional
  // one.
  for (int32_t i = 0; i < copy.count; ++i) VariantInitCopy(&copy.items[i], &params->rgvarg[params->cNamedArgs + i]);
  return copy;
}

SAFEARRAY* StringToByteVariantArray(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(n));
  if (!array) return nullptr;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return array;
  VARIANT* items = static_cast<VARIANT*>(data);
  for (size_t i = 0; i < n; ++i) {
    VariantInit(&items[i]);
    items[i].vt = VT_UI1;
    // The cast keeps bytes above 127 positive: 0xE9 is stored as 233. The terminating zero gets no
    // element.
    items[i].bVal = static_cast<BYTE>(text[i]);
  }
  SafeArrayUnaccessData(array);
  return array;
}

uint8_t* ByteVariantArrayToBuffer(int32_t* count, const VARIANT& v) {
  if (count) *count = 0;
  SAFEARRAY* array = VariantGetSafeArray(v);
  if (!array || SafeArrayGetDim(array) != 1) return nullptr;
  VARTYPE type = VT_EMPTY;
  // Elements must be VARIANTs; a packed VT_UI1 array is refused here and can be read by
  // SafeArrayToBuffer.
  if (FAILED(SafeArrayGetVartype(array, &type)) || type != VT_VARIANT) return nullptr;
  const ULONG n = array->rgsabound[0].cElements;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(n) + 1));
  const VARIANT* items = static_cast<const VARIANT*>(data);
  // Each element keeps its low 8 bits: 300 becomes 44 and -1 becomes 255. Unreadable elements
  // become 0.
  for (ULONG i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(VariantToInteger(items[i]));
  SafeArrayUnaccessData(array);
  if (count) *count = static_cast<int32_t>(n);
  return out;
}

uint8_t* SafeArrayToBuffer(SAFEARRAY* bytes, int32_t* count) {
  if (count) *count = 0;
  if (!bytes || SafeArrayGetDim(bytes) != 1) return nullptr;
  // The size and the returned count are in bytes, not elements: three 2-byte elements give 6.
  const size_t n = static_cast<size_t>(bytes->rgsabound[0].cElements) * SafeArrayGetElemsize(bytes);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(bytes, &data))) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(MemAlloc(n + 1));
  std::memcpy(out, data, n);
  SafeArrayUnaccessData(bytes);
  if (count) *count = static_cast<int32_t>(n);
  return out;
}

DWORD GITRegisterInterface(IUnknown* object) {
  IGlobalInterfaceTable* table = platform::GlobalInterfaceTable();
  if (!table || !object) return 0;
  try {
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity) return 0;
    DWORD cookie = 0;
    const HRESULT hr = table->RegisterInterfaceInGlobal(identity, IID_IUnknown, &cookie);
    // The table holds its own reference after registering, so the temporary one is released
    // whether or not that succeeded. Cookie 0 stands for failure throughout these functions.
    identity->Release();
    return SUCCEEDED(hr) ? cookie : 0;
  } catch (...) {
    return 0;
  }
}

IUnknown* GITGetInterface(DWORD cookie) {
  IGlobalInterfaceTable* table = platform::GlobalInterfaceTable();
  if (!table || !cookie) return nullptr;
  try {
    IUnknown* object = nullptr;
    return SUCCEEDED(table->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&object))) ? object
                                                                                                             : nullptr;
  } catch (...) {
    return nullptr;
  }
}

int GITRevokeInterface(DWORD cookie) {
  IGlobalInterfaceTable* table = platform::GlobalInterfaceTable();
  if (!table || !cookie) return 0;
  try {
    return SUCCEEDED(table->RevokeInterfaceFromGlobal(cookie)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

IDispatch* GITGetDispatch(DWORD cookie) {
  IUnknown* object = GITGetInterface(cookie);
  if (!object) return nullptr;
  IDispatch* dispatch = nullptr;
  if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) dispatch = nullptr;
  // The IDispatch pointer carries its own reference, so the IUnknown can go even when the query
  // failed.
  object->Release();
  return dispatch;
}

// Must run before any other method: the struct has no constructor, and Assign and Clear read both
// fields.
void ScriptValue::Init() {
  VariantInit(&value);
  cookie = 0;
}

void ScriptValue::Assign(const VARIANT& source) {
  Clear();
  // An object lives in the table alone and value stays VT_EMPTY; otherwise cookie stays 0. CopyTo
  // relies on this to choose its source.
  if (source.vt == VT_DISPATCH) {
    cookie = GITRegisterInterface(source.pdispVal);
  } else {
    VariantCopy(&value, &source);
  }
}

int ScriptValue::CopyTo(VARIANT* destination) const {
  if (!destination) return 0;
  if (!cookie) {
    VariantInitCopy(destination, &value);
    return 1;
  }
  // Leaves the destination a valid VT_EMPTY if the object can no longer be fetched.
  VariantInit(destination);
  IDispatch* object = GITGetDispatch(cookie);
  if (!object) return 0;
  destination->vt = VT_DISPATCH;
  // The reference from GITGetDispatch passes to the destination, so no AddRef is needed.
  destination->pdispVal = object;
  return 1;
}

void ScriptValue::Clear() {
  if (cookie) {
    GITRevokeInterface(cookie);
    // Zeroing the cookie prevents a second Clear from revoking it again.
    cookie = 0;
  }
  VariantClear(&value);
}

bool IsSameComObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  IUnknown* ia = nullptr;
  IUnknown* ib = nullptr;
  const bool ok = SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia))) &&
                  SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib)));
  // COM guarantees one IUnknown pointer per object, while its other interface pointers may differ,
  // so only these two can be compared.
  const bool same = ok && ia == ib;
  if (ia) ia->Release();
  if (ib) ib->Release();
  return same;
}
