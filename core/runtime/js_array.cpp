// The script array builder. Elements are held by value and owned by the list; every operation
// runs under the list's lock and refuses records that the registry does not know as "+JSARRAY".
#include "core/runtime/js_array.h"

#include <new>

#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "platform/safearray.h"

namespace {

std::atomic<int32_t> g_jsArraySerial{0};

// This check runs before any lock is taken, because the lock is itself a member of the record
// being checked. Null is rejected before the registry is asked.
bool Valid(const JSARRAY* array) {
  return array && IsValidTaggedObject(array, sizeof(JSARRAY), kJSArrayTag);
}

// Takes ownership of `value` (its contents move into the list).
int Insert(JSARRAY* array, int32_t position, VARIANT value) {
  // The value already belongs to this function, so a refused list must clear it here. That is why
  // callers such as JSArrayInsertUInt can skip their own check.
  if (!Valid(array)) {
    VariantClear(&value);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> guard(array->lock);
  auto count = static_cast<int32_t>(array->items.size());
  // With three elements, position 1 inserts before the second one, while 3, -1 and kJSArrayAppend
  // all append. The count is read under the lock, so it still holds when the iterator is formed.
  if (position < 0 || position >= count) {
    array->items.push_back(value);
  } else {
    array->items.insert(array->items.begin() + position, value);
  }
  return 1;
}

// The caller must hold the lock. Emptying the vector only drops the VARIANT structs, so the
// strings and object references they hold have to be released first.
void ClearItems(JSARRAY* array) {
  for (VARIANT& v : array->items) VariantClear(&v);
  array->items.clear();
}

}  // namespace

JSARRAY* JSArrayCreate() {
  auto* array = new JSARRAY();
  TaggedObjectInit(&g_jsArraySerial, &array->header, kJSArrayTag, sizeof(JSARRAY));
  return array;
}

void JSArrayDelete(JSARRAY* array) {
  if (!Valid(array)) return;
  {
    // The inner scope ends the guard before the delete, since the mutex is part of the record and
    // must not be destroyed while it is locked.
    std::lock_guard<std::recursive_mutex> guard(array->lock);
    ClearItems(array);
    TaggedObjectRelease(&array->header);
  }
  delete array;
}

void JSArrayDestroy(JSARRAY* array) { JSArrayClear(array); }

bool IsJSArray(const JSARRAY* array) { return Valid(array); }

int32_t JSArrayCount(JSARRAY* array) {
  if (!Valid(array)) return -1;
  std::lock_guard<std::recursive_mutex> guard(array->lock);
  return static_cast<int32_t>(array->items.size());
}

int JSArrayClear(JSARRAY* array) {
  if (!Valid(array)) return 0;
  std::lock_guard<std::recursive_mutex> guard(array->lock);
  ClearItems(array);
  return 1;
}

int JSArrayInsertUInt(JSARRAY* array, int32_t position, ULONG value) {
  VARIANT v;
  VariantFromULong(&v, value);
  return Insert(array, position, v);
}

int JSArrayAddInt(JSARRAY* array, LONG value) {
  VARIANT v;
  VariantFromLong(&v, value);
  return Insert(array, kJSArrayAppend, v);
}

int JSArrayAddString(JSARRAY* array, const char* ansi) {
  if (!Valid(array)) return 0;
  VARIANT v;
  VariantFromString(&v, ansi ? ansi : "");
  return Insert(array, kJSArrayAppend, v);
}

int JSArrayAddWideString(JSARRAY* array, const WCHAR* text) {
  if (!Valid(array)) return 0;
  static const WCHAR kEmpty[1] = {0};
  VARIANT v;
  VariantFromWideString(&v, text ? text : kEmpty);
  return Insert(array, kJSArrayAppend, v);
}

int JSArrayAddDouble(JSARRAY* array, double value) {
  VARIANT v;
  VariantFromDouble(&v, value);
  return Insert(array, kJSArrayAppend, v);
}

int JSArrayInsertBool(JSARRAY* array, int32_t position, bool value) {
  VARIANT v;
  VariantFromBool(&v, value);
  return Insert(array, position, v);
}

int JSArrayAddDispatch(JSARRAY* array, IDispatch* object) {
  return JSArrayInsertDispatch(array, kJSArrayAppend, object);
}

int JSArrayInsertDispatch(JSARRAY* array, int32_t position, IDispatch* object) {
  if (!Valid(array)) return 0;  // no reference taken for a list that cannot hold it
  VARIANT v;
  VariantFromDispatch(&v, object);
  return Insert(array, position, v);
}

int JSArrayAddFileTimeText(JSARRAY* array, const FILETIME& time, bool local) {
  if (!Valid(array)) return 0;
  // The text "MM/DD/YYYY hh:mm:ss" takes 19 characters and a terminator, so 32 bytes leave room to
  // spare.
  char text[32] = {};
  FormatFileTime(FileTimeText{local ? 1 : 0, time}, text, sizeof text);
  return JSArrayAddString(array, text);
}

int JSArrayResetToUInt(JSARRAY* array, ULONG value) {
  if (!Valid(array)) return 0;
  // Held across both the clearing and the insert, so no other thread sees the list empty in
  // between. JSArrayInsertUInt locks again, which works only because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> guard(array->lock);
  ClearItems(array);
  JSArrayInsertUInt(array, kJSArrayAppend, value);
  return 0;
}

int JSArrayToVariant(JSARRAY* array, VARIANT* destination) {
  if (!destination || !Valid(array)) return 0;
  std::lock_guard<std::recursive_mutex> guard(array->lock);
  if (array->items.empty()) return 0;
  auto count = static_cast<ULONG>(array->items.size());
  SAFEARRAY* out = SafeArrayCreateVector(VT_VARIANT, 0, count);
  if (!out) return 0;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(out, &data))) {
    SafeArrayDestroy(out);
    return 0;
  }
  auto* elements = static_cast<VARIANT*>(data);
  for (ULONG i = 0; i < count; ++i) {
    // VariantCopy clears its target before writing, so each slot must be a valid empty VARIANT
    // first.
    VariantInit(&elements[i]);
    VariantCopy(&elements[i], &array->items[i]);
  }
  SafeArrayUnaccessData(out);
  // The destination is cleared only once the new array is complete, so the earlier failure exits
  // leave its old value intact. From here on the destination owns the array, and clearing it
  // destroys the copies.
  VariantClear(destination);
  destination->vt = VT_ARRAY | VT_VARIANT;
  destination->parray = out;
  return 1;
}

// The result does not tell whether anything was written; call JSArrayToVariant directly when that
// matters.
int SetVariantFromJSArray(VARIANT* destination, JSARRAY* array) {
  if (destination && array) JSArrayToVariant(array, destination);
  return 0;
}

bool JSArrayFirstItem(JSARRAY* array, VARIANT* copy) {
  if (!copy) return false;
  // Initialised before the list is checked, so the caller can clear the copy even after a false
  // result. Only a null `copy` leaves nothing to clear.
  VariantInit(copy);
  if (!Valid(array)) return false;
  std::lock_guard<std::recursive_mutex> guard(array->lock);
  if (array->items.empty()) return false;
  return SUCCEEDED(VariantCopy(copy, &array->items.front()));
}
