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
#include "platform/time.h"
#include "platform/user/user.h"
#include "script/script_container.h"

class CVYRDispatchEx;
struct LockedList;

// ---- converters ----
bool VariantToBool(const VARIANT& value);
double VariantToDouble(const VARIANT& value);
uint32_t VariantToColorRef(const VARIANT& value);    // 0xAARRGGBB given -> 0xAABBGGRR
uint32_t VariantToColorValue(const VARIANT& value);  // back in 0xAARRGGBB order

// Text of a value with the application's macros expanded, trimmed of blanks and tabs; empty
// for a value that is not text.
std::string VariantToExpandedText(const VARIANT& value);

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
// One text per item of a locked list (its key as ANSI text), in list order.
int JSArrayAddStringList(VYRJSArray* list, LockedList* texts);
// "MM/DD/YYYY hh:mm:ss" of the time (local time with `local`, else UTC); a time with a zero
// half, or either half of 1800-01-01 00:00:00, gives "00/00/0000 00:00:00".
int JSArrayAddFileTimeText(VYRJSArray* list, const FILETIME& time, bool local);
std::string FileTimeDateText(const FILETIME& time, bool local);
int JSArrayClear(VYRJSArray* list);
int JSArrayResetToUInt(VYRJSArray* list, uint32_t value);
// A copy of the list as VT_ARRAY|VT_VARIANT (by-reference elements are copied as values).
int JSArrayToVariant(VYRJSArray* list, VARIANT* out);

// Mode 1 only (a "+JSARRAY" list); the values follow the format letters n s w i d u b g v r o.
// A leading "<" is skipped (it orders DISPPARAMS slots, which mode 1 has none of).
VYRJSArray* BuildArgumentList(int mode, const char* format, ...);
VYRJSArray* BuildArgumentListV(int mode, const char* format, va_list values);

// ---- the container object of a container ----
// The container's "VYRIBC" object comes from the container object's own code, which installs
// its factory at start-up; until then there is none (null, and lists get VT_NULL).
using VYRIBCObjectFactory = IDispatch* (*)(const VYRContainerRef& container);
void VYRSetIBCObjectFactory(VYRIBCObjectFactory factory);
// The container's object (one reference), or null.
IDispatch* VYRCreateIBCObject(const VYRContainerRef& container);
// Appends the container's object (VT_NULL for none); 1.
int JSArrayAddIBC(VYRJSArray* list, const VYRContainerRef& container);
// `out` becomes the container's object (VT_NULL for none); 1 when `out` was given.
int VariantSetIBC(const VYRContainerRef& container, VARIANT* out);

// ---- result objects ----
namespace platform::html {
class ScriptRecordSink;
}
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
// As VYRReturnAddVariant, but the object takes the value over instead of copying it: `value`
// is left empty (also when the object refuses it, in which case the value is cleared).
int VYRReturnTakeVariant(CVYRDispatchEx* object, const char16_t* name, VARIANT* value);
// Room for `count` more values, when their number is known before they are added.
void VYRReturnReserve(CVYRDispatchEx* object, size_t count);
// Takes over the next value of an object made on a table that already names it (the rows of
// one query share one table: value n is the table's item n); `value` is left empty.
void VYRReturnTakeValue(CVYRDispatchEx* object, VARIANT* value);
// As VYRReturnTakeValue for `count` values in order.
void VYRReturnTakeValues(CVYRDispatchEx* object, VARIANT* values, size_t count);
// Hands the object's values to script as a record (see IScriptRecord): the status members a
// read answers, then the values by name. E_NOTIMPL for an ordered or raw object (a row),
// which must answer positions and refuse writes itself.
HRESULT VYRReturnReadRecord(CVYRDispatchEx* object, platform::html::ScriptRecordSink* sink);
// Hands a row's values to script (see IScriptRow), in order, with the layout its maker gave it
// (CVYRDispatchEx::HandAsRow).
HRESULT VYRReturnReadRow(CVYRDispatchEx* object, platform::html::IScriptRowLayout* layout,
                         platform::html::ScriptRowSink* sink);
// Clears every value of an object made on a table that names them, for its maker to take new
// ones in their place (a row nobody else holds, filled again for the next step).
void VYRReturnClearValues(CVYRDispatchEx* object);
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
int VYRReturnAddJSArray(CVYRDispatchEx* object, const char16_t* name, VYRJSArray* list);
// Takes over a SAFEARRAY of bytes (VT_ARRAY|VT_UI1); null gives a VT_NULL member.
int VYRReturnAddByteArray(CVYRDispatchEx* object, const char16_t* name, SAFEARRAY* bytes);
// Texts each ended by a zero byte, the list by an empty text ("a\0b\0\0"), as an array of
// strings; an empty or missing list gives one empty string. `size` bounds the reading.
int VYRReturnAddStringList(const char16_t* name, const char* texts, size_t size,
                           CVYRDispatchEx* object);
int VYRReturnAddFileTimeText(CVYRDispatchEx* object, const char16_t* name, const FILETIME& time);
// VT_R8 of a 64-bit size under the name "CacheLocalFileSize".
int VYRReturnAddCacheLocalFileSize(CVYRDispatchEx* object, uint32_t high, uint32_t low);

// ---- properties on script objects by name ----
int SetScriptPropertyUInt(IDispatchEx* object, const char16_t* name, uint32_t value);
int SetScriptPropertyString(IDispatchEx* object, const char16_t* name, const char* ansi);
int SetScriptPropertyDispatch(IDispatchEx* object, const char16_t* name, IDispatch* value);

int IsValueInRange(int32_t value, int32_t low, int32_t high);
