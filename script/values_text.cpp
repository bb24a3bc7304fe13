// Text-shaped values for native methods: macro-expanded texts, text lists and date texts as
// argument-list elements.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/macros.h"
#include "core/runtime/files.h"
#include "core/runtime/locked_list.h"
#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "script/arguments.h"
#include "script/values.h"

namespace {

// Strips blanks and tabs at both ends and nothing else, so line breaks stay. With "\t a b " the
// first kept character is at 2 and the last at 4, so substr(2, 3) gives "a b". A text of blanks
// alone returns early, which lets the second search rely on finding something.
std::string TrimBlanks(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

}  // namespace

// Macros are expanded before the trim, so blanks that a macro brings in at either end go too, and
// a text that expands to blanks alone comes back empty.
std::string VariantToExpandedText(const VARIANT& value) {
  std::string text = vyr::script::AnsiArgument(value);
  if (!text.empty()) text = ExpandMacros(text);
  return TrimBlanks(text);
}

// A null `list` gives 0, while null `texts` counts as an empty list: nothing is appended and the
// answer is 1.
int JSArrayAddStringList(VYRJSArray* list, LockedList* texts) {
  if (!list) return 0;
  if (!texts) return 1;
  // The lock is held from the count to the last key read, so the indexes and the key pointers stay
  // good for the whole loop. Nothing may return between here and the unlock.
  LLLock(texts);
  int32_t count = LLCount(texts);
  for (int32_t i = 0; i < count; ++i) {
    auto* item = static_cast<LLITEM*>(LLGetItem(texts, i, true));
    const char* key = item && item->keyLength > 0 ? static_cast<const char*>(item->key) : "";
    // A key copy counts its terminator; never read past the copy.
    std::string text = item && item->keyLength > 0
                           ? std::string(key, strnlen(key, static_cast<size_t>(item->keyLength)))
                           : std::string();
    // An item without a key still appends an empty text, so element n of the appended run belongs
    // to item n of the locked list.
    JSArrayAddString(list, text.c_str());
  }
  LLUnlock(texts);
  return 1;
}

// The month comes first and each part is padded with zeros: 5 March 2024, 07:08:09 gives
// "03/05/2024 07:08:09". A time that either system conversion refuses gives the same all-zero text
// as an unset one, so callers need no error path.
std::string FileTimeDateText(const FILETIME& time, bool local) {
  const char* none = "00/00/0000 00:00:00";
  // The halves are tested as passed in, before any shift to local time, so the time zone has no
  // say in which times count as unset.
  if (time.dwLowDateTime == 0 || time.dwHighDateTime == 0 || time.dwLowDateTime == 0xD6534000u ||
      time.dwHighDateTime == 0x00DF1A8Cu) {
    return none;
  }
  FILETIME shown = time;
  if (local && !FileTimeToLocalFileTime(&time, &shown)) return none;
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&shown, &st)) return none;
  char text[64];
  snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", st.wMonth, st.wDay, st.wYear,
           st.wHour, st.wMinute, st.wSecond);
  return text;
}

int JSArrayAddFileTimeText(VYRJSArray* list, const FILETIME& time, bool local) {
  return JSArrayAddString(list, FileTimeDateText(time, local).c_str());
}

// ---- more return values ----

int VYRReturnAddJSArray(CVYRDispatchEx* object, const char16_t* name, VYRJSArray* list) {
  VARIANT packed;
  VariantInit(&packed);
  if (list) JSArrayToVariant(list, &packed);
  int added = VYRReturnAddVariant(object, name, &packed);
  // The object keeps its own copy of the value, so the packed array is freed here whether or not
  // it was added.
  VariantClear(&packed);
  return added;
}

int VYRReturnAddByteArray(CVYRDispatchEx* object, const char16_t* name, SAFEARRAY* bytes) {
  VARIANT value;
  VariantInit(&value);
  if (bytes) {
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = bytes;  // taken over
  } else {
    value.vt = VT_NULL;
  }
  int added = VYRReturnAddVariant(object, name, &value);
  // Clearing the VARIANT destroys the caller's SAFEARRAY, also when the value was not added. The
  // caller must not touch or destroy `bytes` after this call.
  VariantClear(&value);
  return added;
}

int VYRReturnAddStringList(const char16_t* name, const char* texts, size_t size,
                           CVYRDispatchEx* object) {
  VYRJSArray list;
  size_t at = 0;
  // With "a\0b\0\0" and size 5, `at` goes 0, 2, 4 and stops at the empty text, giving "a" and "b".
  // If the last text lacks its zero byte, strnlen stops at `size` and the next `at` lies past it,
  // which ends the loop.
  while (texts && at < size && texts[at] != '\0') {
    size_t length = strnlen(texts + at, size - at);
    JSArrayAddString(&list, std::string(texts + at, length).c_str());
    at += length + 1;
  }
  if (list.elements.empty()) JSArrayAddString(&list, "");
  return VYRReturnAddJSArray(object, name, &list);
}

int VYRReturnAddFileTimeText(CVYRDispatchEx* object, const char16_t* name, const FILETIME& time) {
  return VYRReturnAddString(object, name, FileTimeDateText(time, true).c_str());
}

int VYRReturnAddCacheLocalFileSize(CVYRDispatchEx* object, uint32_t high, uint32_t low) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 0 give 4294967296. A double holds sizes up to 2^53 exactly.
  double size = static_cast<double>((static_cast<uint64_t>(high) << 32) | low);
  return VYRReturnAddDouble(object, u"CacheLocalFileSize", size);
}

// ---- the container object ----

namespace {
std::atomic<VYRIBCObjectFactory> gIBCFactory{nullptr};
}  // namespace

void VYRSetIBCObjectFactory(VYRIBCObjectFactory factory) { gIBCFactory = factory; }

IDispatch* VYRCreateIBCObject(const VYRContainerRef& container) {
  // Loaded once, so the pointer that is tested is the one that is called even if another thread
  // sets the factory in between.
  VYRIBCObjectFactory factory = gIBCFactory.load();
  return container && factory ? factory(container) : nullptr;
}

int JSArrayAddIBC(VYRJSArray* list, const VYRContainerRef& container) {
  if (!list) return 0;
  IDispatch* object = VYRCreateIBCObject(container);
  JSArrayInsertDispatch(list, object, kJSArrayAppend);  // null appends VT_NULL
  // Drops the reference that came with the creation; the list holds its own for the element.
  if (object) object->Release();
  return 1;
}

int VariantSetIBC(const VYRContainerRef& container, VARIANT* out) {
  if (!out) return 0;
  IDispatch* object = VYRCreateIBCObject(container);
  // VariantInit overwrites `out` without releasing what it held, so the caller must pass a VARIANT
  // that owns nothing.
  VariantInit(out);
  if (object) {
    out->vt = VT_DISPATCH;
    out->pdispVal = object;  // the creation's reference goes to the VARIANT
  } else {
    out->vt = VT_NULL;
  }
  return 1;
}
