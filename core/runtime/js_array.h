// The script array builder: an ordered, locked list of VARIANTs that script methods return as
// arrays and that event calls pass as argument lists. Every element is owned by the list and
// cleared with it; a pointer that is not a live "+JSARRAY" record is refused, never touched.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/runtime/records.h"
#include "platform/time.h"
#include "platform/dispatch.h"
#include "platform/variant.h"

inline constexpr char kJSArrayTag[] = "+JSARRAY";
inline constexpr int32_t kJSArrayAppend = 0x7FFFFFFF;

struct JSARRAY {
  TaggedObject header;
  std::recursive_mutex lock;
  std::vector<VARIANT> items;
};

JSARRAY* JSArrayCreate();
void JSArrayDelete(JSARRAY* array);   // clears every element and frees the record
void JSArrayDestroy(JSARRAY* array);  // clears every element; the record stays
bool IsJSArray(const JSARRAY* array);
int32_t JSArrayCount(JSARRAY* array);  // -1 for a pointer that is not a live list

// Builders: 1 on success, 0 for a bad list. A position of kJSArrayAppend, a negative one or one
// past the end appends.
int JSArrayClear(JSARRAY* array);
int JSArrayInsertUInt(JSARRAY* array, int32_t position, ULONG value);
int JSArrayAddInt(JSARRAY* array, LONG value);
int JSArrayAddString(JSARRAY* array, const char* ansi);  // null gives an empty text
int JSArrayAddWideString(JSARRAY* array, const WCHAR* text);
int JSArrayAddDouble(JSARRAY* array, double value);
int JSArrayInsertBool(JSARRAY* array, int32_t position, bool value);
int JSArrayAddDispatch(JSARRAY* array, IDispatch* object);  // AddRef; null gives VT_NULL
int JSArrayInsertDispatch(JSARRAY* array, int32_t position, IDispatch* object);
// The time as "MM/DD/YYYY hh:mm:ss" text, converted to local time first when `local` is set.
int JSArrayAddFileTimeText(JSARRAY* array, const FILETIME& time, bool local);
int JSArrayResetToUInt(JSARRAY* array, ULONG value);  // empties, then one VT_UI4; returns 0

// Copies the elements into a new VT_ARRAY|VT_VARIANT (lower bound 0) in `destination`, which is
// cleared first. An empty or bad list leaves the destination untouched. 1 when written.
int JSArrayToVariant(JSARRAY* array, VARIANT* destination);
int SetVariantFromJSArray(VARIANT* destination, JSARRAY* array);  // always 0
// A copy of the first element (VariantInit'ed, caller clears); false when empty or bad.
bool JSArrayFirstItem(JSARRAY* array, VARIANT* copy);
