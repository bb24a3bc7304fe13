// Growable wide text and the date text value. Growth reallocates through MemReAlloc, whose
// zeroed tail and spare bytes keep the text terminated at its capacity.
#include "core/runtime/wide_text.h"

#include <cstdarg>

#include "core/runtime/record_lifecycle.h"
#include "core/runtime/records.h"
#include "core/runtime/variants.h"

void WideTextBuffer::Free() {
  MemFree(text);
  text = nullptr;
  capacity = 0;
  length = 0;
}

int AppendWideChar(WideTextBuffer* buffer, WCHAR c) {
  if (!buffer) return 0;
  if (!buffer->text || buffer->length >= buffer->capacity) {
    const int32_t grown = (buffer->text ? buffer->capacity : 0) + kWideTextGrowth;
    // n + 2 bytes from MemReAlloc: the last two stay zero and terminate a full text.
    buffer->text = static_cast<WCHAR*>(
        MemReAlloc(buffer->text, static_cast<size_t>(grown) * sizeof(WCHAR)));
    buffer->capacity = grown;
    if (buffer->length > buffer->capacity) buffer->length = 0;
  }
  buffer->text[buffer->length++] = c;
  buffer->text[buffer->length] = 0;  // within capacity, or the spare terminator when full
  return 1;
}

int32_t AppendFormatW(WideTextBuffer* buffer, const char* format, ...) {
  if (!buffer || !format) return 0;
  static thread_local WCHAR piece[kAppendFormatMax + 1];
  va_list args;
  va_start(args, format);
  FormatWideBufferV(piece, sizeof piece, format, args);
  va_end(args);
  int32_t added = 0;
  for (const WCHAR* p = piece; *p; ++p) added += AppendWideChar(buffer, *p);
  return added;
}

int VariantFromDateText(VARIANT* v, const FileTimeText& when) {
  if (!v) return 0;
  char text[32] = {};
  FormatFileTime(when, text, sizeof text);
  return VariantFromString(v, text);
}
