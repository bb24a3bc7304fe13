// Growable wide text built a character or a formatted piece at a time, and the date text of a
// FILETIME as a script value. The text is always terminated and never written past its block.
#pragma once

#include <cstdint>

#include "core/runtime/strings.h"
#include "platform/types.h"
#include "platform/variant.h"

constexpr int32_t kWideTextGrowth = 1024;   // characters added each time the text is full
constexpr int32_t kAppendFormatMax = 4096;  // characters one AppendFormatW may add

// {capacity, text, length}; zero-initialised means empty. The block comes from MemAlloc.
struct WideTextBuffer {
  int32_t capacity = 0;  // characters, the terminator not counted
  WCHAR* text = nullptr;
  int32_t length = 0;
  void Free();  // back to empty
};

// Stores the character, growing by kWideTextGrowth characters when full. 1, or 0 for a null
// buffer.
int AppendWideChar(WideTextBuffer* buffer, WCHAR c);
// Formats (the conversions of FormatWideBuffer, at most kAppendFormatMax characters; longer
// output is cut) and appends. Returns the characters added; 0 for a null buffer or format.
int32_t AppendFormatW(WideTextBuffer* buffer, const char* format, ...);

// FormatFileTime of the time as a VT_BSTR ("00/00/0000 00:00:00" for no date). 1, or 0 for a
// null destination.
int VariantFromDateText(VARIANT* v, const FileTimeText& when);
