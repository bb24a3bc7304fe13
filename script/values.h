// Values between native methods and script: the converters that every method shares, the
// argument lists ("+JSARRAY") that become script arrays or call arguments, the format-driven
// list builder, and the "VYRReturn" result objects with their status and return values. The
// converters never fail: an unsupported value gives false, 0 or an empty result.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "platform/dispatch.h"
#include "platform/user/user.h"

class CVYRDispatchEx;

// ---- converters ----
bool VariantToBool(const VARIANT& value);
double VariantToDouble(const VARIANT& value);
uint32_t VariantToColorRef(const VARIANT& value);    // 0xAARRGGBB given -> 0xAABBGGRR
uint32_t VariantToColorValue(const VARIANT& value);  // back in 0xAARRGGBB order

// ---- argument lists ----
constexpr int32_t kJSArrayAppend = 0x7FFFFFFF;

struct VYRJSArray {
  std::mutex lock;
  std::vector<VARIANT> elements;
  VYRJSArray() = default;
  VYRJSArray(const VYRJSArray&) = delete;
  VYRJSArray& operator=(const VYRJSArray&) = delete;
  ~VYRJSArray();
};

int JSArrayAddNull(VYRJSArray* list);
int JSArrayAddInt(VYRJSArray* list, int32_t value);
int JSArrayInsertUInt(VYRJSArray* list, uint32_t value, int32_t position);
int JSArrayInsertBool(VYRJSArray* list, int flag, int32_t position);
int JSArrayAddDouble(VYRJSArray* list, double value);
int JSArrayAddString(VYRJSArray* list, const char* ansi);
int JSArrayAddWideString(VYRJSArray* list, const char16_t* text);
int JSArrayAddVariant(VYRJSArray* list, const VARIANT* value);
int JSArrayAddVariantRef(VYRJSArray* list, VARIANT* value);
int JSArrayAddDispatch(VYRJSArray* list, IDispatch* object);
int JSArrayInsertDispatch(VYRJSArray* list, IDispatch* object, int32_t position);
int JSArrayAddArray(VYRJSArray* list, VYRJSArray* other);
int JSArrayClear(VYRJSArray* list);
int JSArrayResetToUInt(VYRJSArray* list, uint32_t value);
// A copy of the list as VT_ARRAY|VT_VARIANT (by-reference elements are copied as values).
int JSArrayToVariant(VYRJSArray* list, VARIANT* out);

// Mode 1 only (a "+JSARRAY" list); the values follow the format letters n s w i d u b g v r o.
// A leading "<" is skipped (it orders DISPPARAMS slots, which mode 1 has none of).
VYRJSArray* BuildArgumentList(int mode, const char* format, ...);
VYRJSArray* BuildArgumentListV(int mode, const char* format, va_list values);

// ---- result objects ----
CVYRDispatchEx* VYRCreateReturnObject(HWND owner, int32_t result, int32_t reference,
                                      uint32_t systemErrorCode, uint32_t compareMode);
CVYRDispatchEx* VYRCreateFailedReturnObject(HWND owner);
int VYRReturnSetStatus(CVYRDispatchEx* object, int32_t result, int32_t reference,
                       uint32_t systemErrorCode, uint32_t compareMode);
HRESULT VYRReturnInvoke(CVYRDispatchEx* object, DISPID id, LCID lcid, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                        IServiceProvider* caller);
// Each adds one named return value (a method-kind member that does not enumerate).
int VYRReturnAddVariant(CVYRDispatchEx* object, const char16_t* name, const VARIANT* value);
int VYRReturnAddInt(CVYRDispatchEx* object, const char16_t* name, int32_t value);
int VYRReturnAddUInt(CVYRDispatchEx* object, const char16_t* name, uint32_t value);
int VYRReturnAddBool(CVYRDispatchEx* object, const char16_t* name, int value);
int VYRReturnAddDouble(CVYRDispatchEx* object, const char16_t* name, double value);
int VYRReturnAddString(CVYRDispatchEx* object, const char16_t* name, const char* ansi);
int VYRReturnAddWideString(CVYRDispatchEx* object, const char16_t* name, const char16_t* text);
int VYRReturnAddHexText(CVYRDispatchEx* object, const char16_t* name, const char16_t* prefix,
                        uint32_t value);
int VYRReturnAddNull(CVYRDispatchEx* object, const char16_t* name);
int VYRReturnAddDispatch(CVYRDispatchEx* object, const char16_t* name, IDispatch* value);
int VYRReturnAddArray(CVYRDispatchEx* object, const char16_t* name, VYRJSArray* list);

// ---- properties on script objects by name ----
int SetScriptPropertyUInt(IDispatchEx* object, const char16_t* name, uint32_t value);
int SetScriptPropertyString(IDispatchEx* object, const char16_t* name, const char* ansi);
int SetScriptPropertyDispatch(IDispatchEx* object, const char16_t* name, IDispatch* value);

int IsValueInRange(int32_t value, int32_t low, int32_t high);
