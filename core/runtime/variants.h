// VARIANT helpers for the script objects: result builders, type tests, conversions to integer
// and ANSI text, byte arrays, argument copies, and script values that cross threads through the
// Global Interface Table. Bad or unexpected input gives 0, null or an empty result, never a fault.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dispatch.h"
#include "platform/safearray.h"
#include "platform/variant.h"

// ---- builders: VariantInit the destination, then set; 1, or 0 for a null destination ----
int VariantFromBool(VARIANT* v, bool value);
int VariantFromBoolValue(VARIANT* v, VARIANT_BOOL value);
int VariantFromLong(VARIANT* v, LONG value);
int VariantFromULong(VARIANT* v, ULONG value);
int VariantFromDouble(VARIANT* v, double value);
int VariantFromInt64Parts(VARIANT* v, LONG high, ULONG low);
int VariantFromWideString(VARIANT* v, const WCHAR* text);
int VariantFromString(VARIANT* v, const char* ansi);  // null or empty gives an empty BSTR
int VariantFromUTF8(VARIANT* v, const char* utf8);
int VariantSetNull(VARIANT* v);
int VariantFromDispatch(VARIANT* v, IDispatch* object);  // AddRef; null gives VT_NULL
int VariantFromUnknown(VARIANT* v, IUnknown* object);
int VariantFromByteArray(VARIANT* v, SAFEARRAY* bytes);
int VariantFromVariantArray(VARIANT* v, SAFEARRAY* variants);
int VariantFromVariantRef(VARIANT* v, VARIANT* target);
VARIANT* VariantFromByteString(VARIANT* v, const char* text);
// COM-return forms: a null destination is ignored; S_OK.
HRESULT VariantSetLong(VARIANT* v, LONG value);
HRESULT VariantSetULong(VARIANT* v, ULONG value);
HRESULT VariantSetDispatch(VARIANT* v, IDispatch* object);
HRESULT VariantFromStringResult(VARIANT* v, const char* ansi);

// ---- type tests (the 16-bit type only) ----
bool IsVariantArrayType(const VARIANT& v);
bool IsEmptyVariantType(const VARIANT& v);
bool IsDispatchVariantType(const VARIANT& v);
bool IsBoolVariantType(const VARIANT& v);
bool IsBSTRVariantType(const VARIANT& v);
bool IsNumericVariantType(const VARIANT& v);

// ---- readers and converters ----
IDispatch* VariantGetDispatch(const VARIANT& v);  // AddRef'd or null
SAFEARRAY* VariantGetSafeArray(const VARIANT& v);
int32_t VariantToInteger(const VARIANT& v);
char* VariantToString(const VARIANT& v, size_t extra = 0);  // MemAlloc ANSI text or null
void VariantInitCopy(VARIANT* destination, const VARIANT* source);
int CopyVariant(VARIANT* destination, const VARIANT* source);
int VariantInitResult(VARIANT* v);
int VariantClearResult(VARIANT* v);

// Method arguments copied for another thread (positional ones only, in DISPPARAMS order).
struct VariantArray {
  VARIANT* items = nullptr;
  int32_t count = 0;
  void Destroy();  // clears each element and frees the array
};
VariantArray CopyVariantArguments(const DISPPARAMS* params);

SAFEARRAY* StringToByteVariantArray(const char* text);
// New MemAlloc block of the bytes (three spare zero bytes) and their count; null when the
// VARIANT holds no one-dimensional array.
uint8_t* ByteVariantArrayToBuffer(int32_t* count, const VARIANT& v);
uint8_t* SafeArrayToBuffer(SAFEARRAY* bytes, int32_t* count = nullptr);

// ---- Global Interface Table and script values ----
DWORD GITRegisterInterface(IUnknown* object);
IUnknown* GITGetInterface(DWORD cookie);  // AddRef'd for the calling thread, or null
int GITRevokeInterface(DWORD cookie);
IDispatch* GITGetDispatch(DWORD cookie);

// A script value that may outlive its thread: objects are held by cookie, the rest by value.
struct ScriptValue {
  VARIANT value;
  DWORD cookie;

  void Init();
  void Assign(const VARIANT& source);
  int CopyTo(VARIANT* destination) const;
  void Clear();
};

// Interface pointers held in variables: release and clear (the Release count, 0 when empty),
// and identity by IUnknown.
template <class T>
ULONG ComRelease(T** pointer) {
  if (!pointer || !*pointer) return 0;
  T* p = *pointer;
  *pointer = nullptr;
  return p->Release();
}
bool IsSameComObject(IUnknown* a, IUnknown* b);
inline DWORD GITRegisterObject(IUnknown* object) { return GITRegisterInterface(object); }
